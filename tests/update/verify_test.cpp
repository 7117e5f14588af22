// Read-back verify over the virtual detector: the image of what was sent, the
// comparison that names the first differing page, and the wait for the restart.
#include <gtest/gtest.h>

#include <thread>

#include "device/hid_cmd.h"
#include "sim/virtual_detector.h"
#include "update/verify.h"

namespace tessaly {
namespace {

using sim::VirtualDetector;
using sim::VirtualHidPlatform;

std::vector<uint8_t> Pages(size_t count, uint8_t seed) {
  std::vector<uint8_t> data(count * kPageSize);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(seed + i * 13);
  return data;
}

TEST(WrittenImage, LaterWritesOfAPageReplaceEarlierOnesAndPagesComeInMemoryOrder) {
  WrittenImage image;
  image.Add(1, 0x20, Pages(3, 1));
  image.Add(0, 0x05, Pages(1, 2));
  image.Add(1, 0x21, Pages(1, 3));  // over the middle page of the first write
  ASSERT_EQ(image.PageCount(), 4u);
  std::vector<WrittenImage::Key> keys;
  for (const auto& [key, page] : image.Pages())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<WrittenImage::Key>{{0, 0x05}, {1, 0x20}, {1, 0x21}, {1, 0x22}}));
  auto third = Pages(1, 3);
  EXPECT_TRUE(std::equal(third.begin(), third.end(), image.Pages().at({1, 0x21}).begin()));
}

struct VerifyRig {
  VerifyRig() {
    platform.AddDetector(detector);
    cmd.m_bLinkOpen = cmd.m_io.FindDevice();
  }
  std::shared_ptr<VirtualDetector> detector =
      std::make_shared<VirtualDetector>(sim::Profile::kLayout3);
  VirtualHidPlatform platform;
  CHidCmd cmd{platform};
};

TEST(VerifyWrittenImage, PassesWhatTheFlashHoldsAndNamesTheFirstDifferingByte) {
  VerifyRig rig;
  ASSERT_TRUE(rig.cmd.m_bLinkOpen);
  auto data = Pages(3, 7);
  for (uint32_t i = 0; i < 3; ++i)
    ASSERT_TRUE(rig.detector->WritePage(
        1, 0x300 + i, std::span<const uint8_t, kPageSize>(data.data() + i * kPageSize, kPageSize)));
  WrittenImage image;
  image.Add(1, 0x300, data);
  VerifyResult ok = VerifyWrittenImage(rig.cmd, image);
  EXPECT_EQ(ok.status, VerifyStatus::kVerified);
  EXPECT_EQ(ok.pagesChecked, 3u);
  EXPECT_EQ(DescribeVerifyResult(ok), "verified (3 pages)");

  rig.detector->Memory(1)[0x301 * kPageSize + 0x41] ^= 0x10;
  rig.detector->Memory(1)[0x302 * kPageSize] ^= 0x10;  // a later difference is not the first
  VerifyResult bad = VerifyWrittenImage(rig.cmd, image);
  EXPECT_EQ(bad.status, VerifyStatus::kDiffers);
  EXPECT_EQ(bad.selector, 1);
  EXPECT_EQ(bad.page, 0x301u);
  EXPECT_EQ(bad.offset, 0x41u);
  EXPECT_EQ(bad.pagesChecked, 1u);
  ASSERT_EQ(data[0x141], 0x54);
  EXPECT_EQ(DescribeVerifyResult(bad), "memory 1 page 0x301 offset 0x41: wrote 0x54, read 0x44");
}

TEST(VerifyWrittenImage, AnUnreadablePageFailsAndIsNamed) {
  VerifyRig rig;
  WrittenImage image;
  image.Add(1, 0x10, Pages(1, 0));
  rig.detector->Unplug();
  VerifyResult r = VerifyWrittenImage(rig.cmd, image);
  EXPECT_EQ(r.status, VerifyStatus::kReadFailed);
  EXPECT_EQ(DescribeVerifyResult(r), "memory 1 page 0x10 could not be read back");
}

// The end-update answer restarts the detector: the retake waits for it to leave and
// come back, and takes it again; a detector that stays away fails within the bound.
TEST(RetakeAfterRestart, TakesTheDetectorBackAfterItsRestart) {
  VerifyRig rig;
  rig.detector->SetRestartDelayMs(100);
  PresenceWatch watch(rig.platform);
  ASSERT_TRUE(watch.Supported());
  ASSERT_EQ(rig.cmd.EndUpdate(), 0);
  EXPECT_TRUE(RetakeAfterRestart(rig.cmd, watch, {}));
  EXPECT_GE(watch.Changes(), 2u) << "it left and came back";
  EXPECT_EQ(rig.detector->Counters().restarts, 1u);
  std::array<uint8_t, kPageSize> page{};
  EXPECT_EQ(rig.cmd.ReadPage(0x110, 0, page), static_cast<int>(kPageSize))
      << "the link taken again works";
}

TEST(RetakeAfterRestart, FailsWhenTheDetectorDoesNotComeBack) {
  VerifyRig rig;
  PresenceWatch watch(rig.platform);
  rig.detector->Unplug();
  RestartWaitTimes times;
  times.leave = std::chrono::milliseconds(50);
  times.back = std::chrono::milliseconds(200);
  times.poll = std::chrono::milliseconds(10);
  EXPECT_FALSE(RetakeAfterRestart(rig.cmd, watch, {}, times));
  EXPECT_FALSE(rig.cmd.m_bLinkOpen);
}

// A stop (the command's SIGINT) ends the wait at once, however long the bound is.
TEST(RetakeAfterRestart, AStopEndsTheWait) {
  VerifyRig rig;
  PresenceWatch watch(rig.platform);
  rig.detector->Unplug();
  RestartWaitTimes times;
  times.leave = std::chrono::hours(1);
  times.back = std::chrono::hours(1);
  std::atomic<int> stop{1};
  EXPECT_FALSE(RetakeAfterRestart(rig.cmd, watch, {}, times, &stop));
}

// Where the platform does not tell of presence, it is polled.
class SilentPlatform : public VirtualHidPlatform {
 public:
  bool SetPresenceCallback(std::function<void()>) override { return false; }
};

TEST(RetakeAfterRestart, PollsWhereThePlatformDoesNotTell) {
  auto detector = std::make_shared<VirtualDetector>(sim::Profile::kLayout3);
  detector->SetRestartDelayMs(100);
  SilentPlatform platform;
  const std::string path = platform.AddDetector(detector);
  CHidCmd cmd(platform);
  cmd.m_bLinkOpen = cmd.m_io.FindDevice();
  PresenceWatch watch(platform);
  EXPECT_FALSE(watch.Supported());
  ASSERT_EQ(cmd.EndUpdate(), 0);
  EXPECT_TRUE(RetakeAfterRestart(cmd, watch, path));
  EXPECT_EQ(cmd.m_io.DevicePath(), path);
  EXPECT_EQ(detector->Counters().restarts, 1u);
}

}  // namespace
}  // namespace tessaly
