// The window's online road against a version-list and archive server on 127.0.0.1: the
// list fetched after the probe, Update downloading, unpacking with the real 7-Zip and
// writing, the list transfer stopped by a new probe or by closing, and a close that
// does not wait on an archiver that never ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>
#include <regex>

#include "download/unpack.h"
#include "identify/version_source.h"
#include "support/local_server.h"
#include "support/run_process.h"
#include "window_rig.h"

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using window::ControlId;

// A device brand field that has a version list in the test's table while this build's
// own brand has none: the list is looked up only once a probe has read it.
constexpr const char* kOnlineBrand = "Sable Harbor-online";

// The version-list server and the archive server in one, with a version list for
// kOnlineBrand in place for its lifetime.
class OnlineServer {
 public:
  OnlineServer() {
    EXPECT_TRUE(m_server.Start());
    m_sources = std::make_unique<ScopedVersionListSources>(std::vector<VersionListSource>{
        {kOnlineBrand, "127.0.0.1:" + std::to_string(m_server.Port()), "/list.txt"}});
  }
  ~OnlineServer() {
    m_release = true;  // stalled replies end, so the server can stop
    m_server.StopServer();
  }
  httplib::Server& Http() { return m_server.Http(); }
  std::string Url(const std::string& path) const { return m_server.Url(path); }
  // A reply that sends one byte every 20 ms until the client has gone.
  void Stall(httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
      while (!m_release) {
        if (!sink.write("0", 1)) {
          m_clientGone = true;
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    });
  }
  bool ClientGone() const { return m_clientGone; }

 private:
  LocalServer m_server;
  std::unique_ptr<ScopedVersionListSources> m_sources;
  std::atomic<bool> m_release{false};
  std::atomic<bool> m_clientGone{false};
};

// The program's folder (version list, archive, work folder) inside the test's own.
struct TestAppFolder {
  TestAppFolder() { fs::create_directories(path); }
  TempDir tmp;
  fs::path path = tmp / "app";
  ScopedAppFolder scoped{path.string()};
};

// A detector whose brand has a version list, probed.
bool OpenOnOnlineDetector(WindowRig& rig, window::WindowOptions options = {}) {
  rig.AddDetector();
  std::array<uint8_t, sim::kSimPageBytes> identity{};
  const std::string brand = kOnlineBrand;
  std::copy(brand.begin(), brand.end(), identity.begin());
  if (!rig.detector->WritePage(0, 0x70, identity))
    return false;
  rig.Open(std::move(options));
  return rig.Probe();
}

bool LabelStartsWith(WindowRig& rig, std::string_view text) {
  return rig.view.fileLabel.starts_with(text);
}

