// CHttpDownload: fetches one HTTP or HTTPS resource into a local file and tells a
// message sink how the transfer goes. The transfer runs on a thread of its own
// (asynchronous Start) or inside Start on the caller's thread (synchronous).
//
// Messages, all posted to the sink given to Setup, in the order the transfer makes them:
//   WM_DOWNLOAD_SIZE      wParam: body length (Content-Length, 0 when none)
//                         lParam: resume offset
//   WM_DOWNLOAD_PERCENT   wParam: whole percent received, the resume offset counted as
//                         received; posted only when it changes, so 0 % never
//   WM_DOWNLOAD_SPEED     wParam: KiB/s x 100000, low 32 bits; at most once a second
//                         lParam: body bytes received so far in this transfer
//   WM_DOWNLOAD_FINISHED  wParam: completion code (download_codes.h); lParam: its
//                         detail. Always the last message, exactly once per transfer.
// With codes 1..5 the local file has been closed and deleted before the completion is
// posted; with DL_OK and DL_ABORTED it stays on disk as far as it was written.
//
// Threads: Setup, Start, Stop and RequestAbort may be called from any thread, one
// transfer at a time per downloader. The transfer reaches the downloader only through
// a guarded link that Stop cuts when it gives up waiting, so after Stop has returned
// the transfer never touches the downloader or posts to its sink again.
//
// The HTTP client lives in one file per platform (libcurl; WinInet on Windows); the rest,
// including the texts, the file rules and the progress arithmetic, is shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/message_sink.h"

namespace tessaly {

// ---- Fixed values -----------------------------------------------------------------------
inline constexpr int kAccessPreconfig = 0;  // the system's proxy settings
inline constexpr int kAccessDirect = 1;     // no proxy
inline constexpr int kAccessProxy = 2;      // the named proxy m_strProxy

inline constexpr int kUrlKindHttp = 1;
inline constexpr int kUrlKindHttps = 2;

inline constexpr uint32_t kBodyPieceBytes = 1024;   // most bytes per body piece
inline constexpr uint32_t kSpeedIntervalMs = 1000;  // speed posts are strictly further apart
inline constexpr uint32_t kStopWaitMs = 4000;       // Stop's longest wait for the transfer
// A transfer whose body stays below kLowSpeedBytesPerSecond, averaged over
// kLowSpeedSeconds, ends with DL_ERR_READ: a server that trickles must not hold the
// caller for hours. A server that sends nothing at all meets the receive timeout.
inline constexpr uint32_t kLowSpeedBytesPerSecond = 1024;
inline constexpr uint32_t kLowSpeedSeconds = 60;
struct LowSpeedBound {
  uint32_t bytesPerSecond = kLowSpeedBytesPerSecond;
  uint32_t seconds = kLowSpeedSeconds;  // 0: no bound
};
// The session's agent when m_strAgent is empty: the application's title.
inline constexpr std::string_view kDefaultAgent = "Update";

// ---- Start's error texts (formats) --------------------------------------------------------
inline constexpr std::string_view kErrParseUrl = "Failed to parse the URL: %s\n";
inline constexpr std::string_view kErrFileExists = "The file '%s' already exists.";
inline constexpr std::string_view kErrOpenFile =
    "An error occured while opening the file to be downloaded, Error:%d";
inline constexpr std::string_view kErrSeekFile =
    "An error occurred while seeking to the end of the file to be downloaded, Error:%d";
inline constexpr std::string_view kErrCreateThread =
    "Failed to create download thread, dialog is aborting\n";
// Start without a fresh Setup (a transfer already ran or runs on these settings).
inline constexpr std::string_view kErrNotSetUp = "The download has not been set up.";

// ---- Pieces shared by every client (also what the tests check) ---------------------------

// A URL split into its parts: kind, host (IPv6 literals keep their brackets), port
// (the scheme's default when none is given) and object (path and query, from "/").
struct UrlParts {
  int kind = 0;
  std::string server;
  uint16_t port = 0;
  std::string object;
};

// Splits "http://" and "https://" URLs (scheme case-insensitive). False for any other
// scheme, an empty or malformed host, a port outside 1..65535, credentials in the URL,
// or a blank or control character anywhere (it would change the request line).
bool SplitUrl(std::string_view url, UrlParts& parts);

// The extra request header of a resumed transfer: "Range: bytes=%d-\r\n".
std::string RangeHeader(int32_t resumeOffset);

// Whole percent of (offset + received) of (offset + length), each sum 32-bit unsigned.
uint32_t DownloadPercent(uint32_t resumeOffset, uint32_t received, uint32_t length);

// WM_DOWNLOAD_SPEED's wParam for `bytes` in `ms` milliseconds: KiB/s x 100000, cut
// towards zero, low 32 bits. `ms` must not be 0.
uint32_t SpeedWord(uint32_t bytes, uint32_t ms);

// Milliseconds to sleep so that `received` bytes after `elapsedMs` keep an average of
// at most `limit` bytes per millisecond; 0 without a limit or before any time passed.
uint32_t RateLimitPauseMs(uint32_t received, uint32_t elapsedMs, double limit);

// ---- The downloader -----------------------------------------------------------------------

class CHttpDownload {
 public:
  CHttpDownload();
  // Stops a transfer that still runs (waiting as Stop does), so no thread outlives it.
  virtual ~CHttpDownload();
  CHttpDownload(const CHttpDownload&) = delete;
  CHttpDownload& operator=(const CHttpDownload&) = delete;

