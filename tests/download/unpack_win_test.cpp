// Unpacking and downloading on Windows' own services, against the system itself (wine
// in CI): the program's folder, the archivers' App Paths keys in the registry,
// CreateProcessW with a hidden window, the work folder's search and removal, and the
// WinInet client against a server on 127.0.0.1 inside the test.
// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/message_sink.h"
#include "common/wide.h"
#include "completion_checks.h"
#include "download/download_codes.h"
#include "download/http_download.h"
#include "download/unpack.h"
#include "download/unpack_platform.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::ExpectCompletion;
using testing::Of;
using testing::PostedMessage;
using testing::ReadFileBytes;
using testing::ReadFileText;
using testing::RecordingSink;
using testing::TempDir;
using testing::WriteFileBytes;

// Copies the characters byte for byte with no terminator, so a file written from the result holds
// exactly the string's length.
std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Creates every missing parent folder first, so a test can write deep into a fresh TempDir with
// one call.
void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, Bytes(text));
}

// The paths the code under test is given: UTF-8, with backslashes.
std::string Str(const fs::path& path) {
  // The wide form keeps Windows' backslashes, so paths built with the / operator compare equal to
  // the strings the code under test returns.
  return Narrow(path.wstring());
}

// A null module handle asks for the running test executable. n counts the characters written, so
// the view stops before the terminator.
std::string ExecutablePath() {
  wchar_t buffer[MAX_PATH] = {};
  DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return Narrow(std::wstring_view(buffer, n));
}

std::string ExecutableFolder() {
  std::string exe = ExecutablePath();
  // The +1 keeps the trailing backslash, so "C:\t\download_tests.exe" gives "C:\t\". With no
  // backslash at all, npos + 1 wraps to 0 and the result is empty.
  return exe.substr(0, exe.find_last_of('\\') + 1);
}

// ---- The program's folder -----------------------------------------------------------------

TEST(AppFolderWin, IsTheExecutablesFolderWithItsBackslash) {
  // The path read into the environment is checked against the system's own answer first, so a
  // mismatch points at the reading rather than at ChooseAppFolder.
  AppFolderEnvironment env = CurrentAppFolderEnvironment();
  EXPECT_EQ(env.executablePath, ExecutablePath());
  ASSERT_TRUE(env.executablePath.ends_with("\\download_tests.exe")) << env.executablePath;
  EXPECT_EQ(ChooseAppFolder(env), ExecutableFolder());
  // The one-argument AppFilePath is expected to join the name onto the same folder ChooseAppFolder
  // picks for the real environment.
  EXPECT_EQ(AppFilePath("TmpTmp"), ExecutableFolder() + "TmpTmp");
}

TEST(AppFolderWin, FallsBackToLocalAppDataWhenTheOwnFolderIsReadOnly) {
  TempDir tmp;
  const std::string local = Str(tmp / "Local");
  fs::create_directory(local);
  AppFolderEnvironment env;
  env.executablePath = "C:\\Program Files\\Tessaly\\tessaly.exe";
  // Any folder under Program Files counts as unwritable, so the executable's own folder is refused
  // and the choice has to fall back to xdgCacheHome.
  env.isWritable = [](const std::string& folder) {
    return folder.find("Program Files") == std::string::npos;
  };
  env.xdgCacheHome = local;
  // The fallback is xdgCacheHome plus "tessaly" with a trailing backslash, and the next check
  // shows the folder is created.
  EXPECT_EQ(ChooseAppFolder(env), local + "\\tessaly\\");
  EXPECT_TRUE(fs::is_directory(tmp / "Local" / "tessaly"));

  env.xdgCacheHome = "relative\\Local";  // only an absolute folder counts
  // With the executable's folder refused and the only fallback rejected, the empty string is the
  // no-folder result.
  EXPECT_EQ(ChooseAppFolder(env), "");
}

TEST(AppFolderWin, FilePathsTakePlainNamesOnly) {
  // A folder given with or without its trailing backslash yields exactly one separator before the
  // name.
  EXPECT_EQ(AppFilePath("Tmp", "C:\\Tools\\Tessaly\\"), "C:\\Tools\\Tessaly\\Tmp");
  EXPECT_EQ(AppFilePath("TmpTmp", "C:\\Tools\\Tessaly"), "C:\\Tools\\Tessaly\\TmpTmp");
  // Separators, a drive or stream colon, and what Windows never allows in a name.
  for (const char* bad : {"a\\b", "a/b", "c:x", "db.zip:stream", "x\".zip", "a<b", "a>b", "a|b",
                          "a?b", "a*b", "..", "."}) {
    // Each of these names must be refused outright with an empty path, not cleaned up into a
    // usable one.
    EXPECT_EQ(AppFilePath(bad, "C:\\Tools\\"), "") << bad;
  }
}

