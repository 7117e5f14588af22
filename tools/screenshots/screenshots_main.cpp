// Renders the main window in its states, and the button looks, to PNG files, so that
// anyone can look at them: tessaly-screenshots OUTPUT_FOLDER. Runs offscreen.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/tessaly_dlg.h"
#include "controls/resources.h"
#include "controls/shade_button.h"
#include "controls/text_progress.h"
#include "identify/link_texts.h"
#include "pkgwriter/package_writer.h"
#include "sim/virtual_detector.h"
#include "update/progress.h"

using namespace tessaly;
using namespace tessaly::app;

namespace {

QString g_out;
int g_failures = 0;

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
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

struct Scene {
  sim::VirtualHidPlatform platform;
  std::shared_ptr<sim::VirtualDetector> detector;
  std::unique_ptr<CTessalyDlg> dlg;
  QString file;

  explicit Scene(bool withDetector) {
    if (withDetector) {
      detector = std::make_shared<sim::VirtualDetector>(sim::Profile::kLayout3);
      platform.AddDetector(detector);
    }
    dlg = std::make_unique<CTessalyDlg>(platform);
    dlg->SetMessageBoxPresenter([](QWidget*, const MessageBoxRequest&) { return true; });
    dlg->SetFileChooser([this](QWidget*) { return file; });
    dlg->show();
  }
  bool Connect() {
    return RunUntil([&] { return dlg->windowTitle().contains("GPS Connected"); }, 5000);
  }
  controls::CTextProgressCtrl& Bar() { return *dlg->findChild<controls::CTextProgressCtrl*>("1007"); }
  bool Update(const QString& package) {
    file = package;
    dlg->OnOpen();
    dlg->OnUpdate();
    RunUntil([&] { return dlg->WorkerRunning(); }, 1000);
    return RunUntil([&] { return !dlg->WorkerRunning(); }, 60000);
  }
};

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
  frame.setFixedSize(4 * 130 + 10, 60);
  const char* names[] = {"normal", "hover", "pressed", "disabled"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new controls::CShadeButtonST(&frame);
    b->setGeometry(5 + i * 130, 8, 126, 44);
    b->BuildShades();
    b->SetIcons(QIcon(QString::fromLatin1(controls::kIconUpdate)), controls::AUTO_GREY_ICON);
    b->setText(QString::fromLatin1(names[i]));
  }
  frame.show();
  const auto buttons = frame.findChildren<controls::CShadeButtonST*>();
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(buttons[1], &enter);
  buttons[2]->setDown(true);
  buttons[3]->setEnabled(false);
  Save(frame, "buttons");
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessaly-screenshots OUTPUT_FOLDER\n");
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
    if (!scene.Connect()) ++g_failures;
    Save(*scene.dlg, "window-connected");
    // An update caught at 40 %: the bar as the progress tick leaves it.
    scene.file = "/home/driver/Downloads/SableHarbor-20261201.dqx";
    scene.dlg->OnOpen();
    UpdateCounters& c = scene.dlg->Counters();
    c.m_updatePhase = kPhaseSegment2;
    c.m_nBytesTotal = 340000;
    c.m_nBytesDone = 136000;
    c.m_nTicks = 42;
    scene.Bar().SetBounds(0, 340000);
    scene.Bar().SetPosition(136000);
    scene.Bar().SetText(QString::fromStdString(ComposeProgressText("updating", 7, 136000, 340000)));
    Save(*scene.dlg, "window-updating-40");
    c.m_nBytesTotal = 0;
    c.m_nBytesDone = 0;
    c.m_updatePhase = kPhaseIdle;
  }
  {
    Scene scene(true);
    if (!scene.Connect() || !scene.Update(WritePackage(pkgwriter::DemoPackageContents(), "demo.dqx")))
      ++g_failures;
    Save(*scene.dlg, "window-succeeded");
  }
  {
    Scene scene(true);
    pkgwriter::PackageContents foreign = pkgwriter::DemoPackageContents();
    foreign.brand = {'M', 'e', 'r', 'r', 'o', 'w'};
    if (!scene.Connect() || !scene.Update(WritePackage(foreign, "foreign.dqx"))) ++g_failures;
    Save(*scene.dlg, "window-failed");
  }
  Buttons();
  return g_failures ? 1 : 0;
}
