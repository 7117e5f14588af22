// Owners for the system's handles that the window's code makes and must give back.
#pragma once

#include "win32/win_api.h"

#include <memory>
#include <string>
#include <type_traits>

namespace tessaly::win32 {

struct GdiObjectDeleter {
  void operator()(void* object) const {
    if (object)
      ::DeleteObject(static_cast<HGDIOBJ>(object));
  }
};
struct MemoryDcDeleter {
  void operator()(HDC dc) const {
    if (dc)
      ::DeleteDC(dc);
  }
};
struct IconDeleter {
  void operator()(HICON icon) const {
    if (icon)
      ::DestroyIcon(icon);
  }
};

template <typename T>
using UniqueGdi = std::unique_ptr<std::remove_pointer_t<T>, GdiObjectDeleter>;
using UniqueBitmap = UniqueGdi<HBITMAP>;
using UniqueBrush = UniqueGdi<HBRUSH>;
using UniqueRegion = UniqueGdi<HRGN>;
using UniqueMemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, MemoryDcDeleter>;
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// A window's drawing context, given back to it when done.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : m_window(window), m_dc(::GetDC(window)) {}
  ~WindowDc() {
    if (m_dc)
      ::ReleaseDC(m_window, m_dc);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC Get() const { return m_dc; }

 private:
  HWND m_window;
  HDC m_dc;
};

// Selects an object into a context for the length of a scope.
class SelectIn {
 public:
  SelectIn(HDC dc, HGDIOBJ object)
      : m_dc(dc), m_old(object ? ::SelectObject(dc, object) : nullptr) {}
  ~SelectIn() {
    if (m_old)
      ::SelectObject(m_dc, m_old);
  }
  SelectIn(const SelectIn&) = delete;
  SelectIn& operator=(const SelectIn&) = delete;

 private:
  HDC m_dc;
  HGDIOBJ m_old;
};

// A window's text as UTF-8.
std::string WindowTextUtf8(HWND window);
void SetWindowTextUtf8(HWND window, std::string_view text);

}  // namespace tessaly::win32
