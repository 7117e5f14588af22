/*
 * Builds and drives the updater's main dialog. Background threads never touch widgets: the HID
 * command layer and the downloader post messages through WindowSink, which turns each into a
 * queued WindowMessageEvent handled in event(), and the update worker reaches widgets through
 * WorkerView, which runs each call on the main thread and waits for it. The dialog owns the state
 * the flows share (m_hidCmd, m_device, m_downloadState, m_counters, m_download) and lends it by
 * reference to CDeviceLink, CDownloadRoad and the update and settings jobs. Construction creates
 * the controls before OnInitDialog fills them, starts the version-list check and opens the device
 * link; destruction stops the worker before closing the device and the transfer.
 */
#include "app/tessaly_dlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "controls/dialog_units.h"
#include "controls/resources.h"
#include "controls/shade_button.h"
#include "controls/text_progress.h"
#include "download/download_progress.h"
#include "download/version_source.h"
#include "identify/brand.h"
#include "identify/link_texts.h"

namespace tessaly::app {
namespace {

// The protocol's and the downloader's posted messages, carried to the main thread as
// events in the order they were posted.
const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::User + 108);

// One posted message's three values; Qt owns the event after postEvent and deletes it once event()
// has handled it.
class WindowMessageEvent : public QEvent {
 public:
  WindowMessageEvent(uint32_t msg, uintptr_t wParam, intptr_t lParam)
      : QEvent(kWindowMessageEvent), msg(msg), wParam(wParam), lParam(lParam) {}
  uint32_t msg;
  uintptr_t wParam;
  intptr_t lParam;
};

// Converts by explicit length, so the view need not end in a NUL.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// kOpenFileFilter holds name|pattern pairs separated by '|'; the list ends at the first empty
// name. For example "Images (*.img)|*.img|All files|*.*|" gives "Images (*.img)" unchanged and
// "All files (*)".
QStringList OpenFileNameFilters() {
  QStringList filters;
  const QStringList parts = QString::fromLatin1(kOpenFileFilter).split(QLatin1Char('|'));
  // i + 1 < size keeps only names that have a pattern; an odd last element is ignored.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& name = parts[i];
    const QString& pattern = parts[i + 1];
    if (name.isEmpty())
      break;
    // Qt reads the patterns from the last parentheses of a filter; the names already end
    // in theirs, which only needs adding when it differs.
    const QString qtPattern = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
    filters << (name.endsWith(QLatin1Char('(') + qtPattern + QLatin1Char(')'))
                    ? name
                    : name + QStringLiteral(" (") + qtPattern + QLatin1Char(')'));
  }
  return filters;
}

std::unique_ptr<QFileDialog> CreateOpenFileDialog(QWidget* owner) {
  auto dialog = std::make_unique<QFileDialog>(owner);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // The name need not exist yet: a missing file is reported when the update opens it.
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters(OpenFileNameFilters());
  // Added to a typed name that has no suffix.
  dialog->setDefaultSuffix(QString::fromLatin1(kDefaultExtension));
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  return dialog;
}

// Thread-safe: the worker and the transfer threads post from anywhere.
class CTessalyDlg::WindowSink : public IMessageSink {
 public:
  explicit WindowSink(QObject* receiver) : m_receiver(receiver) {}
  void Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    // Each message gets its own event, so values posted from several threads are never shared.
    QCoreApplication::postEvent(m_receiver, new WindowMessageEvent(msg, wParam, lParam));
  }

 private:
  QObject* m_receiver;
};

// The worker's view. Each call runs on the main thread; the worker waits for it,
// but never while the window is closing: then the call is dropped, so the window's
// bounded wait for the worker cannot deadlock on it.
class CTessalyDlg::WorkerView : public IUpdateView {
 public:
  explicit WorkerView(CTessalyDlg& dlg) : m_dlg(dlg) {}

