// --trace records a session on the virtual detector; --replay runs the same command
// against the recording, and names the first report that differs or is left over.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/run_process.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

using testing::ReadFileText;
using testing::RunProcess;
using testing::TempDir;

size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Session {
  const char* name;
  std::vector<std::string> command;
};

// Each session replays to the recorded output, and every recorded report is used.
TEST(CliReplay, ReproducesRecordedSessions) {
  const Session sessions[] = {
      {"probe", {"probe"}},
      {"update", {"update", TESSALY_DEMO_PACKAGE}},
      {"update-verify", {"update", "--verify", TESSALY_DEMO_PACKAGE}},
      {"settings-set", {"settings", "set", "--time-zone", "5", "--band", "X=off"}},
  };
  for (const Session& session : sessions) {
    SCOPED_TRACE(session.name);
    TempDir dir;
    const std::string trace = (dir / "session.trace").string();
    std::vector<std::string> record = {"--simulate=" + (dir / "sim").string(), "--sim-restart-ms=0",
                                       "--trace=" + trace};
    record.insert(record.end(), session.command.begin(), session.command.end());
    auto recorded = RunProcess(TESSALY_TOOL, record);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    ASSERT_GT(LineCount(ReadFileText(trace)), 0u);

    std::vector<std::string> replay = {"--replay=" + trace};
    replay.insert(replay.end(), session.command.begin(), session.command.end());
    auto replayed = RunProcess(TESSALY_TOOL, replay);
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(replayed.err.find("replay:"), std::string::npos) << replayed.err;
  }
}

// A probe recording under update: the probe matches, the first write finds the
// recording at its end, and that is the one line.
TEST(CliReplay, ProbeRecordingUnderUpdateFailsAtTheFirstWrite) {
  TempDir dir;
  const std::string trace = (dir / "probe.trace").string();
  auto recorded = RunProcess(TESSALY_TOOL,
                             {"--simulate=" + (dir / "sim").string(), "--trace=" + trace, "probe"});
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  const size_t reports = LineCount(ReadFileText(trace));

  auto r = RunProcess(TESSALY_TOOL, {"--replay=" + trace, "update", TESSALY_DEMO_PACKAGE});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "tessaly-tool: replay: report " + std::to_string(reports + 1) +
                       ": the tool wrote a report after the recording's end\n");

  // And the other way round: what the probe does not use is named.
  const std::string updateTrace = (dir / "update.trace").string();
  ASSERT_EQ(RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "sim2").string(), "--sim-restart-ms=0",
                                      "--trace=" + updateTrace, "update", TESSALY_DEMO_PACKAGE})
                .exitCode,
            0);
  const size_t updateReports = LineCount(ReadFileText(updateTrace));
  auto probe = RunProcess(TESSALY_TOOL, {"--replay=" + updateTrace, "probe"});
  EXPECT_EQ(probe.exitCode, 1);
  EXPECT_EQ(probe.err, "tessaly-tool: replay: " + std::to_string(updateReports - reports) +
                           " recorded reports were left over, from report " +
                           std::to_string(reports + 1) + " ('>')\n");
}

// A settings change other than the recorded one differs in the written page: the
// report and the byte are named (byte 1 is the checksum's first byte).
TEST(CliReplay, NamesTheFirstDifferingReportAndByte) {
  TempDir dir;
  const std::string trace = (dir / "set.trace").string();
  ASSERT_EQ(RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "sim").string(), "--trace=" + trace,
                                      "settings", "set", "--time-zone", "5"})
                .exitCode,
            0);
  // The page write's command is the first report after the probe's 20; its data follow.
  auto r = RunProcess(TESSALY_TOOL, {"--replay=" + trace, "settings", "set", "--time-zone", "6"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("tessaly-tool: replay: report 22 differs at byte 1: recorded 0x", 0), 0u)
      << r.err;
  EXPECT_EQ(LineCount(r.err), 1u) << r.err;
}

TEST(CliReplay, RefusesARecordingItCannotRead) {
  TempDir dir;
  std::ofstream(dir / "bad.trace") << "> 00f7\n? zz\n";
  auto r = RunProcess(TESSALY_TOOL, {"--replay=" + (dir / "bad.trace").string(), "probe"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("line 2 of the recording is not a report"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tessaly
