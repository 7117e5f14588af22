// `probe` through the built executable, on virtual detectors of every profile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/run_process.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

using testing::RunProcess;
using testing::TempDir;

struct ProbeCase {
  const char* profile;
  int layout;
  int revision;
  const char* model;
};

class CliProbe : public ::testing::TestWithParam<ProbeCase> {};

// Each case starts from an empty simulation folder in a fresh temporary directory, so the profile
// alone decides what is read back; the values that do not come from the case are expected to be
// the same for every profile.
TEST_P(CliProbe, ReportsTheDeviceState) {
  const auto& c = GetParam();
  TempDir dir;
  auto r = RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "sim").string(),
                                     std::string("--sim-profile=") + c.profile, "--json", "probe"});
  // The exit code is checked before parsing because a failed run may leave no JSON on standard
  // output; the standard error text is printed if it fails.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["firmware"], 1008);
  EXPECT_EQ(j["layout"], c.layout);
  EXPECT_EQ(j["revision"], c.revision);
  EXPECT_EQ(j["model"], c.model);
  EXPECT_EQ(j["program_version"], 215);
  EXPECT_EQ(j["brand"], "Sable Harbor");
  EXPECT_EQ(j["db_version"], 20261120);
  EXPECT_EQ(j["ready"], true);
  // None of these profiles needs its identity block rewritten during the probe, so the flag must
  // stay false here.
  EXPECT_EQ(j["identity_written"], false);
}

INSTANTIATE_TEST_SUITE_P(Profiles, CliProbe,
                         ::testing::Values(ProbeCase{"layout3", 3, 3, "SH01"},
                                           ProbeCase{"layout2", 2, 5, "SH02"},
                                           ProbeCase{"layout2-v73", 2, 5, "V73 "},
                                           ProbeCase{"layout1", 1, 5, "SH00"}),
                         [](const auto& info) {
                           // Test parameter names may hold only letters, digits and underscores,
                           // so a profile such as "layout2-v73" becomes the name "layout2_v73".
                           std::string name = info.param.profile;
                           for (char& ch : name)
                             if (ch == '-')
                               ch = '_';
                           return name;
                         });

// One simulation folder serves all three runs, so the state the first probe leaves behind is what
// the second probe and the page read see.
TEST(CliProbeBrand, BlankIdentityIsWrittenThenAccepted) {
  TempDir dir;
  const std::vector<std::string> args = {"--simulate=" + (dir / "sim").string(),
                                         "--sim-profile=blank-identity", "--json", "probe"};
  auto first = RunProcess(TESSALY_TOOL, args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(nlohmann::json::parse(first.out)["identity_written"], true);
  EXPECT_EQ(nlohmann::json::parse(first.out)["brand"], "Sable Harbor");
  // The device kept the new block: the next probe accepts it without a write.
  auto second = RunProcess(TESSALY_TOOL, args);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(nlohmann::json::parse(second.out)["identity_written"], false);
  auto page = RunProcess(
      TESSALY_TOOL, {"--simulate=" + (dir / "sim").string(), "--json", "read-page", "0", "0x70"});
  std::string data = nlohmann::json::parse(page.out)["data"];
  // 24 hex digits followed by 488 zeros make 512 hex digits, which is one full 256-byte page, so
  // page 0x70 of memory 0 must hold the written identity bytes and nothing but zeros after them.
  EXPECT_EQ(data, "5361626c6520486172626f72" + std::string(488, '0'));
}

TEST(CliProbeBrand, ForeignBrandIsRefusedInWords) {
  TempDir dir;
  auto r = RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "sim").string(),
                                     "--sim-profile=foreign-brand", "--json", "probe"});
  // The refused probe exits with 1 but still prints JSON on standard output, while the reason,
  // quoting both brands, goes to standard error.
  EXPECT_EQ(r.exitCode, 1);
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ready"], false);
  EXPECT_EQ(j["brand"], "Kyrin");
  EXPECT_NE(r.err.find("\"Kyrin\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"Sable Harbor\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("   No hardware connected!"), std::string::npos) << r.err;
}

TEST(CliProbeFirmware, FailedQueryStillProbes) {
  TempDir dir;
  auto r = RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "sim").string(),
                                     "--sim-fault=bad-status:1", "--json", "probe"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["firmware"], -2);
  EXPECT_EQ(j["ready"], true);
}

}  // namespace
}  // namespace tessaly
