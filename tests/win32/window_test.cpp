// The Windows window end to end on the virtual detector, driven by messages: clicks
// (BM_CLICK), texts (WM_GETTEXT), enable states, timers and device notices.
// clang-format off
// Before the system's headers, whose CopyMemory macro it would meet.
#include "support/flash_rig.h"
#include "win_rig.h"
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>

#include "common/named_lock.h"
#include "common/single_instance.h"
#include "common/utf8_path.h"
#include "pkgwriter/package_writer.h"
#include "window/window_texts.h"

namespace tessaly::win32test {
namespace {

using window::BoxIcon;

constexpr const char* kTitleNone = "Update Program   No hardware connected!";
constexpr const char* kTitleConnecting = "Update Program   GPS Connecting...";
constexpr const char* kTitleReady = "Update Program   GPS Connected   V:20261120";

std::string WritePackage(const TempDir& dir, const std::vector<uint8_t>& bytes) {
  const auto path = dir.Path() / "pkg.dqx";
  std::string error;
  EXPECT_TRUE(pkgwriter::WritePackageFile(path, bytes, error)) << error;
  return PathToUtf8(path);
}

// The items of the window's own system menu, as the user sees them.
std::vector<std::string> SystemMenuItems(HWND hwnd) {
  std::vector<std::string> items;
  HMENU menu = ::GetSystemMenu(hwnd, FALSE);
  for (int i = 0; menu && i < ::GetMenuItemCount(menu); ++i) {
    wchar_t text[256] = {};
    if (::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION) > 0)
      items.push_back(Narrow(text));
  }
  return items;
}

TEST(Win32Window, StartsWithoutDeviceAsTheTemplateIsDressed) {
  WinRig rig;
  ASSERT_NE(rig.Open(), nullptr);
  EXPECT_EQ(rig.Title(), kTitleNone);
  EXPECT_EQ(Text(rig.Item(IDC_FILE_LABEL)), window::kLabelChooseFile);
  EXPECT_EQ(Text(rig.Item(IDC_GROUP_FILE)), "Update the File");
  EXPECT_EQ(Text(rig.Item(IDC_GROUP_PROGRESS)), "Progress");
  EXPECT_EQ(Text(rig.Item(IDC_BTN_UPDATE)), "Update");
  EXPECT_EQ(Text(rig.Item(IDC_BTN_CLOSE)), "Close");
  EXPECT_FALSE(rig.Enabled(IDC_BTN_SETTING));
  EXPECT_FALSE(rig.Enabled(IDC_BTN_UPDATE));
  EXPECT_TRUE(rig.Enabled(IDC_BTN_OPEN));
  EXPECT_TRUE(rig.Enabled(IDC_BTN_CLOSE));
  // The class the second start searches for, the buttons drawn by the window.
  wchar_t cls[64] = {};
  ::GetClassNameW(rig.Hwnd(), cls, 64);
  EXPECT_EQ(Narrow(cls), "TESSALY_CLASS");
  EXPECT_EQ(::GetWindowLongPtrW(rig.Item(IDC_BTN_UPDATE), GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
  EXPECT_NE(rig.dlg->Button(IDC_BTN_OPEN).OutIcon(), rig.dlg->Button(IDC_BTN_OPEN).InIcon());
  EXPECT_NE(rig.dlg->Button(IDC_BTN_OPEN).OutIcon(), nullptr) << "the grey copy of icon 131";
  const auto items = SystemMenuItems(rig.Hwnd());
  EXPECT_NE(std::find(items.begin(), items.end(), "Sable HarborVersion15"), items.end());
  EXPECT_TRUE(rig.dlg->DeviceNotificationRegistered());
  EXPECT_EQ(::SendMessageW(rig.Hwnd(), WM_QUERYDRAGICON, 0, 0),
            reinterpret_cast<LRESULT>(
                ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))));
}

// The About box of template 100, run from the system command; its Chinese texts come
// through the UTF-8 resource script as they were written.
std::string g_aboutCaption;
std::string g_aboutText;
bool g_aboutStuck = false;
void CALLBACK CloseAbout(HWND, UINT, UINT_PTR, DWORD) {
  HWND about = ::FindWindowW(L"#32770", L"\u5173\u4e8e Tessaly");  // "关于 Tessaly"
  if (about == nullptr)
    return;
  if (!g_aboutCaption.empty()) {
    // OK was clicked a tick ago and the box is still there: ended from outside, so
    // that the test fails instead of waiting for ever.
    g_aboutStuck = true;
    ::EndDialog(about, IDCANCEL);
    return;
  }
  g_aboutCaption = Text(about);
  g_aboutText = Text(::GetDlgItem(about, IDOK));
  Click(::GetDlgItem(about, IDOK));
}

TEST(Win32Window, AboutBoxKeepsItsTemplateTextsAndEndsWithOk) {
  WinRig rig;
  rig.Open();
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, CloseAbout);
  ::SendMessageW(rig.Hwnd(), WM_SYSCOMMAND, win32::IDM_ABOUTBOX, 0);
  ::KillTimer(nullptr, timer);
  EXPECT_EQ(g_aboutCaption, "\u5173\u4e8e Tessaly");
  EXPECT_EQ(g_aboutText, "\u786e\u5b9a");  // "确定"
  EXPECT_FALSE(g_aboutStuck) << "OK did not end the About box";
  EXPECT_TRUE(::IsWindow(rig.Hwnd()));
}

