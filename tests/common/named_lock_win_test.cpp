#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/named_lock.h"

namespace tessaly {
namespace {

std::string UniqueName(const char* what) {
  return std::string("named-lock-test:") + what + ":" + std::to_string(::GetCurrentProcessId());
}

TEST(NamedLock, ExistsWhileHeldAndVanishesWhenReleased) {
  const std::string name = UniqueName("held");
  std::unique_ptr<NamedLock> first, second;
  ASSERT_EQ(NamedLock::Create(name, first), NamedLock::Result::Created);
  EXPECT_EQ(NamedLock::Create(name, second), NamedLock::Result::AlreadyExists);
  EXPECT_FALSE(second);
  EXPECT_TRUE(NamedLock::IsHeld(name));
  first.reset();
  EXPECT_FALSE(NamedLock::IsHeld(name));
  EXPECT_EQ(NamedLock::Create(name, second), NamedLock::Result::Created);
}

TEST(NamedLock, IsTheSystemsNamedMutex) {
  // Sibling tools and older builds look for the plain name with CreateMutexW.
  const std::string name = UniqueName("mutex");
  std::unique_ptr<NamedLock> lock;
  ASSERT_EQ(NamedLock::Create(name, lock), NamedLock::Result::Created);
  std::wstring wide(name.begin(), name.end());
  HANDLE other = ::OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
  ASSERT_NE(other, nullptr);
  ::CloseHandle(other);
  lock.reset();
  EXPECT_EQ(::OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str()), nullptr);
}

TEST(NamedLock, NamesFromPathsWorkAndUnusableNamesFail) {
  // A state folder's path: its backslashes must not be taken for a namespace.
  const std::string path = "sim:C:\\state\\" + UniqueName("path");
  std::unique_ptr<NamedLock> lock, other;
  ASSERT_EQ(NamedLock::Create(path, lock), NamedLock::Result::Created);
  // The same folder written with "/" is the same lock.
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  EXPECT_EQ(NamedLock::Create(slashed, other), NamedLock::Result::AlreadyExists);

  EXPECT_EQ(NamedLock::Create("", other), NamedLock::Result::Failed);
  // Not UTF-8: no wide name stands for it, and none is made up.
  EXPECT_EQ(NamedLock::Create("state-\xff", other), NamedLock::Result::Failed);
  EXPECT_FALSE(other);
}

TEST(NamedLock, LongNamesStayDistinct) {
  const std::string head(200, 'n');
  std::unique_ptr<NamedLock> a, b;
  ASSERT_EQ(NamedLock::Create(head + UniqueName("a"), a), NamedLock::Result::Created);
  EXPECT_EQ(NamedLock::Create(head + UniqueName("b"), b), NamedLock::Result::Created);
}

}  // namespace
}  // namespace tessaly
