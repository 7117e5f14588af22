// An HTTP server on 127.0.0.1 inside the test, on a port the system picks. Handlers
// are registered before Start; the server stops and joins in the destructor.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tessaly::testing {

class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer() { StopServer(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& Http() { return m_server; }

  // Binds and serves; false when no port could be bound.
  bool Start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
      return false;
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    for (int i = 0; i < 500 && !m_server.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return m_server.is_running();
  }
  void StopServer() {
    if (m_thread.joinable()) {
      m_server.stop();
      m_thread.join();
    }
  }
  int Port() const { return m_port; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

// Fixed bodies by path, 404 for every other path, from Serve() at any time. Handlers
// registered before StartServing() (such as slow or endless bodies) take precedence.
class FixedBodies {
 public:
  // Registers the catch-all handler on `server`, which must outlive this object's use.
  void Attach(httplib::Server& server) {
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_mutex);
      ++m_hits;
      auto it = m_served.find(req.path);
      if (it == m_served.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
  }
  void Serve(const std::string& path, std::string body) {
    std::lock_guard lock(m_mutex);
    m_served[path] = std::move(body);
  }
  // Requests the catch-all has answered, served or not.
  int Hits() {
    std::lock_guard lock(m_mutex);
    return m_hits;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_served;
  int m_hits = 0;
};

// A port on 127.0.0.1 that nothing listens on: bound by the system, then let go.
inline int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace tessaly::testing
