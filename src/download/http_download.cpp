// The part of CHttpDownload every HTTP client shares: the settings, Start's checks
// and texts, the local file's rules, the body's read loop, the messages and the
// progress arithmetic. Only the transfer itself (Download) is the client's.
#include "download/http_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "download/download_codes.h"
#include "download/http_download_transfer.h"
#include "download/local_file.h"

namespace tessaly {
namespace {

// Longest slice of a rate-limit pause, so an abort is still seen quickly.
constexpr uint32_t kPauseSliceMs = 50;
constexpr size_t kFileBufferBytes = 256 * 1024;  // pending body bytes before they are written

// Replaces only the first "%s" and returns the format unchanged if it has none; kErrFileExists
// with "a.bin" gives "The file 'a.bin' already exists.".
std::string FormatText(std::string_view format, const std::string& value) {
  std::string out(format);
  size_t at = out.find("%s");
  if (at != std::string::npos)
    out.replace(at, 2, value);
  return out;
}

// The same for the first "%d": kErrOpenFile with 2 ends in "Error:2".
std::string FormatText(std::string_view format, int value) {
  std::string out(format);
  size_t at = out.find("%d");
  if (at != std::string::npos)
    out.replace(at, 2, std::to_string(value));
  return out;
}

// Compares case-insensitively by setting bit 0x20 in both bytes, so 'H' (0x48) and 'h' (0x68)
// match. Here it compares scheme names with "http" and "https".
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// The characters a host name without brackets may hold: ASCII letters, digits, '-', '.' and '_'.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

// ---- Shared pieces ---------------------------------------------------------------------

bool SplitUrl(std::string_view url, UrlParts& parts) {
  // Bytes 0x80 and above pass this loop; the host checks below still keep the host to ASCII.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return false;
  }
  size_t colon = url.find("://");
  if (colon == std::string_view::npos)
    return false;
  std::string_view scheme = url.substr(0, colon);
  UrlParts out;
  if (IEquals(scheme, "http")) {
    out.kind = kUrlKindHttp;
    out.port = 80;
  } else if (IEquals(scheme, "https")) {
    out.kind = kUrlKindHttps;
    out.port = 443;
  } else {
    return false;
  }
  std::string_view rest = url.substr(colon + 3);
  // The authority runs to the first '/', '?' or '#': "h:8080?x=1" gives authority "h:8080" and
  // object "?x=1".
  size_t objectAt = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, objectAt);
  std::string_view object = objectAt == std::string_view::npos ? "" : rest.substr(objectAt);
  if (authority.find('@') != std::string_view::npos)
    return false;

  std::string_view host = authority, port;
  // A bracketed IPv6 literal may hold only hex digits, ':' and '.', "[]" is refused (close == 1),
  // and the brackets stay in the server name: "[::1]:8443" gives server "[::1]" and port 8443.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1)
      return false;
    for (char c : authority.substr(1, close - 1)) {
      bool hex = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
      if (!hex && c != ':' && c != '.')
        return false;
    }
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return false;
      port = after.substr(1);
      if (port.empty())
        return false;
    }
  } else {
    // Here the first ':' splits host from port, so "a:1:2" leaves the port "1:2", which fails the
    // digit check below.
    size_t portAt = authority.find(':');
    if (portAt != std::string_view::npos) {
      host = authority.substr(0, portAt);
      port = authority.substr(portAt + 1);
      if (port.empty())
        return false;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostChar))
      return false;
  }
  if (!port.empty()) {
    // At most five digits keeps stoul far from overflow; 0 and values above 65535 are then
    // refused, so "99999" fails while "08080" gives 8080.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    unsigned long value = std::stoul(std::string(port));
    if (value == 0 || value > 65535)
      return false;
    out.port = static_cast<uint16_t>(value);
  }
  // A fragment is never sent; the object is the path and query.
  object = object.substr(0, object.find('#'));
  out.server = std::string(host);
  // An object that does not start with '/' gets one in front: "" becomes "/" and "?q" becomes
  // "/?q".
  out.object =
      object.empty() || object.front() != '/' ? "/" + std::string(object) : std::string(object);
  parts = std::move(out);
  return true;
}

