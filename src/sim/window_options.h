// What the window programs (the Qt `tessaly`, the Win32 `tessaly.exe`) read of their
// command line, and the HID platform they run on: the system's, or with --simulate the
// virtual detector with its state folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/hid_platform.h"

namespace tessaly::sim {

struct WindowProgramOptions {
  bool simulate = false;
  std::string simDir;  // UTF-8; empty: the per-user default folder
};

// The programs' only option, --simulate[=DIR], from their arguments (UTF-8, without the
// program's name, with the toolkit's own options already taken out). Everything else is
// ignored, such as a file handed over by a desktop's "Open with".
WindowProgramOptions ParseWindowProgramOptions(const std::vector<std::string>& args);

// The system's HID services, or the virtual detector (default profile) over its state
// folder. Null with a one-line reason when that folder cannot be used.
std::unique_ptr<HidPlatform> CreateWindowProgramPlatform(const WindowProgramOptions& options,
                                                         std::string& error);

}  // namespace tessaly::sim
