// `check-online` and `update --url` through the built executable, against a server
// on 127.0.0.1 inside the test and the virtual detector.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/unpack.h"
#include "support/local_server.h"
#include "support/run_process.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunProcess;
using testing::TempDir;

size_t Lines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

bool IsEmptyFolder(const fs::path& folder) {
  return fs::is_directory(folder) && fs::directory_iterator(folder) == fs::directory_iterator();
}

// Serves fixed bodies by path (404 for the rest), and one slow archive, from a folder
// of its own.
class CliOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(work);
    // An archive that comes a few bytes at a time, for far longer than any test.
    server.Http().Get("/slow/db.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t{1} << 20, "application/zip",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 return sink.write("zzzz", 4);
                               });
    });
    bodies.Attach(server.Http());
    ASSERT_TRUE(server.Start());
  }
  void Serve(const std::string& path, std::string body) { bodies.Serve(path, std::move(body)); }

  TempDir dir;
  fs::path work = dir / "work";
  const std::string sim = "--simulate=" + (dir / "sim").string();
  testing::FixedBodies bodies;  // before the server, which answers from it until it stops
  testing::LocalServer server;
};

// ---- check-online -------------------------------------------------------------------------

TEST_F(CliOnline, CheckOnlineShowsWhatTheListNames) {
  const std::string archiveUrl = "http://db.example/files/SableHarbor_20261201.zip";
  Serve("/list.txt", "20261201\r\n" + archiveUrl + "\r\n");
  const std::vector<std::string> common = {"check-online", "--url", server.Url("/list.txt"),
                                           "--work-folder", work.string()};

  auto text = RunProcess(TESSALY_TOOL, common);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out,
            "Internet vesion:20261201\n"
            "online version: 20261201\n"
            "database url:   " +
                archiveUrl + "\n");
  EXPECT_EQ(text.err, "");

  std::vector<std::string> json = {"--json"};
  json.insert(json.end(), common.begin(), common.end());
  auto j = RunProcess(TESSALY_TOOL, json);
  ASSERT_EQ(j.exitCode, 0) << j.err;
  auto parsed = nlohmann::json::parse(j.out);
  EXPECT_EQ(parsed["result"], "success");
  EXPECT_EQ(parsed["url"], server.Url("/list.txt"));
  EXPECT_EQ(parsed["label"], "Internet vesion:20261201\n");  // line 1 as read
  EXPECT_EQ(parsed["online_version"], 20261201);
  EXPECT_EQ(parsed["database_url"], archiveUrl);
  // The list's file is read and deleted.
  EXPECT_TRUE(IsEmptyFolder(work));
}

// The list's lines are the server's text: the terminal is shown escape sequences, it
// never receives them. --json carries the text as it came (JSON escapes it itself).
TEST_F(CliOnline, CheckOnlineShowsControlCharactersOfTheListVisibly) {
  const std::string title = "\x1b]0;owned\x07";
  Serve("/list.txt", "20261201" + title +
                         "\r\nhttp://db.example/\x1b[2Jdb\x9b"
                         "1m.zip\r\n");
  auto r = RunProcess(TESSALY_TOOL, {"check-online", "--url", server.Url("/list.txt"),
                                     "--work-folder", work.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Internet vesion:20261201\\x1b]0;owned\\x07\n"
            "online version: 20261201\n"
            "database url:   http://db.example/\\x1b[2Jdb\\u009b1m.zip\n");
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);

  auto j = RunProcess(TESSALY_TOOL, {"--json", "check-online", "--url", server.Url("/list.txt"),
                                     "--work-folder", work.string()});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  EXPECT_EQ(j.out.find('\x1b'), std::string::npos);
  auto parsed = nlohmann::json::parse(j.out);
  EXPECT_EQ(parsed["label"], "Internet vesion:20261201" + title + "\n");
  EXPECT_EQ(parsed["database_url"], "http://db.example/\x1b[2Jdb\u009b1m.zip");
}

