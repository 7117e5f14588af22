/*
 * Runs the Setting button's flow in one modal sequence. It refuses early on a closed link, an
 * unknown layout or a too-new revision, then lets the dialog edit a copy of the parameter block.
 * It stamps the layout's checksum into that copy, writes it as one page and commits it. The device
 * state's block changes only after the page write returns a full block.
 */
#include "settings/settings_flow.h"

#include "identify/info_blocks.h"
#include "identify/link_texts.h"
#include "settings/settings_codec.h"

namespace tessaly {

SettingsResult OnSetting(SettingsJob& job) {
  DeviceState& dev = job.device;
  if (!job.cmd.m_bLinkOpen) {
    job.view.ShowError(std::string(kTitleNoHardware));
    return SettingsResult::kNoDevice;
  }
  if (dev.m_paramLayout <= 0) {
    job.view.ShowError(std::string(kMsgInitParams));
    return SettingsResult::kNoLayout;
  }
  if (dev.m_paramRevision > kMaxParamRevision) {
    job.view.ShowError(std::string(kMsgUpgradeTool));
    return SettingsResult::kToolTooOld;
  }

  Block copy = dev.m_params;
  const int layout = dev.m_paramLayout;
  // A negative signed radar-type byte means the type is unidentified; only layouts 3 and up are
  // checked, and a No ends the flow before the dialog.
  if (layout >= 3 && static_cast<int8_t>(copy[kL3RadarType]) < 0 &&
      !job.view.AskYesNo(std::string(kAskRadarType), std::string(kTitleProgram))) {
    return SettingsResult::kDeclined;
  }

  const int answer =
      job.view.ShowSettingsDialog(std::string(kSettingTitle), layout, dev.m_identity, &copy);
  if (answer != IDOK)
    return SettingsResult::kCancelled;
  // The link can close while the modal dialog runs; the edited copy is then dropped.
  if (!job.cmd.m_bLinkOpen)
    return SettingsResult::kDeviceGone;

  StoreParamChecksum(copy, layout);
  // The write's progress messages must not count as update progress.
  job.counters.m_updatePhase = kPhaseIdle;

  int written = 0;
  // WritePages runs only after the write command answers 1; otherwise written stays 0 and takes
  // the same failure path.
  if (job.cmd.SendCommand(CMD_WRITE_PAGES, kParamsPage, 1, 0, 0, 0) == 1)
    written = job.cmd.WritePages(1, copy);
  if (written != static_cast<int>(kBlockSize)) {
    // Nothing is committed after a failed write: the device keeps what it had, and so
    // does the window's copy, which follows the device.
    job.view.ShowError(std::string(kMsgConfigWriteFailed));
    return SettingsResult::kWriteFailed;
  }
  // The copy is adopted before the commit, so a failed commit still leaves the state matching the
  // written page.
  dev.m_params = copy;
  if (job.cmd.Commit() != 1) {
    job.view.ShowError(std::string(kMsgConfigCommitFailed));
    return SettingsResult::kCommitFailed;
  }
  job.view.ShowInformation(std::string(kMsgConfigSuccess), std::string(kTitleProgram));
  return SettingsResult::kSuccess;
}

}  // namespace tessaly
