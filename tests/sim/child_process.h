// Runs part of a test in a forked child, optionally as an unprivileged user: root
// ignores permission bits, and a killed process must be a process of its own.
#pragma once

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace tessaly::sim::testing {

inline constexpr uid_t kNobody = 65534;

// True when the child now acts as a user that permission bits apply to.
inline bool DropPrivileges() {
  if (::geteuid() != 0)
    return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
         ::geteuid() == kNobody;
}

// The files below `path` (and `path`) made the unprivileged child's, when running as
// root, so that only their permission bits decide what it may do.
inline void GiveToChild(const std::filesystem::path& path) {
  if (::geteuid() != 0)
    return;
  (void)::chown(path.c_str(), kNobody, kNobody);
  if (std::filesystem::is_directory(path))
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
      (void)::chown(entry.path().c_str(), kNobody, kNobody);
}

// Runs `body` in a forked child and returns its exit code: -1 when it did not exit
// normally, 98 when the privileges could not be dropped.
inline int RunInChild(const std::function<int()>& body, bool unprivileged = false) {
  pid_t pid = ::fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    int code = 98;
    if (!unprivileged || DropPrivileges()) {
      try {
        code = body();
      } catch (...) {
        code = 97;
      }
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tessaly::sim::testing
#endif