// FileExists must be false for a folder, a missing file and the empty string, and true only for a
// file that opens for reading.
TEST(FileExistsWin, OnlyFilesThatCanBeReadNow) {
  TempDir tmp;
  WriteText(tmp / "file.dqx", "x");
  EXPECT_TRUE(FileExists(Str(tmp / "file.dqx")));
  EXPECT_FALSE(FileExists(Str(tmp.Path())));
  EXPECT_FALSE(FileExists(Str(tmp / "missing.dqx")));
  EXPECT_FALSE(FileExists(""));

  // Held open by someone who shares it with nobody: it cannot be read.
  HANDLE held = ::CreateFileW((tmp / "file.dqx").wstring().c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Share mode 0 in the call above denies every other open, reads included, until this handle is
  // closed.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FileExists(Str(tmp / "file.dqx")));
  ::CloseHandle(held);
  // After the handle is closed the same file counts as present again, so the answer reflects the
  // moment of the call, not a cached result.
  EXPECT_TRUE(FileExists(Str(tmp / "file.dqx")));
}

// ---- Archivers from the registry ----------------------------------------------------------

// Registers archivers under HKEY_LOCAL_MACHINE's App Paths keys as their installers do,
// and removes the keys again. A machine that has one of the three installed is left
// alone: the cases are skipped there.
class AppPathsRegistry : public ::testing::Test {
 protected:
  // Each key is only probed with KEY_READ. Finding any archiver key skips the case, because
  // GTEST_SKIP in SetUp keeps the test body from running.
  void SetUp() override {
    for (Archiver archiver : kArchiverOrder) {
      HKEY key = nullptr;
      if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyOf(archiver).c_str(), 0, KEY_READ, &key) ==
          ERROR_SUCCESS) {
        ::RegCloseKey(key);
        GTEST_SKIP() << "an archiver is registered on this machine; these cases need none";
      }
    }
  }
  // Only keys this test created are deleted, each with its subtree. A skipped case registered
  // nothing and so removes nothing.
  void TearDown() override {
    for (Archiver archiver : m_registered)
      ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyOf(archiver).c_str());
  }

  // The key name comes from the locator under test, so the test writes exactly where the code
  // looks.
  static std::wstring KeyOf(Archiver archiver) {
    return Widen(RegistryArchiverLocator::KeyName(archiver));
  }

  // Writes the key's "Path" value; REG_SZ with its terminator unless told otherwise.
  void Register(Archiver archiver, const std::wstring& path, DWORD type = REG_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyOf(archiver).c_str(), 0, nullptr, 0,
                                KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << "the registry's machine keys cannot be written here";
    // The archiver is recorded as soon as its key exists and before the value is written, so
    // TearDown still removes the key if writing the value fails.
    m_registered.push_back(archiver);
    // For REG_DWORD the path is ignored and a number is stored instead, giving a Path value of the
    // wrong type. For strings the byte size counts the terminator, so "C:\a" (4 characters) writes
    // 10 bytes.
    LONG rc = type == REG_DWORD
                  ? [&] {
                      DWORD value = 7;
                      return ::RegSetValueExW(key, L"Path", 0, REG_DWORD,
                                              reinterpret_cast<const BYTE*>(&value), sizeof value);
                    }()
                  : ::RegSetValueExW(key, L"Path", 0, type,
                                     reinterpret_cast<const BYTE*>(path.c_str()),
                                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    ASSERT_EQ(rc, ERROR_SUCCESS);
  }

  std::vector<Archiver> m_registered;
  TempDir m_tmp;
};

// One archiver key for a case. folder is relative to the test's temporary folder and becomes the
// Path value. When program is non-empty, a small file by that name is put into the folder first.
struct Registration {
  Archiver archiver;
  std::string folder;   // below the test's folder, as registered
  std::string program;  // the file put into it, or empty
  DWORD type = REG_SZ;
};

struct RegistryCase {
  const char* what;
  std::vector<Registration> registrations;
  std::string expected;  // the program chosen, below the test's folder; empty: none
};

// Gives gtest the case's label in failure messages instead of a byte dump of the struct.
void PrintTo(const RegistryCase& c, std::ostream* os) {
  *os << c.what;
}

