// The one interface through which the window's behaviour reaches a window. A front (the
// Qt window, the Win32 window, a test's recording view) implements it and draws; it
// makes no decision of its own. Every call comes on the window's thread, except
// PostToWindow, which may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "identify/device_state.h"

namespace tessaly::window {

// The controls whose state the behaviour sets, by their template ids.
enum class ControlId : int { kSetting = 1000, kUpdate = 1002, kOpen = 1006 };

enum class BoxIcon { kNone, kInformation, kError, kQuestion };

struct MessageBoxRequest {
  std::string text;
  std::string caption;  // empty: the system's default caption for errors
  BoxIcon icon = BoxIcon::kNone;
  bool yesNo = false;  // Yes and No buttons; otherwise OK
  bool operator==(const MessageBoxRequest&) const = default;
};

class IWindowView {
 public:
  virtual ~IWindowView() = default;

  // The window's title, as it is to appear (nothing added).
  virtual void SetTitle(const std::string& text) = 0;
  virtual void EnableControl(ControlId id, bool enable) = 0;
  // The text of label 1032: a package path (UTF-8) or a status text.
  virtual void SetFileLabel(const std::string& text) = 0;
  // The progress bar: its range, position and the text drawn across it.
  virtual void SetBarRange(uint32_t lower, uint32_t upper) = 0;
  virtual void SetBarPosition(uint32_t position) = 0;
  virtual void SetBarText(const std::string& text) = 0;
  // A modal message box over the window. True for OK or Yes.
  virtual bool ShowMessageBox(const MessageBoxRequest& request) = 0;
  // The file-open dialog, opened in `folder` (empty: the system's choice). The chosen
  // path as UTF-8, or empty when the user cancelled.
  virtual std::string ChooseFile(const std::string& folder) = 0;
  // The settings dialog, modal, over `params` (a copy of the parameter block). IDOK
  // after it wrote the user's choices into the copy, anything else when cancelled.
  virtual int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                                 Block& params) = 0;
  // Timer `id` fires every `periodMs` until killed (setting it again restarts it); the
  // front then calls CTessalyDlg::OnTimer(id).
  virtual void SetTimer(int id, int periodMs) = 0;
  virtual void KillTimer(int id) = 0;
  // Runs `call` on the window's thread, after what was posted before it. From any
  // thread. The front may drop calls once the window is gone.
  virtual void PostToWindow(std::function<void()> call) = 0;
};

}  // namespace tessaly::window