// A link planted under the list's name "Tmp" is never written or read through.
TEST_F(CliOnline, CheckOnlineNeverWritesThroughALinkNamedLikeTheList) {
  Serve("/list.txt", "20261201\r\nhttp://db.example/db.zip\r\n");
  const fs::path outside = dir / "outside";
  fs::create_directory(outside);
  testing::WriteFileBytes(outside / "keep.txt", {'k', 'e', 'e', 'p'});
  for (const fs::path& target : {outside / "keep.txt", outside / "new.txt"}) {
    SCOPED_TRACE(target.string());
    fs::create_symlink(target, work / "Tmp");
    auto r = RunProcess(TESSALY_TOOL, {"check-online", "--url", server.Url("/list.txt"),
                                       "--work-folder", work.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_EQ(testing::ReadFileText(outside / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    fs::remove(work / "Tmp");
  }
}

TEST_F(CliOnline, CheckOnlineFailuresExitOneWithOneLine) {
  Serve("/one-line.txt", "20261201\r\n");
  // Two good lines, then far more than any list: not a list, and not read to its end.
  Serve("/huge.txt", "20261201\r\nhttp://db.example/db.zip\r\n" + std::string(1 << 20, '#'));
  Serve("/no-digits.txt", "newest\nhttp://db.example/db.7z\n");
  struct Case {
    const char* name;
    std::string url;
    int exitCode;
    const char* text;  // on stderr when failing, else the JSON's label
    int version;
  };
  const Case cases[] = {
      {"404", server.Url("/missing.txt"), 1, "Access database failed,please updated by local file!",
       -1},
      {"one line", server.Url("/one-line.txt"), 1,
       "Access database failed,please updated by local file!", -1},
      {"far longer than a list", server.Url("/huge.txt"), 1,
       "Access database failed,please updated by local file!", -1},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/list.txt",
       1, "Access database failed,please updated by local file!", -1},
      // A list whose line 1 has no number is still a list: version 0.
      {"no digits", server.Url("/no-digits.txt"), 0, "Internet vesion:newest\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunProcess(TESSALY_TOOL,
                        {"--json", "check-online", "--url", c.url, "--work-folder", work.string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    auto parsed = nlohmann::json::parse(r.out);
    EXPECT_EQ(parsed["online_version"], c.version);
    if (c.exitCode == 0) {
      EXPECT_EQ(parsed["label"], c.text);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(parsed["result"], "failure");
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
      // Without --json nothing goes to stdout.
      auto plain = RunProcess(TESSALY_TOOL,
                              {"check-online", "--url", c.url, "--work-folder", work.string()});
      EXPECT_EQ(plain.exitCode, 1);
      EXPECT_EQ(plain.out, "");
      EXPECT_EQ(Lines(plain.err), 1u) << plain.err;
    }
    EXPECT_TRUE(IsEmptyFolder(work));
  }
}

// ---- update --url -------------------------------------------------------------------------

// The demo package in a zip archive made by 7-Zip; empty without 7-Zip.
std::string DemoArchive(const fs::path& scratch) {
  std::string folder = PathArchiverLocator().ArchiverFolder(Archiver::kSevenZip);
  std::string program;
  for (std::string_view name : ArchiverPrograms(Archiver::kSevenZip)) {
    if (!folder.empty() &&
        IsUsableArchiverProgram(Archiver::kSevenZip, folder + "/" + std::string(name))) {
      program = folder + "/" + std::string(name);
      break;
    }
  }
  if (program.empty())
    return {};
  fs::create_directories(scratch / "src" / "db");
  fs::copy_file(TESSALY_DEMO_PACKAGE, scratch / "src" / "db" / "SableHarbor.dqx");
  auto r =
      RunProcess(program, {"a", (scratch / "db.zip").string(), (scratch / "src").string() + "/."});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  auto bytes = ReadFileBytes(scratch / "db.zip");
  return {bytes.begin(), bytes.end()};
}

int ProbedDbVersion(const std::string& sim) {
  auto probe = RunProcess(TESSALY_TOOL, {sim, "--json", "probe"});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  return nlohmann::json::parse(probe.out)["db_version"];
}

TEST_F(CliOnline, UpdateFromUrlDownloadsUnpacksAndWrites) {
  const std::string archive = DemoArchive(dir / "scratch");
  if (archive.empty())
    GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
  Serve("/files/SableHarbor.zip", archive);
  const std::string url = server.Url("/files/SableHarbor.zip");

  ASSERT_EQ(ProbedDbVersion(sim), 20261120);
  auto r = RunProcess(TESSALY_TOOL, {sim, "update", "--url", url, "--work-folder", work.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Update Successfully!\n");
  // The download's text, then unpacking, then the writing, in that order.
  size_t downloaded = r.err.find("Updated percent100.00% Speed");
  size_t unpacking = r.err.find("Decompressing database\u2026");
  size_t written = r.err.find("100.00%  ");
  EXPECT_NE(downloaded, std::string::npos) << r.err;
  EXPECT_NE(unpacking, std::string::npos) << r.err;
  EXPECT_NE(written, std::string::npos) << r.err;
  EXPECT_LT(downloaded, unpacking);
  EXPECT_LT(unpacking, written);
  // Neither the archive nor the work folder TmpTmp stays.
  EXPECT_TRUE(IsEmptyFolder(work));
  EXPECT_EQ(ProbedDbVersion(sim), 20261201);

  // Again with --json: the same report as `update FILE`, with the download's facts.
  auto j = RunProcess(TESSALY_TOOL,
                      {sim, "--json", "update", "--url", url, "--work-folder", work.string()});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  auto parsed = nlohmann::json::parse(j.out);
  EXPECT_EQ(parsed["result"], "success");
  EXPECT_EQ(parsed["message"], "Update Successfully!");
  EXPECT_GT(parsed["bytes"].get<uint32_t>(), 0u);
  EXPECT_EQ(parsed["url"], url);
  EXPECT_EQ(parsed["archive_length"], archive.size());
  EXPECT_TRUE(IsEmptyFolder(work));
}

// --verify on the download road: the package is gone with the work folder by the time
// the detector is back, and what was written is still read back against it.
TEST_F(CliOnline, UpdateFromUrlWithVerifyReadsBackWhatWasWritten) {
  const std::string archive = DemoArchive(dir / "scratch");
  if (archive.empty())
    GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
  Serve("/files/SableHarbor.zip", archive);
  const std::string url = server.Url("/files/SableHarbor.zip");
  auto r = RunProcess(
      TESSALY_TOOL, {sim, "--sim-restart-ms=20", "--sim-fault=corrupt-write:10", "--json", "update",
                     "--url", url, "--verify", "--work-folder", work.string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  auto parsed = nlohmann::json::parse(r.out);
  EXPECT_EQ(parsed["verify"]["result"], "differs");
  EXPECT_EQ(parsed["verify"]["page"], 2);
  EXPECT_TRUE(IsEmptyFolder(work));
}

TEST_F(CliOnline, UpdateFromUrlFailuresExitOneAndWriteNothing) {
  Serve("/files/db.tar", "not a known archive");
  struct Case {
    const char* name;
    std::string url;
    const char* message;
  };
  const Case cases[] = {
      {"404", server.Url("/files/db.zip"), "Error! Please update by local file!"},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/db.zip",
       "Error! Please update by local file!"},
      {"refused name", server.Url("/files/db.tar"), "Can not Find Update File!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r =
        RunProcess(TESSALY_TOOL, {sim, "update", "--url", c.url, "--work-folder", work.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The failure is the last line; a finished download may have shown its text before.
    const std::string last = "tessaly-tool: " + std::string(c.message) + "\n";
    EXPECT_TRUE(r.err.size() >= last.size() &&
                r.err.compare(r.err.size() - last.size(), last.size(), last) == 0)
        << r.err;
    EXPECT_TRUE(IsEmptyFolder(work));
  }
  EXPECT_EQ(ProbedDbVersion(sim), 20261120);
}

// ---- update --url, interrupted --------------------------------------------------------------

// The tool started in the background, its output in files, with PATH as given.
class BackgroundTool {
 public:
  BackgroundTool(const std::vector<std::string>& args, const std::string& path,
                 const fs::path& outputs)
      : m_out(outputs / "out.txt"), m_err(outputs / "err.txt") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "PATH=", 5) != 0)
        env.emplace_back(*e);
    env.push_back("PATH=" + path);
    std::vector<std::string> argv = {TESSALY_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvp, envp;
    for (std::string& a : argv)
      argvp.push_back(a.data());
    argvp.push_back(nullptr);
    for (std::string& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(argvp[0], argvp.data(), envp.data());
      ::_exit(127);
    }
  }
  ~BackgroundTool() {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  void Signal(int signal) { ::kill(m_pid, signal); }
  // Its exit code; nullopt (and the tool killed) when it does not end within the
  // bound, which only guards against hanging.
  std::optional<int> Wait() {
    for (int i = 0; i < 6000 && !m_status; ++i) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_status = status;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!m_status)
      return std::nullopt;
    return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
  }
  std::string Err() const { return testing::ReadFileText(m_err); }
  std::string Out() const { return testing::ReadFileText(m_out); }

 private:
  fs::path m_out, m_err;
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

bool WaitFor(const fs::path& path) {
  for (int i = 0; i < 3000; ++i) {  // a bound against hanging, not a timing check
    if (fs::exists(fs::symlink_status(path)))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// SIGINT or SIGTERM while the archiver unpacks, or while the archive still comes: the
// transfer and the archiver end, what the run made is removed, nothing is written,
// and one line says so (exit 1).
TEST_F(CliOnline, UpdateFromUrlStoppedBySignalLeavesNothingOfItsRun) {
  // An archiver on PATH that unpacks a little, tells its process id, and runs on.
  const fs::path bin = dir / "bin", pidFile = dir / "archiver-pid";
  fs::create_directories(bin);
  const std::string script =
      "#!/bin/sh\nPATH=/usr/bin:/bin\n"
      "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
      "head -c 1000000 /dev/zero > \"$out/part.bin\"\n"
      "echo $$ > \"" +
      pidFile.string() + ".tmp\" && mv \"" + pidFile.string() + ".tmp\" \"" + pidFile.string() +
      "\"\nexec sleep 120\n";
  testing::WriteFileBytes(bin / "7z", std::vector<uint8_t>(script.begin(), script.end()));
  fs::permissions(bin / "7z", fs::perms::owner_all);
  Serve("/files/db.zip", "not looked at by this archiver");
  struct Case {
    const char* name;
    std::string url;
    fs::path reached;  // exists once the run is where it is to be stopped
    int signal;
  };
  const Case cases[] = {
      {"SIGINT while unpacking", server.Url("/files/db.zip"), pidFile, SIGINT},
      {"SIGTERM while unpacking", server.Url("/files/db.zip"), pidFile, SIGTERM},
      {"SIGINT while downloading", server.Url("/slow/db.zip"), work / "TmpArchive" / "db.zip",
       SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pidFile);
    BackgroundTool tool({sim, "update", "--url", c.url, "--work-folder", work.string()},
                        bin.string(), dir.Path());
    ASSERT_TRUE(WaitFor(c.reached)) << tool.Err();
    std::optional<pid_t> archiver;
    if (c.reached == pidFile)
      archiver = std::stoi(testing::ReadFileText(pidFile));
    tool.Signal(c.signal);
    std::optional<int> code = tool.Wait();
    ASSERT_TRUE(code.has_value()) << "the tool did not end";
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(tool.Out(), "");
    const std::string err = tool.Err();
    const std::string last = "tessaly-tool: interrupted: the update was stopped\n";
    EXPECT_TRUE(err.size() >= last.size() &&
                err.compare(err.size() - last.size(), last.size(), last) == 0)
        << err;
    EXPECT_TRUE(IsEmptyFolder(work));
    if (archiver) {
      errno = 0;
      EXPECT_EQ(::kill(*archiver, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
  EXPECT_EQ(ProbedDbVersion(sim), 20261120);
}

TEST_F(CliOnline, FileAndUrlAreUsageErrors) {
  const std::string url = server.Url("/db.zip");
  const std::vector<std::vector<std::string>> cases = {
      {sim, "update", TESSALY_DEMO_PACKAGE, "--url", url},
      {sim, "update"},
      {sim, "update", TESSALY_DEMO_PACKAGE, "--work-folder", work.string()},
      {sim, "update", "--url", url, "--work-folder", (dir / "missing").string()},
      {sim, "update", "--url", "ftp://127.0.0.1/db.zip"},
  };
  for (const auto& args : cases) {
    std::string line;
    for (const std::string& a : args)
      line += a + " ";
    SCOPED_TRACE(line);
    auto r = RunProcess(TESSALY_TOOL, args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
  }
  // Nothing ran: the virtual detector's state folder was never made.
  EXPECT_FALSE(fs::exists(dir / "sim"));
}

}  // namespace
}  // namespace tessaly
