// update FILE: probe, then the update worker's local road with a live progress line;
// update --url ARCHIVE_URL: the same worker on its download road (download, unpack,
// find the package, write it), with the download's own progress text first.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/download_pump.h"
#include "cli/probe_session.h"
#include "common/utf8_path.h"
#include "download/download_road.h"
#include "download/unpack.h"
#include "identify/brand.h"
#include "update/verify.h"
#include "update/worker.h"

namespace tessaly::cli {
namespace {

// The stop signals (SIGINT, SIGTERM; on Windows Ctrl+C, Ctrl+Break and the console's
// closing) while the worker runs: noted by the handler, acted on by the command's loop,
// which stops the transfer, the archiver and the writing and lets the worker remove
// what the run made.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
BOOL WINAPI OnConsoleStop(DWORD event) {
  g_stopSignal = static_cast<int>(event) + 1;
  return TRUE;
}

// Each run counts from no signal.
class StopSignals {
 public:
  StopSignals() {
    g_stopSignal = 0;
    ::SetConsoleCtrlHandler(OnConsoleStop, TRUE);
  }
  ~StopSignals() { ::SetConsoleCtrlHandler(OnConsoleStop, FALSE); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // The handler runs on a thread of its own: the workers' threads need nothing.
  void StartWorkers(const std::function<void()>& start) { start(); }
};
#else
extern "C" void OnStopSignal(int signal) {
  g_stopSignal = signal;
}

// Each run counts from no signal.
class StopSignals {
 public:
  StopSignals() {
    g_stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &m_previousInt);
    ::sigaction(SIGTERM, &action, &m_previousTerm);
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGINT);
    sigaddset(&m_set, SIGTERM);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // The threads `start` starts (the workers, and the transfers they start) inherit the
  // blocked signals, so the signals reach only this thread.
  void StartWorkers(const std::function<void()>& start) {
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &m_set, &previous);
    start();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

 private:
  struct sigaction m_previousInt {};
  struct sigaction m_previousTerm {};
  sigset_t m_set{};
};
#endif

// The command's loop while its workers run: until `running` turns false, each tick the
// progress (`show`), or on the first stop signal `stop`, once, and no progress from then
// on. True when a signal came.
bool WatchWorkers(const std::function<bool()>& running, const std::function<void()>& stop,
                  const std::function<void()>& show) {
  bool stopped = false;
  while (running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kProgressTickMs));
    if (!stopped && g_stopSignal.load() != 0) {
      stopped = true;
      stop();
    }
    if (!stopped)
      show();
  }
  return stopped;
}

constexpr std::string_view kMsgInterrupted = "interrupted: the update was stopped";

int ReportInterrupted(Session& s) {
  if (s.Json())
    PrintJson({{"result", "failure"}, {"message", kMsgInterrupted}});
  return FailWith(std::string(kMsgInterrupted));
}

// `path` made absolute, as the file label shows it; as given when that fails.
std::string AbsoluteUtf8(const std::string& path) {
  std::error_code ec;
  std::string absolute = PathToUtf8(std::filesystem::absolute(PathFromUtf8(path), ec));
  return ec ? path : absolute;
}

// The worker's view on the command line: remembers the bar and the final message.
// The texts the worker puts on the bar are also queued, so the printer can show each,
// and the moment the writing began ("updating") is kept for its speed.
class CliUpdateView : public IUpdateView {
 public:
  explicit CliUpdateView(std::string fileLabel) : m_fileLabel(std::move(fileLabel)) {}

  std::string ProgressText() override {
    std::lock_guard lock(m_mutex);
    return m_barText;
  }
  void SetProgressText(const std::string& text) override {
    std::lock_guard lock(m_mutex);
    m_barText = text;
    m_texts.push_back(text);
    if (text == kBarUpdating)
      m_writingSince = std::chrono::steady_clock::now();
  }
  void SetProgressBounds(uint32_t, uint32_t) override {}
  void SetProgressPosition(uint32_t) override {}
  void EnableUpdate(bool) override {}
  void EnableSetting(bool) override {}
  std::string FileLabelText() override { return m_fileLabel; }
  void ShowMessage(const std::string& text, const std::string&, MessageIcon icon) override {
    std::lock_guard lock(m_mutex);
    m_message = text;
    m_messageIsError = icon == MessageIcon::kError;
  }
  void ShowLinkState() override { m_linkStateAsked = true; }

