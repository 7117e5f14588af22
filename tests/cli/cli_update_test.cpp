// `update` and `inspect` through the built executable, on the virtual detector.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "common/utf8_path.h"
#include "pkgwriter/package_writer.h"
#include "support/run_process.h"
#include "support/test_support.h"
#include "update/checksum.h"
#include "update/package.h"

namespace tessaly {
namespace {

using testing::ReadFileBytes;
using testing::RunProcess;
using testing::TempDir;

// The default virtual detector as the probe leaves it: layout 3, model "SH01".
DeviceState DefaultDevice() {
  // Parameter layout 3, the model tag "SH01" at bytes 4..7 of the parameters and the identity
  // string are what the package reader uses to choose the demo package's variant.
  DeviceState st;
  st.m_paramLayout = 3;
  std::memcpy(st.m_params.data() + 4, "SH01", 4);
  std::memcpy(st.m_identity.data(), "Sable Harbor", 12);
  return st;
}

TEST(CliUpdate, WritesTheDemoPackageIntoTheStateFolder) {
  TempDir dir;
  const std::string sim = "--simulate=" + (dir / "sim").string();
  auto r = RunProcess(TESSALY_TOOL, {sim, "update", TESSALY_DEMO_PACKAGE});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Update Successfully!\n");
  EXPECT_NE(r.err.find("100.00%"), std::string::npos) << "progress reaches the end: " << r.err;

  MemoryByteSource package(ReadFileBytes(TESSALY_DEMO_PACKAGE));
  ResolvedTrailer t;
  // ReadPackageTrailer returns 0 when the trailer is read; t then holds each segment's offset and
  // length within the package.
  ASSERT_EQ(ReadPackageTrailer(package, DefaultDevice(), t), 0);
  ASSERT_GT(t.segments[1].length, 0u) << "the demo package has a variant for the device";
  auto mem0 = ReadFileBytes(dir / "sim" / "mem0.bin");
  auto mem1 = ReadFileBytes(dir / "sim" / "mem1.bin");
  // Memory 0 has 0x200 pages and memory 1 has 0x8000 pages of 256 bytes, so memory 1 is 0x800000
  // bytes (8 MiB).
  ASSERT_EQ(mem0.size(), 0x200u * 256);
  ASSERT_EQ(mem1.size(), 0x8000u * 256);
  auto bytes = package.Bytes();
  struct Region {
    size_t segment;
    const std::vector<uint8_t>& memory;
    size_t address;
  };
  // Segment index 0 goes to memory 0 at address 0, and indexes 1 to 4 go to memory 1 at the listed
  // addresses; each is compared after padding to whole pages, since that is how it is written.
  for (Region region :
       {Region{0, mem0, 0x000000}, Region{1, mem1, 0x009000}, Region{2, mem1, 0x016000},
        Region{3, mem1, 0x0DE000}, Region{4, mem1, 0x2DE000}}) {
    const auto& seg = t.segments[region.segment];
    auto padded = PadToPages(bytes.subspan(seg.offset, seg.length));
    ASSERT_LE(region.address + padded.size(), region.memory.size());
    EXPECT_TRUE(std::equal(padded.begin(), padded.end(), region.memory.begin() + region.address))
        << "segment " << region.segment + 1;
  }
  // The info page ahead of segment 2.
  EXPECT_EQ(LoadU32LE(mem1.data() + 0x8000), 0x5A3C9E71u);
  EXPECT_EQ(LoadU32LE(mem1.data() + 0x8004), t.segments[1].length);

  // The device now reports the package's database date.
  auto probe = RunProcess(TESSALY_TOOL, {sim, "--json", "probe"});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  // Once the update is done, a new probe shows the database version of the installed package
  // instead of the profile's default value.
  EXPECT_EQ(nlohmann::json::parse(probe.out)["db_version"], 20261201);
}

// Arguments are UTF-8 in the core: a package and a trace file in a folder named outside
// ASCII (and outside any ANSI code page on Windows) are found and written.
TEST(CliUpdate, PathsOutsideAscii) {
  TempDir dir;
  // The escapes give a folder name in three non-Latin-1 scripts, built as UTF-8 and turned into a
  // native path only where the file system is used.
  const std::string folder =
      PathToUtf8(dir.Path()) + "/Ger\u00e4t \u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u65e5\u672c";
  std::filesystem::create_directory(PathFromUtf8(folder));
  std::filesystem::copy_file(TESSALY_DEMO_PACKAGE, PathFromUtf8(folder + "/demo.dqx"));
  auto r =
      RunProcess(TESSALY_TOOL, {"--simulate=" + folder + "/sim", "--trace=" + folder + "/t.txt",
                                "update", folder + "/demo.dqx"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Trailing CR and LF characters are cut off before the comparison, so the check passes whatever
  // line ending the platform writes.
  EXPECT_EQ(r.out.substr(0, r.out.find_last_not_of("\r\n") + 1), "Update Successfully!");
  EXPECT_GT(std::filesystem::file_size(PathFromUtf8(folder + "/t.txt")), 0u);
  // The state folder inside the non-ASCII path was created with a full 0x800000-byte memory 1.
  EXPECT_EQ(std::filesystem::file_size(PathFromUtf8(folder + "/sim/mem1.bin")), 0x800000u);
}

TEST(CliUpdate, FailuresExitOneWithTheWorkersText) {
  TempDir dir;
  const std::string sim = "--simulate=" + (dir / "sim").string();
  // 1000 bytes of 0x42 hold no valid trailer, so the package reader refuses the file and the tool
  // reports the format error.
  testing::WriteFileBytes(dir / "junk.dqx", std::vector<uint8_t>(1000, 0x42));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {{sim, "update", (dir / "junk.dqx").string()}, "Wrong format of the file!-1"},
           {{sim, "update", (dir / "missing.dqx").string()}, "Open update file failed!"},
           {{sim, "--sim-fault=unplug:40", "update", TESSALY_DEMO_PACKAGE}, "Update Failed!"}}) {
    auto r = RunProcess(TESSALY_TOOL, c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Update Successfully!"), std::string::npos);
  }
}

// Segment 2 has no length limit of its own; a variant that would run past the end of the
// data memory must be refused before the first write, not fail halfway through the update.
TEST(CliUpdate, Segment2IsHeldAgainstTheEndOfMemory) {
  TempDir dir;
  const std::string sim = "--simulate=" + (dir / "sim").string();
  // A probe creates the state folder, so its memory files can be captured for the comparison once
  // the refused update has run.
  ASSERT_EQ(RunProcess(TESSALY_TOOL, {sim, "probe"}).exitCode, 0);
  const auto mem0Before = ReadFileBytes(dir / "sim" / "mem0.bin");
  const auto mem1Before = ReadFileBytes(dir / "sim" / "mem1.bin");

  // Builds a package with segments 1 and 3 and one variant, tagged with the demo model tag that
  // the default detector matches; variantBytes sets the size of segment 2.
  auto package = [&](const char* name, uint32_t variantBytes) {
    pkgwriter::PackageContents pkg;
    pkg.segments[0] = pkgwriter::PatternBytes(4000, 1);
    pkg.segments[2] = pkgwriter::PatternBytes(1000, 3);
    pkg.variants.push_back(
        {pkgwriter::kDemoModelTag, pkgwriter::PatternBytes(variantBytes, 2), {}, {}});
    std::string error;
    EXPECT_TRUE(pkgwriter::WritePackageFile(dir / name, pkgwriter::BuildPackage(pkg).bytes, error))
        << error;
    return (dir / name).string();
  };

  // 8,400,000 bytes is more than the 8,351,744 bytes (0x800000 - 0x9000) between segment 2's start
  // and the end of memory 1, so the package must be refused.
  const std::string big = package("big.dqx", 8400000);
  auto refused = RunProcess(TESSALY_TOOL, {sim, "update", big});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("Wrong format of the file!-1"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(dir / "sim" / "mem0.bin"), mem0Before) << "nothing may be written";
  EXPECT_EQ(ReadFileBytes(dir / "sim" / "mem1.bin"), mem1Before) << "nothing may be written";
  // The update shows only the general format error; inspect names the actual reason.
  auto inspect = RunProcess(TESSALY_TOOL, {sim, "inspect", big});
  EXPECT_EQ(inspect.exitCode, 1);
  EXPECT_NE(inspect.err.find("past the end of the detector's memory"), std::string::npos)
      << inspect.err;

  // The largest variant that fits ends exactly at the end of memory 1, and is written whole.
  const uint32_t largest = 0x800000 - 0x9000;
  const std::string fits = package("fits.dqx", largest);
  auto warned = RunProcess(TESSALY_TOOL, {sim, "inspect", fits});
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  // A variant this long covers segment 3's region at 0x16000, which inspect reports as a warning
  // but does not refuse.
  EXPECT_NE(warned.out.find("warning:       segment 2 reaches into segment 3's region"),
            std::string::npos)
      << warned.out;
  auto written = RunProcess(TESSALY_TOOL, {sim, "update", fits});
  ASSERT_EQ(written.exitCode, 0) << written.err;
  // Segment 3 lands on top of the variant's middle; everything else of it is there.
  const auto mem1 = ReadFileBytes(dir / "sim" / "mem1.bin");
  const auto variant = pkgwriter::PatternBytes(largest, 2);
  ASSERT_EQ(mem1.size(), 0x800000u);
  // The variant's first 0x16000 - 0x9000 = 0xD000 bytes lie ahead of segment 3 and must be intact.
  EXPECT_TRUE(
      std::equal(variant.begin(), variant.begin() + (0x16000 - 0x9000), mem1.begin() + 0x9000));
  // Segment 3 is 1000 bytes; padded to four 256-byte pages that is 1024, so the variant resumes at
  // 0x16400.
  const size_t afterSeg3 = 0x16000 + 1024;  // segment 3, padded to pages
  EXPECT_TRUE(
      std::equal(variant.begin() + (afterSeg3 - 0x9000), variant.end(), mem1.begin() + afterSeg3));
}

TEST(CliInspect, JsonAgreesWithTheTrailer) {
  TempDir dir;
  auto r = RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "sim").string(), "--json", "inspect",
                                     TESSALY_DEMO_PACKAGE});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  MemoryByteSource package(ReadFileBytes(TESSALY_DEMO_PACKAGE));
  ResolvedTrailer t;
  ASSERT_EQ(ReadPackageTrailer(package, DefaultDevice(), t), 0);
  EXPECT_EQ(j["version"], t.version);
  EXPECT_EQ(j["brand"], "Sable Harbor");
  // Each of the kSegmentCount segments must be reported with the same offset and length as the
  // trailer gives.
  for (size_t i = 0; i < kSegmentCount; ++i) {
    EXPECT_EQ(j["segments"][i]["offset"], t.segments[i].offset) << i;
    EXPECT_EQ(j["segments"][i]["length"], t.segments[i].length) << i;
  }
  EXPECT_EQ(j["variants"].size(), t.variants.size());
  EXPECT_EQ(j["chosen_variant"], *t.chosenVariant);
  EXPECT_EQ(j["acceptance"], "accepted");
  EXPECT_EQ(j["total_bytes"], TotalSegmentBytes(t));

