// The device side of the command protocol.
//
// An unfinished exchange: while a write command is receiving its pages, a report whose
// payload is a well-formed packet of a known command followed by the 0xCC fill cannot
// be data a host meant to send in the middle of a page; it abandons the pending write
// (nothing of it is stored) and is taken as a new command. Every new command also
// drops input reports of an earlier exchange that the host never read, so a host that
// gave up on an exchange starts the next one in step. When the host closes its last
// handle the link is reset the same way, as unread reports die with the handle.
#include "sim/virtual_detector.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "common/bytes.h"
#include "sim/mapped_file.h"
#include "update/checksum.h"

namespace tessaly::sim {
namespace {

constexpr uint8_t kPacketLengthByte = 23;
constexpr uint8_t kFill = 0xCC;
constexpr char kSignature[] = "HIDC";
constexpr size_t kOffA = 2, kOffB = 6, kOffC = 10, kOffD = 14, kOffE = 15, kOffSignature = 19,
                 kOffChecksum = 23;
constexpr size_t kReportsPerPage = kSimPageBytes / kSimPayloadBytes;

bool PacketValid(const uint8_t* p) {
  return p[1] == kPacketLengthByte && std::memcmp(p + kOffSignature, kSignature, 4) == 0 &&
         LoadU32LE(p + kOffChecksum) == ByteSum(std::span<const uint8_t>(p, kOffChecksum));
}

bool KnownCode(uint8_t code) {
  return code == kCodeReadPage || code == kCodeWritePages || code == kCodeCommit ||
         code == kCodeQueryFirmware || code == kCodeEndUpdate;
}

// A payload that can only be a command report: see the comment at the top.
bool LooksLikeCommand(const uint8_t* payload) {
  if (!KnownCode(payload[0]) || !PacketValid(payload))
    return false;
  return std::all_of(payload + kSimPacketBytes, payload + kSimPayloadBytes,
                     [](uint8_t b) { return b == kFill; });
}

void SealPacket(uint8_t* p) {
  StoreU32LE(p + kOffChecksum, ByteSum(std::span<const uint8_t>(p, kOffChecksum)));
}

std::string InMemoryLockName() {
  static std::atomic<uint64_t> counter{0};
  return "sim-mem:" + std::to_string(::getpid()) + ":" + std::to_string(counter++);
}

}  // namespace

// ---- Report clock ----

void ReportClock::SetDelay(std::chrono::microseconds delay) {
  std::lock_guard lock(m_mutex);
  m_delay = delay;
  m_running = false;
}

std::chrono::microseconds ReportClock::Delay() const {
  std::lock_guard lock(m_mutex);
  return m_delay;
}

ReportClock::Clock::time_point ReportClock::Due(Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_delay.count() <= 0)
    return now;
  // The first report of a run takes one delay; every later one is due one delay after
  // the one before, or at once when the host comes later than that.
  m_lastDue = m_running ? std::max(m_lastDue + m_delay, now) : now + m_delay;
  m_running = true;
  return m_lastDue;
}

// ---- Detector ----

VirtualDetector::VirtualDetector() : m_lockName(InMemoryLockName()) {
  m_mem0.buffer.assign(size_t{kMemory0Pages} * kSimPageBytes, 0xFF);
  m_mem1.buffer.assign(size_t{kMemory1Pages} * kSimPageBytes, 0xFF);
}

VirtualDetector::VirtualDetector(Profile profile) : VirtualDetector() {
  ApplyProfile(profile);
}

VirtualDetector::~VirtualDetector() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    ++m_restartEpoch;
    m_cv.notify_all();
  }
  std::lock_guard lock(m_threadMutex);
  if (m_restartThread.joinable()) {
    // An observer that dropped the last reference runs on the restart thread itself.
    if (m_restartThread.get_id() == std::this_thread::get_id())
      m_restartThread.detach();
    else
      m_restartThread.join();
  }
}

void VirtualDetector::ApplyProfile(Profile profile) {
  std::lock_guard lock(m_mutex);
  FillProfileLocked(profile);
}

void VirtualDetector::FillProfileLocked(Profile profile) {
  const std::span<uint8_t> mem0 = m_mem0.Bytes(), mem1 = m_mem1.Bytes();
  std::fill(mem0.begin(), mem0.end(), 0xFF);
  std::fill(mem1.begin(), mem1.end(), 0xFF);
  auto identity = ProfileIdentityBlock(profile);
  auto params = ProfileParameterBlock(profile);
  std::copy(identity.begin(), identity.end(), mem0.begin() + size_t{kIdentityPage} * kSimPageBytes);
  std::copy(params.begin(), params.end(), mem0.begin() + size_t{kParameterPage} * kSimPageBytes);
  StoreU32LE(mem1.data() + size_t{kDatabaseDatePage} * kSimPageBytes, kDefaultDateCode);
  SetFirmwareLocked(kDefaultFirmware);
}

