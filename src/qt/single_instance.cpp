/*
 * Keeps one instance of the tool family per user. Acquire tries to create the per-user named lock;
 * when that lock already exists, it tries each family window's per-user abstract local socket in a
 * fixed order and sends an activate line to the first one that accepts. The first instance later
 * calls Listen, which opens a local server under its own class name and turns each incoming
 * activate line into activateRequested. The lock lives in m_mutex for as long as the
 * SingleInstance object does.
 */
#include "qt/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace tessaly::qt {
namespace {
constexpr int kConnectTimeoutMs = 1000;
const QByteArray kActivateRequest = "activate\n";

// The names live in one namespace for the whole machine; one user's window must not keep
// another's from starting on a shared computer, so each carries the user.
QString PerUser(const QString& name) {
  // Example: user id 1000 and class "TESSALY_CLASS" give the socket name
  // "tessaly-window:TESSALY_CLASS@uid1000".
  return name + QStringLiteral("@uid") + QString::number(::getuid());
}
}  // namespace

QString InstanceMutexName() {
  return PerUser(QString::fromLatin1(kInstanceMutexName));
}

QString WindowClassSocketName(const QString& windowClass) {
  return PerUser(QStringLiteral("tessaly-window:") + windowClass);
}

SingleInstance::Start SingleInstance::Acquire() {
  // A failure other than "already exists" runs this process as the first instance.
  if (NamedLock::Create(InstanceMutexName().toStdString(), m_mutex) !=
      NamedLock::Result::AlreadyExists)
    return Start::kFirst;
  for (const char* cls : {kWindowClassTessaly, kWindowClassMerrow, kWindowClassHalvard}) {
    if (ActivateWindowOfClass(QString::fromLatin1(cls)))
      return Start::kActivatedOther;
  }
  // The lock exists but no family window accepted a connection within the timeout, for example
  // before the first instance has called Listen.
  return Start::kEndSilently;
}

bool SingleInstance::ActivateWindowOfClass(const QString& windowClass) {
  QLocalSocket socket;
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
  socket.connectToServer(WindowClassSocketName(windowClass));
  // The result depends only on the connection: the write gets at most another second, and its
  // outcome does not change the return value.
  if (!socket.waitForConnected(kConnectTimeoutMs))
    return false;
  socket.write(kActivateRequest);
  socket.waitForBytesWritten(kConnectTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

WindowClassListener::WindowClassListener(QObject* parent) : QObject(parent) {}
WindowClassListener::~WindowClassListener() = default;

bool WindowClassListener::Listen(const QString& windowClass) {
  if (m_server)
    return false;
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
  if (!m_server->listen(WindowClassSocketName(windowClass))) {
    delete m_server;
    m_server = nullptr;
    return false;
  }
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
      connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (client->readAll().contains(kActivateRequest.trimmed()))
          emit activateRequested();
      });
      connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    }
  });
  return true;
}

bool SingleInstance::Listen() {
  connect(&m_listener, &WindowClassListener::activateRequested, this,
          &SingleInstance::activateRequested, Qt::UniqueConnection);
  return m_listener.Listen(QString::fromLatin1(kWindowClassTessaly));
}

}  // namespace tessaly::qt
