// A window for the window's behaviour to drive in tests: it records what it is told to
// show, answers message boxes, the file chooser and the settings dialog from a script,
// and runs the calls posted to the window on the test's thread when asked (the test's
// thread is the window's thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "window/window_view.h"

namespace tessaly::testing {

class RecordingWindow : public window::IWindowView {
 public:
  using Box = window::MessageBoxRequest;

  // ---- IWindowView ----
  void SetTitle(const std::string& text) override { title = text; }
  void EnableControl(window::ControlId id, bool enable) override {
    enabled[id] = enable;
    enableLog.emplace_back(id, enable);
  }
  void SetFileLabel(const std::string& text) override { fileLabel = text; }
  void SetBarRange(uint32_t lower, uint32_t upper) override {
    barLower = lower;
    barUpper = upper;
  }
  void SetBarPosition(uint32_t position) override { barPosition = position; }
  void SetBarText(const std::string& text) override {
    barText = text;
    barTexts.push_back(text);
  }
  bool ShowMessageBox(const Box& request) override {
    boxes.push_back(request);
    return answer ? answer(request) : true;
  }
  std::string ChooseFile(const std::string& folder) override {
    chooserFolders.push_back(folder);
    return chosenFile;
  }
  int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                         Block& params) override {
    ++settingsDialogs;
    return settingsDialog ? settingsDialog(title, layout, identity, params) : 2;
  }
  void SetTimer(int id, int periodMs) override { timers[id] = periodMs; }
  void KillTimer(int id) override { timers.erase(id); }
  void PostToWindow(std::function<void()> call) override {
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(call));
    m_cv.notify_all();
  }

  // ---- The test's side ----
  // Runs the posted calls, as the window's message loop would, until `done` holds or
  // `timeoutMs` passed. True when `done` held.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      RunPosted();
      if (done())
        return true;
      std::unique_lock lock(m_mutex);
      if (std::chrono::steady_clock::now() >= until)
        return false;
      m_cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return !m_posted.empty(); });
    }
  }
  // Runs what has been posted so far (and what those calls post in turn).
  void RunPosted() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(m_mutex);
        if (m_posted.empty())
          return;
        call = std::move(m_posted.front());
        m_posted.pop_front();
      }
      call();
    }
  }
  bool TimerSet(int id) const { return timers.count(id) != 0; }
  bool Enabled(window::ControlId id) const {
    auto it = enabled.find(id);
    return it == enabled.end() || it->second;  // controls start enabled
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const Box& b : boxes)
      texts.push_back(b.text);
    return texts;
  }

  std::string title;
  std::map<window::ControlId, bool> enabled;
  std::vector<std::pair<window::ControlId, bool>> enableLog;
  std::string fileLabel;
  uint32_t barLower = 0, barUpper = 100, barPosition = 0;
  std::string barText;
  std::vector<std::string> barTexts;
  std::vector<Box> boxes;
  std::function<bool(const Box&)> answer;  // empty: OK / Yes
  std::vector<std::string> chooserFolders;
  std::string chosenFile;
  std::function<int(const std::string&, int, const Block&, Block&)> settingsDialog;
  int settingsDialogs = 0;
  std::map<int, int> timers;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_posted;
};

}  // namespace tessaly::testing
