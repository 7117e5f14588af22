// The program the Windows RunHidden tests start: writes the arguments after the first,
// one a line, to the file named by the first; whether it got a visible window and
// whether its standard input gives anything, as two more lines; then exits with
// code 7 when asked by "--exit7" (after a pause, so that the wait is seen), else 0.
// With "--linger" it first writes its process id to the file named by the first
// argument plus ".pid" and then runs for two minutes, for a cancel to end it.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2)
    return 2;
  FILE* out = _wfopen(argv[1], L"wb");
  if (!out)
    return 3;
  bool exit7 = false, linger = false;
  for (int i = 2; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--exit7")
      exit7 = true;
    if (arg == L"--linger")
      linger = true;
    std::fwprintf(out, L"%ls\n", argv[i]);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_HIDE;
  std::fwprintf(out, L"hidden=%d\n", hidden ? 1 : 0);
  char c = 0;
  DWORD got = 0;
  BOOL read = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
  std::fwprintf(out, L"input=%d\n", read && got > 0 ? 1 : 0);
  std::fclose(out);
  if (linger) {
    std::wstring pidPath = std::wstring(argv[1]) + L".pid";
    FILE* pid = _wfopen(pidPath.c_str(), L"wb");
    if (!pid)
      return 4;
    std::fprintf(pid, "%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
    std::fclose(pid);
    ::Sleep(120000);
    return 0;
  }
  if (exit7) {
    ::Sleep(300);
    return 7;
  }
  return 0;
}
