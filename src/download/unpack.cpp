// The platform-neutral half of unpacking: the program's folder's bookkeeping, the
// archiver choice and its command line, and the package search. The system calls are
// in unpack_posix.cpp and unpack_win.cpp.
#include "download/unpack.h"

#include <mutex>
#include <utility>

#include "download/unpack_platform.h"
#include "update/package.h"

namespace tessaly {

namespace {

// A path that may stand between double quotes of a command line and come back out of
// SplitCommandLine unchanged.
bool QuotesSafely(const std::string& path) {
  return !path.empty() && path.size() <= kMaxPathChars &&
         path.find_first_of(std::string_view("\"\0", 2)) == std::string::npos &&
         path.back() != '\\';
}

// Guards FolderOverride and AppFolder's first choice; both live in function-local statics, so they
// exist before first use.
std::mutex& FolderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& FolderOverride() {
  static std::string folder;
  return folder;
}

}  // namespace

// ---- Paths ------------------------------------------------------------------------------

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // An empty folder gets a separator too, so JoinPath("", "x") gives "/x" on POSIX.
  if (path.empty() || !IsSeparator(path.back()))
    path += kSeparator;
  path += name;
  return path;
}

std::string WithoutTrailingSeparators(std::string folder) {
  while (!folder.empty() && IsSeparator(folder.back()))
    folder.pop_back();
  return folder;
}

std::string FolderToChange(const std::string& folder) {
  std::string top = WithoutTrailingSeparators(folder);
  // e.g. "/" becomes empty and is refused; on Windows "C:\" becomes "C:", shorter than 3, and is
  // refused too.
  if (top.size() < kShortestFolderChars || top.size() > kMaxPathChars)
    return {};
  return top;
}

// ---- The program's folder ---------------------------------------------------------------

std::string AppFolder() {
  // A set override wins. Otherwise the folder is chosen once, on the first call without an
  // override, and kept for the process, so later changes to the environment are not seen.
  std::lock_guard lock(FolderMutex());
  if (!FolderOverride().empty())
    return FolderOverride();
  static const std::string chosen = ChooseAppFolder(CurrentAppFolderEnvironment());
  return chosen;
}

std::string SetAppFolderOverride(std::string folder) {
  std::lock_guard lock(FolderMutex());
  // Returns the old value so ScopedAppFolder can restore it; an empty folder ends the override.
  return std::exchange(FolderOverride(), std::move(folder));
}

std::string AppFilePath(const std::string& name, const std::string& folder) {
  // Only a bare name is taken: e.g. "a/b" or ".." gives empty, and the joined path must still fit
  // in kMaxPathChars.
  if (folder.empty() || name.empty() || name == "." || name == ".." ||
      name.find_first_of(kNameForbidden) != std::string::npos)
    return {};
  std::string path = JoinPath(folder, name);
  return path.size() <= kMaxPathChars ? path : std::string();
}

std::string AppFilePath(const std::string& name) {
  return AppFilePath(name, AppFolder());
}

// ---- Archivers --------------------------------------------------------------------------

std::string FolderMapLocator::ArchiverFolder(Archiver archiver) const {
  auto it = m_folders.find(archiver);
  return it == m_folders.end() ? std::string() : it->second;
}

