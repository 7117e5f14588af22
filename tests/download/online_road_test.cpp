// The update worker's download road end to end: CDownloadRoad on the real downloader
// against a server on 127.0.0.1, the real 7-Zip, and the virtual detector. What the
// detector holds, what the worker says, and what is left in the program's folder.
#include "download/download_road.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/download_codes.h"
#include "download/unpack.h"
#include "support/flash_rig.h"
#include "support/local_server.h"
#include "support/recording_update_view.h"
#include "support/run_process.h"
#include "support/test_support.h"
#include "update/worker.h"

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;

// What the file label holds after a version check: a status text, not a file.
const std::string kStatusLabel = "Internet vesion:20261201\n";

// The 7-Zip program on PATH, or empty.
std::string SevenZipProgram() {
  std::string folder = PathArchiverLocator().ArchiverFolder(Archiver::kSevenZip);
  if (folder.empty())
    return {};
  for (std::string_view name : ArchiverPrograms(Archiver::kSevenZip)) {
    std::string path = folder + "/" + std::string(name);
    if (IsUsableArchiverProgram(Archiver::kSevenZip, path))
      return path;
  }
  return {};
}

using Files = std::map<std::string, std::vector<uint8_t>>;  // path inside the archive

std::vector<uint8_t> Text(std::string_view text) {
  return {text.begin(), text.end()};
}

// One worker run on a fresh detector: the window's view and message sink, and a
// downloader with its road.
struct RoadRun {
  explicit RoadRun(const IArchiverLocator& locator) : road(download, sink, &locator) {
    view.label = kStatusLabel;
  }

  UpdateOutcome Run(const std::string& url) {
    UpdateJob job{rig.cmd, rig.device, rig.counters, display, view, stop, url, &road, kBrandSlot};
    return UpdateWorker(job);
  }
  size_t PagesWritten() const {
    return rig.detector->Counters().CommandsSeen(sim::kCodeWritePages);
  }
  std::optional<PostedMessage> Completion() const {
    for (const PostedMessage& m : sink.Messages())
      if (m.msg == WM_DOWNLOAD_FINISHED)
        return m;
    return std::nullopt;
  }
  void ExpectErrorBox(const std::string& text) {
    auto messages = view.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, text);
    EXPECT_EQ(messages[0].caption, "");
    EXPECT_EQ(messages[0].icon, MessageIcon::kError);
  }

  Rig rig;
  RecordingUpdateView view;
  ProgressDisplay display;
  std::atomic<int> stop{0};
  RecordingSink sink;  // the window, receiving the downloader's messages
  CHttpDownload download;
  CDownloadRoad road;
};

// The server, the program's folder and the archiver shared by a test's runs.
class OnlineRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(app);
    m_sevenZip = SevenZipProgram();
    auto& http = server.Http();
    // An endless body in small pieces, so an abort meets it in the middle.
    http.Get("/endless.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t{64} << 20, "application/zip",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                 std::string piece(8192, 'z');
                                 return sink.write(piece.data(), piece.size());
                               });
    });
    bodies.Attach(http);
    ASSERT_TRUE(server.Start());
  }

  bool HaveSevenZip() const { return !m_sevenZip.empty(); }

  // Packs `files` into an archive of the format its name ends in; its bytes.
  std::vector<uint8_t> Pack(const Files& files, const std::string& name,
                            const std::vector<std::string>& options = {}) {
    TempDir src;
    for (const auto& [path, bytes] : files) {
      fs::create_directories((src / path).parent_path());
      WriteFileBytes(src / path, bytes);
    }
    fs::path archive = tmp / name;
    fs::remove(archive);
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive.string());
    args.push_back(src.Path().string() + "/.");
    ProcessResult r = RunProcess(m_sevenZip, args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return ReadFileBytes(archive);
  }

  void Serve(const std::string& path, const std::vector<uint8_t>& bytes) {
    bodies.Serve(path, std::string(bytes.begin(), bytes.end()));
  }
  int Hits() { return bodies.Hits(); }
  std::vector<std::string> AppFolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app))
      names.push_back(e.path().filename().string());
    return names;
  }

  TempDir tmp;
  fs::path app = tmp / "app";  // the program's folder
  ScopedAppFolder appFolder{app.string() + "/"};
  FixedBodies bodies;  // before the server, which answers from it until it stops
  LocalServer server;
  // Only 7-Zip from PATH, whatever else is installed.
  FolderMapLocator sevenZip{
      {{Archiver::kSevenZip, PathArchiverLocator().ArchiverFolder(Archiver::kSevenZip)}}};
  FolderMapLocator noArchiver{{}};

 private:
  std::string m_sevenZip;
};