  std::string Message() {
    std::lock_guard lock(m_mutex);
    return m_message;
  }
  // The bar texts the worker set since the last call, in order.
  std::deque<std::string> TakeTexts() {
    std::lock_guard lock(m_mutex);
    std::deque<std::string> texts;
    texts.swap(m_texts);
    return texts;
  }
  std::optional<std::chrono::steady_clock::time_point> WritingSince() {
    std::lock_guard lock(m_mutex);
    return m_writingSince;
  }
  bool LinkStateAsked() const { return m_linkStateAsked; }

 private:
  std::string m_fileLabel;
  std::mutex m_mutex;
  std::string m_barText;
  std::deque<std::string> m_texts;
  std::optional<std::chrono::steady_clock::time_point> m_writingSince;
  std::string m_message;
  bool m_messageIsError = false;
  std::atomic<bool> m_linkStateAsked{false};
};

// The live progress on stderr. On a terminal each stage (download, unpacking, writing)
// redraws its own line in place; otherwise plain lines: one per ten percent of the
// download and of the writing (at most one per kUnknownLengthLineS when the download's
// length is unknown), and one per stage text.
class ProgressPrinter {
 public:
  static constexpr double kShortestTimedS = 0.05;

  ProgressPrinter() : m_tty(::isatty(STDERR_FILENO) == 1) {}

  // The download bar's text after the window's handlers ran. `size` is the body's
  // length (0: not given), `received` the bytes the last report counted.
  void Download(const std::string& text, uint32_t size, uint32_t received) {
    if (text.empty() || text == m_downloadText)
      return;
    m_downloadText = text;
    if (m_tty)
      return Draw(Stage::kDownload, text);
    if (size > 0) {
      int decile = static_cast<int>(10.0 * std::min(received, size) / size);
      if (decile <= m_downloadDecile)
        return;
      m_downloadDecile = decile;
    } else {
      auto now = std::chrono::steady_clock::now();
      if (m_lastUnknownLine && now - *m_lastUnknownLine < kUnknownLengthLine)
        return;
      m_lastUnknownLine = now;
    }
    Line(text);
  }

  // A text the worker put on the bar, such as "Decompressing database…".
  void StageText(const std::string& text) {
    if (text.empty())
      return;
    if (m_tty)
      return Draw(Stage::kText, text);
    Line(text);
  }

  // Percent, bytes, elapsed time and speed of the writing, which began at `since`.
  void Update(const UpdateCounters& c, std::chrono::steady_clock::time_point since, bool final) {
    uint32_t total = c.m_nBytesTotal.load(), done = c.m_nBytesDone.load();
    if (total == 0)
      return;
    if (done > total)
      done = total;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    double percent = 100.0 * done / total;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%6.2f%%  %" PRIu32 "/%" PRIu32 " bytes  %.1f s",
                          percent, done, total, seconds);
    // A speed over a few clock ticks says nothing; it is shown once it means something.
    if (seconds >= kShortestTimedS && n > 0 && static_cast<size_t>(n) < sizeof line)
      std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "  %.1f KiB/s",
                    done / 1024.0 / seconds);
    if (m_tty) {
      Draw(Stage::kWrite, line);
      if (final)
        EndLine();
      return;
    }
    int decile = static_cast<int>(percent / 10);
    if (decile > m_writeDecile) {
      Line(line);
      m_writeDecile = decile;
    }
  }

  // Ends a line drawn in place, so what follows starts on its own line.
  void Finish() { EndLine(); }

 private:
  enum class Stage { kNone, kDownload, kText, kWrite };
  static constexpr auto kUnknownLengthLine = std::chrono::seconds(10);

  void Draw(Stage stage, const std::string& text) {
    if (m_open && stage != m_stage)
      std::fputc('\n', stderr);
    m_stage = stage;
    m_open = true;
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
  }
  void EndLine() {
    if (!m_open)
      return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    m_open = false;
    m_stage = Stage::kNone;
  }
  static void Line(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }

  bool m_tty;
  bool m_open = false;
  Stage m_stage = Stage::kNone;
  std::string m_downloadText;
  int m_downloadDecile = -1;
  std::optional<std::chrono::steady_clock::time_point> m_lastUnknownLine;
  int m_writeDecile = -1;
};

