// CHttpDownload against a server inside the test on 127.0.0.1: the replies it takes
// and refuses, Start's texts, the file kept or deleted per outcome, resume, aborts,
// proxies and the progress messages with their arithmetic.
#include "download/http_download.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "completion_checks.h"
#include "download/download_codes.h"
#include "support/local_server.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::ExpectCompletion;
using testing::LocalServer;
using testing::Of;
using testing::PostedMessage;
using testing::ReadFileBytes;
using testing::ReadFileText;
using testing::RecordingSink;
using testing::TempDir;
using testing::WriteFileBytes;

// Deterministic bytes: byte i is (i*7 + seed) mod 256, so seed 1 gives 1, 8, 15, ... Two seeds
// give different contents of the same length, which lets a test tell the server's bytes from bytes
// already in the local file.
std::string Pattern(size_t size, uint8_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

// Polls the sink about 2000 × 10 ms ≈ 20 s and returns true as soon as any completion is posted.
// It is needed after an asynchronous Start or a RequestAbort, where the completion arrives on
// another thread.
bool WaitForCompletion(const RecordingSink& sink) {
  for (int i = 0; i < 2000; ++i) {  // a bound against hanging, not a timing check
    if (sink.CountOf(WM_DOWNLOAD_FINISHED) > 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The Setup arguments these tests vary. The defaults mean a fresh download, overwrite allowed, the
// system's proxy settings and no rate limit.
struct Options {
  // Byte offset to resume from; 0 starts from the beginning. A negative value is passed only to
  // see Start refuse it.
  int32_t resume = 0;
  // Nonzero makes Start refuse an existing file. Resuming at 1000 with this set still succeeds in
  // ResumeKeepsTheFirstBytesAndAsksForTheRest.
  int refuseOverwrite = 0;
  int access = kAccessPreconfig;
  std::string proxy;
  // 0.0 means no limit, as RateLimitPauseMs(…, 0.0) returning 0 shows.
  double rateLimit = 0.0;
};

// Options for resuming at offset; every other field keeps its default.
Options Resume(int32_t offset, int refuseOverwrite = 0) {
  Options o;
  o.resume = offset;
  o.refuseOverwrite = refuseOverwrite;
  return o;
}

// Options for one access type. For kAccessProxy the proxy text is "host:port", as
// AccessTypesChooseTheProxy passes it.
Options Access(int type, std::string proxy = "") {
  Options o;
  o.access = type;
  o.proxy = std::move(proxy);
  return o;
}

// Every Setup argument these tests do not vary is passed as an empty string or zero. The order is
// sink, url, file, proxy, four strings, access, refuseOverwrite, two numbers, rate limit and
// resume offset.
void SetupDefault(CHttpDownload& d, IMessageSink& sink, const std::string& url,
                  const fs::path& file, const Options& o = {}) {
  d.Setup(&sink, url, file.string(), o.proxy, "", "", "", "", o.access, o.refuseOverwrite, 0, 0,
          o.rateLimit, o.resume);
}

// A downloader whose progress hook also records each piece's received count.
class PieceRecorder : public CHttpDownload {
 public:
  // The running total of received bytes at each progress call, in call order. Differences between
  // neighbours give each piece's size.
  std::vector<uint32_t> received;

 protected:
  // Records the count and then calls the base hook, so the percent and speed messages still reach
  // the sink.
  void OnProgress(uint32_t startTick, uint32_t& lastTick, uint32_t r, uint32_t& lastReceived,
                  uint32_t& lastPercent, bool lengthKnown, uint32_t length) override {
    received.push_back(r);
    CHttpDownload::OnProgress(startTick, lastTick, r, lastReceived, lastPercent, lengthKnown,
                              length);
  }
};

// Each test gets its own LocalServer with the routes below, a temporary directory holding the
// target file, and a sink that records every posted message.
class HttpDownloadTest : public ::testing::Test {
 protected:
  // 160 bytes sent 2 at a time every 100 ms: 80 pieces, about 8 s, or 20 bytes a second.
  static constexpr size_t kTrickleBytes = 160;

  // Routes are registered before server.Start. A failed start ends the test through ASSERT_TRUE.
  void SetUp() override {
    auto& http = server.Http();
    // Serves the fixture's body as it is at request time, so a test may reassign body before
    // Start. The lock guards lastHeaders, which the test thread reads after the transfer.
    http.Get("/body", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      lastHeaders = req.headers;
      res.set_content(body, "application/octet-stream");
    });
    // 206 with the whole body and no Content-Range; the Replies case expects this to be taken as
    // success with all 5000 bytes.
    http.Get("/partial", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content(body, "application/octet-stream");
    });
    // The Replies case expects completion DL_ERR_STATUS with detail 404 and the file deleted.
    http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    // A 401 with a 300-byte body. The Replies case expects success, an empty file and a size word
    // of 300: the error body's length is announced and its bytes are not written.
    http.Get("/server-auth", [](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"db\"");
      res.set_content(std::string(300, 'u'), "text/plain");
    });
    // Same as the 401 route but for a proxy, with a 120-byte body.
    http.Get("/proxy-auth", [](const httplib::Request&, httplib::Response& res) {
      res.status = 407;
      res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
      res.set_content(std::string(120, 'p'), "text/plain");
    });
    // Chunked: no Content-Length, and Range is not honoured: a server that answers a
    // ranged request with 200 and the whole resource (without its ranges httplib does).
    http.Get("/unsized", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler gets a const Request; clearing its ranges makes httplib answer a ranged
      // request with 200 and the full body.
      const_cast<httplib::Request&>(req).ranges.clear();
      // The chunked provider sends no Content-Length, so the downloader sees no length: size word
      // 0 and no percent messages.
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         // offset is what was already sent; the rest goes in one
                                         // write, and a later call ends the stream.
                                         if (offset < body.size())
                                           sink.write(body.data() + offset, body.size() - offset);
                                         else
                                           sink.done();
                                         return true;
                                       });
    });
    // 12 pieces of 2000 bytes, 200 ms apart.
    http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // 24000 = 12 × 2000. Each piece after the first waits 200 ms, so the body takes 11 × 200 =
      // 2200 ms or more.
      res.set_content_provider(24000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                 // The seed is the offset cut to 8 bits, e.g. offset 2000 gives
                                 // seed 208.
                                 std::string piece = Pattern(2000, static_cast<uint8_t>(offset));
                                 sink.write(piece.data(), piece.size());
                                 return true;
                               });
    });
    // 2 bytes every 100 ms, 80 times: far below any sensible speed, yet it ends by
    // itself. "/trickle" announces its length, "/trickle-unsized" does not.
    for (bool sized : {true, false}) {
      // One provider for both trickle routes: at 160 bytes or more it ends; otherwise it waits 100
      // ms and sends two bytes.
      auto piece = [](size_t offset, httplib::DataSink& sink) {
        // With 2 bytes per call, offset reaches 160 after exactly 80 calls.
        if (offset >= kTrickleBytes) {
          sink.done();
          return true;
        }
        // This wait sets the rate: 2 bytes per 100 ms is 20 bytes a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sink.write("tt", 2);
        return true;
      };
      // The sized route announces 160 bytes; the unsized one is chunked and announces nothing.
      if (sized)
        http.Get("/trickle", [piece](const httplib::Request&, httplib::Response& res) {
          // The announced length equals what the provider sends, so the body is complete if the
          // downloader waits for it.
          res.set_content_provider(kTrickleBytes, "application/octet-stream",
                                   [piece](size_t offset, size_t, httplib::DataSink& sink) {
                                     return piece(offset, sink);
                                   });
        });
      else
        http.Get("/trickle-unsized", [piece](const httplib::Request&, httplib::Response& res) {
          // Chunked, so the end is marked only by the provider's done().
          res.set_chunked_content_provider("application/octet-stream", piece);
        });
    }
    // 4096 bytes, then nothing until the test lets go.
    http.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Announces 100000 bytes but sends only the first 4096; the downloader then waits on a body
      // that never completes.
      res.set_content_provider(100000, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Only the first call writes; every later call blocks.
                                 if (offset == 0) {
                                   std::string piece = Pattern(4096, 3);
                                   sink.write(piece.data(), piece.size());
                                   return true;
                                 }
                                 // Waits on the fixture's release flag, at most 20 s, so a test
                                 // that ends while this provider waits does not hold the server
                                 // thread longer than TearDown.
                                 std::unique_lock lock(mutex);
                                 released.wait_for(lock, std::chrono::seconds(20),
                                                   [this] { return release; });
                                 // Returning false makes httplib end the response without the
                                 // announced rest.
                                 return false;
                               });
    });
    // Only after all routes are added, since a running server could otherwise get a request before
    // its route exists.
    ASSERT_TRUE(server.Start());
  }
  // release is set under the lock and waiters are woken before StopServer. A /stall provider then
  // returns at once instead of sitting out its 20 s while the server stops.
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_all();
    server.StopServer();
  }

  // 5000 bytes with seed 1; routes read this member when a request comes in.
  std::string body = Pattern(5000, 1);
  LocalServer server;
  TempDir dir;
  // Inside the temporary directory, so each test starts without this file.
  fs::path file = dir / "archive.zip";
  RecordingSink sink;
  std::mutex mutex;
  std::condition_variable released;
  // Set only in TearDown; read by /stall under mutex.
  bool release = false;
  // Headers of the most recent /body request, written on the server's thread; read it under mutex.
  httplib::Headers lastHeaders;
};