std::string RangeHeader(int32_t resumeOffset) {
  char text[48];
  // Offset 1000 gives "Range: bytes=1000-\r\n". 48 bytes hold the longest text an int32_t can
  // give.
  std::snprintf(text, sizeof text, "Range: bytes=%d-\r\n", resumeOffset);
  return text;
}

uint32_t DownloadPercent(uint32_t resumeOffset, uint32_t received, uint32_t length) {
  // Example: offset 1000, received 500, length 3000 gives 1500 * 100 / 4000 = 37.5, cut to 37. A
  // whole of 0 gives 0 rather than a division.
  uint32_t done = resumeOffset + received, whole = resumeOffset + length;
  if (whole == 0)
    return 0;
  double percent = static_cast<double>(done) * 100.0 / static_cast<double>(whole);
  if (!(percent >= 0.0))
    return 0;
  if (percent >= 4294967295.0)
    return UINT32_MAX;
  return static_cast<uint32_t>(percent);
}

uint32_t SpeedWord(uint32_t bytes, uint32_t ms) {
  // A zero time gives 0.
  if (ms == 0)
    return 0;
  // Example: 2048 bytes in 1000 ms is 2 KiB/s, scaled to 200000. Rates above about 42949 KiB/s
  // exceed 32 bits and keep only their low part.
  double kibPerSecond = (bytes / 1024.0) / (ms / 1000.0);
  double scaled = std::trunc(kibPerSecond * 100000.0);
  // Low 32 bits of the whole number, as the message carries it.
  return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(scaled, 18446744073709551616.0)));
}

uint32_t RateLimitPauseMs(uint32_t received, uint32_t elapsedMs, double limit) {
  // `limit` is in bytes per millisecond; a NaN or non-positive limit, or no elapsed time, means no
  // pause.
  if (!(limit > 0.0) || elapsedMs == 0)
    return 0;
  if (static_cast<double>(received) / elapsedMs <= limit)
    return 0;
  // The pause is the time at which `received` would meet the limit, minus the time already gone:
  // 10000 bytes after 5 ms at 1.0 gives 10000 - 5 = 9995 ms.
  double pause = static_cast<double>(received) / limit - elapsedMs;
  if (!(pause > 0.0))
    return 0;
  return pause >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(pause);
}

// ---- The transfer's steps --------------------------------------------------------------

bool CHttpDownload::Transfer::FlushFile(int& error) {
  // An empty buffer counts as written, even with no file open.
  if (pending.empty())
    return true;
  // Without a file (fd < 0) the bytes are dropped and false is returned. The buffer is cleared
  // whatever the outcome, so a failed write is not tried again.
  bool written = fd >= 0 && WriteAllBytes(fd, pending.data(), pending.size(), error);
  pending.clear();
  return written;
}

void CHttpDownload::Transfer::CloseFile() {
  pending.clear();
  if (fd >= 0) {
    CloseLocalFile(fd);
    // Set to -1 so a later call does not close the descriptor again.
    fd = -1;
  }
}

void CHttpDownload::Transfer::EndAborted() {
  // What came stays on disk.
  int error = 0;
  // A flush error is ignored: the transfer ends as DL_ABORTED either way.
  FlushFile(error);
  CloseFile();
  WithOwner([](CHttpDownload& d) { d.PostFinished(DL_ABORTED, 0); });
}

void CHttpDownload::Transfer::Fail(uint32_t code, intptr_t detail) {
  // When the downloader is still linked, its OnError closes and deletes the file and posts the
  // code; when it is not, the transfer closes and deletes the file itself.
  if (!WithOwner([&](CHttpDownload& d) { d.OnError(code, detail); })) {
    // Cut loose: nobody hears of it, but the partial file still goes.
    CloseFile();
    RemoveLocalFile(localPath);
  }
}

