/*
 * Checks the file-system and process layer that the update worker unpacks through: choosing the
 * program's folder and joining plain names into it, picking an archiver program from located
 * folders, building its command line and splitting it back by the Windows rules, running it hidden
 * with a cancel token, searching a work folder for a ".dqx" package without following links, and
 * removing or remaking the tool's own folders. Most tests build their files in a fresh TempDir and
 * write small shell scripts as archiver programs. The SevenZip fixture runs the real 7-Zip from
 * PATH and skips when there is none. Many cases use kMaxPathChars to check that an over-long path
 * is refused rather than cut.
 */
#include "download/unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/unpack_platform.h"
#include "support/run_process.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Creates missing parent folders first. With `executable` the file gets owner read, write and
// execute plus read for group and others; the archiver-choice cases use this to tell a usable
// program from a plain file.
void WriteText(const fs::path& path, std::string_view text, bool executable = false) {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, Bytes(text));
  if (executable)
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A folder path of exactly `length` characters below `base`, made of nested folders.
fs::path LongFolder(const fs::path& base, size_t length) {
  std::string p = base.string();
  // Each pass adds "/" and up to 40 'd's, and the last part takes exactly what is left. With a
  // 10-character base and a length of 100, parts of 40 and 40 bring it to 92, then min(40, 100 -
  // 92 - 1) = 7 brings it to exactly 100. A base already at length - 1 or longer adds nothing, and
  // the check below then fails.
  while (p.size() + 1 < length) {
    size_t part = std::min<size_t>(40, length - p.size() - 1);
    p += "/" + std::string(part, 'd');
  }
  fs::create_directories(p);
  EXPECT_EQ(p.size(), length);
  return p;
}

// ---- The program's folder -----------------------------------------------------------------

TEST(AppFolder, OwnFolderWhenWritableElseThePerUserCacheFolder) {
  TempDir tmp;
  const std::string own = (tmp / "bin").string() + "/";
  const std::string xdg = (tmp / "xdg").string();
  const std::string home = (tmp / "home").string();
  auto env = [&](bool ownWritable, std::string xdgValue, std::string homeValue) {
    AppFolderEnvironment e;
    e.executablePath = own + "tessaly";
    e.xdgCacheHome = std::move(xdgValue);
    e.home = std::move(homeValue);
    // Every folder except the executable's own counts as writable, so `ownWritable` alone decides
    // whether the own folder is chosen.
    e.isWritable = [=](const std::string& f) { return f != own || ownWritable; };
    return e;
  };

  // A writable own folder is returned with its trailing slash, and no cache folder is created.
  EXPECT_EQ(ChooseAppFolder(env(true, xdg, home)), own);
  EXPECT_FALSE(fs::exists(xdg));

  EXPECT_EQ(ChooseAppFolder(env(false, xdg, home)), xdg + "/tessaly/");
  EXPECT_TRUE(fs::is_directory(xdg + "/tessaly"));

  // A relative XDG_CACHE_HOME does not count; ~/.cache is made as well when missing.
  EXPECT_EQ(ChooseAppFolder(env(false, "relative/cache", home)), home + "/.cache/tessaly/");
  EXPECT_TRUE(fs::is_directory(home + "/.cache/tessaly"));

  // With no usable XDG value and no HOME there is no folder at all, so the result is empty.
  EXPECT_EQ(ChooseAppFolder(env(false, "", "")), "");
  // A cache path that is a file cannot serve.
  WriteText(tmp / "blocked" / "tessaly", "x");
  // "tessaly" under the cache path is a file and cannot become the folder; with HOME empty there
  // is nothing to fall back to.
  EXPECT_EQ(ChooseAppFolder(env(false, (tmp / "blocked").string(), "")), "");
}

TEST(AppFolder, OwnFolderTooLongFallsBackInsteadOfBeingCut) {
  TempDir tmp;
  AppFolderEnvironment e;
  // The own folder here is "/" plus 300 characters, which the test expects to exceed
  // kMaxPathChars. It falls through to the XDG folder even though isWritable says yes.
  e.executablePath = std::string(300, 'x').insert(0, "/") + "/tessaly";
  e.xdgCacheHome = (tmp / "xdg").string();
  e.isWritable = [](const std::string&) { return true; };
  EXPECT_EQ(ChooseAppFolder(e), (tmp / "xdg").string() + "/tessaly/");
}

TEST(AppFilePath, JoinsPlainNamesAndRefusesTheRest) {
  const std::string folder = "/opt/tessaly/";
  EXPECT_EQ(AppFilePath("Tmp", folder), "/opt/tessaly/Tmp");
  EXPECT_EQ(AppFilePath("TmpTmp", "/opt/tessaly"), "/opt/tessaly/TmpTmp");
  // Empty, "." and "..", any slash, and a double quote are all refused; none of them is a plain
  // file name.
  for (const char* bad : {"", ".", "..", "a/b", "x\".zip", "../etc"}) {
    EXPECT_EQ(AppFilePath(bad, folder), "") << bad;
  }
  // An embedded NUL is refused too; passed with an explicit length so the string really holds
  // three characters.
  EXPECT_EQ(AppFilePath(std::string("a\0b", 3), folder), "");
  EXPECT_EQ(AppFilePath("Tmp", ""), "");

  // "/opt/tessaly/" has 13 characters, so `fits` makes the joined path exactly kMaxPathChars long.
  // One character more gives an empty result rather than a shortened path.
  const std::string fits(kMaxPathChars - folder.size(), 'n');
  EXPECT_EQ(AppFilePath(fits, folder).size(), kMaxPathChars);
  EXPECT_EQ(AppFilePath(fits + "n", folder), "");
}

