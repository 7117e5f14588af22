// The Qt main window over virtual detectors, as the offscreen tests drive it: every
// message box recorded and answered from a script, the file dialog scripted.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "pkgwriter/package_writer.h"
#include "qt/main_window.h"
#include "qt/shade_button.h"
#include "qt/text_progress.h"
#include "sim/virtual_detector.h"
#include "support/test_support.h"

namespace tessaly::apptest {

using tessaly::qt::MainWindow;
using tessaly::testing::TempDir;
using tessaly::window::MessageBoxRequest;

// How long to wait for the window title to report a connected detector.
inline constexpr int kProbeWaitMs = 5000;
// How long to wait for a whole update run to end.
inline constexpr int kUpdateWaitMs = 60000;

// Use AddDetector first, then Open. platform is declared before dlg, so dlg is destroyed first,
// while the platform it was given by reference still exists. The lambdas in Open capture this,
// which stays valid as long as dlg, a member, lives.
struct WindowRig {
  std::unique_ptr<sim::VirtualHidPlatform> platform = std::make_unique<sim::VirtualHidPlatform>();
  std::shared_ptr<sim::VirtualDetector> detector;
  std::unique_ptr<MainWindow> dlg;
  // Every message box request, in order. Yes/no boxes are answered with answerYes, and every other
  // box with true.
  QList<MessageBoxRequest> boxes;
  bool answerYes = true;
  // The path the scripted file dialog returns.
  QString chosenFile;

  void AddDetector(sim::Profile profile = sim::Profile::kLayout3) {
    detector = std::make_shared<sim::VirtualDetector>(profile);
    platform->AddDetector(detector);
  }
  void Open() {
    dlg = std::make_unique<MainWindow>(*platform);
    dlg->SetMessageBoxPresenter([this](QWidget*, const MessageBoxRequest& r) {
      boxes << r;
      return r.yesNo ? answerYes : true;
    });
    dlg->SetFileChooser([this](QWidget*, const QString&) { return chosenFile; });
    dlg->show();
  }
  template <typename T>
  T* Control(const char* id) {
    // Looks a child up by object name. The result is null when no child of that type has the name.
    return dlg->findChild<T*>(QString::fromLatin1(id));
  }
  qt::CShadeButtonST* Button(const char* id) { return Control<qt::CShadeButtonST>(id); }
  qt::CTextProgressCtrl* Bar() { return Control<qt::CTextProgressCtrl>("1007"); }
  QString Label() { return Control<QLabel>("1032")->text(); }
  bool WorkerRunning() { return dlg->Behaviour().WorkerRunning(); }
  bool WaitConnected() {
    return QTest::qWaitFor(
        [&] { return dlg->windowTitle().startsWith("Update Program   GPS Connected"); },
        kProbeWaitMs);
  }
  // True once the worker has stopped and at least one box has been recorded. A box left over from
  // an earlier step also satisfies the second half.
  bool WaitWorkerEnded() {
    return QTest::qWaitFor([&] { return !WorkerRunning() && !boxes.isEmpty(); }, kUpdateWaitMs);
  }
};

// Builds the package bytes and writes them under the temporary directory. Any write failure aborts
// the whole test process through qFatal. The file path is returned as a QString.
inline QString WritePackage(const TempDir& dir, const pkgwriter::PackageContents& contents,
                            const char* name = "pkg.dqx") {
  const auto path = dir.Path() / name;
  std::string error;
  if (!pkgwriter::WritePackageFile(path, pkgwriter::BuildPackage(contents).bytes, error))
    qFatal("%s", error.c_str());
  return QString::fromStdString(path.string());
}

}  // namespace tessaly::apptest
