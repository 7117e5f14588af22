/*
 * Records the pages an update wrote, then reads each back from the device and compares it, and
 * turns the result into a line of text. PresenceWatch counts presence changes reported through the
 * platform callback, under a mutex with a condition variable so waiters wake on each change.
 * RetakeAfterRestart uses that count, or polling where it is unsupported, to see the device leave
 * and then find it again.
 */
#include "update/verify.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tessaly {

// Only whole pages are kept, so 2.5 pages of data yields pages firstPage and firstPage+1 and the
// half page is dropped; a key written again is overwritten.
void WrittenImage::Add(uint8_t selector, uint32_t firstPage, std::span<const uint8_t> data) {
  for (size_t i = 0; i + kPageSize <= data.size(); i += kPageSize) {
    Page& page = m_pages[{selector, firstPage + static_cast<uint32_t>(i / kPageSize)}];
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(i), kPageSize, page.begin());
  }
}

VerifyResult VerifyWrittenImage(CHidCmd& cmd, const WrittenImage& image,
                                const std::atomic<int>* stop,
                                const std::function<void(size_t, size_t)>& progress) {
  VerifyResult result;
  const size_t total = image.PageCount();
  // The stop flags are checked before each page, so a stop leaves pagesChecked at the pages
  // already compared.
  for (const auto& [key, sent] : image.Pages()) {
    if ((stop && stop->load()) || cmd.m_bAbort.load()) {
      result.status = VerifyStatus::kStopped;
      return result;
    }
    // Set before the read so that a read failure or difference reports this page.
    result.selector = key.first;
    result.page = key.second;
    WrittenImage::Page read{};
    bool got = false;
    // A read counts only when it returns exactly kPageSize bytes.
    for (int attempt = 0; attempt < kVerifyReadAttempts && !got; ++attempt)
      got = cmd.ReadPage(key.second, key.first, read) == static_cast<int>(kPageSize);
    if (!got) {
      result.status = VerifyStatus::kReadFailed;
      return result;
    }
    // Both buffers are kPageSize long, so the first unequal byte gives offset, sent and read
    // together.
    auto [s, r] = std::mismatch(sent.begin(), sent.end(), read.begin());
    if (s != sent.end()) {
      result.status = VerifyStatus::kDiffers;
      result.offset = static_cast<size_t>(s - sent.begin());
      result.sent = *s;
      result.read = *r;
      return result;
    }
    ++result.pagesChecked;
    if (progress)
      progress(result.pagesChecked, total);
  }
  result.status = VerifyStatus::kVerified;
  return result;
}

std::string DescribeVerifyResult(const VerifyResult& r) {
  char text[160];
  switch (r.status) {
    case VerifyStatus::kVerified:
      std::snprintf(text, sizeof text, "verified (%zu pages)", r.pagesChecked);
      break;
    case VerifyStatus::kDiffers:
      std::snprintf(text, sizeof text,
                    "memory %u page 0x%x offset 0x%02zx: wrote 0x%02x, read 0x%02x", r.selector,
                    r.page, r.offset, r.sent, r.read);
      break;
    case VerifyStatus::kReadFailed:
      std::snprintf(text, sizeof text, "memory %u page 0x%x could not be read back", r.selector,
                    r.page);
      break;
    case VerifyStatus::kStopped:
      std::snprintf(text, sizeof text, "stopped after %zu pages", r.pagesChecked);
      break;
  }
  return text;
}

PresenceWatch::PresenceWatch(HidPlatform& platform) : m_platform(platform) {
  // m_supported is what the platform returns for taking the callback; the callback runs on the
  // platform's thread and wakes every waiter.
  m_supported = m_platform.SetPresenceCallback([this] {
    std::lock_guard lock(m_mutex);
    ++m_changes;
    m_cv.notify_all();
  });
}

PresenceWatch::~PresenceWatch() {
  // The callback captures this, so it is cleared before the members go away.
  if (m_supported)
    m_platform.SetPresenceCallback(nullptr);
}

uint64_t PresenceWatch::Changes() const {
  std::lock_guard lock(m_mutex);
  return m_changes;
}

uint64_t PresenceWatch::WaitPast(uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // The predicate makes a change that came before the wait return at once and ignores spurious
  // wakeups.
  m_cv.wait_for(lock, timeout, [&] { return m_changes > seen; });
  return m_changes;
}

bool RetakeAfterRestart(CHidCmd& cmd, PresenceWatch& watch, const std::string& path,
                        const RestartWaitTimes& times, const std::atomic<int>* stop) {
  // Taken before Disconnect, while the device path is still known.
  const std::string oldPath = path.empty() ? cmd.m_io.DevicePath() : path;
  cmd.Disconnect();
  HidPlatform& platform = cmd.m_io.Platform();
  using Clock = std::chrono::steady_clock;
  auto stopped = [&] { return stop && stop->load(); };
  // Waits one poll interval, or less when a presence change comes first.
  auto pause = [&](Clock::time_point until) {
    const auto left = until - Clock::now();
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<Clock::duration>(times.poll, left));
    // A deadline already past gives zero or less, so there is no wait.
    if (wait.count() <= 0)
      return;
    if (watch.Supported())
      watch.WaitPast(watch.Changes(), wait);
    else
      std::this_thread::sleep_for(wait);
  };

  // Gone first: taking it again before it restarted would read from a device about
  // to drop the link.
  const auto leaveBy = Clock::now() + times.leave;
  while (Clock::now() < leaveBy && !stopped()) {
    // Any change since the watch was made counts as leaving; without a watch, an unknown path
    // counts as gone at once.
    const bool gone =
        watch.Supported() ? watch.Changes() > 0 : oldPath.empty() || !platform.CanOpen(oldPath);
    if (gone)
      break;
    pause(leaveBy);
  }

  const auto backBy = Clock::now() + times.back;
  while (!stopped()) {
    if (path.empty() ? cmd.m_io.FindDevice() : cmd.m_io.FindDeviceAt(path)) {
      cmd.m_bLinkOpen = 1;
      return true;
    }
    // The deadline is checked after each search, so at least one search runs unless stop is raised
    // first.
    if (Clock::now() >= backBy)
      return false;
    pause(backBy);
  }
  return false;
}

}  // namespace tessaly