TEST(AppFilePath, UsesTheFolderPutInPlace) {
  {
    // ScopedAppFolder sets the folder the one-argument AppFilePath uses, and only while it is in
    // scope.
    ScopedAppFolder scoped("/srv/a/");
    EXPECT_EQ(AppFilePath("Tmp"), "/srv/a/Tmp");
  }
  EXPECT_NE(AppFilePath("Tmp"), "/srv/a/Tmp");
}

TEST(FileExists, OnlyReadableRegularFiles) {
  TempDir tmp;
  WriteText(tmp / "file", "x");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(FileExists((tmp / "file").string()));
  // A folder, a missing path and an empty string are all "not a file".
  EXPECT_FALSE(FileExists(tmp.Path().string()));
  EXPECT_FALSE(FileExists((tmp / "missing").string()));
  EXPECT_FALSE(FileExists(""));
  // Opening a FIFO for reading would block until a writer appears; the expectation proves the
  // check neither blocks nor accepts it.
  EXPECT_FALSE(FileExists((tmp / "fifo").string()));  // and does not wait for a writer

  // The folder alone uses up the whole limit, so folder/file is over it and refused even though
  // the file is there.
  fs::path deep = LongFolder(tmp.Path(), kMaxPathChars);
  WriteText(deep / "file", "x");
  EXPECT_FALSE(FileExists((deep / "file").string()));
}

// ---- Archiver choice ----------------------------------------------------------------------

constexpr std::string_view kGenuine = "#!/bin/sh\nexit 0\n";

struct ProgramFile {
  std::string folder;  // below the test's folder
  std::string name;
  // kProgram writes an executable script that exits 0, and kNotExecutable writes the same script
  // without execute bits. kUnrarFreeLink makes a link with the given name that points at an
  // executable called unrar-free. kUnrarFreeCopy writes an executable whose output names
  // unrar-free.
  enum Kind { kProgram, kNotExecutable, kUnrarFreeLink, kUnrarFreeCopy } kind = kProgram;
};

struct ChoiceCase {
  const char* what;
  std::vector<ProgramFile> files;
  std::map<Archiver, std::string> folders;  // below the test's folder
  std::string expected;                     // folder/name, or empty: none found
};

class ArchiverChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ArchiverChoice, TakesTheFirstUsableArchiverInOrder) {
  const ChoiceCase& c = GetParam();
  TempDir tmp;
  for (const ProgramFile& f : c.files) {
    fs::path path = tmp / f.folder / f.name;
    switch (f.kind) {
      case ProgramFile::kProgram:
        WriteText(path, kGenuine, true);
        break;
      case ProgramFile::kNotExecutable:
        WriteText(path, kGenuine, false);
        break;
      case ProgramFile::kUnrarFreeLink:
        // The link's target is named unrar-free while the link itself carries the archiver's name,
        // such as "unrar".
        WriteText(tmp / "debian" / "unrar-free", kGenuine, true);
        fs::create_directories(path.parent_path());
        fs::create_symlink(tmp / "debian" / "unrar-free", path);
        break;
      case ProgramFile::kUnrarFreeCopy:
        WriteText(path, "#!/bin/sh\necho 'unrar-free 0.1.3'\n", true);
        break;
    }
  }
  // Folder names are made absolute under the test's folder; a trailing slash in the table stays on
  // the path.
  std::map<Archiver, std::string> folders;
  for (const auto& [archiver, folder] : c.folders)
    folders[archiver] = (tmp / folder).string();
  FolderMapLocator locator(folders);

  const std::string work = (tmp / "TmpTmp").string();
  const std::string archive = (tmp / "db.zip").string();
  // These sentinel values show that a failed build leaves both outputs as they were.
  std::string program = "untouched", arguments = "untouched";
  bool found = BuildUnpackCommand(work, archive, program, arguments, locator);
  if (c.expected.empty()) {
    EXPECT_FALSE(found);
    EXPECT_EQ(program, "untouched");
    // A failed choice must not create the work folder.
    EXPECT_FALSE(fs::exists(work)) << "nothing is created when no archiver is found";
    return;
  }
  ASSERT_TRUE(found);
  // The chosen program is the folder joined with the program name, with no doubled slash even when
  // the folder ended in one.
  EXPECT_EQ(program, (tmp / c.expected).string());
}