bool BuildUnpackCommand(const std::string& workFolder, const std::string& archivePath,
                        std::string& program, std::string& arguments,
                        const IArchiverLocator& locator) {
  if (!QuotesSafely(workFolder) || !QuotesSafely(archivePath))
    return false;
  // Archivers are tried in kArchiverOrder, and within one archiver its programs in
  // ArchiverPrograms order. The first candidate that quotes safely and passes
  // IsUsableArchiverProgram wins.
  for (Archiver archiver : kArchiverOrder) {
    std::string folder = locator.ArchiverFolder(archiver);
    if (folder.empty())
      continue;
    for (std::string_view name : ArchiverPrograms(archiver)) {
      std::string candidate = JoinPath(folder, name);
      if (!QuotesSafely(candidate) || !IsUsableArchiverProgram(archiver, candidate))
        continue;
      program = std::move(candidate);
      if (archiver == Archiver::kWinRar) {
        // RAR takes an existing folder as the destination; one that is there already is fine.
        MakeFolder(workFolder);
        // Each path stands between quotes; QuotesSafely above ensures SplitCommandLine gives each
        // one back as a single argument.
        arguments = "x -o+ -y -IBCK \"" + archivePath + "\" *.* \"" + workFolder + "\"";
      } else {
        // The leading blank does no harm: RunHidden puts the quoted program in front, and
        // SplitCommandLine skips a run of blanks.
        arguments = " x \"" + archivePath + "\" -aoa -y \"-o" + workFolder + "\"";
      }
      return true;
    }
  }
  return false;
}

bool BuildUnpackCommand(const std::string& workFolder, const std::string& archivePath,
                        std::string& program, std::string& arguments) {
  return BuildUnpackCommand(workFolder, archivePath, program, arguments, SystemArchiverLocator());
}

// ---- Running the archiver ---------------------------------------------------------------

std::vector<std::string> SplitCommandLine(std::string_view s) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = s.size();
  auto isBlank = [&](size_t at) { return at < n && (s[at] == ' ' || s[at] == '\t'); };

  // The program name: no escapes, a quote only ends it.
  std::string first;
  // A quoted program name ends at the next quote, so "C:\a b\7z" gives C:\a b\7z with its
  // backslashes untouched.
  if (n > 0 && s[0] == '"') {
    for (i = 1; i < n && s[i] != '"'; ++i)
      first += s[i];
    if (i < n)
      ++i;
  } else {
    for (; i < n && !isBlank(i); ++i)
      first += s[i];
  }
  args.push_back(std::move(first));
  while (isBlank(i))
    ++i;

  std::string current;
  bool started = false;
  int backslashes = 0;
  int quotes = 0;  // 1 inside quotes; runs of quotes are counted modulo 3
  while (i < n) {
    const char c = s[i];
    if ((c == ' ' || c == '\t') && quotes == 0) {
      args.push_back(std::move(current));
      current.clear();
      started = false;
      backslashes = 0;
      while (isBlank(i))
        ++i;
      continue;
    }
    started = true;
    if (c == '\\') {
      current += c;
      ++backslashes;
      ++i;
    } else if (c == '"') {
      if (backslashes % 2 == 0) {
        // Even run: half the backslashes stay and the quote opens or closes; e.g. four backslashes
        // and a quote leave two.
        current.resize(current.size() - static_cast<size_t>(backslashes / 2));
        ++quotes;
      } else {
        // Odd run: half stay and the last one becomes the quote; e.g. three backslashes and a
        // quote give one backslash and a literal quote.
        current.resize(current.size() - static_cast<size_t>(backslashes / 2) - 1);
        current += '"';
      }
      backslashes = 0;
      ++i;
      // Quotes that follow directly are counted; e.g. outside quotes, three in a row give one
      // literal quote and end outside, while a count of 2 means the quote closed.
      for (; i < n && s[i] == '"'; ++i) {
        if (++quotes == 3) {
          current += '"';
          quotes = 0;
        }
      }
      if (quotes == 2)
        quotes = 0;
    } else {
      current += c;
      backslashes = 0;
      ++i;
    }
  }
  // Trailing blanks add no empty argument, but "" between blanks does give one, since the quote
  // sets started.
  if (started)
    args.push_back(std::move(current));
  return args;
}

std::string FindPackage(const std::string& folder) {
  // Searches recursively, so the first package at any depth is returned; links and special files
  // are never offered.
  return FindFiles(
             folder,
             [](const std::string& path, bool isDirectory) {
               return IsPackageFileName(path, isDirectory);
             },
             true)
      .found;
}

}  // namespace tessaly
