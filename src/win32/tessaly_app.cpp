#include "win32/tessaly_app.h"

#include "win32/win_api.h"

#include "common/single_instance.h"
#include "common/wide.h"
#include "sim/virtual_detector.h"
#include "win32/main_window.h"
#include "window/window_texts.h"

namespace tessaly::win32 {

bool RegisterMainWindowClass() {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (::GetClassInfoExW(module, kMainWindowClass, &wc))
    return true;  // registered before in this process
  if (!::GetClassInfoExW(module, L"#32770", &wc) && !::GetClassInfoExW(nullptr, L"#32770", &wc))
    return false;
  // The dialog class as it is, under our own name, for this module.
  wc.cbSize = sizeof(wc);
  wc.hInstance = module;
  wc.lpszClassName = kMainWindowClass;
  return ::RegisterClassExW(&wc) != 0;
}

SimDeviceChanges::SimDeviceChanges(sim::VirtualHidPlatform& platform, MainWindow& window)
    : m_platform(platform) {
  m_platform.SetDeviceChangeCallback([&window] {
    // Called on whichever thread the detector changed on; the window gets its notice on
    // its own thread, through its own procedure.
    window.PostToWindow([&window] {
      if (HWND hwnd = window.Hwnd())
        ::SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    });
  });
}

SimDeviceChanges::~SimDeviceChanges() {
  m_platform.SetDeviceChangeCallback(nullptr);
}

int CTessalyApp::Run(const std::vector<std::string>& args) {
  const AppOptions options = sim::ParseWindowProgramOptions(args);

  // The mutex, or the family's window brought forward and the end.
  SingleInstance instance;
  if (instance.Acquire() != InstanceStart::kFirst)
    return 0;

  INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);
  // Not reported: without the class the window cannot be made and the run ends at once.
  RegisterMainWindowClass();

  std::string error;
  auto platform = sim::CreateWindowProgramPlatform(options, error);
  if (!platform) {
    // Only a virtual detector's folder can fail here; a GUI program has no console to say so.
    ::MessageBoxW(nullptr, Widen(error).c_str(), Widen(window::kAppTitle).c_str(),
                  MB_OK | MB_ICONERROR);
    return 1;
  }
  {
    MainWindow dlg(*platform);
    // The name goes with the window, so a new start runs at once while this one still
    // lets its worker and device go.
    dlg.SetGoneHandler([&instance] { instance.Release(); });
    std::unique_ptr<SimDeviceChanges> simChanges;
    if (options.simulate)
      simChanges =
          std::make_unique<SimDeviceChanges>(static_cast<sim::VirtualHidPlatform&>(*platform), dlg);
    dlg.RunModal(nullptr);
    simChanges.reset();
  }
  return 0;
}

}  // namespace tessaly::win32
