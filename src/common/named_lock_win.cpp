#include <windows.h>

#include "common/named_lock.h"
#include "common/wide.h"

namespace tessaly {

NamedLock::Result NamedLock::Create(const std::string& name, std::unique_ptr<NamedLock>& out) {
  out.reset();
  std::wstring wide = Widen(name);
  if (wide.empty())
    return Result::Failed;
  // A backslash would name a namespace ("Local\", "Global\"), and a name taken from
  // a file path has them: "/" stands for it, as it names the same file.
  for (wchar_t& c : wide)
    if (c == L'\\')
      c = L'/';
  // Not initially owned: only the object's existence counts, nobody waits on it.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  // A mutex of that name made by another user may be refused to us: it exists all the
  // same, and what it guards is taken.
  if (mutex == nullptr)
    return ::GetLastError() == ERROR_ACCESS_DENIED ? Result::AlreadyExists : Result::Failed;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return Result::AlreadyExists;
  }
  out.reset(new NamedLock(name, reinterpret_cast<intptr_t>(mutex)));
  return Result::Created;
}

bool NamedLock::IsHeld(const std::string& name) {
  std::unique_ptr<NamedLock> probe;
  return Create(name, probe) == Result::AlreadyExists;
}

NamedLock::~NamedLock() {
  if (m_native != -1 && m_native != 0)
    ::CloseHandle(reinterpret_cast<HANDLE>(m_native));
}

}  // namespace tessaly
