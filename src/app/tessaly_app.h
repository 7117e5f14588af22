// CTessalyApp: start-up. Refuses a second start of the tool family, then runs the
// main window modally and ends when it closes.
#pragma once

#include <memory>
#include <string>

#include "device/hid_platform.h"

namespace tessaly::app {

struct AppOptions {
  bool simulate = false;
  std::string simDir;  // empty: the per-user default folder
};

// Reads the program's only option, --simulate[=DIR]. False on anything else.
bool ParseAppOptions(int argc, char** argv, AppOptions& out, std::string& error);

// The HID platform the window uses: the system's, or the virtual detector's.
std::unique_ptr<HidPlatform> CreateAppPlatform(const AppOptions& options, std::string& error);

class CTessalyApp {
 public:
  // The whole run; returns the process exit code.
  int Run(int argc, char** argv);
};

}  // namespace tessaly::app
