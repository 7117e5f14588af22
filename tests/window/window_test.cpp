// The main window's behaviour, without any user interface: what it shows and asks in
// each state, how the update, the probe, the settings and the close run, driven through
// a recording window as a front would drive it.
#include "window/tessaly_dlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "common/utf8_path.h"
#include "settings/settings_codec.h"
#include "window/window_texts.h"
#include "window_rig.h"

namespace tessaly::testing {
namespace {

using window::BoxIcon;
using window::CloseRequest;
using window::ControlId;
using window::MessageBoxRequest;

uint64_t Probes(const sim::VirtualDetector& d) {
  return d.Counters().CommandsSeen(sim::kCodeQueryFirmware);
}

// Runs the update the rig's Update button starts, firing the progress tick as the
// window's timer would, and records every text the bar showed.
bool RunUpdateTicking(WindowRig& rig) {
  auto lastTick = std::chrono::steady_clock::now();
  rig.dlg->OnUpdate();
  const bool ended = rig.view.RunUntil([&] {
    if (std::chrono::steady_clock::now() - lastTick >= std::chrono::milliseconds(20)) {
      rig.dlg->OnTimer(TIMER_PROGRESS);
      lastTick = std::chrono::steady_clock::now();
    }
    return !rig.dlg->WorkerRunning();
  });
  rig.view.RunPosted();
  return ended;
}

TEST(Window, StartsWithoutADevice) {
  WindowRig rig;
  rig.Open();
  EXPECT_EQ(rig.view.title, kTitleNone);
  EXPECT_EQ(rig.view.fileLabel, "Please choose the updated file!");
  EXPECT_FALSE(rig.view.Enabled(ControlId::kUpdate));
  EXPECT_FALSE(rig.view.Enabled(ControlId::kSetting));
  EXPECT_TRUE(rig.view.Enabled(ControlId::kOpen));
  EXPECT_EQ(rig.view.timers, (std::map<int, int>{{TIMER_PROGRESS, 166}}));
  EXPECT_TRUE(rig.view.boxes.empty());
  EXPECT_EQ(rig.dlg->SystemMenuItem(), "Sable HarborVersion15");

  rig.dlg->OnUpdate();
  ASSERT_EQ(rig.view.boxes.size(), 1u);
  EXPECT_EQ(rig.view.boxes[0],
            (MessageBoxRequest{"   No hardware connected!", "", BoxIcon::kError, false}));
  EXPECT_FALSE(rig.dlg->WorkerRunning());
}

TEST(Window, ADetectorThisUserMayNotOpenPointsAtTheRule) {
  WindowRig rig;
  rig.platform.AddDenied();
  rig.Open();
  EXPECT_EQ(rig.view.title, kTitleNone);
  EXPECT_EQ(rig.view.fileLabel, window::kPermissionLabelHint);
}

TEST(Window, TakesTheDetectorThenProbesItWhenTheTimerFires) {
  WindowRig rig;
  rig.AddDetector();
  rig.Open();
  EXPECT_EQ(rig.view.title, kTitleConnecting);
  ASSERT_TRUE(rig.view.TimerSet(TIMER_PROBE));
  EXPECT_EQ(rig.view.timers[TIMER_PROBE], 2000);
  EXPECT_EQ(Probes(*rig.detector), 0u) << "not at once";
  ASSERT_TRUE(rig.Probe());
  EXPECT_EQ(rig.view.title, kTitleReady);
  EXPECT_FALSE(rig.view.TimerSet(TIMER_PROBE)) << "the probe runs once per arming";
  EXPECT_TRUE(rig.view.Enabled(ControlId::kSetting));
  EXPECT_FALSE(rig.view.Enabled(ControlId::kUpdate)) << "the label names no file";

  rig.detector->Unplug();
  rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(rig.view.title, kTitleNone);
  EXPECT_FALSE(rig.view.Enabled(ControlId::kSetting));
  rig.detector->Replug();
  rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(rig.view.title, kTitleConnecting);
}

// Open puts the path in the label and enables Update only for a ready device; the
// dialog opens where the last file was chosen.
TEST(Window, OpenFollowsTheDeviceAndRemembersTheFolder) {
  WindowRig rig;
  rig.AddDetector();
  rig.Open();
  const std::string first = PathToUtf8(rig.dir.Path() / "a" / "first.dqx");
  rig.view.chosenFile = first;
  rig.dlg->OnOpen();
  EXPECT_EQ(rig.view.fileLabel, first);
  EXPECT_FALSE(rig.view.Enabled(ControlId::kUpdate)) << "not probed yet";
  ASSERT_TRUE(rig.Probe());
  rig.view.chosenFile = PathToUtf8(rig.dir.Path() / "b" / "second.dqx");
  rig.dlg->OnOpen();
  EXPECT_TRUE(rig.view.Enabled(ControlId::kUpdate));
  rig.view.chosenFile.clear();  // cancelled: nothing changes
  rig.dlg->OnOpen();
  EXPECT_EQ(rig.view.fileLabel, PathToUtf8(rig.dir.Path() / "b" / "second.dqx"));
  EXPECT_EQ(rig.view.chooserFolders, (std::vector<std::string>{"", PathToUtf8(rig.dir.Path() / "a"),
                                                               PathToUtf8(rig.dir.Path() / "b")}));
}

TEST(Window, UpdateShowsBothProgressFormsAndReportsSuccess) {
  WindowRig rig;
  ASSERT_TRUE(rig.OpenReady());
  rig.Choose(SmallPackage());
  // Slow reports, so that ticks fall before the first one and between the others.
  rig.detector->SetDelayUs(100'000);
  ASSERT_TRUE(RunUpdateTicking(rig));

  ASSERT_EQ(rig.view.boxes.size(), 1u);
  EXPECT_EQ(rig.view.boxes[0], (MessageBoxRequest{"Update Successfully!", "Update Program",
                                                  BoxIcon::kInformation, false}));
  const auto& texts = rig.view.barTexts;
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "updating");
  const std::regex first("^updatingTime \\d+S   $");
  const std::regex counted("^Updated \\d+\\.\\d\\d%   Time \\d+ Second$");
  bool sawFirst = false, sawCounted = false;
  for (const std::string& t : texts) {
    sawFirst |= std::regex_match(t, first);
    sawCounted |= std::regex_match(t, counted) && !t.starts_with("Updated 100.00%");
  }
  EXPECT_TRUE(sawFirst);
  EXPECT_TRUE(sawCounted);
  EXPECT_TRUE(texts.back().starts_with("Updated 100.00%   Time ")) << texts.back();
  EXPECT_EQ(rig.view.barPosition, rig.view.barUpper);
  // Success leaves Update and Setting disabled until the device is probed again.
  EXPECT_FALSE(rig.view.Enabled(ControlId::kUpdate));
  EXPECT_FALSE(rig.view.Enabled(ControlId::kSetting));
  const auto counters = rig.detector->Counters();
  EXPECT_EQ(counters.commands[CMD_END_UPDATE], 1u);
}

// After the closing step the detector restarts; the window hears of it as a hot-plug
// notice, lets it go, takes it again when it is back and probes it: the title shows the
// package's database date.
TEST(Window, AfterAnUpdateTheRestartedDetectorShowsTheNewDate) {
  WindowRig rig;
  rig.AddDetector();
  rig.detector->SetRestartDelayMs(100);
  rig.Open();
  rig.ForwardDeviceChanges();
  ASSERT_TRUE(rig.Probe());
  EXPECT_EQ(rig.view.title, kTitleReady);
  rig.Choose(pkgwriter::DemoPackageContents());
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.WaitWorkerEnded());
  ASSERT_EQ(rig.view.BoxTexts(), std::vector<std::string>{"Update Successfully!"});
  ASSERT_TRUE(rig.view.RunUntil([&] {
    return rig.view.title == kTitleConnecting && rig.view.TimerSet(TIMER_PROBE);
  })) << rig.view.title;
  ASSERT_TRUE(rig.Probe());
  EXPECT_EQ(rig.view.title, "Update Program   GPS Connected   V:20261201");
  EXPECT_EQ(rig.detector->Counters().restarts, 1u);
  EXPECT_TRUE(rig.view.Enabled(ControlId::kSetting));
}

TEST(Window, ASecondClickBeforeTheWorkerDisabledUpdateStartsNothing) {
  WindowRig rig;
  ASSERT_TRUE(rig.OpenReady());
  rig.Choose(SmallPackage());
  rig.dlg->OnUpdate();
  rig.dlg->OnUpdate();  // the worker has not had the loop to disable the button yet
  EXPECT_EQ(rig.dlg->OnSetting(), SettingsResult::kBusy);
  EXPECT_EQ(rig.view.settingsDialogs, 0);
  ASSERT_TRUE(rig.WaitWorkerEnded());
  EXPECT_EQ(rig.view.BoxTexts(), std::vector<std::string>{"Update Successfully!"});
  EXPECT_EQ(rig.detector->Counters().commands[CMD_END_UPDATE], 1u);
}

TEST(Window, AFailingPackageLeavesTheButtonsEnabledAndTheBarEmpty) {
  WindowRig rig;
  ASSERT_TRUE(rig.OpenReady());
  pkgwriter::PackageContents foreign = SmallPackage();
  foreign.brand = {'M', 'e', 'r', 'r', 'o', 'w'};
  rig.Choose(foreign);
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.WaitWorkerEnded());
  ASSERT_EQ(rig.view.boxes.size(), 1u);
  EXPECT_EQ(rig.view.boxes[0],
            (MessageBoxRequest{"Version unmatched!", "", BoxIcon::kError, false}));
  EXPECT_TRUE(rig.view.Enabled(ControlId::kUpdate));
  EXPECT_TRUE(rig.view.Enabled(ControlId::kSetting));
  EXPECT_EQ(rig.view.barText, "");
  EXPECT_EQ(rig.detector->Counters().commands[CMD_WRITE_PAGES], 0u);
}

