// tessaly.exe: the window on Windows. The arguments come as the system holds them
// (UTF-16) and are UTF-8 inside.
#include <string>
#include <vector>

#include "common/wide.h"
#include "win32/tessaly_app.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(tessaly::Narrow(argv[i]));
  return tessaly::win32::CTessalyApp().Run(args);
}