// The window's side of the archive download: the downloader, its messages and the
// fields and bar its handlers work on. The printer shows the bar.
struct DownloadSide {
  CHttpDownload download;
  DownloadPump pump;
  DownloadWindowState state;
  TextBar bar;
  CDownloadRoad road{download, pump};

  // Runs the handlers for what has been posted, as the window's loop would.
  void Pump(ProgressPrinter& printer) {
    pump.Drain(download, state, bar);
    // A failed download is told by the worker's final text.
    if (state.m_strDownloadError.empty())
      printer.Download(bar.ProgressText(), state.m_nDownloadSize, state.m_nDownloadReceived);
  }
};

struct UpdateArgs {
  std::string file;
  std::string url;
  std::string folder;
  bool verify = false;
  bool all = false;
};

nlohmann::json VerifyJson(const VerifyResult& r) {
  static constexpr const char* kNames[] = {"verified", "differs", "read-failed", "stopped"};
  nlohmann::json out = {{"result", kNames[static_cast<int>(r.status)]},
                        {"pages_checked", r.pagesChecked},
                        {"message", DescribeVerifyResult(r)}};
  if (!r.Verified()) {
    out["memory"] = r.selector;
    out["page"] = r.page;
  }
  if (r.status == VerifyStatus::kDiffers) {
    out["offset"] = r.offset;
    out["wrote"] = r.sent;
    out["read"] = r.read;
  }
  return out;
}

// What the read-back after a successful write found: the comparison when it was made,
// else why not; and whether a stop ended it.
struct ReadBack {
  std::optional<VerifyResult> verified;
  std::string error;  // empty: verified
  bool stopped = false;
};

// Reads back what was written, once the detector is back from its restart (older
// firmware commits instead and stays connected): the interface at `path` when given,
// else any free detector.
ReadBack ReadBackWritten(CHidCmd& cmd, const DeviceState& device, PresenceWatch& watch,
                         const std::string& path, const WrittenImage& written,
                         const std::atomic<int>& stop) {
  ReadBack out;
  if (FirmwareConfirmsTransfers(device.m_nFirmwareRevision) &&
      !RetakeAfterRestart(cmd, watch, path, {}, &stop)) {
    out.stopped = stop.load() != 0;
    out.error = "verify: the detector did not come back after its restart; nothing was read back";
    return out;
  }
  out.verified = VerifyWrittenImage(cmd, written, &stop);
  out.stopped = out.verified->status == VerifyStatus::kStopped;
  if (!out.verified->Verified())
    out.error = "verify failed: " + DescribeVerifyResult(*out.verified);
  return out;
}

