/*
 * Watches the udev netlink feed for hidraw devices through a QSocketNotifier on the monitor's
 * descriptor. It emits deviceChanged for each device event received. If any setup step fails, the
 * constructor stops early and m_notifier stays null, so IsActive reports false.
 */
#include "qt/udev_monitor.h"

#include <libudev.h>

#include <QSocketNotifier>

namespace tessaly::qt {

UdevMonitor::UdevMonitor(QObject* parent) : QObject(parent) {
  m_udev = udev_new();
  if (!m_udev)
    return;
  m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  if (!m_monitor)
    return;
  if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0)
    return;
  m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    if (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
      udev_device_unref(dev);
      emit deviceChanged();
    }
  });
}

UdevMonitor::~UdevMonitor() {
  // The notifier is deleted first, so the descriptor is no longer watched once the monitor is
  // released.
  delete m_notifier;
  if (m_monitor)
    udev_monitor_unref(m_monitor);
  if (m_udev)
    udev_unref(m_udev);
}

}  // namespace tessaly::qt