// The whole road: probe, list, Update downloading with the speed text, unpacking,
// writing, clean-up.
TEST(WindowOnline, UpdateDownloadsUnpacksAndWritesTheListedArchive) {
  TestAppFolder app;
  // The package sits in a subfolder, beside an incompressible filler that makes the body
  // long enough for the downloader's once-a-second speed report.
  const fs::path src = app.tmp / "src";
  fs::create_directories(src / "db");
  WriteFileBytes(src / "db" / "SableHarbor.dqx", pkgwriter::BuildPackage(SmallPackage()).bytes);
  std::vector<uint8_t> filler(40 * 1024);
  std::mt19937 rng(7);
  for (auto& b : filler)
    b = static_cast<uint8_t>(rng());
  WriteFileBytes(src / "filler.bin", filler);
  const fs::path zip = app.tmp / "db.zip";
  const std::string folder = PathArchiverLocator().ArchiverFolder(Archiver::kSevenZip);
  ASSERT_FALSE(folder.empty()) << "7-Zip is not on PATH";
  const std::string sevenZip = fs::exists(folder + "/7z") ? folder + "/7z" : folder + "/7zz";
  ASSERT_EQ(RunProcess(sevenZip, {"a", "-tzip", zip.string(), (src / ".").string()}).exitCode, 0);
  const std::vector<uint8_t> archive = ReadFileBytes(zip);
  ASSERT_GT(archive.size(), filler.size());

  OnlineServer server;
  const std::string archiveUrl = server.Url("/db.zip");
  server.Http().Get("/list.txt", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("20261201\r\n" + archiveUrl + "\r\n", "text/plain");
  });
  std::atomic<int> archiveRequests{0};
  server.Http().Get("/db.zip", [&](const httplib::Request&, httplib::Response& res) {
    ++archiveRequests;
    // 1 KiB every 40 ms: well over a second for the whole body.
    res.set_content_provider(archive.size(), "application/zip",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(40));
                               return sink.write(
                                   reinterpret_cast<const char*>(archive.data()) + offset,
                                   std::min<size_t>(length, 1024));
                             });
  });

  WindowRig rig;
  rig.AddDetector();
  std::array<uint8_t, sim::kSimPageBytes> identity{};
  std::copy_n(kOnlineBrand, std::strlen(kOnlineBrand), identity.begin());
  ASSERT_TRUE(rig.detector->WritePage(0, 0x70, identity));
  rig.Open();
  // Our own brand has no list: nothing is fetched before the probe.
  EXPECT_EQ(rig.view.fileLabel, "Please choose the updated file!");
  EXPECT_EQ(rig.dlg->VersionFields().m_nOnlineVersion, -1);
  ASSERT_TRUE(rig.Probe());
  ASSERT_TRUE(rig.view.RunUntil([&] { return LabelStartsWith(rig, "Internet vesion:"); }));
  EXPECT_EQ(rig.view.fileLabel, "Internet vesion:20261201\n");
  EXPECT_EQ(rig.dlg->VersionFields().m_nOnlineVersion, 20261201);
  EXPECT_EQ(rig.dlg->VersionFields().m_strDatabaseUrl, archiveUrl);
  EXPECT_TRUE(rig.view.Enabled(ControlId::kOpen));
  EXPECT_TRUE(rig.view.Enabled(ControlId::kUpdate));
  EXPECT_FALSE(fs::exists(app.path / "Tmp"));

  // The device's 20261120 is older: no question.
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.WaitWorkerEnded());
  ASSERT_EQ(rig.view.BoxTexts(), std::vector<std::string>{"Update Successfully!"});
  EXPECT_EQ(archiveRequests.load(), 1);
  const std::regex during(
      "^Updated percent(\\d+)\\.\\d\\d% Speed\\d+\\.\\d\\dKb/s  Remaining "
      "time(\\d+Minute)?\\d+Second$");
  bool sawDuring = false;
  for (const std::string& t : rig.view.barTexts) {
    std::smatch m;
    sawDuring |= std::regex_match(t, m, during) && std::stoi(m[1]) < 100;
  }
  EXPECT_TRUE(sawDuring);
  EXPECT_NE(
      std::find(rig.view.barTexts.begin(), rig.view.barTexts.end(), "Decompressing database\u2026"),
      rig.view.barTexts.end());
  EXPECT_TRUE(rig.view.barText.starts_with("Updated 100.00%   Time ")) << rig.view.barText;
  EXPECT_EQ(rig.detector->Counters().commands[CMD_END_UPDATE], 1u);
  EXPECT_FALSE(fs::exists(app.path / "TmpTmp"));
  EXPECT_FALSE(fs::exists(app.path / "TmpArchive"));
}

// A probe while a list is fetched stops that transfer before it sets up the new one; the
// stopped transfer's completion counts for nothing.
TEST(WindowOnline, AProbeWhileAListIsFetchedStartsItAgain) {
  TestAppFolder app;
  OnlineServer server;
  std::atomic<int> requests{0};
  server.Http().Get("/list.txt", [&](const httplib::Request&, httplib::Response& res) {
    if (++requests == 1)
      server.Stall(res);
    else
      res.set_content("20261202\r\nhttp://127.0.0.1:1/db.7z\r\n", "text/plain");
  });
  WindowRig rig;
  ASSERT_TRUE(OpenOnOnlineDetector(rig));
  ASSERT_TRUE(rig.view.RunUntil([&] { return requests.load() == 1; }));
  EXPECT_EQ(rig.view.fileLabel, "Searching the database version now,please wait\u2026");
  EXPECT_EQ(rig.dlg->VersionFields().m_nOnlineVersion, 0);
  EXPECT_FALSE(rig.view.Enabled(ControlId::kOpen)) << "Open waits for the list";

  rig.detector->Unplug();
  rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  rig.detector->Replug();
  rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  ASSERT_TRUE(rig.Probe());
  ASSERT_TRUE(rig.view.RunUntil([&] { return LabelStartsWith(rig, "Internet vesion:"); }));
  // The first transfer was ended, not left running beside the second (the server
  // notices at its next write).
  ASSERT_TRUE(rig.view.RunUntil([&] { return server.ClientGone(); }));
  rig.view.RunUntil([] { return false; }, 200);  // anything still queued is handled
  EXPECT_EQ(requests.load(), 2);
  EXPECT_EQ(rig.view.fileLabel, "Internet vesion:20261202\n");
  EXPECT_EQ(rig.dlg->VersionFields().m_nOnlineVersion, 20261202);
  EXPECT_EQ(rig.dlg->VersionFields().m_strDatabaseUrl, "http://127.0.0.1:1/db.7z");
  EXPECT_TRUE(rig.view.Enabled(ControlId::kOpen));
  EXPECT_TRUE(rig.view.Enabled(ControlId::kUpdate));
}