int RunUpdate(Session& s, const UpdateArgs& args) {
  const bool online = !args.url.empty();
  std::string url, fileLabel;
  if (online) {
    // With its scheme, as the downloader takes it. The file label then holds no file
    // (as after a version check), so the worker takes the download road even when a
    // file is named like a scheme-less URL.
    UrlParts parts;
    url = SplitUrl(args.url, parts) ? args.url : "http://" + args.url;
    fileLabel = url;
  } else {
    fileLabel = AbsoluteUtf8(args.file);
  }
  std::optional<ScopedAppFolder> folder;
  if (online)
    folder.emplace(args.folder.empty() ? std::string() : AbsoluteUtf8(args.folder));

  ProbeSession probe(s);
  UpdateCounters counters;
  probe.sink.SetCounter(&counters.m_nBytesDone, &counters.m_updatePhase);
  std::string error;
  if (!probe.Run(error))
    return FailWith(error);

  std::unique_ptr<DownloadSide> downloads;
  if (online)
    downloads = std::make_unique<DownloadSide>();

  CliUpdateView view(fileLabel);
  ProgressDisplay display;
  std::atomic<int> stopWorker{0};
  UpdateJob job{s.Cmd(),
                probe.state,
                counters,
                display,
                view,
                stopWorker,
                online ? url : probe.fields.m_strDatabaseUrl,
                downloads ? &downloads->road : nullptr,
                configuredBrand().SlotChars()};
  WrittenImage written;
  std::optional<PresenceWatch> watch;
  if (args.verify) {
    job.written = &written;
    // Before the writing: the detector leaves the moment its end-update answer is read.
    watch.emplace(s.Platform());
  }
  UpdateOutcome outcome;
  std::atomic<bool> running{true};
  StopSignals signals;
  std::thread worker;
  signals.StartWorkers([&] {
    worker = std::thread([&] {
      outcome = UpdateWorker(job);
      running = false;
    });
  });
  ProgressPrinter printer;
  const auto started = std::chrono::steady_clock::now();
  auto showProgress = [&](bool final) {
    if (downloads)
      downloads->Pump(printer);
    // The writing has a line of its own; of the worker's texts only unpacking is news.
    for (const std::string& text : view.TakeTexts())
      if (text == kBarDecompressing)
        printer.StageText(text);
    printer.Update(counters, view.WritingSince().value_or(started), final);
  };
  // On a stop the worker ends its step at once and removes what this run made.
  bool stopped = WatchWorkers([&] { return running.load(); },
                              [&] {
                                stopWorker = 1;
                                s.Cmd().m_bAbort = 1;
                                if (downloads)
                                  downloads->road.Abort();
                              },
                              [&] { showProgress(false); });
  worker.join();
  if (!stopped)
    showProgress(outcome.Succeeded());
  printer.Finish();
  if (view.LinkStateAsked())
    probe.link.ShowLinkState();

  ReadBack readBack;
  if (args.verify && !stopped && outcome.Succeeded()) {
    std::fprintf(stderr, "verifying %zu pages\n", written.PageCount());
    readBack = ReadBackWritten(s.Cmd(), probe.state, *watch, {}, written, g_stopSignal);
    stopped = readBack.stopped;
  }
  s.Cmd().Disconnect();
  if (stopped)
    return ReportInterrupted(s);
  const std::optional<VerifyResult>& verified = readBack.verified;
  const std::string& verifyError = readBack.error;

  const std::string message = view.Message();
  if (s.Json()) {
    nlohmann::json result = {{"result", outcome.Succeeded() ? "success" : "failure"},
                             {"message", message},
                             {"bytes", counters.m_nBytesTotal.load()}};
    if (downloads) {
      result["url"] = url;
      result["archive_length"] = downloads->state.m_nDownloadSize;
    }
    if (verified)
      result["verify"] = VerifyJson(*verified);
    else if (!verifyError.empty())
      result["verify"] = {{"result", "not-back"}, {"message", verifyError}};
    if (!verifyError.empty())
      result["result"] = "failure";
    PrintJson(result);
  } else if (outcome.Succeeded() && verifyError.empty()) {
    std::printf("%s\n", message.c_str());
    if (verified && verified->Verified())
      std::printf("%s\n", DescribeVerifyResult(*verified).c_str());
  }
  if (!outcome.Succeeded())
    return FailWith(message);
  // The detector's own word was success; what it holds says otherwise, and that is what
  // the user is told.
  if (!verifyError.empty())
    return FailWith(verifyError + " (the detector had answered every write as a success)");
  return kExitOk;
}

