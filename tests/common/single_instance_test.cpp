// The single-instance start against the system's real mutex and windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/single_instance.h"

namespace tessaly {
namespace {

// A hidden top-level window of a given class, as a sibling tool's main window.
class ClassWindow {
 public:
  // The registration result is not checked, so a failed registration shows up only as a null
  // Get(), which the tests assert on.
  explicit ClassWindow(const wchar_t* className) : m_class(className) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    ::RegisterClassW(&wc);
    m_hwnd = ::CreateWindowExW(0, className, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                               nullptr, wc.hInstance, nullptr);
  }
  // The window is destroyed before its class is unregistered, since a class with live windows
  // cannot be unregistered.
  ~ClassWindow() {
    if (m_hwnd)
      ::DestroyWindow(m_hwnd);
    ::UnregisterClassW(m_class, ::GetModuleHandleW(nullptr));
  }
  HWND Get() const { return m_hwnd; }

 private:
  // Points at the caller's string; the literals used here outlive the window.
  const wchar_t* m_class;
  HWND m_hwnd = nullptr;
};

TEST(SingleInstance, ASecondStartIsRefusedUntilTheFirstEnds) {
  SingleInstance first;
  ASSERT_EQ(first.Acquire(), InstanceStart::kFirst);
  EXPECT_TRUE(first.Holds());

  // The mutex is held, no window of the family exists yet: end silently.
  SingleInstance second;
  // Seeded with a non-empty value so the test can see Acquire overwrite it with an empty name.
  std::string activated = "untouched";
  EXPECT_EQ(second.Acquire(&activated), InstanceStart::kEndSilently);
  EXPECT_EQ(activated, "");
  EXPECT_FALSE(second.Holds());

  // Releasing the first holder frees the mutex, so the same second object can now acquire it.
  first.Release();
  EXPECT_EQ(second.Acquire(), InstanceStart::kFirst);
}

TEST(SingleInstance, TheMutexIsTheFamilysName) {
  SingleInstance first;
  ASSERT_EQ(first.Acquire(), InstanceStart::kFirst);
  // ERROR_ALREADY_EXISTS from CreateMutexW shows the plain name is already taken by the first
  // instance's mutex.
  HANDLE sibling = ::CreateMutexW(nullptr, FALSE, L"QX_APP_ONE_HANDLE");
  ASSERT_NE(sibling, nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ::CloseHandle(sibling);
}

// One case: the window classes present, and the class name Acquire is expected to report and
// restore.
struct WindowCase {
  std::vector<const wchar_t*> present;
  const char* expected;
};

class FamilyWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FamilyWindow, TheFirstClassInTheFamilysOrderComesForward) {
  std::vector<std::unique_ptr<ClassWindow>> windows;
  for (const wchar_t* name : GetParam().present) {
    windows.push_back(std::make_unique<ClassWindow>(name));
    ASSERT_NE(windows.back()->Get(), nullptr);
    ::ShowWindow(windows.back()->Get(), SW_MINIMIZE);
  }
  SingleInstance first;
  ASSERT_EQ(first.Acquire(), InstanceStart::kFirst);
  SingleInstance second;
  std::string activated;
  EXPECT_EQ(second.Acquire(&activated), InstanceStart::kActivatedOther);
  EXPECT_EQ(activated, GetParam().expected);
  for (size_t i = 0; i < windows.size(); ++i) {
    // The expected name is ASCII, so widening char by char gives a class name comparable with the
    // present ones.
    std::wstring wide(GetParam().expected, GetParam().expected + strlen(GetParam().expected));
    if (wide == GetParam().present[i]) {
      EXPECT_FALSE(::IsIconic(windows[i]->Get())) << "the window is restored";
      EXPECT_TRUE(::IsWindowVisible(windows[i]->Get()));
    } else {
      EXPECT_TRUE(::IsIconic(windows[i]->Get())) << "the others are left as they are";
    }
  }
}

// The cases fix an order independent of creation order: TESSALY_CLASS wins over MERROW_CLASS, and
// MERROW_CLASS wins over HALVARD_CLASS.
INSTANTIATE_TEST_SUITE_P(
    Order, FamilyWindow,
    ::testing::Values(WindowCase{{L"HALVARD_CLASS"}, "HALVARD_CLASS"},
                      WindowCase{{L"HALVARD_CLASS", L"MERROW_CLASS"}, "MERROW_CLASS"},
                      WindowCase{{L"MERROW_CLASS", L"TESSALY_CLASS", L"HALVARD_CLASS"},
                                 "TESSALY_CLASS"}));

// A window whose class is outside the family is ignored, so the empty name comes back.
TEST(SingleInstance, NoFamilyWindowMeansNothingIsActivated) {
  ClassWindow stranger(L"SOME_OTHER_CLASS");
  EXPECT_EQ(ActivateFamilyWindow(), "");
}

}  // namespace
}  // namespace tessaly
