#include <windows.h>

#include "common/single_instance.h"
#include "common/wide.h"

namespace tessaly {

InstanceStart SingleInstance::Acquire(std::string* activatedClass) {
  if (activatedClass)
    activatedClass->clear();
  if (m_mutex)
    return InstanceStart::kFirst;
  std::unique_ptr<NamedLock> mutex;
  NamedLock::Result result = NamedLock::Create(std::string(kSingleInstanceMutex), mutex);
  if (result != NamedLock::Result::AlreadyExists) {
    m_mutex = std::move(mutex);  // null when creation failed: run all the same
    return InstanceStart::kFirst;
  }
  std::string found = ActivateFamilyWindow();
  if (activatedClass)
    *activatedClass = found;
  return found.empty() ? InstanceStart::kEndSilently : InstanceStart::kActivatedOther;
}

std::string ActivateFamilyWindow() {
  for (std::string_view name : kFamilyWindowClasses) {
    std::wstring wide = Widen(name);
    HWND target = ::FindWindowW(wide.c_str(), nullptr);
    if (target == nullptr)
      continue;

    // Only the foreground thread may hand the foreground on: join its input state for
    // the length of the activation.
    HWND foreground = ::GetForegroundWindow();
    DWORD foregroundThread = foreground ? ::GetWindowThreadProcessId(foreground, nullptr) : 0;
    DWORD thisThread = ::GetCurrentThreadId();
    bool attached = foregroundThread != 0 && foregroundThread != thisThread &&
                    ::AttachThreadInput(thisThread, foregroundThread, TRUE);
    // Restores a minimised window; one that is shown keeps its size and place.
    ::ShowWindow(target, ::IsIconic(target) ? SW_RESTORE : SW_SHOWNORMAL);
    ::SetWindowPos(target, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetWindowPos(target, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(target);
    if (attached)
      ::AttachThreadInput(thisThread, foregroundThread, FALSE);
    return std::string(name);
  }
  return {};
}

}  // namespace tessaly
