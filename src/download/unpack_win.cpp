// Unpacking's system calls on Windows: the program's folder from GetModuleFileNameW,
// archivers from the registry's App Paths keys, CreateProcessW with a hidden window,
// and the work folder's search and removal with FindFirstFileW, never following a
// reparse point (a link or junction an archive may have planted).
#include <windows.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/wide.h"
#include "download/unpack.h"
#include "download/unpack_platform.h"

namespace tessaly {

namespace {

// How often a running archiver is looked at for its end or a cancel, in ms.
constexpr DWORD kArchiverPollMs = 10;
// The exit code a cancelled archiver is given, as a killed one has on POSIX.
constexpr UINT kCancelledExitCode = 128 + 9;
// The longest wait for a terminated archiver to be gone.
constexpr DWORD kTerminateWaitMs = 5000;

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = nullptr) : m_h(h) {}
  ~UniqueHandle() {
    if (Valid())
      ::CloseHandle(m_h);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE Get() const { return m_h; }
  bool Valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_h;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : m_h(h) {}
  ~FindHandle() {
    if (m_h != INVALID_HANDLE_VALUE)
      ::FindClose(m_h);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE Get() const { return m_h; }
  bool Valid() const { return m_h != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_h;
};

struct KeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};

bool IsDotEntry(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Full paths past MAX_PATH need the "\\?\" form; below the work folder the removal
// goes as deep as the tree goes.
std::wstring LongForm(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
    return L"\\\\?\\" + path;
  return path;
}

std::wstring JoinWide(const std::wstring& folder, const wchar_t* name) {
  std::wstring path = folder;
  if (path.empty() || (path.back() != L'\\' && path.back() != L'/'))
    path += L'\\';
  path += name;
  return path;
}

bool IsReadableRegularFile(const std::string& path) {
  if (path.empty() || path.size() > kMaxPathChars)
    return false;
  std::wstring wide = Widen(path);
  if (wide.empty())
    return false;
  // A folder cannot be opened without backup semantics, so it counts as absent.
  UniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.Valid() && ::GetFileType(file.Get()) == FILE_TYPE_DISK;
}

int FindIn(const std::string& folder, const FileMatch& match, bool recurse, std::string& found) {
  std::wstring wideFolder = Widen(folder);
  if (wideFolder.empty())
    return -1;
  WIN32_FIND_DATAW entry;
  FindHandle find(::FindFirstFileW(JoinWide(wideFolder, L"*.*").c_str(), &entry));
  if (!find.Valid())
    return -1;
  int count = 0;
  do {
    if (IsDotEntry(entry.cFileName))
      continue;
    std::string name = Narrow(entry.cFileName);
    if (name.empty())
      continue;
    std::string path = JoinPath(folder, name);
    // Refused, not cut: everything below it would be longer still.
    if (path.size() > kMaxPathChars)
      continue;
    const DWORD attributes = entry.dwFileAttributes;
    // Links and junctions are never offered nor followed: a package found must be a
    // file that really lies in the work folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      continue;
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isFolder && recurse) {
      int sub = FindIn(path, match, recurse, found);
      if (sub > 0)
        count += sub;
      continue;
    }
    ++count;
    if (match(path, isFolder))
      found = std::move(path);
  } while (found.empty() && ::FindNextFileW(find.Get(), &entry));
  return count;
}

// Removes everything inside `root`, however deep: the folders still to be emptied
// wait on a list of paths of their own, so the depth costs neither stack nor handles
// (each listing is closed before the next begins).
void RemoveTree(const std::wstring& root) {
  struct Pending {
    std::wstring path;
    bool listed;
  };
  std::vector<Pending> pending{{root, false}};
  while (!pending.empty()) {
    if (pending.back().listed) {
      // Its contents are gone (or stay for good): the folder itself goes, the root
      // by the caller.
      if (pending.size() > 1)
        ::RemoveDirectoryW(LongForm(pending.back().path).c_str());
      pending.pop_back();
      continue;
    }
    pending.back().listed = true;
    const std::wstring folder = pending.back().path;
    std::vector<std::pair<std::wstring, DWORD>> entries;
    {
      WIN32_FIND_DATAW entry;
      FindHandle find(::FindFirstFileW(LongForm(JoinWide(folder, L"*")).c_str(), &entry));
      if (!find.Valid())
        continue;
      do {
        if (!IsDotEntry(entry.cFileName))
          entries.emplace_back(JoinWide(folder, entry.cFileName), entry.dwFileAttributes);
      } while (::FindNextFileW(find.Get(), &entry));
    }
    for (const auto& [path, attributes] : entries) {
      std::wstring target = LongForm(path);
      // A read-only file (archives keep the flag) could not be deleted otherwise.
      if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::DeleteFileW(target.c_str());
      } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A linked folder loses only the link; its target is never entered.
        ::RemoveDirectoryW(target.c_str());
      } else {
        pending.push_back({path, false});
      }
    }
  }
}

