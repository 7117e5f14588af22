// One tool of the family in front of the user at a time, on Windows' own objects: the
// first start holds the named mutex "QX_APP_ONE_HANDLE"; a later start finds it taken,
// brings forward the first window of the family's classes it finds and ends. The names
// are the sibling tools' too, so the tools find each other. (The Qt front on Linux has
// its own version of this in src/qt.)
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "common/named_lock.h"

namespace tessaly {

inline constexpr std::string_view kSingleInstanceMutex = "QX_APP_ONE_HANDLE";
// The window classes searched for, in this order: ours first, then the two siblings'.
inline constexpr std::array<std::string_view, 3> kFamilyWindowClasses = {
    "TESSALY_CLASS", "MERROW_CLASS", "HALVARD_CLASS"};

enum class InstanceStart {
  kFirst,           // this process holds the mutex and runs
  kActivatedOther,  // the mutex was taken; another tool's window was brought forward
  kEndSilently,     // the mutex was taken and no window of the family exists (yet)
};

class SingleInstance {
 public:
  // Takes the mutex, or brings the family's window forward. A mutex that cannot be
  // made for another reason than being taken counts as a first start, so a broken
  // system object never keeps the tool from running. `activatedClass` tells which
  // class was brought forward (empty otherwise).
  InstanceStart Acquire(std::string* activatedClass = nullptr);

  // Closes the mutex (also done by the destructor), so a following start runs.
  void Release() { m_mutex.reset(); }
  bool Holds() const { return m_mutex != nullptr; }

 private:
  std::unique_ptr<NamedLock> m_mutex;
};

// Looks for a top-level window by class name only, in kFamilyWindowClasses' order,
// and brings the first one found forward: restored when minimised, raised to the top
// and made the foreground window. Returns its class, or empty when none exists.
std::string ActivateFamilyWindow();

}  // namespace tessaly
