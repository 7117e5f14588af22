// The main window's four buttons: CButtonST makes a push button of a dialog template
// owner-drawn and flat, with an icon at its left and a centred caption, a raised edge
// while the pointer is over it and a sunken one while pressed; CShadeButtonST adds the
// shaded background (a vertical gradient with fine noise, tinted slightly blue, lighter
// while the pointer is over it). The parent hands WM_DRAWITEM to DrawItem.
#pragma once

#include "win32/win_api.h"

#include "win32/cexdib.h"
#include "win32/gdi_handles.h"

namespace tessaly::win32 {

// Given as the out icon: asks for a grey copy of the in icon.
inline const HICON AUTO_GREY_ICON = reinterpret_cast<HICON>(static_cast<intptr_t>(-2));

class CButtonST {
 public:
  CButtonST() = default;
  virtual ~CButtonST();
  CButtonST(const CButtonST&) = delete;
  CButtonST& operator=(const CButtonST&) = delete;

  // Takes over the template's button: owner-drawn from now on. False when it is not a
  // window or cannot be taken over.
  bool Attach(HWND button);
  // Gives the button back to its own procedure (also done when it is destroyed).
  void Detach();
  HWND Hwnd() const { return m_hWnd; }

  // The icons the button owns from now on: `in` while pressed or under the pointer,
  // `out` at other times (null: `in` always; AUTO_GREY_ICON: a grey copy of `in`).
  // 0 on success, 1 when an icon cannot be read (the button is then without icons).
  int AssignIcons(HICON in, HICON out = nullptr);
  // The grey copy of `icon`: colour pixels turned to their grey level, black kept,
  // the icon's own mask. Null on any failure.
  HICON MakeGreyIcon(HICON icon);

  // The system's draw request for this button.
  void DrawItem(const DRAWITEMSTRUCT& item);
  // The parent saw this button's click: the button takes the focus.
  void OnClicked();

  bool IsHover() const { return m_bHover != 0; }
  bool IsDefault() const { return m_bDefault != 0; }
  HICON InIcon() const { return m_iconIn.icon; }
  HICON OutIcon() const { return m_iconOut.icon; }

 protected:
  virtual void PaintBackground(HDC dc, const RECT& rect);
  virtual void PaintBorder(HDC dc, const RECT& rect);

  int m_bHover = 0;
  int m_bPressed = 0;
  int m_bDisabled = 0;
  int m_bDefault = 0;

 private:
  struct IconSlot {
    HICON icon = nullptr;
    int width = 0;
    int height = 0;
  };
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR refData);
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnMouseMove();
  void CancelHover();
  void ReleaseIcons();
  static bool SizeIcon(IconSlot& slot);
  void DrawIcon(HDC dc, const RECT& item, RECT& caption);

  HWND m_hWnd = nullptr;
  IconSlot m_iconIn;
  IconSlot m_iconOut;
};

class CShadeButtonST : public CButtonST {
 public:
  ~CShadeButtonST() override;
  // The two backgrounds for the button's current size, from the system's highlight,
  // face and shadow colours. Built once; a later change of the system colours keeps them.
  void BuildShades();

  const CCeXDib& NormalShade() const { return m_dibNormal; }
  const CCeXDib& HoverShade() const { return m_dibHover; }

 protected:
  void PaintBackground(HDC dc, const RECT& rect) override;

 private:
  CCeXDib m_dibNormal;
  CCeXDib m_dibHover;
};

}  // namespace tessaly::win32
