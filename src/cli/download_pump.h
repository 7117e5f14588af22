// The CLI's stand-in for the window's message loop during a transfer: the downloader
// posts from its thread, the command's loop drains the queue and runs the same
// handlers the window runs, on a bar that only keeps its text.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/message_sink.h"
#include "download/download_progress.h"
#include "download/download_road.h"
#include "download/http_download.h"

namespace tessaly::cli {

class TextBar : public IProgressBar {
 public:
  std::string ProgressText() override {
    std::lock_guard lock(m_mutex);
    return m_text;
  }
  void SetProgressText(const std::string& text) override {
    std::lock_guard lock(m_mutex);
    m_text = text;
  }
  void SetProgressBounds(uint32_t, uint32_t) override {}
  void SetProgressPosition(uint32_t) override {}

 private:
  std::mutex m_mutex;
  std::string m_text;
};

class DownloadPump : public IMessageSink {
 public:
  void Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard lock(m_mutex);
    m_queue.push_back({msg, wParam, lParam});
  }

  // Handles what has been posted. Returns the effects of a completion when one was
  // handled (the last one, should there be several).
  std::optional<DownloadWindowEffects> Drain(CHttpDownload& download, DownloadWindowState& state,
                                             IProgressBar& bar) {
    std::deque<Message> queue;
    {
      std::lock_guard lock(m_mutex);
      queue.swap(m_queue);
    }
    std::optional<DownloadWindowEffects> finished;
    for (const Message& m : queue) {
      if (m.msg == WM_DOWNLOAD_FINISHED)
        finished = HandleDownloadFinished(download, state, bar, static_cast<uint32_t>(m.wParam));
      else
        HandleDownloadProgress(state, bar, m.msg, m.wParam, m.lParam);
    }
    return finished;
  }

 private:
  struct Message {
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::mutex m_mutex;
  std::deque<Message> m_queue;
};

}  // namespace tessaly::cli