  // If the call is dropped because the window is closing, the empty string is returned.
  std::string ProgressText() override {
    std::string text;
    OnMainThread([&] { text = m_dlg.m_progress->GetText().toStdString(); });
    return text;
  }
  void SetProgressText(const std::string& text) override {
    OnMainThread([&] { m_dlg.m_progress->SetText(Q(text)); });
  }
  void SetProgressBounds(uint32_t lower, uint32_t upper) override {
    OnMainThread([&] { m_dlg.m_progress->SetBounds(lower, upper); });
  }
  void SetProgressPosition(uint32_t position) override {
    OnMainThread([&] { m_dlg.m_progress->SetPosition(position); });
  }
  void EnableUpdate(bool enable) override {
    OnMainThread([&] { m_dlg.EnableUpdate(enable); });
  }
  void EnableSetting(bool enable) override {
    OnMainThread([&] { m_dlg.EnableSetting(enable); });
  }
  std::string FileLabelText() override {
    std::string text;
    OnMainThread([&] { text = m_dlg.FileLabelText(); });
    return text;
  }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    // The request is built here on the worker thread; only the call that shows it crosses to the
    // main thread.
    MessageBoxRequest request{Q(text), Q(caption),
                              icon == MessageIcon::kError ? MessageBoxRequest::Icon::kError
                                                          : MessageBoxRequest::Icon::kInformation,
                              false};
    OnMainThread([&] { m_dlg.ShowMessageBox(request); });
  }
  void ShowLinkState() override {
    OnMainThread([&] { m_dlg.m_link->ShowLinkState(); });
  }

 private:
  // Runs call on the dialog's thread and blocks until it has finished. The queued lambda holds
  // call, and through it the caller's locals, by reference; this relies on OnMainThread returning
  // only after done is set, or after setting abandoned under the lock, which makes the lambda
  // leave before touching them.
  template <typename F>
  void OnMainThread(F&& call) {
    // Already on the main thread: queuing and then waiting would block the thread that must run
    // the call, so it runs directly.
    if (QThread::currentThread() == m_dlg.thread()) {
      call();
      return;
    }
    struct State {
      std::mutex mutex;
      std::condition_variable cv;
      bool started = false;
      bool done = false;
      bool abandoned = false;
    };
    // Shared, so the queued lambda can still read abandoned after the worker has returned and its
    // stack is gone.
    auto state = std::make_shared<State>();
    QMetaObject::invokeMethod(
        &m_dlg,
        [state, &call] {
          {
            std::lock_guard lock(state->mutex);
            if (state->abandoned)
              return;
            state->started = true;
          }
          call();  // may run an event loop (a message box): the lock is not held
          std::lock_guard lock(state->mutex);
          state->done = true;
          state->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    // wait_for rather than wait: m_bStopWorker is set without notifying cv, so it is polled every
    // 20 ms. Example: StopWorker sets the flag; within 20 ms the worker sees started false, marks
    // abandoned and returns, and the lambda, run later, returns at once.
    while (!state->done) {
      // A call the main thread has not begun is dropped once the window closes; one it
      // has begun is on the main thread's stack and finishes there.
      if (m_dlg.m_bStopWorker.load() && !state->started) {
        state->abandoned = true;
        return;
      }
      state->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  CTessalyDlg& m_dlg;
};

// The settings flow's view: the window's message boxes and its settings dialog.
class CTessalyDlg::SettingsView : public ISettingsView {
 public:
  explicit SettingsView(CTessalyDlg& dlg) : m_dlg(dlg) {}
  // The empty caption makes the message box use kDefaultErrorCaption.
  void ShowError(const std::string& text) override {
    m_dlg.ShowMessageBox({Q(text), QString(), MessageBoxRequest::Icon::kError, false});
  }
  void ShowInformation(const std::string& text, const std::string& caption) override {
    m_dlg.ShowMessageBox({Q(text), Q(caption), MessageBoxRequest::Icon::kInformation, false});
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    // True only when the user picks Yes.
    return m_dlg.ShowMessageBox({Q(text), Q(caption), MessageBoxRequest::Icon::kQuestion, true});
  }
  int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                         Block* params) override {
    return m_dlg.m_configDlg->ShowSettingsDialog(title, layout, identity, params);
  }

 private:
  CTessalyDlg& m_dlg;
};

// m_sink and m_hidCmd exist before the helpers built from them; the message box and file chooser
// are stored as callables so every box and file choice goes through one place.
CTessalyDlg::CTessalyDlg(HidPlatform& platform, QWidget* parent)
    : CBkDialog(parent), m_sink(std::make_unique<WindowSink>(this)), m_hidCmd(platform) {
  m_link = std::make_unique<CDeviceLink>(m_hidCmd, m_device, m_downloadState, *this);
  m_road = std::make_unique<CDownloadRoad>(m_download, *m_sink);
  m_workerView = std::make_unique<WorkerView>(*this);
  m_settingsView = std::make_unique<SettingsView>(*this);
  m_configDlg = std::make_unique<settings::CConfigDialog>(this);
  m_messageBox = [](QWidget* owner, const MessageBoxRequest& r) {
    QMessageBox box(owner);
    box.setText(r.text);
    // An empty caption falls back to the error caption for every icon kind, information boxes
    // included.
    box.setWindowTitle(r.caption.isEmpty() ? QString::fromLatin1(kDefaultErrorCaption) : r.caption);
    switch (r.icon) {
      case MessageBoxRequest::Icon::kInformation:
        box.setIcon(QMessageBox::Information);
        break;
      case MessageBoxRequest::Icon::kError:
        box.setIcon(QMessageBox::Critical);
        break;
      case MessageBoxRequest::Icon::kQuestion:
        box.setIcon(QMessageBox::Question);
        break;
      // No icon is set.
      case MessageBoxRequest::Icon::kNone:
        break;
    }
    box.setStandardButtons(r.yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    // True on Yes for a question, on Ok otherwise; any other way of closing the box gives false.
    return box.exec() == (r.yesNo ? QMessageBox::Yes : QMessageBox::Ok);
  };
  m_chooseFile = [](QWidget* owner) {
    auto dialog = CreateOpenFileDialog(owner);
    // An empty string means cancelled or nothing chosen, which OnOpen treats as no choice.
    return dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()
               ? dialog->selectedFiles().first()
               : QString();
  };
  // BuildControls must come first: OnInitDialog sets titles, icons and pixmaps on the widgets it
  // creates.
  BuildControls();
  OnInitDialog();
}

// Order: the worker is stopped before the device is closed under it, and the transfer is stopped
// before the notify target is cleared.
CTessalyDlg::~CTessalyDlg() {
  StopWorker();
  if (m_hidCmd.m_bLinkOpen) {
    m_hidCmd.m_io.CloseDevice();
    m_hidCmd.m_bLinkOpen = 0;
  }
  // Bounded: after it returns no transfer posts to this window again.
  m_download.Stop();
  // Cleared last, so the HID command layer keeps no pointer to m_sink, which is destroyed with the
  // window.
  m_hidCmd.m_hNotifyWnd = nullptr;
}

void CTessalyDlg::StopWorker() {
  // Set first: the worker checks it, and WorkerView drops any call the main thread has not begun,
  // so the join below cannot wait on the main thread.
  m_bStopWorker = 1;
  if (m_hidCmd.m_bLinkOpen)
    m_hidCmd.m_bAbort = 1;
  // No worker was ever started, or it was already joined.
  if (!m_hWorkerThread.joinable())
    return;
  // An archive download or an archiver the worker runs (or starts meanwhile) is
  // ended, so that the wait is not one for the whole archive or an archiver that
  // never ends. Its failure is then not reported, as the window is closing.
  for (int i = 0; i < 100 && m_bWorkerRunning.load(); ++i) {
    m_road->Abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (m_bWorkerRunning.load()) {
    // A thread cannot be ended from outside safely; cancelling the transfers makes
    // every remaining exchange of the worker fail at once instead.
    m_hidCmd.m_io.CloseDevice();
    m_hidCmd.m_bLinkOpen = 0;
  }
  // Joined in every case: destroying or reassigning a joinable std::thread calls std::terminate.
  m_hWorkerThread.join();
}

void CTessalyDlg::BuildControls() {
  setFont(QFont(QStringLiteral("MS Shell Dlg"), 9));
  controls::DialogUnits du(font());
  // 283 x 255 dialog units, converted to pixels from the font set just above; the window cannot be
  // resized.
  setFixedSize(du.Rect(0, 0, 283, 255).size());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  // Each control gets its numeric id as object name and a rectangle in dialog units.
  auto place = [&](QWidget* w, const char* id, QRect r) {
    w->setObjectName(QString::fromLatin1(id));
    w->setGeometry(r);
  };
  m_banner = new QLabel(this);
  place(m_banner, "1031", du.Rect(0, 0, 283, 134));
  m_banner->setAlignment(Qt::AlignCenter);
  m_groupFile = new QGroupBox(QStringLiteral("Download File"), this);
  place(m_groupFile, "1012", du.Rect(6, 138, 270, 36));
  m_groupProgress = new QGroupBox(QStringLiteral("Downloading Indication"), this);
  place(m_groupProgress, "1011", du.Rect(6, 180, 270, 36));
  m_fileLabel = new QLabel(this);
  place(m_fileLabel, "1032", du.Rect(12, 150, 210, 18));
  m_fileLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_progress = new controls::CTextProgressCtrl(this);
  place(m_progress, "1007", du.Rect(12, 192, 258, 16));
  m_btnUpdate = new controls::CShadeButtonST(this);
  place(m_btnUpdate, "1002", du.Rect(99, 222, 84, 28));
  m_btnSetting = new controls::CShadeButtonST(this);
  place(m_btnSetting, "1000", du.Rect(6, 222, 84, 28));
  m_btnOpen = new controls::CShadeButtonST(this);
  place(m_btnOpen, "1006", du.Rect(228, 150, 42, 20));
  m_btnClose = new controls::CShadeButtonST(this);
  place(m_btnClose, "1008", du.Rect(192, 222, 84, 28));
  auto* unused1 = new QLabel(this);
  place(unused1, "1034", du.Rect(12, 12, 258, 18));
  unused1->hide();
  auto* unused2 = new QGroupBox(this);
  place(unused2, "1013", du.Rect(6, 0, 270, 36));
  unused2->hide();
  // Sent to the bottom of the stacking order so any sibling overlapping the banner draws above it.
  m_banner->lower();

  connect(m_btnUpdate, &QAbstractButton::clicked, this, &CTessalyDlg::OnUpdate);
  connect(m_btnOpen, &QAbstractButton::clicked, this, &CTessalyDlg::OnOpen);
  connect(m_btnSetting, &QAbstractButton::clicked, this, &CTessalyDlg::OnSetting);
  // Accepting ends exec() in CTessalyApp::Run, whose block then destroys the dialog and so stops
  // the worker.
  connect(m_btnClose, &QAbstractButton::clicked, this, &QDialog::accept);

  m_progressTimer = new QTimer(this);
  m_progressTimer->setObjectName(QStringLiteral("progressTimer"));
  // Repeats every kProgressTickMs once OnInitDialog starts it; each tick refreshes the progress
  // display from m_counters.
  m_progressTimer->setInterval(kProgressTickMs);
  connect(m_progressTimer, &QTimer::timeout, this, &CTessalyDlg::OnProgressTick);
  m_probeTimer = new QTimer(this);
  m_probeTimer->setObjectName(QStringLiteral("probeTimer"));
  // Single shot, started and stopped only through SetTimer and KillTimer with TIMER_PROBE.
  m_probeTimer->setSingleShot(true);
  connect(m_probeTimer, &QTimer::timeout, this, &CTessalyDlg::ProbeTimerFired);
}

void CTessalyDlg::OnInitDialog() {
  controls::EnsureTessalyResources();
  setWindowIcon(QIcon(QString::fromLatin1(controls::kIconApp)));
  setWindowTitle(Q(kTitleProgram));
  // Not ready until a probe says so; OnOpen enables Update only for a ready device.
  m_device.m_bDeviceReady = 0;
  m_groupFile->setTitle(QStringLiteral("Update the File"));
  m_groupProgress->setTitle(QStringLiteral("Progress"));
  m_banner->setPixmap(
      controls::RenderSvgPixmap(QString::fromLatin1(controls::kBanner), controls::kBannerSize));

  auto icon = [](const char* path) { return QIcon(QString::fromLatin1(path)); };
  m_btnOpen->BuildShades();
  m_btnOpen->SetIcons(icon(controls::kIconOpen), controls::AUTO_GREY_ICON);
  m_btnOpen->setText(QStringLiteral("Open"));
  m_btnClose->BuildShades();
  m_btnClose->SetIcons(icon(controls::kIconClose), icon(controls::kIconClose));
  m_btnClose->setText(QStringLiteral("Close"));
  m_btnSetting->BuildShades();
  m_btnSetting->SetIcons(icon(controls::kIconSetting));
  m_btnSetting->setText(QStringLiteral("Setting"));
  m_btnUpdate->BuildShades();
  m_btnUpdate->SetIcons(icon(controls::kIconUpdate));
  m_btnUpdate->setText(QStringLiteral("Update"));
  m_btnUpdate->setFocus();

  m_progressTimer->start();
  m_downloadState.m_bFetchingVersionList = false;
  m_downloadState.m_strDatabaseUrl.clear();
  // The list URL depends on the configured brand's slot; an empty URL means no online list for it.
  m_downloadState.m_strVersionListUrl = GetVersionListUrl(configuredBrand().Slot());
  if (m_downloadState.m_strVersionListUrl.empty()) {
    // No list for our own brand: the label asks for a file; a probed device's brand
    // may still have one.
    m_fileLabel->setText(QString::fromLatin1(kLabelChooseFile));
    m_downloadState.m_bVersionSourceKnown = 0;
    // -1 marks the online version as unknown.
    m_downloadState.m_nOnlineVersion = -1;
  } else {
    BeginVersionCheck(m_downloadState.m_strVersionListUrl);
    m_downloadState.m_bVersionSourceKnown = 1;
  }
  // Both buttons stay disabled until the device link enables them.
  EnableSetting(false);
  EnableUpdate(false);
  if (!m_hidCmd.m_bLinkOpen) {
    // The notify target is set before FindDevice, so the command layer posts to this window from
    // the first exchange on.
    m_hidCmd.m_hNotifyWnd = m_sink.get();
    m_hidCmd.m_bLinkOpen = m_hidCmd.m_io.FindDevice();
  }
  // A find refused for lack of access replaces the label with a permission hint, overriding the
  // texts set above.
  if (!m_hidCmd.m_bLinkOpen && m_hidCmd.m_io.LastFindDeniedAccess())
    m_fileLabel->setText(QString::fromLatin1(kPermissionLabelHint));
  m_link->ShowLinkState();
}

bool CTessalyDlg::event(QEvent* e) {
  // Every WindowMessageEvent is consumed here, handled or not; all other events go to QDialog.
  if (e->type() == kWindowMessageEvent) {
    auto* m = static_cast<WindowMessageEvent*>(e);
    switch (m->msg) {
      case WM_HID_WRITE_PROGRESS:
        // Write progress reports arrive in lParam and are applied to m_counters, which the
        // progress timer later shows.
        OnHidWriteProgress(m_counters, m->lParam);
        break;
      case WM_DOWNLOAD_FINISHED:
        OnDownloadFinished(static_cast<uint32_t>(m->wParam));
        break;
      case WM_DOWNLOAD_SIZE:
        OnDownloadSize(m->wParam);
        break;
      case WM_DOWNLOAD_SPEED:
        OnDownloadSpeed(m->wParam, m->lParam);
        break;
      default:  // WM_DOWNLOAD_PERCENT: the speed report shows everything; read progress
        break;
    }
    return true;
  }
  return QDialog::event(e);
}

QString CTessalyDlg::SystemMenuItem() const {
  return Q(SystemMenuItemText(configuredBrand()));
}

void CTessalyDlg::contextMenuEvent(QContextMenuEvent* e) {
  // The window system gives no system menu here: the same items live in the
  // window's context menu. The brand item does nothing, as it never did.
  QMenu menu(this);
  // Brands without an item give an empty string, and the menu then holds only About.
  if (const QString item = SystemMenuItem(); !item.isEmpty())
    menu.addAction(item);
  menu.addAction(QStringLiteral("About"), this, &CTessalyDlg::ShowAbout);
  menu.exec(e->globalPos());
}

void CTessalyDlg::ShowAbout() {
  // Modal; the picture, text and button are children of about and are deleted with it.
  QDialog about(this);
  about.setObjectName(QStringLiteral("100"));
  about.setWindowTitle(QStringLiteral("关于 Tessaly"));
  about.setFont(font());
  controls::DialogUnits du(about.font());
  about.setFixedSize(du.Rect(0, 0, 170, 62).size());
  auto* picture = new QLabel(&about);
  picture->setGeometry(du.Rect(14, 14, 21, 20));
  picture->setPixmap(windowIcon().pixmap(picture->size()));
  auto* text = new QLabel(QStringLiteral("Tessaly，2.0 版"), &about);
  text->setGeometry(du.Rect(42, 14, 114, 8));
  auto* ok = new QPushButton(QStringLiteral("确定"), &about);
  ok->setObjectName(QStringLiteral("IDOK"));
  ok->setGeometry(du.Rect(114, 35, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
  about.exec();
}

bool CTessalyDlg::ShowMessageBox(const MessageBoxRequest& request) {
  // Returns true when the user confirmed (Ok, or Yes for a question).
  return m_messageBox(this, request);
}

// ---- ILinkView ----

IMessageSink* CTessalyDlg::MessageSink() {
  return m_sink.get();
}

void CTessalyDlg::SetTitle(const std::string& text) {
  setWindowTitle(Q(text));
}
void CTessalyDlg::EnableSetting(bool enable) {
  m_btnSetting->setEnabled(enable);
}
void CTessalyDlg::EnableUpdate(bool enable) {
  m_btnUpdate->setEnabled(enable);
}
void CTessalyDlg::SetTimer(int id, int delayMs) {
  // Only TIMER_PROBE is served; other ids are ignored. Starting a running single-shot timer
  // restarts its delay.
  if (id == TIMER_PROBE)
    m_probeTimer->start(delayMs);
}
void CTessalyDlg::KillTimer(int id) {
  if (id == TIMER_PROBE)
    m_probeTimer->stop();
}
std::string CTessalyDlg::FileLabelText() {
  return m_fileLabel->text().toStdString();
}
void CTessalyDlg::BeginVersionCheck(const std::string& versionListUrl) {
  // A list transfer still running is stopped before the new one is set up.
  ApplyDownloadEffects(
      tessaly::BeginVersionCheck(m_download, *m_sink, m_downloadState, versionListUrl));
}

void CTessalyDlg::ApplyDownloadEffects(const DownloadWindowEffects& effects) {
  // Each effect is optional; an unset one leaves its control as it is.
  if (effects.label)
    m_fileLabel->setText(Q(*effects.label));
  if (effects.enableOpen)
    m_btnOpen->setEnabled(*effects.enableOpen);
  if (effects.enableUpdate)
    EnableUpdate(*effects.enableUpdate);
}

// ---- Handlers ----

int CTessalyDlg::OnDeviceChange(uint32_t event, uint32_t deviceType) {
  return m_link->OnDeviceChange(event, deviceType);
}

void CTessalyDlg::ProbeTimerFired() {
  // The probe started by SetTimer(TIMER_PROBE) is run by the device link.
  m_link->ProbeDevice();
}

void CTessalyDlg::OnDownloadFinished(uint32_t code) {
  // The device state is the probe's; the completion only asks whether it is ready.
  m_downloadState.m_bDeviceReady = m_device.m_bDeviceReady == 1;
  ApplyDownloadEffects(HandleDownloadFinished(m_download, m_downloadState, *m_workerView, code));
}

void CTessalyDlg::OnDownloadSize(uintptr_t wParam) {
  // Runs on the main thread, so WorkerView calls here run directly rather than queued.
  tessaly::OnDownloadSize(m_downloadState, *m_workerView, wParam);
}

void CTessalyDlg::OnDownloadSpeed(uintptr_t wParam, intptr_t lParam) {
  tessaly::OnDownloadSpeed(m_downloadState, *m_workerView, wParam, lParam);
}

void CTessalyDlg::OnProgressTick() {
  // m_counters is written by the worker and read here on each timer tick.
  m_progressDisplay.OnProgressTick(m_counters, *m_workerView);
}

void CTessalyDlg::OnUpdate() {
  if (!m_hidCmd.m_bLinkOpen) {
    ShowMessageBox({Q(kTitleNoHardware), QString(), MessageBoxRequest::Icon::kError, false});
    return;
  }
  // Asks only when the device already has the newest database version; No cancels the update.
  if (DeviceHasNewestVersion(m_downloadState.m_nOnlineVersion, m_device.m_nDeviceDbVersion) &&
      !ShowMessageBox({QString::fromLatin1(kAskNewestVersion), Q(kTitleProgram),
                       MessageBoxRequest::Icon::kNone, true}))
    return;
  // A second click that arrives before the worker disabled the button starts nothing.
  if (m_bWorkerRunning.load())
    return;
  // A worker that has finished is joined before the thread object is reused.
  if (m_hWorkerThread.joinable())
    m_hWorkerThread.join();
  // Flags left set by an earlier stop or abort are cleared before the new run.
  m_bStopWorker = 0;
  m_hidCmd.m_bAbort = 0;
  m_road->ClearAbort();
  // Set before the thread starts, so a second click finds it true.
  m_bWorkerRunning = true;
  // The database URL is copied now, so later changes by the main thread to m_downloadState do not
  // reach this job.
  m_hWorkerThread = std::thread([this, databaseUrl = m_downloadState.m_strDatabaseUrl] {
    UpdateJob job{m_hidCmd,          m_device,      m_counters,
                  m_progressDisplay, *m_workerView, m_bStopWorker,
                  databaseUrl,       m_road.get(),  configuredBrand().SlotChars()};
    UpdateWorker(job);
    // Cleared when UpdateWorker returns, which ends StopWorker's abort loop early and lets
    // OnUpdate start a new run.
    m_bWorkerRunning = false;
  });
}

void CTessalyDlg::OnOpen() {
  QString path = m_chooseFile(this);
  // A cancelled dialog changes nothing and leaves a running download going.
  if (path.isEmpty())
    return;
  // A chosen file cancels a download in progress.
  m_download.RequestAbort();
  // The worker reads the chosen path back through WorkerView::FileLabelText.
  m_fileLabel->setText(path);
  // Without a ready device the Update button keeps its current state.
  if (m_device.m_bDeviceReady == 1)
    EnableUpdate(true);
}

SettingsResult CTessalyDlg::OnSetting() {
  // Runs on the main thread from the button click; the clicked connection discards the returned
  // result.
  SettingsJob job{m_hidCmd, m_device, m_counters, *m_settingsView};
  return tessaly::OnSetting(job);
}

}  // namespace tessaly::app