std::span<uint8_t> VirtualDetector::MemoryStore::Bytes() {
  return file ? file->Bytes() : std::span<uint8_t>(buffer);
}

std::span<const uint8_t> VirtualDetector::MemoryStore::Bytes() const {
  return file ? file->Bytes() : std::span<const uint8_t>(buffer);
}

std::span<uint8_t> VirtualDetector::MemoryFor(int selector) {
  if (selector == 0)
    return m_mem0.Bytes();
  if (selector == 1)
    return m_mem1.Bytes();
  return {};
}

std::span<const uint8_t> VirtualDetector::MemoryFor(int selector) const {
  if (selector == 0)
    return m_mem0.Bytes();
  if (selector == 1)
    return m_mem1.Bytes();
  return {};
}

std::span<uint8_t> VirtualDetector::Memory(int selector) {
  std::lock_guard lock(m_mutex);
  return MemoryFor(selector);
}

std::span<const uint8_t> VirtualDetector::MemoryView(int selector) const {
  std::lock_guard lock(m_mutex);
  return MemoryFor(selector);
}

bool VirtualDetector::ReadPage(int selector, uint32_t page,
                               std::span<uint8_t, kSimPageBytes> out) const {
  std::lock_guard lock(m_mutex);
  const auto mem = MemoryFor(selector);
  if (page >= mem.size() / kSimPageBytes)
    return false;
  std::ranges::copy(mem.subspan(size_t{page} * kSimPageBytes, kSimPageBytes), out.begin());
  return true;
}

bool VirtualDetector::WritePage(int selector, uint32_t page,
                                std::span<const uint8_t, kSimPageBytes> data) {
  std::lock_guard lock(m_mutex);
  const auto mem = MemoryFor(selector);
  if (page >= mem.size() / kSimPageBytes)
    return false;
  std::ranges::copy(data, mem.begin() + static_cast<ptrdiff_t>(size_t{page} * kSimPageBytes));
  return true;
}

uint32_t VirtualDetector::Firmware() const {
  std::lock_guard lock(m_mutex);
  return m_firmware;
}

void VirtualDetector::SetFirmware(uint32_t firmware) {
  std::lock_guard lock(m_mutex);
  SetFirmwareLocked(firmware);
}

void VirtualDetector::AddFault(const Fault& fault) {
  std::lock_guard lock(m_mutex);
  ArmedFault armed{fault, 0, false};
  switch (fault.kind) {
    case FaultKind::kWriteFail:
      armed.base = m_writeAttempts;
      break;
    case FaultKind::kReadFail:
    case FaultKind::kStall:
      armed.base = m_readAttempts;
      break;
    case FaultKind::kBadChecksum:
    case FaultKind::kBadLength:
    case FaultKind::kBadSignature:
    case FaultKind::kBadStatus:
      armed.base = m_counters.answers;
      break;
    case FaultKind::kUnplug:
      armed.base = m_transfers;
      break;
    case FaultKind::kCorruptWrite:
      armed.base = m_dataReports;
      break;
  }
  m_faults.push_back(armed);
}

void VirtualDetector::ClearFaults() {
  std::lock_guard lock(m_mutex);
  m_faults.clear();
  m_cv.notify_all();  // a read held by a stall may now see its report
}

void VirtualDetector::SetDelayUs(uint32_t delayUs) {
  m_clock.SetDelay(std::chrono::microseconds(delayUs));
}

void VirtualDetector::SetRestartDelayMs(uint32_t delayMs) {
  std::lock_guard lock(m_mutex);
  m_restartMs = delayMs;
}

void VirtualDetector::LeaveLocked() {
  if (m_plugged)
    ++m_presenceChanges;
  m_plugged = false;
  ++m_generation;
  ResetExchangeLocked();
  m_cv.notify_all();
}

void VirtualDetector::ComeBackLocked() {
  if (m_plugged)
    return;
  m_plugged = true;
  ++m_presenceChanges;
  ResetExchangeLocked();
}

void VirtualDetector::Unplug() {
  {
    std::lock_guard lock(m_mutex);
    ++m_restartEpoch;
    LeaveLocked();
  }
  NotifyIfChanged();
}

