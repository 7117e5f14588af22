// Read-back verify: after an update the detector is taken again (it restarts after the
// end-update command) and every page the update wrote is read back and compared with
// what was sent. A device's "success" only says its checksum matched what arrived;
// this says what its flash now holds.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "device/hid_cmd.h"

namespace tessaly {

// The pages an update sent, as the flash should now hold them: a page written twice
// (segment 2 running on into segment 3's region) holds what was written last.
class WrittenImage {
 public:
  using Page = std::array<uint8_t, kPageSize>;
  using Key = std::pair<uint8_t, uint32_t>;  // memory selector, page number

  // Records `data` (whole pages) written from `firstPage` of memory `selector`.
  void Add(uint8_t selector, uint32_t firstPage, std::span<const uint8_t> data);
  void Clear() { m_pages.clear(); }

  // In memory order: memory 0 before memory 1, pages ascending.
  const std::map<Key, Page>& Pages() const { return m_pages; }
  size_t PageCount() const { return m_pages.size(); }

 private:
  std::map<Key, Page> m_pages;
};

enum class VerifyStatus {
  kVerified,    // every page read back as it was sent
  kDiffers,     // a page holds other bytes than were sent
  kReadFailed,  // a page could not be read back
  kStopped,     // stopped from outside
};

struct VerifyResult {
  VerifyStatus status = VerifyStatus::kVerified;
  size_t pagesChecked = 0;
  // The first page that differs or could not be read.
  uint8_t selector = 0;
  uint32_t page = 0;
  size_t offset = 0;  // first differing byte in the page
  uint8_t sent = 0;
  uint8_t read = 0;
  bool Verified() const { return status == VerifyStatus::kVerified; }
};

// A page read that failed is tried this many times before the verify gives up on it.
inline constexpr int kVerifyReadAttempts = 3;

// Reads back every page of `image` in memory order and compares it, stopping at the
// first difference. `progress` (may be empty) gets the pages done and the total.
VerifyResult VerifyWrittenImage(CHidCmd& cmd, const WrittenImage& image,
                                const std::atomic<int>* stop = nullptr,
                                const std::function<void(size_t, size_t)>& progress = {});

// "verified (N pages)", or the first page that differs or could not be read:
// "memory 1 page 0x90 offset 0x40: wrote 0x12, read 0xed".
std::string DescribeVerifyResult(const VerifyResult& result);

// Counts the times a detector left or came back, on platforms that tell (the virtual
// ones); elsewhere Supported() is false and presence is polled. Made before the
// update, so the leave at its end is not missed; clears the callback when destroyed.
class PresenceWatch {
 public:
  explicit PresenceWatch(HidPlatform& platform);
  ~PresenceWatch();
  PresenceWatch(const PresenceWatch&) = delete;
  PresenceWatch& operator=(const PresenceWatch&) = delete;

  bool Supported() const { return m_supported; }
  uint64_t Changes() const;
  // Waits until the count passes `seen` or `timeout` runs out; the count then.
  uint64_t WaitPast(uint64_t seen, std::chrono::milliseconds timeout);

 private:
  HidPlatform& m_platform;
  bool m_supported = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  uint64_t m_changes = 0;
};

// How long the detector may take to leave after the end-update answer, and to be
// back after that; a real detector restarts in a few seconds.
struct RestartWaitTimes {
  std::chrono::milliseconds leave{5000};
  std::chrono::milliseconds back{30000};
  std::chrono::milliseconds poll{50};
};

// After the end-update command: closes the device, waits for it to leave (bounded; a
// detector not seen leaving is taken as having restarted unseen) and takes it again
// once it is back: the interface at `path` when given, else any free detector. False
// when it was not back in time, or `stop` was raised meanwhile.
bool RetakeAfterRestart(CHidCmd& cmd, PresenceWatch& watch, const std::string& path,
                        const RestartWaitTimes& times = {}, const std::atomic<int>* stop = nullptr);

}  // namespace tessaly
