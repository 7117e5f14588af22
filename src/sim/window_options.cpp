/*
 * Reads the window programs' --simulate option and builds their HID platform from it. Without the
 * option, that is the system's platform; with it, a VirtualHidPlatform holding one detector opened
 * on the chosen or default state folder.
 */
#include "sim/window_options.h"

#include "common/utf8_path.h"
#include "sim/virtual_detector.h"

namespace tessaly::sim {

WindowProgramOptions ParseWindowProgramOptions(const std::vector<std::string>& args) {
  WindowProgramOptions out;
  for (const std::string& a : args) {
    if (a == "--simulate") {
      out.simulate = true;
    } else if (a.starts_with("--simulate=")) {
      out.simulate = true;
      // "--simulate=" is 11 characters, so "--simulate=/s" gives "/s". A later value replaces an
      // earlier one, and a bare --simulate afterwards leaves it as it is.
      out.simDir = a.substr(11);
    }
  }
  return out;
}

std::unique_ptr<HidPlatform> CreateWindowProgramPlatform(const WindowProgramOptions& options,
                                                         std::string& error) {
  if (!options.simulate)
    return CreateSystemHidPlatform();
  const std::string dir = options.simDir.empty() ? DefaultStateFolder() : options.simDir;
  auto detector = VirtualDetector::OpenStateFolder(PathFromUtf8(dir), Profile::kLayout3, error);
  if (!detector)
    return nullptr;
  auto platform = std::make_unique<VirtualHidPlatform>();
  // The generated path that AddDetector returns is not kept.
  platform->AddDetector(std::move(detector));
  return platform;
}

}  // namespace tessaly::sim