// One detector of `update --all`: its own command object (its own lock), probe,
// worker and counters.
struct DetectorRun {
  DetectorRun(Session& s, std::unique_ptr<CHidCmd> taken, const std::string& fileLabel)
      : cmd(std::move(taken)), path(cmd->m_io.DevicePath()), probe(s, *cmd), view(fileLabel) {
    probe.sink.SetCounter(&counters.m_nBytesDone, &counters.m_updatePhase);
  }
  std::unique_ptr<CHidCmd> cmd;
  std::string path;
  ProbeSession probe;
  UpdateCounters counters;
  CliUpdateView view;
  ProgressDisplay display;
  std::atomic<int> stop{0};
  WrittenImage written;
  std::string failure;  // empty: succeeded
  std::optional<VerifyResult> verified;
  std::atomic<bool> done{false};
  int decile = -1;
};

// The writing's progress of several detectors: one line each, redrawn in place on a
// terminal; otherwise a plain line per detector and ten percent.
class MultiProgress {
 public:
  explicit MultiProgress(size_t lines) : m_lines(lines), m_tty(::isatty(STDERR_FILENO) == 1) {}

  void Show(std::vector<std::unique_ptr<DetectorRun>>& runs, bool final) {
    if (m_tty) {
      if (m_drawn)
        std::fprintf(stderr, "\033[%zuA", m_lines);
      for (auto& run : runs)
        std::fprintf(stderr, "\r%s  %s\033[K\n", run->path.c_str(), Text(*run).c_str());
      m_drawn = true;
      std::fflush(stderr);
      return;
    }
    for (auto& run : runs) {
      const uint32_t total = run->counters.m_nBytesTotal.load();
      if (total == 0)
        continue;
      const uint32_t done = std::min(run->counters.m_nBytesDone.load(), total);
      const int decile = static_cast<int>(10.0 * done / total);
      if (decile > run->decile || (final && decile == 10 && run->decile < 10)) {
        run->decile = decile;
        std::fprintf(stderr, "%s  %s\n", run->path.c_str(), Text(*run).c_str());
      }
    }
    std::fflush(stderr);
  }

 private:
  static std::string Text(DetectorRun& run) {
    const uint32_t total = run.counters.m_nBytesTotal.load();
    if (run.done && !run.failure.empty())
      return "failed";
    if (total == 0)
      return run.done ? "done" : "waiting";
    const uint32_t done = std::min(run.counters.m_nBytesDone.load(), total);
    char text[96];
    std::snprintf(text, sizeof text, "%6.2f%%  %u/%u bytes", 100.0 * done / total, done, total);
    return text;
  }
  size_t m_lines;
  bool m_tty;
  bool m_drawn = false;
};

// The whole run of one detector on its own thread: probe, write, and with --verify
// the read-back once it is back from its restart (at the same path: the others are
// taken by their own runs).
void RunOneDetector(DetectorRun& run, bool verify, PresenceWatch* watch) {
  std::string error;
  if (!run.probe.Run(error)) {
    run.failure = error;
    return;
  }
  UpdateJob job{*run.cmd,    run.probe.state, run.counters,
                run.display, run.view,        run.stop,
                {},          nullptr,         configuredBrand().SlotChars()};
  if (verify)
    job.written = &run.written;
  UpdateOutcome outcome = UpdateWorker(job);
  if (!outcome.Succeeded()) {
    run.failure = run.view.Message();
    return;
  }
  if (verify && !run.stop.load()) {
    ReadBack readBack =
        ReadBackWritten(*run.cmd, run.probe.state, *watch, run.path, run.written, run.stop);
    run.verified = std::move(readBack.verified);
    run.failure = std::move(readBack.error);
  }
}

