// What unpack.cpp's shared half needs of the platform files (unpack_posix.cpp,
// unpack_win.cpp). Internal to the download module.
#pragma once

#include <string>
#include <string_view>

#include "download/unpack.h"

namespace tessaly {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
// "C:" alone names the drive's current folder, never a folder meant to be changed.
inline constexpr size_t kShortestFolderChars = 3;
inline bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}
// Besides the separators: a drive or stream colon and the characters Windows never
// allows in a name; a double quote would also change how the command line splits.
inline constexpr std::string_view kNameForbidden{"/\\:\"<>|?*\0", 10};
#else
inline constexpr char kSeparator = '/';
inline constexpr size_t kShortestFolderChars = 1;
inline bool IsSeparator(char c) {
  return c == '/';
}
inline constexpr std::string_view kNameForbidden{"/\"\0", 3};
#endif

// `folder`, a separator when it does not end with one, and `name`.
std::string JoinPath(const std::string& folder, std::string_view name);
// The folder without trailing separators ("/" itself becomes empty).
std::string WithoutTrailingSeparators(std::string folder);
// The folder a call that makes or removes folders acts on: `folder` without trailing
// separators; empty when that cannot be meant (shorter than kShortestFolderChars, so
// also the root) or is longer than kMaxPathChars.
std::string FolderToChange(const std::string& folder);

// Creates one folder; an existing one is fine and failures are not reported (the
// archiver then fails, and the search finds no package).
void MakeFolder(const std::string& folder);

}  // namespace tessaly
