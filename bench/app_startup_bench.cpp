// Start-up of the window, offscreen: the time from starting the process to the main
// window shown (exposed, first paint done) and the process's peak RSS. Each run is a
// fresh process, the bench itself started again with --child.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qt/main_window.h"
#include "qt/tessaly_app.h"

extern char** environ;

namespace {

// Runs in the spawned process: shows the main window, waits for it to be exposed, then writes its
// peak RSS as one line to stdout, the pipe the parent times against. The wait is capped at 10 s by
// guard; after that the line is written all the same.
int Child(int argc, char** argv, const char* simDir) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tessaly::qt::AppOptions options;
  options.simulate = true;
  options.simDir = simDir;
  std::string error;
  auto platform = tessaly::sim::CreateWindowProgramPlatform(options, error);
  if (!platform) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  tessaly::qt::MainWindow dlg(*platform);
  dlg.show();
  QElapsedTimer guard;
  guard.start();
  while (!(dlg.windowHandle() && dlg.windowHandle()->isExposed()) && guard.elapsed() < 10000)
    QApplication::processEvents();
  QApplication::processEvents();  // the first paint
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kilobytes on Linux; the parent keeps the largest over all runs and divides by
  // 1024 for MiB.
  std::printf("%ld\n", usage.ru_maxrss);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
    return Child(argc, argv, argv[2]);
  // A non-numeric or non-positive count becomes 1, since atoi gives 0 and max lifts it; no
  // argument means 10 runs.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // mkdtemp replaces the XXXXXX in place; this one folder is the virtual detector's state folder
  // for every run and is removed only after all runs succeed.
  char simDir[] = "/tmp/tessaly-startup-XXXXXX";
  if (!mkdtemp(simDir))
    return 1;

  std::vector<double> ms;
  long peakKb = 0;
  for (int i = 0; i < runs; ++i) {
    int out[2];
    if (pipe(out) != 0)
      return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child gets the pipe's write end as its stdout and drops the read end.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = argv[0], flag = "--child";
    char* childArgv[] = {self.data(), flag.data(), simDir, nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, childArgv, environ) != 0)
      return 1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns 0 if the child exits without writing,
    // which then counts as a failed run.
    close(out[1]);
    char line[64] = {};
    ssize_t n = read(out[0], line, sizeof line - 1);
    // The clock stops when the child's line arrives, after exposure and the first paint, not at
    // process exit.
    const auto shown = std::chrono::steady_clock::now();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run %d failed\n", i);
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(shown - start).count());
    peakKb = std::max(peakKb, std::atol(line));
  }
  // With an even count the printed median is the upper middle value: 10 runs give ms[5].
  std::sort(ms.begin(), ms.end());
  std::printf("window start-up, offscreen, virtual detector, %d runs\n", runs);
  std::printf("  process start to window shown: median %.1f ms, min %.1f ms, max %.1f ms\n",
              ms[ms.size() / 2], ms.front(), ms.back());
  std::printf("  peak RSS: %.1f MiB\n", static_cast<double>(peakKb) / 1024.0);
  std::filesystem::remove_all(simDir);
  return 0;
}
