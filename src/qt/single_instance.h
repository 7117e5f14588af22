// One tool of the family in front of the user at a time. The first instance holds
// the named mutex "QX_APP_ONE_HANDLE" and listens under its window class name; a
// second start asks the first window it finds, in the family's order, to come
// forward, and ends without a window of its own. The names are the ones the sibling
// tools use, so they find each other too, each with the user's id added: one instance
// per user. All of them vanish with the process.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "common/named_lock.h"

class QLocalServer;

namespace tessaly::qt {

inline constexpr const char* kInstanceMutexName = "QX_APP_ONE_HANDLE";
inline constexpr const char* kWindowClassTessaly = "TESSALY_CLASS";
inline constexpr const char* kWindowClassMerrow = "MERROW_CLASS";
inline constexpr const char* kWindowClassHalvard = "HALVARD_CLASS";

// The names as this user's instances use them: the family's names with the user's id,
// so that each user on a computer has an instance of their own.
QString InstanceMutexName();
// The local-socket name a window of `windowClass` listens under.
QString WindowClassSocketName(const QString& windowClass);

// A window's ear for activation requests: listens under a window class name.
class WindowClassListener : public QObject {
  Q_OBJECT
 public:
  explicit WindowClassListener(QObject* parent = nullptr);
  ~WindowClassListener() override;
  // False when the name cannot be taken (another window of the class listens).
  bool Listen(const QString& windowClass);

 signals:
  void activateRequested();

 private:
  QLocalServer* m_server = nullptr;
};

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Start {
    kFirst,           // this process runs the window
    kActivatedOther,  // another tool's window was asked to come forward
    kEndSilently,     // the mutex is held but no window listens yet
  };

  // Takes the mutex, or tells another instance to come forward.
  Start Acquire();

  // Listens under "TESSALY_CLASS" so that later starts find this window. Call once
  // the window exists; activateRequested() fires when one asks.
  bool Listen();

  // Asks the window of `windowClass` to come forward. False when none listens.
  static bool ActivateWindowOfClass(const QString& windowClass);

 signals:
  void activateRequested();

 private:
  std::unique_ptr<NamedLock> m_mutex;
  WindowClassListener m_listener;
};

}  // namespace tessaly::qt
