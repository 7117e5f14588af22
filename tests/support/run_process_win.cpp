// RunProcess on Windows: CreateProcessW with the output and error in files of a
// temporary folder, input on NUL. The output is compared as text: the runtime's "\r\n"
// line ends come back as "\n".
#include <windows.h>

#include <fstream>
#include <sstream>

#include "common/wide.h"
#include "support/run_process.h"
#include "support/test_support.h"

namespace tessaly::testing {
namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str(), out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      out += text[i];
  return out;
}

// Under wine, the paths the build wrote into the tests are the build machine's
// ("/work/..."), which a Windows program reads as a path on its current drive; it gets
// the drive path wine maps them to. On Windows itself nothing changes.
std::wstring ProgramView(const std::string& arg) {
  using ToDos = wchar_t*(CDECL*)(const char*);
  static const auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  // A path has a folder in it; "/x" alone may be an option meant as such.
  if (toDos && arg.size() > 1 && arg[0] == '/' && arg.find('/', 1) != std::string::npos) {
    if (wchar_t* dos = toDos(arg.c_str())) {
      std::wstring mapped = dos;
      ::HeapFree(::GetProcessHeap(), 0, dos);
      return mapped;
    }
  }
  return Widen(arg);
}

// Quotes one argument so that the C runtime's splitting gives it back unchanged.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

HANDLE OpenInheritable(const std::wstring& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv) {
  TempDir dir;
  const auto outPath = dir / "stdout", errPath = dir / "stderr";
  ProcessResult result;

  std::wstring commandLine = Quote(Widen(program));
  for (const std::string& arg : args)
    commandLine += L" " + Quote(ProgramView(arg));

  // The caller's environment with the extra variables after it (later ones win).
  std::wstring environment;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::wstring entry = e;
      bool replaced = false;
      for (const std::string& extra : extraEnv) {
        std::string name = extra.substr(0, extra.find('=') + 1);
        if (!name.empty() && entry.rfind(Widen(name), 0) == 0)
          replaced = true;
      }
      if (!replaced)
        environment += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::string& extra : extraEnv)
    environment += Widen(extra) + L'\0';
  environment += L'\0';

  HANDLE in = OpenInheritable(L"NUL", false);
  HANDLE out = OpenInheritable(outPath.wstring(), true);
  HANDLE err = OpenInheritable(errPath.wstring(), true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  BOOL started =
      ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process);
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE)
      ::CloseHandle(h);
  if (!started) {
    result.err = "cannot start " + program;
    return result;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(process.hProcess, &code))
    result.exitCode = static_cast<int>(code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  return result;
}

}  // namespace tessaly::testing
