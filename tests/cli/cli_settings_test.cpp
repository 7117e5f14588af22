// `settings` and `settings set` through the built executable, on the virtual detector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "support/run_process.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

using testing::ReadFileBytes;
using testing::RunProcess;
using testing::TempDir;
using testing::WriteFileBytes;

struct Sim {
  // The initializer reads dir, so dir has to stay declared before arg; if the two members were
  // swapped, arg would be built from a TempDir that does not exist yet.
  Sim() : arg("--simulate=" + (dir / "sim").string()) {}
  // args is taken by value so that the simulation folder and profile can be put in front of it,
  // ahead of the subcommand, without changing the caller's vector.
  testing::ProcessResult Run(std::vector<std::string> args,
                             const std::string& profile = "layout3") const {
    args.insert(args.begin(), {arg, "--sim-profile=" + profile});
    return RunProcess(TESSALY_TOOL, args);
  }
  // Runs a fresh process for each call, so every Show probes the detector again from its state
  // folder and reflects only what earlier processes stored there.
  nlohmann::json Show(const std::string& profile = "layout3") const {
    auto r = Run({"--json", "settings"}, profile);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  TempDir dir;
  std::string arg;
};

// Counts newline characters, so an error message of one complete line gives 1 and an empty text
// gives 0.
size_t Lines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// One row of the settings dialog's expected contents per profile: band list name and count, first
// band label, time zone, and whether the frequency display option is shown and on.
struct ShowCase {
  const char* profile;
  const char* list;
  size_t bands;
  const char* firstLabel;
  int timeZone;
  bool freqShown;
  bool freqOn;
};

class CliSettingsShow : public ::testing::TestWithParam<ShowCase> {};

TEST_P(CliSettingsShow, AsTheDialogWouldShowThem) {
  const auto& c = GetParam();
  Sim sim;
  // Each Show starts from a new simulation folder, so these are the default settings of the
  // profile.
  const auto j = sim.Show(c.profile);
  EXPECT_EQ(j["caption"], "Setting     Program Version:215");
  EXPECT_EQ(j["band_list"], c.list);
  ASSERT_EQ(j["bands"].size(), c.bands);
  EXPECT_EQ(j["bands"][0]["label"], c.firstLabel);
  // The time zone is shown on every profile, while the twelve-hour option is hidden on every one
  // of them; only the frequency display row varies.
  EXPECT_EQ(j["time_zone"]["shown"], true);
  EXPECT_EQ(j["time_zone"]["value"], c.timeZone);
  EXPECT_EQ(j["day_start"]["value"], 7);
  EXPECT_EQ(j["night_start"]["value"], 19);
  EXPECT_EQ(j["freq_display"]["shown"], c.freqShown);
  EXPECT_EQ(j["freq_display"]["on"], c.freqOn);
  EXPECT_EQ(j["twelve_hour"]["shown"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, CliSettingsShow,
    ::testing::Values(
        ShowCase{"layout3", "five-band", 5, "X Band", 1, false, false},
        ShowCase{"layout2", "five-band", 5, "X Band", 1, false, false},
        ShowCase{"layout2-v73", "twelve-band", 12, "X Band(10.480~10.720)", 1, true, true},
        // The probe clears bytes 4..11 of a layout-1 block: flags and time zone 0.
        ShowCase{"layout1", "twelve-band", 12, "X Band(10.480~10.720)", 0, true, false}),
    [](const auto& info) {
      std::string name = info.param.profile;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(CliSettings, TextOutputListsBandsAndNumbers) {
  Sim sim;
  // The layout2-v73 profile is used because it is the one whose default shows the frequency
  // display option as on, so every checked text row is present.
  auto r = sim.Run({"settings"}, "layout2-v73");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Setting     Program Version:215\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KA1 Band(33.700~34.200)  on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("time zone:         1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frequency display: on\n"), std::string::npos) << r.out;
}

TEST(CliSettings, SetThenProbeAgainReadsTheNewValues) {
  Sim sim;
  // The short lowercase name "x" is accepted for the first band, as shown by expect[0] below, and
  // "--time-zone=-5" uses the equals form so that -5 is not read as an option.
  auto r =
      sim.Run({"settings", "set", "--band", "KA3 Band=off", "--band", "x=off", "--time-zone=-5",
               "--day-start", "8", "--night-start", "20", "--freq-display", "off"},
              "layout2-v73");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Configuration success!\n");

  // A new process probes the detector again.
  const auto j = sim.Show("layout2-v73");
  std::vector<bool> on;
  for (const auto& band : j["bands"])
    on.push_back(band["on"]);
  // Twelve bands start on; only index 0 (from "x=off") and index 8 (from "KA3 Band=off") are
  // expected to be off after the write.
  std::vector<bool> expect(12, true);
  expect[0] = false;
  expect[8] = false;
  EXPECT_EQ(on, expect);
  EXPECT_EQ(j["time_zone"]["value"], -5);
  EXPECT_EQ(j["day_start"]["value"], 8);
  EXPECT_EQ(j["night_start"]["value"], 20);
  EXPECT_EQ(j["freq_display"]["on"], false);

  // A probe after the write still finds layout 2, so the written parameter block still matches a
  // layout checksum.
  auto probe = sim.Run({"--json", "probe"}, "layout2-v73");
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(nlohmann::json::parse(probe.out)["layout"], 2);
}

TEST(CliSettings, JsonSetReportsTheSettingsWritten) {
  Sim sim;
  // Uses the default layout3 profile, where band index 1 is expected to be the Ku band.
  auto r = sim.Run({"--json", "settings", "set", "--band", "Ku Band=off", "--time-zone", "8"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["result"], "success");
  EXPECT_EQ(j["message"], "Configuration success!");
  // With --json the reply carries the settings as written, so it can be compared with what a later
  // Show reads back from the device.
  EXPECT_EQ(j["settings"]["bands"][1]["on"], false);
  EXPECT_EQ(j["settings"]["time_zone"]["value"], 8);
  const auto again = sim.Show();
  EXPECT_EQ(again["bands"][1]["on"], false);
  EXPECT_EQ(again["time_zone"]["value"], 8);
}

// One refused `settings set`: extra arguments, expected exit code (2 for bad input, 1 for device
// failures), and a fragment of the single error line.
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* message;
  // A failed confirmation comes after the data went out: what the detector keeps
  // then is its own affair, so only the words are checked.
  bool unchanged = true;
};

class CliSettingsRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CliSettingsRefused, OneLineAndNothingWritten) {
  const auto& c = GetParam();
  Sim sim;
  // Taken before the refused run so that an unchanged detector can be proved by comparing the
  // whole JSON afterwards.
  const auto before = sim.Show();
  std::vector<std::string> args = {"settings", "set"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto r = sim.Run(args);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // Every refusal has to be exactly one line on standard error, and no success text may appear on
  // standard output.
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.out.find("Configuration success!"), std::string::npos) << r.out;
  if (c.unchanged) {
    EXPECT_EQ(sim.Show(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliSettingsRefused,
    ::testing::Values(
        RefusedCase{"time_zone_14", {"--time-zone", "14"}, 2, "Time Zone error!"},
        RefusedCase{"time_zone_minus_13", {"--time-zone=-13"}, 2, "Time Zone error!"},
        RefusedCase{"day_start_2", {"--day-start", "2"}, 2, "Daytime screen start time error!"},
        RefusedCase{"day_start_11", {"--day-start", "11"}, 2, "Daytime screen start time error!"},
        RefusedCase{
            "night_start_14", {"--night-start", "14"}, 2, "Nighttime screen start time error!"},
        RefusedCase{
            "night_start_24", {"--night-start", "24"}, 2, "Nighttime screen start time error!"},
        RefusedCase{"not_an_integer", {"--time-zone", "abc"}, 2, "is not an integer"},
        RefusedCase{"unknown_band", {"--band", "K9 Band=off"}, 2, "has no band \"K9 Band\""},
        RefusedCase{"bad_band_state", {"--band", "X Band=maybe"}, 2, "NAME=on or NAME=off"},
        RefusedCase{"hidden_option", {"--freq-display", "on"}, 2, "not a setting of this detector"},
        // Probe: 4 reports written; the settings write is the 5th, its data the 6th..9th.
        RefusedCase{"write_fails",
                    {"--sim-fault=write-fail:7", "--band", "X Band=off"},
                    1,
                    "could not be written"},
        RefusedCase{"commit_fails",
                    {"--sim-fault=write-fail:10", "--band", "X Band=off"},
                    1,
                    "did not confirm",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// The detector is first probed once so that its state folder, and mem0.bin, exist before the file
// is edited by hand.
TEST(CliSettings, UnidentifiedRadarTypeNeedsYes) {
  Sim sim;
  ASSERT_EQ(sim.Show()["radar_type_identified"], true);  // creates the state folder
  // Radar type -1 in the stored block, with its checksum.
  const auto mem0 = sim.dir / "sim" / "mem0.bin";
  auto bytes = ReadFileBytes(mem0);
  // The parameter block sits at page 0x110 of memory 0, with 256 bytes per page.
  uint8_t* p = bytes.data() + 0x110 * 256;
  p[52] = 0xFF;
  // The checksum is the byte sum of the 59 bytes starting at offset 4, stored little-endian in the
  // first four bytes; it is recomputed after byte 52 changes so the block still counts as valid.
  StoreU32LE(p, ByteSum(std::span<const uint8_t>(p + 4, 59)));
  WriteFileBytes(mem0, bytes);

  EXPECT_EQ(sim.Show()["radar_type_identified"], false);
  auto refused = sim.Run({"settings", "set", "--time-zone", "3"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("Can not identify the radar type"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;
  // The refused run must not have written anything, so the time zone is still the default 1.
  EXPECT_EQ(sim.Show()["time_zone"]["value"], 1);

  auto accepted = sim.Run({"settings", "set", "--yes", "--time-zone", "3"});
  ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(sim.Show()["time_zone"]["value"], 3);
}

TEST(CliSettings, NoLayoutIsRefusedWithTheFlowsMessage) {
  Sim sim;
  ASSERT_EQ(sim.Show()["layout"], 3);
  const auto mem0 = sim.dir / "sim" / "mem0.bin";
  auto bytes = ReadFileBytes(mem0);
  // Changing the first checksum byte leaves no layout whose checksum matches, so the tool cannot
  // tell the block's layout.
  bytes[0x110 * 256] ^= 0x55;  // no checksum matches any more
  WriteFileBytes(mem0, bytes);
  // Both showing and setting the settings need a known layout, so both have to stop with the same
  // message and exit 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"settings"}, std::vector<std::string>{"settings", "set"}}) {
    auto r = sim.Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Please start the machine to initialization parameter!!!!!"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// Returns the 256-byte parameter page, page 0x110 of memory 0, read straight from the simulation's
// mem0.bin file.
std::vector<uint8_t> ParameterPage(const std::filesystem::path& simDir) {
  auto mem0 = testing::ReadFileBytes(simDir / "mem0.bin");
  return std::vector<uint8_t>(mem0.begin() + 0x110 * 256, mem0.begin() + 0x111 * 256);
}

struct BackupCase {
  const char* profile;
  std::vector<std::string> change;
};

// An export, a change, and the import of the export: the page is back byte for byte.
TEST(CliSettingsBackup, AnExportImportsBackToTheIdenticalPage) {
  // Each change touches the time zone, a band and one screen start time, so the import has to
  // restore several fields at once.
  const BackupCase cases[] = {
      {"layout3", {"--time-zone", "5", "--band", "X=off", "--day-start", "4"}},
      {"layout2", {"--time-zone=-3", "--band", "Ku=off", "--night-start", "22"}},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.profile);
    testing::TempDir dir;
    const std::string sim = "--simulate=" + (dir / "sim").string();
    const std::string file = (dir / "backup.json").string();
    auto exported = testing::RunProcess(
        TESSALY_TOOL, {sim, std::string("--sim-profile=") + c.profile, "settings", "export", file});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const auto before = ParameterPage(dir / "sim");
    auto json = nlohmann::json::parse(testing::ReadFileText(file));
    // The export holds the raw parameter page as hex, besides the settings it decodes to.
    EXPECT_EQ(json["parameter_page"], HexString(before));

    std::vector<std::string> set = {sim, "settings", "set"};
    set.insert(set.end(), c.change.begin(), c.change.end());
    ASSERT_EQ(testing::RunProcess(TESSALY_TOOL, set).exitCode, 0);
    // Checks that the change actually altered the page; if it had not, the final comparison would
    // pass without showing that the import did anything.
    ASSERT_NE(ParameterPage(dir / "sim"), before);

    auto imported = testing::RunProcess(TESSALY_TOOL, {sim, "settings", "import", file});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(imported.out, "Configuration success!\n");
    EXPECT_EQ(ParameterPage(dir / "sim"), before);
  }
}

// One damaged or mismatched backup: a label, an edit applied to the exported JSON, the profile of
// the detector it is imported into, and a fragment of the expected refusal.
struct RefusedBackup {
  const char* what;
  std::function<void(nlohmann::json&)> edit;
  const char* profile;  // of the detector it is imported into
  const char* message;
};

// A file for another model or layout, or with a field out of range or missing, is
// refused with its reason and nothing is written.
TEST(CliSettingsBackup, RefusesAFileThatDoesNotFitAndWritesNothing) {
  const RefusedBackup cases[] = {
      {"another layout and model", [](nlohmann::json&) {}, "layout2",
       "the file holds settings of a model \"SH01\" with parameter layout 3, but the detector is "
       "a model \"SH02\" with layout 2; nothing was written"},
      {"another model tag", [](nlohmann::json& j) { j["model"] = "V73 "; }, "layout3",
       "the file holds settings of a model \"V73 \" with parameter layout 3, but the detector is "
       "a model \"SH01\" with layout 3; nothing was written"},
      {"time zone out of range", [](nlohmann::json& j) { j["settings"]["time_zone"] = 14; },
       "layout3", "Time Zone error!"},
      {"a band missing",
       [](nlohmann::json& j) { j["settings"]["bands"].erase(j["settings"]["bands"].begin()); },
       "layout3", "the file has no state for the band \"X Band\"; nothing was written"},
      {"not a number", [](nlohmann::json& j) { j["settings"]["day_start"] = "7"; }, "layout3",
       "is refused: its day_start is not a whole number; nothing was written"},
      {"a number past int", [](nlohmann::json& j) { j["settings"]["time_zone"] = UINT64_MAX; },
       "layout3", "is refused: its time_zone is not a whole number; nothing was written"},
      {"a format that is no text", [](nlohmann::json& j) { j["format"] = 1; }, "layout3",
       "is refused: it is not a settings backup of version 1"},
      {"a version that is no number", [](nlohmann::json& j) { j["version"] = "1"; }, "layout3",
       "is refused: it is not a settings backup of version 1"},
  };
  for (const RefusedBackup& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string file = (dir / "backup.json").string();
    ASSERT_EQ(testing::RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "from").string(),
                                                 "settings", "export", file})
                  .exitCode,
              0);
    auto json = nlohmann::json::parse(testing::ReadFileText(file));
    c.edit(json);
    // The edited JSON replaces the exported file; trunc drops the old text, so no trailing bytes
    // of a longer file are left.
    std::ofstream(file, std::ios::trunc) << json.dump(2);

    const std::string sim = "--simulate=" + (dir / "to").string();
    const std::string profile = std::string("--sim-profile=") + c.profile;
    // A probe creates the target state folder first, so that the page can be read before the
    // import and compared after it.
    ASSERT_EQ(testing::RunProcess(TESSALY_TOOL, {sim, profile, "probe"}).exitCode, 0);
    const auto before = ParameterPage(dir / "to");
    auto r = testing::RunProcess(TESSALY_TOOL, {sim, profile, "settings", "import", file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The whole page is compared, so any partial write before the refusal would fail here too.
    EXPECT_EQ(ParameterPage(dir / "to"), before);
  }
}

}  // namespace
}  // namespace tessaly
