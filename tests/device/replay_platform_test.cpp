// The replay platform on hand-made recordings: what it accepts as a recording, how a
// read with nothing recorded behaves, and when it takes the detector as restarted.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "device/hid_cmd.h"
#include "device/replay_platform.h"

namespace tessaly {
namespace {

// A command report as the transport sends it: report ID 0, the packet for code, and the remaining
// bytes set to kReportFill.
std::array<uint8_t, kReportSize> Command(uint8_t code) {
  std::array<uint8_t, kReportSize> report;
  report.fill(kReportFill);
  report[0] = 0;
  BuildPacket(report.data() + 1, code, 0, 0, 0, 0, 0);
  return report;
}

// One recording line: the direction mark, a space, then the bytes in hex. Here '>' lines are
// matched against writes and '<' lines are served to reads.
std::string Line(char direction, std::span<const uint8_t> bytes) {
  return std::string(1, direction) + " " + HexString(bytes) + "\n";
}

// Parses the text, failing the current test with the parser's reason if the text is refused, then
// wraps the reports in a replay platform.
std::unique_ptr<ReplayHidPlatform> Replay(const std::string& text) {
  std::vector<RecordedReport> reports;
  std::string error;
  EXPECT_TRUE(ParseReportTrace(text, reports, error)) << error;
  return std::make_unique<ReplayHidPlatform>(std::move(reports), "test");
}

TEST(ReplayTrace, RejectsLinesThatAreNotReports) {
  struct Case {
    std::string text;
    std::string error;  // how the reason begins
  };
  // Each case breaks a different rule: an unknown direction mark, an odd digit count, a non-hex
  // digit, and 66 bytes, one more than the 65 allowed.
  const Case cases[] = {
      {"> 00\n= 00\n", "line 2 of the recording is not a report"},
      {"> 0\n", "line 1 of the recording does not hold between 1 and 65 bytes in hex"},
      {"< 0g\n", "line 1 of the recording has a character that is not a hex digit"},
      {"> " + std::string(132, '0') + "\n",
       "line 1 of the recording does not hold between 1 and 65 bytes in hex"},
  };
  for (const Case& c : cases) {
    std::vector<RecordedReport> reports;
    std::string error;
    EXPECT_FALSE(ParseReportTrace(c.text, reports, error)) << c.text;
    // rfind at position 0 checks that the reason starts with the expected text, leaving the rest
    // free.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
  std::vector<RecordedReport> reports;
  std::string error;
  // Carriage returns and empty lines are accepted and skipped.
  ASSERT_TRUE(ParseReportTrace("> 00ff\r\n\n< 01\n", reports, error)) << error;
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].bytes, (std::vector<uint8_t>{0x00, 0xFF}));
  EXPECT_EQ(reports[1].direction, '<');
}

// A read where the recording has no report read next timed out when it was recorded:
// it fails, and the replay goes on.
TEST(ReplayPlatform, AReadWithNothingRecordedFailsWithoutADifference) {
  auto query = Command(CMD_QUERY_FIRMWARE);
  std::array<uint8_t, kReportSize> answer{};
  auto replay = Replay(Line('>', query) + Line('<', answer));
  auto handle = replay->Open(replay->Path(), HidAccess::kRead);
  std::array<uint8_t, kReportSize> buf{};
  // This read comes before the recorded write, so nothing is due; it fails as a timeout would,
  // without recording a mismatch.
  EXPECT_EQ(handle->Read(buf.data(), buf.size(), 1000), -1);
  EXPECT_EQ(handle->Write(query.data(), query.size()), static_cast<int>(kReportSize));
  EXPECT_EQ(handle->Read(buf.data(), buf.size(), 1000), static_cast<int>(kReportSize));
  EXPECT_EQ(handle->Read(buf.data(), buf.size(), 1000), -1) << "past the end";
  // Both reports were used and nothing differed, so neither a mismatch nor leftover reports are
  // told.
  EXPECT_EQ(replay->Mismatch(), "");
  EXPECT_EQ(replay->Leftover(), "");
}

// Only the answer to an end-update command packet is a restart: a data report that
// merely starts with 0xF9 is not.
TEST(ReplayPlatform, TheAnswerToAnEndUpdateIsTheRestart) {
  std::array<uint8_t, kReportSize> data{};
  // Byte 1 is where a command code sits after the report ID. This report carries the end-update
  // code there but is not a built packet.
  data[1] = CMD_END_UPDATE;
  std::array<uint8_t, kReportSize> answer{};
  auto end = Command(CMD_END_UPDATE);
  auto replay = Replay(Line('>', data) + Line('<', answer) + Line('>', end) + Line('<', answer));
  int changes = 0;
  ASSERT_TRUE(replay->SetPresenceCallback([&] { ++changes; }));
  auto handle = replay->Open(replay->Path(), HidAccess::kWrite);
  std::array<uint8_t, kReportSize> buf{};
  ASSERT_EQ(handle->Write(data.data(), data.size()), static_cast<int>(kReportSize));
  ASSERT_EQ(handle->Read(buf.data(), buf.size(), 0), static_cast<int>(kReportSize));
  // The answer to a plain data report raises no presence change.
  EXPECT_EQ(changes, 0);
  ASSERT_EQ(handle->Write(end.data(), end.size()), static_cast<int>(kReportSize));
  ASSERT_EQ(handle->Read(buf.data(), buf.size(), 0), static_cast<int>(kReportSize));
  EXPECT_EQ(changes, 2) << "left and back";
}

TEST(ReplayPlatform, AfterTheFirstDifferenceEveryTransferFails) {
  auto query = Command(CMD_QUERY_FIRMWARE);
  std::array<uint8_t, kReportSize> answer{};
  auto replay = Replay(Line('>', query) + Line('<', answer));
  auto handle = replay->Open(replay->Path(), HidAccess::kWrite);
  auto other = Command(CMD_COMMIT);
  // A write that differs from the recorded report fails, and the first differing byte is recorded;
  // byte 1 holds the command code.
  EXPECT_EQ(handle->Write(other.data(), other.size()), -1);
  EXPECT_EQ(replay->Mismatch(), "report 1 differs at byte 1: recorded 0xf7, written 0xf4");
  std::array<uint8_t, kReportSize> buf{};
  // Once a mismatch exists, even the recorded report is refused.
  EXPECT_EQ(handle->Write(query.data(), query.size()), -1);
  EXPECT_EQ(handle->Read(buf.data(), buf.size(), 0), -1);
  EXPECT_EQ(replay->Leftover(), "") << "the difference is what is told";
}

}  // namespace
}  // namespace tessaly
