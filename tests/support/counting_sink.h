// The window's handling of the flash progress messages, done at once on the posting
// thread, plus the phase each counted-or-not report was written in (runs collapsed)
// and, when set, a hook called after each of them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "common/message_sink.h"
#include "update/progress.h"

namespace tessaly::testing {

class CountingSink : public IMessageSink {
 public:
  explicit CountingSink(UpdateCounters& counters, std::function<void()> afterReport = {})
      : m_counters(counters), m_afterReport(std::move(afterReport)) {}
  void Post(uint32_t msg, uintptr_t, intptr_t lParam) override {
    if (msg != WM_HID_WRITE_PROGRESS)
      return;
    OnHidWriteProgress(m_counters, lParam);
    uint8_t phase = m_counters.m_updatePhase.load();
    {
      std::lock_guard lock(m_mutex);
      if (m_phases.empty() || m_phases.back() != phase)
        m_phases.push_back(phase);
    }
    if (m_afterReport)
      m_afterReport();
  }
  std::vector<uint8_t> Phases() const {
    std::lock_guard lock(m_mutex);
    return m_phases;
  }

 private:
  UpdateCounters& m_counters;
  std::function<void()> m_afterReport;
  mutable std::mutex m_mutex;
  std::vector<uint8_t> m_phases;
};

}  // namespace tessaly::testing
