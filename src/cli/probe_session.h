// A detector taken and probed the way the window does it, shared by the commands
// that need an identified device (probe, update, settings).
#pragma once

#include "cli/cli_views.h"
#include "cli/session.h"
#include "identify/device_link.h"

namespace tessaly::cli {

struct ProbeSession {
  explicit ProbeSession(Session& s) : ProbeSession(s, s.Cmd()) {}
  // On a command object of its own, whose detector the caller has taken already (one
  // of several detectors).
  ProbeSession(Session& s, CHidCmd& c) : session(s), cmd(c) { cmd.m_hNotifyWnd = &sink; }
  ~ProbeSession() { cmd.m_hNotifyWnd = nullptr; }
  ProbeSession(const ProbeSession&) = delete;
  ProbeSession& operator=(const ProbeSession&) = delete;

  // Takes and probes the detector. False with a reason a user understands when there
  // is none, or it was dropped or refused.
  bool Run(std::string& error);

  Session& session;
  CHidCmd& cmd;
  CliSink sink;
  DeviceState state;
  VersionSourceFields fields;
  CliLinkView view{sink};
  CDeviceLink link{cmd, state, fields, view};
  ProbeOutcome outcome;
};

}  // namespace tessaly::cli