TEST(WindowOnline, AListAnswered404GivesTheAccessFailedLabel) {
  TestAppFolder app;
  OnlineServer server;  // serves no list: 404
  WindowRig rig;
  ASSERT_TRUE(OpenOnOnlineDetector(rig));
  ASSERT_TRUE(rig.view.RunUntil(
      [&] { return rig.view.Enabled(ControlId::kOpen) && !LabelStartsWith(rig, "Searching"); }));
  EXPECT_EQ(rig.view.fileLabel, "Access database failed,please updated by local file!");
  EXPECT_EQ(rig.dlg->VersionFields().m_nOnlineVersion, -1);
  EXPECT_FALSE(rig.view.Enabled(ControlId::kUpdate)) << "no file and no archive to fetch";
  EXPECT_FALSE(fs::exists(app.path / "Tmp"));
  // A file chosen afterwards is updated from as usual.
  rig.view.chosenFile = rig.Package(SmallPackage());
  rig.dlg->OnOpen();
  EXPECT_TRUE(rig.view.Enabled(ControlId::kUpdate));
}

// Closing stops the list transfer: the window goes, and the server sees the client leave.
TEST(WindowOnline, ClosingWhileAListDownloadsEndsTheTransfer) {
  TestAppFolder app;
  OnlineServer server;
  std::atomic<int> requests{0};
  server.Http().Get("/list.txt", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    server.Stall(res);
  });
  WindowRig rig;
  ASSERT_TRUE(OpenOnOnlineDetector(rig));
  // The request has reached the server and its body is on its way.
  ASSERT_TRUE(rig.view.RunUntil([&] { return requests.load() == 1; }));
  EXPECT_TRUE(rig.dlg->Download().Running());
  rig.dlg.reset();
  EXPECT_TRUE(rig.view.RunUntil([&] { return server.ClientGone(); }));
}

// An archiver that never ends must not hold the window's close: the close ends it, and
// the worker with it.
TEST(WindowOnline, CloseEndsAnArchiverThatNeverEnds) {
  TestAppFolder app;
  const fs::path tools = app.tmp / "tools";
  fs::create_directories(tools);
  const fs::path pidFile = app.tmp / "archiver.pid";
  {
    std::ofstream script(tools / "7z");
    script << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\nexec sleep 600\n";
  }
  fs::permissions(tools / "7z", fs::perms::owner_all);
  FolderMapLocator archivers({{Archiver::kSevenZip, tools.string()}});

  OnlineServer server;
  const std::string archiveUrl = server.Url("/db.zip");
  server.Http().Get("/list.txt", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("20261201\r\n" + archiveUrl + "\r\n", "text/plain");
  });
  server.Http().Get("/db.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("not really an archive", "application/zip");
  });
  WindowRig rig;
  window::WindowOptions options;
  options.archivers = &archivers;
  ASSERT_TRUE(OpenOnOnlineDetector(rig, options));
  ASSERT_TRUE(rig.view.RunUntil([&] { return LabelStartsWith(rig, "Internet vesion:"); }));
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.view.RunUntil([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }));
  const pid_t archiver = std::stoi(ReadFileText(pidFile));
  EXPECT_TRUE(rig.dlg->WorkerRunning());
  rig.dlg->Shutdown();
  EXPECT_FALSE(rig.dlg->WorkerRunning());
  EXPECT_EQ(::kill(archiver, 0), -1) << "the archiver was ended";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(fs::exists(app.path / "TmpTmp"));
}

}  // namespace
}  // namespace tessaly::testing