// The filter as GetOpenFileNameW reads it: name and pattern pairs, each part ended by a
// zero, the list by a second one.
TEST(Win32Window, OpenDialogFilterHasTheSystemsLayout) {
  static constexpr wchar_t kExpected[] = L"Update File(*.dqx)\0*.dqx\0All File(*.*)\0*.*\0";
  EXPECT_EQ(win32::OpenFileFilter(), std::wstring(kExpected, sizeof(kExpected) / sizeof(wchar_t)));
}

TEST(Win32Window, TitleGoesFromConnectingToConnected) {
  WinRig rig;
  rig.AddDetector();
  rig.Open();
  EXPECT_EQ(rig.Title(), kTitleConnecting);
  EXPECT_FALSE(rig.Enabled(IDC_BTN_SETTING));
  rig.FireProbe();
  EXPECT_EQ(rig.Title(), kTitleReady);
  EXPECT_TRUE(rig.Enabled(IDC_BTN_SETTING));
  EXPECT_FALSE(rig.Enabled(IDC_BTN_UPDATE)) << "no file chosen";
}

// The probe timer the window set fires by itself: the title follows without help.
TEST(Win32Window, ProbeTimerFiresOnItsOwn) {
  WinRig rig;
  rig.AddDetector();
  rig.Open();
  EXPECT_TRUE(win32::PumpUntil([&] { return rig.Title() == kTitleReady; }, kProbeWaitMs))
      << rig.Title();
}

