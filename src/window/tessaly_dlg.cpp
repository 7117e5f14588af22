#include "window/tessaly_dlg.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/utf8_path.h"
#include "download/download_progress.h"
#include "identify/brand.h"
#include "identify/link_texts.h"
#include "identify/version_source.h"
#include "window/window_texts.h"

namespace tessaly::window {

// ---- Views the core modules see, over the window ----------------------------------------

// The protocol's and the downloader's messages, posted from any thread.
class CTessalyDlg::WindowSink : public IMessageSink {
 public:
  explicit WindowSink(CTessalyDlg& dlg) : m_dlg(dlg) {}
  void Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    m_dlg.Post([&dlg = m_dlg, msg, wParam, lParam] { dlg.OnWindowMessage(msg, wParam, lParam); });
  }

 private:
  CTessalyDlg& m_dlg;
};

class CTessalyDlg::LinkView : public ILinkView {
 public:
  explicit LinkView(CTessalyDlg& dlg) : m_dlg(dlg) {}
  void SetTitle(const std::string& text) override { m_dlg.SetTitle(text); }
  void EnableSetting(bool enable) override { m_dlg.Enable(ControlId::kSetting, enable); }
  void EnableUpdate(bool enable) override { m_dlg.Enable(ControlId::kUpdate, enable); }
  // The probe's timer is one-shot: the probe kills it first thing.
  void SetTimer(int id, int delayMs) override {
    m_dlg.m_probeArmed = true;
    m_dlg.m_view.SetTimer(id, delayMs);
  }
  void KillTimer(int id) override {
    m_dlg.m_probeArmed = false;
    m_dlg.m_view.KillTimer(id);
  }
  std::string FileLabelText() override { return m_dlg.m_fileLabel; }
  void RefreshControls() override {}  // the view always shows the members' state
  void BeginVersionCheck(const std::string& versionListUrl) override {
    m_dlg.StartVersionCheck(versionListUrl);
  }
  IMessageSink* MessageSink() override { return m_dlg.m_sink.get(); }

 private:
  CTessalyDlg& m_dlg;
};

// The progress bar on the window's thread.
class CTessalyDlg::DirectBar : public IProgressBar {
 public:
  explicit DirectBar(CTessalyDlg& dlg) : m_dlg(dlg) {}
  std::string ProgressText() override { return m_dlg.m_barText; }
  void SetProgressText(const std::string& text) override {
    m_dlg.m_barText = text;
    m_dlg.m_view.SetBarText(text);
  }
  void SetProgressBounds(uint32_t lower, uint32_t upper) override {
    m_dlg.m_view.SetBarRange(lower, upper);
  }
  void SetProgressPosition(uint32_t position) override { m_dlg.m_view.SetBarPosition(position); }

 private:
  CTessalyDlg& m_dlg;
};

// The worker's view: each call is carried out on the window's thread while the worker
// waits, except once the window closes: a call the window has not begun by then is
// dropped, so the close's wait for the worker can never wait on it.
class CTessalyDlg::WorkerView : public IUpdateView {
 public:
  explicit WorkerView(CTessalyDlg& dlg) : m_dlg(dlg) {}

