// Unpacking's system calls on Linux and other POSIX systems: the program's folder from
// /proc/self/exe, archivers on $PATH, posix_spawn, and the work folder's search and
// removal through folder handles, never following a link.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "download/unpack.h"
#include "download/unpack_platform.h"

extern char** environ;

namespace tessaly {

namespace {

// ---- Handles ----------------------------------------------------------------------------

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Release() { return std::exchange(m_fd, -1); }

 private:
  void Reset() {
    if (m_fd >= 0)
      ::close(m_fd);
    m_fd = -1;
  }
  int m_fd = -1;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Takes over `fd`; null (and `fd` closed) when it cannot be listed.
UniqueDir OpenDirStream(UniqueFd fd) {
  DIR* dir = ::fdopendir(fd.Get());
  if (dir == nullptr)
    return nullptr;
  fd.Release();
  return UniqueDir(dir);
}

constexpr int kOpenDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How often a running archiver is looked at for its end or a cancel.
constexpr auto kArchiverPoll = std::chrono::milliseconds(10);

// Bytes of a program file searched for the unrar-free marker.
constexpr size_t kMarkerScanBytes = 16u << 20;
constexpr std::string_view kUnrarFreeName = "unrar-free";

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsReadableRegularFile(const std::string& path) {
  if (path.empty() || path.size() > kMaxPathChars)
    return false;
  // Non-blocking, so that a FIFO under the name cannot hold the caller.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid())
    return false;
  struct stat st {};
  return ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileHoldsMarker(const std::string& path, std::string_view marker) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid())
    return false;
  std::string window;  // the tail of the previous chunk, so a marker may straddle chunks
  std::array<char, 65536> chunk{};
  size_t scanned = 0;
  while (scanned < kMarkerScanBytes) {
    ssize_t got = ::read(fd.Get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    scanned += static_cast<size_t>(got);
    window.append(chunk.data(), static_cast<size_t>(got));
    if (window.find(marker) != std::string::npos)
      return true;
    window.erase(0, window.size() - std::min(window.size(), marker.size() - 1));
  }
  return false;
}

// ---- The search and the removal ---------------------------------------------------------

int FindIn(UniqueFd folderFd, const std::string& folderPath, const FileMatch& match, bool recurse,
           std::string& found) {
  UniqueDir dir = OpenDirStream(std::move(folderFd));
  if (!dir)
    return -1;
  const int dirFd = ::dirfd(dir.get());
  int count = 0;
  while (found.empty()) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr)
      break;
    if (IsDotEntry(entry->d_name))
      continue;
    std::string path = JoinPath(folderPath, entry->d_name);
    // Refused, not cut: everything below it would be longer still.
    if (path.size() > kMaxPathChars)
      continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISDIR(st.st_mode) && recurse) {
      UniqueFd sub(::openat(dirFd, entry->d_name, kOpenDirFlags));
      if (!sub.Valid())
        continue;
      int subCount = FindIn(std::move(sub), path, match, recurse, found);
      if (subCount > 0)
        count += subCount;
      continue;
    }
    // Links (to anything, anywhere) and special files are never offered: a package
    // found must be a file that really lies in the work folder.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      continue;
    ++count;
    if (match(path, S_ISDIR(st.st_mode)))
      found = std::move(path);
  }
  return count;
}

// Lists the folder open as `folderFd`, removes every entry that is not a real folder
// (a link is removed itself) and returns the names of the real folders.
std::vector<std::string> RemoveFilesIn(int folderFd) {
  std::vector<std::string> folders, others;
  {
    UniqueDir dir = OpenDirStream(UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)));
    if (!dir)
      return folders;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (IsDotEntry(entry->d_name))
        continue;
      struct stat st {};
      bool isFolder =
          ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      (isFolder ? folders : others).emplace_back(entry->d_name);
    }
  }
  for (const std::string& name : others)
    ::unlinkat(folderFd, name.c_str(), 0);
  return folders;
}

