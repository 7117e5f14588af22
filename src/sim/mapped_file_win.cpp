/*
 * Implements MappedFile and the write checks with the Win32 API. Open opens the existing file with
 * every sharing mode and checks its length. It then creates a mapping and maps a view of exactly
 * size bytes. The Handle guard closes the file and mapping handles on every return, and the view
 * alone keeps the data mapped until the destructor unmaps it. The folder check creates a probe
 * file that deletes itself on close. The file check opens the file for read and write.
 */
#include <windows.h>

#include <atomic>
#include <system_error>

#include "common/utf8_path.h"
#include "sim/mapped_file.h"

namespace tessaly::sim {
namespace {

std::string Reason(DWORD err) {
  return std::error_code(static_cast<int>(err), std::system_category()).message();
}

// Closes a handle on every road out.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE)
      ::CloseHandle(h);
  }
};

std::string NotWritable(const char* what, const std::filesystem::path& path, DWORD err) {
  return std::string(what) + " " + PathToUtf8(path) + " cannot be written (" + Reason(err) +
         "); the virtual detector could keep nothing there";
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::Open(const std::filesystem::path& path, size_t size,
                                             std::string& error) {
  // Sharing read, write and delete lets other processes open, write or rename the same file while
  // it is mapped.
  Handle file{::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    error = "cannot open " + PathToUtf8(path) + " for writing (" + Reason(::GetLastError()) + ")";
    return nullptr;
  }
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(file.h, &length) || static_cast<uint64_t>(length.QuadPart) != size) {
    error = PathToUtf8(path) + " must be a file of exactly " + std::to_string(size) + " bytes";
    return nullptr;
  }
  // Zero high and low sizes map the file at its current length, just checked to equal size.
  Handle mapping{::CreateFileMappingW(file.h, nullptr, PAGE_READWRITE, 0, 0, nullptr)};
  if (!mapping.h) {
    error = "cannot map " + PathToUtf8(path) + " (" + Reason(::GetLastError()) + ")";
    return nullptr;
  }
  // The view keeps the mapping and the file open once their handles are closed.
  void* data = ::MapViewOfFile(mapping.h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (!data) {
    error = "cannot map " + PathToUtf8(path) + " (" + Reason(::GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<uint8_t*>(data), size));
}

MappedFile::~MappedFile() {
  ::UnmapViewOfFile(m_data);
}

bool CanWriteFolder(const std::filesystem::path& folder, std::string& error) {
  // Directory attributes say nothing here: a file that deletes itself on close tries it.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path probe =
      folder / (L".write-check-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter++));
  // The probe is removed when the Handle closes it on return, so a successful check leaves nothing
  // in the folder.
  Handle file{::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) {
    error = NotWritable("the state folder", folder, ::GetLastError());
    return false;
  }
  return true;
}

bool CanWriteFile(const std::filesystem::path& file, std::string& error) {
  // Uses the same access and sharing as Open, so the check asks for what the mapping will need.
  Handle h{::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (h.h == INVALID_HANDLE_VALUE) {
    error = NotWritable("the state file", file, ::GetLastError());
    return false;
  }
  return true;
}

}  // namespace tessaly::sim
