/*
 * Plays a recorded report trace back as if it were a device. ParseReportTrace turns the text into
 * RecordedReport entries, Load reads the file and builds the platform, and each ReplayHandle
 * opened on it passes its transfers to the platform's Write and Read. Those share one cursor,
 * m_next, under m_mutex, so writes and reads from every handle use up the recording in a single
 * order. A write must equal the next '>' entry and a read takes the next '<' entry. The first
 * disagreement is stored, and every later transfer then fails; the answer read after a written
 * end-update command is reported to the presence callback as the detector leaving and coming back.
 */
#include "device/replay_platform.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/bytes.h"
#include "common/utf8_path.h"
#include "device/hid_cmd.h"
#include "device/hid_io.h"

namespace tessaly {
namespace {

// Formats one byte as "0x" and two lowercase hex digits, so 5 gives "0x05"; the six characters and
// the terminator fit in eight.
std::string ByteText(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// Passes its transfers to the shared platform and ignores the read timeout, since the replay
// answers at once. Cancel makes only this handle fail, while other handles on the same platform go
// on.
class ReplayHandle : public HidHandle {
 public:
  explicit ReplayHandle(ReplayHidPlatform& platform) : m_platform(platform) {}
  int Read(uint8_t* buf, size_t len, int) override {
    return m_cancelled ? -1 : m_platform.Read(buf, len);
  }
  int Write(const uint8_t* buf, size_t len) override {
    return m_cancelled ? -1 : m_platform.Write(buf, len);
  }
  void Cancel() override { m_cancelled = true; }

 private:
  ReplayHidPlatform& m_platform;
  std::atomic<bool> m_cancelled{false};
};

}  // namespace

// Clears out first, so on failure out holds the reports parsed before the bad line. The counter
// also counts blank lines, so the number in the error is the file's own line number.
bool ParseReportTrace(const std::string& text, std::vector<RecordedReport>& out,
                      std::string& error) {
  out.clear();
  std::istringstream lines(text);
  std::string line;
  size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Strips a trailing carriage return so a CRLF file parses like an LF one.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    auto bad = [&](const std::string& why) {
      error = "line " + std::to_string(number) + " of the recording " + why;
      return false;
    };
    if (line.size() < 2 || (line[0] != '>' && line[0] != '<') || line[1] != ' ')
      return bad("is not a report (\"> \" or \"< \" and hex digits)");
    const std::string hex = line.substr(2);
    // Each byte is two hex digits, so the text must be of even length and at most 130 digits for a
    // 65-byte report; "abc" (three digits) is rejected here, before any decoding.
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * kReportSize)
      return bad("does not hold between 1 and " + std::to_string(kReportSize) + " bytes in hex");
    auto bytes = BytesFromHex(hex);
    if (!bytes)
      return bad("has a character that is not a hex digit");
    out.push_back({line[0], std::move(*bytes)});
  }
  return true;
}

