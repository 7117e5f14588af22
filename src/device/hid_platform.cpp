/*
 * Picks the system HID backend at compile time: the Windows implementation under _WIN32, and the
 * hidapi one everywhere else.
 */
#include "device/hid_platform.h"

#ifdef _WIN32
#include "device/win_hid_platform.h"
#else
#include "device/hidapi_platform.h"
#endif

namespace tessaly {

std::unique_ptr<HidPlatform> CreateSystemHidPlatform() {
#ifdef _WIN32
  return std::make_unique<WinHidPlatform>();
#else
  return std::make_unique<HidapiPlatform>();
#endif
}

}  // namespace tessaly