class ArchiverFromRegistry : public AppPathsRegistry,
                             public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(ArchiverFromRegistry, TakesTheFirstRegisteredArchiverWhoseProgramIsThere) {
  const RegistryCase& c = GetParam();
  // Registered paths are absolute: the temporary folder plus the relative folder. With the
  // registered folder written with or without its trailing backslash, the expected program path is
  // the same.
  const std::string base = Str(m_tmp.Path()) + "\\";
  for (const Registration& r : c.registrations) {
    if (!r.program.empty())
      WriteText(m_tmp / r.folder / r.program, "MZ");
    Register(r.archiver, Widen(base + r.folder), r.type);
  }
  // work and archive only need to be well-formed paths here. No archive file is created, since
  // only the command is built.
  const std::string work = base + "TmpTmp", archive = base + "db.rar";
  // Both outputs start as "untouched", so a failed search can be seen to leave them unwritten.
  std::string program = "untouched", arguments = "untouched";
  bool found = BuildUnpackCommand(work, archive, program, arguments);
  // When no archiver qualifies, the result is false, the output is left alone and the work folder
  // is not created.
  if (c.expected.empty()) {
    EXPECT_FALSE(found);
    EXPECT_EQ(program, "untouched");
    EXPECT_FALSE(fs::exists(m_tmp / "TmpTmp")) << "nothing is created when none is found";
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(program, base + c.expected);
}

// One character past kMaxPathChars, used as a folder name. The registered Path then exceeds the
// limit even before the temporary folder's prefix is added.
const std::string kTooLong(kMaxPathChars + 1, 'x');

// "winrar_before_7zip" registers 7-Zip first yet expects WinRAR, so the choice follows the
// locator's fixed order, not the order of registration. "haozip_program_missing_7zip_taken" shows
// that a registered archiver whose program file is absent is passed over. "7zip_file_manager_only"
// shows that 7zFM.exe alone does not count as 7-Zip's program.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiverFromRegistry,
    ::testing::Values(
        RegistryCase{"winrar_folder_without_backslash",
                     {{Archiver::kWinRar, "WinRAR", "WinRar.exe"}},
                     "WinRAR\\WinRar.exe"},
        RegistryCase{"winrar_folder_with_backslash",
                     {{Archiver::kWinRar, "WinRAR\\", "WinRar.exe"}},
                     "WinRAR\\WinRar.exe"},
        RegistryCase{
            "winrar_before_7zip",
            {{Archiver::kSevenZip, "7-Zip", "7z.exe"}, {Archiver::kWinRar, "WinRAR", "WinRar.exe"}},
            "WinRAR\\WinRar.exe"},
        RegistryCase{"haozip_runs_its_console_program",
                     {{Archiver::kHaoZip, "HaoZip", "HaoZipC.exe"},
                      {Archiver::kSevenZip, "7-Zip", "7z.exe"}},
                     "HaoZip\\HaoZipC.exe"},
        RegistryCase{
            "haozip_program_missing_7zip_taken",
            {{Archiver::kHaoZip, "HaoZip", "HaoZip.exe"}, {Archiver::kSevenZip, "7-Zip", "7z.exe"}},
            "7-Zip\\7z.exe"},
        RegistryCase{"7zip_file_manager_only", {{Archiver::kSevenZip, "7-Zip", "7zFM.exe"}}, ""},
        RegistryCase{"path_value_not_a_string",
                     {{Archiver::kWinRar, "WinRAR", "WinRar.exe", REG_DWORD}},
                     ""},
        RegistryCase{"path_value_too_long", {{Archiver::kSevenZip, kTooLong, ""}}, ""},
        RegistryCase{"nothing_registered", {}, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(AppPathsRegistry, CommandLinesOfBothFormsAndTheFolderWinRarIsGiven) {
  const std::string base = Str(m_tmp.Path()) + "\\";
  // Spaces in both paths check the quoting in each argument form.
  const std::string work = base + "Tmp Tmp", archive = base + "db base.7z";
  WriteText(m_tmp / "7-Zip" / "7z.exe", "MZ");
  Register(Archiver::kSevenZip, Widen(base + "7-Zip"));
  std::string program, arguments;
  ASSERT_TRUE(BuildUnpackCommand(work, archive, program, arguments));
  // The 7-Zip form puts the output folder into a single quoted "-o" argument, and no work folder
  // is created for it.
  EXPECT_EQ(arguments, " x \"" + archive + "\" -aoa -y \"-o" + work + "\"");
  EXPECT_FALSE(fs::exists(m_tmp / "Tmp Tmp"));

  WriteText(m_tmp / "WinRAR" / "WinRar.exe", "MZ");
  // With WinRAR now registered as well, it is preferred over the still-registered 7-Zip, matching
  // the order the table shows.
  Register(Archiver::kWinRar, Widen(base + "WinRAR"));
  ASSERT_TRUE(BuildUnpackCommand(work, archive, program, arguments));
  EXPECT_EQ(program, base + "WinRAR\\WinRar.exe");
  // The WinRAR form names the archive, a *.* mask and the destination folder as separate quoted
  // arguments.
  EXPECT_EQ(arguments, "x -o+ -y -IBCK \"" + archive + "\" *.* \"" + work + "\"");
  EXPECT_TRUE(fs::is_directory(m_tmp / "Tmp Tmp")) << "WinRAR is given an existing folder";
}

// ---- Running a program hidden -------------------------------------------------------------

// The child writes its lines with the wide runtime calls into a binary stream: UTF-16.
std::vector<std::string> ChildLines(const fs::path& path) {
  // The bytes are paired little-endian, so 0x41 0x00 becomes L'A'. The i + 1 bound drops an odd
  // trailing byte.
  std::string bytes = ReadFileText(path);
  std::wstring wide;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    wide += static_cast<wchar_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1])
                                                                      << 8);
  std::vector<std::string> lines;
  // Narrow turns the UTF-16 into UTF-8 before the text is split into lines on '\n'.
  std::istringstream in(Narrow(wide));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(RunHiddenWin, RunsTheProgramHiddenWithoutInputAndWaitsForItsExitCode) {
  TempDir tmp;
  // TESSALY_TEST_CHILD names a helper program that is expected next to the test executable.
  const std::string child = ExecutableFolder() + TESSALY_TEST_CHILD;
  const fs::path out = tmp / "out file.txt";
  // The child pauses before it exits 7: only a wait for its end gives that code and a
  // complete file.
  std::optional<int> code =
      RunHidden(child, "\"" + Str(out) + "\" plain \"two words\" \"say \\\"hi\\\"\" -o+ --exit7");
  // The first argument is the output file and is not echoed. Each later argument appears as the
  // child received it: "two words" stays one argument and \"hi\" arrives as "hi" in quotes. The
  // child then adds its hidden and input reports.
  ASSERT_EQ(code, 7);
  EXPECT_EQ(ChildLines(out), (std::vector<std::string>{"plain", "two words", "say \"hi\"", "-o+",
                                                       "--exit7", "hidden=1", "input=0"}));

  // With only the output file as its argument, the child exits 0 and writes just the two state
  // lines.
  EXPECT_EQ(RunHidden(child, "\"" + Str(tmp / "second.txt") + "\""), 0);
  EXPECT_EQ(ChildLines(tmp / "second.txt"), (std::vector<std::string>{"hidden=1", "input=0"}));
}

// A cancel from another thread ends the program: RunHidden returns with the cancelled
// exit code, and the process is gone. A token cancelled before the start starts nothing.
TEST(RunHiddenWin, ACancelEndsTheRunningProgramAndReturns) {
  TempDir tmp;
  const std::string child = ExecutableFolder() + TESSALY_TEST_CHILD;
  const fs::path out = tmp / "out.txt", pidFile = tmp / "out.txt.pid";
  CancelToken cancel;
  auto run = std::async(std::launch::async,
                        [&] { return RunHidden(child, "\"" + Str(out) + "\" --linger", &cancel); });
  // Polls at most 3000 times at 10 ms, about 30 s, for the child to write its process id, which
  // shows it is running before the cancel is sent.
  for (int i = 0; i < 3000 && ReadFileText(pidFile).empty(); ++i)  // a bound against hanging
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string pidText = ReadFileText(pidFile);
  ASSERT_FALSE(pidText.empty());
  // std::stoul throws on text without leading digits, which fails the test rather than using a
  // bogus id.
  const DWORD pid = static_cast<DWORD>(std::stoul(pidText));
  cancel.Cancel();
  // RunHidden gets up to 60 s to return after the cancel.
  const bool ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The process is opened before any ASSERT so it can still be killed if RunHidden hangs.
  // Otherwise the std::async future's destructor would block waiting for it.
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (!ended && process)
    ::TerminateProcess(process, 1);  // so that the test itself ends
  ASSERT_TRUE(ended);
  // 128 + 9 is the exit code this test expects RunHidden to return for a cancelled run.
  EXPECT_EQ(run.get(), 128 + 9);
  if (process) {
    // A zero timeout only inspects the handle's state. WAIT_OBJECT_0 means the process had already
    // ended when RunHidden returned.
    EXPECT_EQ(::WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    ::CloseHandle(process);
  }

  // The token is still cancelled from above, so this run must give nullopt without starting the
  // child, and no output file appears.
  EXPECT_EQ(RunHidden(child, "\"" + Str(tmp / "second.txt") + "\"", &cancel), std::nullopt);
  EXPECT_FALSE(fs::exists(tmp / "second.txt"));
}

TEST(RunHiddenWin, AProgramThatCannotStartIsReported) {
  TempDir tmp;
  // A missing file, a file that is not a program, and an empty path all give nullopt, which is
  // distinct from every exit code.
  EXPECT_EQ(RunHidden(Str(tmp / "missing.exe"), " x"), std::nullopt);
  WriteText(tmp / "not-a-program.exe", "plain text");
  EXPECT_EQ(RunHidden(Str(tmp / "not-a-program.exe"), ""), std::nullopt);
  EXPECT_EQ(RunHidden("", ""), std::nullopt);
}

// ---- The work folder ----------------------------------------------------------------------

TEST(FindFilesWin, ListsOneLevelOrTheWholeTree) {
  TempDir tmp;
  WriteText(tmp / "a.txt", "a");
  WriteText(tmp / "sub" / "b.txt", "b");
  WriteText(tmp / "sub" / "deeper" / "c.txt", "c");

  std::vector<std::pair<std::string, bool>> seen;
  // Returning false never stops the walk, so every offered entry is recorded.
  auto record = [&](const std::string& p, bool d) {
    seen.emplace_back(p, d);
    return false;
  };
  // A trailing backslash is accepted. The flat walk offers the subfolder itself, flagged as a
  // directory, but nothing inside it.
  FindFilesResult flat = FindFiles(Str(tmp.Path()) + "\\", record, false);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(flat.count, 2);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{Str(tmp / "a.txt"), false},
                                                             {Str(tmp / "sub"), true}}));
  seen.clear();
  // In tree mode only files are offered, per the expected list, and count is the number of files.
  FindFilesResult tree = FindFiles(Str(tmp.Path()), record, true);
  EXPECT_EQ(tree.count, 3);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {Str(tmp / "a.txt"), false},
                      {Str(tmp / "sub" / "b.txt"), false},
                      {Str(tmp / "sub" / "deeper" / "c.txt"), false}}));

  // -1 marks a path that is not a folder, whether missing or a file. An empty folder gives 0
  // instead.
  EXPECT_EQ(FindFiles(Str(tmp / "missing"), record, true).count, -1);
  EXPECT_EQ(FindFiles(Str(tmp / "a.txt"), record, true).count, -1);
  fs::create_directory(tmp / "empty");
  FindFilesResult empty = FindFiles(Str(tmp / "empty"), record, true);
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.found, "");
}