void VirtualDetector::Replug() {
  {
    std::lock_guard lock(m_mutex);
    ++m_restartEpoch;
    m_cv.notify_all();  // a pending return from a restart is void now
    ComeBackLocked();
  }
  NotifyIfChanged();
}

bool VirtualDetector::IsPlugged() const {
  std::lock_guard lock(m_mutex);
  return m_plugged;
}

uint64_t VirtualDetector::AddObserver(std::function<void()> observer) {
  std::lock_guard lock(m_observerMutex);
  const uint64_t id = m_nextObserver++;
  m_observers.emplace_back(id, std::move(observer));
  return id;
}

void VirtualDetector::RemoveObserver(uint64_t id) {
  std::lock_guard lock(m_observerMutex);
  std::erase_if(m_observers, [id](const auto& o) { return o.first == id; });
}

void VirtualDetector::NotifyIfChanged() {
  // Taken first, so notices leave in the order the changes were made.
  std::lock_guard observers(m_observerMutex);
  uint64_t changes = 0;
  {
    std::lock_guard lock(m_mutex);
    changes = std::exchange(m_presenceChanges, 0);
  }
  for (; changes > 0; --changes)
    for (const auto& [id, observer] : m_observers)
      observer();
}

void VirtualDetector::StartRestart(std::chrono::steady_clock::time_point back, uint64_t epoch) {
  std::lock_guard threadLock(m_threadMutex);
  // A thread of an earlier restart has seen its epoch pass and is ending.
  if (m_restartThread.joinable())
    m_restartThread.join();
  m_restartThread = std::thread([this, back, epoch] {
    {
      std::unique_lock lock(m_mutex);
      if (m_cv.wait_until(lock, back, [&] { return m_stopping || m_restartEpoch != epoch; }))
        return;
      ComeBackLocked();
    }
    NotifyIfChanged();
  });
}

DetectorCounters VirtualDetector::Counters() const {
  std::lock_guard lock(m_mutex);
  return m_counters;
}

std::string VirtualDetector::LastError() const {
  std::lock_guard lock(m_mutex);
  return m_lastError;
}

// ---- Host side ----

void VirtualDetector::PaceReport() {
  const auto now = ReportClock::Clock::now();
  const auto due = m_clock.Due(now);
  if (due > now)
    std::this_thread::sleep_until(due);
}

bool VirtualDetector::Attach(Link& link) {
  std::lock_guard lock(m_mutex);
  if (!m_plugged)
    return false;
  if (m_openLinks == 0 && !m_folder.empty()) {
    std::string error;
    if (!TakeStateLocked(error)) {
      m_lastError = error;
      return false;
    }
  }
  link.cancelled = false;
  link.generation = m_generation;
  ++m_openLinks;
  return true;
}

void VirtualDetector::Detach(Link& link) {
  std::lock_guard lock(m_mutex);
  link.cancelled = true;
  if (m_openLinks > 0 && --m_openLinks == 0)
    ResetExchangeLocked();
  m_cv.notify_all();
}

void VirtualDetector::Cancel(Link& link) {
  std::lock_guard lock(m_mutex);
  link.cancelled = true;
  m_cv.notify_all();
}

bool VirtualDetector::LinkUsable(const Link& link) const {
  return !link.cancelled && m_plugged && link.generation == m_generation;
}

bool VirtualDetector::FaultFiresLocked(FaultKind kind, uint64_t counter) {
  bool fires = false;
  for (auto& armed : m_faults) {
    if (armed.fault.kind == kind && !armed.fired && counter - armed.base == armed.fault.count) {
      armed.fired = true;
      fires = true;
    }
  }
  return fires;
}

void VirtualDetector::CountTransferLocked() {
  ++m_transfers;
  for (auto& armed : m_faults) {
    if (armed.fault.kind == FaultKind::kUnplug && !armed.fired &&
        m_transfers - armed.base >= armed.fault.count) {
      armed.fired = true;
      ++m_restartEpoch;
      LeaveLocked();
    }
  }
}