  std::string ProgressText() override {
    std::string text;
    OnWindowThread([&] { text = m_dlg.m_bar->ProgressText(); });
    return text;
  }
  void SetProgressText(const std::string& text) override {
    OnWindowThread([&] { m_dlg.m_bar->SetProgressText(text); });
  }
  void SetProgressBounds(uint32_t lower, uint32_t upper) override {
    OnWindowThread([&] { m_dlg.m_bar->SetProgressBounds(lower, upper); });
  }
  void SetProgressPosition(uint32_t position) override {
    OnWindowThread([&] { m_dlg.m_bar->SetProgressPosition(position); });
  }
  void EnableUpdate(bool enable) override {
    OnWindowThread([&] { m_dlg.Enable(ControlId::kUpdate, enable); });
  }
  void EnableSetting(bool enable) override {
    OnWindowThread([&] { m_dlg.Enable(ControlId::kSetting, enable); });
  }
  std::string FileLabelText() override {
    std::string text;
    OnWindowThread([&] { text = m_dlg.m_fileLabel; });
    return text;
  }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    MessageBoxRequest request{text, caption,
                              icon == MessageIcon::kError ? BoxIcon::kError : BoxIcon::kInformation,
                              false};
    OnWindowThread([&] { m_dlg.m_view.ShowMessageBox(request); });
  }
  void ShowLinkState() override {
    OnWindowThread([&] { m_dlg.m_link->ShowLinkState(); });
  }

 private:
  template <typename F>
  void OnWindowThread(F&& call) {
    if (m_dlg.OnWindowThread()) {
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
    auto state = std::make_shared<State>();
    m_dlg.Post([state, &call] {
      {
        std::lock_guard lock(state->mutex);
        if (state->abandoned)
          return;
        state->started = true;
      }
      call();  // may run a modal loop (a message box): the lock is not held
      std::lock_guard lock(state->mutex);
      state->done = true;
      state->cv.notify_all();
    });
    std::unique_lock lock(state->mutex);
    while (!state->done) {
      // A call the window has not begun is dropped once it closes; one it has begun is
      // on the window's stack and finishes there.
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
  void ShowError(const std::string& text) override {
    m_dlg.m_view.ShowMessageBox({text, "", BoxIcon::kError, false});
  }
  void ShowInformation(const std::string& text, const std::string& caption) override {
    m_dlg.m_view.ShowMessageBox({text, caption, BoxIcon::kInformation, false});
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    return m_dlg.m_view.ShowMessageBox({text, caption, BoxIcon::kQuestion, true});
  }
  int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                         Block* params) override {
    if (params == nullptr)
      return IDCANCEL;
    return m_dlg.m_view.ShowSettingsDialog(title, layout, identity, *params);
  }

 private:
  CTessalyDlg& m_dlg;
};

// ---- Construction and the window's initialisation ---------------------------------------

CTessalyDlg::CTessalyDlg(HidPlatform& platform, IWindowView& view, WindowOptions options)
    : m_view(view),
      m_options(std::move(options)),
      m_sink(std::make_unique<WindowSink>(*this)),
      m_hidCmd(platform) {
  if (!m_options.startThread)
    m_options.startThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  m_linkView = std::make_unique<LinkView>(*this);
  m_link = std::make_unique<CDeviceLink>(m_hidCmd, m_device, m_downloadState, *m_linkView);
  m_bar = std::make_unique<DirectBar>(*this);
  m_workerView = std::make_unique<WorkerView>(*this);
  m_settingsView = std::make_unique<SettingsView>(*this);
  // A null locator is the road's own choice, the system's archivers.
  m_road = std::make_unique<CDownloadRoad>(m_download, *m_sink, m_options.archivers);

  // The members start as a window with no device and no list: nothing ready, no online
  // version, the version source unknown.
  SetTitle(std::string(kTitleProgram));
  m_view.SetTimer(TIMER_PROGRESS, kProgressTickMs);  // never stopped while the window lives
  m_downloadState.m_strVersionListUrl = GetVersionListUrl(configuredBrand().Slot());
  if (m_downloadState.m_strVersionListUrl.empty()) {
    // No list for our own brand: the label asks for a file; a probed device's brand may
    // still have one.
    SetFileLabel(std::string(kLabelChooseFile));
  } else {
    StartVersionCheck(m_downloadState.m_strVersionListUrl);
    m_downloadState.m_bVersionSourceKnown = 1;
  }
  Enable(ControlId::kSetting, false);
  Enable(ControlId::kUpdate, false);
  m_hidCmd.m_hNotifyWnd = m_sink.get();
  m_hidCmd.m_bLinkOpen = m_hidCmd.m_io.FindDevice();
  if (!m_hidCmd.m_bLinkOpen && m_hidCmd.m_io.LastFindDeniedAccess())
    SetFileLabel(std::string(kPermissionLabelHint));
  m_link->ShowLinkState();
}

CTessalyDlg::~CTessalyDlg() {
  Shutdown();
}

void CTessalyDlg::Shutdown() {
  if (m_bShutDown)
    return;
  m_bShutDown = true;
  m_bStopWorker = 1;
  if (m_hidCmd.m_bLinkOpen)
    m_hidCmd.m_bAbort = 1;
  if (m_hWorkerThread.joinable()) {
    // The worker looks at the stop flag only at its end: its download and archiver are
    // ended, so that the wait is not one for a whole archive or an archiver that never
    // ends. Its failure is then not reported, as the window is closing.
    for (int i = 0; i < kClosePolls && m_bWorkerRunning.load(); ++i) {
      m_road->Abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(kClosePollMs));
    }
    if (m_bWorkerRunning.load()) {
      // A thread cannot be ended from outside safely; closing the device makes every
      // exchange it has left fail at once instead.
      m_hidCmd.m_io.CloseDevice();
      m_hidCmd.m_bLinkOpen = 0;
      m_road->Abort();
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseLastWaitMs);
      while (m_bWorkerRunning.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(kClosePollMs));
    }
    m_hWorkerThread.join();
  }
  if (m_hidCmd.m_bLinkOpen) {
    m_hidCmd.m_io.CloseDevice();
    m_hidCmd.m_bLinkOpen = 0;
  }
  // Bounded: after it returns no transfer posts to this window again.
  m_download.Stop();
  m_hidCmd.m_hNotifyWnd = nullptr;
  m_view.KillTimer(TIMER_PROGRESS);
  m_view.KillTimer(TIMER_PROBE);
}

