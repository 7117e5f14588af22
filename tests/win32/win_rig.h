// The Win32 main window over virtual detectors, made modeless and driven by messages as
// a user's clicks would drive it: message boxes recorded and answered from a script, the
// file chooser scripted.
#pragma once

#include "win32/win_api.h"

#include <memory>
#include <string>
#include <vector>

#include "common/wide.h"
#include "sim/virtual_detector.h"
#include "support/test_support.h"
#include "win32/main_window.h"
#include "win32/message_pump.h"
#include "win32/resource.h"
#include "win32/tessaly_app.h"

namespace tessaly::win32test {

using tessaly::testing::TempDir;
using tessaly::win32::MainWindow;
using tessaly::window::MessageBoxRequest;

// Upper bounds in milliseconds for PumpUntil waits: kProbeWaitMs for probe-driven title changes,
// kUpdateWaitMs for a whole update run.
inline constexpr int kProbeWaitMs = 5000;
inline constexpr int kUpdateWaitMs = 60000;

// WM_GETTEXT returns the count of characters copied without the terminator, so exactly n are
// narrowed; longer texts come back cut to 1023 characters.
inline std::string Text(HWND hwnd) {
  wchar_t buffer[1024] = {};
  const LRESULT n = ::SendMessageW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
  return Narrow(std::wstring_view(buffer, static_cast<size_t>(n)));
}

inline void Click(HWND button) {
  ::SendMessageW(button, BM_CLICK, 0, 0);
}

// The function-local static runs the lambda once per process, so any number of rigs can be built;
// common controls are set up before the window class is registered.
inline void PrepareProcess() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    return win32::RegisterMainWindowClass();
  }();
  (void)done;
}

struct WinRig {
  sim::VirtualHidPlatform platform;
  std::shared_ptr<sim::VirtualDetector> detector;
  std::unique_ptr<MainWindow> dlg;
  std::unique_ptr<win32::SimDeviceChanges> changes;
  std::vector<MessageBoxRequest> boxes;
  bool answerYes = true;
  std::string chosenFile;
  TempDir dir;

  WinRig() { PrepareProcess(); }
  // changes holds a reference to *dlg, so it is destroyed first; the short pump then handles
  // messages left queued by the teardown.
  ~WinRig() {
    changes.reset();
    dlg.reset();
    win32::PumpFor(20);
  }
  void AddDetector(sim::Profile profile = sim::Profile::kLayout3) {
    detector = std::make_shared<sim::VirtualDetector>(profile);
    platform.AddDetector(detector);
  }
  HWND Open() {
    dlg = std::make_unique<MainWindow>(platform);
    // Every box is recorded; a yes/no question gets answerYes and any other box counts as
    // accepted.
    dlg->SetMessageBoxPresenter([this](HWND, const MessageBoxRequest& r) {
      boxes.push_back(r);
      return r.yesNo ? answerYes : true;
    });
    // An empty chosenFile acts as a cancelled chooser.
    dlg->SetFileChooser([this](HWND, const std::string&) { return chosenFile; });
    HWND hwnd = dlg->Create(nullptr);
    changes = std::make_unique<win32::SimDeviceChanges>(platform, *dlg);
    return hwnd;
  }
  HWND Hwnd() { return dlg->Hwnd(); }
  HWND Item(int id) { return dlg->Item(id); }
  std::string Title() { return Text(Hwnd()); }
  bool Enabled(int id) { return ::IsWindowEnabled(Item(id)) != 0; }
  // Only valid after Open, since dlg is dereferenced.
  bool WorkerRunning() { return dlg->Behaviour()->WorkerRunning(); }
  // The probe timer fires (the test stands in for its 2000 ms).
  void FireProbe() { ::SendMessageW(Hwnd(), WM_TIMER, TIMER_PROBE, 0); }
  bool WaitWorkerEnded() {
    // The box condition holds only when some box has been recorded since Open.
    return win32::PumpUntil([&] { return !WorkerRunning() && !boxes.empty(); }, kUpdateWaitMs);
  }
};

}  // namespace tessaly::win32test
