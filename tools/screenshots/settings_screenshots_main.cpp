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

// Opens the window on a detector of `profile`, clicks Setting, saves the dialog and
// cancels it. False when the detector did not connect or no dialog appeared.
bool Render(sim::Profile profile, const QString& path) {
  sim::VirtualHidPlatform platform;
  platform.AddDetector(std::make_shared<sim::VirtualDetector>(profile));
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
  } shots[] = {
      {sim::Profile::kLayout1, "settings-layout1"},          // twelve bands, 12-hour box hidden
      {sim::Profile::kLayout2V73, "settings-layout2-v73"},  // twelve bands with frequencies
      {sim::Profile::kLayout2, "settings-layout2"},          // five bands
      {sim::Profile::kLayout3, "settings-layout3"},          // the device's own band list
  };
  int failures = 0;
  for (const auto& shot : shots) {
    const QString path = out + "/" + shot.name + ".png";
    if (Render(shot.profile, path)) {
      std::printf("%s\n", qPrintable(path));
    } else {
      std::fprintf(stderr, "no settings dialog for %s\n", shot.name);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
