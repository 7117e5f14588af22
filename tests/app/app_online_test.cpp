// The window's online road against a version-list and archive server on 127.0.0.1:
// the list fetched after the probe, Update downloading, unpacking with the real 7-Zip
// and flashing, and the list transfer stopped by a new probe or by closing.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>

#include "download/unpack.h"
#include "identify/device_state.h"
#include "identify/version_source.h"
#include "support/local_server.h"
#include "window_rig.h"

using namespace tessaly;
using namespace tessaly::apptest;
using tessaly::testing::ReadFileBytes;
using tessaly::testing::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// A device brand field that has a version list in the test table while this build's
// own brand slot has none: the list is looked up only once a probe has read it.
constexpr const char* kOnlineBrand = "Sable Harbor-online";
constexpr int kListWaitMs = 10000;

// The version-list server and the archive server in one, with a version list for
// kOnlineBrand in place for the rig's lifetime.
class OnlineServer {
 public:
  OnlineServer() {
    QVERIFY(m_server.Start());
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
  testing::LocalServer m_server;
  std::unique_ptr<ScopedVersionListSources> m_sources;
  std::atomic<bool> m_release{false};
  std::atomic<bool> m_clientGone{false};
};

QString SevenZipProgram() {
  for (const char* name : {"7z", "7zz"})
    if (QString p = QStandardPaths::findExecutable(QString::fromLatin1(name)); !p.isEmpty())
      return p;
  return {};
}

// Adds a detector whose brand has a version list.
bool AddOnlineDetector(WindowRig& rig) {
  rig.AddDetector();
  std::array<uint8_t, sim::kSimPageBytes> identity{};
  const std::string brand = kOnlineBrand;
  std::copy(brand.begin(), brand.end(), identity.begin());
  return rig.detector->WritePage(0, 0x70, identity);
}

// Opens the window on such a detector; true once it is connected (the list is then
// being fetched).
bool OpenOnOnlineDetector(WindowRig& rig) {
  if (!AddOnlineDetector(rig))
    return false;
  rig.Open();
  return rig.WaitConnected();
}

// The app's folder (version list, archive, work folder) inside the test's temporary one.
struct TestAppFolder {
  TestAppFolder() { fs::create_directories(path); }
  TempDir tmp;
  fs::path path = tmp / "app";
  ScopedAppFolder scoped{path.string()};
};

}  // namespace

class AppOnlineTest : public QObject {
  Q_OBJECT

 private slots:
  // The whole road: probe, list, Update downloading with the speed text, unpacking,
  // flashing, clean-up.
  void updateDownloadsUnpacksAndFlashesTheListedArchive() {
    const QString sevenZip = SevenZipProgram();
    if (sevenZip.isEmpty())
      QSKIP("7-Zip (7z or 7zz) is not on PATH");
    TestAppFolder app;
    // The package sits in a subfolder, beside an incompressible filler that makes the
    // body long enough for the downloader's once-a-second speed report.
    const fs::path src = app.tmp / "src";
    fs::create_directories(src / "db");
    WriteFileBytes(src / "db" / "SableHarbor.dqx", pkgwriter::BuildPackage(SmallPackage()).bytes);
    std::vector<uint8_t> filler(40 * 1024);
    std::mt19937 rng(7);
    for (auto& b : filler)
      b = static_cast<uint8_t>(rng());
    WriteFileBytes(src / "filler.bin", filler);
    const fs::path zip = app.tmp / "db.zip";
    QProcess pack;
    pack.start(sevenZip, {"a", "-tzip", QString::fromStdString(zip.string()),
                          QString::fromStdString((src / ".").string())});
    QVERIFY(pack.waitForFinished(30000));
    QCOMPARE(pack.exitCode(), 0);
    const std::vector<uint8_t> archive = ReadFileBytes(zip);
    QVERIFY(archive.size() > filler.size());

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
    QVERIFY(AddOnlineDetector(rig));
    rig.Open();
    // Our own brand has no list: nothing is fetched before the probe.
    QCOMPARE(rig.Label(), QString("Please choose the updated file!"));
    QCOMPARE(rig.dlg->VersionFields().m_nOnlineVersion, -1);
    QVERIFY(rig.WaitConnected());
    QVERIFY(
        QTest::qWaitFor([&] { return rig.Label().startsWith("Internet vesion:"); }, kListWaitMs));
    QCOMPARE(rig.Label(), QString("Internet vesion:20261201\n"));
    QCOMPARE(rig.dlg->VersionFields().m_nOnlineVersion, 20261201);
    QCOMPARE(rig.dlg->VersionFields().m_strDatabaseUrl, archiveUrl);
    QVERIFY(rig.Button("1006")->isEnabled());
    QVERIFY(rig.Button("1002")->isEnabled());
    QVERIFY(!fs::exists(app.path / "Tmp"));

    // The device's 20261120 is older: no question.
    QStringList texts;
    QVERIFY(rig.RunUpdateRecordingBar([&] { rig.dlg->OnUpdate(); }, texts));
    QCOMPARE(rig.boxes.size(), 1);
    QCOMPARE(rig.boxes[0].text, QString("Update Successfully!"));
    QCOMPARE(rig.boxes[0].caption, QString("Update Program"));
    QCOMPARE(archiveRequests.load(), 1);
    const QRegularExpression during(
        "^Updated percent(\\d+)\\.\\d\\d% Speed\\d+\\.\\d\\dKb/s  Remaining "
        "time(\\d+Minute)?\\d+Second$");
    bool sawDuring = false;
    for (const QString& t : texts) {
      const auto m = during.match(t);
      sawDuring |= m.hasMatch() && m.captured(1).toInt() < 100;
    }
    QVERIFY2(sawDuring, qPrintable(texts.join(" | ")));
    QVERIFY2(texts.contains(QString::fromUtf8("Decompressing database\u2026")),
             qPrintable(texts.join(" | ")));
    QVERIFY2(rig.Bar()->GetText().startsWith("Updated 100.00%   Time "),
             qPrintable(rig.Bar()->GetText()));
    QVERIFY(rig.detector->Counters().commands[CMD_END_UPDATE] +
                rig.detector->Counters().commands[CMD_COMMIT] >=
            1);
    QVERIFY(!fs::exists(app.path / "TmpTmp"));
    QVERIFY(!fs::exists(app.path / "db.zip"));
  }