// Same date: asked; a day older on the device: not asked; no list or one being
// fetched: never asked. Only Yes goes on.
TEST(Window, TheNewestVersionQuestion) {
  const struct {
    int online;
    bool asked;
  } cases[] = {{20261120, true}, {20261121, false}, {20261119, true}, {-1, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.online);
    WindowRig rig;
    rig.AddDetector();
    rig.Open();
    ASSERT_TRUE(rig.Probe());
    rig.view.chosenFile = "/nowhere/x.dqx";
    rig.dlg->OnOpen();
    rig.view.answer = [](const MessageBoxRequest& r) { return !r.yesNo; };
    rig.dlg->VersionFields().m_nOnlineVersion = c.online;
    rig.dlg->OnUpdate();
    if (c.asked) {
      ASSERT_EQ(rig.view.boxes.size(), 1u);
      EXPECT_EQ(rig.view.boxes[0], (MessageBoxRequest{"Already the newest version,Updated or Not?",
                                                      "Update Program", BoxIcon::kNone, true}));
      EXPECT_FALSE(rig.dlg->WorkerRunning());
    } else {
      ASSERT_TRUE(rig.WaitWorkerEnded());
      EXPECT_EQ(rig.view.BoxTexts(), std::vector<std::string>{"Open update file failed!"});
    }
  }
}

