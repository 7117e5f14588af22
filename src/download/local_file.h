// The downloader's local file, one implementation per platform (local_file_posix.cpp,
// local_file_win.cpp): a descriptor of the C runtime, written as raw bytes. Paths are
// UTF-8. Errors are the system's own codes: errno, or GetLastError() on Windows.
// Internal to the download module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// True when something exists at `path` (a link counts itself, not what it names).
bool LocalFileExists(const std::string& path);
// Opens `path` for writing, created when missing; emptied unless `keep`. Other programs
// may read it meanwhile. Only a plain file is opened: a link (on Windows any reparse
// point) is never followed, and neither a special file nor, when it would be emptied,
// a file with other hard links is taken. -1 with `error` set on failure.
int OpenLocalFile(const std::string& path, bool keep, int& error);
// The file keeps exactly its first `length` bytes, and writing goes on there.
bool KeepFirstBytes(int fd, int64_t length, int& error);
// Writes all of `data`; false with `error` set when the file took less.
bool WriteAllBytes(int fd, const uint8_t* data, size_t size, int& error);
void CloseLocalFile(int fd);
// Deletes the file at `path` (a link itself, never what it names); nothing when there
// is none.
void RemoveLocalFile(const std::string& path);
// The first `maxBytes` bytes of the plain file at `path`, never read through a link;
// nullopt when it cannot be opened so.
std::optional<std::vector<uint8_t>> ReadLocalFile(const std::string& path, size_t maxBytes);

}  // namespace tessaly
