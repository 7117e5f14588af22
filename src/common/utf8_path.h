// Paths are UTF-8 strings everywhere in the core. Where one meets the system it becomes
// a std::filesystem::path through here, never by the implicit conversion from
// std::string, which on Windows reads the bytes in the ANSI code page and so breaks
// every name outside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace tessaly