// update --all FILE: every detector no other instance holds, in parallel.
int RunUpdateAll(Session& s, const UpdateArgs& args) {
  const std::string fileLabel = AbsoluteUtf8(args.file);
  std::string error;
  std::optional<PresenceWatch> watch;
  if (args.verify)
    watch.emplace(s.Platform());
  auto taken = s.TakeEveryDetector(error);
  if (taken.empty())
    return FailWith(error);
  std::vector<std::unique_ptr<DetectorRun>> runs;
  for (auto& cmd : taken)
    runs.push_back(std::make_unique<DetectorRun>(s, std::move(cmd), fileLabel));

  StopSignals signals;
  std::vector<std::thread> threads;
  signals.StartWorkers([&] {
    for (auto& run : runs)
      threads.emplace_back([&run, &args, &watch] {
        RunOneDetector(*run, args.verify, watch ? &*watch : nullptr);
        run->done = true;
      });
  });

  MultiProgress progress(runs.size());
  const bool stopped = WatchWorkers(
      [&] {
        return !std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->done.load(); });
      },
      [&] {
        for (auto& run : runs) {
          run->stop = 1;
          run->cmd->m_bAbort = 1;
        }
      },
      [&] { progress.Show(runs, false); });
  for (auto& thread : threads)
    thread.join();
  if (!stopped)
    progress.Show(runs, true);
  for (auto& run : runs)
    run->cmd->Disconnect();
  if (stopped)
    return ReportInterrupted(s);

  size_t succeeded = 0;
  nlohmann::json detectors = nlohmann::json::array();
  for (auto& run : runs) {
    const bool ok = run->failure.empty();
    succeeded += ok ? 1 : 0;
    const std::string message = ok ? std::string(kMsgUpdateSucceeded) : run->failure;
    if (s.Json()) {
      nlohmann::json one = {{"path", run->path},
                            {"result", ok ? "success" : "failure"},
                            {"message", VisibleText(message)},
                            {"bytes", run->counters.m_nBytesTotal.load()}};
      if (run->verified)
        one["verify"] = VerifyJson(*run->verified);
      detectors.push_back(one);
    } else {
      std::printf("%s: %s", run->path.c_str(), VisibleText(message).c_str());
      if (ok && run->verified)
        std::printf(" (%s)", DescribeVerifyResult(*run->verified).c_str());
      std::printf("\n");
    }
  }
  const std::string summary =
      std::to_string(succeeded) + " of " + std::to_string(runs.size()) + " detectors updated";
  if (s.Json())
    PrintJson({{"result", succeeded == runs.size() ? "success" : "failure"},
               {"summary", summary},
               {"detectors", detectors}});
  else
    std::printf("%s\n", summary.c_str());
  if (succeeded != runs.size())
    return FailWith(summary);
  return kExitOk;
}

// An archive URL the downloader can take: http or https, or a host and path without
// a scheme (taken as http).
std::string ValidateArchiveUrl(const std::string& url) {
  UrlParts parts;
  if (SplitUrl(url, parts) || SplitUrl("http://" + url, parts))
    return {};
  return "not an http or https URL: " + url;
}

}  // namespace

void RegisterUpdateCommand(CLI::App& app, CommandTable& table) {
  auto args = std::make_shared<UpdateArgs>();
  auto* update = app.add_subcommand(
      "update",
      "Write an update package (.dqx), or download a database archive and write the "
      "package in it");
  auto* file = update->add_option("FILE", args->file, "The package file");
  auto* url = update
                  ->add_option("--url", args->url,
                               "Download the database archive (.zip, .7z, .rar) from this URL, "
                               "unpack it with an archiver on PATH and write its package")
                  ->type_name("URL")
                  ->check(CLI::Validator(ValidateArchiveUrl, ""))
                  ->excludes(file);
  update
      ->add_option("--work-folder", args->folder,
                   "Folder for the archive's folder TmpArchive and the work folder TmpTmp "
                   "(default: the program's folder, else the per-user cache)")
      ->type_name("DIR")
      ->check(ExistingFolder())
      ->needs(url);
  update->add_flag("--verify", args->verify,
                   "After the update, once the detector is back from its restart, read back "
                   "every page written and compare it with what was sent");
  update
      ->add_flag("--all", args->all,
                 "Write FILE into every connected detector that no other instance holds, in "
                 "parallel")
      ->excludes(url);
  update->parse_complete_callback([args] {
    if (args->file.empty() && args->url.empty())
      throw CLI::RequiredError("FILE or --url");
  });
  table.emplace_back(update, [args](Session& s) {
    return args->all ? RunUpdateAll(s, *args) : RunUpdate(s, *args);
  });
}

}  // namespace tessaly::cli