TEST(FindFilesWin, FindsThePackageInASubFolderAndStopsAtIt) {
  TempDir tmp;
  WriteText(tmp / "readme.txt", "r");
  WriteText(tmp / "db" / "2024" / "SableHarbor.DQX", "package");
  // The upper-case extension two folders down is found, and readme.txt at the top is passed over.
  EXPECT_EQ(FindPackage(Str(tmp.Path())), Str(tmp / "db" / "2024" / "SableHarbor.DQX"));

  WriteText(tmp / "db" / "2024" / "other.dqx", "second");
  int offered = 0;
  // The callback accepts the first .dqx file it sees. offered staying at 1 shows that the walk
  // stops at the first accepted entry and records it in found.
  FindFilesResult r = FindFiles(
      Str(tmp / "db"),
      [&](const std::string& path, bool isDirectory) {
        ++offered;
        return !isDirectory && (path.ends_with(".dqx") || path.ends_with(".DQX"));
      },
      true);
  EXPECT_EQ(offered, 1);
  EXPECT_FALSE(r.found.empty());
}

// The folders made and removed: a drive alone ("C:" names its current folder), a root
// and paths over the limit are never acted on.
TEST(FolderToChange, DropsTrailingSeparatorsAndRefusesADriveAloneAndLongPaths) {
  // atLimit is exactly kMaxPathChars long: 3 characters for "C:\" plus kMaxPathChars - 3 letters.
  const std::string atLimit = "C:\\" + std::string(kMaxPathChars - 3, 'a');
  // Stripping the trailing separators from "atLimit\" brings it back to the limit, so it is kept,
  // while "atLimit" plus "a" is one character over and is refused. "\/" at the end is stripped as
  // a whole, and "C:\a" is the shortest accepted form.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Tessaly\\TmpTmp", "C:\\Tessaly\\TmpTmp"},
      {"C:\\Tessaly\\TmpTmp\\/", "C:\\Tessaly\\TmpTmp"},
      {"C:\\a", "C:\\a"},
      {"", ""},
      {"C:", ""},
      {"C:\\", ""},
      {"\\", ""},
      {atLimit + "\\", atLimit},
      {atLimit + "a", ""},
  };
  for (const auto& [folder, expected] : cases)
    EXPECT_EQ(FolderToChange(folder), expected) << folder;
}