// Removes everything inside the folder open as `top`, however deep. Only the folder
// being emptied is held open, so the depth costs no handles and no stack; each level
// keeps its identity, and the way back up ("..") must lead to the folder it came from,
// or the removal stops rather than act on a folder that was moved meanwhile.
void RemoveContents(UniqueFd top) {
  struct Level {
    dev_t dev;
    ino_t ino;
    std::string name;                  // in the parent folder
    std::vector<std::string> folders;  // still to be removed
  };
  struct stat st {};
  if (::fstat(top.Get(), &st) != 0)
    return;
  UniqueFd fd = std::move(top);
  std::vector<Level> levels;
  levels.push_back({st.st_dev, st.st_ino, std::string(), RemoveFilesIn(fd.Get())});
  while (!levels.empty()) {
    if (!levels.back().folders.empty()) {
      std::string name = std::move(levels.back().folders.back());
      levels.back().folders.pop_back();
      UniqueFd sub(::openat(fd.Get(), name.c_str(), kOpenDirFlags));
      struct stat subSt {};
      if (!sub.Valid() || ::fstat(sub.Get(), &subSt) != 0) {
        ::unlinkat(fd.Get(), name.c_str(), AT_REMOVEDIR);
        continue;
      }
      std::vector<std::string> folders = RemoveFilesIn(sub.Get());
      levels.push_back({subSt.st_dev, subSt.st_ino, std::move(name), std::move(folders)});
      fd = std::move(sub);
      continue;
    }
    if (levels.size() == 1)
      return;
    std::string name = std::move(levels.back().name);
    levels.pop_back();
    UniqueFd parent(::openat(fd.Get(), "..", kOpenDirFlags));
    struct stat parentSt {};
    if (!parent.Valid() || ::fstat(parent.Get(), &parentSt) != 0 ||
        parentSt.st_dev != levels.back().dev || parentSt.st_ino != levels.back().ino)
      return;
    fd = std::move(parent);
    ::unlinkat(fd.Get(), name.c_str(), AT_REMOVEDIR);
  }
}

// ---- The program's folder ---------------------------------------------------------------

bool AccessWritable(const std::string& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string ReadExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
    return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The folder with its trailing "/", when it exists (or could be made) and is usable.
std::string CacheFolder(const AppFolderEnvironment& env) {
  std::string base;
  if (!env.xdgCacheHome.empty() && env.xdgCacheHome.front() == '/')
    base = env.xdgCacheHome;
  else if (!env.home.empty() && env.home.front() == '/')
    base = JoinPath(env.home, ".cache");
  else
    return {};
  std::string folder = JoinPath(base, "tessaly");
  if (folder.size() + 1 > kMaxPathChars)
    return {};
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return {};
  if (env.isWritable && !env.isWritable(folder))
    return {};
  return folder + '/';
}

}  // namespace

void MakeFolder(const std::string& folder) {
  ::mkdir(folder.c_str(), 0777);
}

AppFolderEnvironment CurrentAppFolderEnvironment() {
  AppFolderEnvironment env;
  env.executablePath = ReadExecutablePath();
  env.xdgCacheHome = EnvOrEmpty("XDG_CACHE_HOME");
  env.home = EnvOrEmpty("HOME");
  env.isWritable = AccessWritable;
  return env;
}

std::string ChooseAppFolder(const AppFolderEnvironment& env) {
  size_t slash = env.executablePath.rfind('/');
  if (slash != std::string::npos) {
    std::string own = env.executablePath.substr(0, slash + 1);
    // A folder too long for the paths built in it is refused, not cut.
    if (own.size() <= kMaxPathChars && env.isWritable && env.isWritable(own))
      return own;
  }
  return CacheFolder(env);
}

bool FileExists(const std::string& path) {
  return IsReadableRegularFile(path);
}

// ---- Archivers --------------------------------------------------------------------------

std::span<const std::string_view> ArchiverPrograms(Archiver archiver) {
  static constexpr std::array<std::string_view, 2> kWinRar = {"rar", "unrar"};
  static constexpr std::array<std::string_view, 1> kHaoZip = {"HaoZipC"};
  static constexpr std::array<std::string_view, 2> kSevenZip = {"7z", "7zz"};
  switch (archiver) {
    case Archiver::kWinRar:
      return kWinRar;
    case Archiver::kHaoZip:
      return kHaoZip;
    case Archiver::kSevenZip:
      return kSevenZip;
  }
  return {};
}

bool IsUnrarFree(const std::string& programPath) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(programPath, ec);
  if (!ec && resolved.filename().string().starts_with(kUnrarFreeName))
    return true;
  if (std::filesystem::path(programPath).filename().string().starts_with(kUnrarFreeName))
    return true;
  return FileHoldsMarker(programPath, kUnrarFreeName);
}