// Removes what stands at `wide` when it is a link or a plain file (never what a link
// names); a real folder is left alone.
void RemoveLinkOrFile(const std::wstring& wide, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    ::RemoveDirectoryW(wide.c_str());
  else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    ::DeleteFileW(wide.c_str());
}

bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string EnvOrEmpty(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value ? Narrow(value) : std::string();
}

bool IsAbsolute(const std::string& path) {
  return path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
}

// Whether files can be made in the folder: a trial file that deletes itself. (Access
// rights alone do not say it: virtualisation and read-only media decide too.)
bool TrialWritable(const std::string& folder) {
  std::wstring trial = Widen(JoinPath(folder, "tessaly-write-test.tmp"));
  if (trial.empty())
    return false;
  UniqueHandle file(::CreateFileW(trial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file.Valid();
}

std::string ReadExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);  // cut: try a larger buffer
  }
  return {};
}

}  // namespace

void MakeFolder(const std::string& folder) {
  std::wstring wide = Widen(folder);
  if (!wide.empty())
    ::CreateDirectoryW(wide.c_str(), nullptr);
}

AppFolderEnvironment CurrentAppFolderEnvironment() {
  AppFolderEnvironment env;
  env.executablePath = ReadExecutablePath();
  env.xdgCacheHome = EnvOrEmpty(L"LOCALAPPDATA");
  env.home = EnvOrEmpty(L"USERPROFILE");
  env.isWritable = TrialWritable;
  return env;
}

std::string ChooseAppFolder(const AppFolderEnvironment& env) {
  size_t cut = env.executablePath.find_last_of("\\/");
  if (cut != std::string::npos) {
    std::string own = env.executablePath.substr(0, cut + 1);
    // A folder too long for the paths built in it is refused, not cut.
    if (own.size() <= kMaxPathChars && env.isWritable && env.isWritable(own))
      return own;
  }
  if (!IsAbsolute(env.xdgCacheHome))
    return {};
  std::string folder = JoinPath(env.xdgCacheHome, "tessaly");
  if (folder.size() + 1 > kMaxPathChars)
    return {};
  MakeFolder(folder);
  std::wstring wide = Widen(folder);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return {};
  if (env.isWritable && !env.isWritable(folder))
    return {};
  return folder + '\\';
}

bool FileExists(const std::string& path) {
  return IsReadableRegularFile(path);
}

// ---- Archivers --------------------------------------------------------------------------

std::span<const std::string_view> ArchiverPrograms(Archiver archiver) {
  static constexpr std::array<std::string_view, 1> kWinRar = {"WinRar.exe"};
  static constexpr std::array<std::string_view, 1> kHaoZip = {"HaoZipC.exe"};
  static constexpr std::array<std::string_view, 1> kSevenZip = {"7z.exe"};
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

// Debian's unrar-free has no Windows build; WinRAR's own program is what is found.
bool IsUnrarFree(const std::string&) {
  return false;
}

bool IsUsableArchiverProgram(Archiver, const std::string& path) {
  return IsReadableRegularFile(path);
}

std::string RegistryArchiverLocator::KeyName(Archiver archiver) {
  const char* program = "7zFM.exe";
  if (archiver == Archiver::kWinRar)
    program = "WinRAR.exe";
  if (archiver == Archiver::kHaoZip)
    program = "HaoZip.exe";
  return std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program;
}

std::string RegistryArchiverLocator::ArchiverFolder(Archiver archiver) const {
  HKEY raw = nullptr;
  std::wstring key = Widen(KeyName(archiver));
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS)
    return {};
  std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser> owner(raw);
  // 260 wide characters with the terminator; one more so that a value that does not
  // fit is seen as too long rather than cut.
  std::array<wchar_t, kMaxPathChars + 2> buffer{};
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  if (::RegQueryValueExW(raw, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &bytes) != ERROR_SUCCESS)
    return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    return {};
  std::wstring value(buffer.data());  // the stored text need not carry its terminator
  std::string folder = Narrow(value);
  if (folder.empty() || folder.size() > kMaxPathChars)
    return {};
  return folder;
}