TEST(DeleteFolderWin, RemovesTheTreeWithReadOnlyFilesAndPathsPastMaxPath) {
  TempDir tmp;
  const fs::path work = tmp / "TmpTmp";
  WriteText(work / "a.txt", "a");
  WriteText(work / "sub" / "b.dqx", "b");
  WriteText(work / "sub" / "deeper" / "c.txt", "c");
  // Archivers keep the read-only flag of what they unpack.
  ASSERT_TRUE(
      ::SetFileAttributesW((work / "sub" / "b.dqx").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  // A tree deeper than MAX_PATH, as an archive can carry.
  std::wstring deep = L"\\\\?\\" + (work / "long").wstring();
  // The "\\?\" prefix lets these calls take paths beyond MAX_PATH.
  ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  // Each pass adds 41 characters, and the loop runs until the path reaches MAX_PATH + 60 = 320
  // characters.
  while (deep.size() < MAX_PATH + 60) {
    deep += L"\\" + std::wstring(40, L'd');
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  }
  HANDLE file = ::CreateFileW((deep + L"\\x.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  WriteText(tmp / "outside.txt", "keep");

  // The trailing backslash is passed on purpose. The read-only file and the over-long branch must
  // both go.
  DeleteFolder(Str(work) + "\\");
  EXPECT_FALSE(fs::exists(work));
  // The sibling file left intact proves the removal stayed inside the given folder.
  EXPECT_EQ(ReadFileText(tmp / "outside.txt"), "keep");
  DeleteFolder(Str(tmp / "missing"));  // nothing there: nothing happens
  EXPECT_TRUE(fs::exists(tmp / "outside.txt"));
}

// Deeper than any fixed limit: the tree is made with "\\?\" paths.
TEST(DeleteFolderWin, RemovesATreeOfAnyDepth) {
  TempDir tmp;
  const fs::path work = tmp / "TmpTmp";
  std::wstring deep = L"\\\\?\\" + work.wstring();
  ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  // 300 levels of "\d" add 600 characters below work, so the tree is far deeper than MAX_PATH.
  for (int level = 0; level < 300; ++level) {
    deep += L"\\d";
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << level;
  }
  HANDLE file = ::CreateFileW((deep + L"\\x.dqx").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  DeleteFolder(Str(work));
  EXPECT_FALSE(fs::exists(work));
}

// The work folder is made anew by the run: whatever an earlier run left goes first.
TEST(MakeFreshFolderWin, PutsAnEmptyFolderOfItsOwnInPlaceOfWhatWasThere) {
  TempDir tmp;
  const fs::path work = tmp / "TmpTmp";
  WriteText(work / "db" / "old.dqx", "old");
  // The old tree inside is gone and the folder is empty afterwards.
  ASSERT_TRUE(MakeFreshFolder(Str(work)));
  EXPECT_TRUE(fs::is_directory(work));
  EXPECT_TRUE(fs::is_empty(work));
  fs::remove(work);
  // A plain file at the path is also replaced by a folder.
  WriteText(work, "a file");
  ASSERT_TRUE(MakeFreshFolder(Str(work)));
  EXPECT_TRUE(fs::is_directory(work));

  const fs::path own = tmp / "TmpArchive";
  // Unlike MakeFreshFolder, MakeOwnFolder keeps what an existing folder already holds when called
  // again.
  ASSERT_TRUE(MakeOwnFolder(Str(own)));
  WriteText(own / "db.zip", "kept");
  ASSERT_TRUE(MakeOwnFolder(Str(own)));
  EXPECT_EQ(ReadFileText(own / "db.zip"), "kept");
  // RemoveEmptyFolder leaves a folder that has content, and removes it only once it is empty.
  RemoveEmptyFolder(Str(own));
  EXPECT_TRUE(fs::exists(own / "db.zip"));
  fs::remove(own / "db.zip");
  RemoveEmptyFolder(Str(own));
  EXPECT_FALSE(fs::exists(own));
  WriteText(own, "someone else's");
  // A file at the path makes MakeOwnFolder fail without touching the file.
  EXPECT_FALSE(MakeOwnFolder(Str(own)));
  EXPECT_EQ(ReadFileText(own), "someone else's");
}

// ---- WinInet against a server on 127.0.0.1 ------------------------------------------------

// A small HTTP/1.1 server on 127.0.0.1: one connection at a time, one request per
// connection; it records each request's head and answers with what `reply` makes of it.
class LoopbackServer {
 public:
  using Reply = std::function<std::string(const std::string& head)>;

  // With `trickle`, the body (what follows the head) goes out 2 bytes every 100 ms.
  explicit LoopbackServer(Reply reply, bool trickle = false)
      : m_reply(std::move(reply)), m_trickle(trickle) {
    WSADATA data;
    // m_started records success so that WSACleanup in the destructor is paired only with a
    // WSAStartup that worked.
    m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0 from the value-initialisation, so bind picks a free port and getsockname
    // reads back which one.
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    // On any failure the constructor returns with m_port still 0 and no thread started. The tests
    // check Port() against 0 for that.
    if (m_listener == INVALID_SOCKET ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 4) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    m_port = ::ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    // Closing the listener makes the blocked accept() fail, which is the only way Serve's loop
    // ends. It has to happen before the join, which would otherwise wait forever.
    if (m_listener != INVALID_SOCKET)
      ::closesocket(m_listener);  // ends accept()
    if (m_thread.joinable())
      m_thread.join();
    if (m_started)
      ::WSACleanup();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return m_port; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }
  std::vector<std::string> Heads() const {
    // The copy is made under the lock because Serve appends heads from its own thread.
    std::lock_guard lock(m_mutex);
    return m_heads;
  }

 private:
  void Serve() {
    for (;;) {
      SOCKET connection = ::accept(m_listener, nullptr, nullptr);
      if (connection == INVALID_SOCKET)
        return;
      DWORD timeoutMs = 10000;  // a client that sends nothing cannot hold the server
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
                   sizeof timeoutMs);
      std::string head;
      char buffer[1024];
      // Reads until the blank line that ends the head, or 64 KiB. A closed connection or the 10 s
      // timeout also stops the loop, and whatever arrived is still recorded and answered.
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        int n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
          break;
        head.append(buffer, static_cast<size_t>(n));
      }
      {
        // The head is recorded before the reply is made, so it is there even when the reply cannot
        // be sent.
        std::lock_guard lock(m_mutex);
        m_heads.push_back(head);
      }
      std::string reply = m_reply(head);
      // Without trickle, bodyAt is the whole reply and everything goes out without pauses. With
      // it, a head plus a 160-byte body goes as one send for the head, then 80 two-byte pieces
      // each preceded by 100 ms, about 8 s in all.
      const size_t bodyAt = m_trickle ? reply.find("\r\n\r\n") + 4 : reply.size();
      for (size_t sent = 0; sent < reply.size();) {
        size_t piece = sent < bodyAt ? bodyAt - sent : std::min<size_t>(2, reply.size() - sent);
        if (sent >= bodyAt)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // send may take fewer bytes than offered, so sent advances only by what actually went out.
        int n = ::send(connection, reply.data() + sent, static_cast<int>(piece), 0);
        if (n <= 0)
          break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(connection, SD_SEND);
      // After its sending side is shut down, the server reads until the client closes. The socket
      // is therefore closed only after the client is done with the connection.
      while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
      }
      ::closesocket(connection);
    }
  }

  Reply m_reply;
  bool m_trickle = false;
  bool m_started = false;
  SOCKET m_listener = INVALID_SOCKET;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_heads;
};

// Every byte value, so a text-mode write ("\n" to "\r\n") or a lost byte shows.
const std::string kBody = [] {
  // Because 7 is odd, i * 7 + 3 modulo 256 takes each byte value once in every 256 indices. Index
  // 1 gives 10, the '\n' a text-mode write would expand.
  std::string body(5000, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return body;
}();

std::string Response(const std::string& status, const std::string& headers,
                     const std::string& body) {
  // "Connection: close" ends every header block, matching the server's one request per connection,
  // so the client reads a body without a length to the connection's end.
  return "HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
}

std::string WithLength(const std::string& status, const std::string& body,
                       const std::string& headers = "") {
  return Response(status, headers + "Content-Length: " + std::to_string(body.size()) + "\r\n",
                  body);
}

// The request's path (without its query), and the offset of its "Range: bytes=N-"
// header, if any.
std::string Target(const std::string& head) {
  // For "GET /db.zip?v=2 HTTP/1.1", start lands past the first space and the target runs to the
  // next space, giving "/db.zip?v=2". The query is then cut off, leaving "/db.zip".
  size_t start = head.find(' ') + 1;
  std::string target = head.substr(start, head.find(' ', start) - start);
  return target.substr(0, target.find('?'));
}
std::optional<size_t> RangeStart(const std::string& head) {
  size_t at = head.find("\r\nRange: bytes=");
  if (at == std::string::npos)
    return std::nullopt;
  // 15 is the length of "\r\nRange: bytes=". stoul reads the digits up to the '-', so
  // "bytes=1000-" gives 1000.
  return std::stoul(head.substr(at + 15));
}

// Routes by path: /db.zip always answers in full, even to a Range request. /resumable honours a
// Range, /no-length omits Content-Length, /private answers 401, and anything else gets 404.
std::string Route(const std::string& head) {
  const std::string target = Target(head);
  if (target == "/db.zip")
    return WithLength("200 OK", kBody);
  if (target == "/resumable") {
    std::optional<size_t> from = RangeStart(head);
    // An offset at or past the end falls back to the whole body with 200.
    if (!from || *from >= kBody.size())
      return WithLength("200 OK", kBody);
    // For offset 1000 this is a 4000-byte 206 with "Content-Range: bytes 1000-4999/5000".
    return WithLength("206 Partial Content", kBody.substr(*from),
                      "Content-Range: bytes " + std::to_string(*from) + "-" +
                          std::to_string(kBody.size() - 1) + "/" + std::to_string(kBody.size()) +
                          "\r\n");
  }
  if (target == "/no-length")
    return Response("200 OK", "", kBody);
  if (target == "/private")
    return WithLength("401 Unauthorized", "denied", "WWW-Authenticate: Basic realm=\"db\"\r\n");
  return WithLength("404 Not Found", "no such file");
}

void SetUpFetch(CHttpDownload& download, RecordingSink& sink, const std::string& url,
                const fs::path& local, int32_t resumeOffset = 0, int access = kAccessDirect) {
  // Only the URL, the local path, the access mode and the resume offset vary in these tests. Every
  // other Setup argument is fixed as shown.
  download.Setup(&sink, url, Str(local), "", "", "", "", "", access, 0, 0, 0, 0.0, resumeOffset);
}

struct FetchCase {
  const char* what;
  std::string target;
  int32_t resumeOffset;
  std::optional<std::string> existing;  // the local file before the transfer
  uint32_t code;
  intptr_t detail;
  std::optional<std::string> file;  // afterwards; nullopt: deleted
  uintptr_t sizeLength;             // WM_DOWNLOAD_SIZE
  intptr_t sizeOffset;
  bool percents;  // 100 % reached, by whole-percent steps
};

void PrintTo(const FetchCase& c, std::ostream* os) {
  *os << c.what;
}

class WinInetFetch : public ::testing::TestWithParam<FetchCase> {};

TEST_P(WinInetFetch, RepliesEndInTheirCompletionAndFile) {
  const FetchCase& c = GetParam();
  // Each case gets its own server, so Heads() holds only this case's request.
  LoopbackServer server(Route);
  ASSERT_NE(server.Port(), 0);
  TempDir tmp;
  const fs::path local = tmp / "db.zip";
  if (c.existing)
    WriteFileBytes(local, Bytes(*c.existing));

  RecordingSink sink;
  CHttpDownload download;
  SetUpFetch(download, sink, server.Url(c.target), local, c.resumeOffset);
  // Start(true) runs the transfer on the calling thread. An empty return means nothing was refused
  // up front, and the outcome arrives through the sink.
  ASSERT_EQ(download.Start(true), "");
  ExpectCompletion(sink, c.code, c.detail);
  if (c.file) {
    ASSERT_TRUE(fs::exists(local));
    // The comparison goes through == rather than EXPECT_EQ, so a failure does not print 5000 bytes
    // of binary.
    EXPECT_TRUE(ReadFileText(local) == *c.file) << "the file differs from the resource";
  } else {
    EXPECT_FALSE(fs::exists(local));
  }
  // A status failure is not checked for a size message. Every other case must post exactly one.
  if (c.code != DL_ERR_STATUS) {
    auto sizes = Of(sink, WM_DOWNLOAD_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].wParam, c.sizeLength);
    EXPECT_EQ(sizes[0].lParam, c.sizeOffset);
  }
  auto percents = Of(sink, WM_DOWNLOAD_PERCENT);
  if (c.percents) {
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back().wParam, 100u);
    // The reported percentages must never decrease on the way to 100.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end(),
                               [](const auto& a, const auto& b) { return a.wParam <= b.wParam; }));
  } else {
    EXPECT_TRUE(percents.empty());
  }

  // A resumed request carries the Range header, as text, and a fresh one none.
  auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  // A resumed case must send its offset as "Range: bytes=N-", and a fresh one no Range header at
  // all.
  EXPECT_EQ(RangeStart(heads[0]),
            c.resumeOffset ? std::optional<size_t>(c.resumeOffset) : std::nullopt);
  download.Stop();
}