TEST(Window, ClosingDuringAnUpdateStopsTheWorkerAndLetsTheDeviceGo) {
  WindowRig rig;
  ASSERT_TRUE(rig.OpenReady());
  rig.Choose(pkgwriter::DemoPackageContents());
  rig.detector->SetDelayUs(2000);  // about ten seconds for the whole package
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.view.RunUntil([&] { return rig.dlg->Counters().m_nBytesDone.load() > 0; }));
  rig.dlg->Shutdown();
  EXPECT_FALSE(rig.dlg->WorkerRunning());
  EXPECT_EQ(rig.dlg->HidCmd().m_bLinkOpen.load(), 0);
  rig.view.RunPosted();  // what the worker posted is dropped now
  rig.dlg.reset();
  const auto counters = rig.detector->Counters();
  EXPECT_EQ(counters.commands[CMD_END_UPDATE] + counters.commands[CMD_COMMIT], 0u);
  EXPECT_EQ(
      std::count(rig.view.BoxTexts().begin(), rig.view.BoxTexts().end(), "Update Successfully!"),
      0);
  // The device was let go: a new window takes it again.
  rig.detector->SetDelayUs(0);
  rig.Open();
  EXPECT_EQ(rig.view.title, kTitleConnecting);
}

// While the worker runs, a stray key does nothing and the Close button and the close box
// ask first; otherwise the window closes at once.
TEST(Window, CloseAsksOnlyWhileTheWorkerRuns) {
  WindowRig rig;
  rig.AddDetector();
  rig.Open();
  for (CloseRequest r : {CloseRequest::kKey, CloseRequest::kCloseButton, CloseRequest::kSystem})
    EXPECT_TRUE(rig.dlg->OnCloseRequest(r));
  EXPECT_TRUE(rig.view.boxes.empty());

  ASSERT_TRUE(rig.Probe());
  rig.Choose(pkgwriter::DemoPackageContents());
  rig.detector->SetDelayUs(2000);
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.view.RunUntil([&] { return rig.dlg->Counters().m_nBytesDone.load() > 0; }));
  EXPECT_FALSE(rig.dlg->OnCloseRequest(CloseRequest::kKey));
  EXPECT_TRUE(rig.view.boxes.empty()) << "a key asks nothing";
  bool answer = false;
  rig.view.answer = [&](const MessageBoxRequest&) { return answer; };
  EXPECT_FALSE(rig.dlg->OnCloseRequest(CloseRequest::kCloseButton));
  ASSERT_EQ(rig.view.boxes.size(), 1u);
  EXPECT_EQ(rig.view.boxes[0], (MessageBoxRequest{std::string(window::kAskStopUpdate),
                                                  "Update Program", BoxIcon::kQuestion, true}));
  EXPECT_TRUE(rig.dlg->WorkerRunning()) << "No goes on with the update";
  answer = true;
  EXPECT_TRUE(rig.dlg->OnCloseRequest(CloseRequest::kSystem));
  rig.dlg->Shutdown();
}

