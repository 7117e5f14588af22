// Several virtual detectors at once: update --all writes every one in parallel, a
// faulty one fails alone, and list and probe --all show each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/utf8_path.h"
#include "support/run_process.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

using testing::ReadFileBytes;
using testing::RunProcess;
using testing::TempDir;

// A single honest update into its own folder gives the expected memory images; the fleet's healthy
// detectors must match them byte for byte, and only detector 2, the one the fault names, fails.
TEST(CliAll, UpdateAllWritesTheHealthyDetectorsExactlyAndReportsTheFaultyOne) {
  TempDir dir;
  // What one honest update leaves in a detector.
  ASSERT_EQ(RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "reference").string(),
                                      "--sim-restart-ms=0", "update", TESSALY_DEMO_PACKAGE})
                .exitCode,
            0);
  const auto mem0 = ReadFileBytes(dir / "reference" / "mem0.bin");
  const auto mem1 = ReadFileBytes(dir / "reference" / "mem1.bin");

  const std::string sim = "--simulate=" + (dir / "fleet").string();
  // The "@2" in the fault option aims the fault at detector 2 alone, which is the one the loop
  // below expects to fail.
  auto r = RunProcess(TESSALY_TOOL,
                      {sim, "--sim-detectors=3", "--sim-restart-ms=0", "--sim-fault=unplug:200@2",
                       "--json", "update", "--all", TESSALY_DEMO_PACKAGE});
  // The whole run exits 1 as soon as any one detector fails, even though the other two succeed.
  EXPECT_EQ(r.exitCode, 1) << "one detector failed";
  auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["result"], "failure");
  EXPECT_EQ(json["summary"], "2 of 3 detectors updated");
  ASSERT_EQ(json["detectors"].size(), 3u);
  // Detector folders are numbered from 1, while the JSON array is indexed from 0, hence i - 1.
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const auto folder = dir / "fleet" / std::to_string(i);
    const auto& one = json["detectors"][i - 1];
    // Each path is "sim:" followed by the canonical folder path, so links in the temporary folder
    // are resolved before comparing.
    EXPECT_EQ(one["path"], "sim:" + PathToUtf8(std::filesystem::canonical(folder)));
    if (i == 2) {
      EXPECT_EQ(one["result"], "failure");
      EXPECT_EQ(one["message"], "Update Failed!");
      // The failed detector's second memory must differ from what a complete update leaves.
      EXPECT_NE(ReadFileBytes(folder / "mem1.bin"), mem1);
    } else {
      EXPECT_EQ(one["result"], "success");
      EXPECT_EQ(ReadFileBytes(folder / "mem0.bin"), mem0);
      EXPECT_EQ(ReadFileBytes(folder / "mem1.bin"), mem1);
    }
  }
  // The summary also goes to stderr, prefixed with the tool's name.
  EXPECT_NE(r.err.find("tessaly-tool: 2 of 3 detectors updated"), std::string::npos) << r.err;
}

// A corrupt write on detector 1 is caught only by reading back after the restart, and the message
// names the memory, page and offset of the mismatch.
TEST(CliAll, UpdateAllWithVerifyNamesTheLyingDetector) {
  TempDir dir;
  auto r = RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "fleet").string(), "--sim-detectors=2",
                                     "--sim-restart-ms=20", "--sim-fault=corrupt-write:10@1",
                                     "update", "--all", "--verify", TESSALY_DEMO_PACKAGE});
  EXPECT_EQ(r.exitCode, 1);
  const std::string one = "sim:" + PathToUtf8(std::filesystem::canonical(dir / "fleet" / "1"));
  const std::string two = "sim:" + PathToUtf8(std::filesystem::canonical(dir / "fleet" / "2"));
  EXPECT_NE(r.out.find(one + ": verify failed: memory 0 page 0x2 offset 0x40"), std::string::npos)
      << r.out;
  // The healthy detector reports success together with its verification note.
  EXPECT_NE(r.out.find(two + ": Update Successfully! (verified ("), std::string::npos) << r.out;
}

TEST(CliAll, ListAndProbeShowEveryDetector) {
  TempDir dir;
  const std::string sim = "--simulate=" + (dir / "fleet").string();
  auto list = RunProcess(TESSALY_TOOL, {sim, "--sim-detectors=3", "--json", "list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // list --json yields one array entry per simulated detector.
  EXPECT_EQ(nlohmann::json::parse(list.out).size(), 3u);

  auto probe = RunProcess(TESSALY_TOOL, {sim, "--sim-detectors=3", "--json", "probe", "--all"});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  auto json = nlohmann::json::parse(probe.out);
  ASSERT_EQ(json.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        json[i]["path"],
        "sim:" + PathToUtf8(std::filesystem::canonical(dir / "fleet" / std::to_string(i + 1))));
    // Each virtual detector probes as model SH01 and ready.
    EXPECT_EQ(json[i]["model"], "SH01");
    EXPECT_TRUE(json[i]["ready"]);
  }
}

}  // namespace
}  // namespace tessaly