// Filler for a pre-existing local file, so any of its bytes left behind in the result shows up.
const std::string kJunk(5000, '#');

// In "resume_206_keeps_the_first_bytes", the first 1000 bytes already match and the junk after
// them must be overwritten, so the size reports 4000 at offset 1000. In
// "range_ignored_200_starts_over", /db.zip answers 200 to the Range and the file is rewritten from
// the start. The 401 case completes as DL_OK with an empty file, and its size of 6 is the length
// of "denied".
INSTANTIATE_TEST_SUITE_P(
    Table, WinInetFetch,
    ::testing::Values(
        FetchCase{"ok_200", "/db.zip", 0, std::nullopt, DL_OK, 0, kBody, 5000, 0, true},
        FetchCase{"replaces_an_existing_file", "/db.zip", 0, kJunk, DL_OK, 0, kBody, 5000, 0, true},
        FetchCase{"resume_206_keeps_the_first_bytes", "/resumable", 1000,
                  kBody.substr(0, 1000) + kJunk, DL_OK, 0, kBody, 4000, 1000, true},
        FetchCase{"range_ignored_200_starts_over", "/db.zip", 1000, kJunk, DL_OK, 0, kBody, 5000, 0,
                  true},
        FetchCase{"not_found_404", "/missing.zip", 0, std::nullopt, DL_ERR_STATUS, 404,
                  std::nullopt, 0, 0, false},
        FetchCase{"no_length_no_percent", "/no-length", 0, std::nullopt, DL_OK, 0, kBody, 0, 0,
                  false},
        FetchCase{"unauthorised_401_leaves_the_file_empty", "/private", 0, std::nullopt, DL_OK, 0,
                  std::string(), 6, 0, false}),
    [](const auto& info) { return std::string(info.param.what); });

