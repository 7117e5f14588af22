/*
 * Implements MappedFile and the write checks with POSIX calls. Open uses open, fstat and a shared
 * read-write mmap, closing the descriptor once mapped. The folder and file checks ask faccessat
 * with the effective IDs. Failures come back as one-line texts built from errno.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/utf8_path.h"
#include "sim/mapped_file.h"

namespace tessaly::sim {
namespace {

std::string Reason(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// The effective user's access, so a set-user-ID caller is judged as it acts.
bool Accessible(const std::filesystem::path& path, int mode, const char* what, std::string& error) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0)
    return true;
  error = std::string(what) + " " + PathToUtf8(path) + " cannot be written (" + Reason(errno) +
          "); the virtual detector could keep nothing there";
  return false;
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::Open(const std::filesystem::path& path, size_t size,
                                             std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + PathToUtf8(path) + " for writing (" + Reason(errno) + ")";
    return nullptr;
  }
  struct stat st;
  // A failed fstat, a non-regular file and a size mismatch share one message; the descriptor is
  // closed first.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
    ::close(fd);
    error = PathToUtf8(path) + " must be a file of exactly " + std::to_string(size) + " bytes";
    return nullptr;
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // errno is saved before close, which could overwrite it.
  const int err = errno;
  ::close(fd);  // the mapping keeps the file
  // A failed mmap returns MAP_FAILED, not null.
  if (data == MAP_FAILED) {
    error = "cannot map " + PathToUtf8(path) + " (" + Reason(err) + ")";
    return nullptr;
  }
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<uint8_t*>(data), size));
}

MappedFile::~MappedFile() {
  ::munmap(m_data, m_size);
}

bool CanWriteFolder(const std::filesystem::path& folder, std::string& error) {
  // Creating, renaming and removing entries needs both write and search permission on the folder.
  return Accessible(folder, W_OK | X_OK, "the state folder", error);
}

bool CanWriteFile(const std::filesystem::path& file, std::string& error) {
  // The file is mapped read-write, so both read and write access are checked.
  return Accessible(file, R_OK | W_OK, "the state file", error);
}

}  // namespace tessaly::sim
