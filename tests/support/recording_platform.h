// A HidPlatform that passes everything, the per-device lock included, to another one
// and keeps each full report the host wrote through it, so a test can read back the
// command packets that went out.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "device/forwarding_platform.h"
#include "device/hid_io.h"

namespace tessaly::testing {

// The plain byte sum, written out longhand.
inline uint32_t RefByteSum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes)
    sum += b;
  return sum;
}

// A command packet as it went out.
struct SentCommand {
  uint8_t code = 0;
  uint32_t a = 0, b = 0, c = 0;
  uint8_t d = 0;
  uint32_t e = 0;
};

class RecordingPlatform : public ForwardingHidPlatform {
 public:
  explicit RecordingPlatform(HidPlatform& inner) : ForwardingHidPlatform(inner) {}

  std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) override {
    auto h = Inner().Open(path, access);
    if (!h)
      return nullptr;
    return std::make_unique<Handle>(std::move(h), *this);
  }

  size_t ReportsWritten() const {
    std::lock_guard lock(m_mutex);
    return m_written.size();
  }
  // The command packets among the written reports, in order.
  std::vector<SentCommand> Commands() const {
    std::lock_guard lock(m_mutex);
    std::vector<SentCommand> out;
    for (const auto& r : m_written) {
      const uint8_t* p = r.data() + 1;
      bool fill = std::all_of(p + 27, p + 64, [](uint8_t b) { return b == 0xCC; });
      if (p[1] != 23 || std::memcmp(p + 19, "HIDC", 4) != 0 || !fill ||
          LoadU32LE(p + 23) != RefByteSum({p, 23}))
        continue;
      out.push_back(
          {p[0], LoadU32LE(p + 2), LoadU32LE(p + 6), LoadU32LE(p + 10), p[14], LoadU32LE(p + 15)});
    }
    return out;
  }
  std::vector<SentCommand> CommandsOf(uint8_t code) const {
    std::vector<SentCommand> out;
    for (const auto& c : Commands())
      if (c.code == code)
        out.push_back(c);
    return out;
  }

 private:
  class Handle : public HidHandle {
   public:
    Handle(std::unique_ptr<HidHandle> inner, RecordingPlatform& owner)
        : m_inner(std::move(inner)), m_owner(owner) {}
    int Read(uint8_t* buf, size_t len, int timeoutMs) override {
      return m_inner->Read(buf, len, timeoutMs);
    }
    int Write(const uint8_t* buf, size_t len) override {
      int n = m_inner->Write(buf, len);
      if (n > 0 && len == kReportSize) {
        std::array<uint8_t, kReportSize> r;
        std::memcpy(r.data(), buf, kReportSize);
        std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_written.push_back(r);
      }
      return n;
    }
    void Cancel() override { m_inner->Cancel(); }

   private:
    std::unique_ptr<HidHandle> m_inner;
    RecordingPlatform& m_owner;
  };

  mutable std::mutex m_mutex;
  std::vector<std::array<uint8_t, kReportSize>> m_written;
};

}  // namespace tessaly::testing
