#include "cli/cli.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "common/wide.h"

// The arguments as the system holds them, in UTF-16, turned into the UTF-8 the core
// keeps: the narrow main would get them in the ANSI code page, which loses every name
// outside it. Output is UTF-8 for the same reason.
int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(tessaly::Narrow(argv[i]));
  std::vector<char*> pointers;
  for (std::string& arg : args)
    pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return tessaly::cli::RunCli(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
  return tessaly::cli::RunCli(argc, argv);
}
#endif