TEST_F(OnlineRoad, DownloadsUnpacksAndWritesThePackageThenCleansUp) {
  if (!HaveSevenZip())
    GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
  const TestPackage p = MakePackage({500, 400, 300, 200, 100});
  for (const std::string name : {"SableHarbor.zip", "SableHarbor.7z"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> archive =
        Pack({{"readme.txt", Text("notes")}, {"db/2026/SableHarbor.dqx", p.bytes}}, name);
    Serve("/files/" + name, archive);
    RoadRun run(sevenZip);
    UpdateOutcome outcome = run.Run(server.Url("/files/" + name));

    EXPECT_TRUE(outcome.Succeeded()) << outcome.resultText;
    auto messages = run.view.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Update Successfully!");
    EXPECT_EQ(messages[0].caption, "Update Program");
    EXPECT_EQ(messages[0].icon, MessageIcon::kInformation);
    EXPECT_TRUE(CopyMemory(*run.rig.detector) == ExpectedMemory(FreshMemory(), p));
    // The archive and the work folder are gone, and nothing else was left.
    EXPECT_TRUE(AppFolderEntries().empty());

    // The window heard the body's length first and a clean end last.
    auto all = run.sink.Messages();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().msg, WM_DOWNLOAD_SIZE);
    EXPECT_EQ(all.front().wParam, archive.size());
    EXPECT_EQ(all.back().msg, WM_DOWNLOAD_FINISHED);
    EXPECT_EQ(all.back().wParam, DL_OK);
    // Unpacking is announced, then the writing.
    auto texts = run.view.Texts();
    auto decompressing = std::find(texts.begin(), texts.end(), "Decompressing database\u2026");
    auto updating = std::find(texts.begin(), texts.end(), "updating");
    EXPECT_NE(decompressing, texts.end());
    EXPECT_NE(updating, texts.end());
    EXPECT_LT(decompressing, updating);
  }
}

TEST_F(OnlineRoad, AFailedDownloadWritesNothingAndLeavesNothing) {
  struct Case {
    const char* name;
    std::string url;
    uint32_t code;
    std::optional<intptr_t> detail;  // checked when set
  };
  const Case cases[] = {
      {"404", server.Url("/db.zip"), DL_ERR_STATUS, 404},
      {"nothing listens", "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/db.zip",
       DL_ERR_CONNECT, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoadRun run(sevenZip);
    UpdateOutcome outcome = run.Run(c.url);
    EXPECT_EQ(outcome.resultText, "Error! Please update by local file!");
    run.ExpectErrorBox("Error! Please update by local file!");
    auto completion = run.Completion();
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->wParam, c.code);
    if (c.detail) {
      EXPECT_EQ(completion->lParam, *c.detail);
    }
    EXPECT_EQ(run.PagesWritten(), 0u);
    EXPECT_TRUE(AppFolderEntries().empty());
  }
}

