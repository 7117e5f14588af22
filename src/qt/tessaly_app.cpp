#include "qt/tessaly_app.h"

#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "identify/device_link.h"
#include "qt/main_window.h"
#include "qt/single_instance.h"
#include "qt/udev_monitor.h"
#include "sim/virtual_detector.h"
#include "window/window_texts.h"

namespace tessaly::qt {

SimDeviceChanges::SimDeviceChanges(sim::VirtualHidPlatform& platform, MainWindow& window)
    : m_platform(platform) {
  m_platform.SetDeviceChangeCallback([&window] {
    // Called on whichever thread the detector changed on; the window handles it on its own.
    window.PostToWindow([&window] { window.OnDeviceChange(DBT_DEVNODES_CHANGED, 0); });
  });
}

SimDeviceChanges::~SimDeviceChanges() {
  m_platform.SetDeviceChangeCallback(nullptr);
}

void RunWindow(HidPlatform& platform, const AppOptions& options,
               std::unique_ptr<SingleInstance> instance) {
  MainWindow dlg(platform);
  instance->Listen();
  QObject::connect(instance.get(), &SingleInstance::activateRequested, &dlg, [&dlg] {
    dlg.showNormal();
    dlg.raise();
    dlg.activateWindow();
  });
  std::unique_ptr<UdevMonitor> monitor;
  std::unique_ptr<SimDeviceChanges> simChanges;
  if (options.simulate) {
    simChanges =
        std::make_unique<SimDeviceChanges>(static_cast<sim::VirtualHidPlatform&>(platform), dlg);
  } else {
    monitor = std::make_unique<UdevMonitor>();
    QObject::connect(monitor.get(), &UdevMonitor::deviceChanged, &dlg,
                     [&dlg] { dlg.OnDeviceChange(DBT_DEVNODES_CHANGED, 0); });
  }
  dlg.exec();
  // The window is gone for the user: the name goes with it, so a new start runs at once
  // while this one still lets its worker and device go.
  simChanges.reset();
  monitor.reset();
  instance.reset();
}

int CTessalyApp::Run(int argc, char** argv) {
  QApplication qapp(argc, argv);  // takes Qt's own options out of the command line
  // The application's title; no display name, which Qt would add to every window title.
  QApplication::setApplicationName(QString::fromUtf8(
      window::kAppTitle.data(), static_cast<qsizetype>(window::kAppTitle.size())));
  const AppOptions options =
      sim::ParseWindowProgramOptions(std::vector<std::string>(argv + 1, argv + argc));

  auto instance = std::make_unique<SingleInstance>();
  if (instance->Acquire() != SingleInstance::Start::kFirst)
    return 0;

  std::string error;
  auto platform = sim::CreateWindowProgramPlatform(options, error);
  if (!platform) {
    std::fprintf(stderr, "tessaly: %s\n", error.c_str());
    return 1;
  }
  RunWindow(*platform, options, std::move(instance));
  return 0;
}

}  // namespace tessaly::qt
