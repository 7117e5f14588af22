// probe: take the detector and identify it at once (the window waits for its probe
// timer; the command line has no reason to).
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/cli_views.h"
#include "cli/commands.h"
#include "cli/probe_session.h"
#include "identify/brand.h"
#include "identify/info_blocks.h"

namespace tessaly::cli {

// Adds to the byte counter only for write-progress posts, and only while the shared phase reads 2,
// 4, 5, 6 or 7. Posts of any other kind or in any other phase are dropped. For example, a post
// with lParam 64 during phase 4 raises the total by 64.
void CliSink::Post(uint32_t msg, uintptr_t, intptr_t lParam) {
  // Both pointers must be bound before anything is counted, so a sink with either one unset
  // ignores every post.
  if (msg != WM_HID_WRITE_PROGRESS || !m_bytesDone || !m_phase)
    return;
  switch (m_phase->load()) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
      // lParam is narrowed to 32 bits before it is added.
      m_bytesDone->fetch_add(static_cast<uint32_t>(lParam));
      break;
    default:
      break;
  }
}

// Gets the detector, then probes it and turns the probe result into a message a user can act on.
// On a command object of its own, the caller has already taken the detector, so only the link-open
// flag is checked. On the session's shared object, the detector is taken here. The link state is
// shown before and after taking, and the probe's result is kept in outcome for the printers.
bool ProbeSession::Run(std::string& error) {
  link.ShowLinkState();
  std::string takeError;
  // Comparing addresses tells the session's shared object apart from one of those handed out by
  // TakeEveryDetector.
  if (&cmd != &session.Cmd()) {
    if (!cmd.m_bLinkOpen) {
      error = "the detector is no longer connected";
      return false;
    }
  } else if (!session.TakeDevice(takeError)) {
    error = takeError;
    return false;
  }
  view.probeArmed = false;
  link.ShowLinkState();
  outcome = link.ProbeDevice();
  // Each listed result returns inside the switch; the final false covers any value outside them.
  switch (outcome.result) {
    case ProbeResult::kReady:
      return true;
    case ProbeResult::kParamsUnreadable:
      error = "the detector did not return its parameter block; unplug it and plug it in again (" +
              view.title + ")";
      return false;
    case ProbeResult::kBrandRejected: {
      const std::string& brand = outcome.deviceBrand;
      // An empty brand read from the device is shown as (none) beside the brand this build serves.
      error = "the detector carries the brand \"" + (brand.empty() ? "(none)" : brand) +
              "\" but this build of the tool serves \"" + std::string(configuredBrand().Name()) +
              "\" (" + view.title + ")";
      return false;
    }
  }
  return false;
}

