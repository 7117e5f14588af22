// CTextProgressCtrl: the main window's progress bar (control 1007). It keeps its own
// range and position (the system control's are never used), paints itself off screen
// through CMemDC, and writes its text across the bar, or the percentage when it has
// none, in one colour over the filled part and another over the rest.
#pragma once

#include "win32/win_api.h"

#include <string>

#include "win32/gdi_handles.h"

namespace tessaly::win32 {

// Off-screen drawing for a target context: drawing goes to a memory bitmap of the
// target's clip box, in the target's coordinates, and is copied to the target when the
// object goes. A printer context is drawn on directly.
class CMemDC {
 public:
  explicit CMemDC(HDC target);
  ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;
  HDC Get() const { return m_bOffscreen ? m_dc.get() : m_pTargetDC; }

 private:
  UniqueBitmap m_bitmap;
  HGDIOBJ m_pOldBitmap = nullptr;
  HDC m_pTargetDC;
  RECT m_rcArea{};
  bool m_bOffscreen = false;
  UniqueMemoryDc m_dc;
};

class CTextProgressCtrl {
 public:
  // The colours are the system's of this moment.
  CTextProgressCtrl();
  ~CTextProgressCtrl();
  CTextProgressCtrl(const CTextProgressCtrl&) = delete;
  CTextProgressCtrl& operator=(const CTextProgressCtrl&) = delete;

  // Takes over the template's progress bar.
  bool Attach(HWND control);
  void Detach();
  HWND Hwnd() const { return m_hWnd; }

  // Stores the position and repaints at once when the filled width changed; returns the
  // previous position, or -1 without a window.
  int SetPosition(int position);
  // Stores the range; callers follow it with SetPosition.
  void SetBounds(int lower, int upper);

  int Position() const { return m_nPosition; }
  int Lower() const { return m_nLower; }
  int Upper() const { return m_nUpper; }
  const std::wstring& Text() const { return m_strBarText; }
  COLORREF BarColour() const { return m_clrBar; }
  COLORREF TrackColour() const { return m_clrTrack; }
  COLORREF TextOnBarColour() const { return m_clrTextOnBar; }
  COLORREF TextOnTrackColour() const { return m_clrTextOnTrack; }

  // Draws the control into `dc` (its client rectangle at 0, 0).
  void Paint(HDC dc);

 private:
  static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR refData);
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  int ClientWidth() const;

  HWND m_hWnd = nullptr;
  HFONT m_font = nullptr;  // the dialog's, given with WM_SETFONT
  int m_nPosition = 0;
  int m_nUpper = 100;
  int m_nLower = 0;
  std::wstring m_strBarText;
  int m_nLastBarWidth = -1;
  COLORREF m_clrBar;
  COLORREF m_clrTrack;
  COLORREF m_clrTextOnTrack;
  COLORREF m_clrTextOnBar;
};

}  // namespace tessaly::win32