bool CHttpDownload::Transfer::BeforeRequest() {
  // Starts false, so a transfer that is no longer linked does not send its request.
  bool goOn = false;
  WithOwner([&](CHttpDownload& d) { goOn = d.OnBeforeRequest(); });
  return goOn;
}

bool CHttpDownload::Transfer::AskCredentials(bool proxyAuth, std::string& userOut,
                                             std::string& passwordOut) {
  // Stays false without a linked owner, so no retry is made.
  bool retry = false;
  WithOwner(
      [&](CHttpDownload& d) { retry = d.OnCredentialsRequired(proxyAuth, userOut, passwordOut); });
  return retry;
}

CHttpDownload::Transfer::Step CHttpDownload::Transfer::BeginBody(int status, bool known,
                                                                 uint64_t contentLength) {
  // A 200 reply to a resumed request carries the whole resource. The file is cut to 0 bytes and
  // the offset reset, so the size and percent messages count from zero.
  if (status == 200 && resumeOffset != 0) {
    // The server ignored the Range header: the reply is the whole resource, which
    // appended after the kept bytes would corrupt the file. Start it over.
    int error = 0;
    if (!KeepFirstBytes(fd, 0, error)) {
      Fail(DL_ERR_READ, error);
      return Step::kFailed;
    }
    resumeOffset = 0;
  }
  // A length past 32 bits cannot be carried; it counts as not given.
  lengthKnown = known && contentLength <= UINT32_MAX;
  length = lengthKnown ? static_cast<uint32_t>(contentLength) : 0;
  // Checked against the announced length itself (known, not lengthKnown), so a length past 32 bits
  // that exceeds the limit also fails before any byte is read.
  if (maxBodyBytes != 0 && known && contentLength > maxBodyBytes) {
    Fail(DL_ERR_READ, EFBIG);
    return Step::kFailed;
  }
  bool linked = WithOwner([&](CHttpDownload& d) {
    if (d.m_hWndNotify)
      d.m_hWndNotify->Post(WM_DOWNLOAD_SIZE, length, resumeOffset);
    startTick = lastTick = d.TickCount();
  });
  received = lastReceived = lastPercent = 0;
  bodyBytes = speedWindowBytes = 0;
  speedWindowTick = startTick;
  // A transfer whose link is cut ends as aborted before its first piece.
  if (!linked || Aborted())
    return Step::kAborted;
  return Step::kGoOn;
}

