// The window as the update worker sees it, recorded: the bar (its text, every text in
// order, bounds, position), the buttons, the message boxes. The worker and the tick
// may call it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "update/worker.h"

namespace tessaly::testing {

struct ShownMessage {
  std::string text, caption;
  MessageIcon icon;
};

class RecordingUpdateView : public IUpdateView {
 public:
  std::string ProgressText() override {
    std::lock_guard lock(m_mutex);
    return m_barText;
  }
  void SetProgressText(const std::string& text) override {
    std::lock_guard lock(m_mutex);
    m_barText = text;
    m_texts.push_back(text);
  }
  void SetProgressBounds(uint32_t lower, uint32_t upper) override {
    std::lock_guard lock(m_mutex);
    m_bounds = {lower, upper};
  }
  void SetProgressPosition(uint32_t position) override {
    std::lock_guard lock(m_mutex);
    m_position = position;
  }
  void EnableUpdate(bool enable) override {
    std::lock_guard lock(m_mutex);
    m_buttons.push_back({'U', enable});
  }
  void EnableSetting(bool enable) override {
    std::lock_guard lock(m_mutex);
    m_buttons.push_back({'S', enable});
  }
  std::string FileLabelText() override {
    std::lock_guard lock(m_mutex);
    return label;
  }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    std::lock_guard lock(m_mutex);
    m_messages.push_back({text, caption, icon});
  }
  void ShowLinkState() override { ++linkStateCalls; }

  std::string BarText() {
    std::lock_guard lock(m_mutex);
    return m_barText;
  }
  // Every text the bar was given, in order.
  std::vector<std::string> Texts() {
    std::lock_guard lock(m_mutex);
    return m_texts;
  }
  std::optional<std::pair<uint32_t, uint32_t>> Bounds() {
    std::lock_guard lock(m_mutex);
    return m_bounds;
  }
  std::vector<std::pair<char, bool>> Buttons() {
    std::lock_guard lock(m_mutex);
    return m_buttons;
  }
  std::vector<ShownMessage> Messages() {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

  std::string label;  // the file label's text
  std::atomic<int> linkStateCalls{0};

 private:
  std::mutex m_mutex;
  std::string m_barText;
  std::vector<std::string> m_texts;
  std::optional<std::pair<uint32_t, uint32_t>> m_bounds;
  uint32_t m_position = 0;
  std::vector<std::pair<char, bool>> m_buttons;
  std::vector<ShownMessage> m_messages;
};

}  // namespace tessaly::testing
