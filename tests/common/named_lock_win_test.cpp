#include <windows.h>

#include <gtest/gtest.h>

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

TEST(NamedLock, ANameThatCannotBeMadeFails) {
  std::unique_ptr<NamedLock> lock;
  // A backslash names a namespace that does not exist.
  EXPECT_EQ(NamedLock::Create("no-such-namespace\\x", lock), NamedLock::Result::Failed);
  EXPECT_EQ(NamedLock::Create("", lock), NamedLock::Result::Failed);
  EXPECT_FALSE(lock);
}

TEST(NamedLock, LongNamesStayDistinct) {
  const std::string head(200, 'n');
  std::unique_ptr<NamedLock> a, b;
  ASSERT_EQ(NamedLock::Create(head + UniqueName("a"), a), NamedLock::Result::Created);
  EXPECT_EQ(NamedLock::Create(head + UniqueName("b"), b), NamedLock::Result::Created);
}

}  // namespace
}  // namespace tessaly