bool IsUsableArchiverProgram(Archiver archiver, const std::string& path) {
  if (!IsReadableRegularFile(path) || ::access(path.c_str(), X_OK) != 0)
    return false;
  return archiver != Archiver::kWinRar || !IsUnrarFree(path);
}

PathArchiverLocator::PathArchiverLocator() : PathArchiverLocator(EnvOrEmpty("PATH")) {}

PathArchiverLocator::PathArchiverLocator(std::string searchPath) {
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string::npos)
      end = searchPath.size();
    std::string folder = searchPath.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/')
      m_folders.push_back(std::move(folder));
    start = end + 1;
  }
}

std::string PathArchiverLocator::ArchiverFolder(Archiver archiver) const {
  if (archiver == Archiver::kHaoZip)
    return {};
  for (const std::string& folder : m_folders) {
    for (std::string_view program : ArchiverPrograms(archiver)) {
      if (IsUsableArchiverProgram(archiver, JoinPath(folder, program)))
        return folder;
    }
  }
  return {};
}

// ---- Running the archiver ---------------------------------------------------------------

std::optional<int> RunHidden(const std::string& program, const std::string& arguments,
                             const CancelToken* cancel) {
  if (program.empty() || (cancel && cancel->Cancelled()))
    return std::nullopt;
  std::vector<std::string> args = SplitCommandLine("\"" + program + "\" " + arguments);
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0)
    return std::nullopt;
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  // The archiver starts with no signal blocked or ignored, whatever this thread does.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return std::nullopt;

  // Waited for without blocking, so a cancel from another thread is seen.
  int status = 0;
  pid_t waited;
  bool killed = false;
  for (;;) {
    waited = ::waitpid(pid, &status, WNOHANG);
    if (waited < 0 && errno == EINTR)
      continue;
    if (waited != 0)
      break;
    if (!killed && cancel && cancel->Cancelled()) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(kArchiverPoll);
  }
  if (waited != pid)
    return -1;  // ran, but its end could not be learned
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

// ---- The work folder --------------------------------------------------------------------

FindFilesResult FindFiles(const std::string& folder, const FileMatch& match, bool recurse) {
  FindFilesResult result;
  std::string top = WithoutTrailingSeparators(folder);
  if (top.empty() || top.size() > kMaxPathChars)
    return result;
  UniqueFd fd(::open(top.c_str(), kOpenDirFlags));
  if (!fd.Valid())
    return result;
  result.count = FindIn(std::move(fd), top, match, recurse, result.found);
  return result;
}

void DeleteFolder(const std::string& folder) {
  const std::string top = FolderToChange(folder);
  if (top.empty())
    return;
  struct stat st {};
  if (::lstat(top.c_str(), &st) != 0)
    return;
  if (S_ISLNK(st.st_mode)) {
    ::unlink(top.c_str());
    return;
  }
  if (!S_ISDIR(st.st_mode))
    return;
  UniqueFd fd(::open(top.c_str(), kOpenDirFlags));
  if (fd.Valid())
    RemoveContents(std::move(fd));
  ::rmdir(top.c_str());
}

bool MakeFreshFolder(const std::string& folder) {
  const std::string top = FolderToChange(folder);
  if (top.empty())
    return false;
  DeleteFolder(top);
  struct stat st {};
  if (::lstat(top.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    ::unlink(top.c_str());
  // Made here and now: a folder that is already there again was not made by this run.
  if (::mkdir(top.c_str(), 0700) != 0)
    return false;
  return ::lstat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeOwnFolder(const std::string& folder) {
  const std::string top = FolderToChange(folder);
  if (top.empty())
    return false;
  struct stat st {};
  if (::lstat(top.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return true;
    if (!S_ISLNK(st.st_mode))
      return false;  // not ours to remove
    ::unlink(top.c_str());
  }
  if (::mkdir(top.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  return ::lstat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void RemoveEmptyFolder(const std::string& folder) {
  const std::string top = FolderToChange(folder);
  if (top.empty())
    return;
  // rmdir never follows a link, and leaves a folder that still holds anything.
  ::rmdir(top.c_str());
}

}  // namespace tessaly