// ---- Shared arithmetic ------------------------------------------------------------------

TEST(HttpDownloadParts, SplitsHttpAndHttpsUrlsAndRefusesTheRest) {
  // One URL with the expected split; the remaining fields are read only when ok is true.
  struct Case {
    const char* url;
    bool ok;
    int kind;
    const char* server;
    uint16_t port;
    const char* object;
  };
  // The accepted rows show default ports 80 and 443, a dropped fragment, "/" put before a bare
  // query, and brackets kept around an IPv6 host. The refused rows cover other schemes, a missing
  // scheme, an empty host, port 0, 65536 or empty, user info, and a space or CR/LF in the path.
  const Case cases[] = {
      {"http://db.example/File/dunmir.txt", true, kUrlKindHttp, "db.example", 80,
       "/File/dunmir.txt"},
      {"HTTPS://db.example", true, kUrlKindHttps, "db.example", 443, "/"},
      {"http://127.0.0.1:8080/a?b=1#frag", true, kUrlKindHttp, "127.0.0.1", 8080, "/a?b=1"},
      {"http://[::1]:81/x", true, kUrlKindHttp, "[::1]", 81, "/x"},
      {"http://db.example?q", true, kUrlKindHttp, "db.example", 80, "/?q"},
      {"ftp://db.example/x", false, 0, "", 0, ""},
      {"db.example/x", false, 0, "", 0, ""},
      {"http:///x", false, 0, "", 0, ""},
      {"http://db.example:0/", false, 0, "", 0, ""},
      {"http://db.example:65536/", false, 0, "", 0, ""},
      {"http://db.example:/", false, 0, "", 0, ""},
      {"http://user:pw@db.example/", false, 0, "", 0, ""},
      {"http://db.example/a b", false, 0, "", 0, ""},
      {"http://db.example/a\r\nX: y", false, 0, "", 0, ""},
      {"http://db_exa$mple/", false, 0, "", 0, ""},
  };
  // For refused URLs only the return value is checked, not what parts holds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts parts;
    // ASSERT ends the test on the first wrong verdict, since the field checks would mean nothing
    // then.
    ASSERT_EQ(SplitUrl(c.url, parts), c.ok);
    if (!c.ok)
      continue;
    EXPECT_EQ(parts.kind, c.kind);
    EXPECT_EQ(parts.server, c.server);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.object, c.object);
  }
}