// Plugging out and in reaches the window as WM_DEVICECHANGE.
TEST(Win32Window, DeviceChangesFollowThePlug) {
  WinRig rig;
  rig.AddDetector();
  rig.Open();
  rig.FireProbe();
  ASSERT_EQ(rig.Title(), kTitleReady);
  rig.detector->Unplug();
  ::SendMessageW(rig.Hwnd(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(rig.Title(), kTitleNone);
  EXPECT_FALSE(rig.Enabled(IDC_BTN_SETTING));
  rig.detector->Replug();
  // The virtual detector's own notice comes through the window's queue.
  ASSERT_TRUE(win32::PumpUntil([&] { return rig.Title() == kTitleConnecting; }, kProbeWaitMs))
      << rig.Title();
  rig.FireProbe();
  EXPECT_EQ(rig.Title(), kTitleReady);
}

TEST(Win32Window, UpdateWithoutDeviceShowsTheErrorBox) {
  WinRig rig;
  rig.Open();
  Click(rig.Item(IDC_BTN_UPDATE));  // disabled for the user; the handler still refuses
  ::SendMessageW(rig.Hwnd(), WM_COMMAND, MAKEWPARAM(IDC_BTN_UPDATE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(rig.Item(IDC_BTN_UPDATE)));
  ASSERT_FALSE(rig.boxes.empty());
  EXPECT_EQ(rig.boxes.back(),
            (MessageBoxRequest{"   No hardware connected!", "", BoxIcon::kError, false}));
  EXPECT_FALSE(rig.WorkerRunning());
}

TEST(Win32Window, OpenAndUpdateWriteThePackage) {
  WinRig rig;
  rig.AddDetector();
  rig.Open();
  rig.FireProbe();
  ASSERT_EQ(rig.Title(), kTitleReady);
  const testing::TestPackage package = testing::MakePackage({600, 300, 0, 0, 300});
  rig.chosenFile = WritePackage(rig.dir, package.bytes);
  Click(rig.Item(IDC_BTN_OPEN));
  EXPECT_EQ(Text(rig.Item(IDC_FILE_LABEL)), rig.chosenFile);
  ASSERT_TRUE(rig.Enabled(IDC_BTN_UPDATE));
  Click(rig.Item(IDC_BTN_UPDATE));
  ASSERT_TRUE(rig.WaitWorkerEnded());
  ASSERT_EQ(rig.boxes.size(), 1u);
  EXPECT_EQ(rig.boxes[0], (MessageBoxRequest{"Update Successfully!", "Update Program",
                                             BoxIcon::kInformation, false}));
  EXPECT_TRUE(Text(rig.Item(IDC_PROGRESS)).starts_with("Updated 100.00%   Time "))
      << Text(rig.Item(IDC_PROGRESS));
  EXPECT_EQ(rig.dlg->Progress().Position(), rig.dlg->Progress().Upper());
  EXPECT_TRUE(testing::MemoryHolds(*rig.detector, package));
}

// A cancelled chooser changes nothing.
TEST(Win32Window, CancelledOpenKeepsTheLabel) {
  WinRig rig;
  rig.AddDetector();
  rig.Open();
  rig.FireProbe();
  rig.chosenFile.clear();
  Click(rig.Item(IDC_BTN_OPEN));
  EXPECT_EQ(Text(rig.Item(IDC_FILE_LABEL)), window::kLabelChooseFile);
  EXPECT_FALSE(rig.Enabled(IDC_BTN_UPDATE));
}

// The settings dialog is driven from inside its modal loop.
struct SettingsScript {
  win32::CConfigDialog* dialog = nullptr;
  std::vector<std::string> timeZones;  // typed one after the other, each followed by OK
  std::vector<std::string> messages;   // the dialog's own message boxes
  std::vector<std::string> bandLabels;
  bool ran = false;
  bool stuck = false;
};
SettingsScript* g_script = nullptr;

void CALLBACK DriveSettings(HWND, UINT, UINT_PTR, DWORD) {
  HWND cfg = g_script->dialog->Hwnd();
  if (cfg == nullptr)
    return;
  if (g_script->ran) {
    // Still open a tick after the last OK: ended from outside, and the test fails.
    g_script->stuck = true;
    ::EndDialog(cfg, IDCANCEL);
    return;
  }
  g_script->ran = true;
  for (HWND box : g_script->dialog->BandBoxes())
    g_script->bandLabels.push_back(Text(box));
  // X band off, the first box; then the time zones, each with OK.
  ::SendMessageW(g_script->dialog->BandBoxes().at(0), BM_SETCHECK, BST_UNCHECKED, 0);
  for (const std::string& zone : g_script->timeZones) {
    ::SetDlgItemTextW(cfg, IDC_TIME_ZONE_EDIT, Widen(zone).c_str());
    Click(::GetDlgItem(cfg, IDOK));
  }
}

TEST(Win32Window, SettingsRoundTripThroughTheDialog) {
  WinRig rig;
  rig.AddDetector();
  rig.Open();
  rig.FireProbe();
  ASSERT_EQ(rig.Title(), kTitleReady);
  SettingsScript script;
  script.dialog = &rig.dlg->ConfigDialog();
  script.timeZones = {"14", "x", "-5"};
  g_script = &script;
  rig.dlg->ConfigDialog().SetMessagePresenter(
      [&](HWND, const std::string& text, const std::string& caption) {
        EXPECT_EQ(caption, "Update");
        script.messages.push_back(text);
      });
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, DriveSettings);
  Click(rig.Item(IDC_BTN_SETTING));
  ::KillTimer(nullptr, timer);
  g_script = nullptr;
  ASSERT_TRUE(script.ran);
  EXPECT_FALSE(script.stuck) << "OK did not end the settings dialog";
  EXPECT_EQ(script.messages,
            (std::vector<std::string>{"Time Zone error!", "Please enter an integer."}));
  EXPECT_EQ(script.bandLabels,
            (std::vector<std::string>{"X Band", "Ku Band", "K Band", "KA Band", "Laser Band"}));
  ASSERT_FALSE(rig.boxes.empty());
  EXPECT_EQ(rig.boxes.back(), (MessageBoxRequest{"Configuration success!", "Update Program",
                                                 BoxIcon::kInformation, false}));
  // What the device holds now, read back by a fresh probe.
  rig.FireProbe();
  const Block& params = rig.dlg->Behaviour()->Device().m_params;
  EXPECT_EQ(static_cast<int8_t>(params[kL3TimeZone]), -5);
  EXPECT_EQ(params[kL3BandSwitches], 0);
}

// Closing while the worker writes: the close asks, the window goes, and the worker has
// stopped by the time it has.
TEST(Win32Window, CloseDuringAWriteStopsTheWorker) {
  WinRig rig;
  rig.AddDetector();
  rig.Open();
  rig.FireProbe();
  rig.chosenFile = WritePackage(rig.dir, testing::MakePackage({0, 0, 0, 0, 200000}).bytes);
  Click(rig.Item(IDC_BTN_OPEN));
  rig.detector->SetDelayUs(2000);
  Click(rig.Item(IDC_BTN_UPDATE));
  ASSERT_TRUE(win32::PumpUntil(
      [&] { return rig.dlg->Behaviour()->Counters().m_nBytesDone.load() > 0; }, kUpdateWaitMs));
  ASSERT_TRUE(rig.WorkerRunning());
  // A key cannot stop it.
  ::SendMessageW(rig.Hwnd(), WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(::IsWindow(rig.Hwnd()));
  Click(rig.Item(IDC_BTN_CLOSE));
  EXPECT_EQ(rig.boxes.back().text, window::kAskStopUpdate);
  EXPECT_EQ(rig.Hwnd(), nullptr) << "the window is gone";
  EXPECT_FALSE(rig.WorkerRunning());
}

// A second start of tessaly.exe finds this window, restores it and ends.
TEST(Win32Window, SecondStartBringsTheFirstWindowForward) {
  std::unique_ptr<NamedLock> mutex;
  ASSERT_EQ(NamedLock::Create(std::string(kSingleInstanceMutex), mutex),
            NamedLock::Result::Created);
  WinRig rig;
  rig.Open();
  ::ShowWindow(rig.Hwnd(), SW_MINIMIZE);
  win32::PumpFor(50);
  ASSERT_TRUE(::IsIconic(rig.Hwnd()));

  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring exe = (std::filesystem::path(self).parent_path() / L"tessaly.exe").wstring();
  std::wstring command = L"\"" + exe + L"\" --simulate=unused";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
  // The second start sends to this window: its messages are handled while it runs.
  const bool ended = win32::PumpUntil(
      [&] { return ::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 60000);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  ASSERT_TRUE(ended);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(::FindWindowW(L"TESSALY_CLASS", nullptr), rig.Hwnd());
  int windows = 0;
  ::EnumWindows(
      [](HWND hwnd, LPARAM count) {
        wchar_t cls[64] = {};
        ::GetClassNameW(hwnd, cls, 64);
        if (std::wstring_view(cls) == L"TESSALY_CLASS")
          ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  EXPECT_EQ(windows, 1);
  EXPECT_FALSE(::IsIconic(rig.Hwnd())) << "restored";
  EXPECT_FALSE(std::filesystem::exists("unused")) << "the second start made no detector";
}

// The real program on a virtual detector: its window, found by its class among this
// process's windows, comes up connected; closed, the program ends with 0.
TEST(Win32Window, TessalyExeRunsOnTheVirtualDetector) {
  PrepareProcess();
  TempDir simDir;
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring exe = (std::filesystem::path(self).parent_path() / L"tessaly.exe").wstring();
  std::wstring command = L"\"" + exe + L"\" --simulate=" + simDir.Path().wstring();
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
  struct Search {
    DWORD process;
    HWND found = nullptr;
  } search{pi.dwProcessId};
  auto find = [&] {
    search.found = nullptr;
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD process = 0;
          ::GetWindowThreadProcessId(hwnd, &process);
          wchar_t cls[64] = {};
          ::GetClassNameW(hwnd, cls, 64);
          if (process == s->process && std::wstring_view(cls) == L"TESSALY_CLASS")
            s->found = hwnd;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr && Text(search.found) == kTitleReady;
  };
  const bool connected = win32::PumpUntil(find, 30000);
  const std::string title = search.found ? Text(search.found) : "";
  if (search.found)
    ::PostMessageW(search.found, WM_CLOSE, 0, 0);
  const bool ended = ::WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
  if (!ended)
    ::TerminateProcess(pi.hProcess, 1);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  EXPECT_TRUE(connected) << title;
  ASSERT_TRUE(ended);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(std::filesystem::exists(simDir.Path() / "mem1.bin")) << "the detector's state";
}

}  // namespace
}  // namespace tessaly::win32test