  // A described device with another model tag picks another variant or none.
  auto other = RunProcess(TESSALY_TOOL, {"--json", "inspect", TESSALY_DEMO_PACKAGE, "--layout", "3",
                                         "--model", "ZUR "});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  EXPECT_NE(nlohmann::json::parse(other.out)["chosen_variant"], *t.chosenVariant);

  // 100 zero bytes are not a package, so inspect refuses them with the same format error that
  // update gives.
  testing::WriteFileBytes(dir / "junk.dqx", std::vector<uint8_t>(100, 0));
  auto junk = RunProcess(TESSALY_TOOL, {"inspect", (dir / "junk.dqx").string(), "--layout", "3"});
  EXPECT_EQ(junk.exitCode, 1);
  EXPECT_NE(junk.err.find("Wrong format of the file!-1"), std::string::npos) << junk.err;
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// --verify reads back what the device accepted: an honest device passes, a device that
// stores one data report changed and still answers success is caught, with the page.
TEST(CliVerify, PassesTheHonestDeviceAndCatchesTheLyingOne) {
  TempDir dir;
  // A restart delay of 50 ms lets the simulated device come back before --verify reads the memory
  // back.
  const std::string restart = "--sim-restart-ms=50";
  auto honest = RunProcess(TESSALY_TOOL, {"--simulate=" + (dir / "honest").string(), restart,
                                          "update", "--verify", TESSALY_DEMO_PACKAGE});
  ASSERT_EQ(honest.exitCode, 0) << honest.err;
  EXPECT_NE(honest.out.find("Update Successfully!\nverified ("), std::string::npos) << honest.out;

  // Data report 10 is the tenth 64-byte report of segment 1, the first region written.
  const std::string lying = "--simulate=" + (dir / "lying").string();
  // corrupt-write:10 stores the tenth data report changed while still answering success, so a
  // plain update cannot notice.
  auto unverified = RunProcess(TESSALY_TOOL, {lying, restart, "--sim-fault=corrupt-write:10",
                                              "update", TESSALY_DEMO_PACKAGE});
  EXPECT_EQ(unverified.exitCode, 0) << "the device's own word is success";
  EXPECT_EQ(unverified.out, "Update Successfully!\n");

  auto caught = RunProcess(TESSALY_TOOL, {lying, restart, "--sim-fault=corrupt-write:10", "--json",
                                          "update", "--verify", TESSALY_DEMO_PACKAGE});
  EXPECT_EQ(caught.exitCode, 1);
  // Report 10 covers bytes (10 - 1) * 64 = 576 to 639 of segment 1; 576 = 2 * 256 + 64, which is
  // page 0x2, offset 0x40.
  EXPECT_NE(caught.err.find("verify failed: memory 0 page 0x2 offset 0x40: wrote 0x"),
            std::string::npos)
      << caught.err;
  auto text = RunProcess(
      TESSALY_TOOL, {"--simulate=" + (dir / "lying2").string(), restart,
                     "--sim-fault=corrupt-write:10", "update", "--verify", TESSALY_DEMO_PACKAGE});
  EXPECT_EQ(text.exitCode, 1);
  // The verify failure leaves standard output empty, so no success line is printed before the
  // error.
  EXPECT_EQ(text.out, "") << "no success is claimed for a detector that holds other bytes";
  EXPECT_NE(text.err.find("verify failed: memory 0 page 0x2 offset 0x40"), std::string::npos)
      << text.err;
  auto json = nlohmann::json::parse(caught.out);
  EXPECT_EQ(json["result"], "failure");
  EXPECT_EQ(json["verify"]["result"], "differs");
  EXPECT_EQ(json["verify"]["memory"], 0);
  EXPECT_EQ(json["verify"]["page"], 2);
  // The JSON gives the same position in numbers: page 2 and offset 64, that is 0x40.
  EXPECT_EQ(json["verify"]["offset"], 64);
}

}  // namespace
}  // namespace tessaly