int VirtualDetector::HostWrite(Link& link, const uint8_t* buf, size_t len) {
  PaceReport();
  int result = -1;
  bool changed = false;
  {
    std::lock_guard lock(m_mutex);
    if (!LinkUsable(link))
      return -1;
    ++m_writeAttempts;
    if (FaultFiresLocked(FaultKind::kWriteFail, m_writeAttempts))
      return -1;
    // The device takes whole reports of report ID 0 only.
    if (!buf || len != kSimReportBytes || buf[0] != 0)
      return -1;
    ++m_counters.reportsWritten;
    const uint8_t* payload = buf + 1;
    if (m_pending.active && !LooksLikeCommand(payload)) {
      HandleDataLocked(payload);
    } else {
      HandleCommandLocked(payload);
    }
    CountTransferLocked();
    m_cv.notify_all();
    result = static_cast<int>(len);
    changed = m_presenceChanges != 0;  // the unplug fault
  }
  if (changed)
    NotifyIfChanged();
  return result;
}

int VirtualDetector::HostRead(Link& link, uint8_t* buf, size_t len, int timeoutMs) {
  PaceReport();
  int result = -1;
  bool changed = false;
  bool comesBackLater = false;
  std::chrono::steady_clock::time_point back;
  uint64_t epoch = 0;
  {
    std::unique_lock lock(m_mutex);
    if (!LinkUsable(link) || !buf || len == 0)
      return -1;
    uint64_t attempt = ++m_readAttempts;
    if (FaultFiresLocked(FaultKind::kReadFail, attempt)) {
      if (!m_input.empty())
        m_input.pop_front();
      return -1;
    }
    auto stalled = [&] {
      return std::any_of(m_faults.begin(), m_faults.end(), [&](const ArmedFault& f) {
        return f.fault.kind == FaultKind::kStall && attempt - f.base >= f.fault.count;
      });
    };
    auto ready = [&] { return !LinkUsable(link) || (!m_input.empty() && !stalled()); };
    if (timeoutMs < 0) {
      m_cv.wait(lock, ready);
    } else {
      m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    if (!LinkUsable(link) || m_input.empty() || stalled())
      return -1;
    size_t n = std::min(len, kSimReportBytes);
    std::memcpy(buf, m_input.front().data(), n);
    m_input.pop_front();
    ++m_counters.reportsRead;
    CountTransferLocked();
    result = static_cast<int>(n);
    if (m_endAnswerQueued && m_input.empty() && m_plugged) {
      // The host has the end-update's answer: the device restarts.
      ++m_counters.restarts;
      epoch = ++m_restartEpoch;
      LeaveLocked();
      back = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_restartMs);
      comesBackLater = m_restartMs != 0;
      if (!comesBackLater)
        ComeBackLocked();
    }
    changed = m_presenceChanges != 0;
  }
  if (changed)
    NotifyIfChanged();
  if (comesBackLater)
    StartRestart(back, epoch);
  return result;
}

void VirtualDetector::ResetExchangeLocked() {
  m_pending = PendingWrite{};
  m_input.clear();
  m_endAnswerQueued = false;
}

void VirtualDetector::QueueReportLocked(const uint8_t* payload, size_t len) {
  std::array<uint8_t, kSimReportBytes> report{};
  std::memcpy(report.data() + 1, payload, std::min(len, kSimPayloadBytes));
  m_input.push_back(report);
}

void VirtualDetector::QueueAnswerLocked(uint8_t code, uint32_t status, uint32_t result) {
  uint64_t n = ++m_counters.answers;
  bool badChecksum = FaultFiresLocked(FaultKind::kBadChecksum, n);
  bool badLength = FaultFiresLocked(FaultKind::kBadLength, n);
  bool badSignature = FaultFiresLocked(FaultKind::kBadSignature, n);
  bool badStatus = FaultFiresLocked(FaultKind::kBadStatus, n);

  uint8_t p[kSimPacketBytes] = {};
  p[0] = code;
  p[1] = badLength ? kPacketLengthByte - 1 : kPacketLengthByte;
  StoreU32LE(p + kOffA, badStatus ? static_cast<uint32_t>(kStatusInjected) : status);
  StoreU32LE(p + kOffB, result);
  std::memcpy(p + kOffSignature, badSignature ? "HIDX" : kSignature, 4);
  SealPacket(p);
  // Each corruption alone: the other checks of the packet still pass.
  if (badChecksum)
    StoreU32LE(p + kOffChecksum, LoadU32LE(p + kOffChecksum) + 1);
  QueueReportLocked(p, sizeof p);
}

