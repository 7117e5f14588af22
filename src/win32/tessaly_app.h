// CTessalyApp: start-up on Windows. Refuses a second start of the tool family (the
// named mutex, then the family's windows brought forward), prepares the common
// controls, registers the main window's class from the system's dialog class, runs the
// main window modally and ends when it closes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/hid_platform.h"
#include "sim/window_options.h"

namespace tessaly::sim {
class VirtualHidPlatform;
}

namespace tessaly::win32 {

class MainWindow;

inline constexpr const wchar_t* kMainWindowClass = L"TESSALY_CLASS";

// The program's options and platform are the window programs' (sim/window_options.h).
using AppOptions = sim::WindowProgramOptions;

// Registers "TESSALY_CLASS" from the system's dialog class "#32770"; dialog template
// 102 names it. True when the class exists afterwards.
bool RegisterMainWindowClass();

// In simulate mode the virtual detectors' comings and goings reach the window as its
// WM_DEVICECHANGE (DBT_DEVNODES_CHANGED), on the window's thread, for as long as this
// object lives.
class SimDeviceChanges {
 public:
  SimDeviceChanges(sim::VirtualHidPlatform& platform, MainWindow& window);
  ~SimDeviceChanges();
  SimDeviceChanges(const SimDeviceChanges&) = delete;
  SimDeviceChanges& operator=(const SimDeviceChanges&) = delete;

 private:
  sim::VirtualHidPlatform& m_platform;
};

class CTessalyApp {
 public:
  // The whole run; the process exit code.
  int Run(const std::vector<std::string>& args);
};

}  // namespace tessaly::win32