  // A probe while a list is fetched stops that transfer before it sets up the new one;
  // the stopped transfer's completion counts for nothing.
  void probeWhileAListIsFetchedStartsItAgain() {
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
    QVERIFY(OpenOnOnlineDetector(rig));
    QVERIFY(QTest::qWaitFor([&] { return requests.load() == 1; }, kListWaitMs));
    QCOMPARE(rig.Label(),
             QString::fromUtf8("Searching the database version now,please wait\u2026"));
    QCOMPARE(rig.dlg->VersionFields().m_nOnlineVersion, 0);
    QVERIFY(!rig.Button("1006")->isEnabled());  // Open waits for the list

    rig.detector->Unplug();
    rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
    rig.detector->Replug();
    rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
    QVERIFY(rig.WaitConnected());
    QVERIFY(
        QTest::qWaitFor([&] { return rig.Label().startsWith("Internet vesion:"); }, kListWaitMs));
    // The first transfer was ended, not left running beside the second (the server
    // notices at its next write).
    QVERIFY(QTest::qWaitFor([&] { return server.ClientGone(); }, kListWaitMs));
    QTest::qWait(200);  // anything still queued is handled
    QCOMPARE(requests.load(), 2);
    QCOMPARE(rig.Label(), QString("Internet vesion:20261202\n"));
    QCOMPARE(rig.dlg->VersionFields().m_nOnlineVersion, 20261202);
    QCOMPARE(rig.dlg->VersionFields().m_strDatabaseUrl, std::string("http://127.0.0.1:1/db.7z"));
    QVERIFY(rig.Button("1006")->isEnabled());
    QVERIFY(rig.Button("1002")->isEnabled());
  }

  void listAnswered404GivesTheAccessFailedLabel() {
    TestAppFolder app;
    OnlineServer server;  // serves no list: 404
    WindowRig rig;
    QVERIFY(OpenOnOnlineDetector(rig));
    QVERIFY(QTest::qWaitFor(
        [&] { return rig.Button("1006")->isEnabled() && !rig.Label().startsWith("Searching"); },
        kListWaitMs));
    QCOMPARE(rig.Label(), QString("Access database failed,please updated by local file!"));
    QCOMPARE(rig.dlg->VersionFields().m_nOnlineVersion, -1);
    QVERIFY(!rig.Button("1002")->isEnabled());  // no file and no archive to fetch
    QVERIFY(!fs::exists(app.path / "Tmp"));
    // A file chosen afterwards is updated from as usual.
    TempDir dir;
    rig.chosenFile = WritePackage(dir, SmallPackage());
    rig.dlg->OnOpen();
    QVERIFY(rig.Button("1002")->isEnabled());
  }

  // Closing stops the list transfer: the window goes, and the server sees the client
  // leave.
  void closingWhileAListDownloadsEndsTheTransfer() {
    TestAppFolder app;
    OnlineServer server;
    std::atomic<int> requests{0};
    server.Http().Get("/list.txt", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      server.Stall(res);
    });
    WindowRig rig;
    QVERIFY(OpenOnOnlineDetector(rig));
    // The request has reached the server and its body is on its way.
    QVERIFY(QTest::qWaitFor([&] { return requests.load() == 1; }, kListWaitMs));
    QVERIFY(rig.dlg->Download().Running());
    QElapsedTimer clock;
    clock.start();
    rig.dlg->close();
    rig.dlg.reset();
    qInfo("window closed in %lld ms during the list transfer",
          static_cast<long long>(clock.elapsed()));
    QVERIFY(QTest::qWaitFor([&] { return server.ClientGone(); }, kListWaitMs));
  }
};

QTEST_MAIN(AppOnlineTest)
#include "app_online_test.moc"