// Order as shown: WinRAR and HaoZip each beat 7-Zip, and rar beats unrar in one folder. A mapped
// folder without its program falls through. unrar-free never counts, whether as a link or as a
// copy that names itself. A 7z without execute bits gives way to 7zz.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiverChoice,
    ::testing::Values(
        ChoiceCase{"winrar_before_7zip",
                   {{"rar", "rar"}, {"7zip", "7z"}},
                   {{Archiver::kWinRar, "rar"}, {Archiver::kSevenZip, "7zip"}},
                   "rar/rar"},
        ChoiceCase{"haozip_before_7zip",
                   {{"hz", "HaoZipC"}, {"7zip", "7z"}},
                   {{Archiver::kHaoZip, "hz"}, {Archiver::kSevenZip, "7zip"}},
                   "hz/HaoZipC"},
        ChoiceCase{"haozip_program_missing",
                   {{"7zip", "7z"}},
                   {{Archiver::kHaoZip, "hz"}, {Archiver::kSevenZip, "7zip"}},
                   "7zip/7z"},
        ChoiceCase{"rar_before_unrar",
                   {{"rar", "unrar"}, {"rar", "rar"}},
                   {{Archiver::kWinRar, "rar"}},
                   "rar/rar"},
        ChoiceCase{"genuine_unrar", {{"rar", "unrar"}}, {{Archiver::kWinRar, "rar"}}, "rar/unrar"},
        ChoiceCase{"unrar_free_only",
                   {{"bin", "unrar", ProgramFile::kUnrarFreeLink}},
                   {{Archiver::kWinRar, "bin"}},
                   ""},
        ChoiceCase{"unrar_free_copy_then_7zz",
                   {{"bin", "unrar", ProgramFile::kUnrarFreeCopy}, {"bin", "7zz"}},
                   {{Archiver::kWinRar, "bin"}, {Archiver::kSevenZip, "bin"}},
                   "bin/7zz"},
        ChoiceCase{"7z_not_executable",
                   {{"7zip", "7z", ProgramFile::kNotExecutable}, {"7zip", "7zz"}},
                   {{Archiver::kSevenZip, "7zip"}},
                   "7zip/7zz"},
        ChoiceCase{
            "trailing_slash_folder", {{"7zip", "7z"}}, {{Archiver::kSevenZip, "7zip/"}}, "7zip/7z"},
        ChoiceCase{"none_installed", {{"7zip", "readme"}}, {{Archiver::kSevenZip, "7zip"}}, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(UnpackCommand, ArgumentTextsAndHowTheySplit) {
  TempDir tmp;
  WriteText(tmp / "rar" / "rar", kGenuine, true);
  WriteText(tmp / "7zip" / "7zz", kGenuine, true);
  const std::string work = (tmp / "Tmp Tmp").string();
  // Spaces in both paths check that quoting keeps each path a single argument.
  const std::string archive = (tmp / "db base.rar").string();

  std::string program, arguments;
  ASSERT_TRUE(
      BuildUnpackCommand(work, archive, program, arguments,
                         FolderMapLocator({{Archiver::kSevenZip, (tmp / "7zip").string()}})));
  // 7-Zip form: a leading space, the quoted archive, -aoa to overwrite all, -y, and the output
  // switch quoted as one "-o<work>" token. Splitting the full line gives back exactly these six
  // arguments.
  EXPECT_EQ(arguments, " x \"" + archive + "\" -aoa -y \"-o" + work + "\"");
  EXPECT_EQ(SplitCommandLine("\"" + program + "\" " + arguments),
            (std::vector<std::string>{program, "x", archive, "-aoa", "-y", "-o" + work}));
  // For 7-Zip the build does not create the work folder.
  EXPECT_FALSE(fs::exists(work));

  ASSERT_TRUE(BuildUnpackCommand(work, archive, program, arguments,
                                 FolderMapLocator({{Archiver::kWinRar, (tmp / "rar").string()}})));
  // RAR form: the switches come before the archive, then the "*.*" mask, then the destination
  // folder last.
  EXPECT_EQ(arguments, "x -o+ -y -IBCK \"" + archive + "\" *.* \"" + work + "\"");
  EXPECT_EQ(SplitCommandLine("\"" + program + "\" " + arguments),
            (std::vector<std::string>{program, "x", "-o+", "-y", "-IBCK", archive, "*.*", work}));
  EXPECT_TRUE(fs::is_directory(work)) << "RAR is given an existing folder";
}

// Each archive path below must fail the build, because quoting it would produce different
// arguments after splitting.
TEST(UnpackCommand, RefusesPathsThatWouldSplitDifferently) {
  TempDir tmp;
  WriteText(tmp / "7zip" / "7z", kGenuine, true);
  FolderMapLocator locator({{Archiver::kSevenZip, (tmp / "7zip").string()}});
  const std::string work = (tmp / "TmpTmp").string();
  std::string program, arguments;
  for (const std::string& archive :
       {(tmp / "a\" -o/etc \"b.zip").string(), (tmp / "name\\").string(), std::string(),
        "/" + std::string(kMaxPathChars, 'a') + ".zip"}) {
    EXPECT_FALSE(BuildUnpackCommand(work, archive, program, arguments, locator)) << archive;
  }
  // A work folder ending in a backslash is refused for the same reason.
  EXPECT_FALSE(
      BuildUnpackCommand(work + "\\", (tmp / "a.zip").string(), program, arguments, locator));
}

TEST(PathLocator, SearchesAbsoluteEntriesAndNeverTakesUnrarFree) {
  TempDir tmp;
  fs::path debian = tmp / "usr-bin", local = tmp / "local-bin";
  WriteText(debian / "unrar-free", "#!/bin/sh\n", true);
  // unrar in this folder is only a link to unrar-free.
  fs::create_symlink(debian / "unrar-free", debian / "unrar");
  WriteText(debian / "7zz", kGenuine, true);
  WriteText(debian / "HaoZipC", kGenuine, true);

  // The PATH has a relative entry and two empty entries around the one real folder; only the
  // absolute folder is searched.
  PathArchiverLocator onlyFree("relative:" + debian.string() + "::");
  EXPECT_EQ(onlyFree.ArchiverFolder(Archiver::kWinRar), "");
  // HaoZipC is present and executable here, yet the PATH locator reports no HaoZip folder.
  EXPECT_EQ(onlyFree.ArchiverFolder(Archiver::kHaoZip), "");
  EXPECT_EQ(onlyFree.ArchiverFolder(Archiver::kSevenZip), debian.string());

  WriteText(local / "rar", kGenuine, true);
  PathArchiverLocator both(debian.string() + ":" + local.string());
  // rar in the later entry is found past the earlier folder, whose unrar is unrar-free.
  EXPECT_EQ(both.ArchiverFolder(Archiver::kWinRar), local.string());

  // Relative entries would mean the current folder: never searched.
  fs::path cwd = fs::current_path();
  // The current folder holds a usable rar, so finding nothing proves that "." and the empty entry
  // are skipped. EXPECT is used so that the working folder is always restored.
  fs::current_path(local);
  EXPECT_EQ(PathArchiverLocator(".:").ArchiverFolder(Archiver::kWinRar), "");
  fs::current_path(cwd);
}

// ---- Command lines and running ------------------------------------------------------------

struct SplitCase {
  const char* line;
  std::vector<std::string> argv;
};

class CommandLineSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplit, FollowsTheWindowsRules) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().argv) << GetParam().line;
}

