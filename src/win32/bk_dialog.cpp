/*
 * Routes the messages of a dialog made from a template in this module to a C++ object. RunModal
 * and Create pass the object's address as the creation parameter. DialogProc takes it from
 * WM_INITDIALOG, keeps it in DWLP_USER and calls the virtual OnMessage for every later message.
 * End chooses between EndDialog and DestroyWindow by the modal flag, so subclasses close the same
 * way in both modes.
 */
#include "win32/bk_dialog.h"

namespace tessaly::win32 {

CDialog::~CDialog() {
  // Only a modeless window is destroyed here; a modal one belongs to its running loop.
  if (m_hWnd && !m_bModal)
    ::DestroyWindow(m_hWnd);
}

INT_PTR CDialog::RunModal(HWND owner) {
  m_bModal = true;
  const INT_PTR result =
      ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), owner,
                        DialogProc, reinterpret_cast<LPARAM>(this));
  // Cleared once the loop has returned, so a later Create or End is treated as modeless.
  m_bModal = false;
  return result;
}

HWND CDialog::Create(HWND owner) {
  m_bModal = false;
  return ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), owner,
                              DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialog::End(INT_PTR result) {
  if (!m_hWnd)
    return;
  if (m_bModal)
    ::EndDialog(m_hWnd, result);
  else
    ::DestroyWindow(m_hWnd);
}

bool CDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM, INT_PTR& result) {
  // OK and Cancel (also Enter, Escape and the close box) end a dialog that does not
  // handle them itself, as the About box.
  if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) &&
      (HIWORD(wParam) == BN_CLICKED)) {
    End(LOWORD(wParam));
    result = TRUE;
    return true;
  }
  return false;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CDialog* self = nullptr;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CDialog*>(lParam);
    self->m_hWnd = hwnd;
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
  } else {
    self = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // Messages sent before WM_INITDIALOG find no object in DWLP_USER yet and get the default
  // handling.
  if (self == nullptr)
    return FALSE;
  INT_PTR result = FALSE;
  const bool handled = self->OnMessage(msg, wParam, lParam, result);
  // WM_NCDESTROY is the window's last message: the pointer and m_hWnd are cleared, so a later End
  // does nothing.
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->m_hWnd = nullptr;
  }
  return handled ? result : FALSE;
}

CBackgroundUtil::~CBackgroundUtil() = default;

CBkDialog::~CBkDialog() = default;

bool CBkDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  // No pattern: erasing and the controls' colours are left to the system.
  return CDialog::OnMessage(msg, wParam, lParam, result);
}

}  // namespace tessaly::win32
