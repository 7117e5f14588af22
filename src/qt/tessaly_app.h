// CTessalyApp: start-up. Refuses a second start of the tool family, then runs the
// main window modally and ends when it closes.
#pragma once

#include <memory>
#include <string>

#include "device/hid_platform.h"
#include "sim/window_options.h"

namespace tessaly::sim {
class VirtualHidPlatform;
}

namespace tessaly::qt {

class MainWindow;

// The program's options and platform are the window programs' (sim/window_options.h).
using AppOptions = sim::WindowProgramOptions;

// In simulate mode the virtual detectors' comings and goings (a restart after an
// update) reach the window as its hot-plug notice, DBT_DEVNODES_CHANGED, queued to the
// window's thread, as the system's notices do otherwise. For as long as it lives.
class SimDeviceChanges {
 public:
  SimDeviceChanges(sim::VirtualHidPlatform& platform, MainWindow& window);
  // No notice reaches the window after this.
  ~SimDeviceChanges();
  SimDeviceChanges(const SimDeviceChanges&) = delete;
  SimDeviceChanges& operator=(const SimDeviceChanges&) = delete;

 private:
  sim::VirtualHidPlatform& m_platform;
};

class SingleInstance;

// Runs the main window modally on `platform` until the user closes it, as the first
// instance `instance`. The instance's name is given up as soon as the window has closed,
// before the window stops its worker and lets the device go.
void RunWindow(HidPlatform& platform, const AppOptions& options,
               std::unique_ptr<SingleInstance> instance);

class CTessalyApp {
 public:
  // The whole run; returns the process exit code.
  int Run(int argc, char** argv);
};

}  // namespace tessaly::qt
