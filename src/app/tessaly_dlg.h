// CTessalyDlg: the program's main window. It owns every long-lived object (the
// command protocol, the skinned controls, the device state) and implements the views
// through which the link state machine and the update worker reach it. The worker
// runs on its own thread; its calls into the window are carried out on the main
// thread.
#pragma once

#include <QDialog>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "controls/bk_dialog.h"
#include "device/hid_cmd.h"
#include "download/download_road.h"
#include "download/http_download.h"
#include "download/version_list.h"
#include "identify/device_link.h"
#include "identify/device_state.h"
#include "settings/config_dialog.h"
#include "settings/settings_flow.h"
#include "update/progress.h"
#include "update/worker.h"

class QFileDialog;
class QGroupBox;
class QLabel;
class QTimer;

namespace tessaly::controls {
class CShadeButtonST;
class CTextProgressCtrl;
}  // namespace tessaly::controls

namespace tessaly::app {

inline constexpr const char* kLabelChooseFile = "Please choose the updated file!";
// The file-open dialog's filter in the platform's own notation (name|pattern pairs).
inline constexpr const char* kOpenFileFilter = "Update File(*.dqx)|*.dqx|All File(*.*)|*.*||";
inline constexpr const char* kDefaultExtension = "file";
// The caption the system gives a message box that names none of its own.
inline constexpr const char* kDefaultErrorCaption = "Error";
inline constexpr const char* kAskNewestVersion = "Already the newest version,Updated or Not?";
inline constexpr const char* kPermissionLabelHint =
    "No permission to open the detector: install the udev rule (see README)";

// kOpenFileFilter as Qt name filters. "*.*" means every file there, so it becomes "*".
QStringList OpenFileNameFilters();

// The file-open dialog as Open shows it (not yet run).
std::unique_ptr<QFileDialog> CreateOpenFileDialog(QWidget* owner);

// A message box as the window would show it; tests replace the presenter.
struct MessageBoxRequest {
  QString text;
  QString caption;  // empty: the system's default (error boxes)
  enum class Icon { kNone, kInformation, kError, kQuestion } icon = Icon::kNone;
  bool yesNo = false;
};
using MessageBoxPresenter = std::function<bool(QWidget* owner, const MessageBoxRequest&)>;
using FileChooser = std::function<QString(QWidget* owner)>;

class CTessalyDlg : public controls::CBkDialog, public ILinkView {
  Q_OBJECT
 public:
  // `platform` must outlive the window.
  explicit CTessalyDlg(HidPlatform& platform, QWidget* parent = nullptr);
  ~CTessalyDlg() override;

  // Test seams: how message boxes and the file-open dialog are shown.
  void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    m_messageBox = std::move(presenter);
  }
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

  // The window's handlers, public so tests and the hot-plug monitor reach them.
  int OnDeviceChange(uint32_t event, uint32_t deviceType);
  void OnUpdate();
  void OnOpen();
  SettingsResult OnSetting();
  // The downloader's messages (WM_DOWNLOAD_*), as the window's event loop delivers them.
  void OnDownloadFinished(uint32_t code);
  void OnDownloadSize(uintptr_t wParam);
  void OnDownloadSpeed(uintptr_t wParam, intptr_t lParam);
  bool WorkerRunning() const { return m_bWorkerRunning.load(); }
  // The system-menu item's text (empty: no item) and the About box, which the
  // window's context menu offers where the window system has no system menu.
  QString SystemMenuItem() const;
  void ShowAbout();

  // ILinkView
  void SetTitle(const std::string& text) override;
  void EnableSetting(bool enable) override;
  void EnableUpdate(bool enable) override;
  void SetTimer(int id, int delayMs) override;
  void KillTimer(int id) override;
  std::string FileLabelText() override;
  void RefreshControls() override {}
  void BeginVersionCheck(const std::string& versionListUrl) override;
  IMessageSink* MessageSink() override;

  // State the tests look at.
  const DeviceState& Device() const { return m_device; }
  UpdateCounters& Counters() { return m_counters; }
  CHidCmd& HidCmd() { return m_hidCmd; }
  settings::CConfigDialog& ConfigDialog() { return *m_configDlg; }
  // The version source and download fields; the probe sees them as VersionSourceFields.
  DownloadWindowState& VersionFields() { return m_downloadState; }
  const CHttpDownload& Download() const { return m_download; }

 protected:
  bool event(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  class WorkerView;
  class WindowSink;
  class SettingsView;
  friend class WorkerView;

  void OnInitDialog();
  void BuildControls();
  void OnProgressTick();
  void ProbeTimerFired();
  void StopWorker();
  void ApplyDownloadEffects(const DownloadWindowEffects& effects);
  bool ShowMessageBox(const MessageBoxRequest& request);

  std::unique_ptr<WindowSink> m_sink;  // receives the protocol's posted messages
  CHidCmd m_hidCmd;
  DeviceState m_device;
  std::atomic<int> m_bStopWorker{0};
  std::thread m_hWorkerThread;
  std::atomic<bool> m_bWorkerRunning{false};
  UpdateCounters m_counters;
  ProgressDisplay m_progressDisplay;
  DownloadWindowState m_downloadState;  // the probe's VersionSourceFields, extended
  std::unique_ptr<CDeviceLink> m_link;
  std::unique_ptr<WorkerView> m_workerView;
  // The version list (asynchronous) and the worker's archive (synchronous on its
  // thread); it posts to m_sink. Stopped in the destructor, before the sink goes.
  CHttpDownload m_download;
  std::unique_ptr<CDownloadRoad> m_road;  // the worker's download road over m_download
  std::unique_ptr<SettingsView> m_settingsView;
  std::unique_ptr<settings::CConfigDialog> m_configDlg;  // run on demand by Setting

  controls::CTextProgressCtrl* m_progress = nullptr;
  controls::CShadeButtonST* m_btnOpen = nullptr;
  controls::CShadeButtonST* m_btnUpdate = nullptr;
  controls::CShadeButtonST* m_btnClose = nullptr;
  controls::CShadeButtonST* m_btnSetting = nullptr;
  QLabel* m_banner = nullptr;     // control 1031
  QLabel* m_fileLabel = nullptr;  // control 1032
  QGroupBox* m_groupFile = nullptr;
  QGroupBox* m_groupProgress = nullptr;
  QTimer* m_progressTimer = nullptr;
  QTimer* m_probeTimer = nullptr;

  MessageBoxPresenter m_messageBox;
  FileChooser m_chooseFile;
};

}  // namespace tessaly::app
