/*
 * Reads and sets window text as UTF-8, converting to and from the system's UTF-16.
 */
#include "win32/gdi_handles.h"

#include "common/wide.h"

namespace tessaly::win32 {

std::string WindowTextUtf8(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0)
    return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  // The copy can be shorter than the earlier length; the string keeps only what was copied.
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return Narrow(text);
}

void SetWindowTextUtf8(HWND window, std::string_view text) {
  ::SetWindowTextW(window, Widen(text).c_str());
}

}  // namespace tessaly::win32
