// Runs the thread's message loop for a while, as a modeless window needs it: for the
// tests and the screenshots, which make the main window modeless and drive it.
#pragma once

#include <functional>

namespace tessaly::win32 {

// Dispatches the thread's messages until `done` holds or `timeoutMs` have passed;
// returns `done` at the end.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Dispatches the thread's messages for `ms` milliseconds.
void PumpFor(int ms);

}  // namespace tessaly::win32
