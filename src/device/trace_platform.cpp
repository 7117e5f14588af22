/*
 * Wraps each handle opened through the inner platform so that every transfer that moves bytes is
 * also written to a shared ReportTrace as one line. A read logs only the bytes it returned, a
 * write logs the whole buffer passed in, and a failed transfer leaves no line. All handles share
 * one trace, which serialises its lines with a mutex.
 */
#include "device/trace_platform.h"

#include "common/bytes.h"
#include "common/utf8_path.h"

namespace tessaly {
namespace {

class TracingHandle : public HidHandle {
 public:
  TracingHandle(std::unique_ptr<HidHandle> inner, std::shared_ptr<ReportTrace> trace)
      : m_inner(std::move(inner)), m_trace(std::move(trace)) {}

  int Read(uint8_t* buf, size_t len, int timeoutMs) override {
    int n = m_inner->Read(buf, len, timeoutMs);
    if (n > 0)
      m_trace->Line('<', buf, static_cast<size_t>(n));
    return n;
  }
  int Write(const uint8_t* buf, size_t len) override {
    int n = m_inner->Write(buf, len);
    if (n > 0)
      m_trace->Line('>', buf, len);
    return n;
  }
  void Cancel() override { m_inner->Cancel(); }

 private:
  std::unique_ptr<HidHandle> m_inner;
  std::shared_ptr<ReportTrace> m_trace;
};

// On Windows the UTF-8 path is widened so that non-ASCII names open; elsewhere it is passed as it
// is.
std::FILE* OpenForWriting(const std::string& utf8Path) {
#ifdef _WIN32
  return _wfopen(PathFromUtf8(utf8Path).c_str(), L"w");
#else
  return std::fopen(utf8Path.c_str(), "w");
#endif
}

}  // namespace

ReportTrace::ReportTrace(const std::string& path) : m_file(OpenForWriting(path)) {}

ReportTrace::~ReportTrace() {
  if (m_file)
    std::fclose(m_file);
}

// Does nothing when the file did not open, so transfers still pass through. Each line is flushed
// at once, so the file is current after every report.
void ReportTrace::Line(char direction, const uint8_t* data, size_t len) {
  std::lock_guard lock(m_mutex);
  if (!m_file)
    return;
  std::string hex = HexString({data, len});
  std::fprintf(m_file, "%c %s\n", direction, hex.c_str());
  std::fflush(m_file);
}

std::unique_ptr<HidHandle> TracingHidPlatform::Open(const std::string& path, HidAccess access) {
  auto handle = Inner().Open(path, access);
  if (!handle)
    return nullptr;
  return std::make_unique<TracingHandle>(std::move(handle), m_trace);
}

}  // namespace tessaly
