// The main window driven as a user would: against virtual detectors, with the message
// boxes and the file dialog scripted, offscreen.
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/single_instance.h"
#include "app/tessaly_app.h"
#include "app/tessaly_dlg.h"
#include "controls/shade_button.h"
#include "controls/text_progress.h"
#include "pkgwriter/package_writer.h"
#include "settings/settings_codec.h"
#include "sim/virtual_detector.h"
#include "support/test_support.h"
#include "window_rig.h"

using namespace tessaly;
using namespace tessaly::app;
using tessaly::testing::TempDir;
using namespace tessaly::apptest;

// Qt Test runs each private slot below as one test, in the order written; every slot that drives
// the window builds its own local WindowRig, adds its own detectors to it and reads only the boxes
// that rig recorded.
class AppTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before every test. The layout check converts template dialog units through the
  // font's base units, so a machine without any font is reported here as the cause instead of as
  // odd geometry later.
  void initTestCase() {
    QVERIFY2(!QFontDatabase::families().isEmpty(), "no font installed for the offscreen tests");
  }

  // With no detector added, the title carries the no-hardware suffix, Update and Setting start
  // disabled, and Open and Close stay usable. The bar is empty, label 1034 and group 1013 are
  // hidden, and the system menu item text is checked.
  void startWithoutDevice() {
    WindowRig rig;
    rig.Open();
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   No hardware connected!"));
    QCOMPARE(rig.Label(), QString("Please choose the updated file!"));
    QVERIFY(!rig.Button("1002")->isEnabled());
    QVERIFY(!rig.Button("1000")->isEnabled());
    QVERIFY(rig.Button("1006")->isEnabled());
    QVERIFY(rig.Button("1008")->isEnabled());
    QCOMPARE(rig.Button("1002")->text(), QString("Update"));
    QCOMPARE(rig.Button("1000")->text(), QString("Setting"));
    QCOMPARE(rig.Button("1006")->text(), QString("Open"));
    QCOMPARE(rig.Button("1008")->text(), QString("Close"));
    QCOMPARE(rig.Control<QGroupBox>("1012")->title(), QString("Update the File"));
    QCOMPARE(rig.Control<QGroupBox>("1011")->title(), QString("Progress"));
    QCOMPARE(rig.Bar()->GetPosition(), 0);
    QCOMPARE(rig.Bar()->GetText(), QString());
    QVERIFY(rig.Control<QLabel>("1034")->isHidden());
    QVERIFY(rig.Control<QGroupBox>("1013")->isHidden());
    QCOMPARE(rig.dlg->SystemMenuItem(), QString("Sable HarborVersion15"));
  }

  void aboutBoxFromTheContextMenu() {
    WindowRig rig;
    rig.Open();
    QString title, text;
    // A zero-delay single shot is queued before ShowAbout blocks; it runs inside the about box's
    // own modal loop, reads the box, and presses IDOK so that ShowAbout can return.
    QTimer::singleShot(0, [&] {
      QWidget* about = QApplication::activeModalWidget();
      QVERIFY(about);
      title = about->windowTitle();
      // Keeps the last label with non-empty text, so a label that carries no text is passed over.
      for (QLabel* l : about->findChildren<QLabel*>())
        if (!l->text().isEmpty())
          text = l->text();
      about->findChild<QPushButton*>("IDOK")->click();
    });
    rig.dlg->ShowAbout();
    QCOMPARE(title, QString("关于 Tessaly"));
    QCOMPARE(text, QString("Tessaly，2.0 版"));
  }

  // Template rectangles in dialog units turn into pixels with the font's base units:
  // the layout keeps its proportions whatever the font.
  void controlsSitAtTheirTemplatePositions() {
    WindowRig rig;
    rig.Open();
    // Only relative placements are compared: tops, sizes, left-to-right order and containment.
    // Pixel values change with the font, but these relations do not.
    const QRect update = rig.Button("1002")->geometry();
    const QRect setting = rig.Button("1000")->geometry();
    const QRect close = rig.Button("1008")->geometry();
    QCOMPARE(update.top(), setting.top());
    QCOMPARE(update.size(), close.size());
    QVERIFY(setting.right() < update.left() && update.right() < close.left());
    QVERIFY(rig.Control<QLabel>("1031")->geometry().bottom() <
            rig.Control<QGroupBox>("1012")->geometry().top());
    QVERIFY(rig.dlg->rect().contains(close));
  }

  // Without a device, Update only shows an error box with an empty caption (the front's default)
  // and starts no worker.
  void updateWithoutDeviceShowsTheErrorBoxOnly() {
    WindowRig rig;
    rig.Open();
    rig.dlg->OnUpdate();
    QCOMPARE(rig.boxes.size(), 1);
    QCOMPARE(rig.boxes[0].text, QString("   No hardware connected!"));
    QCOMPARE(rig.boxes[0].caption, QString());
    QVERIFY(rig.boxes[0].icon == MessageBoxRequest::Icon::kError);
    QVERIFY(!rig.dlg->WorkerRunning());
  }

  // A detector that cannot be opened leaves the title as if nothing were connected; only the label
  // differs, giving the permission hint.
  void deniedDetectorKeepsTitleAndHintsAtTheRule() {
    WindowRig rig;
    rig.platform->AddDenied();
    rig.Open();
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   No hardware connected!"));
    QVERIFY2(rig.Label().contains("udev rule"), qPrintable(rig.Label()));
  }

  // Opening on a detector first shows Connecting and arms a single-shot 2000 ms probe timer, with
  // Setting disabled until the probe ends. Once connected, the title shows the device's date
  // (V:20261120) and a repeating 166 ms progress timer runs.
  void connectsThenProbesAfterTheDelay() {
    WindowRig rig;
    rig.AddDetector();
    rig.Open();
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   GPS Connecting..."));
    auto* probe = rig.dlg->findChild<QTimer*>("probeTimer");
    QVERIFY(probe);
    QVERIFY(probe->isActive());
    QVERIFY(probe->isSingleShot());
    QCOMPARE(probe->interval(), 2000);
    QVERIFY(!rig.Button("1000")->isEnabled());
    QVERIFY(rig.WaitConnected());
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   GPS Connected   V:20261120"));
    QVERIFY(rig.Button("1000")->isEnabled());
    QVERIFY(!rig.Button("1002")->isEnabled());  // no file chosen yet
    auto* tick = rig.dlg->findChild<QTimer*>("progressTimer");
    QVERIFY(tick && tick->isActive() && !tick->isSingleShot());
    QCOMPARE(tick->interval(), 166);
  }

  // A file chosen before the probe shows its path in the label, but Update stays disabled because
  // the window is not yet connected. An empty chosen path stands for a cancelled dialog and leaves
  // the label unchanged.
  void openBeforeTheProbeLeavesUpdateDisabled() {
    WindowRig rig;
    rig.AddDetector();
    rig.chosenFile = "/nowhere/x.dqx";
    rig.Open();
    rig.dlg->OnOpen();
    QCOMPARE(rig.Label(), rig.chosenFile);
    QVERIFY(!rig.Button("1002")->isEnabled());
    rig.chosenFile.clear();  // cancelled: nothing changes
    rig.dlg->OnOpen();
    QCOMPARE(rig.Label(), QString("/nowhere/x.dqx"));
  }

  void updatesWithBothProgressFormsAndReportsSuccess() {
    TempDir dir;
    WindowRig rig;
    rig.AddDetector();
    rig.chosenFile = WritePackage(dir, SmallPackage());
    rig.Open();
    QVERIFY(rig.WaitConnected());
    rig.dlg->OnOpen();
    QVERIFY(rig.Button("1002")->isEnabled());
    // Slow reports, so that ticks fall before the first one and between the others.
    rig.detector->SetDelayUs(400'000);
    QStringList texts;
    // The click goes through the real button, so the signal wiring is tested as well as OnUpdate.
    QVERIFY(rig.RunUpdateRecordingBar(
        [&] { QTest::mouseClick(rig.Button("1002"), Qt::LeftButton); }, texts));
    QCOMPARE(rig.boxes.size(), 1);
    QCOMPARE(rig.boxes[0].text, QString("Update Successfully!"));
    QCOMPARE(rig.boxes[0].caption, QString("Update Program"));
    QVERIFY(texts.contains("updating"));
    // The form before the first report ("updatingTime 3S   "), then the counted form. The final
    // 100.00% text is excluded from the counted check, so a middle report must have been seen.
    const QRegularExpression first("^updatingTime \\d+S   $");
    const QRegularExpression counted("^Updated \\d+\\.\\d\\d%   Time \\d+ Second$");
    bool sawFirst = false, sawCounted = false;
    for (const QString& t : texts) {
      sawFirst |= first.match(t).hasMatch();
      sawCounted |= counted.match(t).hasMatch() && !t.startsWith("Updated 100.00%");
    }
    QVERIFY2(sawFirst, qPrintable(texts.join(" | ")));
    QVERIFY2(sawCounted, qPrintable(texts.join(" | ")));
    QVERIFY2(rig.Bar()->GetText().startsWith("Updated 100.00%   Time "),
             qPrintable(rig.Bar()->GetText()));
    QCOMPARE(rig.Bar()->GetPosition(), rig.Bar()->GetUpper());
    // Either closing command counts: the check only asks that the update was ended on the
    // detector.
    QVERIFY(rig.detector->Counters().commands[CMD_END_UPDATE] +
                rig.detector->Counters().commands[CMD_COMMIT] >=
            1);
  }

  // The detector restarts after the update; in simulate mode the window hears of it as
  // its hot-plug notice, lets the device go, takes it again when it is back and probes
  // it, so the title shows the package's database date.
  void afterAnUpdateTheRestartedDeviceShowsTheNewDate() {
    TempDir dir;
    WindowRig rig;
    rig.AddDetector();
    // The detector comes back 100 ms after its restart, well inside kUpdateWaitMs.
    rig.detector->SetRestartDelayMs(100);
    rig.chosenFile = WritePackage(dir, pkgwriter::DemoPackageContents());
    rig.Open();
    // Built after Open because it takes the window by reference. It lives until the end of the
    // test, so the restart notice reaches the window.
    SimDeviceChanges changes(*rig.platform, *rig.dlg);
    QVERIFY(rig.WaitConnected());
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   GPS Connected   V:20261120"));
    rig.dlg->OnOpen();
    rig.dlg->OnUpdate();
    QVERIFY(QTest::qWaitFor([&] { return !rig.dlg->WorkerRunning() && !rig.boxes.isEmpty(); },
                            kUpdateWaitMs));
    QCOMPARE(rig.boxes[0].text, QString("Update Successfully!"));
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return rig.dlg->windowTitle() == "Update Program   GPS Connected   V:20261201"; },
            kUpdateWaitMs),
        qPrintable(rig.dlg->windowTitle()));
    // Exactly one restart: the single update triggered one, and the re-probe did not trigger
    // another.
    QCOMPARE(rig.detector->Counters().restarts, 1u);
    QVERIFY(rig.Button("1000")->isEnabled());
  }

  void secondClickBeforeTheWorkerDisablesUpdateStartsNothing() {
    TempDir dir;
    WindowRig rig;
    rig.AddDetector();
    rig.chosenFile = WritePackage(dir, SmallPackage());
    rig.Open();
    QVERIFY(rig.WaitConnected());
    rig.dlg->OnOpen();
    rig.dlg->OnUpdate();
    // Exactly one box is expected below. The extra 200 ms gives a wrongly started second worker
    // time to show its own box.
    rig.dlg->OnUpdate();  // the worker has not had the event loop to disable the button
    QVERIFY(QTest::qWaitFor([&] { return !rig.dlg->WorkerRunning() && !rig.boxes.isEmpty(); },
                            kUpdateWaitMs));
    QTest::qWait(200);
    QCOMPARE(rig.boxes.size(), 1);
    QCOMPARE(rig.boxes[0].text, QString("Update Successfully!"));
  }

  void failingPackageLeavesButtonsEnabledAndTheBarEmpty() {
    TempDir dir;
    WindowRig rig;
    rig.AddDetector();
    // Only the brand differs from a valid package, so any failure comes from the brand mismatch
    // with the detector.
    pkgwriter::PackageContents foreign = SmallPackage();
    foreign.brand = {'M', 'e', 'r', 'r', 'o', 'w'};
    rig.chosenFile = WritePackage(dir, foreign);
    rig.Open();
    QVERIFY(rig.WaitConnected());
    rig.dlg->OnOpen();
    rig.dlg->OnUpdate();
    QVERIFY(QTest::qWaitFor([&] { return !rig.dlg->WorkerRunning() && !rig.boxes.isEmpty(); },
                            kUpdateWaitMs));
    QCOMPARE(rig.boxes.size(), 1);
    QVERIFY(rig.boxes[0].icon == MessageBoxRequest::Icon::kError);
    QCOMPARE(rig.boxes[0].caption, QString());
    QVERIFY(rig.Button("1002")->isEnabled());
    QVERIFY(rig.Button("1000")->isEnabled());
    QCOMPARE(rig.Bar()->GetPosition(), 0);
    // No page write reached the detector: the package is rejected before anything is written.
    // Update and Setting are enabled again and the bar is back at 0.
    QCOMPARE(rig.detector->Counters().commands[CMD_WRITE_PAGES], 0u);
  }

  // Same date: asked; a day older on the device: not asked; no list or one being
  // fetched: never asked.
  void newestVersionQuestion_data() {
    // The rows compare the online date with the device's 20261120. Equal or older online dates
    // ask; 20261121 is newer, so there is no question. The values -1 and 0 mean no list and a list
    // being fetched.
    QTest::addColumn<int>("online");
    QTest::addColumn<bool>("asked");
    QTest::newRow("same date") << 20261120 << true;
    QTest::newRow("device a day older") << 20261121 << false;
    QTest::newRow("online older") << 20261119 << true;
    QTest::newRow("no list") << -1 << false;
    QTest::newRow("being fetched") << 0 << false;
  }
  void newestVersionQuestion() {
    QFETCH(int, online);
    QFETCH(bool, asked);
    WindowRig rig;
    rig.AddDetector();
    rig.chosenFile = "/nowhere/x.dqx";
    // The question is answered No, so in the asked rows no worker may start.
    rig.answerYes = false;
    rig.Open();
    QVERIFY(rig.WaitConnected());
    rig.dlg->OnOpen();
    // Written after OnOpen, straight into the field, so the decision rests only on the row's
    // value.
    rig.dlg->VersionFields().m_nOnlineVersion = online;
    rig.dlg->OnUpdate();
    // Only a Yes/No box in first place counts as the question; error boxes from the worker do not.
    const bool wasAsked = !rig.boxes.isEmpty() && rig.boxes[0].yesNo;
    QCOMPARE(wasAsked, asked);
    if (asked) {
      QCOMPARE(rig.boxes[0].text, QString("Already the newest version,Updated or Not?"));
      QCOMPARE(rig.boxes[0].caption, QString("Update Program"));
      QVERIFY(rig.boxes[0].icon == MessageBoxRequest::Icon::kNone);
      QVERIFY(!rig.dlg->WorkerRunning());
    } else {
      // In the rows without a question, the update of the nonexistent path runs. The test waits
      // until it has ended and shown its box, so the rig is never torn down under a running
      // worker.
      QVERIFY(QTest::qWaitFor([&] { return !rig.dlg->WorkerRunning() && !rig.boxes.isEmpty(); },
                              kUpdateWaitMs));
    }
  }

  void closingDuringAnUpdateStopsTheWorkerAndClosesTheDevice() {
    TempDir dir;
    WindowRig rig;
    rig.AddDetector();
    rig.chosenFile = WritePackage(dir, pkgwriter::DemoPackageContents());
    rig.Open();
    QVERIFY(rig.WaitConnected());
    rig.dlg->OnOpen();
    rig.detector->SetDelayUs(2000);  // about ten seconds for the whole package
    rig.dlg->OnUpdate();
    // Waits until bytes have been sent, so the close falls in the middle of the writing.
    QVERIFY(QTest::qWaitFor([&] { return rig.dlg->Counters().m_nBytesDone.load() > 0; }, 10000));
    rig.dlg->close();
    rig.dlg.reset();  // the destructor stops the worker and closes the device
    const auto counters = rig.detector->Counters();
    // Neither closing command was sent: the update was cut off, not finished.
    QCOMPARE(counters.commands[CMD_END_UPDATE] + counters.commands[CMD_COMMIT], 0u);
    QVERIFY(rig.boxes.isEmpty() || rig.boxes.last().text != "Update Successfully!");
    // The device was let go: a new window takes it again.
    rig.detector->SetDelayUs(0);
    // The second Open shows Connecting, which the window reaches only when it can open the device
    // again.
    rig.Open();
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   GPS Connecting..."));
  }

  // Setting, end to end: the real dialog edited as a user would, then a fresh window
  // probes the detector again and reads the new values back.
  void settingsRoundTripThroughTheDialog() {
    WindowRig rig;
    rig.AddDetector();
    rig.Open();
    QVERIFY(rig.WaitConnected());
    const Block before = rig.dlg->Device().m_params;
    const SettingsModel model =
        BuildSettingsModel(before, rig.dlg->Device().m_paramLayout, rig.dlg->Device().m_identity);
    QVERIFY(!model.bands.empty() && model.timeZone.visible);
    const bool firstBandWas = model.bands[0].checked;
    // The new zone always differs from the current one: 8 becomes 9, and any other value becomes
    // 8.
    const int newZone = model.timeZone.value == 8 ? 9 : 8;

    bool edited = false;
    QTimer driver;
    // OnSetting blocks in the modal dialog, so a 20 ms timer polls until the dialog is visible.
    // The edited flag makes sure the edit happens only once: it toggles the first band, types the
    // zone into field 1025, and presses the button named 1.
    QObject::connect(&driver, &QTimer::timeout, [&] {
      settings::CConfigDialog& cfg = rig.dlg->ConfigDialog();
      if (edited || !cfg.isVisible())
        return;
      edited = true;
      cfg.BandBoxes()[0]->click();
      cfg.findChild<QLineEdit*>("1025")->setText(QString::number(newZone));
      cfg.findChild<QPushButton*>("1")->click();
    });
    driver.start(20);
    QCOMPARE(rig.dlg->OnSetting(), SettingsResult::kSuccess);
    driver.stop();
    QVERIFY(edited);
    QVERIFY(!rig.boxes.isEmpty());
    QCOMPARE(rig.boxes.last().text, QString("Configuration success!"));

    // Destroying the window lets the device go. Clearing the boxes keeps the old window's boxes
    // out of what the new window records.
    rig.dlg.reset();
    rig.boxes.clear();
    rig.Open();
    QVERIFY(rig.WaitConnected());  // the probe accepts the new block's checksum
    const SettingsModel after = BuildSettingsModel(
        rig.dlg->Device().m_params, rig.dlg->Device().m_paramLayout, rig.dlg->Device().m_identity);
    QCOMPARE(after.bands[0].checked, !firstBandWas);
    QCOMPARE(after.timeZone.value, newZone);
    // The day start was not touched, so it must come back unchanged, showing that the write kept
    // the rest of the block.
    QCOMPARE(after.dayStart.value, model.dayStart.value);
  }

  void unpluggedDetectorIsDroppedOnTheNotice() {
    WindowRig rig;
    rig.AddDetector();
    rig.Open();
    QVERIFY(rig.WaitConnected());
    // The title is checked right after OnDeviceChange returns, without waiting: the drop happens
    // inside the notice handler.
    rig.detector->Unplug();
    rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   No hardware connected!"));
    QVERIFY(!rig.Button("1000")->isEnabled());
    rig.detector->Replug();
    rig.dlg->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   GPS Connecting..."));
  }

  void openDialogFilterAndDefaultExtension() {
    // Qt shows the "*.*" pattern as "(*)". A name typed without an extension gets ".file" added,
    // from kDefaultExtension.
    QCOMPARE(OpenFileNameFilters(), QStringList({"Update File(*.dqx)", "All File(*.*) (*)"}));
    TempDir dir;
    auto dialog = CreateOpenFileDialog(nullptr);
    // The non-native dialog is needed so its "fileNameEdit" line edit can be found and filled.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(QString::fromStdString(dir.Path().string()));
    dialog->show();
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    name->setText("typed");
    static_cast<QDialog*>(dialog.get())->accept();  // as the dialog's Open button does
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->selectedFiles().value(0),
             QString::fromStdString((dir.Path() / "typed.file").string()));
  }

  // The second start of the program, a real process, finds a listening window of the
  // family and asks it forward, then ends; with the mutex held and nobody listening it
  // ends silently. The family's order decides which window is asked.
  void secondStartActivatesTheFirstWindow_data() {
    // Each row lists the window classes that listen and the one expected to be asked.
    // TESSALY_CLASS comes before the siblings, and MERROW_CLASS before HALVARD_CLASS. With nobody
    // listening, nothing is asked.
    QTest::addColumn<QStringList>("listening");
    QTest::addColumn<QString>("activated");
    QTest::newRow("own window") << QStringList{"TESSALY_CLASS"} << "TESSALY_CLASS";
    QTest::newRow("sibling only") << QStringList{"HALVARD_CLASS"} << "HALVARD_CLASS";
    QTest::newRow("order") << QStringList{"HALVARD_CLASS", "MERROW_CLASS", "TESSALY_CLASS"}
                           << "TESSALY_CLASS";
    QTest::newRow("sibling order")
        << QStringList{"HALVARD_CLASS", "MERROW_CLASS"} << "MERROW_CLASS";
    QTest::newRow("nobody yet") << QStringList{} << "";
  }
  void secondStartActivatesTheFirstWindow() {
    QFETCH(QStringList, listening);
    QFETCH(QString, activated);
    // This test process takes the instance name first, so the spawned program finds it held.
    SingleInstance first;
    QVERIFY(first.Acquire() == SingleInstance::Start::kFirst);
    std::vector<std::unique_ptr<WindowClassListener>> listeners;
    QStringList asked;
    for (const QString& cls : listening) {
      listeners.push_back(std::make_unique<WindowClassListener>());
      QVERIFY(listeners.back()->Listen(cls));
      QObject::connect(listeners.back().get(), &WindowClassListener::activateRequested,
                       [&asked, cls] { asked << cls; });
    }
    TempDir dir;
    QProcess second;
    // The child gets its own XDG_RUNTIME_DIR, made owner-only as Qt expects of it. A runtime
    // folder with other permissions makes Qt warn on stderr, which the empty-stderr check would
    // catch.
    auto env = QProcessEnvironment::systemEnvironment();
    std::filesystem::create_directory(dir.Path() / "run");
    std::filesystem::permissions(dir.Path() / "run", std::filesystem::perms::owner_all);
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir.Path() / "run").string()));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TESSALY_GUI),
                 {QString::fromStdString("--simulate=" + (dir.Path() / "sim").string())});
    QVERIFY(second.waitForStarted());
    // The child must end by itself within 20 s with exit code 0 and print nothing on stderr,
    // whether or not a window was asked.
    QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());
    // The activation request reaches the listener through the event loop, so the test waits for it
    // before comparing. Exactly one class, the expected one, may have been asked.
    if (!activated.isEmpty())
      QVERIFY(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 5000));
    QCOMPARE(asked, activated.isEmpty() ? QStringList{} : QStringList{activated});
  }

  // The inner scope destroys both objects before the third acquires. While the first holds the
  // name, another acquire gives kEndSilently; after it ends, the name is free again.
  void firstInstanceReleasesTheNameWhenItEnds() {
    {
      SingleInstance first;
      QVERIFY(first.Acquire() == SingleInstance::Start::kFirst);
      SingleInstance second;
      QVERIFY(second.Acquire() == SingleInstance::Start::kEndSilently);
    }
    SingleInstance later;
    QVERIFY(later.Acquire() == SingleInstance::Start::kFirst);
  }
};

// QTEST_MAIN creates the application and runs every slot. The moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(AppTest)
#include "app_test.moc"
