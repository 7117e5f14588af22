// The dialogs' base: a dialog from a template of this module, run modally
// (DialogBoxParamW) or made modeless (CreateDialogParamW, for tests and pictures), whose
// messages go to the object. CBkDialog adds the background holder of the main window;
// the program never gives it a pattern, so the window's background is the system's.
#pragma once

#include "win32/win_api.h"

#include "win32/gdi_handles.h"

namespace tessaly::win32 {

class CDialog {
 public:
  explicit CDialog(int templateId) : m_templateId(templateId) {}
  virtual ~CDialog();
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // Runs the dialog modally over `owner`; its end result, or -1 when it could not be made.
  INT_PTR RunModal(HWND owner);
  // Makes it modeless over `owner` (shown as its template says); null on failure.
  HWND Create(HWND owner);
  // Ends the modal run with `result`, or destroys the modeless window.
  void End(INT_PTR result);

  HWND Hwnd() const { return m_hWnd; }
  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  bool IsModal() const { return m_bModal; }

 protected:
  // A message for the dialog. Return true when handled, with `result` the dialog
  // procedure's return value (set DWLP_MSGRESULT yourself where the message needs it).
  // This one ends the dialog on OK and Cancel.
  virtual bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  int m_templateId;
  HWND m_hWnd = nullptr;
  bool m_bModal = false;
};

// Holds a pattern for a dialog's background; empty in this program.
class CBackgroundUtil {
 public:
  CBackgroundUtil() = default;
  virtual ~CBackgroundUtil();
  CBackgroundUtil(const CBackgroundUtil&) = delete;
  CBackgroundUtil& operator=(const CBackgroundUtil&) = delete;
  bool HasPattern() const { return m_bmPattern != nullptr; }

 protected:
  UniqueBitmap m_bmPattern;
  UniqueGdi<HPALETTE> m_palette;
  int m_nWidth = 0;
  int m_nHeight = 0;
};

class CBkDialog : public CDialog, public CBackgroundUtil {
 public:
  explicit CBkDialog(int templateId) : CDialog(templateId) {}
  ~CBkDialog() override;

 protected:
  // WM_ERASEBKGND and the control colours: the system's, as no pattern is ever given.
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
};

}  // namespace tessaly::win32
