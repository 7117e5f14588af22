// A HidPlatform that plays back a recording made with TracingHidPlatform (--trace)
// instead of talking to a device: one detector is presented, every report the tool
// writes must equal the next recorded "> " report, and each read returns the next
// recorded "< " report. The first report that differs stops the replay (every later
// transfer fails) and is kept for the caller to name.
//
// What a recording cannot hold, and how the replay stands in for it:
// - A read that timed out leaves no line: a read where the recording has a written
//   report next (or nothing) fails at once, as that read did.
// - The detector's restart after the end-update command: the replay takes the answer
//   to a recorded 0xF9 command as the restart, tells the presence callback that the
//   detector left and came back, and goes on at once, so a tool that waits for the
//   restart (a verify) takes it again without waiting for a clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/hid_platform.h"

namespace tessaly {

struct RecordedReport {
  char direction = '>';  // '>' written by the tool, '<' read by it
  std::vector<uint8_t> bytes;
};

// Parses a trace: one "> HEX" or "< HEX" line a report, blank lines ignored. False
// with the line's number and the reason when a line is neither.
bool ParseReportTrace(const std::string& text, std::vector<RecordedReport>& out,
                      std::string& error);

class ReplayHidPlatform : public HidPlatform {
 public:
  // Reads and parses the recording; null with a one-line reason when it cannot.
  static std::unique_ptr<ReplayHidPlatform> Load(const std::string& utf8Path, std::string& error);
  ReplayHidPlatform(std::vector<RecordedReport> reports, std::string name);
  ~ReplayHidPlatform() override;

  HidPathStyle PathStyle() const override { return HidPathStyle::kOpaque; }
  std::vector<HidInterfaceInfo> Enumerate() override;
  bool GetAttributes(const std::string& path, uint16_t& vendorId, uint16_t& productId) override;
  std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) override;
  bool CanOpen(const std::string& path) override { return path == m_path; }
  HidOpenStatus CheckAccess(const std::string& path) override {
    return path == m_path ? HidOpenStatus::kOk : HidOpenStatus::kGone;
  }
  std::string DeviceLockName(const HidInterfaceInfo& info) override;
  bool SetPresenceCallback(std::function<void()> callback) override;

  const std::string& Path() const { return m_path; }
  // The first difference, e.g. "report 12 differs at byte 5: recorded 0x01, written
  // 0x02"; empty while there is none.
  std::string Mismatch() const;
  // After the command: "N recorded reports were left over, from report K ('>')", or
  // empty when the recording was used to its end.
  std::string Leftover() const;

  // Used by the handles.
  int Write(const uint8_t* buf, size_t len);
  int Read(uint8_t* buf, size_t len);

 private:
  void Differ(std::string text);

  std::vector<RecordedReport> m_reports;
  std::string m_path;
  std::string m_lockName;
  mutable std::mutex m_mutex;
  size_t m_next = 0;
  uint8_t m_lastCode = 0;  // command code of the last command packet written
  std::string m_mismatch;
  std::mutex m_callbackMutex;  // held while the callback runs
  std::function<void()> m_callback;
};

}  // namespace tessaly