// A body below the low-speed bound (shortened to a second here) ends as a failed read
// through the shared read loop; it would otherwise end after 8 s with success. A body
// past its cap fails the same way.
TEST(WinInet, ABodyBelowTheLowSpeedBoundOrPastItsCapIsAFailedRead) {
  // 160 bytes trickled at 2 bytes per 100 ms is 20 bytes a second, far below the bound set below.
  LoopbackServer slow(
      [](const std::string&) { return WithLength("200 OK", std::string(160, 't')); }, true);
  ASSERT_NE(slow.Port(), 0);
  TempDir tmp;
  const fs::path local = tmp / "db.zip";
  RecordingSink sink;
  CHttpDownload download;
  download.SetLowSpeedBound({1024, 1});
  SetUpFetch(download, sink, slow.Url("/db.zip"), local);
  ASSERT_EQ(download.Start(true), "");
  // Exactly one finished message is expected, and the failed read leaves no local file.
  auto completion = Of(sink, WM_DOWNLOAD_FINISHED);
  ASSERT_EQ(completion.size(), 1u);
  EXPECT_EQ(completion[0].wParam, DL_ERR_READ);
  EXPECT_FALSE(fs::exists(local));
  download.Stop();

  // A second server and the same download object, reused after Stop, with the sink cleared so only
  // the new messages count.
  LoopbackServer server(Route);
  sink.Clear();
  SetUpFetch(download, sink, server.Url("/db.zip"), local);
  // The 4096-byte cap is below the 5000-byte body, so the read fails with EFBIG and the partial
  // file is removed.
  download.SetMaxBodyBytes(4096);
  ASSERT_EQ(download.Start(true), "");
  ExpectCompletion(sink, DL_ERR_READ, EFBIG);
  EXPECT_FALSE(fs::exists(local));
}