// ---- Small pieces ---------------------------------------------------------------------------

void CTessalyDlg::Post(std::function<void()> call) {
  m_view.PostToWindow([alive = std::weak_ptr<int>(m_alive), this, call = std::move(call)] {
    // The object is destroyed on this same thread, so it cannot go while this runs.
    if (alive.expired() || m_bShutDown)
      return;
    call();
  });
}

void CTessalyDlg::SetTitle(const std::string& text) {
  m_title = text;
  m_view.SetTitle(text);
}

void CTessalyDlg::SetFileLabel(const std::string& text) {
  m_fileLabel = text;
  m_view.SetFileLabel(text);
}

void CTessalyDlg::Enable(ControlId id, bool enable) {
  m_view.EnableControl(id, enable);
}

std::string CTessalyDlg::SystemMenuItem() const {
  return SystemMenuItemText(configuredBrand());
}

void CTessalyDlg::StartVersionCheck(const std::string& versionListUrl) {
  // A list transfer still running is stopped before the new one is set up.
  ApplyDownloadEffects(
      tessaly::BeginVersionCheck(m_download, *m_sink, m_downloadState, versionListUrl));
}

void CTessalyDlg::ApplyDownloadEffects(const DownloadWindowEffects& effects) {
  if (effects.label)
    SetFileLabel(*effects.label);
  if (effects.enableOpen)
    Enable(ControlId::kOpen, *effects.enableOpen);
  if (effects.enableUpdate)
    Enable(ControlId::kUpdate, *effects.enableUpdate);
}

// ---- Handlers --------------------------------------------------------------------------------

void CTessalyDlg::OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case WM_HID_WRITE_PROGRESS:
      OnHidWriteProgress(m_counters, lParam);
      break;
    case WM_DOWNLOAD_FINISHED:
      OnDownloadFinished(static_cast<uint32_t>(wParam));
      break;
    case WM_DOWNLOAD_SIZE:
      tessaly::OnDownloadSize(m_downloadState, *m_bar, wParam);
      break;
    case WM_DOWNLOAD_SPEED:
      tessaly::OnDownloadSpeed(m_downloadState, *m_bar, wParam, lParam);
      break;
    default:  // WM_DOWNLOAD_PERCENT: the speed report shows everything; read progress
      break;
  }
}

void CTessalyDlg::OnDownloadFinished(uint32_t code) {
  // The device state is the probe's; the completion only asks whether it is ready.
  m_downloadState.m_bDeviceReady = m_device.m_bDeviceReady == 1;
  ApplyDownloadEffects(HandleDownloadFinished(m_download, m_downloadState, *m_bar, code));
}

int CTessalyDlg::OnDeviceChange(uint32_t event, uint32_t deviceType) {
  if (m_bWorkerRunning.load()) {
    // The worker uses the device: taking, dropping or probing it now would cross its
    // exchanges. What the notice asks for runs when the worker has ended; a device that
    // went away meanwhile is dropped then, even if it is back by that time, since its
    // old connection died with it.
    m_deviceChangePending = true;
    if (m_hidCmd.m_bLinkOpen && !m_hidCmd.IsDevicePresent())
      m_deviceWentAway = true;
    return 0;
  }
  return m_link->OnDeviceChange(event, deviceType);
}

