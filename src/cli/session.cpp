/*
 * Builds the command line's device session from the global options and takes detectors for the
 * commands. Create picks one base HID platform (a replayed recording, the virtual detector or the
 * system's), optionally wraps it in a tracing platform, and builds the shared command object over
 * whichever is active. TakeDevice opens a detector on that shared object, while TakeEveryDetector
 * opens as many as it can, each on a fresh command object. Both searches tell a permission problem
 * apart from no detector at all.
 */
#include "cli/session.h"

#include <cstdlib>

#include "sim/virtual_detector.h"

namespace tessaly::cli {

const char* const kPermissionHint =
    "the detector is present but this user may not open it; install the udev rule "
    "(sudo cmake --install build, or copy res/linux/70-tessaly-detector.rules to "
    "/etc/udev/rules.d/), then unplug and replug the detector";

std::string DefaultSimFolder() {
  return sim::DefaultStateFolder();
}

// The replay pointer is kept before ownership moves into m_base, so Replay() stays valid for the
// session's life. If the replay or simulator helper fails, m_base stays null and Create returns
// null with error as the helper left it.
std::unique_ptr<Session> Session::Create(const GlobalOptions& options, std::string& error) {
  std::unique_ptr<Session> s(new Session());
  s->m_json = options.json;
  if (!options.replayFile.empty()) {
    auto replay = ReplayHidPlatform::Load(options.replayFile, error);
    s->m_replay = replay.get();
    s->m_base = std::move(replay);
  } else if (options.simulate) {
    s->m_base = CreateSimPlatform(options, error);
  } else {
    s->m_base = CreateSystemHidPlatform();
  }
  if (!s->m_base)
    return nullptr;
  s->m_active = s->m_base.get();
  // m_traced is declared after m_base, so it is destroyed first and never outlives the platform it
  // forwards to.
  if (!options.traceFile.empty()) {
    auto trace = std::make_shared<ReportTrace>(options.traceFile);
    if (!trace->Ok()) {
      error = "cannot write the trace file " + options.traceFile;
      return nullptr;
    }
    s->m_traced = std::make_unique<TracingHidPlatform>(*s->m_base, std::move(trace));
    s->m_active = s->m_traced.get();
  }
  s->m_cmd = std::make_unique<CHidCmd>(*s->m_active);
  return s;
}

Session::~Session() {
  // The command object's handles belong to the platform: they close first.
  m_cmd.reset();
}

// The loop runs until a search fails, and the command object of that last search is dropped. Once
// any search reports denied access, denied stays true, and it only matters when nothing was taken.
std::vector<std::unique_ptr<CHidCmd>> Session::TakeEveryDetector(std::string& error) {
  std::vector<std::unique_ptr<CHidCmd>> taken;
  bool denied = false;
  // Each take holds its detector's lock, so the next FindDevice passes it over.
  for (;;) {
    auto cmd = std::make_unique<CHidCmd>(*m_active);
    cmd->m_bLinkOpen = cmd->m_io.FindDevice();
    denied = denied || cmd->m_io.LastFindDeniedAccess();
    if (!cmd->m_bLinkOpen)
      break;
    taken.push_back(std::move(cmd));
  }
  if (taken.empty())
    error = denied ? kPermissionHint
                   : "no detector found that another instance does not hold (USB 0416:b500); "
                     "plug one in, or use --simulate";
  return taken;
}

// The result is kept in the link-open flag, which ProbeSession::Run reads later for detectors
// taken elsewhere.
bool Session::TakeDevice(std::string& error) {
  m_cmd->m_bLinkOpen = m_cmd->m_io.FindDevice();
  if (m_cmd->m_bLinkOpen)
    return true;
  if (m_cmd->m_io.LastFindDeniedAccess())
    error = kPermissionHint;
  else
    error = "no detector found (USB 0416:b500); plug it in, or use --simulate";
  return false;
}

}  // namespace tessaly::cli