namespace {

// Returns empty when no parameter layout was read (layout zero or less). Otherwise it keeps only
// the printable ASCII bytes of the model tag, so tag bytes 'A', 'B', 0, 0 give "AB".
std::string ModelText(const DeviceState& state) {
  if (state.m_paramLayout <= 0)
    return {};
  ModelTag tag = ParamModelTag(state.m_params, state.m_paramLayout);
  std::string text;
  for (uint8_t c : tag)
    if (c >= 0x20 && c < 0x7F)
      text.push_back(static_cast<char>(c));
  return text;
}

// Built even after a failed probe, from whatever state was read. The brand comes from the identity
// block on success and from the outcome otherwise, which on a rejected brand is what the device
// reported.
nlohmann::json ProbeJson(const ProbeSession& probe, bool ok) {
  const DeviceState& st = probe.state;
  return {{"firmware", st.m_nFirmwareRevision},
          {"layout", st.m_paramLayout},
          {"revision", st.m_paramRevision},
          {"model", ModelText(st)},
          {"program_version", ParamProgramVersion(st.m_params, st.m_paramLayout)},
          {"brand", ok ? IdentityBrandText(st.m_identity) : probe.outcome.deviceBrand},
          {"db_version", st.m_nDeviceDbVersion},
          {"ready", st.m_bDeviceReady == 1},
          {"identity_written", probe.outcome.identityRewritten},
          {"title", probe.view.title}};
}

// Printed only after a successful probe. Here "ready" prints yes for any nonzero value, while the
// JSON form requires exactly 1.
void PrintProbe(const ProbeSession& probe) {
  const DeviceState& st = probe.state;
  std::printf("%s\n", probe.view.title.c_str());
  std::printf("firmware:         %d\n", st.m_nFirmwareRevision);
  std::printf("layout:           %d (revision %d)\n", st.m_paramLayout, st.m_paramRevision);
  std::printf("model:            %s\n", ModelText(st).c_str());
  std::printf("program version:  %d\n", ParamProgramVersion(st.m_params, st.m_paramLayout));
  std::printf("brand:            %s\n", IdentityBrandText(st.m_identity).c_str());
  std::printf("database version: %d\n", st.m_nDeviceDbVersion);
  std::printf("ready:            %s\n", st.m_bDeviceReady ? "yes" : "no");
  std::printf("identity written: %s\n", probe.outcome.identityRewritten ? "yes" : "no");
}

// In JSON mode the object is printed whether or not the probe succeeded, and a failure still
// passes through FailWith for its exit status. In text mode only a success prints a block.
int RunProbe(Session& s) {
  ProbeSession probe(s);
  std::string error;
  bool ok = probe.Run(error);
  if (s.Json())
    PrintJson(ProbeJson(probe, ok));
  else if (ok)
    PrintProbe(probe);
  if (!ok)
    return FailWith(error);
  return kExitOk;
}

// Every detector no other instance holds, one after the other: a block (or an object
// in the JSON array) each, headed by its path.
int RunProbeAll(Session& s) {
  std::string error;
  // An empty list means nothing could be taken, and error then holds the reason TakeEveryDetector
  // gave.
  auto detectors = s.TakeEveryDetector(error);
  if (detectors.empty())
    return FailWith(error);
  nlohmann::json all = nlohmann::json::array();
  size_t failed = 0;
  for (size_t i = 0; i < detectors.size(); ++i) {
    CHidCmd& cmd = *detectors[i];
    const std::string path = cmd.m_io.DevicePath();
    ProbeSession probe(s, cmd);
    const bool ok = probe.Run(error);
    // Each detector is disconnected as soon as its probe ends, successful or not, before its
    // output is written.
    cmd.Disconnect();
    if (!ok)
      ++failed;
    if (s.Json()) {
      nlohmann::json one = ProbeJson(probe, ok);
      one["path"] = path;
      if (!ok)
        one["error"] = VisibleText(error);
      all.push_back(one);
      continue;
    }
    // The blank line separates blocks; i is zero only for the first detector.
    std::printf("%s== %s\n", i ? "\n" : "", path.c_str());
    if (ok)
      PrintProbe(probe);
    else
      std::printf("failed: %s\n", VisibleText(error).c_str());
  }
  if (s.Json())
    PrintJson(all);
  // Any single failure fails the command, though every result is still printed. For example, one
  // failure in three gives "1 of 3 detectors could not be probed".
  if (failed)
    return FailWith(std::to_string(failed) + " of " + std::to_string(detectors.size()) +
                    " detectors could not be probed");
  return kExitOk;
}

}  // namespace

// The --all value lives in a shared bool captured by the handler, so it outlives this function and
// is read only when the command runs, after parsing has set it.
void RegisterProbeCommand(CLI::App& app, CommandTable& table) {
  auto* probe = app.add_subcommand("probe", "Find and identify the detector");
  auto all = std::make_shared<bool>(false);
  probe->add_flag("--all", *all, "Probe every connected detector that no other instance holds");
  table.emplace_back(probe, [all](Session& s) { return *all ? RunProbeAll(s) : RunProbe(s); });
}

}  // namespace tessaly::cli
