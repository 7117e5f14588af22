// CTessalyDlg: the main window's behaviour, without any user interface. It owns what the
// window owns (the command protocol, the device state, the link, the update worker and
// its thread, the downloader and its window state, the progress counters and display,
// the stop flags) and has every handler: device change, the probe and progress timers,
// Update, Open, Setting, the downloader's messages and close. It reaches the window only
// through IWindowView; a front builds one, forwards the user's actions and the timers to
// it, and draws what it is told.
//
// Threads: every handler runs on the window's thread (the thread that built the
// object). The update worker runs on a thread of its own and reaches the window through
// calls carried to the window's thread with PostToWindow; it waits for each, except
// while the window closes, so the close can never wait on a call it cannot handle. The
// protocol's and the downloader's posted messages arrive the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device/hid_cmd.h"
#include "download/download_road.h"
#include "download/http_download.h"
#include "download/unpack.h"
#include "download/version_list.h"
#include "identify/device_link.h"
#include "identify/device_state.h"
#include "settings/settings_flow.h"
#include "update/progress.h"
#include "update/worker.h"
#include "window/window_view.h"

namespace tessaly::window {

// How the user asked the window to close.
enum class CloseRequest {
  kKey,          // Escape, or Enter on the dialog: a stray key must not stop an update
  kCloseButton,  // the Close button (1008)
  kSystem,       // the title bar's close box, Alt+F4, the system menu
};

// Starts the update worker's thread. Throws std::system_error when no thread can be
// had, as std::thread does; tests put in one that fails.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

struct WindowOptions {
  // Finds the archivers for the download road; null: the system's (PATH, the registry).
  const IArchiverLocator* archivers = nullptr;
  ThreadStarter startThread;  // empty: std::thread
};

class CTessalyDlg {
 public:
  // `platform` and `view` must outlive the object. Runs the window's initialisation: the
  // progress timer, the version source, the first search for a detector, the title.
  CTessalyDlg(HidPlatform& platform, IWindowView& view, WindowOptions options = {});
  // Shuts down if that has not been done yet.
  ~CTessalyDlg();
  CTessalyDlg(const CTessalyDlg&) = delete;
  CTessalyDlg& operator=(const CTessalyDlg&) = delete;

  // ---- The window's handlers (window thread) ----
  // The system's device-change notice. While the worker runs it is held back and what
  // it asked for runs once the worker has ended. Returns 0.
  int OnDeviceChange(uint32_t event, uint32_t deviceType);
  // A timer the view set has fired: TIMER_PROGRESS is the progress tick, every other id
  // the probe (held back while the worker runs, like a device change).
  void OnTimer(int id);
  void OnUpdate();
  void OnOpen();
  SettingsResult OnSetting();
  // Whether the window may close now. While the worker runs a key does nothing and the
  // Close button and the close box ask first; otherwise true.
  bool OnCloseRequest(CloseRequest request);
  // The window is going: stops the worker (bounded: the download is ended, the archiver
  // killed, the device closed if it must be), closes the device, stops the downloader.
  // Calls posted for the window later are dropped. Idempotent.
  void Shutdown();

  // ---- What the fronts show ----
  std::string Title() const { return m_title; }
  std::string FileLabel() const { return m_fileLabel; }
  // The item the window's system menu gets for the brand (empty: none); choosing it
  // does nothing.
  std::string SystemMenuItem() const;

  // ---- State, for tests and the fronts (window thread) ----
  bool WorkerRunning() const { return m_bWorkerRunning.load(); }
  const DeviceState& Device() const { return m_device; }
  UpdateCounters& Counters() { return m_counters; }
  CHidCmd& HidCmd() { return m_hidCmd; }
  DownloadWindowState& VersionFields() { return m_downloadState; }
  CHttpDownload& Download() { return m_download; }
  CDownloadRoad& Road() { return *m_road; }

 private:
  class LinkView;
  class WindowSink;
  class DirectBar;
  class WorkerView;
  class SettingsView;

  // Runs `call` on the window's thread if the window still exists then.
  void Post(std::function<void()> call);
  void OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void OnDownloadFinished(uint32_t code);
  void OnWorkerEnded();
  void ApplyDownloadEffects(const DownloadWindowEffects& effects);
  void StartVersionCheck(const std::string& versionListUrl);
  void SetFileLabel(const std::string& text);
  void SetTitle(const std::string& text);
  void Enable(ControlId id, bool enable);
  bool OnWindowThread() const { return std::this_thread::get_id() == m_windowThread; }

  IWindowView& m_view;
  WindowOptions m_options;
  const std::thread::id m_windowThread = std::this_thread::get_id();
  // Posted calls hold this weakly: once the object is gone they do nothing.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  bool m_bShutDown = false;

  std::unique_ptr<WindowSink> m_sink;
  CHidCmd m_hidCmd;
  DeviceState m_device;
  std::atomic<int> m_bStopWorker{0};
  std::thread m_hWorkerThread;
  std::atomic<bool> m_bWorkerRunning{false};
  UpdateCounters m_counters;
  ProgressDisplay m_progressDisplay;
  DownloadWindowState m_downloadState;
  std::unique_ptr<LinkView> m_linkView;
  std::unique_ptr<CDeviceLink> m_link;
  std::unique_ptr<DirectBar> m_bar;
  std::unique_ptr<WorkerView> m_workerView;
  std::unique_ptr<SettingsView> m_settingsView;
  // The version list (asynchronous) and the worker's archive (synchronous on its
  // thread); it posts to m_sink. Stopped by Shutdown, before the sink goes.
  CHttpDownload m_download;
  std::unique_ptr<CDownloadRoad> m_road;

  // What the window shows, as last set.
  std::string m_title;
  std::string m_fileLabel;
  std::string m_barText;
  // The folder of the last file chosen with Open, where the dialog opens next.
  std::string m_lastFolder;

  // Held back while the worker runs.
  bool m_deviceChangePending = false;
  bool m_deviceWentAway = false;
  bool m_probePending = false;
  bool m_probeArmed = false;  // the link's probe timer is set
};

}  // namespace tessaly::window