void VirtualDetector::HandleCommandLocked(const uint8_t* p) {
  ResetExchangeLocked();
  const uint8_t code = p[0];
  if (!PacketValid(p)) {
    ++m_counters.malformedPackets;
    QueueAnswerLocked(code, kStatusBadPacket, 0);
    return;
  }
  ++m_counters.commands[code];
  const uint32_t a = LoadU32LE(p + kOffA);
  const uint32_t b = LoadU32LE(p + kOffB);
  const uint32_t c = LoadU32LE(p + kOffC);
  const uint8_t d = p[kOffD];
  const uint32_t e = LoadU32LE(p + kOffE);
  const bool confirmed = a == kConfirmPairA && b == kConfirmPairB;

  auto rangeOk = [&](uint64_t first, uint64_t count) {
    return first + count <= MemoryFor(d).size() / kSimPageBytes;
  };

  switch (code) {
    case kCodeReadPage: {
      // The data phase always runs, so a host reading four data reports and then the
      // answer stays in step; a refused read sends zeros and a failing answer.
      uint8_t page[kSimPageBytes] = {};
      uint32_t status = kStatusOk;
      if (b != 1) {
        status = kStatusBadArgument;
      } else if (!rangeOk(a, 1)) {
        status = kStatusBadAddress;
      } else {
        std::memcpy(page, MemoryFor(d).data() + size_t{a} * kSimPageBytes, kSimPageBytes);
      }
      for (size_t i = 0; i < kReportsPerPage; ++i)
        QueueReportLocked(page + i * kSimPayloadBytes, kSimPayloadBytes);
      QueueAnswerLocked(code, status, 0);
      return;
    }
    case kCodeWritePages: {
      m_pending.code = code;
      m_pending.firstPage = a;
      m_pending.c = c;
      m_pending.selector = d;
      m_pending.e = e;
      m_pending.reportsLeft = uint64_t{b} * kReportsPerPage;
      // Checked before any data arrives, so nothing is allocated on the strength of
      // an unchecked count; a refused write still takes its data to stay in step.
      if (!rangeOk(a, b)) {
        m_pending.status = kStatusBadAddress;
      } else if (c > uint64_t{b} * kSimPageBytes) {
        m_pending.status = kStatusBadArgument;
      } else {
        m_pending.data.reserve(size_t{b} * kSimPageBytes);
      }
      if (m_pending.reportsLeft == 0) {
        FinishWriteLocked();
      } else {
        m_pending.active = true;
      }
      return;
    }
    case kCodeCommit:
      if (confirmed)
        ++m_counters.commits;
      QueueAnswerLocked(code, confirmed ? kStatusOk : kStatusBadConfirmation, 0);
      return;
    case kCodeQueryFirmware:
      QueueAnswerLocked(code, confirmed ? kStatusOk : kStatusBadConfirmation,
                        confirmed ? m_firmware : 0);
      return;
    case kCodeEndUpdate:
      ++m_counters.endUpdates;
      QueueAnswerLocked(code, kStatusOk, 0);
      m_endAnswerQueued = true;
      return;
    default:
      QueueAnswerLocked(code, kStatusUnknownCommand, 0);
      return;
  }
}

void VirtualDetector::HandleDataLocked(const uint8_t* payload) {
  ++m_dataReports;
  // A lying device: the checksum is taken over what arrived, the flash gets a changed
  // byte, and the answer still says success.
  if (FaultFiresLocked(FaultKind::kCorruptWrite, m_dataReports))
    m_pending.corrupt.push_back(m_pending.data.size());
  if (m_pending.status == kStatusOk)
    m_pending.data.insert(m_pending.data.end(), payload, payload + kSimPayloadBytes);
  if (--m_pending.reportsLeft == 0)
    FinishWriteLocked();
}

void VirtualDetector::FinishWriteLocked() {
  PendingWrite w = std::move(m_pending);
  m_pending = PendingWrite{};
  uint32_t status = w.status;
  if (status == kStatusOk && w.e != 0) {
    const uint32_t sum = w.c == 0 ? ByteSum(w.data) : SegmentChecksum(w.data, w.c);
    if (sum != w.e)
      status = kStatusBadChecksum;
  }
  if (status == kStatusOk && !w.data.empty()) {
    for (size_t offset : w.corrupt)
      w.data[offset] = static_cast<uint8_t>(~w.data[offset]);
    // With a state folder this is the mapped file: kept from this moment on.
    std::ranges::copy(w.data, MemoryFor(w.selector).begin() +
                                  static_cast<ptrdiff_t>(size_t{w.firstPage} * kSimPageBytes));
    m_counters.pagesStored += w.data.size() / kSimPageBytes;
  }
  QueueAnswerLocked(w.code, status, 0);
}

}  // namespace tessaly::sim
