// The settings flow on a virtual detector: refusals, the radar-type question, the
// checksum per layout, the write and commit, and their failures.
#include "settings/settings_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "identify/link_texts.h"
#include "settings_rig.h"

namespace tessaly {
namespace {

using sim::FaultKind;
using sim::Profile;
using testing::DetectorRig;
using testing::Layout3;

// Records every call the flow makes on the view and answers from scripted fields. AskYesNo returns
// answerYes. ShowSettingsDialog counts each run and calls dialog when one is set; otherwise it
// returns IDOK, so an unscripted dialog confirms the parameters as they came in.
class ScriptedView : public ISettingsView {
 public:
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowInformation(const std::string& text, const std::string& caption) override {
    infos.push_back(text);
    infoCaption = caption;
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    questions.push_back(text);
    questionCaption = caption;
    return answerYes;
  }
  int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                         Block* params) override {
    ++dialogRuns;
    dialogTitle = title;
    dialogLayout = layout;
    // The dialog callback receives the layout, the identity block and the parameter block the flow
    // passes in, and may edit that block before returning IDOK or IDCANCEL.
    return dialog ? dialog(layout, identity, params) : IDOK;
  }

  std::vector<std::string> errors, infos, questions;
  std::string infoCaption, questionCaption, dialogTitle;
  bool answerYes = true;
  int dialogRuns = 0;
  int dialogLayout = 0;
  std::function<int(int, const Block&, Block*)> dialog;
};

// The OK step of the real codec with one band box switched off.
int BandOff(size_t box, int layout, const Block& identity, Block* params) {
  // The model and the first entry are built from the block the flow handed in, so only the chosen
  // box changes. .at throws std::out_of_range when box is past the model's band list. IDOK is
  // returned only when ApplySettingsEntry returns an empty result.
  const SettingsModel m = BuildSettingsModel(*params, layout, identity);
  SettingsEntry e = InitialEntry(m);
  e.bands.at(box) = false;
  return ApplySettingsEntry(m, e, *params).empty() ? IDOK : IDCANCEL;
}

// A plain function rather than a lambda, so it can be assigned directly to ScriptedView::dialog.
int FirstBandOff(int layout, const Block& identity, Block* params) {
  return BandOff(0, layout, identity, params);
}

// Defaults to the layout-3 profile. Run builds a fresh SettingsJob from the rig's command link and
// state and the fixture's counters and view on every call, then passes it to OnSetting.
struct FlowFixture {
  explicit FlowFixture(Profile profile = Profile::kLayout3) : rig(profile) {}
  SettingsResult Run() {
    SettingsJob job{rig.cmd, rig.state, counters, view};
    return OnSetting(job);
  }
  // Writes and Commits count only the commands the virtual detector actually received, not the
  // ones the flow attempted.
  uint64_t Writes() const { return rig.detector->Counters().CommandsSeen(CMD_WRITE_PAGES); }
  uint64_t Commits() const { return rig.detector->Counters().CommandsSeen(CMD_COMMIT); }

  DetectorRig rig;
  UpdateCounters counters;
  ScriptedView view;
};

// ---- Refusals before the dialog ----

struct RefusalCase {
  const char* name;
  std::function<void(DetectorRig&)> setup;
  SettingsResult result;
  std::string_view message;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// The device is probed and accepted first, and only then does setup break one precondition. So
// each refusal must come from that one change: exactly one error with the case's text, no dialog,
// no write or commit, and an unchanged m_params.
TEST_P(Refusals, RefusedWithTheirMessageAndNothingWritten) {
  const auto& c = GetParam();
  FlowFixture f;
  ASSERT_TRUE(f.rig.Probe());
  c.setup(f.rig);
  const Block before = f.rig.state.m_params;
  EXPECT_EQ(f.Run(), c.result);
  EXPECT_EQ(f.view.errors, std::vector<std::string>{std::string(c.message)});
  EXPECT_EQ(f.view.dialogRuns, 0);
  EXPECT_EQ(f.Writes(), 0u);
  EXPECT_EQ(f.Commits(), 0u);
  EXPECT_EQ(f.rig.state.m_params, before);
}

// Layout 0 (undecided) and -1 (no match) both refuse with kNoLayout. Revisions 16 and 1 << 30
// refuse as kToolTooOld. With the next test accepting 15, the boundary sits between 15 and 16. The
// name generator turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"no_device", [](DetectorRig& r) { r.cmd.Disconnect(); },
                    SettingsResult::kNoDevice, kTitleNoHardware},
        RefusalCase{"layout_undecided", [](DetectorRig& r) { r.state.m_paramLayout = 0; },
                    SettingsResult::kNoLayout, kMsgInitParams},
        RefusalCase{"no_layout_matched", [](DetectorRig& r) { r.state.m_paramLayout = -1; },
                    SettingsResult::kNoLayout, kMsgInitParams},
        RefusalCase{"revision_16", [](DetectorRig& r) { r.state.m_paramRevision = 16; },
                    SettingsResult::kToolTooOld, kMsgUpgradeTool},
        RefusalCase{"revision_huge", [](DetectorRig& r) { r.state.m_paramRevision = 1 << 30; },
                    SettingsResult::kToolTooOld, kMsgUpgradeTool}),
    [](const auto& info) { return std::string(info.param.name); });

