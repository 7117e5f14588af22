/*
 * Implements the owner-drawn flat buttons and their shaded variant. Attach subclasses a template
 * button and makes it owner-drawn. From then on SubclassProc routes the button's messages through
 * OnMessage, which tracks hover, default status and focus, while the parent passes WM_DRAWITEM to
 * DrawItem. DrawItem paints in layers: PaintBackground first, then a border while pressed or
 * hovered, then the icon taken from the two owned slots, then the caption. CShadeButtonST replaces
 * only PaintBackground, using the two palette images from BuildShades, which needs Attach first
 * because it sizes them from the button's window.
 */
#include "win32/shade_button.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "skin/skin_math.h"

namespace tessaly::win32 {

using namespace tessaly::skin;  // the controls' arithmetic

namespace {

constexpr UINT_PTR kSubclassId = 0x5354;  // "ST"

SkinRgb SysRgb(int index) {
  const COLORREF c = ::GetSysColor(index);
  return MakeSkinRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Clears the button-type bits and sets owner-draw, so a default or plain push button becomes
// owner-drawn while its other style bits stay.
LONG_PTR OwnerDrawnStyle(LONG_PTR style) {
  return (style & ~static_cast<LONG_PTR>(BS_TYPEMASK)) | BS_OWNERDRAW;
}

}  // namespace

// ---- CButtonST ----

CButtonST::~CButtonST() {
  Detach();
  ReleaseIcons();
}

bool CButtonST::Attach(HWND button) {
  Detach();
  if (!::IsWindow(button))
    return false;
  const LONG_PTR style = ::GetWindowLongPtrW(button, GWL_STYLE);
  // The default status is read before the style is replaced, since an owner-drawn style leaves no
  // default type bit to read later.
  if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
    m_bDefault = 1;
  if (!::SetWindowSubclass(button, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
    return false;
  // The handle is set only after the subclass is installed, so a failed Attach leaves the button
  // unowned; the position call that follows makes the system apply the changed style.
  m_hWnd = button;
  ::SetWindowLongPtrW(button, GWL_STYLE, OwnerDrawnStyle(style));
  ::SetWindowPos(button, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return true;
}

void CButtonST::Detach() {
  if (m_hWnd) {
    ::RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
    m_hWnd = nullptr;
  }
}

LRESULT CALLBACK CButtonST::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR refData) {
  auto* self = reinterpret_cast<CButtonST*>(refData);
  // On WM_NCDESTROY the subclass removes itself and forgets the window, so a later Detach or the
  // destructor never touches a dead handle.
  if (msg == WM_NCDESTROY) {
    self->m_hWnd = nullptr;
    ::RemoveWindowSubclass(hwnd, SubclassProc, kSubclassId);
    return ::DefSubclassProc(hwnd, msg, wParam, lParam);
  }
  return self->OnMessage(msg, wParam, lParam);
}

LRESULT CButtonST::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONDBLCLK:
      // Two quick clicks are two clicks.
      return ::DefSubclassProc(m_hWnd, WM_LBUTTONDOWN, wParam, lParam);
    case WM_MOUSEMOVE: {
      const LRESULT result = ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
      OnMouseMove();
      return result;
    }
    // OnMouseMove asks for this notice once per entry; it ends the hover light without any default
    // handling.
    case WM_MOUSELEAVE:
      CancelHover();
      return 0;
    case WM_KILLFOCUS:
    case WM_CANCELMODE: {
      const LRESULT result = ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
      CancelHover();
      return result;
    }
    case WM_ACTIVATE: {
      const LRESULT result = ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
      if (LOWORD(wParam) == WA_INACTIVE)
        CancelHover();
      return result;
    }
    case WM_ENABLE: {
      const LRESULT result = ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
      if (!wParam) {
        // A disabled button holds no focus: it goes on to the next tab stop. Only when
        // it is this button's, so that a button disabled by the worker never takes the
        // focus from another control or window.
        if (::GetFocus() == m_hWnd) {
          HWND parent = ::GetParent(m_hWnd);
          HWND next = ::GetNextDlgTabItem(parent, m_hWnd, FALSE);
          ::SetFocus(next && next != m_hWnd ? next : parent);
        }
        CancelHover();
      }
      return result;
    }
    // The recorded default flag is added to the answer, so the dialog manager still treats this
    // owner-drawn button as a default or a plain push button.
    case WM_GETDLGCODE: {
      const LRESULT code = ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
      return code | (m_bDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    }
    // The dialog manager moves the default status with this message. The new type is recorded, and
    // the style passed on is forced back to owner-draw, which a plain BS_PUSHBUTTON would
    // otherwise replace.
    case BM_SETSTYLE: {
      const UINT type = static_cast<UINT>(wParam) & BS_TYPEMASK;
      if (type == BS_DEFPUSHBUTTON || type == BS_PUSHBUTTON)
        m_bDefault = type == BS_DEFPUSHBUTTON ? 1 : 0;
      return ::DefSubclassProc(m_hWnd, msg, OwnerDrawnStyle(static_cast<LONG_PTR>(wParam)), lParam);
    }
    case WM_SYSCOLORCHANGE:
    default:
      return ::DefSubclassProc(m_hWnd, msg, wParam, lParam);
  }
}

void CButtonST::OnMouseMove() {
  POINT pt{};
  ::GetCursorPos(&pt);
  HWND under = ::WindowFromPoint(pt);
  // Pressing elsewhere and dragging onto the button does not light it.
  if ((::GetKeyState(VK_LBUTTON) & 0x8000) && !m_bHover)
    return;
  if (under == m_hWnd) {
    if (!m_bHover) {
      // Hover is set and the button repainted once on entry; TrackMouseEvent then asks for the
      // WM_MOUSELEAVE that clears it.
      m_bHover = 1;
      ::InvalidateRect(m_hWnd, nullptr, FALSE);
      TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, m_hWnd, HOVER_DEFAULT};
      ::TrackMouseEvent(&track);
    }
  } else {
    CancelHover();
  }
}

// Repaints only on a real change, and only while a window is attached.
void CButtonST::CancelHover() {
  if (m_bHover) {
    m_bHover = 0;
    if (m_hWnd)
      ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
}

void CButtonST::OnClicked() {
  if (m_hWnd && ::IsWindowEnabled(m_hWnd))
    ::SetFocus(m_hWnd);
}

void CButtonST::ReleaseIcons() {
  for (IconSlot* slot : {&m_iconIn, &m_iconOut}) {
    // When both slots hold the same handle, it is destroyed only once, through the in slot.
    if (slot->icon && !(slot == &m_iconOut && slot->icon == m_iconIn.icon))
      ::DestroyIcon(slot->icon);
    *slot = {};
  }
}

bool CButtonST::SizeIcon(IconSlot& slot) {
  ICONINFO info{};
  if (!::GetIconInfo(slot.icon, &info))
    return false;
  // The size is taken as twice the hotspot, which for an icon lies at its centre: a hotspot of
  // (16, 16) gives 32 x 32.
  slot.width = static_cast<int>(info.xHotspot) * 2;
  slot.height = static_cast<int>(info.yHotspot) * 2;
  // GetIconInfo hands over new bitmaps; wrapping them releases them when the function returns.
  UniqueBitmap mask(info.hbmMask);
  UniqueBitmap colour(info.hbmColor);
  return true;
}

// Earlier icons are destroyed first. If either new icon cannot be read, the slots are emptied
// again and what they held is destroyed, so a failure never leaves half a pair.
int CButtonST::AssignIcons(HICON in, HICON out) {
  ReleaseIcons();
  if (in != nullptr) {
    m_iconIn.icon = in;
    if (!SizeIcon(m_iconIn)) {
      ReleaseIcons();
      return 1;
    }
    if (out != nullptr) {
      if (out == AUTO_GREY_ICON)
        out = MakeGreyIcon(in);
      m_iconOut.icon = out;
      if (out == nullptr || !SizeIcon(m_iconOut)) {
        ReleaseIcons();
        return 1;
      }
    }
  }
  if (m_hWnd)
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

HICON CButtonST::MakeGreyIcon(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !::GetIconInfo(icon, &info))
    return nullptr;
  UniqueBitmap mask(info.hbmMask);
  UniqueBitmap colour(info.hbmColor);
  if (!colour)
    return nullptr;  // a monochrome icon has no colours to grey
  const int width = static_cast<int>(info.xHotspot) * 2;
  const int height = static_cast<int>(info.yHotspot) * 2;
  if (width <= 0 || height <= 0)
    return nullptr;

  // The colour image as 32-bit pixels, alpha kept, so an icon with alpha stays one.
  WindowDc screen(m_hWnd);
  // A negative height asks for a top-down image, so row 0 of `pixels` is the icon's top row.
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (::GetDIBits(screen.Get(), colour.get(), 0, static_cast<UINT>(height), pixels.data(), &bmi,
                  DIB_RGB_COLORS) == 0)
    return nullptr;
  std::transform(pixels.begin(), pixels.end(), pixels.begin(), GreyedPixel);
  void* bits = nullptr;
  UniqueBitmap grey(::CreateDIBSection(screen.Get(), &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!grey || bits == nullptr)
    return nullptr;
  std::memcpy(bits, pixels.data(), pixels.size() * sizeof(uint32_t));
  // CreateIconIndirect copies both bitmaps, so the mask and grey images are still released when
  // this function returns.
  ICONINFO made{TRUE, info.xHotspot, info.yHotspot, mask.get(), grey.get()};
  return ::CreateIconIndirect(&made);
}

void CButtonST::DrawIcon(HDC dc, const RECT& item, RECT& caption) {
  const bool useIn = m_bPressed || m_bHover || m_iconOut.icon == nullptr;
  const IconSlot& slot = useIn ? m_iconIn : m_iconOut;
  const int itemWidth = item.right - item.left;
  const int itemHeight = item.bottom - item.top;
  RECT icon = item;
  const bool hasCaption = ::GetWindowTextLengthW(m_hWnd) > 0;
  // With a caption, the icon sits 3 pixels from the left and the caption area starts after it;
  // without one, the icon is centred, so an 80-pixel item and a 32-pixel icon put it 24 pixels in.
  if (hasCaption) {
    icon.left = item.left + 3;
    caption.left += slot.width + 3;
  } else {
    icon.left = item.left + (itemWidth - slot.width) / 2;
  }
  icon.top = item.top + (itemHeight - slot.height) / 2;
  // Pressing shifts both the icon and the caption one pixel right and down, which gives the sunken
  // look.
  if (m_bPressed)
    ::OffsetRect(&icon, 1, 1);
  ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(slot.icon), 0, icon.left, icon.top,
               item.right - icon.left, item.bottom - icon.top,
               DST_ICON | (m_bDisabled ? DSS_DISABLED : DSS_NORMAL));
}

void CButtonST::DrawItem(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  m_bPressed = (item.itemState & ODS_SELECTED) ? 1 : 0;
  m_bDisabled = (item.itemState & ODS_DISABLED) ? 1 : 0;
  const RECT rect = item.rcItem;
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);

  PaintBackground(dc, rect);
  if (m_bPressed || m_bHover)
    PaintBorder(dc, rect);

  RECT caption = rect;
  if (m_iconIn.icon)
    DrawIcon(dc, rect, caption);

  const int length = ::GetWindowTextLengthW(m_hWnd);
  if (length > 0) {
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    ::GetWindowTextW(m_hWnd, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    SelectIn font(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
    if (m_bPressed)
      ::OffsetRect(&caption, 1, 1);
    // DT_CALCRECT only measures the wrapped text; the measured box is then moved so that its
    // centre meets the centre of the caption area.
    RECT centred = caption;
    ::DrawTextW(dc, text.c_str(), length, &centred, DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
    ::OffsetRect(&centred, ((caption.right - caption.left) - (centred.right - centred.left)) / 2,
                 ((caption.bottom - caption.top) - (centred.bottom - centred.top)) / 2);
    const COLORREF oldColour = ::GetTextColor(dc);
    // Disabled text is drawn twice, a highlight copy one pixel down and right under a shadow copy,
    // for an engraved look.
    if (m_bDisabled) {
      ::OffsetRect(&centred, 1, 1);
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
      ::DrawTextW(dc, text.c_str(), length, &centred, DT_WORDBREAK | DT_CENTER);
      ::OffsetRect(&centred, -1, -1);
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
      ::DrawTextW(dc, text.c_str(), length, &centred, DT_WORDBREAK | DT_CENTER);
    } else {
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
      ::DrawTextW(dc, text.c_str(), length, &centred, DT_WORDBREAK | DT_CENTER);
    }
    ::SetTextColor(dc, oldColour);
  }
  // No focus rectangle, whatever the keyboard focus.
  ::SetBkMode(dc, oldMode);
}

void CButtonST::PaintBackground(HDC dc, const RECT& rect) {
  ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
}

void CButtonST::PaintBorder(HDC dc, const RECT& rect) {
  COLORREF light = ::GetSysColor(COLOR_BTNHIGHLIGHT);
  COLORREF dark = ::GetSysColor(COLOR_BTNSHADOW);
  // Swapping the two colours turns the raised edge into a sunken one while the button is pressed.
  if (m_bPressed)
    std::swap(light, dark);
  // ExtTextOut with ETO_OPAQUE and no text fills the rectangle with the background colour.
  auto fill = [dc](const RECT& r, COLORREF c) {
    const COLORREF old = ::SetBkColor(dc, c);
    ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    ::SetBkColor(dc, old);
  };
  const LONG l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  // Light lines go on the top and left and dark lines on the right and bottom, each one pixel
  // wide; the dark ones are drawn last, so they cover the corners the lines share.
  fill({l, t, r - 1, t + 1}, light);
  fill({l, t, l + 1, b - 1}, light);
  fill({r - 1, t, r, b}, dark);
  fill({l, b - 1, r, b}, dark);
}

// ---- CShadeButtonST ----

CShadeButtonST::~CShadeButtonST() = default;

void CShadeButtonST::BuildShades() {
  // The hover image is dropped first, so any early return leaves PaintBackground on its plain
  // fallback.
  m_dibHover.Release();
  RECT window{};
  if (!Hwnd() || !::GetWindowRect(Hwnd(), &window))
    return;
  const int w = window.right - window.left;
  const int h = window.bottom - window.top;
  // Each pixel is one byte indexing a palette, so the hover image is the same pixels with a
  // different palette.
  if (!m_dibNormal.Create(w, h, 8))
    return;
  const SkinRgb highlight = SysRgb(COLOR_BTNHIGHLIGHT);
  const SkinRgb face = SysRgb(COLOR_BTNFACE);
  const SkinRgb shadow = SysRgb(COLOR_BTNSHADOW);

  const ButtonShades shades = BuildButtonShades(w, h, highlight, face, shadow);
  m_dibNormal.SetPalette(shades.normal);
  // `indices` holds w x h bytes row by row, so row r starts at r * w.
  for (int r = 0; r < h; ++r)
    std::copy_n(shades.indices.begin() + static_cast<ptrdiff_t>(r) * w, w, m_dibNormal.Row(r));
  if (m_dibHover.CopyFrom(m_dibNormal))
    m_dibHover.SetPalette(shades.hover);
}

void CShadeButtonST::PaintBackground(HDC dc, const RECT& rect) {
  if (!m_dibNormal.IsValid() || !m_dibHover.IsValid()) {
    CButtonST::PaintBackground(dc, rect);
    return;
  }
  // The normal shade shows whenever the pointer is off the button, even while the button is held
  // down.
  if (!m_bHover) {
    m_dibNormal.Draw(dc, 0, 0);
  } else if (m_bPressed) {
    // The shifted picture leaves its first row and column to the face colour.
    CButtonST::PaintBackground(dc, rect);
    m_dibHover.Draw(dc, 1, 1);
  } else {
    m_dibHover.Draw(dc, 0, 0);
  }
}

}  // namespace tessaly::win32
