// Renders the Windows window in its states and the settings dialog for each parameter
// layout of the virtual detector into PNG files: tessaly-win-screenshots OUTPUT_FOLDER.
// Runs under wine on a display (`scripts/windows.sh --screenshots` runs it on Xvfb); the
// pictures are what the screen shows of each window, frame included.
#include "win32/win_api.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8_path.h"
#include "common/wide.h"
#include "pkgwriter/package_writer.h"
#include "sim/virtual_detector.h"
#include "update/progress.h"
#include "win32/main_window.h"
#include "win32/message_pump.h"
#include "win32/png_file.h"
#include "win32/resource.h"
#include "win32/tessaly_app.h"

using namespace tessaly;
using namespace tessaly::win32;

namespace {

// Set once by wmain; Save and WritePackage join their file names onto this folder.
std::filesystem::path g_out;
// Each failed capture, write, connection or update adds one, and wmain exits with 1 if any were
// counted.
int g_failures = 0;

// What the screen shows of `hwnd`, frame included, once it has painted.
bool Save(HWND hwnd, const char* name) {
  ::RedrawWindow(hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // Gives the window 300 ms of message processing so the forced repaint reaches the screen before
  // the pixels are copied.
  PumpFor(300);
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  BITMAPINFO bmi{};
  // A negative height makes the DIB top-down, so row 0 is the window's top row, at 32 bits per
  // pixel with no compression.
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  // The pixels stay at `bits` only while `picture` holds the DIB section, and that lasts through
  // the PNG write below.
  UniqueBitmap picture(::CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
  UniqueMemoryDc mem(::CreateCompatibleDC(screen));
  bool ok = false;
  if (picture && mem) {
    SelectIn select(mem.get(), picture.get());
    // The copy reads the screen DC at the window's screen rectangle, so whatever lies on top of
    // the window is captured too; GdiFlush makes sure the blit has finished before `bits` is read.
    ok = ::BitBlt(mem.get(), 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != 0;
    ::GdiFlush();
  }
  ::ReleaseDC(nullptr, screen);
  const std::filesystem::path path = g_out / (std::string(name) + ".png");
  // If either handle failed, ok stays false and bits is never read.
  if (!ok || !WritePngFile(path, static_cast<const uint32_t*>(bits), w, h)) {
    std::fprintf(stderr, "cannot write %s\n", PathToUtf8(path).c_str());
    ++g_failures;
    return false;
  }
  std::printf("%s\n", PathToUtf8(path).c_str());
  return true;
}

struct Scene {
  sim::VirtualHidPlatform platform;
  std::shared_ptr<sim::VirtualDetector> detector;
  std::unique_ptr<MainWindow> dlg;
  std::string file;

  // Without a detector the window opens in its no-device state; SettingsDialogs adds one
  // afterwards instead.
  explicit Scene(bool withDetector, sim::Profile profile = sim::Profile::kLayout3) {
    if (withDetector) {
      detector = std::make_shared<sim::VirtualDetector>(profile);
      platform.AddDetector(detector);
    }
    dlg = std::make_unique<MainWindow>(platform);
    // Every message box is answered as confirmed and every file chooser returns `file`, so callers
    // set `file` before clicking Open.
    dlg->SetMessageBoxPresenter([](HWND, const window::MessageBoxRequest&) { return true; });
    dlg->SetFileChooser([this](HWND, const std::string&) { return file; });
    dlg->Create(nullptr);
    ::SetWindowPos(dlg->Hwnd(), HWND_TOP, 16, 16, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    PumpFor(200);
  }
  ~Scene() {
    // The window is destroyed before the detector and platform, and 50 ms of pumping then handles
    // the messages left over from its teardown.
    dlg.reset();
    PumpFor(50);
  }
  bool Connect() {
    // Waits up to 5 s for the window title to report the connection.
    return PumpUntil(
        [&] { return dlg->Behaviour()->Title().find("GPS Connected") != std::string::npos; }, 5000);
  }
  bool Update(const std::string& package) {
    file = package;
    ::SendMessageW(dlg->Item(IDC_BTN_OPEN), BM_CLICK, 0, 0);
    ::SendMessageW(dlg->Item(IDC_BTN_UPDATE), BM_CLICK, 0, 0);
    // This first wait's result is ignored and only lets the worker start; the second wait gives it
    // up to 60 s to stop, so only the stop is checked, not whether the update succeeded.
    PumpUntil([&] { return dlg->Behaviour()->WorkerRunning(); }, 1000);
    return PumpUntil([&] { return !dlg->Behaviour()->WorkerRunning(); }, 60000);
  }
};

// Writes the built package into the output folder and returns its UTF-8 path, even when writing
// failed.
std::string WritePackage(const pkgwriter::PackageContents& contents, const char* name) {
  const std::filesystem::path path = g_out / name;
  std::string error;
  if (!pkgwriter::WritePackageFile(path, pkgwriter::BuildPackage(contents).bytes, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    ++g_failures;
  }
  return PathToUtf8(path);
}

// Taken from inside the settings dialog's modal loop, then cancelled.
struct SettingsShot {
  CConfigDialog* dialog = nullptr;
  const char* name = nullptr;
  bool saved = false;
};
// Kept global because the timer callback receives no user data.
SettingsShot g_shot;

void CALLBACK GrabSettings(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND cfg = g_shot.dialog ? g_shot.dialog->Hwnd() : nullptr;
  // The timer fires every 100 ms and keeps waiting until the dialog is visible; once a shot has
  // been saved, it does nothing more.
  if (cfg == nullptr || !::IsWindowVisible(cfg) || g_shot.saved)
    return;
  ::KillTimer(nullptr, timer);
  ::SetWindowPos(cfg, HWND_TOP, 40, 40, 0, 0, SWP_NOSIZE);
  g_shot.saved = Save(cfg, g_shot.name);
  ::SendMessageW(cfg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

void SettingsDialogs() {
  const struct {
    sim::Profile profile;
    const char* name;
  } shots[] = {
      {sim::Profile::kLayout1, "settings-layout1"},
      {sim::Profile::kLayout2V73, "settings-layout2-v73"},
      {sim::Profile::kLayout2, "settings-layout2"},
      {sim::Profile::kLayout3, "settings-layout3"},
      {sim::Profile::kLayout3DeviceBands,
       "settings-layout3-device-bands"},  // the device's own list
  };
  for (const auto& shot : shots) {
    // Each layout gets a fresh scene; the detector is added after the window exists, and
    // WM_DEVICECHANGE makes the window look for devices again.
    Scene scene(false);
    scene.detector = std::make_shared<sim::VirtualDetector>(shot.profile);
    scene.platform.AddDetector(scene.detector);
    ::SendMessageW(scene.dlg->Hwnd(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    if (!scene.Connect()) {
      std::fprintf(stderr, "no connection for %s\n", shot.name);
      ++g_failures;
      continue;
    }
    // Set before the click, because the click does not return until the dialog has closed.
    g_shot = {&scene.dlg->ConfigDialog(), shot.name, false};
    ::SetTimer(nullptr, 0, 100, GrabSettings);
    ::SendMessageW(scene.dlg->Item(IDC_BTN_SETTING), BM_CLICK, 0, 0);
    // If the dialog never became visible, the click returned without a save.
    if (!g_shot.saved) {
      std::fprintf(stderr, "no settings dialog for %s\n", shot.name);
      ++g_failures;
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessaly-win-screenshots OUTPUT_FOLDER\n");
    // Exit code 2 marks a usage error, apart from 1 for failed pictures.
    return 2;
  }
  g_out = PathFromUtf8(Narrow(argv[1]));
  std::error_code ec;
  // Errors here are ignored; an unusable folder shows up later as failed writes.
  std::filesystem::create_directories(g_out, ec);
  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);
  RegisterMainWindowClass();

  {
    Scene scene(false);
    Save(scene.dlg->Hwnd(), "window-no-device");
  }
  {
    Scene scene(true);
    Save(scene.dlg->Hwnd(), "window-connecting");
    if (!scene.Connect())
      ++g_failures;
    Save(scene.dlg->Hwnd(), "window-connected");
    // An update caught at 40 %: the bar as the progress tick leaves it.
    scene.file = "C:\\Users\\driver\\Downloads\\SableHarbor-20261201.dqx";
    ::SendMessageW(scene.dlg->Item(IDC_BTN_OPEN), BM_CLICK, 0, 0);
    // 136000 of 340000 is 0.4, which shows the 40 % state without running a real update.
    scene.dlg->SetBarRange(0, 340000);
    scene.dlg->SetBarPosition(136000);
    scene.dlg->SetBarText(ComposeProgressText("updating", 7, 136000, 340000));
    Save(scene.dlg->Hwnd(), "window-updating-40");
  }
  {
    Scene scene(true);
    if (!scene.Connect() ||
        !scene.Update(WritePackage(pkgwriter::DemoPackageContents(), "demo.dqx")))
      ++g_failures;
    Save(scene.dlg->Hwnd(), "window-succeeded");
  }
  {
    Scene scene(true);
    pkgwriter::PackageContents foreign = pkgwriter::DemoPackageContents();
    // The same demo contents with a different brand, captured as window-failed.
    foreign.brand = {'M', 'e', 'r', 'r', 'o', 'w'};
    if (!scene.Connect() || !scene.Update(WritePackage(foreign, "foreign.dqx")))
      ++g_failures;
    Save(scene.dlg->Hwnd(), "window-failed");
  }
  SettingsDialogs();
  return g_failures ? 1 : 0;
}
