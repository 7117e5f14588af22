/*
 * Dispatches the calling thread's queued messages until a condition holds or a deadline passes;
 * PumpFor is that same loop with a condition that never holds.
 */
#include "win32/message_pump.h"

#include "win32/win_api.h"

#include <algorithm>

namespace tessaly::win32 {

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done())
      return true;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= until)
      return done();
    // Each wait lasts at most 20 ms, so `done` is checked again even while no message arrives.
    const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(until - now, 20));
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
  }
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

}  // namespace tessaly::win32