// Revision 15 arrives through the probe of a device block rather than being set in the state. The
// dialog is unscripted, so it answers IDOK and the flow writes the parameters back unchanged.
TEST(SettingsFlow, Revision15FromTheDeviceIsAccepted) {
  FlowFixture f;
  Layout3 l;
  l.revision = 15;
  f.rig.SetDeviceParams(l.Build());
  ASSERT_TRUE(f.rig.Probe());
  ASSERT_EQ(f.rig.state.m_paramRevision, 15);
  EXPECT_EQ(f.Run(), SettingsResult::kSuccess);
  EXPECT_EQ(f.view.dialogRuns, 1);
  EXPECT_EQ(f.view.dialogTitle, "Setting");
  EXPECT_EQ(f.view.infos, std::vector<std::string>{"Configuration success!"});
  EXPECT_EQ(f.view.infoCaption, "Update Program");
}

// ---- The radar-type question ----

struct RadarCase {
  // Written to the block as a signed byte, so -128 is the lowest value tested.
  int8_t radarType;
  bool answerYes;
  bool asked;
  SettingsResult result;
};

class RadarType : public ::testing::TestWithParam<RadarCase> {};

// Radar types 0 and 1 pass without a question. Types -1 and -128 are asked. A yes continues to the
// dialog and the write. A no returns kDeclined without showing any error.
TEST_P(RadarType, AskedOnlyWhenUnidentified) {
  const auto& c = GetParam();
  FlowFixture f;
  Layout3 l;
  l.radarType = c.radarType;
  f.rig.SetDeviceParams(l.Build());
  ASSERT_TRUE(f.rig.Probe());
  f.view.answerYes = c.answerYes;
  EXPECT_EQ(f.Run(), c.result);
  EXPECT_EQ(f.view.questions.size(), c.asked ? 1u : 0u);
  if (c.asked) {
    EXPECT_EQ(f.view.questions[0], kAskRadarType);
    EXPECT_EQ(f.view.questionCaption, "Update Program");
  }
  // The dialog and the write happen exactly when the result is success. A declined question
  // therefore ends the flow before the dialog opens.
  const bool wrote = c.result == SettingsResult::kSuccess;
  EXPECT_EQ(f.view.dialogRuns, wrote ? 1 : 0);
  EXPECT_EQ(f.Writes(), wrote ? 1u : 0u);
  EXPECT_TRUE(f.view.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RadarType,
                         ::testing::Values(RadarCase{0, false, false, SettingsResult::kSuccess},
                                           RadarCase{1, false, false, SettingsResult::kSuccess},
                                           RadarCase{-1, true, true, SettingsResult::kSuccess},
                                           RadarCase{-1, false, true, SettingsResult::kDeclined},
                                           RadarCase{-128, false, true,
                                                     SettingsResult::kDeclined}));

// ---- Write, checksum and commit per layout ----

struct LayoutCase {
  Profile profile;
  int layout;
  size_t sumBytes;
  // Layout 3 stores its band switches after the counts, so its second box sits at byte 25 instead
  // of 12.
  size_t kuBandByte;  // the second box's byte, on in every profile
};

class WriteBack : public ::testing::TestWithParam<LayoutCase> {};

// The dialog turns off the second band box. The checksum is then checked as a little-endian u32 at
// byte 0 equal to the byte sum over the layout's span. Layout 1, for example, sums 24 bytes: bytes
// 4 through 27.
TEST_P(WriteBack, ChecksumOverTheLayoutsBytesAndTheProbeReadsItBack) {
  const auto& c = GetParam();
  FlowFixture f(c.profile);
  // A byte no setting edits, inside layout 2's coverage: summed as it was read.
  Block device = f.rig.DeviceParams();
  // Byte 70 lies inside layout 2's span of bytes 4 through 75. The checksum is restored afterwards
  // so the probe still accepts the block, and the written sum must include the 0x5A.
  if (c.layout == 2) {
    device[70] = 0x5A;
    StoreParamChecksum(device, 2);
    f.rig.SetDeviceParams(device);
  }
  ASSERT_TRUE(f.rig.Probe());
  ASSERT_EQ(f.rig.state.m_paramLayout, c.layout);
  ASSERT_EQ(f.rig.state.m_params[c.kuBandByte], 1);
  f.view.dialog = [](int layout, const Block& identity, Block* params) {
    return BandOff(1, layout, identity, params);
  };
  // The phase is set to a segment before the run. The test expects kPhaseIdle afterwards, so the
  // flow leaves the update phase idle while it writes.
  f.counters.m_updatePhase = kPhaseSegment2;  // a stale phase must not count the write

  EXPECT_EQ(f.Run(), SettingsResult::kSuccess);
  EXPECT_EQ(f.view.infos, std::vector<std::string>{"Configuration success!"});
  EXPECT_EQ(f.counters.m_updatePhase.load(), kPhaseIdle);
  EXPECT_EQ(f.Writes(), 1u);
  EXPECT_EQ(f.Commits(), 1u);

  const Block written = f.rig.DeviceParams();
  // The window's copy must equal what the device now holds, so the flow adopts the block it wrote.
  EXPECT_EQ(written, f.rig.state.m_params);
  uint32_t sum = 0;
  for (size_t i = 4; i < 4 + c.sumBytes; ++i)
    sum += written[i];
  EXPECT_EQ(LoadU32LE(written.data()), sum);
  EXPECT_EQ(written[c.kuBandByte], 0);
  if (c.layout == 2) {
    EXPECT_EQ(written[70], 0x5A);
  }
  if (c.layout == 1) {
    // Bytes 4..11 as the probe left them: zero (the dialog set no flag, time zone 0).
    for (size_t i = 4; i < 11; ++i)
      EXPECT_EQ(written[i], 0) << i;
  }

  // Probe again: the same layout, the new band state.
  ASSERT_TRUE(f.rig.Probe());
  // A second probe finds the same layout from the rewritten block. That only works if the new
  // checksum and layout markers are valid.
  EXPECT_EQ(f.rig.state.m_paramLayout, c.layout);
  EXPECT_EQ(f.rig.state.m_params[c.kuBandByte], 0);
}

// Both layout-2 profiles sum 72 bytes, layout 1 sums 24 and layout 3 sums 59. The band byte is 12
// for the older layouts and 25 for layout 3.
INSTANTIATE_TEST_SUITE_P(Layouts, WriteBack,
                         ::testing::Values(LayoutCase{Profile::kLayout1, 1, 24, 12},
                                           LayoutCase{Profile::kLayout2, 2, 72, 12},
                                           LayoutCase{Profile::kLayout2V73, 2, 72, 12},
                                           LayoutCase{Profile::kLayout3, 3, 59, 25}));

TEST(SettingsFlow, WriteProgressIsNotCountedAsUpdateProgress) {
  struct PhaseSink : IMessageSink {
    explicit PhaseSink(UpdateCounters& c) : counters(c) {}
    // The sink records the phase at the moment each write-progress message arrives, before
    // forwarding it to OnHidWriteProgress, which may change the counters.
    void Post(uint32_t msg, uintptr_t, intptr_t lParam) override {
      if (msg != WM_HID_WRITE_PROGRESS)
        return;
      phases.push_back(counters.m_updatePhase.load());
      OnHidWriteProgress(counters, lParam);
    }
    UpdateCounters& counters;
    std::vector<uint8_t> phases;
  };
  FlowFixture f;
  ASSERT_TRUE(f.rig.Probe());
  PhaseSink sink(f.counters);
  // Installing the sink as the notify target routes the write's progress messages through it.
  f.rig.cmd.m_hNotifyWnd = &sink;
  f.counters.m_updatePhase = kPhaseSegment1;
  ASSERT_EQ(f.Run(), SettingsResult::kSuccess);
  // Four reports at 64 bytes each make up the single 256-byte page that is written.
  ASSERT_EQ(sink.phases.size(), 4u);  // one page, 64 bytes a report
  for (uint8_t phase : sink.phases)
    EXPECT_EQ(phase, kPhaseIdle);
  // Bytes done stays zero: progress handled while the phase is idle adds nothing to the update
  // counters.
  EXPECT_EQ(f.counters.m_nBytesDone.load(), 0u);
}

TEST(SettingsFlow, CancelWritesNothingAndShowsNothing) {
  FlowFixture f;
  ASSERT_TRUE(f.rig.Probe());
  const Block before = f.rig.state.m_params;
  const Block device = f.rig.DeviceParams();
  // The edit lands in the block passed to the dialog. Because the window's copy is unchanged after
  // the cancel, that block is separate from state.m_params.
  f.view.dialog = [](int layout, const Block& identity, Block* params) {
    FirstBandOff(layout, identity, params);  // edits the copy, then the user cancels
    return IDCANCEL;
  };
  EXPECT_EQ(f.Run(), SettingsResult::kCancelled);
  EXPECT_TRUE(f.view.errors.empty());
  EXPECT_TRUE(f.view.infos.empty());
  EXPECT_EQ(f.rig.state.m_params, before);
  EXPECT_EQ(f.rig.DeviceParams(), device);
  EXPECT_EQ(f.Writes(), 0u);
  EXPECT_EQ(f.Commits(), 0u);
}

TEST(SettingsFlow, DeviceGoneWhileTheDialogIsOpenWritesNothingSilently) {
  FlowFixture f;
  ASSERT_TRUE(f.rig.Probe());
  const Block before = f.rig.state.m_params;
  // The device disconnects while the dialog is open, and the dialog still answers IDOK. The flow
  // must then detect the lost link before writing and end with kDeviceGone without showing an
  // error.
  f.view.dialog = [&f](int layout, const Block& identity, Block* params) {
    f.rig.cmd.Disconnect();
    return FirstBandOff(layout, identity, params);
  };
  EXPECT_EQ(f.Run(), SettingsResult::kDeviceGone);
  EXPECT_TRUE(f.view.errors.empty());
  EXPECT_TRUE(f.view.infos.empty());
  EXPECT_EQ(f.rig.state.m_params, before);
  EXPECT_EQ(f.Writes(), 0u);
}

// ---- Failures of the write and the commit ----

struct FailureCase {
  const char* name;
  FaultKind kind;
  uint32_t count;
  SettingsResult result;
  std::string_view message;
  bool commitSent;
  // False where the fault hits after the page was at least partly stored, so the device's block is
  // not compared.
  bool deviceUnchanged;  // the page never reached the device in full
};

class WriteFailures : public ::testing::TestWithParam<FailureCase> {};

// A fault is armed before the run. The flow must show exactly one error with the case's text and
// no success message, and send the commit only where the case says it was sent.
TEST_P(WriteFailures, ToldInWordsAndNeverCalledSuccess) {
  const auto& c = GetParam();
  FlowFixture f;
  ASSERT_TRUE(f.rig.Probe());
  const Block device = f.rig.DeviceParams();
  const Block copyBefore = f.rig.state.m_params;
  f.view.dialog = FirstBandOff;
  f.rig.detector->AddFault({c.kind, c.count});
  EXPECT_EQ(f.Run(), c.result);
  EXPECT_EQ(f.view.errors, std::vector<std::string>{std::string(c.message)});
  EXPECT_TRUE(f.view.infos.empty());
  EXPECT_EQ(f.Commits() > 0, c.commitSent);
  if (c.deviceUnchanged) {
    EXPECT_EQ(f.rig.DeviceParams(), device);
  }
  // The window's copy follows the device: it takes the edit only once the page was
  // written, so after a failed write the next dialog starts from what the device holds.
  if (c.result == SettingsResult::kWriteFailed) {
    EXPECT_EQ(f.rig.state.m_params, copyBefore);
  } else {
    // After a commit failure the page was already written, so the copy holds the edit: the first
    // switch byte of layout 3 is now 0.
    EXPECT_EQ(f.rig.state.m_params[kL3BandSwitches], 0);
  }
}

// The count's meaning belongs to the virtual detector. Judging by the expected results, kBadStatus
// with count 1 fails the write and with count 2 fails the commit. A kWriteFail with count 6 also
// fails at the commit, yet no commit reaches the device.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFailures,
    ::testing::Values(
        FailureCase{"command_not_written", FaultKind::kWriteFail, 1, SettingsResult::kWriteFailed,
                    kMsgConfigWriteFailed, false, true},
        FailureCase{"data_report_lost", FaultKind::kWriteFail, 3, SettingsResult::kWriteFailed,
                    kMsgConfigWriteFailed, false, true},
        FailureCase{"write_refused", FaultKind::kBadStatus, 1, SettingsResult::kWriteFailed,
                    kMsgConfigWriteFailed, false, false},
        FailureCase{"write_answer_garbled", FaultKind::kBadChecksum, 1,
                    SettingsResult::kWriteFailed, kMsgConfigWriteFailed, false, false},
        FailureCase{"commit_refused", FaultKind::kBadStatus, 2, SettingsResult::kCommitFailed,
                    kMsgConfigCommitFailed, true, false},
        FailureCase{"commit_not_written", FaultKind::kWriteFail, 6, SettingsResult::kCommitFailed,
                    kMsgConfigCommitFailed, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
