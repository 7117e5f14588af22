// Renders the settings dialog as it opens from the window's Setting button, once for
// each parameter layout the virtual detector offers, to PNG files:
// tessaly-settings-screenshots OUTPUT_FOLDER. Runs offscreen.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/tessaly_dlg.h"
#include "settings/config_dialog.h"
#include "settings/settings_codec.h"
#include "sim/virtual_detector.h"

using namespace tessaly;
using namespace tessaly::app;

namespace {

template <typename F>
bool RunUntil(F done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A layout-3 detector of a known radar type lists its own bands: 1 X, 1 Ku, 4 K, 5 Ka
// and 1 laser, each with its frequency range.
bool GiveDeviceBandList(sim::VirtualDetector& detector) {
  constexpr uint32_t kParamPage = 0x110;
  std::array<uint8_t, sim::kSimPageBytes> page{};
  if (!detector.ReadPage(0, kParamPage, page)) return false;
  Block params;
  std::copy(page.begin(), page.end(), params.begin());
  const uint8_t counts[5] = {1, 1, 4, 5, 1};
  std::copy(std::begin(counts), std::end(counts), params.begin() + 19);
  for (int i = 0; i < 12; ++i) params[24 + i] = i % 3 == 2 ? 0 : 1;
  params[52] = 1;  // radar type
  const uint16_t ranges[11][2] = {{10480, 10720}, {13350, 13540}, {22700, 23660},
                                  {23660, 24060}, {24060, 24410}, {24410, 24900},
                                  {33700, 34200}, {34200, 34600}, {34600, 35450},
                                  {35450, 35950}, {35950, 36300}};
  for (int i = 0; i < 11; ++i)
    for (int k = 0; k < 2; ++k) {
      params[63 + 4 * i + 2 * k] = static_cast<uint8_t>(ranges[i][k]);
      params[64 + 4 * i + 2 * k] = static_cast<uint8_t>(ranges[i][k] >> 8);
    }
  StoreParamChecksum(params, 3);
  std::copy(params.begin(), params.end(), page.begin());
  return detector.WritePage(0, kParamPage, page);
}

// Opens the window on a detector of `profile`, clicks Setting, saves the dialog and
// cancels it. False when the detector did not connect or no dialog appeared.
bool Render(sim::Profile profile, const QString& path, bool deviceBands) {
  sim::VirtualHidPlatform platform;
  auto detector = std::make_shared<sim::VirtualDetector>(profile);
  if (deviceBands && !GiveDeviceBandList(*detector)) return false;
  platform.AddDetector(detector);
  CTessalyDlg dlg(platform);
  dlg.SetMessageBoxPresenter([](QWidget*, const MessageBoxRequest&) { return true; });
  dlg.show();
  if (!RunUntil([&] { return dlg.windowTitle().contains("GPS Connected"); }, 5000)) return false;

  bool saved = false;
  QTimer grabber;
  QObject::connect(&grabber, &QTimer::timeout, [&] {
    settings::CConfigDialog& cfg = dlg.ConfigDialog();
    if (saved || !cfg.isVisible()) return;
    saved = cfg.grab().toImage().save(path);
    cfg.reject();
  });
  grabber.start(50);
  dlg.OnSetting();
  grabber.stop();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessaly-settings-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  const struct {
    sim::Profile profile;
    const char* name;
    bool deviceBands = false;
  } shots[] = {
      {sim::Profile::kLayout1, "settings-layout1"},          // twelve bands, 12-hour box hidden
      {sim::Profile::kLayout2V73, "settings-layout2-v73"},  // twelve bands with frequencies
      {sim::Profile::kLayout2, "settings-layout2"},          // five bands
      {sim::Profile::kLayout3, "settings-layout3"},          // five bands (radar type 0)
      {sim::Profile::kLayout3, "settings-layout3-device-bands", true},  // the device's own list
  };
  int failures = 0;
  for (const auto& shot : shots) {
    const QString path = out + "/" + shot.name + ".png";
    if (Render(shot.profile, path, shot.deviceBands)) {
      std::printf("%s\n", qPrintable(path));
    } else {
      std::fprintf(stderr, "no settings dialog for %s\n", shot.name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