// Pure helpers, checked with worked numbers.
TEST(HttpDownloadParts, RangePercentSpeedAndRateLimit) {
  // The offset is written as given, with a trailing dash for an open-ended range.
  EXPECT_EQ(RangeHeader(1000), "Range: bytes=1000-\r\n");
  EXPECT_EQ(RangeHeader(-5), "Range: bytes=-5-\r\n");

  // The expectations fit (kept + received) × 100 / (kept + length), cut toward zero. For example,
  // (1000, 0, 4000) gives 1000 × 100 / 5000 = 20. A zero total gives 0.
  EXPECT_EQ(DownloadPercent(0, 0, 5000), 0u);
  EXPECT_EQ(DownloadPercent(0, 2499, 5000), 49u);  // cut, not rounded
  EXPECT_EQ(DownloadPercent(1000, 0, 4000), 20u);  // the kept bytes count
  EXPECT_EQ(DownloadPercent(1000, 4000, 4000), 100u);
  EXPECT_EQ(DownloadPercent(0, 0, 0), 0u);

  // Kibibytes per second times 100000, cut. 12636 bytes is 12.33984 KiB; over 1.001 s that is
  // 12.32751 KiB/s, giving 1232751.
  EXPECT_EQ(SpeedWord(1024, 1000), 100000u);    // 1 KiB/s
  EXPECT_EQ(SpeedWord(12636, 1001), 1232751u);  // 12.327516... KiB/s, cut
  EXPECT_EQ(SpeedWord(0, 1500), 0u);
  // 100 MiB in one second: 102400 KiB/s x 100000 passes 32 bits and keeps the low ones.
  EXPECT_EQ(SpeedWord(100u << 20, 1000), static_cast<uint32_t>(10240000000ull & 0xFFFFFFFFu));

  // The expectations fit bytes / limit − elapsed ms, cut, with the limit taken as bytes per
  // millisecond. 3000 / 10 = 300 ms, less the 100 already passed, leaves 200.
  EXPECT_EQ(RateLimitPauseMs(10000, 100, 0.0), 0u);    // no limit
  EXPECT_EQ(RateLimitPauseMs(10000, 0, 10.0), 0u);     // no time has passed
  // 1000 / 10 = 100 ms, which equals the elapsed 100, so no pause.
  EXPECT_EQ(RateLimitPauseMs(1000, 100, 10.0), 0u);    // exactly at the limit
  EXPECT_EQ(RateLimitPauseMs(3000, 100, 10.0), 200u);  // 3000 bytes need 300 ms
  EXPECT_EQ(RateLimitPauseMs(3001, 100, 20.0), 50u);   // 150.05 ms, cut
}

// The progress hook on a clock the test moves.
class ClockedDownload : public CHttpDownload {
 public:
  // What TickCount returns; set before each OnProgress call.
  uint32_t now = 0;
  using CHttpDownload::OnProgress;

 protected:
  // Lets the test place the clock anywhere, including just before the 32-bit tick wraps.
  uint32_t TickCount() const override { return now; }
};

