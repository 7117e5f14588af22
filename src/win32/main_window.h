// The program's main window on Win32: dialog template 102 as a view of the window's
// behaviour (window::CTessalyDlg). It dresses the template's controls, forwards the
// user's actions, its timers and the system's device notices to the behaviour, carries
// the worker's calls to its own thread, and shows what it is told; it decides nothing.
#pragma once

#include "win32/win_api.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device/hid_platform.h"
#include "win32/bk_dialog.h"
#include "win32/config_dialog.h"
#include "win32/gdi_handles.h"
#include "win32/shade_button.h"
#include "win32/text_progress.h"
#include "window/tessaly_dlg.h"
#include "window/window_view.h"

namespace tessaly::win32 {

// The wake-up for calls queued with PostToWindow.
inline constexpr UINT WM_RUN_POSTED = WM_APP + 0x60;
// The system-menu command of the About box.
inline constexpr UINT IDM_ABOUTBOX = 0x0010;

// The open dialog's filter as GetOpenFileNameW takes it: the "|" of the platform's
// notation turned into the zero characters that end each part.
std::wstring OpenFileFilter();

using MessageBoxPresenter = std::function<bool(HWND owner, const window::MessageBoxRequest&)>;
using FileChooser = std::function<std::string(HWND owner, const std::string& folder)>;

// The system's message box for a request: its caption (none: the system's default for
// errors), icon and buttons. True for OK or Yes.
bool ShowSystemMessageBox(HWND owner, const window::MessageBoxRequest& request);
// The system's file-open dialog as Open shows it; the chosen path (UTF-8) or empty.
std::string ChooseFileWithSystemDialog(HWND owner, const std::string& folder);

class MainWindow : public CBkDialog, public window::IWindowView {
 public:
  // `platform` must outlive the window.
  explicit MainWindow(HidPlatform& platform, window::WindowOptions options = {});
  ~MainWindow() override;

  // Test seams: how message boxes and the file-open dialog are shown.
  void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    m_messageBox = std::move(presenter);
  }
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
  // Called once the dialog has ended, before its worker and device are let go: the
  // window is gone for the user (the application gives up its instance name there).
  void SetGoneHandler(std::function<void()> gone) { m_onGone = std::move(gone); }

  // Null until the window has been made.
  window::CTessalyDlg* Behaviour() { return m_dlg.get(); }
  CConfigDialog& ConfigDialog() { return m_configDlg; }
  CShadeButtonST& Button(int id);
  CTextProgressCtrl& Progress() { return m_progress; }
  bool DeviceNotificationRegistered() const { return m_deviceNotify != nullptr; }

  // ---- IWindowView ----
  void SetTitle(const std::string& text) override;
  void EnableControl(window::ControlId id, bool enable) override;
  void SetFileLabel(const std::string& text) override;
  void SetBarRange(uint32_t lower, uint32_t upper) override;
  void SetBarPosition(uint32_t position) override;
  void SetBarText(const std::string& text) override;
  bool ShowMessageBox(const window::MessageBoxRequest& request) override;
  std::string ChooseFile(const std::string& folder) override;
  int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                         Block& params) override;
  void SetTimer(int id, int periodMs) override;
  void KillTimer(int id) override;
  // From any thread; dropped once the window is gone (or before it is made).
  void PostToWindow(std::function<void()> call) override;

 protected:
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

 private:
  void OnInitDialog();
  void DressControls();
  void OnCommand(int id, int code);
  void OnDestroy();
  void RunPosted();
  void RequestClose(window::CloseRequest request, INT_PTR result);
  bool PaintIconic();

  HidPlatform& m_platform;
  window::WindowOptions m_options;
  HICON m_hIcon;  // shared icon 128 of the module: not destroyed
  CTextProgressCtrl m_progress;
  CShadeButtonST m_btnOpen;
  CShadeButtonST m_btnUpdate;
  CShadeButtonST m_btnClose;
  CShadeButtonST m_btnSetting;
  CConfigDialog m_configDlg;
  UniqueBitmap m_bannerBitmap;  // given to static 1031, which does not own it
  HDEVNOTIFY m_deviceNotify = nullptr;

  MessageBoxPresenter m_messageBox;
  FileChooser m_chooseFile;
  std::function<void()> m_onGone;

  // Calls for the window's thread; m_postTarget is null while no window takes them.
  std::mutex m_postMutex;
  HWND m_postTarget = nullptr;
  std::deque<std::function<void()>> m_posted;
  bool m_wakePending = false;

  // Last: built once the controls exist, as it shows its first state at once.
  std::unique_ptr<window::CTessalyDlg> m_dlg;
};

}  // namespace tessaly::win32
