/*
 * POSIX versions of the download module's file calls, each working on a plain descriptor from
 * open(2). OpenLocalFile opens without following a link and checks the opened file with fstat
 * before any truncation, so the check and the emptying act on the same file. KeepFirstBytes and
 * WriteAllBytes then work on that descriptor until CloseLocalFile. ReadLocalFile reads back under
 * the same rule: no link, and a regular file only.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "download/local_file.h"

namespace tessaly {

bool LocalFileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int OpenLocalFile(const std::string& path, bool keep, int& error) {
  // Not emptied at the open: what stands there is looked at first. Non-blocking, so
  // a FIFO under the name cannot hold the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0644);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat st {};
  int refused = 0;
  if (::fstat(fd, &st) != 0)
    refused = errno;
  else if (!S_ISREG(st.st_mode))
    refused = EINVAL;
  else if (!keep && st.st_nlink > 1)
    refused = EMLINK;  // emptying it would empty the other names' file too
  else if (!keep && ::ftruncate(fd, 0) != 0)
    refused = errno;
  else if (::fcntl(fd, F_SETFL, O_WRONLY) != 0)
    refused = errno;
  if (refused != 0) {
    ::close(fd);
    error = refused;
    return -1;
  }
  return fd;
}

bool KeepFirstBytes(int fd, int64_t length, int& error) {
  if (length < 0) {
    error = EINVAL;
    return false;
  }
  // The seek comes first so the next write lands at `length`; e.g. length 1000 on a 4000-byte file
  // keeps bytes 0 to 999, and writing goes on at 1000.
  if (::lseek(fd, length, SEEK_SET) != static_cast<off_t>(length) || ::ftruncate(fd, length) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool WriteAllBytes(int fd, const uint8_t* data, size_t size, int& error) {
  // write may take fewer bytes than asked, so the loop moves past what it took and tries again;
  // EINTR is retried too.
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

std::optional<std::vector<uint8_t>> ReadLocalFile(const std::string& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(maxBytes);
  size_t got = 0;
  // The buffer holds maxBytes from the start and is cut down to what was read; a read of 0 (end of
  // file) or an error ends the loop with the bytes gathered so far.
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace tessaly