// Drives the progress hook step by step and checks which messages each step adds.
TEST(HttpDownloadProgress, PercentOnChangeSpeedStrictlyAfterASecond) {
  RecordingSink sink;
  ClockedDownload d;
  d.Setup(&sink, "http://127.0.0.1/x", "/dev/null", "", "", "", "", "", 0, 0, 0, 0, 0.0, 0);
  // 1296 ticks below 2^32, so start + 2001 wraps to 705. The expected posts treat elapsed time as
  // the unsigned difference of ticks.
  uint32_t start = 4294966000u;  // the tick wraps during the run
  uint32_t lastTick = start, lastReceived = 0, lastPercent = 0;
  struct Step {
    uint32_t now, received;
    int percentPosts, speedPosts;
  };
  // Length 10000. 5 bytes is 0 %; 100 is 1 %; 150 is still 1 %, so nothing new is posted; 2148 is
  // 21 %. The speed posts at 1001 ms after start, then not at 1000 ms after that post, then at
  // 1001 ms after it.
  const Step steps[] = {
      {start + 10, 5, 0, 0},       // 0 % is never posted
      {start + 500, 100, 1, 0},    // 1 %
      {start + 1000, 150, 0, 0},   // exactly 1000 ms: no speed yet, 1 % again
      {start + 1001, 2148, 1, 1},  // 21 %; 2148 bytes in 1001 ms
      {start + 2001, 3000, 1, 0},  // 1000 ms after the last speed: none
      {start + 2002, 10000, 1, 1},
  };
  // Running totals of the posts expected so far; each step adds its own.
  size_t percents = 0, speeds = 0;
  for (const Step& s : steps) {
    d.now = s.now;
    // lastTick, lastReceived and lastPercent are passed by reference and carried across steps, as
    // one transfer would carry them between pieces.
    d.OnProgress(start, lastTick, s.received, lastReceived, lastPercent, true, 10000);
    percents += s.percentPosts;
    speeds += s.speedPosts;
    EXPECT_EQ(sink.CountOf(WM_DOWNLOAD_PERCENT), percents) << s.now - start;
    EXPECT_EQ(sink.CountOf(WM_DOWNLOAD_SPEED), speeds) << s.now - start;
  }
  // wParam is SpeedWord of the bytes and milliseconds since the last speed post; lParam is the
  // total received.
  auto speed = Of(sink, WM_DOWNLOAD_SPEED);
  ASSERT_EQ(speed.size(), 2u);
  EXPECT_EQ(speed[0].wParam, SpeedWord(2148, 1001));
  EXPECT_EQ(speed[0].lParam, 2148);
  EXPECT_EQ(speed[1].wParam, SpeedWord(10000 - 2148, 1001));
  EXPECT_EQ(speed[1].lParam, 10000);
  // Percent messages carry the value in wParam and 0 in lParam.
  auto percent = Of(sink, WM_DOWNLOAD_PERCENT);
  EXPECT_EQ(percent.back().wParam, 100u);
  for (const auto& m : percent)
    EXPECT_EQ(m.lParam, 0);

  // Without a length no percent at all.
  sink.Clear();
  // Reset so a 100 % from the earlier steps could not mask a post.
  lastPercent = 0;
  // lastTick is start + 2002 after the steps; 5000 ticks later a speed post is due.
  d.now = lastTick + 5000;
  // lengthKnown false: the speed is posted (10000 more bytes over 5000 ms), but no percent.
  d.OnProgress(start, lastTick, 20000, lastReceived, lastPercent, false, 0);
  EXPECT_EQ(sink.CountOf(WM_DOWNLOAD_PERCENT), 0u);
  EXPECT_EQ(sink.CountOf(WM_DOWNLOAD_SPEED), 1u);
}

// ---- Replies --------------------------------------------------------------------------