// The first token takes no escapes: quotes only open and close it, and backslashes stay literal.
// In the arguments, 2n backslashes before a quote give n and the quote toggles; 2n+1 give n and a
// literal quote; backslashes before anything else stay literal. `"a""b c"` gives a"b and then c,
// so a doubled quote inside quotes yields one quote and ends the quoted part. An empty line gives
// one empty program.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSplit,
    ::testing::Values(
        SplitCase{R"("C:\a b\p.exe"  x "y z")", {R"(C:\a b\p.exe)", "x", "y z"}},
        SplitCase{R"("C:\dir\"  x)", {R"(C:\dir\)", "x"}},  // no escapes in the program
        SplitCase{R"(p\"x y)", {R"(p\"x)", "y"}},
        SplitCase{R"(p a\\b c\)", {"p", R"(a\\b)", R"(c\)"}},
        SplitCase{R"(p a\"b)", {"p", R"(a"b)"}}, SplitCase{R"(p a\\"b c")", {"p", R"(a\b c)"}},
        SplitCase{R"(p a\\\"b)", {"p", R"(a\"b)"}}, SplitCase{R"(p "a""b")", {"p", R"(a"b)"}},
        SplitCase{R"(p "a""b c")", {"p", R"(a"b)", "c"}}, SplitCase{R"(p """)", {"p", R"(")"}},
        SplitCase{R"(p "" x)", {"p", "", "x"}}, SplitCase{"p \t a\tb  ", {"p", "a", "b"}},
        SplitCase{R"("p")", {"p"}}, SplitCase{"", {""}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A script that writes its arguments after the first, one a line, to the first.
fs::path WriteArgsScript(const TempDir& tmp) {
  // The script writes each argument on its own line; it takes arguments exactly as received, with
  // no splitting of its own.
  fs::path script = tmp / "args.sh";
  WriteText(
      script,
      "#!/bin/sh\nout=$1; shift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n",
      true);
  return script;
}

TEST(RunHidden, PassesTheSplitArgvWithoutAShell) {
  TempDir tmp;
  fs::path script = WriteArgsScript(tmp);
  fs::path out = tmp / "out";
  // The arguments hold shell syntax: $HOME, ";", backticks and "*". The expected lines show that
  // each one arrives literally, split only by the Windows rules. The unquoted backslash before a
  // space stays literal and does not join "touch\" to "x".
  std::optional<int> code = RunHidden(
      script.string(), " \"" + out.string() + "\" \"a b\" $HOME;touch\\ x `id` c\\\"d \"*\"");
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(out), Bytes("a b\n$HOME;touch\\\nx\n`id`\nc\"d\n*\n"));
  // Had a shell run the line, `touch x` would have created this file.
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST(RunHidden, ReportsExitCodeAndWhetherItStarted) {
  TempDir tmp;
  fs::path script = tmp / "seven.sh";
  WriteText(script, "#!/bin/sh\nexit 7\n", true);
  // The child's exit code is returned as is.
  EXPECT_EQ(RunHidden(script.string(), ""), 7);
  // A program that cannot be started, whether missing or given as an empty path, gives no value
  // rather than an exit code.
  EXPECT_EQ(RunHidden((tmp / "missing").string(), " x"), std::nullopt);
  EXPECT_EQ(RunHidden("", ""), std::nullopt);
}

// A cancel from another thread ends the archiver: RunHidden returns, and the process
// is gone (killed and waited for). A token cancelled before the start starts nothing.
TEST(RunHidden, ACancelKillsTheRunningProgramAndReturns) {
  TempDir tmp;
  const fs::path script = tmp / "slow.sh", pidFile = tmp / "pid";
  // The pid is written to a temporary file and then renamed, so the poll below never reads a
  // half-written number. exec keeps the same pid for the sleep.
  WriteText(script, "#!/bin/sh\necho $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\nexec sleep 120\n",
            true);
  CancelToken cancel;
  auto run = std::async(std::launch::async, [&] {
    return RunHidden(script.string(), " \"" + pidFile.string() + "\"", &cancel);
  });
  // Waits at most 3000 × 10 ms, or 30 s, for the script to start.
  for (int i = 0; i < 3000 && !fs::exists(pidFile); ++i)  // a bound against hanging
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pidFile));
  const pid_t pid = std::stoi(testing::ReadFileText(pidFile));
  cancel.Cancel();
  const bool ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended)
    ::kill(pid, SIGKILL);  // so that the test itself ends
  ASSERT_TRUE(ended);
  // 128 + SIGKILL, 137 on Linux, is the value RunHidden returns for a child ended by the kill.
  EXPECT_EQ(run.get(), 128 + SIGKILL);
  errno = 0;
  // kill(pid, 0) still succeeds on an unreaped zombie; ESRCH proves the child was both killed and
  // waited for.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  const fs::path marker = tmp / "started";
  WriteText(script, "#!/bin/sh\ntouch \"$1\"\n", true);
  // The token is still cancelled from above, so nothing starts and no value comes back.
  EXPECT_EQ(RunHidden(script.string(), " \"" + marker.string() + "\"", &cancel), std::nullopt);
  EXPECT_FALSE(fs::exists(marker));
  // Reset makes the same token usable again, and the next run starts normally.
  cancel.Reset();
  EXPECT_EQ(RunHidden(script.string(), " \"" + marker.string() + "\"", &cancel), 0);
  EXPECT_TRUE(fs::exists(marker));
}

// Replaces this process's standard input for the lifetime of the object.
class StdinFromPipe {
 public:
  // All the data is written before any reader exists, so it must fit in the pipe's buffer. The
  // write end is then closed, so a reader sees the data and then end of file.
  explicit StdinFromPipe(std::string_view data) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    // Keeps the real standard input so the destructor can put it back with dup2.
    m_saved = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
  }
  ~StdinFromPipe() {
    ::dup2(m_saved, 0);
    ::close(m_saved);
  }

 private:
  // Duplicate of the original descriptor 0.
  int m_saved = -1;
};

TEST(RunHidden, ArchiverReadsNoInputAndInheritsNoDescriptor) {
  TempDir tmp;
  fs::path script = tmp / "probe.sh";
  // 10: a line could be read (a prompt would have had an answer, or would wait);
  // 11: descriptor $1 was inherited.
  WriteText(script,
            "#!/bin/sh\nif read line; then exit 10; fi\nif [ -e /proc/self/fd/$1 ]; then exit "
            "11; fi\nexit 0\n",
            true);
  // Opened without O_CLOEXEC, so only RunHidden's own handling can keep the descriptor from
  // reaching the child.
  int leaked = ::open(tmp.Path().c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 3);
  // Standard input now offers "yes\n". A child that inherited it would read a line and exit 10, so
  // exit 0 shows it had nothing to read.
  StdinFromPipe input("yes\n");
  EXPECT_EQ(RunHidden(script.string(), " " + std::to_string(leaked)), 0);
  ::close(leaked);
}

// ---- Search and removal ---------------------------------------------------------------------

bool IsDqx(const std::string& path, bool isDirectory) {
  // The match is case-sensitive, unlike FindPackage, which below returns a ".DQX" name.
  return !isDirectory && path.ends_with(".dqx");
}

TEST(FindFiles, ListsOneLevelOrTheWholeTree) {
  TempDir tmp;
  WriteText(tmp / "a.txt", "a");
  WriteText(tmp / "sub" / "b.txt", "b");
  WriteText(tmp / "sub" / "deeper" / "c.txt", "c");

  std::vector<std::pair<std::string, bool>> seen;
  // Returning false never ends the search, so every entry offered is recorded.
  auto record = [&](const std::string& p, bool d) {
    seen.emplace_back(p, d);
    return false;
  };
  // A trailing slash is accepted. One level offers both the file and the subfolder, with
  // isDirectory set for the folder, and the count includes both.
  FindFilesResult flat = FindFiles(tmp.Path().string() + "/", record, false);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(flat.count, 2);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{(tmp / "a.txt").string(), false},
                                                             {(tmp / "sub").string(), true}}));

  seen.clear();
  // The whole tree offers only files, never folders: three files, and `found` stays empty because
  // nothing matched.
  FindFilesResult tree = FindFiles(tmp.Path().string(), record, true);
  EXPECT_EQ(tree.count, 3);
  EXPECT_EQ(tree.found, "");
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](const auto& e) { return e.second; }));

  // A missing root and a root that is a file both give -1; an empty folder gives 0.
  EXPECT_EQ(FindFiles((tmp / "missing").string(), record, true).count, -1);
  EXPECT_EQ(FindFiles((tmp / "a.txt").string(), record, true).count, -1);
  fs::create_directory(tmp / "empty");
  FindFilesResult empty = FindFiles((tmp / "empty").string(), record, true);
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.found, "");
}

TEST(FindFiles, NeverFollowsLinksNorOffersSpecialFiles) {
  TempDir tmp;
  fs::path outside = tmp / "outside", work = tmp / "work";
  WriteText(outside / "secret.dqx", "outside");
  fs::create_directories(work / "sub");
  fs::create_directory_symlink(outside, work / "sub" / "escape");
  fs::create_symlink(outside / "secret.dqx", work / "direct.dqx");
  ASSERT_EQ(::mkfifo((work / "pipe.dqx").c_str(), 0600), 0);
  WriteText(work / "notes.txt", "n");

  // Neither the two links nor the FIFO is offered or counted, so the count is 1 and `offered`
  // stays at 1.
  int offered = 0;
  FindFilesResult r = FindFiles(
      work.string(),
      [&](const std::string& p, bool d) {
        ++offered;
        return IsDqx(p, d);
      },
      true);
  EXPECT_EQ(r.found, "");
  EXPECT_EQ(r.count, 1);  // notes.txt only
  EXPECT_EQ(offered, 1);
  EXPECT_EQ(FindPackage(work.string()), "");
}

TEST(FindFiles, PathsOverTheLimitAreRefusedNotCut) {
  TempDir tmp;
  // The folder is kMaxPathChars - 20 characters. "/" plus 16 'p's plus ".dqx" adds 21 characters,
  // one over the limit; 15 'p's adds 20 and fits exactly.
  fs::path deep = LongFolder(tmp / "work", kMaxPathChars - 20);
  // One character over the limit: refused, although cut to the limit it would still
  // be a name ending in ".dq".
  const fs::path over = deep / (std::string(16, 'p') + ".dqx");
  ASSERT_EQ(over.string().size(), kMaxPathChars + 1);
  WriteText(over, "over");
  EXPECT_EQ(FindPackage((tmp / "work").string()), "");

  const fs::path fits = deep / (std::string(15, 'p') + ".dqx");
  WriteText(fits, "fits");
  EXPECT_EQ(FindPackage((tmp / "work").string()), fits.string());

  fs::path tooLong = LongFolder(tmp / "long", kMaxPathChars + 1);
  WriteText(tooLong / "x.dqx", "x");
  // A root that is itself over the limit is not searched at all, giving -1.
  EXPECT_EQ(FindFiles(tooLong.string(), IsDqx, true).count, -1);
}

TEST(FindFiles, TheFirstMatchEndsTheSearch) {
  TempDir tmp;
  WriteText(tmp / "one.dqx", "1");
  WriteText(tmp / "sub" / "two.dqx", "2");
  WriteText(tmp / "three.dqx", "3");
  int calls = 0;
  FindFilesResult r = FindFiles(
      tmp.Path().string(),
      [&](const std::string& p, bool d) {
        ++calls;
        return IsDqx(p, d);
      },
      true);
  // All three files end in ".dqx", so the first file offered matches and stops the search after a
  // single call.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.count, 1);
  // The search goes in the file system's order, depth first, as the library's walk.
  std::string first;
  // The expected match is the first regular file in recursive_directory_iterator's order.
  for (const auto& e : fs::recursive_directory_iterator(tmp.Path())) {
    if (e.is_regular_file()) {
      first = e.path().string();
      break;
    }
  }
  EXPECT_EQ(r.found, first);
}

TEST(DeleteFolder, RemovesTheTreeButNothingALinkPointsAt) {
  TempDir tmp;
  fs::path outside = tmp / "outside", work = tmp / "work";
  WriteText(outside / "keep.txt", "keep");
  WriteText(work / "a.txt", "a");
  WriteText(work / "sub" / "b.dqx", "b");
  WriteText(work / "sub" / "deeper" / "c.txt", "c");
  fs::create_directory_symlink(outside, work / "sub" / "escape");
  fs::create_symlink(outside / "keep.txt", work / "file-link");
  ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
  // A branch whose paths run past the limit; it must still go, since the removal has no length cap
  // inside the tree.
  fs::path deep = LongFolder(work / "long", kMaxPathChars + 100);
  WriteText(deep / "x", "x");

  // The trailing slash is accepted. Links are removed as links, and the FIFO and the over-long
  // branch are removed too.
  DeleteFolder(work.string() + "/");
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), Bytes("keep"));
  // The outside folder still holds exactly its one file, so nothing was made or removed there
  // through a link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

  DeleteFolder((tmp / "missing").string());  // nothing there: nothing happens
}

// Deeper than any fixed limit, and deeper than the handles a process may hold: the
// tree is made through folder handles, as its paths are longer than any path the
// system takes whole.
TEST(DeleteFolder, RemovesATreeOfAnyDepth) {
  // Each level adds "dd/", so 2500 levels make paths of about 7500 characters. The tree is built
  // one openat at a time with a single descriptor open at any moment.
  for (int depth : {300, 2500}) {
    SCOPED_TRACE(depth);
    TempDir tmp;
    const fs::path work = tmp / "TmpTmp";
    fs::create_directory(work);
    int fd = ::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
      ASSERT_EQ(::mkdirat(fd, "dd", 0700), 0) << level;
      int sub = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      ASSERT_GE(sub, 0) << level;
      fd = sub;
    }
    int file = ::openat(fd, "x.dqx", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(fd);

    DeleteFolder(work.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  }
}

TEST(DeleteFolder, AFolderThatIsALinkLosesOnlyTheLink) {
  TempDir tmp;
  WriteText(tmp / "real" / "keep.txt", "keep");
  // TmpTmp is a link to a real folder holding a file.
  fs::create_directory_symlink(tmp / "real", tmp / "TmpTmp");
  DeleteFolder((tmp / "TmpTmp").string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "TmpTmp")));
  EXPECT_EQ(ReadFileBytes(tmp / "real" / "keep.txt"), Bytes("keep"));
}

// The folders made and removed: the root and paths over the limit are never acted on.
TEST(FolderToChange, DropsTrailingSlashesAndRefusesTheRootAndLongPaths) {
  // atLimit is "/" plus kMaxPathChars - 1 characters, so exactly kMaxPathChars long.
  const std::string atLimit = "/" + std::string(kMaxPathChars - 1, 'a');
  // Trailing slashes are trimmed, and a relative path stays relative. The root, or slashes alone,
  // gives empty. A path at the limit is kept once its slash is trimmed, while one character more
  // gives empty.
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/TmpTmp", "/tmp/TmpTmp"},
      {"/tmp/TmpTmp//", "/tmp/TmpTmp"},
      {"TmpTmp/", "TmpTmp"},
      {"", ""},
      {"/", ""},
      {"///", ""},
      {atLimit + "/", atLimit},
      {atLimit + "a", ""},
  };
  for (const auto& [folder, expected] : cases)
    EXPECT_EQ(FolderToChange(folder), expected) << folder;
}

TEST(DeleteFolder, RefusesAFolderPathOverTheLimit) {
  TempDir tmp;
  fs::path tooLong = LongFolder(tmp.Path(), kMaxPathChars + 1);
  WriteText(tooLong / "x", "x");
  DeleteFolder(tooLong.string());
  // The over-long folder and its file are left in place.
  EXPECT_TRUE(fs::exists(tooLong / "x"));
}

// ---- The tool's own folders --------------------------------------------------------------

// Whatever stands at the work folder's name goes (a link as a link, never what it
// names), and an empty folder made by this call takes its place.
TEST(MakeFreshFolder, PutsAnEmptyFolderOfItsOwnInPlaceOfAnything) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& work, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a folder left by an earlier run",
       [](const fs::path& work, const fs::path&) { WriteText(work / "db" / "old.dqx", "old"); }},
      {"a link to a folder outside",
       [](const fs::path& work, const fs::path& outside) {
         fs::create_directory_symlink(outside, work);
       }},
      {"a link to a file outside",
       [](const fs::path& work, const fs::path& outside) {
         fs::create_symlink(outside / "keep.txt", work);
       }},
      {"a dangling link",
       [](const fs::path& work, const fs::path& outside) {
         fs::create_symlink(outside / "new", work);
       }},
      {"a file", [](const fs::path& work, const fs::path&) { WriteText(work, "file"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path work = tmp / "TmpTmp", outside = tmp / "outside";
    WriteText(outside / "keep.txt", "keep");
    c.plant(work, outside);
    ASSERT_TRUE(MakeFreshFolder(work.string()));
    // symlink_status is used so that a link to a folder would not pass as a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(work)));
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), Bytes("keep"));
    // outside keeps only keep.txt, so the dangling link's target "new" was never created through
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}

// The archive folder: kept with what it holds when it is a real folder, made when
// missing or when a link stood in its place (the link goes, its target stays), and
// refused when something that is not the tool's stands there.
TEST(MakeOwnFolder, KeepsARealFolderAndNeverFollowsALink) {
  TempDir tmp;
  const fs::path own = tmp / "TmpArchive", outside = tmp / "outside";
  WriteText(outside / "keep.txt", "keep");

  ASSERT_TRUE(MakeOwnFolder(own.string()));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(own)));
  WriteText(own / "db.zip", "kept for the user");
  // A trailing slash is accepted, and an existing real folder keeps what it holds.
  ASSERT_TRUE(MakeOwnFolder(own.string() + "/"));
  EXPECT_EQ(ReadFileBytes(own / "db.zip"), Bytes("kept for the user"));

  fs::remove_all(own);
  fs::create_directory_symlink(outside, own);
  // A link in its place is removed and a real empty folder made, while the link's target keeps its
  // file.
  ASSERT_TRUE(MakeOwnFolder(own.string()));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(own)));
  EXPECT_TRUE(fs::is_empty(own));
  EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), Bytes("keep"));

  fs::remove_all(own);
  WriteText(own, "a file of someone else's");
  // A file standing at the name makes the call fail, and the file is left as it was.
  EXPECT_FALSE(MakeOwnFolder(own.string()));
  EXPECT_EQ(ReadFileBytes(own), Bytes("a file of someone else's"));

  // Removed only when empty and real.
  fs::remove(own);
  fs::create_directory_symlink(outside, own);
  // RemoveEmptyFolder leaves a link in place.
  RemoveEmptyFolder(own.string());
  EXPECT_TRUE(fs::is_symlink(own));
  fs::remove(own);
  WriteText(own / "db.zip", "kept");
  // A folder that is not empty is also left in place.
  RemoveEmptyFolder(own.string());
  EXPECT_TRUE(fs::exists(own / "db.zip"));
  fs::remove(own / "db.zip");
  // Only a real, empty folder is removed.
  RemoveEmptyFolder(own.string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(own)));
}

// ---- With the real 7-Zip ------------------------------------------------------------------

class SevenZip : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = PathArchiverLocator().ArchiverFolder(Archiver::kSevenZip);
    // GTEST_SKIP in SetUp skips the test body as well.
    if (m_folder.empty())
      GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
    // Takes the first name in ArchiverPrograms that passes the usability check, as SevenZipProgram
    // does in the road test.
    for (std::string_view name : ArchiverPrograms(Archiver::kSevenZip)) {
      if (IsUsableArchiverProgram(Archiver::kSevenZip, m_folder + "/" + std::string(name))) {
        m_program = m_folder + "/" + std::string(name);
        break;
      }
    }
    ASSERT_FALSE(m_program.empty());
  }

  // Packs everything in `source` (links kept as links) into `archive`.
  void Pack(const fs::path& source, const fs::path& archive) {
    testing::ProcessResult r =
        testing::RunProcess(m_program, {"a", "-snl", archive.string(), source.string() + "/."});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }

  // What the update worker does: choose the archiver, run it, search the work folder.
  std::string Unpack(const fs::path& archive, const fs::path& work) {
    std::string program, arguments;
    FolderMapLocator locator({{Archiver::kSevenZip, m_folder}});
    // EXPECT rather than ASSERT, so the search still runs and its result is returned even after a
    // failed step.
    EXPECT_TRUE(BuildUnpackCommand(work.string(), archive.string(), program, arguments, locator));
    EXPECT_TRUE(RunHidden(program, arguments).has_value());
    return FindPackage(work.string());
  }

  std::string m_folder, m_program;
  TempDir m_tmp;
};

TEST_F(SevenZip, FindsThePackageInASubfolderOfAZipAndA7z) {
  WriteText(m_tmp / "src" / "readme.txt", "r");
  // An upper-case ".DQX" two folders deep must still be found.
  WriteText(m_tmp / "src" / "db" / "2024" / "SableHarbor.DQX", "package bytes");
  for (const char* name : {"db.zip", "db.7z"}) {
    SCOPED_TRACE(name);
    fs::path archive = m_tmp / name, work = m_tmp / "TmpTmp";
    Pack(m_tmp / "src", archive);
    std::string found = Unpack(archive, work);
    // The path found is inside the work folder, and the bytes came through intact.
    EXPECT_EQ(found, (work / "db" / "2024" / "SableHarbor.DQX").string());
    EXPECT_EQ(ReadFileBytes(found), Bytes("package bytes"));
    DeleteFolder(work.string());
    EXPECT_FALSE(fs::exists(work));
  }
}

TEST_F(SevenZip, TwoPackagesGiveTheFirstTheSearchMeetsAndNoneGivesNothing) {
  WriteText(m_tmp / "two" / "a" / "first.dqx", "1");
  WriteText(m_tmp / "two" / "b" / "second.dqx", "2");
  Pack(m_tmp / "two", m_tmp / "two.zip");
  fs::path work = m_tmp / "TmpTmp";
  std::string found = Unpack(m_tmp / "two.zip", work);
  std::string first;
  // The expected package is the first ".dqx" in recursive_directory_iterator's order over the
  // unpacked folder.
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    if (e.is_regular_file() && e.path().extension() == ".dqx") {
      first = e.path().string();
      break;
    }
  }
  EXPECT_FALSE(found.empty());
  EXPECT_EQ(found, first);
  DeleteFolder(work.string());

  WriteText(m_tmp / "none" / "readme.txt", "no package here");
  Pack(m_tmp / "none", m_tmp / "none.7z");
  EXPECT_EQ(Unpack(m_tmp / "none.7z", work), "");
  // Unpacking did happen; the single file counted is the readme, not a package.
  EXPECT_EQ(FindFiles(work.string(), IsDqx, true).count, 1);
  DeleteFolder(work.string());
  EXPECT_FALSE(fs::exists(work));
}

TEST_F(SevenZip, ALinkOutOfTheWorkFolderReachesNothingOutside) {
  fs::path outside = m_tmp / "outside";
  WriteText(outside / "foreign.dqx", "foreign");
  WriteText(m_tmp / "src" / "readme.txt", "r");
  // A relative link that leads out once unpacked beside `outside`, and an absolute link to it.
  fs::create_directory_symlink("../outside", m_tmp / "src" / "escape");
  fs::create_directory_symlink(outside, m_tmp / "src" / "absolute");
  Pack(m_tmp / "src", m_tmp / "links.7z");

  // Work and outside are siblings, so the relative link would point at `outside`.
  fs::path work = m_tmp / "TmpTmp";
  EXPECT_EQ(Unpack(m_tmp / "links.7z", work), "");
  // An archiver that restores such links as they are must not help either.
  fs::create_directory_symlink(outside, work / "planted");
  fs::create_symlink(outside / "foreign.dqx", work / "planted.dqx");
  EXPECT_EQ(FindPackage(work.string()), "");

  DeleteFolder(work.string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  // Removing the work folder removed the links only; the outside folder and its file are
  // unchanged.
  EXPECT_EQ(ReadFileBytes(outside / "foreign.dqx"), Bytes("foreign"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(SevenZip, AnEncryptedArchiveEndsWithoutAPackageInsteadOfPrompting) {
  WriteText(m_tmp / "src" / "db.dqx", "secret");
  testing::ProcessResult r = testing::RunProcess(
      m_program,
      {"a", "-pSECRET", "-mhe=on", (m_tmp / "enc.7z").string(), (m_tmp / "src").string() + "/."});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  StdinFromPipe input("SECRET\n");  // would be the answer, if the prompt could read it
  fs::path work = m_tmp / "TmpTmp";
  // No package comes back and the call returns, even though standard input held the right
  // password.
  EXPECT_EQ(Unpack(m_tmp / "enc.7z", work), "");
}

}  // namespace
}  // namespace tessaly
