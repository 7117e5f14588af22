/*
 * Draws the main window's progress bar itself. Attach subclasses the existing control so that
 * SubclassProc sends its messages to OnMessage, which paints through Paint and serves the caption
 * and font from members. SetBounds stores the range, and SetPosition stores the position and
 * repaints when the filled width moves. Paint draws on a CMemDC, so the fill and both text passes
 * reach the screen in a single copy.
 */
#include "win32/text_progress.h"

#include <string>

#include "common/wide.h"
#include "skin/skin_math.h"

namespace tessaly::win32 {

namespace {

// SetWindowSubclass and both RemoveWindowSubclass calls must pass this same id with SubclassProc,
// or the subclass stays installed.
constexpr UINT_PTR kSubclassId = 0x5450;  // "TP"

}  // namespace

// ---- CMemDC ----

CMemDC::CMemDC(HDC target) : m_pTargetDC(target) {
  // Off screen is left false here, so Get hands out the target itself and the destructor copies
  // nothing.
  if (::GetDeviceCaps(target, TECHNOLOGY) == DT_RASPRINTER)
    return;  // a printer is drawn on directly
  ::GetClipBox(target, &m_rcArea);
  m_dc.reset(::CreateCompatibleDC(target));
  const int width = m_rcArea.right - m_rcArea.left;
  const int height = m_rcArea.bottom - m_rcArea.top;
  if (!m_dc || width <= 0 || height <= 0)
    return;
  m_bitmap.reset(::CreateCompatibleBitmap(target, width, height));
  if (!m_bitmap)
    return;
  // The old bitmap is kept so the destructor can select it back before the members free the memory
  // context and its bitmap.
  m_pOldBitmap = ::SelectObject(m_dc.get(), m_bitmap.get());
  ::SetWindowOrgEx(m_dc.get(), m_rcArea.left, m_rcArea.top, nullptr);
  m_bOffscreen = true;
}

CMemDC::~CMemDC() {
  if (!m_bOffscreen)
    return;
  ::BitBlt(m_pTargetDC, m_rcArea.left, m_rcArea.top, m_rcArea.right - m_rcArea.left,
           m_rcArea.bottom - m_rcArea.top, m_dc.get(), m_rcArea.left, m_rcArea.top, SRCCOPY);
  ::SelectObject(m_dc.get(), m_pOldBitmap);
}

// ---- CTextProgressCtrl ----

CTextProgressCtrl::CTextProgressCtrl()
    : m_clrBar(::GetSysColor(COLOR_HIGHLIGHT)),
      m_clrTrack(::GetSysColor(COLOR_BTNSHADOW)),
      m_clrTextOnTrack(::GetSysColor(COLOR_BTNTEXT)),
      m_clrTextOnBar(::GetSysColor(COLOR_WINDOW)) {}

CTextProgressCtrl::~CTextProgressCtrl() {
  Detach();
}

bool CTextProgressCtrl::Attach(HWND control) {
  Detach();
  if (!::IsWindow(control) ||
      !::SetWindowSubclass(control, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
    return false;
  m_hWnd = control;
  // The text the template or an earlier owner gave the window is this control's caption.
  const int length = ::GetWindowTextLengthW(control);
  // One extra character for the terminator GetWindowTextW writes; the resize drops it again.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  ::GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  m_strBarText = text;
  // The font starts as the parent dialog's; WM_SETFONT replaces it later.
  m_font = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(control), WM_GETFONT, 0, 0));
  // -1 matches no real width, so the next SetPosition repaints.
  m_nLastBarWidth = -1;
  return true;
}

void CTextProgressCtrl::Detach() {
  if (m_hWnd) {
    ::RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
    m_hWnd = nullptr;
  }
}

int CTextProgressCtrl::ClientWidth() const {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  return client.right - client.left;
}

int CTextProgressCtrl::SetPosition(int position) {
  if (!m_hWnd)
    return -1;
  const int previous = m_nPosition;
  m_nPosition = position;
  const int width = skin::FilledWidth(m_nPosition, m_nLower, m_nUpper, ClientWidth());
  // Only a change in filled pixels repaints; UpdateWindow then paints at once, without waiting for
  // the message loop.
  if (width != m_nLastBarWidth) {
    m_nLastBarWidth = width;
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::UpdateWindow(m_hWnd);
  }
  return previous;
}

void CTextProgressCtrl::SetBounds(int lower, int upper) {
  m_nLower = lower;
  m_nUpper = upper;
}

void CTextProgressCtrl::Paint(HDC target) {
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  CMemDC mem(target);
  HDC dc = mem.Get();
  // ExtTextOutW with ETO_OPAQUE and no text fills the rectangle with the background colour,
  // without creating a brush.
  auto fill = [dc](const RECT& r, COLORREF c) {
    const COLORREF old = ::SetBkColor(dc, c);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    ::SetBkColor(dc, old);
  };
  if (m_nLower >= m_nUpper) {
    // An empty range has nothing to show: the track alone, so no old picture stays.
    fill(client, m_clrTrack);
    // The early return still leaves CMemDC to copy the track to the screen.
    return;
  }
  const int barRight =
      client.left + skin::FilledWidth(m_nPosition, m_nLower, m_nUpper, client.right - client.left);
  const RECT filled{client.left, client.top, barRight, client.bottom};
  const RECT rest{barRight, client.top, client.right, client.bottom};
  fill(filled, m_clrBar);
  fill(rest, m_clrTrack);

  const std::wstring text = !m_strBarText.empty()
                                ? m_strBarText
                                : Widen(skin::PercentText(m_nPosition, m_nLower, m_nUpper));
  SelectIn font(dc, m_font);
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColour = ::GetTextColor(dc);
  // The text is drawn twice over the whole client rectangle, each pass clipped to one part, so it
  // changes colour exactly at the bar's edge.
  for (const auto& [part, colour] : {std::pair{filled, m_clrTextOnBar}, {rest, m_clrTextOnTrack}}) {
    // An empty part, such as the filled one when nothing is filled, is skipped.
    if (part.right <= part.left)
      continue;
    // SaveDC and RestoreDC undo the clip, so the second pass is not limited to the first part.
    const int saved = ::SaveDC(dc);
    ::IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
    ::SetTextColor(dc, colour);
    RECT whole = client;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &whole,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::RestoreDC(dc, saved);
  }
  ::SetTextColor(dc, oldColour);
  ::SetBkMode(dc, oldMode);
}

LRESULT CALLBACK CTextProgressCtrl::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                                 UINT_PTR, DWORD_PTR refData) {
  auto* self = reinterpret_cast<CTextProgressCtrl*>(refData);
  // WM_NCDESTROY is the last message: clearing m_hWnd makes a later Detach do nothing.
  if (msg == WM_NCDESTROY) {
    self->m_hWnd = nullptr;
    ::RemoveWindowSubclass(hwnd, SubclassProc, kSubclassId);
    return ::DefSubclassProc(hwnd, msg, wParam, lParam);
  }
  return self->OnMessage(msg, wParam, lParam);
}

LRESULT CTextProgressCtrl::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // painting fills the whole client area
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(m_hWnd, &ps);
      if (dc)
        Paint(dc);
      ::EndPaint(m_hWnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_SIZE: {
      const LRESULT result = ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
      // A new width changes every filled width, so the next SetPosition must repaint.
      m_nLastBarWidth = -1;
      return result;
    }
    case WM_SETFONT:
      m_font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam))
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(m_font);
    case WM_SETTEXT: {
      // The default procedure still stores the window's own text; painting and WM_GETTEXT use the
      // member.
      const LRESULT result = ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      std::wstring now = text ? text : L"";
      if (now != m_strBarText) {
        m_strBarText = std::move(now);
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
      }
      return result;
    }
    case WM_GETTEXT: {
      // wchar_t is 16 bits on Windows, so the characters are viewed as char16_t without
      // conversion.
      const std::u16string_view text(reinterpret_cast<const char16_t*>(m_strBarText.data()),
                                     m_strBarText.size());
      return skin::CopyTextToBuffer(text, reinterpret_cast<char16_t*>(lParam),
                                    static_cast<int>(wParam));
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(m_strBarText.size());
    default:
      return ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
  }
}

}  // namespace tessaly::win32
