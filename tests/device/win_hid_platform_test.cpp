// The system's own HID services (wine in CI, whose mouse and keyboard are HID
// interfaces): listing, the attributes query, and a search that finds no detector
// among other devices and leaves no lock behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/named_lock.h"
#include "device/hid_io.h"
#include "device/win_hid_platform.h"

namespace tessaly {
namespace {

// The lock CHidIO names for an interface: between the path's last '\' and last '{'.
std::string LockNameOf(const std::string& path) {
  std::string rest = path.substr(path.rfind('\\') + 1);
  return rest.substr(0, rest.rfind('{'));
}

TEST(WinHidPlatform, ListsTheSystemsInterfacesWithTheirAttributes) {
  WinHidPlatform platform;
  std::vector<HidInterfaceInfo> interfaces = platform.Enumerate();
  if (interfaces.empty())
    GTEST_SKIP() << "this system presents no HID interface";
  for (const HidInterfaceInfo& info : interfaces) {
    SCOPED_TRACE(info.path);
    // Interface paths: "\\?\hid#vid_....&pid_....#instance#{class guid}".
    EXPECT_TRUE(info.path.starts_with("\\\\?\\")) << "not a device interface path";
    EXPECT_NE(info.path.rfind('{'), std::string::npos);
    uint16_t vendor = 0, product = 0;
    if (platform.GetAttributes(info.path, vendor, product)) {
      char text[32];
      std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", vendor, product);
      EXPECT_NE(info.path.find(text), std::string::npos) << "the path carries its numbers";
    }
  }
}

TEST(WinHidPlatform, OtherDevicesAreNoDetectorAndKeepNoLock) {
  WinHidPlatform platform;
  std::vector<HidInterfaceInfo> interfaces = platform.Enumerate();
  for (const HidInterfaceInfo& info : interfaces)
    ASSERT_EQ(info.path.find("vid_0416&pid_b500"), std::string::npos)
        << "a detector is plugged in; this case needs a system without one";
  CHidIO io(platform);
  EXPECT_EQ(io.FindDevice(), 0);
  EXPECT_FALSE(io.IsOpen());
  for (const HidInterfaceInfo& info : interfaces)
    EXPECT_FALSE(NamedLock::IsHeld(LockNameOf(info.path))) << info.path;
}

TEST(WinHidPlatform, APathThatIsNoDeviceAnswersNothing) {
  WinHidPlatform platform;
  const std::string path =
      "\\\\?\\hid#vid_0416&pid_b500#0&0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  uint16_t vendor = 0, product = 0;
  EXPECT_FALSE(platform.GetAttributes(path, vendor, product));
  EXPECT_FALSE(platform.CanOpen(path));
  EXPECT_EQ(platform.Open(path, HidAccess::kRead), nullptr);
}

}  // namespace
}  // namespace tessaly
