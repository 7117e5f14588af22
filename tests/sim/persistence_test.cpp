// The state folder as a device's flash: what a killed tool leaves behind.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include "child_process.h"
#include "device/hid_cmd.h"
#include "pkgwriter/package_writer.h"
#include "sim_host.h"
#include "support/counting_sink.h"
#include "support/test_support.h"
#include "update/flash.h"
#include "update/progress.h"

namespace tessaly::sim::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ReadFileBytes;
using tessaly::testing::TempDir;

#ifndef _WIN32
// A killed process needs a process of its own: a forked child. On Windows the state
// files' part of this (a write is in the file at once) is SimState.AnUpdatePersistsBetweenRuns.
struct NoHost : IFlashHost {
  void ShowUpdateProgress() override {}
  void ShowLinkState() override {}
};

// The demo package written by the update's own sequence, as the update worker runs it.
bool Flash(const std::shared_ptr<VirtualDetector>& detector,
           const std::function<void(const UpdateCounters&)>& afterReport = {}) {
  MemoryByteSource source(pkgwriter::BuildPackage(pkgwriter::DemoPackageContents()).bytes);
  VirtualHidPlatform platform;
  platform.AddDetector(detector);
  CHidCmd cmd(platform);
  UpdateCounters counters;
  tessaly::testing::CountingSink sink(counters, [&] {
    if (afterReport)
      afterReport(counters);
  });
  cmd.m_hNotifyWnd = &sink;
  cmd.m_bLinkOpen = cmd.m_io.FindDevice();
  DeviceState device;
  device.m_paramLayout = 3;
  std::copy(pkgwriter::kDemoModelTag.begin(), pkgwriter::kDemoModelTag.end(),
            device.m_params.begin() + 4);
  ResolvedTrailer trailer;
  if (!cmd.m_bLinkOpen || ReadPackageTrailer(source, device, trailer) != 0)
    return false;
  counters.m_nBytesTotal = static_cast<uint32_t>(TotalSegmentBytes(trailer));
  NoHost host;
  FlashContext ctx{cmd, 1008, counters, host};
  return FlashPackage(ctx, source, trailer);
}

TEST(SimPersistence, AKilledUpdateLeavesTheDeviceHalfWrittenAndARerunRestoresIt) {
  // What the device holds before, and after a whole update. The detectors are gone
  // before the fork: the child is to be this process's only thread.
  const auto before1 = MemoryCopy(VirtualDetector(Profile::kLayout3), 1);
  std::vector<uint8_t> after0, after1;
  {
    auto whole = std::make_shared<VirtualDetector>(Profile::kLayout3);
    ASSERT_TRUE(Flash(whole));
    after0 = MemoryCopy(*whole, 0);
    after1 = MemoryCopy(*whole, 1);
  }
  ASSERT_NE(after1, before1);

  TempDir tmp;
  const fs::path folder = tmp / "sim";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child updates the device and stops in the middle of segment 4, whose region
  // starts at page 0xDE0 of memory 1: segments 1 to 3 are written, 4 and 5 not.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    std::string error;
    auto detector = VirtualDetector::OpenStateFolder(folder, Profile::kLayout3, error);
    if (!detector)
      ::_exit(2);
    int reports = 0;
    Flash(detector, [&](const UpdateCounters& c) {
      if (c.m_updatePhase.load() == 4 && ++reports == 8) {
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
          ::pause();
      }
    });
    ::_exit(3);  // the update ended before it could be killed
  }
  ::close(ready[1]);
  char byte = 0;
  const bool stopped = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(stopped) << "the child ended with " << status;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"firmware.txt", "mem0.bin", "mem1.bin"}));
  // What was written is there, the rest is as it was.
  auto half1 = after1;
  std::copy(before1.begin() + kSegment4Address, before1.end(), half1.begin() + kSegment4Address);
  EXPECT_TRUE(ReadFileBytes(folder / "mem0.bin") == after0) << "segment 1 is written";
  EXPECT_TRUE(ReadFileBytes(folder / "mem1.bin") == half1)
      << "segments 2 and 3 are written, 4 and 5 not";

  // The same update run again, to the end.
  {
    std::string error;
    auto detector = VirtualDetector::OpenStateFolder(folder, Profile::kLayout3, error);
    ASSERT_TRUE(detector) << error;
    ASSERT_TRUE(Flash(detector));
  }
  EXPECT_TRUE(ReadFileBytes(folder / "mem0.bin") == after0);
  EXPECT_TRUE(ReadFileBytes(folder / "mem1.bin") == after1);
}
#endif

}  // namespace
}  // namespace tessaly::sim::testing
