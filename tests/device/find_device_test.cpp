/*
 * Tests how CHidIO::FindDevice picks a detector from the interfaces a FakePlatform lists. It skips
 * other vendors and malformed paths, opens the chosen one, and holds a named lock derived from its
 * path so no other transport takes the same detector. Each expected lock text is turned into a
 * system name by SystemLockName and checked with NamedLock::IsHeld. The wrapping platforms must
 * pass on the inner platform's lock and its presence callback.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "device/hid_io.h"
#include "device/trace_platform.h"
#include "support/fake_platform.h"
#include "support/recording_platform.h"

namespace tessaly {
namespace {

using testing::FakeInterface;
using testing::FakePlatform;
using testing::SystemLockName;

const std::string kGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
// Builds a device-interface path with the vendor and product ids the transport accepts and the
// given instance part.
std::string DetectorPath(const std::string& instance) {
  return "\\\\?\\hid#vid_0416&pid_b500#" + instance + "#" + kGuid;
}
// The lock text is the path with its leading prefix and trailing GUID removed, keeping the final
// '#'. For example, DetectorPath("7&a&0&0000") locks as "hid#vid_0416&pid_b500#7&a&0&0000#".
std::string LockOf(const std::string& instance) {
  return "hid#vid_0416&pid_b500#" + instance + "#";
}

TEST(FindDevice, NoInterfaceLeavesEverythingClosed) {
  FakePlatform platform;
  CHidIO io(platform);
  EXPECT_EQ(io.FindDevice(), 0);
  EXPECT_FALSE(io.IsOpen());
  EXPECT_TRUE(platform.opened.empty());
}

TEST(FindDevice, TakesFirstDetectorAndHoldsOnlyItsLock) {
  FakePlatform platform;
  // The first entry is another vendor's interface given with its own ids; the two detectors differ
  // only in their instance part.
  platform.interfaces = {{"\\\\?\\hid#vid_046d&pid_c52b#1&2&0#" + kGuid, 0x046d, 0xc52b},
                         {DetectorPath("7&a&0&0000")},
                         {DetectorPath("7&b&0&0000")}};
  CHidIO io(platform);
  ASSERT_EQ(io.FindDevice(), 1);
  EXPECT_EQ(io.DevicePath(), DetectorPath("7&a&0&0000"));
  // The chosen path is opened twice and the second detector never, so the search stops at the
  // first detector it can lock.
  EXPECT_EQ(platform.opened,
            (std::vector<std::string>{DetectorPath("7&a&0&0000"), DetectorPath("7&a&0&0000")}));
  // The other vendor's lock was created and released again; the taken one is held.
  EXPECT_FALSE(NamedLock::IsHeld(SystemLockName("hid#vid_046d&pid_c52b#1&2&0#")));
  EXPECT_TRUE(NamedLock::IsHeld(SystemLockName(LockOf("7&a&0&0000"))));
  EXPECT_FALSE(NamedLock::IsHeld(SystemLockName(LockOf("7&b&0&0000"))));
  io.CloseDevice();
  EXPECT_FALSE(NamedLock::IsHeld(SystemLockName(LockOf("7&a&0&0000"))));
  io.CloseDevice();  // a second close is harmless
  EXPECT_FALSE(io.IsOpen());
}

TEST(FindDevice, PassesOverDetectorHeldByAnotherInstance) {
  FakePlatform platform;
  platform.interfaces = {{DetectorPath("7&a&0&0000")}, {DetectorPath("7&b&0&0000")}};
  // Another holder of the first detector's lock stands in for a second running instance.
  std::unique_ptr<NamedLock> other;
  ASSERT_EQ(NamedLock::Create(SystemLockName(LockOf("7&a&0&0000")), other),
            NamedLock::Result::Created);
  CHidIO io(platform);
  ASSERT_EQ(io.FindDevice(), 1);
  EXPECT_EQ(io.DevicePath(), DetectorPath("7&b&0&0000"));
}

struct PassOverCase {
  const char* name;
  FakeInterface iface;
};

class FindDevicePassesOver : public ::testing::TestWithParam<PassOverCase> {};

// Each case is a single interface that must be refused, and any lock made while looking at it has
// to be released again.
TEST_P(FindDevicePassesOver, NeverTakesIt) {
  FakePlatform platform;
  platform.interfaces = {GetParam().iface};
  CHidIO io(platform);
  EXPECT_EQ(io.FindDevice(), 0);
  EXPECT_TRUE(platform.opened.empty());
  for (const auto& name : platform.locksCreated)
    EXPECT_FALSE(NamedLock::IsHeld(SystemLockName(name))) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindDevicePassesOver,
    ::testing::Values(
        PassOverCase{"OtherVendor", {"\\\\?\\hid#vid_045e&pid_0745#3&1#" + kGuid, 0x045e, 0x0745}},
        PassOverCase{"NoBrace", {"\\\\?\\hid#vid_0416&pid_b500#7&a&0&0000#nobrace"}},
        PassOverCase{"NoBackslash", {"hid#vid_0416&pid_b500#7&a&0&0000#" + kGuid}},
        PassOverCase{"CapitalVidPid", {"\\\\?\\HID#VID_0416&PID_B500#7&A&0&0000#" + kGuid}},
        PassOverCase{"NoAttributes", {DetectorPath("7&a&0&0000"), 0x0416, 0xB500, false}},
        PassOverCase{"PathTooLong",
                     {"\\\\?\\hid#vid_0416&pid_b500#" + std::string(240, 'x') + "#" + kGuid}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindDevice, OpaquePathsAreRecognisedByAttributes) {
  // With opaque paths, vendor and product come from the attributes. The lock text is the path
  // prefixed with "fake:", as the assertions below show.
  FakePlatform platform(HidPathStyle::kOpaque);
  platform.interfaces = {{"/dev/hidraw0", 0x046d, 0xc52b}, {"/dev/hidraw1"}};
  CHidIO io(platform);
  ASSERT_EQ(io.FindDevice(), 1);
  EXPECT_EQ(io.DevicePath(), "/dev/hidraw1");
  EXPECT_TRUE(NamedLock::IsHeld(SystemLockName("fake:/dev/hidraw1")));
  EXPECT_FALSE(NamedLock::IsHeld(SystemLockName("fake:/dev/hidraw0")));
}

TEST(FindDevice, TwoTransportsNeverShareADetector) {
  FakePlatform platform(HidPathStyle::kOpaque);
  platform.interfaces = {{"/dev/hidraw1"}};
  // Two transports on one platform in one process: only the lock keeps the second off the detector
  // until the first closes it.
  CHidIO first(platform), second(platform);
  EXPECT_EQ(first.FindDevice(), 1);
  EXPECT_EQ(second.FindDevice(), 0);
  first.CloseDevice();
  EXPECT_EQ(second.FindDevice(), 1);
}

// The recording double sits between the transport and another platform: the lock must
// be the inner platform's, or a transport through the double and one straight on the
// inner platform would both take the same detector.
TEST(FindDevice, ThroughTheRecordingPlatformTheLockIsTheInnerPlatformsOwn) {
  FakePlatform inner;
  inner.interfaces = {{DetectorPath("7&a&0&0000")}};
  testing::RecordingPlatform recorder(inner);
  CHidIO io(recorder);
  ASSERT_EQ(io.FindDevice(), 1);
  // The lock text is created on the inner platform, and only once.
  EXPECT_EQ(inner.locksCreated, std::vector<std::string>{LockOf("7&a&0&0000")});
  EXPECT_TRUE(NamedLock::IsHeld(SystemLockName(LockOf("7&a&0&0000"))));
  // A transport straight on the inner platform finds the detector already locked by the one
  // through the recorder.
  CHidIO other(inner);
  EXPECT_EQ(other.FindDevice(), 0);
}

// A platform that tells of presence itself, as the virtual one does.
class TellingPlatform : public FakePlatform {
 public:
  // Keeps the callback so the test can fire it and check that a wrapper cleared it.
  bool SetPresenceCallback(std::function<void()> callback) override {
    this->callback = std::move(callback);
    return true;
  }
  std::function<void()> callback;
};

// A wrapper between the transport and the platform must pass the presence callback on,
// or a wait for the detector's restart falls back to polling and never hears it leave.
TEST(FindDevice, EveryWrappingPlatformPassesThePresenceCallbackOn) {
  using Wrap = std::function<std::unique_ptr<HidPlatform>(HidPlatform&)>;
  const std::pair<const char*, Wrap> wrappers[] = {
      {"recording", [](HidPlatform& p) { return std::make_unique<testing::RecordingPlatform>(p); }},
      {"tracing", [](HidPlatform& p) { return std::make_unique<TracingHidPlatform>(p, nullptr); }},
  };
  for (const auto& [name, wrap] : wrappers) {
    SCOPED_TRACE(name);
    TellingPlatform inner;
    auto wrapper = wrap(inner);
    int calls = 0;
    // The callback set on the wrapper must reach the inner platform, so firing the inner one
    // counts exactly once.
    EXPECT_TRUE(wrapper->SetPresenceCallback([&] { ++calls; }));
    ASSERT_TRUE(inner.callback);
    inner.callback();
    EXPECT_EQ(calls, 1);
    // Passing null through the wrapper must clear the inner callback as well.
    EXPECT_TRUE(wrapper->SetPresenceCallback(nullptr));
    EXPECT_FALSE(inner.callback);
  }
}

}  // namespace
}  // namespace tessaly
