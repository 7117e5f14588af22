// Windows: opened by CreateFileW (the UTF-8 path made wide, shared for reading only)
// and written with WriteFile, never through the runtime's text mode, which would turn
// each "\n" of the body into "\r\n". The descriptor only carries the handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "common/wide.h"
#include "download/local_file.h"

namespace tessaly {
namespace {

HANDLE LocalHandle(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace

bool LocalFileExists(const std::string& path) {
  // GetFileAttributesW looks at a link itself, not at what it names.
  std::wstring wide = Widen(path);
  return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int OpenLocalFile(const std::string& path, bool keep, int& error) {
  std::wstring wide = Widen(path);
  if (wide.empty()) {
    error = ERROR_INVALID_NAME;
    return -1;
  }
  // The reparse point itself is opened, never what it names, and nothing is emptied
  // before what stands there has been looked at.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(::GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  int refused = 0;
  if (::GetFileType(file) != FILE_TYPE_DISK)
    refused = ERROR_INVALID_FUNCTION;
  else if (!::GetFileInformationByHandle(file, &info))
    refused = static_cast<int>(::GetLastError());
  else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    refused = ERROR_CANT_ACCESS_FILE;
  else if (!keep && info.nNumberOfLinks > 1)
    refused = ERROR_TOO_MANY_LINKS;  // emptying it would empty the other names' file too
  else if (!keep && !::SetEndOfFile(file))
    refused = static_cast<int>(::GetLastError());
  if (refused != 0) {
    ::CloseHandle(file);
    error = refused;
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    error = ERROR_TOO_MANY_OPEN_FILES;
    ::CloseHandle(file);
  }
  return fd;
}

// The file keeps exactly its first `length` bytes, and writing goes on there.
bool KeepFirstBytes(int fd, int64_t length, int& error) {
  LARGE_INTEGER at;
  at.QuadPart = length;
  if (length < 0 || !::SetFilePointerEx(LocalHandle(fd), at, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(LocalHandle(fd))) {
    error = length < 0 ? ERROR_NEGATIVE_SEEK : static_cast<int>(::GetLastError());
    return false;
  }
  return true;
}

bool WriteAllBytes(int fd, const uint8_t* data, size_t size, int& error) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), written = 0;
    if (!::WriteFile(LocalHandle(fd), data, chunk, &written, nullptr)) {
      error = static_cast<int>(::GetLastError());
      return false;
    }
    if (written == 0) {  // nothing taken: it would never end
      error = ERROR_WRITE_FAULT;
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

void CloseLocalFile(int fd) {
  ::_close(fd);
}

void RemoveLocalFile(const std::string& path) {
  std::wstring wide = Widen(path);
  // DeleteFileW removes a link itself, never what it names.
  if (!wide.empty())
    ::DeleteFileW(wide.c_str());
}

std::optional<std::vector<uint8_t>> ReadLocalFile(const std::string& path, size_t maxBytes) {
  std::wstring wide = Widen(path);
  if (wide.empty())
    return std::nullopt;
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  std::optional<std::vector<uint8_t>> bytes;
  if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    bytes.emplace(maxBytes);
    size_t got = 0;
    while (got < bytes->size()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes->size() - got, 1u << 20)), read = 0;
      if (!::ReadFile(file, bytes->data() + got, chunk, &read, nullptr) || read == 0)
        break;
      got += read;
    }
    bytes->resize(got);
  }
  ::CloseHandle(file);
  return bytes;
}

}  // namespace tessaly
