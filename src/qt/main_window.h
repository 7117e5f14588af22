// The program's main window on Qt: a view of the window's behaviour
// (window::CTessalyDlg). It builds and draws the controls of template 102, forwards
// the user's actions, its timers and the hot-plug notices to the behaviour, and shows
// what it is told; it decides nothing itself.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "qt/bk_dialog.h"
#include "window/tessaly_dlg.h"
#include "window/window_view.h"

class QFileDialog;
class QGroupBox;
class QTimer;

namespace tessaly::qt {
class CShadeButtonST;
class CTextProgressCtrl;
}  // namespace tessaly::qt

namespace tessaly::qt {
class CConfigDialog;
}

namespace tessaly::qt {

// The caption the system gives a message box that names none of its own.
inline constexpr const char* kDefaultErrorCaption = "Error";

// The open dialog's filters as Qt takes them. Qt shows a filter without its pattern
// part when asked to, and reads the patterns from the last parentheses; so each name
// keeps its own "(…)" for the user and is followed by the pattern Qt matches ("*.*"
// means every file there, which is "*").
QStringList OpenFileNameFilters();

// The file-open dialog as Open shows it, in `folder` (empty: the current one), not run.
std::unique_ptr<QFileDialog> CreateOpenFileDialog(QWidget* owner, const QString& folder);

using MessageBoxPresenter =
    std::function<bool(QWidget* owner, const window::MessageBoxRequest& request)>;
using FileChooser = std::function<QString(QWidget* owner, const QString& folder)>;

// Label 1032: keeps the whole text (a package path), shows its end with an ellipsis in
// front when it does not fit, and offers the whole text as its tooltip.
class PathLabel : public QLabel {
  Q_OBJECT
 public:
  explicit PathLabel(QWidget* parent = nullptr);
  // The text as drawn now.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class MainWindow : public qt::CBkDialog, public window::IWindowView {
  Q_OBJECT
 public:
  // `platform` must outlive the window.
  explicit MainWindow(HidPlatform& platform, QWidget* parent = nullptr,
                      window::WindowOptions options = {});
  ~MainWindow() override;

  // Test seams: how message boxes and the file-open dialog are shown.
  void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    m_messageBox = std::move(presenter);
  }
  void SetFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

  window::CTessalyDlg& Behaviour() { return *m_dlg; }
  qt::CConfigDialog& ConfigDialog() { return *m_configDlg; }
  // The hot-plug notice of the system (or of the virtual detector).
  void OnDeviceChange(uint32_t event, uint32_t deviceType) {
    m_dlg->OnDeviceChange(event, deviceType);
  }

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
  void PostToWindow(std::function<void()> call) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildControls();
  void InitControls();
  qt::CShadeButtonST* Button(window::ControlId id) const;

  qt::CTextProgressCtrl* m_progress = nullptr;
  qt::CShadeButtonST* m_btnOpen = nullptr;
  qt::CShadeButtonST* m_btnUpdate = nullptr;
  qt::CShadeButtonST* m_btnClose = nullptr;
  qt::CShadeButtonST* m_btnSetting = nullptr;
  QLabel* m_banner = nullptr;        // control 1031
  PathLabel* m_fileLabel = nullptr;  // control 1032
  QGroupBox* m_groupFile = nullptr;
  QGroupBox* m_groupProgress = nullptr;
  std::map<int, QTimer*> m_timers;
  std::unique_ptr<qt::CConfigDialog> m_configDlg;  // run on demand by Setting

  MessageBoxPresenter m_messageBox;
  FileChooser m_chooseFile;
  // Last: built once the controls exist, as it shows its first state at once.
  std::unique_ptr<window::CTessalyDlg> m_dlg;
};

}  // namespace tessaly::qt
