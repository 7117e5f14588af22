// The window's behaviour over virtual detectors and a recording window, driven as the
// fronts drive it: handlers called on the test's thread, timers fired by the test,
// posted calls run when the test lets the window's loop run.
#pragma once

#include <memory>
#include <string>

#include "identify/device_link.h"
#include "pkgwriter/package_writer.h"
#include "recording_window.h"
#include "sim/virtual_detector.h"
#include "support/test_support.h"
#include "window/tessaly_dlg.h"

namespace tessaly::testing {

inline constexpr std::string_view kTitleNone = "Update Program   No hardware connected!";
inline constexpr std::string_view kTitleConnecting = "Update Program   GPS Connecting...";
inline constexpr std::string_view kTitleReady = "Update Program   GPS Connected   V:20261120";

struct WindowRig {
  sim::VirtualHidPlatform platform;
  std::shared_ptr<sim::VirtualDetector> detector;
  RecordingWindow view;
  std::unique_ptr<window::CTessalyDlg> dlg;
  TempDir dir;

  ~WindowRig() {
    platform.SetDeviceChangeCallback(nullptr);
    dlg.reset();
  }

  void AddDetector(sim::Profile profile = sim::Profile::kLayout3) {
    detector = std::make_shared<sim::VirtualDetector>(profile);
    platform.AddDetector(detector);
  }
  void Open(window::WindowOptions options = {}) {
    dlg = std::make_unique<window::CTessalyDlg>(platform, view, std::move(options));
  }
  // The detector's comings and goings reach the window as its hot-plug notice, on the
  // window's thread, as the fronts wire them.
  void ForwardDeviceChanges() {
    platform.SetDeviceChangeCallback(
        [this] { view.PostToWindow([this] { dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0); }); });
  }
  // The probe timer fires (the test stands in for its 2000 ms).
  bool Probe() {
    if (!view.TimerSet(TIMER_PROBE))
      return false;
    dlg->OnTimer(TIMER_PROBE);
    return view.title.starts_with("Update Program   GPS Connected");
  }
  std::string Package(const pkgwriter::PackageContents& contents, const char* name = "pkg.dqx") {
    const auto path = dir / name;
    std::string error;
    if (!pkgwriter::WritePackageFile(path, pkgwriter::BuildPackage(contents).bytes, error))
      return {};
    return path.string();
  }
  // A window over a fresh detector, probed.
  bool OpenReady(window::WindowOptions options = {}) {
    AddDetector();
    Open(std::move(options));
    return Probe();
  }
  // Open chooses a package written from `contents`.
  void Choose(const pkgwriter::PackageContents& contents) {
    view.chosenFile = Package(contents);
    dlg->OnOpen();
  }
  // Lets the window's loop run until the worker has ended and its end was handled.
  bool WaitWorkerEnded(int timeoutMs = 60000) {
    const bool ended = view.RunUntil([&] { return !dlg->WorkerRunning(); }, timeoutMs);
    view.RunPosted();
    return ended;
  }
};

// A package of segment 1 only: two pages, eight data reports.
inline pkgwriter::PackageContents SmallPackage() {
  pkgwriter::PackageContents pkg;
  pkg.segments[0] = pkgwriter::PatternBytes(300, 7);
  return pkg;
}

}  // namespace tessaly::testing
