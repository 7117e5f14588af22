// The window's handling of the flash progress messages, done at once on the posting
// thread, plus the phase each counted-or-not report was written in (runs collapsed).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/message_sink.h"
#include "update/progress.h"

namespace tessaly::testing {

class CountingSink : public IMessageSink {
 public:
  explicit CountingSink(UpdateCounters& counters) : m_counters(counters) {}
  void Post(uint32_t msg, uintptr_t, intptr_t lParam) override {
    if (msg != WM_HID_WRITE_PROGRESS)
      return;
    OnHidWriteProgress(m_counters, lParam);
    uint8_t phase = m_counters.m_updatePhase.load();
    std::lock_guard lock(m_mutex);
    if (m_phases.empty() || m_phases.back() != phase)
      m_phases.push_back(phase);
  }
  std::vector<uint8_t> Phases() const {
    std::lock_guard lock(m_mutex);
    return m_phases;
  }

 private:
  UpdateCounters& m_counters;
  mutable std::mutex m_mutex;
  std::vector<uint8_t> m_phases;
};

}  // namespace tessaly::testing