CHttpDownload::Transfer::Step CHttpDownload::Transfer::Piece(const uint8_t* data, size_t size) {
  if (Aborted())
    return Step::kAborted;
  pending.insert(pending.end(), data, data + size);
  int error = 0;
  // The buffer goes to the file only once it holds 256 KiB, so the file gets fewer, larger writes.
  if (pending.size() >= kFileBufferBytes && !FlushFile(error)) {
    Fail(DL_ERR_READ, error);
    return Step::kFailed;
  }
  if (rateLimit > 0.0) {
    // `received` does not yet count this piece, so the first piece never waits. Without a link
    // `now` stays at startTick, the elapsed time is 0, and there is no pause.
    uint32_t now = startTick;
    WithOwner([&](CHttpDownload& d) { now = d.TickCount(); });
    uint32_t pause = RateLimitPauseMs(received, now - startTick, rateLimit);
    // Slept in slices so an abort ends the pause.
    while (pause > 0 && !Aborted()) {
      uint32_t slice = std::min(pause, kPauseSliceMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      pause -= slice;
    }
  }
  // `received` is 32-bit, as the messages carry it; bodyBytes is 64-bit and serves the size limit
  // and the low-speed check.
  received += static_cast<uint32_t>(size);
  bodyBytes += size;
  uint32_t now = 0;
  if (!WithOwner([&](CHttpDownload& d) {
        d.OnProgress(startTick, lastTick, received, lastReceived, lastPercent, lengthKnown, length);
        now = d.TickCount();
      }))
    return Step::kAborted;
  if (Aborted())
    return Step::kAborted;
  // Checked after counting, so a body whose length was not announced still fails once it passes
  // the limit.
  if (maxBodyBytes != 0 && bodyBytes > maxBodyBytes) {
    Fail(DL_ERR_READ, EFBIG);
    return Step::kFailed;
  }
  // Low-speed check over whole windows: with 1024 B/s and 60 s, a window that brought fewer than
  // 61440 bytes fails with ETIMEDOUT; otherwise a new window starts at `now`.
  if (lowSpeed.seconds != 0 && now - speedWindowTick >= lowSpeed.seconds * 1000u) {
    if (bodyBytes - speedWindowBytes <
        static_cast<uint64_t>(lowSpeed.bytesPerSecond) * lowSpeed.seconds) {
      Fail(DL_ERR_READ, ETIMEDOUT);
      return Step::kFailed;
    }
    speedWindowTick = now;
    speedWindowBytes = bodyBytes;
  }
  return Step::kGoOn;
}

CHttpDownload::Transfer::Step CHttpDownload::Transfer::Body(const uint8_t* data, size_t size) {
  while (size > 0) {
    // Large chunks from the client are cut so progress, the rate limit and aborts are handled at
    // that grain: 2500 bytes become 1024, 1024 and 452.
    size_t piece = std::min<size_t>(size, kBodyPieceBytes);
    Step step = Piece(data, piece);
    if (step != Step::kGoOn)
      return step;
    data += piece;
    size -= piece;
  }
  return Step::kGoOn;
}

void CHttpDownload::Transfer::EndBody() {
  if (!Aborted()) {
    // The read that found the end: nothing more, progress told once again.
    WithOwner([&](CHttpDownload& d) {
      d.OnProgress(startTick, lastTick, received, lastReceived, lastPercent, lengthKnown, length);
    });
  }
  int error = 0;
  // A failed final flush turns the transfer into an error, which deletes the file, instead of
  // DL_OK.
  if (!FlushFile(error)) {
    Fail(DL_ERR_READ, error);
    return;
  }
  CloseFile();
  // An abort seen at the very end still reports DL_ABORTED, and the file stays.
  WithOwner([&](CHttpDownload& d) { d.PostFinished(Aborted() ? DL_ABORTED : DL_OK, 0); });
}

// ---- The downloader --------------------------------------------------------------------

CHttpDownload::CHttpDownload() = default;

CHttpDownload::~CHttpDownload() {
  // Stop joins or detaches the thread, so no joinable std::thread is destroyed, which would call
  // std::terminate.
  Stop();
}

void CHttpDownload::Setup(IMessageSink* notify, const std::string& url,
                          const std::string& localPath, const std::string& proxy,
                          const std::string& proxyUser, const std::string& proxyPassword,
                          const std::string& user, const std::string& password, int accessType,
                          int refuseOverwrite, int promptProxyAuth, int promptServerAuth,
                          double rateLimit, int32_t resumeOffset) {
  std::lock_guard lock(m_control);
  StopLocked();  // one transfer at a time: a running one is not left behind
  m_hWndNotify = notify;
  m_strUrl = url;
  m_strLocalPath = localPath;
  m_strProxy = proxy;
  m_strProxyUser = proxyUser;
  m_strProxyPassword = proxyPassword;
  m_strUser = user;
  m_strPassword = password;
  m_nAccessType = accessType;
  m_bRefuseOverwrite = refuseOverwrite;
  m_bPromptProxyAuth = promptProxyAuth;
  m_bPromptServerAuth = promptServerAuth;
  m_dRateLimit = rateLimit;
  m_nResumeOffset = resumeOffset;
  m_nMaxBodyBytes = 0;
  m_strServer.clear();
  m_strObject.clear();
  m_nService = 0;
  m_nPort = 0;
  // Each Setup makes a fresh Transfer. The previous one, even cut loose and still running, keeps
  // its own state through its shared_ptr, and Start refuses a Transfer already started, so each
  // Setup allows one Start.
  m_transfer = std::make_shared<Transfer>();
}

std::string CHttpDownload::Start(bool synchronous) {
  std::unique_lock lock(m_control);
  std::shared_ptr<Transfer> t = m_transfer;
  if (!t || t->started)
    return std::string(kErrNotSetUp);

  // 1. The URL; one without a scheme is taken as plain HTTP.
  UrlParts parts;
  if (!SplitUrl(m_strUrl, parts)) {
    m_strUrl = "http://" + m_strUrl;
    if (!SplitUrl(m_strUrl, parts))
      return FormatText(kErrParseUrl, m_strUrl);
  }
  m_nService = parts.kind;
  m_strServer = parts.server;
  m_strObject = parts.object;
  m_nPort = parts.port;

  // 2. An existing file is only replaced when allowed.
  bool exists = !m_strLocalPath.empty() && LocalFileExists(m_strLocalPath);
  // A nonzero resume offset may use an existing file even when overwriting is refused.
  if (exists && m_nResumeOffset == 0 && m_bRefuseOverwrite)
    return FormatText(kErrFileExists, m_strLocalPath);

  // 3. Kept for a resume, else created anew (an existing file is emptied).
  int error = ENOENT;
  int fd = m_strLocalPath.empty()
               ? -1
               : OpenLocalFile(m_strLocalPath, exists && m_nResumeOffset != 0, error);
  if (fd < 0)
    return FormatText(kErrOpenFile, error);

  // 4. Exactly the first resume-offset bytes stay.
  if (!KeepFirstBytes(fd, m_nResumeOffset, error)) {
    CloseLocalFile(fd);
    return FormatText(kErrSeekFile, error);
  }

  const char* scheme = parts.kind == kUrlKindHttps ? "https://" : "http://";
  t->url = scheme + parts.server + ":" + std::to_string(parts.port) + parts.object;
  t->parts = parts;
  t->localPath = m_strLocalPath;
  t->proxy = m_strProxy;
  t->proxyUser = m_strProxyUser;
  t->proxyPassword = m_strProxyPassword;
  t->user = m_strUser;
  t->password = m_strPassword;
  t->agent = m_strAgent.empty() ? std::string(kDefaultAgent) : m_strAgent;
  t->accessType = m_nAccessType;
  t->promptProxyAuth = m_bPromptProxyAuth != 0;
  t->promptServerAuth = m_bPromptServerAuth != 0;
  t->rateLimit = m_dRateLimit;
  t->resumeOffset = m_nResumeOffset;
  t->lowSpeed = m_lowSpeed;
  t->maxBodyBytes = m_nMaxBodyBytes;
  t->fd = fd;
  t->SetOwner(this);
  t->started = true;
  t->synchronous = synchronous;

  if (synchronous) {
    // The transfer runs here without the control lock, so Stop and RequestAbort from
    // another thread still reach it. Nothing of the downloader is touched afterwards.
    lock.unlock();
    Download(*t);
    t->MarkDone();
    return {};
  }
  try {
    // The lambda holds the transfer by shared_ptr, so its state outlives a Setup that replaces
    // m_transfer, and a thread that is detached.
    m_thread = std::thread([t] {
      Download(*t);
      t->MarkDone();
    });
  } catch (const std::system_error&) {
    t->CloseFile();
    t->started = false;
    t->SetOwner(nullptr);
    return std::string(kErrCreateThread);
  }
  return {};
}

void CHttpDownload::SetLowSpeedBound(LowSpeedBound bound) {
  std::lock_guard lock(m_control);
  m_lowSpeed = bound;
}

void CHttpDownload::SetMaxBodyBytes(uint64_t bytes) {
  std::lock_guard lock(m_control);
  m_nMaxBodyBytes = bytes;
}

void CHttpDownload::StopLocked() {
  std::shared_ptr<Transfer> t = m_transfer;
  if (!t)
    return;
  // A transfer that has already finished is not flagged; it is only waited for and joined.
  if (!t->finished)
    t->abort = true;
  if (t->started && !t->WaitDone(kStopWaitMs)) {
    // It did not end in time: cut the link so it can no longer reach us, and let it
    // finish by itself; it holds what it uses.
    t->CutLink();
    if (m_thread.joinable())
      m_thread.detach();
  } else if (m_thread.joinable()) {
    m_thread.join();
  }
  // The client is released here only while the transfer is still linked; a cut-loose transfer
  // keeps its client until it ends on its own.
  if (!t->cutLoose)
    t->client.reset();
}

void CHttpDownload::Stop() {
  std::lock_guard lock(m_control);
  StopLocked();
}

void CHttpDownload::RequestAbort() {
  std::lock_guard lock(m_control);
  // Only the flag is set and nothing waits, so this can be called while a synchronous Start runs
  // on another thread; the transfer sees the flag at its next step.
  if (m_transfer && !m_transfer->finished)
    m_transfer->abort = true;
}

bool CHttpDownload::Running() const {
  std::lock_guard lock(m_control);
  return m_transfer && m_transfer->started && !m_transfer->finished && !m_transfer->cutLoose;
}

bool CHttpDownload::RunningSynchronously() const {
  std::lock_guard lock(m_control);
  return m_transfer && m_transfer->started && m_transfer->synchronous && !m_transfer->finished &&
         !m_transfer->cutLoose;
}

bool CHttpDownload::Finished() const {
  std::lock_guard lock(m_control);
  return m_transfer && m_transfer->finished;
}

bool CHttpDownload::OnCredentialsRequired(bool, std::string&, std::string&) {
  return false;
}

void CHttpDownload::OnError(uint32_t code, intptr_t detail) {
  // The file is deleted before the code is posted, so the sink never sees a failure code while the
  // partial file is still on disk.
  if (Transfer* t = m_transfer.get()) {
    t->CloseFile();
    RemoveLocalFile(t->localPath);
    t->finished = true;
  }
  if (m_hWndNotify)
    m_hWndNotify->Post(WM_DOWNLOAD_FINISHED, code, detail);
}

void CHttpDownload::PostFinished(uint32_t code, intptr_t detail) {
  if (Transfer* t = m_transfer.get())
    t->finished = true;
  if (m_hWndNotify)
    m_hWndNotify->Post(WM_DOWNLOAD_FINISHED, code, detail);
}

void CHttpDownload::OnProgress(uint32_t, uint32_t& lastTick, uint32_t received,
                               uint32_t& lastReceived, uint32_t& lastPercent, bool lengthKnown,
                               uint32_t length) {
  if (lengthKnown) {
    // The running transfer's offset is used because BeginBody sets it to 0 after a 200 reply,
    // while m_nResumeOffset keeps the value Setup stored.
    uint32_t offset = m_transfer ? static_cast<uint32_t>(m_transfer->resumeOffset)
                                 : static_cast<uint32_t>(m_nResumeOffset);
    uint32_t percent = DownloadPercent(offset, received, length);
    if (percent != lastPercent) {
      if (m_hWndNotify)
        m_hWndNotify->Post(WM_DOWNLOAD_PERCENT, percent, 0);
      lastPercent = percent;
    }
  }
  uint32_t now = TickCount();
  // The unsigned difference stays right across the 32-bit tick wrap. For example, 3000 bytes over
  // 1500 ms posts SpeedWord(3000, 1500) = 195312.
  uint32_t elapsed = now - lastTick;
  if (elapsed > kSpeedIntervalMs) {
    uint32_t word = SpeedWord(received - lastReceived, elapsed);
    lastTick = now;
    lastReceived = received;
    if (m_hWndNotify)
      m_hWndNotify->Post(WM_DOWNLOAD_SPEED, word, static_cast<intptr_t>(received));
  }
}

uint32_t CHttpDownload::TickCount() const {
  using namespace std::chrono;
  // Milliseconds of steady_clock cut to 32 bits; the count wraps about every 49.7 days, and the
  // unsigned differences of its callers absorb that.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace tessaly
