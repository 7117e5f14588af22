// HidPlatform on Windows' own HID services: SetupAPI lists the HID interfaces, the HID
// library answers the attributes query, and reports move with ReadFile/WriteFile.
//
// Interface paths are the system's ("\\?\hid#vid_0416&pid_b500#...#{guid}", as UTF-8),
// so the transport recognises the detector by the path's text and names its lock by
// the text between the path's last '\' and last '{' (HidPathStyle::kDelimited).
#pragma once

#include "device/hid_platform.h"

namespace tessaly {

class WinHidPlatform : public HidPlatform {
 public:
  HidPathStyle PathStyle() const override { return HidPathStyle::kDelimited; }
  std::vector<HidInterfaceInfo> Enumerate() override;
  bool GetAttributes(const std::string& path, uint16_t& vendorId, uint16_t& productId) override;
  std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) override;
  bool CanOpen(const std::string& path) override;
  HidOpenStatus CheckAccess(const std::string& path) override;
  // Not asked on this platform: CHidIO names kDelimited locks from the path itself.
  std::string DeviceLockName(const HidInterfaceInfo& info) override;
};

}  // namespace tessaly