void CTessalyDlg::OnTimer(int id) {
  if (id == TIMER_PROGRESS) {
    m_progressDisplay.OnProgressTick(m_counters, *m_bar);
    return;
  }
  if (m_bWorkerRunning.load()) {
    m_linkView->KillTimer(id);
    m_probePending = true;
    return;
  }
  m_link->ProbeDevice();
}

void CTessalyDlg::OnWorkerEnded() {
  if (m_bWorkerRunning.load())
    return;  // a newer worker already runs; its own end comes later
  if (m_hWorkerThread.joinable())
    m_hWorkerThread.join();
  const bool wentAway = std::exchange(m_deviceWentAway, false);
  const bool changed = std::exchange(m_deviceChangePending, false);
  const bool probe = std::exchange(m_probePending, false);
  if (wentAway && m_hidCmd.m_bLinkOpen) {
    m_hidCmd.Disconnect();
    m_link->ShowLinkState();
  }
  if (changed)
    m_link->OnDeviceChange(DBT_DEVNODES_CHANGED, 0);
  // A device taken anew has its own probe armed; otherwise the one asked for runs now.
  if (probe && m_hidCmd.m_bLinkOpen && !m_probeArmed)
    m_link->ProbeDevice();
}

void CTessalyDlg::OnUpdate() {
  if (!m_hidCmd.m_bLinkOpen) {
    m_view.ShowMessageBox({std::string(kTitleNoHardware), "", BoxIcon::kError, false});
    return;
  }
  if (DeviceHasNewestVersion(m_downloadState.m_nOnlineVersion, m_device.m_nDeviceDbVersion) &&
      !m_view.ShowMessageBox(
          {std::string(kAskNewestVersion), std::string(kTitleProgram), BoxIcon::kNone, true}))
    return;
  // A second click that arrives before the worker disabled the button starts nothing.
  if (m_bWorkerRunning.load())
    return;
  if (m_hWorkerThread.joinable())
    m_hWorkerThread.join();
  m_bStopWorker = 0;
  m_hidCmd.m_bAbort = 0;
  m_road->ClearAbort();
  m_bWorkerRunning = true;
  auto body = [this, databaseUrl = m_downloadState.m_strDatabaseUrl] {
    UpdateJob job{m_hidCmd,          m_device,      m_counters,
                  m_progressDisplay, *m_workerView, m_bStopWorker,
                  databaseUrl,       m_road.get(),  configuredBrand().SlotChars()};
    UpdateWorker(job);
    m_bWorkerRunning = false;
    Post([this] { OnWorkerEnded(); });
  };
  try {
    m_hWorkerThread = m_options.startThread(std::move(body));
  } catch (const std::system_error&) {
    // As a worker that could not be started: nothing ran, nothing is reported.
    m_bWorkerRunning = false;
  }
}

void CTessalyDlg::OnOpen() {
  const std::string path = m_view.ChooseFile(m_lastFolder);
  if (path.empty())
    return;
  // A chosen file cancels a download in progress.
  m_download.RequestAbort();
  SetFileLabel(path);
  if (m_device.m_bDeviceReady == 1)
    Enable(ControlId::kUpdate, true);
  m_lastFolder = PathToUtf8(PathFromUtf8(path).parent_path());
}

SettingsResult CTessalyDlg::OnSetting() {
  // A click that came before the worker disabled the button: the worker has the device.
  if (m_bWorkerRunning.load())
    return SettingsResult::kBusy;
  SettingsJob job{m_hidCmd, m_device, m_counters, *m_settingsView};
  return tessaly::OnSetting(job);
}

bool CTessalyDlg::OnCloseRequest(CloseRequest request) {
  if (!m_bWorkerRunning.load())
    return true;
  if (request == CloseRequest::kKey)
    return false;
  return m_view.ShowMessageBox(
      {std::string(kAskStopUpdate), std::string(kTitleProgram), BoxIcon::kQuestion, true});
}

}  // namespace tessaly::window