// Any error is prefixed with the path. The replay is named by the absolute path when it resolves
// and by the path as given otherwise, so the same file reached through different relative paths
// gets the same path and lock name.
std::unique_ptr<ReplayHidPlatform> ReplayHidPlatform::Load(const std::string& utf8Path,
                                                           std::string& error) {
  std::ifstream file(PathFromUtf8(utf8Path), std::ios::binary);
  if (!file) {
    error = "cannot read the recording " + utf8Path;
    return nullptr;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::vector<RecordedReport> reports;
  if (!ParseReportTrace(text.str(), reports, error)) {
    error = utf8Path + ": " + error;
    return nullptr;
  }
  std::error_code ec;
  auto absolute = std::filesystem::absolute(PathFromUtf8(utf8Path), ec);
  return std::make_unique<ReplayHidPlatform>(std::move(reports),
                                             ec ? utf8Path : PathToUtf8(absolute));
}

// The interface path and the lock name are both "replay:" followed by the name.
ReplayHidPlatform::ReplayHidPlatform(std::vector<RecordedReport> reports, std::string name)
    : m_reports(std::move(reports)), m_path("replay:" + name), m_lockName("replay:" + name) {}

ReplayHidPlatform::~ReplayHidPlatform() = default;

// Presents exactly one interface, carrying the detector's vendor and product IDs so that matching
// on IDs finds it.
std::vector<HidInterfaceInfo> ReplayHidPlatform::Enumerate() {
  return {HidInterfaceInfo{m_path, kDetectorVendorId, kDetectorProductId}};
}

bool ReplayHidPlatform::GetAttributes(const std::string& path, uint16_t& vendorId,
                                      uint16_t& productId) {
  if (path != m_path)
    return false;
  vendorId = kDetectorVendorId;
  productId = kDetectorProductId;
  return true;
}

std::unique_ptr<HidHandle> ReplayHidPlatform::Open(const std::string& path, HidAccess) {
  if (path != m_path)
    return nullptr;
  return std::make_unique<ReplayHandle>(*this);
}

std::string ReplayHidPlatform::DeviceLockName(const HidInterfaceInfo&) {
  return m_lockName;
}

// Returns true because the replay reports the restart itself, from Read.
bool ReplayHidPlatform::SetPresenceCallback(std::function<void()> callback) {
  std::lock_guard lock(m_callbackMutex);
  m_callback = std::move(callback);
  return true;
}

std::string ReplayHidPlatform::Mismatch() const {
  std::lock_guard lock(m_mutex);
  return m_mismatch;
}

// Stays empty once a mismatch exists. With 10 reports and m_next at 8 it gives "2 recorded reports
// were left over, from report 9 (...)", naming the direction of that report.
std::string ReplayHidPlatform::Leftover() const {
  std::lock_guard lock(m_mutex);
  if (!m_mismatch.empty() || m_next >= m_reports.size())
    return {};
  const size_t left = m_reports.size() - m_next;
  return std::to_string(left) + " recorded report" + (left == 1 ? " was" : "s were") +
         " left over, from report " + std::to_string(m_next + 1) + " ('" +
         m_reports[m_next].direction + "')";
}

// Keeps only the first difference. Callers already hold m_mutex.
void ReplayHidPlatform::Differ(std::string text) {
  if (m_mismatch.empty())
    m_mismatch = std::move(text);
}

// Checks, in this order, a stopped replay, the end of the recording, the wrong direction, a
// differing byte and a differing length; each of these stops the replay. The cursor moves on only
// after a full match.
int ReplayHidPlatform::Write(const uint8_t* buf, size_t len) {
  std::lock_guard lock(m_mutex);
  if (!m_mismatch.empty())
    return -1;
  const std::string index = "report " + std::to_string(m_next + 1);
  if (m_next >= m_reports.size()) {
    Differ(index + ": the tool wrote a report after the recording's end");
    return -1;
  }
  const RecordedReport& recorded = m_reports[m_next];
  if (recorded.direction != '>') {
    Differ(index + ": the tool wrote a report where the recording reads one");
    return -1;
  }
  // The common prefix is compared first, so a differing byte is named ahead of a length
  // difference; 64 written bytes that equal the first 64 of a 65-byte recording give the length
  // message.
  const size_t common = std::min(len, recorded.bytes.size());
  // std::mismatch returns the first unequal pair; r reaching the end of the common part means
  // every compared byte was equal.
  auto [r, w] = std::mismatch(recorded.bytes.begin(), recorded.bytes.begin() + common, buf);
  if (r != recorded.bytes.begin() + common) {
    const size_t at = static_cast<size_t>(r - recorded.bytes.begin());
    Differ(index + " differs at byte " + std::to_string(at) + ": recorded " + ByteText(*r) +
           ", written " + ByteText(*w));
    return -1;
  }
  if (len != recorded.bytes.size()) {
    Differ(index + " differs in length: recorded " + std::to_string(recorded.bytes.size()) +
           " bytes, written " + std::to_string(len));
    return -1;
  }
  // Only a command packet names a command: a data report may start with any byte.
  m_lastCode = len > kPacketSize && PacketIsValid(buf + 1) ? buf[1] : 0;
  // The cursor advances only here, after the written report has matched completely.
  ++m_next;
  return static_cast<int>(len);
}

// A read is not compared with anything: it copies the next '<' entry and advances the cursor. The
// callback runs after m_mutex is released, so a callback that calls Mismatch or Leftover cannot
// deadlock on the non-recursive mutex.
int ReplayHidPlatform::Read(uint8_t* buf, size_t len) {
  bool restarted = false;
  int n = -1;
  {
    std::lock_guard lock(m_mutex);
    // A read with no recorded report next is one that timed out when recorded.
    if (!m_mismatch.empty() || m_next >= m_reports.size() || m_reports[m_next].direction != '<')
      return -1;
    // Copies at most len bytes, so a 65-byte entry read into a 64-byte buffer returns 64.
    const RecordedReport& recorded = m_reports[m_next++];
    const size_t count = std::min(len, recorded.bytes.size());
    std::copy_n(recorded.bytes.begin(), count, buf);
    n = static_cast<int>(count);
    // The answer to the end-update command: the detector restarts here.
    restarted = m_lastCode == CMD_END_UPDATE;
    // Clearing the code makes the restart fire only for the first read after the end-update write.
    if (restarted)
      m_lastCode = 0;
  }
  if (restarted) {
    // Calls the callback twice in a row, once for leaving and once for coming back.
    // m_callbackMutex is held throughout, so SetPresenceCallback cannot replace the callback in
    // the middle of the call.
    std::lock_guard lock(m_callbackMutex);
    if (m_callback) {
      m_callback();  // left
      m_callback();  // back
    }
  }
  return n;
}

}  // namespace tessaly