// A file with another name (a hard link) is not emptied through the local path.
TEST(WinInet, AHardLinkAtTheLocalPathIsNeverEmptied) {
  LoopbackServer server(Route);
  TempDir tmp;
  const fs::path local = tmp / "db.zip", outside = tmp / "outside.txt";
  WriteText(outside, "keep");
  // local and outside now name one file, so emptying local would also empty outside.
  ASSERT_TRUE(::CreateHardLinkW(local.wstring().c_str(), outside.wstring().c_str(), nullptr));
  RecordingSink sink;
  CHttpDownload download;
  SetUpFetch(download, sink, server.Url("/db.zip"), local);
  const std::string text = download.Start(true);
  // rfind from position 0 tests that the text starts with this prefix.
  EXPECT_EQ(text.rfind("An error occured while opening the file to be downloaded, Error:", 0), 0u)
      << text;
  EXPECT_EQ(ReadFileText(outside), "keep");
  // No request reached the server, so the refusal came before any connection.
  EXPECT_TRUE(server.Heads().empty());
}

TEST(WinInet, TheRequestIsAFreshGetAsTheProgramSendsIt) {
  LoopbackServer server(Route);
  TempDir tmp;
  RecordingSink sink;
  CHttpDownload download;
  // The program's own settings: the system's preconfigured access.
  SetUpFetch(download, sink, "127.0.0.1:" + std::to_string(server.Port()) + "/db.zip?v=2",
             tmp / "db.zip", 0, kAccessPreconfig);
  ASSERT_EQ(download.Start(true), "");
  ExpectCompletion(sink, DL_OK, 0);
  EXPECT_EQ(download.Url(), server.Url("/db.zip?v=2")) << "a URL without a scheme is HTTP";

  auto heads = server.Heads();
  ASSERT_EQ(heads.size(), 1u);
  const std::string& head = heads[0];
  // The query string travels in the request line, and the request is plain GET over HTTP/1.1.
  EXPECT_TRUE(head.starts_with("GET /db.zip?v=2 HTTP/1.1\r\n")) << head;
  for (const char* line :
       {"\r\nAccept: */*\r\n", "\r\nUser-Agent: Update\r\n", "\r\nPragma: no-cache\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line << " missing from\n" << head;
  download.Stop();
}

TEST(WinInet, AServerThatCannotBeReachedIsAConnectFailure) {
  int port = 0;
  {
    // The reply is never used. The server only borrows a port from the system and releases it when
    // it goes out of scope.
    LoopbackServer closed([](const std::string&) { return std::string(); });
    port = closed.Port();
  }  // nothing listens there any more
  ASSERT_NE(port, 0);
  TempDir tmp;
  RecordingSink sink;
  CHttpDownload download;
  SetUpFetch(download, sink, "http://127.0.0.1:" + std::to_string(port) + "/db.zip",
             tmp / "db.zip");
  ASSERT_EQ(download.Start(true), "");
  // The failure is expected as DL_ERR_CONNECT carrying WinInet's own error code, with no local
  // file left behind.
  ExpectCompletion(sink, DL_ERR_CONNECT, ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_FALSE(fs::exists(tmp / "db.zip"));
}

// Asks for the abort where the program's Open button would: before the request goes.
class AbortingDownload : public CHttpDownload {
 protected:
  // Calls RequestAbort from the hook that runs before the request is sent. The test below expects
  // DL_ABORTED and no request at the server.
  bool OnBeforeRequest() override {
    RequestAbort();
    return true;
  }
};

TEST(WinInet, AnAbortBeforeTheRequestKeepsTheEmptyFileAndSendsNothing) {
  LoopbackServer server(Route);
  TempDir tmp;
  RecordingSink sink;
  AbortingDownload download;
  SetUpFetch(download, sink, server.Url("/db.zip"), tmp / "db.zip");
  ASSERT_EQ(download.Start(true), "");
  ExpectCompletion(sink, DL_ABORTED, 0);
  // The local file was already created empty before the hook ran, and the abort keeps it.
  ASSERT_TRUE(fs::exists(tmp / "db.zip"));
  EXPECT_EQ(fs::file_size(tmp / "db.zip"), 0u);
  download.Stop();
  EXPECT_TRUE(server.Heads().empty());
}

TEST(WinInet, AnAsynchronousStartRunsOnItsOwnThread) {
  LoopbackServer server(Route);
  TempDir tmp;
  RecordingSink sink;
  CHttpDownload download;
  SetUpFetch(download, sink, server.Url("/db.zip"), tmp / "db.zip");
  // Start(false) returns at once, and the transfer runs on the download's own thread.
  ASSERT_EQ(download.Start(false), "");
  // A bound against hanging, not a timing check.
  for (int i = 0; i < 3000 && !download.Finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(download.Finished());
  // Stop comes before the sink is read, once Finished reports the end.
  download.Stop();
  ExpectCompletion(sink, DL_OK, 0);
  EXPECT_TRUE(ReadFileText(tmp / "db.zip") == kBody);
}

TEST(WinInet, AFileThatCannotBeWrittenIsRefusedBeforeAnyRequest) {
  LoopbackServer server(Route);
  TempDir tmp;
  RecordingSink sink;
  CHttpDownload download;
  // A folder stands where the file would go.
  fs::create_directory(tmp / "db.zip");
  SetUpFetch(download, sink, server.Url("/db.zip"), tmp / "db.zip");
  std::string error = download.Start(true);
  // Opening a folder as the file fails with ERROR_ACCESS_DENIED, appended to the message in
  // decimal.
  EXPECT_EQ(error, "An error occured while opening the file to be downloaded, Error:" +
                       std::to_string(ERROR_ACCESS_DENIED));
  // The refusal reaches the caller only as Start's returned text: nothing is posted to the sink
  // and no request is sent.
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_TRUE(server.Heads().empty());
}

}  // namespace
}  // namespace tessaly
