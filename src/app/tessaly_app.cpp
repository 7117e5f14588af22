/*
 * Starts the update tool: parses its single --simulate option, builds the HID platform (the
 * system's, or a virtual detector kept in a state folder) and runs the main dialog modally. Run
 * keeps an order: options before QApplication, the single-instance check before any platform or
 * window, and the window before the instance listens and before device-change sources are wired.
 * Device changes reach the dialog's OnDeviceChange from a udev monitor or, in simulation, from the
 * virtual platform's callback queued onto the main thread; both sources are declared after the
 * dialog, so they are destroyed before it.
 */
#include "app/tessaly_app.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/single_instance.h"
#include "app/tessaly_dlg.h"
#include "app/udev_monitor.h"
#include "identify/device_link.h"
#include "sim/virtual_detector.h"

namespace tessaly::app {

bool ParseAppOptions(int argc, char** argv, AppOptions& out, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--simulate") == 0) {
      out.simulate = true;
    } else if (std::strncmp(a, "--simulate=", 11) == 0) {
      out.simulate = true;
      out.simDir = a + 11;
    } else if (a[0] == '-' && a[1] != '-' && std::strlen(a) > 1) {
      continue;  // Qt's own options (-platform, -style) are Qt's to read
    } else {
      error = std::string("unknown option ") + a + "; the only option is --simulate[=DIR]";
      return false;
    }
  }
  return true;
}

std::unique_ptr<HidPlatform> CreateAppPlatform(const AppOptions& options, std::string& error) {
  if (!options.simulate)
    return CreateSystemHidPlatform();
  const std::string dir = options.simDir.empty() ? sim::DefaultStateFolder() : options.simDir;
  auto detector = sim::VirtualDetector::OpenStateFolder(dir, sim::Profile::kLayout3, error);
  if (!detector)
    return nullptr;
  auto platform = std::make_unique<sim::VirtualHidPlatform>();
  platform->AddDetector(std::move(detector));
  return platform;
}

SimDeviceChanges::SimDeviceChanges(sim::VirtualHidPlatform& platform, CTessalyDlg& dlg)
    : m_platform(platform) {
  m_platform.SetDeviceChangeCallback([&dlg] {
    // Called on whichever thread the detector changed on; the window handles it on its own.
    QMetaObject::invokeMethod(
        &dlg, [&dlg] { dlg.OnDeviceChange(DBT_DEVNODES_CHANGED, 0); }, Qt::QueuedConnection);
  });
}

// Clears the callback, which holds a reference to the dialog, so a later detector change posts
// nothing.
SimDeviceChanges::~SimDeviceChanges() {
  m_platform.SetDeviceChangeCallback(nullptr);
}

int CTessalyApp::Run(int argc, char** argv) {
  AppOptions options;
  std::string error;
  if (!ParseAppOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "tessaly: %s\n", error.c_str());
    // Exit codes: 2 for bad options, 1 when no platform can be made, 0 otherwise.
    return 2;
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Update"));
  QApplication::setApplicationDisplayName(QStringLiteral("Update"));

  SingleInstance instance;
  if (instance.Acquire() != SingleInstance::Start::kFirst)
    return 0;

  auto platform = CreateAppPlatform(options, error);
  if (!platform) {
    std::fprintf(stderr, "tessaly: %s\n", error.c_str());
    return 1;
  }
  {
    CTessalyDlg dlg(*platform);
    instance.Listen();
    QObject::connect(&instance, &SingleInstance::activateRequested, &dlg, [&dlg] {
      dlg.showNormal();
      dlg.raise();
      dlg.activateWindow();
    });
    std::unique_ptr<UdevMonitor> monitor;
    std::unique_ptr<SimDeviceChanges> simChanges;
    if (options.simulate) {
      // The cast holds because CreateAppPlatform returns a VirtualHidPlatform whenever
      // options.simulate is set.
      simChanges =
          std::make_unique<SimDeviceChanges>(static_cast<sim::VirtualHidPlatform&>(*platform), dlg);
    } else {
      monitor = std::make_unique<UdevMonitor>();
      QObject::connect(monitor.get(), &UdevMonitor::deviceChanged, &dlg,
                       [&dlg] { dlg.OnDeviceChange(DBT_DEVNODES_CHANGED, 0); });
    }
    dlg.exec();
  }
  return 0;
}

}  // namespace tessaly::app