// A device change or the probe timer while the worker writes would take, drop or probe
// the device under the worker's exchanges: they wait, and run once when it has ended.
// (The write is refused at its end, so the detector stays as it is for the probe.)
TEST(Window, DeviceChangesAndTheProbeWaitForTheWorker) {
  WindowRig rig;
  ASSERT_TRUE(rig.OpenReady());
  pkgwriter::PackageContents onlySegment3;
  onlySegment3.segments[2] = pkgwriter::PatternBytes(300, 3);
  rig.Choose(onlySegment3);
  rig.detector->AddFault({sim::FaultKind::kBadStatus, 1});
  rig.detector->SetDelayUs(200'000);  // a run of about two seconds
  const uint64_t probesBefore = Probes(*rig.detector);
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.view.RunUntil([&] { return rig.dlg->Counters().m_nBytesDone.load() > 0; }));
  rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  rig.dlg->OnTimer(TIMER_PROBE);
  rig.dlg->OnTimer(TIMER_PROBE);
  EXPECT_EQ(Probes(*rig.detector), probesBefore) << "no probe beside the worker";
  rig.detector->SetDelayUs(0);
  ASSERT_TRUE(rig.WaitWorkerEnded());
  EXPECT_EQ(rig.view.BoxTexts(), std::vector<std::string>{"Update Failed!"});
  EXPECT_EQ(Probes(*rig.detector), probesBefore + 1) << "what was asked runs once";
  EXPECT_EQ(rig.view.title, kTitleReady);
}

// A detector that goes and comes back while the worker runs fails the worker's writes;
// the window takes it again only once the worker has ended.
TEST(Window, AReplugDuringTheWorkerIsTakenAfterIt) {
  WindowRig rig;
  ASSERT_TRUE(rig.OpenReady());
  rig.Choose(pkgwriter::DemoPackageContents());
  rig.detector->SetDelayUs(1000);
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.view.RunUntil([&] { return rig.dlg->Counters().m_nBytesDone.load() > 0; }));
  rig.detector->Unplug();
  rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  rig.detector->Replug();
  rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(rig.view.title, kTitleReady) << "nothing taken or dropped beside the worker";
  ASSERT_TRUE(rig.WaitWorkerEnded());
  EXPECT_EQ(rig.view.BoxTexts(), std::vector<std::string>{"Update Failed!"});
  EXPECT_EQ(rig.view.title, kTitleConnecting) << "let go, then taken again as new";
  EXPECT_TRUE(rig.view.TimerSet(TIMER_PROBE));
  ASSERT_TRUE(rig.Probe());
}

// A thread that cannot be had is a worker that did not start: nothing runs, nothing is
// reported, and the next click starts one.
TEST(Window, AWorkerThatCannotStartLeavesNothingBehind) {
  int starts = 0;
  window::WindowOptions options;
  options.startThread = [&](std::function<void()> body) {
    if (++starts == 1)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  WindowRig rig;
  ASSERT_TRUE(rig.OpenReady(options));
  rig.Choose(SmallPackage());
  rig.dlg->OnUpdate();
  EXPECT_FALSE(rig.dlg->WorkerRunning());
  rig.view.RunPosted();
  EXPECT_TRUE(rig.view.boxes.empty());
  EXPECT_TRUE(rig.view.Enabled(ControlId::kUpdate));
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.WaitWorkerEnded());
  EXPECT_EQ(rig.view.BoxTexts(), std::vector<std::string>{"Update Successfully!"});
}

// Setting end to end: the dialog's edit is written and committed, and a fresh window
// reads it back from the device.
TEST(Window, SettingsRoundTrip) {
  WindowRig rig;
  ASSERT_TRUE(rig.OpenReady());
  rig.view.settingsDialog = [](const std::string& title, int layout, const Block&, Block& params) {
    EXPECT_EQ(title, "Setting");
    EXPECT_EQ(layout, 3);
    params[kL3BandSwitches] = 0;  // X band off
    params[kL3TimeZone] = static_cast<uint8_t>(-5);
    return IDOK;
  };
  EXPECT_EQ(rig.dlg->OnSetting(), SettingsResult::kSuccess);
  EXPECT_EQ(rig.view.boxes.back(), (MessageBoxRequest{"Configuration success!", "Update Program",
                                                      BoxIcon::kInformation, false}));
  rig.dlg.reset();
  rig.Open();
  ASSERT_TRUE(rig.Probe());
  EXPECT_EQ(rig.dlg->Device().m_params[kL3BandSwitches], 0);
  EXPECT_EQ(static_cast<int8_t>(rig.dlg->Device().m_params[kL3TimeZone]), -5);
}

}  // namespace
}  // namespace tessaly::testing
