// The platform's part of the state folder: a file mapped into memory and shared with
// it, and the checks that this process may write a folder or a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace tessaly::sim {

// An existing file of a fixed size, mapped read-write and shared: what is stored into
// the bytes is the file's content at once, for other processes too, and stays so when
// this process is killed. Unmapped on destruction.
class MappedFile {
 public:
  // Null with a one-line reason when the file cannot be opened for writing, is not a
  // regular file of exactly `size` bytes, or cannot be mapped.
  static std::unique_ptr<MappedFile> Open(const std::filesystem::path& path, size_t size,
                                          std::string& error);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<uint8_t> Bytes() const { return {m_data, m_size}; }

 private:
  MappedFile(uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t* m_data;
  size_t m_size;
};

// False with a one-line reason when this process may not create, replace and remove
// files in `folder` (its permissions, a read-only medium).
bool CanWriteFolder(const std::filesystem::path& folder, std::string& error);
// False with a one-line reason when this process may not write the existing `file`.
bool CanWriteFile(const std::filesystem::path& file, std::string& error);

}  // namespace tessaly::sim
