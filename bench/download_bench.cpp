// Download throughput on 127.0.0.1: a 256 MiB body served from memory, fetched into a
// file by our CHttpDownload (synchronous Start, as the update worker runs it) and by
// the curl program on the same server, a few runs each, alternating. Prints MB/s
// (10^6 bytes a second) for both and the ratio ours/curl of the medians.
//
//   bench_download [RUNS] [MIB]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/message_sink.h"
#include "download/download_codes.h"
#include "download/http_download.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keeps the completion code; the progress messages are only counted, as a window
// that handles them quickly would.
class CompletionSink : public tessaly::IMessageSink {
 public:
  void Post(uint32_t msg, uintptr_t wParam, intptr_t) override {
    if (msg == tessaly::WM_DOWNLOAD_FINISHED)
      code = static_cast<uint32_t>(wParam);
    ++messages;
  }
  std::atomic<uint32_t> code{0xFFFFFFFF};
  std::atomic<uint64_t> messages{0};
};

// The file holds exactly the served body (its size and a sample of its bytes).
bool HoldsBody(const fs::path& file, const std::string& body) {
  std::error_code ec;
  if (fs::file_size(file, ec) != body.size() || ec)
    return false;
  std::ifstream in(file, std::ios::binary);
  for (size_t at : {size_t{0}, body.size() / 3, body.size() - 1}) {
    char c = 0;
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.get(c) || c != body[at])
      return false;
  }
  return true;
}

// Seconds for our downloader to fetch `url` into `file`; negative on failure.
double RunOurs(const std::string& url, const fs::path& file, const std::string& body) {
  fs::remove(file);
  tessaly::CHttpDownload download;
  CompletionSink sink;
  download.Setup(&sink, url, file.string(), "", "", "", "", "", tessaly::kAccessPreconfig, 0, 0, 0,
                 0.0, 0);
  auto start = Clock::now();
  std::string error = download.Start(true);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  download.Stop();
  if (!error.empty() || sink.code != tessaly::DL_OK || !HoldsBody(file, body)) {
    std::fprintf(stderr, "ours failed: %s (completion %u)\n", error.c_str(), sink.code.load());
    return -1;
  }
  return seconds;
}

// Seconds for `curl -s -o FILE URL`, process start to exit; negative on failure.
double RunCurl(const std::string& url, const fs::path& file, const std::string& body) {
  fs::remove(file);
  std::vector<std::string> args = {"curl", "-s", "-o", file.string(), url};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !HoldsBody(file, body)) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    return -1;
  }
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const size_t mib = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 256;

  std::string body(mib << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>((i * 131 + (i >> 12)) & 0xFF);

  httplib::Server server;
  server.Get("/body", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                               size_t piece = std::min<size_t>(length, size_t{1} << 20);
                               return sink.write(body.data() + offset, piece);
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind 127.0.0.1\n");
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/body";

  const fs::path folder =
      fs::temp_directory_path() / ("bench-download-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "body.bin";

  std::printf("body: %zu MiB from memory on 127.0.0.1, %d runs each\n", mib, runs);
  std::vector<double> ours, curl;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    // Alternating, so that neither always meets a warm or a cold page cache.
    double a = RunOurs(url, file, body);
    double b = RunCurl(url, file, body);
    ok = a > 0 && b > 0;
    if (!ok)
      break;
    ours.push_back(a);
    curl.push_back(b);
    std::printf("run %d: CHttpDownload %8.1f MB/s   curl %8.1f MB/s\n", run + 1,
                body.size() / a / 1e6, body.size() / b / 1e6);
  }
  fs::remove_all(folder);
  server.stop();
  serving.join();
  if (!ok)
    return 1;

  const double oursMBs = body.size() / Median(ours) / 1e6;
  const double curlMBs = body.size() / Median(curl) / 1e6;
  std::printf("median: CHttpDownload %.1f MB/s, curl %.1f MB/s, ratio ours/curl %.2f\n", oursMBs,
              curlMBs, oursMBs / curlMBs);
  return 0;
}
