// What only the Qt window does: its controls and their look, the real dialogs, the key
// and close routing, the program's command line and start-up, driven offscreen against
// virtual detectors (the window's behaviour itself is tested without Qt).
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "qt/config_dialog.h"
#include "qt/single_instance.h"
#include "qt/tessaly_app.h"
#include "settings/settings_codec.h"
#include "window_rig.h"

using namespace tessaly;
using namespace tessaly::qt;
using tessaly::testing::TempDir;
using namespace tessaly::apptest;
namespace fs = std::filesystem;

namespace {

QString SimArg(const TempDir& dir) {
  return QString::fromStdString("--simulate=" + (dir.Path() / "sim").string());
}

// The environment the program's processes get: a runtime folder of their own.
QProcessEnvironment ProgramEnvironment(const TempDir& dir) {
  auto env = QProcessEnvironment::systemEnvironment();
  fs::create_directories(dir.Path() / "run");
  fs::permissions(dir.Path() / "run", fs::perms::owner_all);
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((dir.Path() / "run").string()));
  return env;
}

// True once the program has taken its virtual detector: its state files exist.
bool WaitDetectorTaken(const TempDir& dir, QProcess& program) {
  return QTest::qWaitFor(
             [&] {
               return fs::exists(dir.Path() / "sim" / "mem1.bin") ||
                      program.state() == QProcess::NotRunning;
             },
             20000) &&
         program.state() == QProcess::Running;
}

void Stop(QProcess& program) {
  program.terminate();
  if (!program.waitForFinished(10000)) {
    program.kill();
    program.waitForFinished();
  }
}

}  // namespace

class AppTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(!QFontDatabase::families().isEmpty(), "no font installed for the offscreen tests");
  }

  void controlsShowTheirTextsAndTheBehavioursState() {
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
    auto* tick = rig.dlg->findChild<QTimer*>("timer1");
    QVERIFY(tick && tick->isActive());
    QCOMPARE(tick->interval(), 166);
  }

  // Template rectangles in dialog units turn into pixels with the font's base units: the
  // layout keeps its proportions whatever the font.
  void controlsSitAtTheirTemplatePositions() {
    WindowRig rig;
    rig.Open();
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

  // The window's menu holds the brand's item and nothing else; choosing it does nothing.
  void contextMenuHoldsOnlyTheBrandItem() {
    WindowRig rig;
    rig.Open();
    QStringList items;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu);
      for (QAction* a : menu->actions())
        items << a->text();
      menu->actions().first()->trigger();
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            rig.dlg->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(rig.dlg.get(), &event);
    QCOMPARE(items, QStringList{"Sable HarborVersion15"});
    QVERIFY(rig.boxes.isEmpty());
    QVERIFY(rig.dlg->isVisible());
  }

  // Only Update is a tab stop: Tab leaves the focus there.
  void onlyUpdateIsATabStop() {
    WindowRig rig;
    rig.AddDetector();
    rig.chosenFile = "/tmp/x.dqx";
    rig.Open();
    QVERIFY(rig.WaitConnected());
    rig.dlg->Behaviour().OnOpen();  // Update is enabled now
    QApplication::setActiveWindow(rig.dlg.get());
    QVERIFY(QTest::qWaitForWindowActive(rig.dlg.get()));
    rig.Button("1002")->setFocus();
    QCOMPARE(QApplication::focusWidget(), rig.Button("1002"));
    for (int i = 0; i < 5; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), rig.Button("1002"));
    }
  }

  // A long path shows its end in the label, the whole of it as the tooltip; the label's
  // text stays the whole path.
  void longPathShowsItsEnd() {
    WindowRig rig;
    rig.chosenFile = "/home/driver/" + QString(40, 'x') + "/databases/" + QString(30, 'y') +
                     "/SableHarbor-20261201.dqx";
    rig.Open();
    rig.dlg->Behaviour().OnOpen();
    auto* label = rig.Control<PathLabel>("1032");
    QCOMPARE(label->text(), rig.chosenFile);
    QCOMPARE(label->toolTip(), rig.chosenFile);
    const QString shown = label->ShownText();
    QVERIFY2(shown.startsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown.endsWith("SableHarbor-20261201.dqx"), qPrintable(shown));
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
    rig.chosenFile = "/tmp/a.dqx";
    rig.dlg->Behaviour().OnOpen();
    QCOMPARE(label->ShownText(), QString("/tmp/a.dqx"));
  }

  // While the worker writes, Escape does nothing and closing asks first; No goes on.
  void keysAndCloseDuringAnUpdate() {
    TempDir dir;
    WindowRig rig;
    rig.AddDetector();
    rig.chosenFile = WritePackage(dir, pkgwriter::DemoPackageContents());
    rig.Open();
    QVERIFY(rig.WaitConnected());
    rig.dlg->Behaviour().OnOpen();
    rig.detector->SetDelayUs(2000);
    QTest::mouseClick(rig.Button("1002"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return rig.dlg->Behaviour().Counters().m_nBytesDone.load() > 0; },
                            10000));
    QTest::keyClick(rig.dlg.get(), Qt::Key_Escape);
    QTest::keyClick(rig.dlg.get(), Qt::Key_Return);
    QVERIFY(rig.dlg->isVisible());
    QVERIFY(rig.boxes.isEmpty());
    rig.answerYes = false;
    QVERIFY(!rig.dlg->close());
    QCOMPARE(rig.boxes.size(), 1);
    QVERIFY(rig.boxes[0].yesNo);
    QTest::mouseClick(rig.Button("1008"), Qt::LeftButton);
    QCOMPARE(rig.boxes.size(), 2);
    QVERIFY(rig.dlg->isVisible());
    QVERIFY(rig.WorkerRunning());
    rig.answerYes = true;
    QVERIFY(rig.dlg->close());
    rig.dlg.reset();  // stops the worker
    QCOMPARE(rig.detector->Counters().commands[CMD_END_UPDATE], 0u);
  }

  // An update through the buttons; the detector restarts afterwards, and in simulate mode
  // the window hears of it as its hot-plug notice and shows the package's date.
  void updateThroughTheButtonsShowsTheNewDate() {
    TempDir dir;
    WindowRig rig;
    rig.AddDetector();
    rig.detector->SetRestartDelayMs(100);
    rig.chosenFile = WritePackage(dir, pkgwriter::DemoPackageContents());
    rig.Open();
    SimDeviceChanges changes(*rig.platform, *rig.dlg);
    QVERIFY(rig.WaitConnected());
    QCOMPARE(rig.dlg->windowTitle(), QString("Update Program   GPS Connected   V:20261120"));
    QTest::mouseClick(rig.Button("1006"), Qt::LeftButton);
    QVERIFY(rig.Button("1002")->isEnabled());
    QTest::mouseClick(rig.Button("1002"), Qt::LeftButton);
    QVERIFY(rig.WaitWorkerEnded());
    QCOMPARE(rig.boxes[0].text, std::string("Update Successfully!"));
    QVERIFY2(rig.Bar()->GetText().startsWith("Updated 100.00%   Time "),
             qPrintable(rig.Bar()->GetText()));
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return rig.dlg->windowTitle() == "Update Program   GPS Connected   V:20261201"; },
            kUpdateWaitMs),
        qPrintable(rig.dlg->windowTitle()));
    QVERIFY(rig.Button("1000")->isEnabled());
  }

  // Setting, end to end: the real dialog edited as a user would, then a fresh window
  // probes the detector again and reads the new values back.
  void settingsRoundTripThroughTheDialog() {
    WindowRig rig;
    rig.AddDetector();
    rig.Open();
    QVERIFY(rig.WaitConnected());
    const DeviceState& device = rig.dlg->Behaviour().Device();
    const SettingsModel model =
        BuildSettingsModel(device.m_params, device.m_paramLayout, device.m_identity);
    QVERIFY(!model.bands.empty() && model.timeZone.visible);
    const bool firstBandWas = model.bands[0].checked;
    const int newZone = model.timeZone.value == 8 ? 9 : 8;

    bool edited = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      qt::CConfigDialog& cfg = rig.dlg->ConfigDialog();
      if (edited || !cfg.isVisible())
        return;
      edited = true;
      cfg.BandBoxes()[0]->click();
      cfg.findChild<QLineEdit*>("1025")->setText(QString::number(newZone));
      cfg.findChild<QPushButton*>("1")->click();
    });
    driver.start(20);
    QTest::mouseClick(rig.Button("1000"), Qt::LeftButton);
    driver.stop();
    QVERIFY(edited);
    QVERIFY(!rig.boxes.isEmpty());
    QCOMPARE(rig.boxes.last().text, std::string("Configuration success!"));

    rig.dlg.reset();
    rig.boxes.clear();
    rig.Open();
    QVERIFY(rig.WaitConnected());  // the probe accepts the new block's checksum
    const DeviceState& again = rig.dlg->Behaviour().Device();
    const SettingsModel after =
        BuildSettingsModel(again.m_params, again.m_paramLayout, again.m_identity);
    QCOMPARE(after.bands[0].checked, !firstBandWas);
    QCOMPARE(after.timeZone.value, newZone);
    QCOMPARE(after.dayStart.value, model.dayStart.value);
  }

  // The settings dialog's own boxes are the application's: their caption is its title.
  void settingsDialogBoxesCarryTheApplicationsTitle() {
    WindowRig rig;
    rig.AddDetector();
    rig.Open();
    QVERIFY(rig.WaitConnected());
    QStringList texts, captions;
    qt::CConfigDialog& cfg = rig.dlg->ConfigDialog();
    cfg.SetMessagePresenter([&](QWidget*, const QString& text, const QString& caption) {
      texts << text;
      captions << caption;
    });
    bool driven = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (driven || !cfg.isVisible())
        return;
      driven = true;
      cfg.findChild<QLineEdit*>("1025")->setText("14");
      cfg.findChild<QPushButton*>("1")->click();  // refused: the dialog stays
      cfg.findChild<QPushButton*>("2")->click();
    });
    driver.start(20);
    rig.dlg->Behaviour().OnSetting();
    driver.stop();
    QCOMPARE(texts, QStringList{"Time Zone error!"});
    QCOMPARE(captions, QStringList{"Update"});
  }

  // The open dialog names its filters as the program gives them, and adds the default
  // extension to a typed name.
  void openDialogFilterAndDefaultExtension() {
    TempDir dir;
    auto dialog = CreateOpenFileDialog(nullptr, QString::fromStdString(dir.Path().string()));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->show();
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(types);
    QStringList shown;
    for (int i = 0; i < types->count(); ++i)
      shown << types->itemText(i);
    QCOMPARE(shown, QStringList({"Update File(*.dqx)", "All File(*.*)"}));
    QCOMPARE(dialog->directory().absolutePath(), QString::fromStdString(dir.Path().string()));
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(name);
    name->setText("typed");
    static_cast<QDialog*>(dialog.get())->accept();  // as the dialog's Open button does
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->selectedFiles().value(0),
             QString::fromStdString((dir.Path() / "typed.file").string()));
  }

  // The program takes --simulate[=DIR] and nothing else of its own: Qt's options go to
  // Qt and a file passed by "Open with" is ignored.
  void commandLineIgnoresWhatIsNotItsOwn() {
    TempDir dir;
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(dir));
    program.start(QStringLiteral(TESSALY_GUI),
                  {"-platform", "offscreen", "-style", "fusion", "/tmp/picked.dqx", SimArg(dir)});
    QVERIFY(program.waitForStarted());
    QVERIFY2(WaitDetectorTaken(dir, program), program.readAllStandardError().constData());
    Stop(program);
  }

  // The title the window system shows is the window's own, with nothing added.
  void theWindowSystemShowsTheTitleAsItIs() {
    TempDir dir;
    const QString display = QStringLiteral(":%1").arg(100 + ::getpid() % 400);
    QProcess xserver;
    xserver.start("Xvfb", {display, "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    QVERIFY(xserver.waitForStarted());
    const QString socket = "/tmp/.X11-unix/X" + display.mid(1);
    QVERIFY(QTest::qWaitFor([&] { return fs::exists(socket.toStdString()); }, 10000));
    QProcess program;
    auto env = ProgramEnvironment(dir);
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TESSALY_GUI), {SimArg(dir)});
    QVERIFY(program.waitForStarted());
    QByteArray tree;
    const QByteArray title = "\"Update Program   GPS Connected   V:20261120\"";
    const bool shown = QTest::qWaitFor(
        [&] {
          QProcess info;
          info.start("xwininfo", {"-display", display, "-root", "-tree"});
          info.waitForFinished(5000);
          tree = info.readAllStandardOutput();
          return tree.contains(title);
        },
        20000);
    Stop(program);
    Stop(xserver);
    QVERIFY2(shown, tree.constData());
    QVERIFY(!tree.contains("\u2014 Update"));
  }

  // One instance per user: another user's window does not keep this user's from
  // starting. (Run as root, the other user is made with setpriv.)
  void anotherUsersInstanceDoesNotBlock() {
    if (::geteuid() != 0)
      QSKIP("needs root to start the program as another user");
    SingleInstance mine;
    QVERIFY(mine.Acquire() == SingleInstance::Start::kFirst);
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);  // the other user writes its state here
    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(dir));
    program.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                              QStringLiteral(TESSALY_GUI), "-platform", "offscreen", SimArg(dir)});
    QVERIFY(program.waitForStarted());
    QVERIFY2(WaitDetectorTaken(dir, program), program.readAllStandardError().constData());
    Stop(program);
  }

  // The second start of the program, a real process, finds a listening window of the
  // family and asks it forward, then ends; with the mutex held and nobody listening it
  // ends silently. The family's order decides which window is asked.
  void secondStartActivatesTheFirstWindow_data() {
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
    second.setProcessEnvironment(ProgramEnvironment(dir));
    second.start(QStringLiteral(TESSALY_GUI), {"-platform", "offscreen", SimArg(dir)});
    QVERIFY(second.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());
    if (!activated.isEmpty())
      QVERIFY(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 5000));
    QCOMPARE(asked, activated.isEmpty() ? QStringList{} : QStringList{activated});
  }

  // The name goes as soon as the window closes, not once its worker has stopped, so a new
  // start never "activates" a window that is gone.
  void theNameIsGivenUpWhenTheWindowCloses() {
    TempDir dir;
    sim::VirtualHidPlatform platform;
    auto detector = std::make_shared<sim::VirtualDetector>(sim::Profile::kLayout3);
    platform.AddDetector(detector);
    const QString package = WritePackage(dir, pkgwriter::DemoPackageContents());
    auto instance = std::make_unique<SingleInstance>();
    QVERIFY(instance->Acquire() == SingleInstance::Start::kFirst);
    const std::string name = InstanceMutexName().toStdString();

    MainWindow* window = nullptr;
    bool started = false, workerRanAtClose = false;
    std::atomic<bool> closed{false}, done{false}, freedWhileStopping{false};
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
      if (window == nullptr) {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* found = qobject_cast<MainWindow*>(w))
            window = found;
        if (window == nullptr)
          return;
        window->SetMessageBoxPresenter([](QWidget*, const MessageBoxRequest&) { return true; });
        window->SetFileChooser([&](QWidget*, const QString&) { return package; });
      }
      window::CTessalyDlg& behaviour = window->Behaviour();
      if (!started && behaviour.Device().m_bDeviceReady == 1) {
        started = true;
        behaviour.OnOpen();
        detector->SetDelayUs(300'000);  // the write stops only after its current report
        behaviour.OnUpdate();
      } else if (started && !closed && behaviour.Counters().m_nBytesDone.load() > 0) {
        workerRanAtClose = behaviour.WorkerRunning();
        closed = true;
        window->close();
      }
    });
    script.start(20);
    std::thread watcher([&] {
      while (!done) {
        if (closed && !NamedLock::IsHeld(name))
          freedWhileStopping = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    AppOptions options;
    options.simulate = true;
    RunWindow(platform, options, std::move(instance));
    done = true;
    watcher.join();
    script.stop();
    QVERIFY(closed);
    QVERIFY(workerRanAtClose);
    QVERIFY(freedWhileStopping);
  }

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

QTEST_MAIN(AppTest)
#include "app_test.moc"