TEST_F(HttpDownloadTest, RepliesAndWhatTheyLeave) {
  // Per reply path: the completion code and detail, whether the file survives and with what, the
  // size message's wParam, and whether any percent is posted.
  struct Case {
    const char* path;
    uint32_t code;
    intptr_t detail;
    bool fileStays;
    std::string content;
    // The size message's wParam: the announced length, or 0 when none is announced.
    uintptr_t sizeWord;
    bool percents;
  };
  // 206 counts as success. An unsized reply gives size word 0 and no percents. A 404 reports the
  // status as detail and removes the file.
  const Case cases[] = {
      {"/body", DL_OK, 0, true, body, 5000, true},
      {"/partial", DL_OK, 0, true, body, 5000, true},
      {"/unsized", DL_OK, 0, true, body, 0, false},
      {"/missing", DL_ERR_STATUS, 404, false, "", 0, false},
      // Drained and carried on as an empty body.
      {"/server-auth", DL_OK, 0, true, "", 300, false},
      {"/proxy-auth", DL_OK, 0, true, "", 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sink.Clear();
    // "old" is written first, so each case shows the file is rewritten, not appended to, or
    // deleted on failure.
    WriteFileBytes(file, {'o', 'l', 'd'});
    CHttpDownload d;
    SetupDefault(d, sink, server.Url(c.path), file);
    // Start(true) returns only after the completion is posted, which is why the checks follow at
    // once with no wait.
    ASSERT_EQ(d.Start(true), "");
    ExpectCompletion(sink, c.code, c.detail);
    EXPECT_TRUE(d.Finished());
    EXPECT_FALSE(d.Running());
    // ASSERT, since reading a missing file below would fail for another reason.
    ASSERT_EQ(fs::exists(file), c.fileStays);
    if (c.fileStays) {
      EXPECT_TRUE(ReadFileText(file) == c.content);
    }
    // A size message is expected exactly once for success and never for a failed status.
    auto size = Of(sink, WM_DOWNLOAD_SIZE);
    if (c.code == DL_OK) {
      ASSERT_EQ(size.size(), 1u);
      EXPECT_EQ(size[0].wParam, c.sizeWord);
      EXPECT_EQ(size[0].lParam, 0);
      // The size is the first message of a successful transfer.
      EXPECT_EQ(sink.Messages().front().msg, WM_DOWNLOAD_SIZE);
    } else {
      EXPECT_TRUE(size.empty());
    }
    auto percent = Of(sink, WM_DOWNLOAD_PERCENT);
    EXPECT_EQ(!percent.empty(), c.percents);
    // Strictly rising, so no percent value is posted twice.
    for (size_t i = 1; i < percent.size(); ++i)
      EXPECT_GT(percent[i].wParam, percent[i - 1].wParam);
    if (c.percents) {
      EXPECT_EQ(percent.back().wParam, 100u);
    }
    // A transfer this short tells no speed.
    EXPECT_EQ(sink.CountOf(WM_DOWNLOAD_SPEED), 0u);
    // After completion Stop posts nothing; here it only ends this downloader before the next case.
    d.Stop();
  }
}

// Shows the URL form the downloader keeps and the headers it sends.
TEST_F(HttpDownloadTest, TheRequestAsItGoesOut) {
  CHttpDownload d;
  // No scheme: taken as plain HTTP, and the member keeps the longer text.
  std::string bare = "127.0.0.1:" + std::to_string(server.Port()) + "/body";
  // A bare host:port/path with no scheme.
  SetupDefault(d, sink, bare, file);
  ASSERT_EQ(d.Start(true), "");
  ExpectCompletion(sink, DL_OK, 0);
  EXPECT_EQ(d.Url(), "http://" + bare);
  EXPECT_TRUE(ReadFileText(file) == body);
  // The server thread wrote lastHeaders; the lock orders that write before these reads.
  std::lock_guard lock(mutex);
  // Returns "(none)" for an absent header, so a failed check prints the absence plainly.
  auto header = [&](const char* name) {
    auto it = lastHeaders.find(name);
    return it == lastHeaders.end() ? std::string("(none)") : it->second;
  };
  // Fixed header values the downloader sends.
  EXPECT_EQ(header("User-Agent"), "Update");
  EXPECT_EQ(header("Accept"), "*/*");
  EXPECT_EQ(header("Pragma"), "no-cache");
  // No Range header when the resume offset is 0.
  EXPECT_EQ(header("Range"), "(none)");
}

// A body large enough for many progress calls, so the piece bound is checked many times.
TEST_F(HttpDownloadTest, BodyReachesTheFileAndProgressInPiecesOfAtMost1024Bytes) {
  // Set before Start; the /body route serves whatever body holds when the request arrives.
  body = Pattern(300000, 9);
  PieceRecorder d;
  SetupDefault(d, sink, server.Url("/body"), file);
  ASSERT_EQ(d.Start(true), "");
  ExpectCompletion(sink, DL_OK, 0);
  ASSERT_FALSE(d.received.empty());
  uint32_t before = 0;
  for (uint32_t r : d.received) {
    // r - before is the size of one piece; each must be at most kBodyPieceBytes.
    EXPECT_LE(r - before, kBodyPieceBytes);
    before = r;
  }
  // The last count is the whole body, so no byte goes unreported.
  EXPECT_EQ(d.received.back(), body.size());
  EXPECT_TRUE(ReadFileText(file) == body);
}

// A file that cannot take the body (here: a file-size limit) fails the transfer with the
// system's error and leaves no file, whether the write fails in the middle of the body
// or only at its end.
TEST_F(HttpDownloadTest, AFileThatCannotTakeTheBodyFailsAndIsDeleted) {
  // Lowers the process's file-size limit for one scope and restores it and the SIGXFSZ handler on
  // destruction.
  struct Limit {
    // Only the soft limit moves; the hard limit stays, so the destructor can raise the soft limit
    // back without privilege.
    Limit(rlim_t bytes) {
      ::getrlimit(RLIMIT_FSIZE, &saved);
      // By default, passing RLIMIT_FSIZE raises SIGXFSZ, which ends the process. Ignoring it makes
      // the write return EFBIG.
      previous = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      rlimit lower = saved;
      // 1000 bytes, below both body sizes, so both must fail.
      lower.rlim_cur = bytes;
      ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Restores in reverse order: limit first, then the handler.
    ~Limit() {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previous);
    }
    rlimit saved{};
    void (*previous)(int) = nullptr;
  };
  // 5000 bytes and 3 << 20 = 3145728 bytes, both above the 1000-byte limit.
  for (size_t size : {size_t{5000}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    sink.Clear();
    body = Pattern(size, 5);
    CHttpDownload d;
    SetupDefault(d, sink, server.Url("/body"), file);
    {
      // The scope covers only Start(true), which finishes the transfer inside it; the limit is
      // lifted before the checks read files.
      Limit limit(1000);
      ASSERT_EQ(d.Start(true), "");
    }
    // The detail is the errno of the failed write.
    ExpectCompletion(sink, DL_ERR_READ, EFBIG);
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(HttpDownloadTest, StartRefusesWithItsTextsAndPostsNothing) {
  // Every refused case must leave this content untouched.
  WriteFileBytes(file, {'k', 'e', 'e', 'p'});
  struct Case {
    const char* name;
    std::string url;
    fs::path path;
    Options options;
    std::string text;
  };
  // Two missing directory levels, so opening the file fails with ENOENT.
  const fs::path noFolder = dir / "no" / "such" / "db.zip";
  const Case cases[] = {
      {"unknown scheme", "ftp://127.0.0.1/db.zip", file, Options{},
       "Failed to parse the URL: http://ftp://127.0.0.1/db.zip\n"},
      {"no host", "", file, Options{}, "Failed to parse the URL: http://\n"},
      {"existing file, refuse overwrite", server.Url("/body"), file, Resume(0, 1),
       "The file '" + file.string() + "' already exists."},
      {"folder missing", server.Url("/body"), noFolder, Options{},
       "An error occured while opening the file to be downloaded, Error:" + std::to_string(ENOENT)},
      {"negative resume offset", server.Url("/body"), file, Resume(-1),
       "An error occurred while seeking to the end of the file to be downloaded, Error:" +
           std::to_string(EINVAL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    CHttpDownload d;
    SetupDefault(d, sink, c.url, c.path, c.options);
    // A refusal is reported only as Start's returned text.
    EXPECT_EQ(d.Start(true), c.text);
    // A refused Start posts nothing and starts no transfer.
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_FALSE(d.Running());
    EXPECT_TRUE(ReadFileText(file) == "keep");
    d.Stop();
  }
  // Start once more without a new Setup is refused too.
  CHttpDownload d;
  // A separate file, so the "keep" file stays untouched.
  SetupDefault(d, sink, server.Url("/body"), dir / "other.zip");
  // The first Start uses up the setup.
  ASSERT_EQ(d.Start(true), "");
  // A second Start without a new Setup returns kErrNotSetUp.
  EXPECT_EQ(d.Start(true), std::string(kErrNotSetUp));
}

// Connecting to a port that refuses connections.
TEST_F(HttpDownloadTest, UnreachablePortEndsInConnectErrorWithoutAFile) {
  CHttpDownload d;
  // The port is expected to refuse: the completion detail is ECONNREFUSED.
  SetupDefault(d, sink, "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/db.zip",
               file);
  ASSERT_EQ(d.Start(true), "");
  ExpectCompletion(sink, DL_ERR_CONNECT, ECONNREFUSED);
  EXPECT_FALSE(fs::exists(file));
  // Only the completion is posted; no size message comes before a connection.
  EXPECT_EQ(sink.Messages().size(), 1u);
}

// ---- Resume ---------------------------------------------------------------------------

TEST_F(HttpDownloadTest, ResumeKeepsTheFirstBytesAndAsksForTheRest) {
  // Seed 77 differs from the server's seed 1, so the result shows which bytes were kept and which
  // were fetched.
  const std::string local = Pattern(5000, 77);  // differs from the server's body
  WriteFileBytes(file, std::vector<uint8_t>(local.begin(), local.end()));
  CHttpDownload d;
  // refuseOverwrite is set, yet a nonzero resume offset still opens the existing file.
  SetupDefault(d, sink, server.Url("/body"), file, Resume(1000, 1));
  ASSERT_EQ(d.Start(true), "");
  ExpectCompletion(sink, DL_OK, 0);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(lastHeaders.find("Range")->second, "bytes=1000-");
  }
  // The first 1000 bytes are local and the rest is server bytes 1000 to 4999, as httplib answers
  // the range on /body.
  EXPECT_TRUE(ReadFileText(file) == local.substr(0, 1000) + body.substr(1000));
  auto size = Of(sink, WM_DOWNLOAD_SIZE);
  ASSERT_EQ(size.size(), 1u);
  // wParam is the 4000 bytes still to come; lParam is the kept 1000.
  EXPECT_EQ(size[0].wParam, 4000u);
  EXPECT_EQ(size[0].lParam, 1000);
  auto percent = Of(sink, WM_DOWNLOAD_PERCENT);
  ASSERT_FALSE(percent.empty());
  // The first percent is at least (1000 + 0) × 100 / 5000 = 20.
  EXPECT_GE(percent.front().wParam, 20u);  // the kept 1000 of 5000 count as received
  EXPECT_EQ(percent.back().wParam, 100u);
}

// Resume is asked for, but the reply is 200 with the whole body.
TEST_F(HttpDownloadTest, ResumeAnsweredWithTheWholeResourceStartsTheFileOver) {
  const std::string local = Pattern(5000, 77);
  WriteFileBytes(file, std::vector<uint8_t>(local.begin(), local.end()));
  CHttpDownload d;
  // /unsized drops the range and sends all 5000 bytes.
  SetupDefault(d, sink, server.Url("/unsized"), file, Resume(1000));
  ASSERT_EQ(d.Start(true), "");
  ExpectCompletion(sink, DL_OK, 0);
  // The file is rewritten from its start.
  EXPECT_TRUE(ReadFileText(file) == body);  // not 1000 kept bytes followed by the whole body
  auto size = Of(sink, WM_DOWNLOAD_SIZE);
  ASSERT_EQ(size.size(), 1u);
  // lParam 0: no kept bytes are counted.
  EXPECT_EQ(size[0].lParam, 0);
}

// ---- Aborts and stopping --------------------------------------------------------------

TEST_F(HttpDownloadTest, AbortBeforeTheRequestLeavesAnEmptyFile) {
  // "old" shows the file was opened and truncated before the abort took effect.
  WriteFileBytes(file, {'o', 'l', 'd'});
  CHttpDownload d;
  SetupDefault(d, sink, server.Url("/body"), file);
  // The flag is set before Start, so the transfer ends before any request.
  d.RequestAbort();
  ASSERT_EQ(d.Start(true), "");
  ExpectCompletion(sink, DL_ABORTED, 0);
  EXPECT_EQ(sink.Messages().size(), 1u);
  ASSERT_TRUE(fs::exists(file));
  // Opened and truncated, with nothing written.
  EXPECT_EQ(fs::file_size(file), 0u);
  // A finished transfer ignores the request and stays finished.
  d.RequestAbort();  // finished: nothing happens
  EXPECT_TRUE(d.Finished());
}

// Both ways of ending a transfer stuck in its body.
TEST_F(HttpDownloadTest, AbortDuringAStalledBodyEndsAtOnceAndKeepsWhatCame) {
  for (bool viaStop : {false, true}) {
    SCOPED_TRACE(viaStop ? "Stop" : "RequestAbort");
    sink.Clear();
    CHttpDownload d;
    SetupDefault(d, sink, server.Url("/stall"), file);
    // Start(false) returns at once with the transfer running on its own thread.
    ASSERT_EQ(d.Start(false), "");
    EXPECT_TRUE(d.Running());
    // Wait until the first bytes are in; the server then sends nothing more.
    for (int i = 0; i < 2000 && sink.CountOf(WM_DOWNLOAD_PERCENT) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The first 4096 bytes arrived; from here the server sends nothing.
    ASSERT_GT(sink.CountOf(WM_DOWNLOAD_PERCENT), 0u);
    if (viaStop) {
      // Stop returns only once the transfer has ended, so no wait is needed after it.
      d.Stop();  // waits for the transfer, which sees the flag from its progress hook
    } else {
      d.RequestAbort();
      ASSERT_TRUE(WaitForCompletion(sink));
    }
    ExpectCompletion(sink, DL_ABORTED, 0);
    // The 4096 bytes that arrived are kept; an abort does not delete the file.
    EXPECT_TRUE(ReadFileText(file) == Pattern(4096, 3));
    EXPECT_FALSE(d.Running());
    // A Stop after completion adds no messages.
    size_t count = sink.Messages().size();
    d.Stop();
    EXPECT_EQ(sink.Messages().size(), count);
  }
}

// Stop without Start posts nothing and creates no file.
TEST_F(HttpDownloadTest, StopOnANeverStartedOrFinishedDownloaderOnlyTidiesUp) {
  // Never set up or started.
  CHttpDownload never;
  never.Stop();
  // Finished stays false, as nothing ran.
  EXPECT_FALSE(never.Finished());
  SetupDefault(never, sink, server.Url("/body"), file);
  // Stop after Setup alone: the file is created only by Start.
  never.Stop();
  EXPECT_TRUE(sink.Messages().empty());
  // No file, because Start never ran.
  EXPECT_FALSE(fs::exists(file));

  CHttpDownload d;
  SetupDefault(d, sink, server.Url("/body"), file);
  // Asynchronous; completion is awaited below.
  ASSERT_EQ(d.Start(false), "");
  ASSERT_TRUE(WaitForCompletion(sink));
  size_t count = sink.Messages().size();
  // Two Stops after completion add nothing; the completion stays the last message.
  d.Stop();
  d.Stop();
  EXPECT_EQ(sink.Messages().size(), count);
  ExpectCompletion(sink, DL_OK, 0);
  EXPECT_TRUE(ReadFileText(file) == body);
}

// ---- Speed --------------------------------------------------------------------------------

TEST_F(HttpDownloadTest, ASlowBodyTellsItsSpeedAtMostOnceASecond) {
  // The /slow body takes 2200 ms or more, so at least one speed post is due.
  PieceRecorder d;
  SetupDefault(d, sink, server.Url("/slow"), file);
  auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(d.Start(true), "");
  // Wall time around the synchronous Start, which bounds the number of speed posts.
  auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - begun)
                       .count();
  ExpectCompletion(sink, DL_OK, 0);
  EXPECT_EQ(fs::file_size(file), 24000u);
  auto speed = Of(sink, WM_DOWNLOAD_SPEED);
  // The body takes over two seconds, so at least one; each needs more than a second
  // of its own, so never more than the run's whole seconds.
  ASSERT_GE(speed.size(), 1u);
  // elapsedMs / 1000 is the run's whole seconds; each post needs more than a second, so there are
  // no more posts than that.
  EXPECT_LE(static_cast<long long>(speed.size()), elapsedMs / 1000);
  // lParam is the running total, so it rises strictly; wParam is never 0 with bytes arriving.
  intptr_t before = 0;
  for (const auto& m : speed) {
    EXPECT_GT(m.lParam, before);
    EXPECT_GT(m.wParam, 0u);
    before = m.lParam;
  }
}

// ---- Bounds on what a server may send ----------------------------------------------------

// A body below the low-speed bound ends as a failed read, for the synchronous archive
// transfer and the asynchronous list transfer alike. The bound is shortened to one
// second here; the body would otherwise end well after it, with success.
TEST_F(HttpDownloadTest, ABodyBelowTheLowSpeedBoundEndsAsAFailedRead) {
  // Both trickle routes, each run synchronously and asynchronously: four runs.
  for (const char* path : {"/trickle", "/trickle-unsized"}) {
    for (bool synchronous : {true, false}) {
      SCOPED_TRACE(std::string(path) + (synchronous ? " synchronous" : " asynchronous"));
      sink.Clear();
      CHttpDownload d;
      // The bound's time is shortened to one second; the trickle gives 20 bytes a second.
      d.SetLowSpeedBound({1024, 1});
      SetupDefault(d, sink, server.Url(path), file);
      ASSERT_EQ(d.Start(synchronous), "");
      // For the synchronous run the completion is already there and this returns at once.
      ASSERT_TRUE(WaitForCompletion(sink));
      auto completion = Of(sink, WM_DOWNLOAD_FINISHED);
      ASSERT_EQ(completion.size(), 1u);
      // Only the code is checked, not its detail.
      EXPECT_EQ(completion[0].wParam, DL_ERR_READ);
      // A failed read removes the file.
      EXPECT_FALSE(fs::exists(file));
      d.Stop();
    }
  }
}

// The cap on a body (the version list's): a longer body, announced or not, fails as a
// read and leaves no file; a body of exactly the cap is taken; each Setup lifts it.
TEST_F(HttpDownloadTest, ABodyPastItsCapEndsAsAFailedReadAndLeavesNoFile) {
  // A cap, the route it is applied to, and the expected completion.
  struct Case {
    const char* name;
    std::string path;
    uint64_t cap;
    uint32_t code;
    intptr_t detail;
  };
  // The 5000-byte body fails against a cap of 4096 with EFBIG, whether its length is announced or
  // not. With a cap of exactly 5000 it is taken, so the cap is inclusive.
  const Case cases[] = {
      {"announced length over the cap", "/body", 4096, DL_ERR_READ, EFBIG},
      {"unannounced length over the cap", "/unsized", 4096, DL_ERR_READ, EFBIG},
      {"exactly the cap", "/body", 5000, DL_OK, 0},
      {"unannounced, exactly the cap", "/unsized", 5000, DL_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    CHttpDownload d;
    SetupDefault(d, sink, server.Url(c.path), file);
    // Set after Setup, as a later Setup lifts it.
    d.SetMaxBodyBytes(c.cap);
    ASSERT_EQ(d.Start(true), "");
    ExpectCompletion(sink, c.code, c.detail);
    EXPECT_EQ(fs::exists(file), c.code == DL_OK);
    // Removed so the next case's existence check starts clean.
    fs::remove(file);
  }
  // Cap 10 followed by a fresh Setup: the whole 5000 bytes come through.
  CHttpDownload d;
  SetupDefault(d, sink, server.Url("/body"), file);
  d.SetMaxBodyBytes(10);
  // This Setup lifts the cap set just above.
  SetupDefault(d, sink, server.Url("/body"), file);
  sink.Clear();
  ASSERT_EQ(d.Start(true), "");
  ExpectCompletion(sink, DL_OK, 0);
  EXPECT_EQ(fs::file_size(file), body.size());
}

// Whatever stands at the local path is looked at before anything is written: a link
// (to a file, or dangling) is never written through, and a file with other hard links
// is not emptied, as that would empty the file under its other names too.
TEST_F(HttpDownloadTest, TheLocalFileIsNeverWrittenThroughALinkOrAHardLink) {
  // Link targets live here; the checks show nothing here changes.
  const fs::path outside = dir / "outside";
  fs::create_directory(outside);
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // A link to an existing file, a link whose target does not exist, and a hard link sharing
  // keep.txt's content.
  const Case cases[] = {
      {"link to a file", [&] { fs::create_symlink(outside / "keep.txt", file); }},
      {"dangling link", [&] { fs::create_symlink(outside / "new.txt", file); }},
      {"hard link", [&] { fs::create_hard_link(outside / "keep.txt", file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten each case so the link-to-file and hard-link cases have their target holding
    // "keep".
    WriteFileBytes(outside / "keep.txt", {'k', 'e', 'e', 'p'});
    c.plant();
    sink.Clear();
    CHttpDownload d;
    SetupDefault(d, sink, server.Url("/body"), file);
    const std::string text = d.Start(true);
    // rfind(..., 0) == 0 is a prefix check; the errno after the prefix is not fixed.
    EXPECT_EQ(text.rfind("An error occured while opening the file to be downloaded, Error:", 0), 0u)
        << text;
    EXPECT_TRUE(sink.Messages().empty());
    EXPECT_EQ(ReadFileText(outside / "keep.txt"), "keep");
    // The dangling link was not followed to create its target.
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    // fs::remove removes the link itself, not its target, so the next case can plant at the same
    // path.
    fs::remove(file);
  }
}

// ---- Proxies --------------------------------------------------------------------------

// Restores an environment variable at the end of the test.
class ScopedEnv {
 public:
  // Saves any current value, then overwrites (third argument 1).
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name))
      m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Restores the old value, or unsets the variable if it had none.
  ~ScopedEnv() {
    if (m_old)
      ::setenv(m_name, m_old->c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; here it is a string literal.
  const char* m_name;
  // nullopt means the variable was unset before.
  std::optional<std::string> m_old;
};

// A second local server stands in as the proxy and counts what reaches it.
TEST_F(HttpDownloadTest, AccessTypesChooseTheProxy) {
  LocalServer proxy;
  std::atomic<int> proxied{0};
  // ".*" matches any path, so each request forwarded to it is counted and answered with "via
  // proxy".
  proxy.Http().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("via proxy", "text/plain");
  });
  ASSERT_TRUE(proxy.Start());
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  // The environment names the proxy for plain HTTP.
  ScopedEnv env("http_proxy", "http://" + proxyAddress);
  // An inherited no_proxy is cleared for the test, so it cannot exempt 127.0.0.1.
  ScopedEnv noProxy("no_proxy", "");

  struct Case {
    const char* name;
    int access;
    std::string proxyName;
    std::string content;
  };
  // System settings follow the environment, direct ignores it, and kAccessProxy uses the named
  // address.
  const Case cases[] = {
      {"system settings: the environment's proxy", kAccessPreconfig, "", "via proxy"},
      {"direct: no proxy at all", kAccessDirect, "", body},
      {"the named proxy", kAccessProxy, proxyAddress, "via proxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.Clear();
    proxied = 0;
    CHttpDownload d;
    SetupDefault(d, sink, server.Url("/body"), file, Access(c.access, c.proxyName));
    ASSERT_EQ(d.Start(true), "");
    ExpectCompletion(sink, DL_OK, 0);
    EXPECT_TRUE(ReadFileText(file) == c.content);
    // The proxy sees exactly one request when the content came through it, and none otherwise.
    EXPECT_EQ(proxied.load(), c.content == body ? 0 : 1);
  }
  // Any other access type opens no session.
  sink.Clear();
  CHttpDownload d;
  // 3 is none of the three types used above.
  SetupDefault(d, sink, server.Url("/body"), file, Access(3));
  ASSERT_EQ(d.Start(true), "");
  // Setup and Start accept it; the transfer ends with DL_ERR_SESSION and detail EINVAL, and no
  // file is left.
  ExpectCompletion(sink, DL_ERR_SESSION, EINVAL);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace tessaly
