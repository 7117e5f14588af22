// Renders the main window in its states, the button looks and the settings dialog for
// each parameter layout to PNG files, so that anyone can look at them:
// tessaly-screenshots OUTPUT_FOLDER. Runs offscreen.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "identify/link_texts.h"
#include "pkgwriter/package_writer.h"
#include "qt/config_dialog.h"
#include "qt/main_window.h"
#include "qt/resources.h"
#include "qt/shade_button.h"
#include "qt/text_progress.h"
#include "settings/settings_codec.h"
#include "sim/virtual_detector.h"
#include "update/progress.h"

using namespace tessaly;
using namespace tessaly::qt;

namespace {

// Output folder taken from the command line; every PNG and package path is joined onto it.
QString g_out;
// Counts each unwritten image or package, scene that did not connect or finish its update, and
// missing settings dialog; main exits with 1 when it is not zero.
int g_failures = 0;

// Grabs the widget as it is drawn now and writes it as NAME.png, printing the path on success or
// counting a failure otherwise.
void Save(QWidget& widget, const char* name) {
  const QString path = g_out + "/" + name + ".png";
  if (!widget.grab().toImage().save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++g_failures;
    return;
  }
  std::printf("%s\n", qPrintable(path));
}

// Lets the event loop run until `done` holds or `ms` pass.
template <typename F>
bool RunUntil(F done, int ms) {
  // Runs the event loop in slices of up to 20 ms so the window's timers and the worker's posted
  // calls run; done is checked once more at the end, so a condition met in the last slice still
  // counts.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// One window over a virtual platform, with or without a detector; `file` is what the chooser hands
// back, so OnOpen picks whatever the scene last stored there.
struct Scene {
  sim::VirtualHidPlatform platform;
  std::shared_ptr<sim::VirtualDetector> detector;
  // Declared after platform and detector, so the window is destroyed before them.
  std::unique_ptr<MainWindow> dlg;
  QString file;

  explicit Scene(bool withDetector) {
    if (withDetector) {
      detector = std::make_shared<sim::VirtualDetector>(sim::Profile::kLayout3);
      platform.AddDetector(detector);
    }
    dlg = std::make_unique<MainWindow>(platform);
    // Every message box is answered yes without showing, so no modal box blocks the run and any
    // question lets the update go on.
    dlg->SetMessageBoxPresenter([](QWidget*, const window::MessageBoxRequest&) { return true; });
    dlg->SetFileChooser([this](QWidget*, const QString&) { return file; });
    dlg->show();
  }
  bool Connect() {
    // The probe runs on the window's own timer here, so this waits up to 5 s for the title to say
    // the detector is connected.
    return RunUntil([&] { return dlg->windowTitle().contains("GPS Connected"); }, 5000);
  }
  qt::CTextProgressCtrl& Bar() { return *dlg->findChild<qt::CTextProgressCtrl*>("1007"); }
  // The file is set before OnOpen so the chooser returns it; the first wait gives the worker up to
  // 1 s to start, the second up to 60 s to end.
  bool Update(const QString& package) {
    file = package;
    dlg->Behaviour().OnOpen();
    dlg->Behaviour().OnUpdate();
    RunUntil([&] { return dlg->Behaviour().WorkerRunning(); }, 1000);
    return RunUntil([&] { return !dlg->Behaviour().WorkerRunning(); }, 60000);
  }
};

// The path is returned even when the write fails; the failure is only counted.
QString WritePackage(const pkgwriter::PackageContents& contents, const char* name) {
  const QString path = g_out + "/" + name;
  std::string error;
  if (!pkgwriter::WritePackageFile(path.toStdString(), pkgwriter::BuildPackage(contents).bytes,
                                   error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    ++g_failures;
  }
  return path;
}

void Buttons() {
  QWidget frame;
  // Four 126-pixel buttons set 130 pixels apart from a 5-pixel margin: 4 × 130 + 10 = 530 wide.
  frame.setFixedSize(4 * 130 + 10, 60);
  const char* names[] = {"normal", "hover", "pressed", "disabled"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new qt::CShadeButtonST(&frame);
    b->setGeometry(5 + i * 130, 8, 126, 44);
    b->BuildShades();
    b->SetIcons(QIcon(QString::fromLatin1(qt::kIconUpdate)), qt::AUTO_GREY_ICON);
    b->setText(QString::fromLatin1(names[i]));
  }
  frame.show();
  const auto buttons = frame.findChildren<qt::CShadeButtonST*>();
  // The buttons are indexed as the names array lists them: the second gets a hover look, the third
  // is held down, the fourth disabled, the first left as is.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(buttons[1], &enter);
  buttons[2]->setDown(true);
  buttons[3]->setEnabled(false);
  Save(frame, "buttons");
}

// The settings dialog: opens the window on a detector of `profile`, clicks Setting, saves the
// dialog and cancels it. False when the detector did not connect or no dialog appeared.
bool RenderSettings(sim::Profile profile, const QString& path) {
  sim::VirtualHidPlatform platform;
  auto detector = std::make_shared<sim::VirtualDetector>(profile);
  platform.AddDetector(detector);
  MainWindow dlg(platform);
  dlg.SetMessageBoxPresenter([](QWidget*, const window::MessageBoxRequest&) { return true; });
  dlg.show();
  if (!RunUntil([&] { return dlg.windowTitle().contains("GPS Connected"); }, 5000))
    return false;

  bool saved = false;
  // OnSetting only returns once the dialog has closed, so the image is taken from a 50 ms timer
  // that fires while the dialog is open; `saved` keeps it to one grab, and reject closes the
  // dialog.
  QTimer grabber;
  QObject::connect(&grabber, &QTimer::timeout, [&] {
    qt::CConfigDialog& cfg = dlg.ConfigDialog();
    if (saved || !cfg.isVisible())
      return;
    saved = cfg.grab().toImage().save(path);
    cfg.reject();
  });
  grabber.start(50);
  dlg.Behaviour().OnSetting();
  grabber.stop();
  return saved;
}

// The settings dialog once for each parameter layout the virtual detector offers.
void SettingsDialogs() {
  const struct {
    sim::Profile profile;
    const char* name;
  } shots[] = {
      {sim::Profile::kLayout1, "settings-layout1"},         // twelve bands, 12-hour box hidden
      {sim::Profile::kLayout2V73, "settings-layout2-v73"},  // twelve bands with frequencies
      {sim::Profile::kLayout2, "settings-layout2"},         // five bands
      {sim::Profile::kLayout3, "settings-layout3"},         // five bands (radar type 0)
      {sim::Profile::kLayout3DeviceBands,
       "settings-layout3-device-bands"},  // the device's own list
  };
  for (const auto& shot : shots) {
    const QString path = g_out + "/" + shot.name + ".png";
    if (RenderSettings(shot.profile, path)) {
      std::printf("%s\n", qPrintable(path));
    } else {
      std::fprintf(stderr, "no settings dialog for %s\n", shot.name);
      ++g_failures;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is built, since the platform is chosen when it is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessaly-screenshots OUTPUT_FOLDER\n");
    // Exit code 2 for wrong usage, kept apart from 1 for failed shots.
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_out);

  {
    Scene scene(false);
    Save(*scene.dlg, "window-no-device");
  }
  {
    Scene scene(true);
    Save(*scene.dlg, "window-connecting");
    if (!scene.Connect())
      ++g_failures;
    Save(*scene.dlg, "window-connected");
    // An update caught at 40 %: the bar as the progress tick leaves it.
    scene.file = "/home/driver/Downloads/SableHarbor-20261201.dqx";
    scene.dlg->Behaviour().OnOpen();
    UpdateCounters& c = scene.dlg->Behaviour().Counters();
    // The counters and the bar are set by hand instead of by a run: 136000 of 340000 bytes is the
    // 40 % shown.
    c.m_updatePhase = kPhaseSegment2;
    c.m_nBytesTotal = 340000;
    c.m_nBytesDone = 136000;
    c.m_nTicks = 42;
    scene.Bar().SetBounds(0, 340000);
    scene.Bar().SetPosition(136000);
    scene.Bar().SetText(QString::fromStdString(ComposeProgressText("updating", 7, 136000, 340000)));
    Save(*scene.dlg, "window-updating-40");
    // The counters go back to zero and idle before the scene is torn down.
    c.m_nBytesTotal = 0;
    c.m_nBytesDone = 0;
    c.m_updatePhase = kPhaseIdle;
  }
  {
    Scene scene(true);
    if (!scene.Connect() ||
        !scene.Update(WritePackage(pkgwriter::DemoPackageContents(), "demo.dqx")))
      ++g_failures;
    Save(*scene.dlg, "window-succeeded");
  }
  {
    Scene scene(true);
    pkgwriter::PackageContents foreign = pkgwriter::DemoPackageContents();
    // A package with another brand is refused by the detector ("Version unmatched!"), so the shot
    // shows the failed state.
    foreign.brand = {'M', 'e', 'r', 'r', 'o', 'w'};
    if (!scene.Connect() || !scene.Update(WritePackage(foreign, "foreign.dqx")))
      ++g_failures;
    Save(*scene.dlg, "window-failed");
  }
  Buttons();
  SettingsDialogs();
  return g_failures ? 1 : 0;
}