// ---- Running the archiver ---------------------------------------------------------------

std::optional<int> RunHidden(const std::string& program, const std::string& arguments,
                             const CancelToken* cancel) {
  if (program.empty() || (cancel && cancel->Cancelled()))
    return std::nullopt;
  std::wstring commandLine = Widen("\"" + program + "\" " + arguments);
  if (commandLine.empty())
    return std::nullopt;

  // Standard handles on NUL, the only handles the archiver inherits: a password prompt
  // reads end of input instead of waiting on the user's console.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle nulIn(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr));
  UniqueHandle nulOut(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nulIn.Valid() || !nulOut.Valid())
    return std::nullopt;

  HANDLE inherited[2] = {nulIn.Get(), nulOut.Get()};
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<unsigned char> listStorage(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &listSize))
    return std::nullopt;
  struct ListDeleter {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListDeleter() { ::DeleteProcThreadAttributeList(list); }
  } listOwner{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
    return std::nullopt;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = nulIn.Get();
  startup.StartupInfo.hStdOutput = nulOut.Get();
  startup.StartupInfo.hStdError = nulOut.Get();
  startup.lpAttributeList = list;

  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &process))
    return std::nullopt;
  UniqueHandle processHandle(process.hProcess);
  UniqueHandle threadHandle(process.hThread);
  // Waited for in short slices, so a cancel from another thread is seen.
  for (;;) {
    DWORD waited = ::WaitForSingleObject(process.hProcess, kArchiverPollMs);
    if (waited == WAIT_OBJECT_0)
      break;
    if (waited != WAIT_TIMEOUT)
      return -1;
    if (cancel && cancel->Cancelled()) {
      ::TerminateProcess(process.hProcess, kCancelledExitCode);
      if (::WaitForSingleObject(process.hProcess, kTerminateWaitMs) != WAIT_OBJECT_0)
        return -1;
      break;
    }
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.hProcess, &code))
    return -1;
  return static_cast<int>(code);
}

// ---- The work folder --------------------------------------------------------------------

FindFilesResult FindFiles(const std::string& folder, const FileMatch& match, bool recurse) {
  FindFilesResult result;
  std::string top = WithoutTrailingSeparators(folder);
  if (top.empty() || top.size() > kMaxPathChars)
    return result;
  std::wstring wide = Widen(top);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // The work folder itself must be a real folder, not a link to one elsewhere.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return result;
  result.count = FindIn(top, match, recurse, result.found);
  return result;
}

void DeleteFolder(const std::string& folder) {
  const std::string top = FolderToChange(folder);
  if (top.empty())
    return;
  std::wstring wide = Widen(top);
  if (wide.empty())
    return;
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    RemoveTree(wide);
  ::RemoveDirectoryW(wide.c_str());
}

bool MakeFreshFolder(const std::string& folder) {
  const std::string top = FolderToChange(folder);
  if (top.empty())
    return false;
  std::wstring wide = Widen(top);
  if (wide.empty())
    return false;
  DeleteFolder(top);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    RemoveLinkOrFile(wide, attributes);
  // Made here and now: a folder that is already there again was not made by this run.
  if (!::CreateDirectoryW(wide.c_str(), nullptr))
    return false;
  return IsRealFolder(::GetFileAttributesW(wide.c_str()));
}

bool MakeOwnFolder(const std::string& folder) {
  const std::string top = FolderToChange(folder);
  if (top.empty())
    return false;
  std::wstring wide = Widen(top);
  if (wide.empty())
    return false;
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (IsRealFolder(attributes))
      return true;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return false;  // not ours to remove
    RemoveLinkOrFile(wide, attributes);
  }
  ::CreateDirectoryW(wide.c_str(), nullptr);
  return IsRealFolder(::GetFileAttributesW(wide.c_str()));
}

void RemoveEmptyFolder(const std::string& folder) {
  const std::string top = FolderToChange(folder);
  if (top.empty())
    return;
  std::wstring wide = Widen(top);
  // Only a real folder: RemoveDirectoryW would also remove a linked one.
  if (!wide.empty() && IsRealFolder(::GetFileAttributesW(wide.c_str())))
    ::RemoveDirectoryW(wide.c_str());
}

}  // namespace tessaly
