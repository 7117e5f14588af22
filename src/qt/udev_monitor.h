// Raises deviceChanged() whenever a hidraw device comes or goes: the hot-plug notice
// the link state machine reacts to.
#pragma once

#include <QObject>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace tessaly::qt {

class UdevMonitor : public QObject {
  Q_OBJECT
 public:
  explicit UdevMonitor(QObject* parent = nullptr);
  ~UdevMonitor() override;
  bool IsActive() const { return m_notifier != nullptr; }

 signals:
  void deviceChanged();

 private:
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tessaly::qt
