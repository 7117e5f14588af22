// What one transfer of CHttpDownload touches while it runs: copies of the settings,
// the abort and finished flags, the local file, the client's handles and the link to
// the downloader. The running transfer holds it by shared_ptr, so it outlives a
// downloader that cut the transfer loose. Private to the downloader's .cpp files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/http_download.h"

namespace tessaly {

struct CHttpDownload::Transfer {
  // ---- Settings, copied by Start so the client never reads the downloader -------------
  std::string url;  // as the request goes out: scheme, host, port and object
  UrlParts parts;
  std::string localPath, proxy, proxyUser, proxyPassword, user, password, agent;
  int accessType = kAccessPreconfig;
  bool promptProxyAuth = false, promptServerAuth = false;
  double rateLimit = 0.0;
  int32_t resumeOffset = 0;
  LowSpeedBound lowSpeed;
  uint64_t maxBodyBytes = 0;  // 0: no limit

  // ---- Flags --------------------------------------------------------------------------
  std::atomic<bool> abort{false};
  std::atomic<bool> finished{false};  // the completion has been posted
  std::atomic<bool> cutLoose{false};  // Stop gave up waiting; the link is cut
  bool started = false;               // guarded by the downloader's m_control
  bool synchronous = false;           // the same

  // ---- Owned by the running transfer --------------------------------------------------
  int fd = -1;  // the local file
  // Body pieces not yet in the file. Pieces come in at most kBodyPieceBytes, and a
  // system call for each would cost more than the transfer itself on a fast link.
  std::vector<uint8_t> pending;
  std::unique_ptr<Client, ClientDeleter> client;

  // ---- The body, as the read loop counts it -------------------------------------------
  uint32_t startTick = 0, lastTick = 0, received = 0, lastReceived = 0, lastPercent = 0;
  bool lengthKnown = false;
  uint32_t length = 0;
  uint64_t bodyBytes = 0;  // received, without the 32-bit wrap
  // The low-speed bound's current window: where it began and the bytes by then.
  uint32_t speedWindowTick = 0;
  uint64_t speedWindowBytes = 0;

  // ---- The steps the client calls -----------------------------------------------------
  enum class Step { kGoOn, kAborted, kFailed };

  bool Aborted() const { return abort.load(); }
  // "Abort": the file is closed and stays; completion DL_ABORTED.
  void EndAborted();
  // OnError: the file is closed and deleted; completion `code` with `detail`.
  void Fail(uint32_t code, intptr_t detail);
  bool BeforeRequest();
  bool AskCredentials(bool proxy, std::string& userOut, std::string& passwordOut);
  // The body begins: posts WM_DOWNLOAD_SIZE and starts the clocks. A 200 reply to a
  // resumed request carries the whole resource, so the file is started over first.
  Step BeginBody(int status, bool known, uint64_t contentLength);
  // Bytes of the body as the client got them, handled in pieces of kBodyPieceBytes.
  Step Body(const uint8_t* data, size_t size);
  // The body ended: the closing empty read, the file closed, DL_OK or DL_ABORTED.
  void EndBody();

  // Writes the pending pieces; false with the system's error code when that failed.
  bool FlushFile(int& error);
  // Closes the file; pending pieces are dropped (flush first to keep them).
  void CloseFile();
  // Runs `f` on the downloader while the link holds; false once it was cut.
  template <class F>
  bool WithOwner(F&& f) {
    std::lock_guard lock(gate);
    if (!owner)
      return false;
    f(*owner);
    return true;
  }
  void CutLink() {
    std::lock_guard lock(gate);
    owner = nullptr;
    cutLoose = true;
  }
  void SetOwner(CHttpDownload* d) {
    std::lock_guard lock(gate);
    owner = d;
  }

  // ---- The end of the run -------------------------------------------------------------
  void MarkDone() {
    std::lock_guard lock(doneMutex);
    done = true;
    doneCv.notify_all();
  }
  bool WaitDone(uint32_t ms) {
    std::unique_lock lock(doneMutex);
    return doneCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
  }

 private:
  Step Piece(const uint8_t* data, size_t size);

  std::mutex gate;
  CHttpDownload* owner = nullptr;
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
};

}  // namespace tessaly