TEST_F(OnlineRoad, ArchivesThatYieldNoUsablePackage) {
  if (!HaveSevenZip())
    GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
  pw::PackageContents foreign;
  foreign.segments[2] = pw::PatternBytes(300, 3);
  foreign.brand = {'K', 'y', 'r', 'i', 'n'};
  struct Case {
    const char* name;
    std::vector<uint8_t> archive;
    const IArchiverLocator& archivers;
    std::string expected;
    bool archiveKept;  // for the user to unpack by hand
  };
  const std::vector<Case> cases = {
      {"no package", Pack({{"readme.txt", Text("nothing")}, {"db/notes.txt", Text("n")}}, "a.zip"),
       sevenZip, "Can not Find Update File!", true},
      {"not an archive", Text("<html>moved</html>"), sevenZip, "Can not Find Update File!", true},
      {"no archiver", Pack({{"db.dqx", MakePackage({0, 0, 300, 0, 0}).bytes}}, "b.zip"), noArchiver,
       "Didn't find the decompression tool.(Support only \u2018WinRar/7zip/Haozip\u2019)Please "
       "decompression and update manually!",
       true},
      {"package of another brand",
       Pack({{"db/foreign.dqx", pw::BuildPackage(foreign).bytes}}, "c.zip"), sevenZip,
       "Version unmatched!", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve("/db.zip", c.archive);
    RoadRun run(c.archivers);
    UpdateOutcome outcome = run.Run(server.Url("/db.zip"));
    EXPECT_EQ(outcome.resultText, c.expected);
    run.ExpectErrorBox(c.expected);
    EXPECT_EQ(run.PagesWritten(), 0u);
    // The work folder never stays; a kept archive is in the tool's archive folder.
    EXPECT_EQ(AppFolderEntries(),
              c.archiveKept ? std::vector<std::string>{"TmpArchive"} : std::vector<std::string>{});
    if (c.archiveKept) {
      EXPECT_EQ(ReadFileBytes(app / "TmpArchive" / "db.zip"), c.archive);
    }
    fs::remove_all(app / "TmpArchive");
  }
}

// 7-Zip reports a damaged member ("CRC Failed", exit code 2) yet leaves the damaged
// file in the work folder: it must not reach the detector. The archive is kept, as
// for an archive without a package.
TEST_F(OnlineRoad, APackageTheArchiverCallsDamagedIsNeverWritten) {
  if (!HaveSevenZip())
    GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
  const TestPackage p = MakePackage({500, 400, 300, 200, 100});
  std::vector<uint8_t> archive = Pack({{"db/SableHarbor.dqx", p.bytes}}, "stored.zip", {"-mx0"});
  // Stored, so the package's bytes stand in the archive as they are: one of the
  // first segment's is changed, which the package's own checks do not cover.
  auto at = std::search(archive.begin(), archive.end(), p.bytes.begin(), p.bytes.end());
  ASSERT_NE(at, archive.end());
  at[100] = static_cast<uint8_t>(at[100] ^ 0x5A);
  Serve("/db.zip", archive);

  RoadRun run(sevenZip);
  UpdateOutcome outcome = run.Run(server.Url("/db.zip"));
  EXPECT_EQ(outcome.resultText, "Can not Find Update File!");
  run.ExpectErrorBox("Can not Find Update File!");
  EXPECT_EQ(run.PagesWritten(), 0u);
  EXPECT_EQ(AppFolderEntries(), std::vector<std::string>{"TmpArchive"});
  EXPECT_EQ(ReadFileBytes(app / "TmpArchive" / "db.zip"), archive);
}

// A package left in TmpTmp by an interrupted run is not this archive's: an archive
// without a package gives none, and one with a package gives its own.
TEST_F(OnlineRoad, APackageLeftInTheWorkFolderIsNeverTaken) {
  if (!HaveSevenZip())
    GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
  const TestPackage stale = MakePackage({0, 0, 300, 0, 0});
  const TestPackage fresh = MakePackage({0, 0, 0, 200, 0});
  struct Case {
    const char* name;
    std::vector<uint8_t> archive;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no package", Pack({{"readme.txt", Text("nothing")}}, "none.zip"),
       "Can not Find Update File!"},
      {"its own package", Pack({{"z/fresh.dqx", fresh.bytes}}, "fresh.zip"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(app / "TmpTmp" / "a");
    WriteFileBytes(app / "TmpTmp" / "a" / "stale.dqx", stale.bytes);
    Serve("/db.zip", c.archive);
    RoadRun run(sevenZip);
    UpdateOutcome outcome = run.Run(server.Url("/db.zip"));
    EXPECT_EQ(outcome.resultText, c.expected);
    EXPECT_FALSE(MemoryHolds(*run.rig.detector, stale));
    EXPECT_EQ(MemoryHolds(*run.rig.detector, fresh), c.expected.empty());
    EXPECT_FALSE(fs::exists(app / "TmpTmp"));
    fs::remove_all(app / "TmpArchive");
  }
}

// The archive lives in the tool's own folder: a user's file named like it in the
// program's folder is neither deleted first nor by a failed download, nor replaced.
TEST_F(OnlineRoad, AFileNamedLikeTheArchiveInTheProgramsFolderIsLeftAlone) {
  const std::vector<uint8_t> mine = Text("the user's own file");
  struct Case {
    const char* name;
    std::string path;
    bool succeeds;
  };
  const Case cases[] = {
      {"404", "/x/db.zip", false},
      {"downloaded and written", "/files/db.zip", true},
  };
  if (HaveSevenZip())
    Serve("/files/db.zip", Pack({{"db.dqx", MakePackage({0, 0, 300, 0, 0}).bytes}}, "db.zip"));
  for (const Case& c : cases) {
    if (c.succeeds && !HaveSevenZip())
      continue;
    SCOPED_TRACE(c.name);
    WriteFileBytes(app / "db.zip", mine);
    RoadRun run(sevenZip);
    UpdateOutcome outcome = run.Run(server.Url(c.path));
    EXPECT_EQ(outcome.Succeeded(), c.succeeds) << outcome.resultText;
    EXPECT_EQ(ReadFileBytes(app / "db.zip"), mine);
    EXPECT_EQ(AppFolderEntries(), std::vector<std::string>{"db.zip"});
  }
}

// Links planted under the names the road uses are removed as links or replaced, never
// followed: nothing outside the program's folder is created, changed or removed.
TEST_F(OnlineRoad, LinksUnderTheRoadsNamesAreNeverFollowed) {
  if (!HaveSevenZip())
    GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
  const TestPackage p = MakePackage({0, 0, 300, 0, 0});
  Serve("/db.zip", Pack({{"db/SableHarbor.dqx", p.bytes}}, "db.zip"));
  const fs::path outside = tmp / "outside";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"work folder linked outside",
       [&] { fs::create_directory_symlink(outside, app / "TmpTmp"); }},
      {"archive folder linked outside",
       [&] { fs::create_directory_symlink(outside, app / "TmpArchive"); }},
      {"archive linked to a file outside",
       [&] {
         fs::create_directory(app / "TmpArchive");
         fs::create_symlink(outside / "keep.txt", app / "TmpArchive" / "db.zip");
       }},
      {"archive linked to nothing yet",
       [&] {
         fs::create_directory(app / "TmpArchive");
         fs::create_symlink(outside / "new.zip", app / "TmpArchive" / "db.zip");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(outside);
    WriteFileBytes(outside / "keep.txt", Text("keep"));
    c.plant();
    RoadRun run(sevenZip);
    UpdateOutcome outcome = run.Run(server.Url("/db.zip"));
    EXPECT_TRUE(outcome.Succeeded()) << outcome.resultText;
    EXPECT_TRUE(MemoryHolds(*run.rig.detector, p));
    EXPECT_TRUE(AppFolderEntries().empty());
    EXPECT_EQ(ReadFileBytes(outside / "keep.txt"), Text("keep"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    fs::remove_all(outside);
  }
}

// The window closes while the archiver runs: the road's abort kills it, and the
// worker removes what the run made (archive, work folder) without a message.
TEST_F(OnlineRoad, AbortDuringUnpackingEndsTheArchiverAndLeavesNothing) {
  // An archiver that unpacks a little, tells that it runs, and would then run on.
  const fs::path bin = tmp / "bin", started = tmp / "archiver-pid";
  fs::create_directories(bin);
  WriteFileBytes(bin / "7z",
                 Text("#!/bin/sh\n"
                      "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                      "echo partial > \"$out/part.bin\"\n"
                      "echo $$ > \"" +
                      started.string() + ".tmp\" && mv \"" + started.string() + ".tmp\" \"" +
                      started.string() +
                      "\"\n"
                      "exec sleep 120\n"));
  fs::permissions(bin / "7z", fs::perms::owner_all);
  FolderMapLocator slowArchiver{{{Archiver::kSevenZip, bin.string()}}};
  Serve("/db.zip", Text("an archive"));

  RoadRun run(slowArchiver);
  auto worker = std::async(std::launch::async, [&] { return run.Run(server.Url("/db.zip")); });
  for (int i = 0; i < 3000 && !fs::exists(started); ++i)  // a bound against hanging
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool archiverRan = fs::exists(started);
  const pid_t pid = archiverRan ? std::stoi(ReadFileText(started)) : 0;
  run.stop = 1;
  run.road.Abort();
  // The archiver would run for two minutes: the worker ends long before unless the
  // abort failed to end it (then it is killed here, so the test ends).
  const bool ended = worker.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended && pid > 0)
    ::kill(pid, SIGKILL);
  ASSERT_TRUE(archiverRan);
  ASSERT_TRUE(ended);
  const UpdateOutcome outcome = worker.get();

  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_TRUE(run.view.Messages().empty());
  EXPECT_EQ(run.PagesWritten(), 0u);
  EXPECT_TRUE(AppFolderEntries().empty());
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(OnlineRoad, OfTwoPackagesTheFirstTheSearchMeetsIsWritten) {
  if (!HaveSevenZip())
    GTEST_SKIP() << "7-Zip (7z or 7zz) is not on PATH";
  // Different segments, so the memory tells which one was written.
  const TestPackage a = MakePackage({0, 0, 300, 0, 0});
  const TestPackage b = MakePackage({0, 0, 0, 200, 0});
  const std::vector<uint8_t> archive =
      Pack({{"a/first.dqx", a.bytes}, {"b/second.dqx", b.bytes}}, "two.zip");
  Serve("/two.zip", archive);

  // The search's choice, on the same archive unpacked the same way beside.
  const fs::path reference = tmp / "reference";
  fs::create_directory(reference);
  WriteFileBytes(reference / "two.zip", archive);
  std::string program, arguments;
  ASSERT_TRUE(BuildUnpackCommand((reference / "TmpTmp").string(), (reference / "two.zip").string(),
                                 program, arguments, sevenZip));
  ASSERT_TRUE(RunHidden(program, arguments).has_value());
  const std::string first = FindPackage((reference / "TmpTmp").string());
  ASSERT_FALSE(first.empty());
  const bool expectA = fs::path(first).filename() == "first.dqx";

  RoadRun run(sevenZip);
  UpdateOutcome outcome = run.Run(server.Url("/two.zip"));
  EXPECT_TRUE(outcome.Succeeded()) << outcome.resultText;
  EXPECT_EQ(MemoryHolds(*run.rig.detector, a), expectA);
  EXPECT_EQ(MemoryHolds(*run.rig.detector, b), !expectA);
  EXPECT_TRUE(AppFolderEntries().empty());
}

TEST_F(OnlineRoad, RefusedArchiveNames) {
  Serve("/DB.ZIP", Text("archive"));
  Serve("/db.tar", Text("archive"));
  struct Case {
    const char* name;
    std::string url;
    bool downloaded;  // refused only after the download, by its ending
  };
  const Case cases[] = {
      {"empty", server.Url("/"), false},
      {"dot", server.Url("/."), false},
      {"dot dot", server.Url("/.."), false},
      {"backslashes", server.Url("/db\\..\\..\\evil.zip"), false},
      {"double quote", server.Url("/db\".zip"), false},
      {"no slash at all", "..", false},
      {"ending in capitals", server.Url("/DB.ZIP"), true},
      {"another ending", server.Url("/db.tar"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int hitsBefore = Hits();
    RoadRun run(sevenZip);
    UpdateOutcome outcome = run.Run(c.url);
    EXPECT_EQ(outcome.resultText, "Can not Find Update File!");
    run.ExpectErrorBox("Can not Find Update File!");
    EXPECT_EQ(Hits() - hitsBefore, c.downloaded ? 1 : 0);
    EXPECT_EQ(run.sink.CountOf(WM_DOWNLOAD_FINISHED), c.downloaded ? 1u : 0u);
    EXPECT_EQ(run.PagesWritten(), 0u);
    EXPECT_TRUE(AppFolderEntries().empty());
  }
  // Nothing was written beside the program's folder either.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 1);
}

// The window closes during the body: m_bStopWorker is set and the downloader is told
// to stop. The partial archive is neither unpacked nor kept, and no message shows.
TEST_F(OnlineRoad, AbortDuringTheBodyEndsQuietlyAndKeepsNoPartialArchive) {
  for (bool viaStop : {false, true}) {
    SCOPED_TRACE(viaStop ? "Stop" : "RequestAbort");
    RoadRun run(sevenZip);
    UpdateOutcome outcome;
    std::thread worker([&] { outcome = run.Run(server.Url("/endless.zip")); });
    // A bound against hanging, not a timing check.
    for (int i = 0; i < 1000 && run.sink.CountOf(WM_DOWNLOAD_PERCENT) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(run.sink.CountOf(WM_DOWNLOAD_PERCENT), 0u) << "the body never began";
    run.stop = 1;
    if (viaStop)
      run.download.Stop();
    else
      run.download.RequestAbort();
    worker.join();

    EXPECT_EQ(outcome.resultText, "Error! Please update by local file!");
    EXPECT_TRUE(run.view.Messages().empty());
    auto completion = run.Completion();
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(completion->wParam, DL_ABORTED);
    EXPECT_EQ(run.PagesWritten(), 0u);
    EXPECT_TRUE(AppFolderEntries().empty());
  }
}

}  // namespace
}  // namespace tessaly::testing
