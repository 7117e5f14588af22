// A HidPlatform that passes everything to another one and writes each report that
// crosses it to a trace: "> " + hex for a report written, "< " + hex for a report
// read, one line a report, 130 lowercase hex digits for a full 65-byte report.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "device/forwarding_platform.h"

namespace tessaly {

class ReportTrace {
 public:
  // Opens (truncates) the trace file. Check Ok() afterwards.
  explicit ReportTrace(const std::string& path);
  ~ReportTrace();
  bool Ok() const { return m_file != nullptr; }
  void Line(char direction, const uint8_t* data, size_t len);

 private:
  std::mutex m_mutex;
  std::FILE* m_file = nullptr;
};

class TracingHidPlatform : public ForwardingHidPlatform {
 public:
  TracingHidPlatform(HidPlatform& inner, std::shared_ptr<ReportTrace> trace)
      : ForwardingHidPlatform(inner), m_trace(std::move(trace)) {}

  std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) override;

 private:
  std::shared_ptr<ReportTrace> m_trace;
};

}  // namespace tessaly
