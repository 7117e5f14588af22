// The --simulate road: a virtual detector with its state folder, faults, delay and
// restart delay.
#include <algorithm>

#include "cli/session.h"
#include "common/utf8_path.h"
#include "sim/virtual_detector.h"

namespace tessaly::cli {

namespace {

// "KIND:N" for every detector, or "KIND:N@I" for detector I of --sim-detectors.
bool ParseTargetedFault(const std::string& text, sim::Fault& fault, unsigned& target,
                        std::string& error) {
  // Target 0 means the fault applies to every detector; it stays 0 when the text has no '@'.
  target = 0;
  // The last '@' splits the text. Everything before it goes to ParseFault, and the digits after it
  // name the detector.
  const size_t at = text.rfind('@');
  if (at != std::string::npos) {
    const std::string index = text.substr(at + 1);
    // At most four digits keeps stoul far from overflow. Zero is refused because 0 already means
    // every detector. For example, "KIND:N@2" yields target 2.
    if (index.empty() || index.size() > 4 ||
        index.find_first_not_of("0123456789") != std::string::npos || std::stoul(index) == 0) {
      error = "fault '" + text + "': the detector after '@' is a number from 1";
      return false;
    }
    target = static_cast<unsigned>(std::stoul(index));
  }
  // When there is no '@', at is npos and substr passes the whole text.
  return sim::ParseFault(text.substr(0, at), fault, error);
}

}  // namespace

std::unique_ptr<HidPlatform> CreateSimPlatform(const GlobalOptions& options, std::string& error) {
  sim::Profile profile = sim::Profile::kLayout3;
  if (!options.simProfile.empty() && !sim::ParseProfile(options.simProfile, profile, error))
    return nullptr;
  // With --sim-detectors each detector keeps its state in a folder of its own, DIR/1 ...
  const unsigned count = std::max(options.simDetectors, 1u);
  auto platform = std::make_unique<sim::VirtualHidPlatform>();
  for (unsigned i = 1; i <= count; ++i) {
    auto folder = PathFromUtf8(options.simDir);
    // For example, 2 detectors give the folders DIR/1 and DIR/2.
    if (options.simDetectors > 0)
      folder /= std::to_string(i);
    auto detector = sim::VirtualDetector::OpenStateFolder(folder, profile, error);
    if (!detector)
      return nullptr;
    // Written to firmware.txt only once this process has taken the device.
    if (options.simFirmware >= 0)
      detector->SetFirmware(static_cast<uint32_t>(options.simFirmware));
    // Each detector parses the whole fault list again. A bad fault returns nullptr, and the
    // detectors already built go with the platform.
    for (const auto& text : options.simFaults) {
      sim::Fault fault;
      unsigned target = 0;
      if (!ParseTargetedFault(text, fault, target, error))
        return nullptr;
      // For example, "KIND:N@3" with two detectors is refused here.
      if (target > count) {
        error = "fault '" + text + "' names detector " + std::to_string(target) + " of " +
                std::to_string(count);
        return nullptr;
      }
      // A fault with no target goes to every detector, and a targeted one only to detector i.
      if (target == 0 || target == i)
        detector->AddFault(fault);
    }
    detector->SetDelayUs(options.simDelayUs);
    detector->SetRestartDelayMs(options.simRestartMs);
    platform->AddDetector(std::move(detector));
  }
  return platform;
}

std::string SimFaultHelp() {
  std::string text = "KIND is one of:";
  for (const auto& kind : sim::FaultKinds())
    text += "\n  " + std::string(kind.name) + ": " + std::string(kind.description);
  return text;
}

// This checks only the syntax. The target against the detector count is checked by
// CreateSimPlatform. An empty result means valid.
std::string ValidateSimFault(const std::string& text) {
  sim::Fault fault;
  unsigned target = 0;
  std::string error;
  return ParseTargetedFault(text, fault, target, error) ? std::string() : error;
}

std::string ValidateSimProfile(const std::string& text) {
  sim::Profile profile;
  std::string error;
  return sim::ParseProfile(text, profile, error) ? std::string() : error;
}

}  // namespace tessaly::cli
