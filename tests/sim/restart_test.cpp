// The restart after an update, the platform's device-change notice, and the report
// clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "sim_host.h"

namespace tessaly::sim::testing {
namespace {

using namespace std::chrono_literals;

// Counts the platform's notices; waits for a number of them.
class Notices {
 public:
  explicit Notices(VirtualHidPlatform& platform) : m_platform(platform) {
    platform.SetDeviceChangeCallback([this] {
      std::lock_guard lock(m_mutex);
      ++m_count;
      m_cv.notify_all();
    });
  }
  ~Notices() { m_platform.SetDeviceChangeCallback(nullptr); }
  int Count() {
    std::lock_guard lock(m_mutex);
    return m_count;
  }
  // A bound only so that a broken detector fails instead of hanging.
  bool WaitFor(int count) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, 30s, [&] { return m_count >= count; });
  }

 private:
  VirtualHidPlatform& m_platform;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_count = 0;
};

bool Exchange(SimHost& host, uint8_t code, uint32_t a = 0, uint32_t b = 0) {
  return host.Send(code, a, b, 0, 0, 0) == 65 && host.ReadAnswer().Ok();
}

TEST(SimRestart, TheEndOfAnUpdateRestartsTheDevice) {
  SimHost host;
  host.Detector().SetRestartDelayMs(20);
  Notices notices(host.Platform());
  ASSERT_TRUE(Exchange(host, kCodeEndUpdate));
  // Gone the moment the host has the answer: every handle dies, no interface is listed.
  EXPECT_EQ(host.Send(kCodeQueryFirmware, kConfirmPairA, kConfirmPairB, 0, 0, 0), -1);
  EXPECT_EQ(host.Platform().Enumerate().size(), 0u);
  EXPECT_EQ(host.Platform().Open(host.Path(), HidAccess::kWrite), nullptr);
  EXPECT_GE(notices.Count(), 1);

  ASSERT_TRUE(notices.WaitFor(2)) << "the device comes back";
  EXPECT_EQ(host.Platform().Enumerate().size(), 1u);
  EXPECT_EQ(host.Send(kCodeQueryFirmware, kConfirmPairA, kConfirmPairB, 0, 0, 0), -1)
      << "handles of before the restart stay dead";
  host.CloseHandles();
  host.OpenHandles();
  EXPECT_TRUE(Exchange(host, kCodeQueryFirmware, kConfirmPairA, kConfirmPairB));
  EXPECT_EQ(host.Detector().Counters().restarts, 1u);
  EXPECT_EQ(notices.Count(), 2);
}

TEST(SimRestart, ACommitDoesNotRestart) {
  SimHost host;
  Notices notices(host.Platform());
  ASSERT_TRUE(Exchange(host, kCodeCommit, kConfirmPairA, kConfirmPairB));
  EXPECT_TRUE(Exchange(host, kCodeQueryFirmware, kConfirmPairA, kConfirmPairB));
  EXPECT_EQ(host.Platform().Enumerate().size(), 1u);
  EXPECT_EQ(host.Detector().Counters().restarts, 0u);
  EXPECT_EQ(notices.Count(), 0);
}

TEST(SimRestart, WithNoDelayTheDeviceIsBackAtOnceAsANewConnection) {
  SimHost host;
  host.Detector().SetRestartDelayMs(0);
  Notices notices(host.Platform());
  ASSERT_TRUE(Exchange(host, kCodeEndUpdate));
  EXPECT_EQ(notices.Count(), 2) << "one notice for leaving, one for coming back";
  EXPECT_EQ(host.Platform().Enumerate().size(), 1u);
  EXPECT_EQ(host.Send(kCodeEndUpdate, 0, 0, 0, 0, 0), -1);
  host.CloseHandles();
  host.OpenHandles();
  EXPECT_TRUE(Exchange(host, kCodeQueryFirmware, kConfirmPairA, kConfirmPairB));
}

// The restart's thread must not keep a detector (or the process) alive: destroying
// the detector in the middle of a long restart returns at once.
TEST(SimRestart, ADetectorInTheMiddleOfARestartIsDestroyedPromptly) {
  auto detector = std::make_shared<VirtualDetector>(Profile::kLayout3);
  detector->SetRestartDelayMs(3'600'000);
  {
    SimHost host(detector);
    ASSERT_TRUE(Exchange(host, kCodeEndUpdate));
    EXPECT_FALSE(detector->IsPlugged());
  }
  std::weak_ptr<VirtualDetector> weak = detector;
  detector.reset();  // joins the restart thread; a hang here fails by the test's timeout
  EXPECT_TRUE(weak.expired());
}

TEST(SimRestart, AnAnswerTheHostNeverReadRestartsNothing) {
  SimHost host;
  Notices notices(host.Platform());
  ASSERT_EQ(host.Send(kCodeEndUpdate, 0, 0, 0, 0, 0), 65);
  host.CloseHandles();  // the answer dies with the handles
  host.OpenHandles();
  EXPECT_TRUE(Exchange(host, kCodeQueryFirmware, kConfirmPairA, kConfirmPairB));
  EXPECT_EQ(notices.Count(), 0);
}

TEST(SimRestart, PlatformNoticesStopWhenTheCallbackIsCleared) {
  SimHost host;
  int calls = 0;
  host.Platform().SetDeviceChangeCallback([&] { ++calls; });
  host.Detector().Unplug();
  host.Detector().Replug();
  EXPECT_EQ(calls, 2);
  host.Platform().SetDeviceChangeCallback(nullptr);
  host.Detector().Unplug();
  EXPECT_EQ(calls, 2);
}

// ---- The report clock: due times from given moments, no real time involved ----

struct ClockStep {
  std::chrono::microseconds arrives;  // when the host starts the report
  std::chrono::microseconds due;      // when the report must complete
};

TEST(SimClock, EachReportIsDueOneDelayAfterThePreviousOne) {
  const ClockStep steps[] = {
      {0us, 1000us},                        // the first report of a run takes one delay
      {1080us, 2000us},                     // the host's sleep overshot by 80 us: not added on
      {2150us, 3000us},  {3000us, 4000us},  // exactly on time
      {3500us, 5000us},                     // early: waits for its turn
      {9000us, 9000us},   // the host itself was late: due at once, not earlier than now
      {9100us, 10000us},  // and the clock runs on from there
  };
  ReportClock clock;
  clock.SetDelay(1ms);
  const auto t0 = ReportClock::Clock::time_point() + 1h;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.arrives.count());
    EXPECT_EQ(clock.Due(t0 + step.arrives) - t0, step.due);
  }
}

TEST(SimClock, NoDelayIsDueAtOnceAndANewDelayStartsANewRun) {
  ReportClock clock;
  const auto t0 = ReportClock::Clock::time_point() + 1h;
  EXPECT_EQ(clock.Due(t0), t0);
  clock.SetDelay(2ms);
  EXPECT_EQ(clock.Due(t0), t0 + 2ms);
  EXPECT_EQ(clock.Due(t0 + 2100us), t0 + 4ms);
  clock.SetDelay(1ms);
  EXPECT_EQ(clock.Due(t0 + 10ms), t0 + 11ms);
  clock.SetDelay(0us);
  EXPECT_EQ(clock.Due(t0 + 20ms), t0 + 20ms);
}

}  // namespace
}  // namespace tessaly::sim::testing
