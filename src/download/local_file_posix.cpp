#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "download/local_file.h"

namespace tessaly {

bool LocalFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

int OpenLocalFile(const std::string& path, bool keep, int& error) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (!keep)
    flags |= O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0)
    error = errno;
  return fd;
}

bool KeepFirstBytes(int fd, int64_t length, int& error) {
  if (length < 0) {
    error = EINVAL;
    return false;
  }
  if (::lseek(fd, length, SEEK_SET) != static_cast<off_t>(length) || ::ftruncate(fd, length) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool WriteAllBytes(int fd, const uint8_t* data, size_t size, int& error) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseLocalFile(int fd) {
  ::close(fd);
}

void RemoveLocalFile(const std::string& path) {
  ::unlink(path.c_str());
}

}  // namespace tessaly
