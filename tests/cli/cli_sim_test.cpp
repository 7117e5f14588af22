// The virtual detector's options and its state folder, through the built executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "device/hid_io.h"
#include "sim/virtual_detector.h"
#include "support/run_process.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ReadFileText;
using testing::RunProcess;
using testing::TempDir;

// Lists only the entries directly inside the folder, by file name, so comparing two sets shows
// files that were added or removed but not changes to their contents.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(CliSim, HelpNamesTheRestartDelay) {
  auto help = RunProcess(TESSALY_TOOL, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--sim-restart-ms"), std::string::npos) << help.out;
  TempDir dir;
  auto bad = RunProcess(TESSALY_TOOL,
                        {"--simulate=" + (dir / "sim").string(), "--sim-restart-ms=soon", "probe"});
  // An option value that cannot be read as a number is a usage error and gives exit code 2, not
  // the 1 used for device failures.
  EXPECT_EQ(bad.exitCode, 2) << bad.err;
}

// A second process that does not get the detector, because this one holds it, leaves
// the state folder exactly as it was.
TEST(CliSim, AProcessThatDoesNotGetTheDetectorChangesNothing) {
  TempDir dir;
  const fs::path folder = dir / "sim";
  std::string error;
  // The detector is opened inside the test process, so this process holds the state folder while
  // the tool runs as a separate process.
  auto detector = sim::VirtualDetector::OpenStateFolder(folder, sim::Profile::kLayout3, error);
  ASSERT_TRUE(detector) << error;
  sim::VirtualHidPlatform platform;
  platform.AddDetector(detector);
  CHidIO holder(platform);
  // FindDevice returns 1 here once it has found and opened the one added detector; holder keeps it
  // open until CloseDevice.
  ASSERT_EQ(holder.FindDevice(), 1);
  const auto names = Names(folder);
  const auto mem0 = ReadFileBytes(folder / "mem0.bin");
  ASSERT_EQ(ReadFileText(folder / "firmware.txt"), "1008\n");

  const std::string sim = "--simulate=" + folder.string();
  // --sim-firmware=1234 would rewrite firmware.txt if this process got the detector, so an
  // unchanged file together with the same names and mem0 bytes shows that nothing was touched.
  auto refused = RunProcess(TESSALY_TOOL, {sim, "--sim-firmware=1234", "probe"});
  EXPECT_NE(refused.exitCode, 0) << refused.out;
  EXPECT_EQ(ReadFileText(folder / "firmware.txt"), "1008\n");
  EXPECT_EQ(Names(folder), names);
  EXPECT_EQ(ReadFileBytes(folder / "mem0.bin"), mem0);

  holder.CloseDevice();
  // With the holder closed, the same command gets the detector and applies the firmware option,
  // which the file and the JSON output then show.
  auto taken = RunProcess(TESSALY_TOOL, {sim, "--sim-firmware=1234", "--json", "probe"});
  ASSERT_EQ(taken.exitCode, 0) << taken.err;
  EXPECT_EQ(ReadFileText(folder / "firmware.txt"), "1234\n");
  EXPECT_NE(taken.out.find("1234"), std::string::npos) << taken.out;
}

#ifndef _WIN32
// A state folder the tool may not write: refused at once with one line and exit 1,
// where it used to report success and keep nothing. Root ignores permission bits, so
// as root the tool runs as the unprivileged user nobody (setpriv).
TEST(CliSim, AStateFolderThatCannotBeWrittenIsRefused) {
  TempDir dir;
  const fs::path folder = dir / "sim";
  const std::string sim = "--simulate=" + folder.string();
  ASSERT_EQ(RunProcess(TESSALY_TOOL, {sim, "probe"}).exitCode, 0);  // creates the files
  const auto mem0 = ReadFileBytes(folder / "mem0.bin");
  const auto mem1 = ReadFileBytes(folder / "mem1.bin");
  std::vector<std::string> prefix;
  // When running as root, the tool is started through setpriv as uid and gid 65534, and the files
  // are handed to that user so that the missing owner write bit is what stops it.
  if (::geteuid() == 0) {
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", TESSALY_TOOL};
    for (const auto& p :
         {folder, folder / "mem0.bin", folder / "mem1.bin", folder / "firmware.txt"})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  }
  // The temporary directory is given only execute rights for group and others, so the unprivileged
  // user can reach the state folder inside it.
  fs::permissions(dir.Path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The folder loses its write bit even for its owner, which the tool must detect before any
  // command writes.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                              fs::perms::others_exec);
  const std::string program = prefix.empty() ? TESSALY_TOOL : "/usr/bin/setpriv";
  struct Case {
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{{sim, "update", TESSALY_DEMO_PACKAGE}},
                        Case{{sim, "settings", "set", "--time-zone", "3"}}}) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = prefix;
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunProcess(program, args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(folder.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
    // Each refusal is exactly one line that names the folder, with nothing on standard output.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(ReadFileBytes(folder / "mem0.bin"), mem0);
  EXPECT_EQ(ReadFileBytes(folder / "mem1.bin"), mem1);
  // Write rights are given back so that the temporary directory can be deleted afterwards.
  fs::permissions(folder, fs::perms::owner_all);
}
#endif

}  // namespace
}  // namespace tessaly