  // Stores the fourteen values. A transfer that still runs is stopped first.
  void Setup(IMessageSink* notify, const std::string& url, const std::string& localPath,
             const std::string& proxy, const std::string& proxyUser,
             const std::string& proxyPassword, const std::string& user, const std::string& password,
             int accessType, int refuseOverwrite, int promptProxyAuth, int promptServerAuth,
             double rateLimit, int32_t resumeOffset);

  // The low-speed bound of the transfers started from now on (tests shorten it); it
  // stays over later Setups.
  void SetLowSpeedBound(LowSpeedBound bound);
  // The most body bytes the transfer set up last may bring (0, the default that each
  // Setup puts back: no limit). A longer body, or a longer length announced, ends it
  // with DL_ERR_READ (detail EFBIG) and the file is deleted. Call between Setup and Start.
  void SetMaxBodyBytes(uint64_t bytes);

  // Empty when the transfer has started (asynchronous) or has run to its end
  // (synchronous; the outcome is the completion code posted). Else one of the texts
  // above with its value filled in, and nothing has been posted.
  std::string Start(bool synchronous);

  // Ends a running transfer: sets the abort flag, waits up to kStopWaitMs for it to
  // end, and closes the client. A transfer that has not ended by then is cut loose: it
  // finishes on its own without touching the downloader or posting anything.
  void Stop();

  // Asks a running transfer to end (completion DL_ABORTED); nothing once finished.
  void RequestAbort();

  // True from a successful Start until the transfer has posted its completion (or
  // has been cut loose by Stop).
  bool Running() const;
  // True while a synchronous transfer runs (on the thread that called Start).
  bool RunningSynchronously() const;
  // True once the transfer has posted its completion.
  bool Finished() const;

  // The settings as Setup stored them (Start may have put "http://" before the URL).
  const std::string& Url() const { return m_strUrl; }
  const std::string& LocalPath() const { return m_strLocalPath; }

  struct Transfer;  // what a running transfer touches (http_download_transfer.h)
  struct Client;    // the HTTP client's handles, defined by the client's .cpp
  struct ClientDeleter {
    void operator()(Client* client) const;
  };

 protected:
  // Asked after the connection is set up and before the request: false ends the
  // transfer at once without any message.
  virtual bool OnBeforeRequest() { return true; }
  // A 401 (server) or 407 (proxy) reply without configured credentials, when prompting
  // is on: true with new credentials sends the request again. This build has no
  // credential dialog, so the answer is no.
  virtual bool OnCredentialsRequired(bool proxy, std::string& user, std::string& password);
  // Closes and deletes the local file, marks the transfer finished and posts
  // WM_DOWNLOAD_FINISHED (code, detail).
  virtual void OnError(uint32_t code, intptr_t detail);
  // After every piece of the body: posts the percent when it changed and the speed
  // when more than kSpeedIntervalMs passed since the last one.
  virtual void OnProgress(uint32_t startTick, uint32_t& lastTick, uint32_t received,
                          uint32_t& lastReceived, uint32_t& lastPercent, bool lengthKnown,
                          uint32_t length);
  // The millisecond tick the progress arithmetic uses (32-bit, wrapping).
  virtual uint32_t TickCount() const;
  // Marks the transfer finished and posts WM_DOWNLOAD_FINISHED; for DL_OK and DL_ABORTED.
  void PostFinished(uint32_t code, intptr_t detail);

  // Settings, as Setup stored them.
  IMessageSink* m_hWndNotify = nullptr;
  std::string m_strUrl;
  std::string m_strLocalPath;
  std::string m_strProxy;
  std::string m_strProxyUser;
  std::string m_strProxyPassword;
  std::string m_strUser;
  std::string m_strPassword;
  std::string m_strAgent;  // never set: the session uses kDefaultAgent
  int m_nAccessType = kAccessPreconfig;
  int m_bRefuseOverwrite = 0;
  int m_bPromptProxyAuth = 0;
  int m_bPromptServerAuth = 0;
  double m_dRateLimit = 0.0;
  int32_t m_nResumeOffset = 0;
  LowSpeedBound m_lowSpeed;
  uint64_t m_nMaxBodyBytes = 0;
  // Filled by Start.
  std::string m_strServer;
  int m_nService = 0;
  std::string m_strObject;
  uint16_t m_nPort = 0;

 private:
  friend struct Transfer;
  // The transfer itself, on the thread that runs it; the client's .cpp defines it.
  static void Download(Transfer& transfer);
  void StopLocked();

  // Guards m_transfer and m_thread between the threads that call the public methods.
  mutable std::mutex m_control;
  std::shared_ptr<Transfer> m_transfer;  // null until Setup; holds the flags and file
  std::thread m_thread;                  // the asynchronous transfer's thread
};

}  // namespace tessaly
