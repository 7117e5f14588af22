// The virtual detector: the device side of the command protocol, its two memories,
// its firmware number, a persistent state folder, fault injection, a report clock
// and the restart after an update. Tests, the CLI (--simulate) and demos use it in
// place of the real detector through VirtualHidPlatform.
//
// State folder: mem0.bin and mem1.bin are mapped into memory and shared with the
// files, so an accepted write is in the file the moment its answer is queued and a
// killed process leaves the device exactly as far written as it got. firmware.txt is
// a text file, replaced (temporary file + rename) when the number changes. A folder
// or file this process cannot write is refused when the folder is opened. Nothing in
// the folder changes until this process takes the device (its first open, which
// the host makes under the device lock): only then are missing files created from
// the profile and a firmware number set beforehand written.
//
// Restart: once the host has read the answer to the end-update command (0xF9) the
// detector restarts as a real one does: every open handle dies, it leaves the
// enumeration, and it comes back after the restart delay (1.5 s unless set).
// VirtualHidPlatform tells its owner, from any thread, whenever a detector leaves or
// comes back.
//
// Report clock: with a delay set, report k of a run completes at start + k x delay,
// whatever the sleeps overshoot; a host that comes later than a report's due time
// gets that report at once.
//
// Default profile ("layout3"), what a fresh state folder starts from:
//   firmware number 1008
//   memory 0 (0x200 pages, 128 KiB), erased (0xFF) except:
//     page 0x70   identity block: "Sable Harbor" followed by 244 zero bytes
//     page 0x110  parameter block, layout 3 (unused bytes 0):
//                   0  checksum = ByteSum of bytes 4..62
//                   4  model tag "SH01"
//                   8  program version 215 (signed 32-bit)
//                  16  flags 0xC0 (bit 7 frequency display available, bit 6 on)
//                  18  time zone 1
//                  19  band counts X 1, Ku 1, K 1, Ka 4, laser 1
//                  24  the eight band switches, all 1
//                  48  feature level 0
//                  50  day start 7, 51 night start 19, 52 radar type 0
//                  55  revision 3 (signed 32-bit)
//                  59  marker 0x5A3C9E71
//                  63  frequency table, u16 low/high MHz per band: X 10500-10550,
//                      Ku 13400-13500, K 24050-24250, Ka 33400-33800, 34000-34400,
//                      34600-35000, 35300-35700, laser 0-0
//   memory 1 (0x8000 pages, 8 MiB), erased except:
//     page 0x2DE0 first 4 bytes: date code 1795132800 (2026-11-20 00:00:00 UTC)
// Other profiles change only the blocks of memory 0:
//   layout2         parameter block layout 2: checksum over bytes 4..75, flags 0x40 at
//                   8, time zone 1 at 10, twelve switches 1 at 11..22, day 7 at 24,
//                   night 19 at 25, model tag "SH02" at 28, program version 215 at 32
//   layout2-v73     as layout2 with model tag "V73 "
//   layout1         as layout2 with the checksum over bytes 4..27, model tag "SH00"
//   blank-identity  identity block all 0xFF, layout 3 parameter block
//   foreign-brand   identity block "Kyrin" followed by zero bytes, layout 3 block
//
// Protocol as the device sees it: every output report carries a 27-byte packet at
// payload bytes 0..26 (report bytes 1..27), or 64 data bytes while a write command
// receives its pages. Every exchange ends with one answer packet (same layout: code
// echoed, A = status, B = result) at bytes 1..27 of an input report, the rest 0.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "device/hid_platform.h"

namespace tessaly::sim {

inline constexpr uint16_t kSimVendorId = 0x0416;
inline constexpr uint16_t kSimProductId = 0xB500;
inline constexpr size_t kSimReportBytes = 65;  // report ID + 64 payload bytes
inline constexpr size_t kSimPayloadBytes = 64;
inline constexpr size_t kSimPacketBytes = 27;
inline constexpr size_t kSimPageBytes = 256;
inline constexpr uint32_t kMemory0Pages = 0x200;
inline constexpr uint32_t kMemory1Pages = 0x8000;
inline constexpr uint32_t kDefaultFirmware = 1008;

// Command codes the device understands.
inline constexpr uint8_t kCodeReadPage = 0xF2;
inline constexpr uint8_t kCodeWritePages = 0xF3;
inline constexpr uint8_t kCodeCommit = 0xF4;
inline constexpr uint8_t kCodeQueryFirmware = 0xF7;
inline constexpr uint8_t kCodeEndUpdate = 0xF9;
inline constexpr uint32_t kConfirmPairA = 0x5A3C9E71;
inline constexpr uint32_t kConfirmPairB = 0x6E2B9F47;

// Status (field A) of the device's answers. Anything but kStatusOk is a failure; the
// values only help a reader of a trace.
enum SimStatus : uint32_t {
  kStatusOk = 0,
  kStatusBadPacket = 1,  // length byte, signature or checksum wrong
  kStatusUnknownCommand = 2,
  kStatusBadConfirmation = 3,
  kStatusBadAddress = 4,   // bad selector or pages outside the memory
  kStatusBadChecksum = 5,  // received data does not match field E
  kStatusBadArgument = 6,  // e.g. C larger than the data, read of B != 1 pages
  kStatusInjected = 0xFF,  // bad-status fault
};

// The per-user folder a simulated detector keeps its state in when none is named:
// $XDG_STATE_HOME/tessaly/sim, else ~/.local/state/tessaly/sim, else ./.tessaly-sim.
std::string DefaultStateFolder();

// ---- Profiles ----

enum class Profile {
  kLayout3,
  kLayout2,
  kLayout2V73,
  kLayout1,
  kBlankIdentity,
  kForeignBrand,
  kLayout3DeviceBands,
};

struct ProfileInfo {
  Profile profile;
  std::string_view name;         // as the CLI takes it, e.g. "layout2-v73"
  std::string_view description;  // one line for --help
};

// Every profile, the default (layout3) first.
std::span<const ProfileInfo> Profiles();
bool ParseProfile(std::string_view name, Profile& out, std::string& error);
std::string_view ProfileName(Profile profile);

// The 256-byte blocks a profile puts into memory 0, for tests that compare.
std::array<uint8_t, kSimPageBytes> ProfileParameterBlock(Profile profile);
std::array<uint8_t, kSimPageBytes> ProfileIdentityBlock(Profile profile);
inline constexpr uint32_t kIdentityPage = 0x70;
inline constexpr uint32_t kParameterPage = 0x110;
inline constexpr uint32_t kDatabaseDatePage = 0x2DE0;
inline constexpr uint32_t kDefaultDateCode = 1795132800;  // 2026-11-20 00:00:00 UTC

// ---- Faults ----

enum class FaultKind {
  kWriteFail,     // the Nth report the host writes fails
  kReadFail,      // the Nth report the host reads fails (a report it would take is lost)
  kBadChecksum,   // the Nth answer carries a wrong checksum
  kBadLength,     // the Nth answer carries a wrong length byte
  kBadSignature,  // the Nth answer carries a wrong signature
  kBadStatus,     // the Nth answer carries a non-zero status
  kStall,         // from the Nth host read on, nothing arrives: reads time out
  kUnplug,        // after N reports either way the device is gone
  kCorruptWrite,  // the Nth data report is stored with one byte changed; the answer is success
};

// N counts from 1, from the moment the fault is added.
struct Fault {
  FaultKind kind = FaultKind::kWriteFail;
  uint32_t count = 1;
};

struct FaultKindInfo {
  FaultKind kind;
  std::string_view name;  // "write-fail", ...
  std::string_view description;
};

std::span<const FaultKindInfo> FaultKinds();
// Parses "KIND:N" (N a decimal number from 1). False with a one-line reason on error.
bool ParseFault(std::string_view text, Fault& out, std::string& error);
std::string FormatFault(const Fault& fault);

// ---- The report clock ----

// When each report of the host completes, for a given delay per report. Report k of
// a run completes at start + k x delay: each due time follows from the previous one,
// so the sleeps' overshoot does not add up; when the host itself comes later than
// that, its report is due at once (no earlier than now). Thread-safe.
class ReportClock {
 public:
  using Clock = std::chrono::steady_clock;
  // 0: no delay. A new delay starts a new run.
  void SetDelay(std::chrono::microseconds delay);
  std::chrono::microseconds Delay() const;
  // The moment the report that the host starts at `now` completes.
  Clock::time_point Due(Clock::time_point now);

 private:
  mutable std::mutex m_mutex;
  std::chrono::microseconds m_delay{0};
  bool m_running = false;
  Clock::time_point m_lastDue{};
};

// ---- The detector ----

struct DetectorCounters {
  std::array<uint64_t, 256> commands{};  // well-formed command packets, by code
  uint64_t malformedPackets = 0;         // command reports that failed the packet checks
  uint64_t commits = 0;                  // accepted commits
  uint64_t endUpdates = 0;
  uint64_t restarts = 0;        // restarts begun after an end-update
  uint64_t pagesStored = 0;     // pages written into memory by accepted writes
  uint64_t answers = 0;         // answer packets produced
  uint64_t reportsWritten = 0;  // output reports the device received
  uint64_t reportsRead = 0;     // input reports the host took
  uint64_t CommandsSeen(uint8_t code) const { return commands[code]; }
};

inline constexpr uint32_t kDefaultRestartMs = 1500;

class MappedFile;

// Thread-safe: the host's reader and writer threads, Cancel from a third thread, the
// restart's own thread and a test inspecting the counters may all run at once (one
// mutex, one condition variable). The restart thread is the detector's: it is woken
// and joined when the detector is destroyed.
class VirtualDetector {
 public:
  // Both memories erased (0xFF), firmware 1008, no state folder.
  VirtualDetector();
  // As above, filled from `profile`.
  explicit VirtualDetector(Profile profile);
  ~VirtualDetector();
  VirtualDetector(const VirtualDetector&) = delete;
  VirtualDetector& operator=(const VirtualDetector&) = delete;

  // A detector on the state folder (mem0.bin, mem1.bin, firmware.txt); the folder is
  // created if needed. A file of the wrong size, an unreadable file, an unparsable
  // firmware.txt, or a folder or file this process may not write gives null and a
  // one-line reason in `error`; nothing is written or replaced then. The memory files
  // that exist are mapped at once; missing files are created from `profile` only when
  // the device is first taken (Attach).
  static std::shared_ptr<VirtualDetector> OpenStateFolder(const std::filesystem::path& folder,
                                                          Profile profile, std::string& error);

  // Erases both memories and fills them from `profile` (firmware back to 1008).
  void ApplyProfile(Profile profile);

  // Direct access to memory 0 or 1 (empty span for any other selector), as a hand on
  // the device's flash: not guarded, so use it only while no host exchange runs. With
  // a state folder the bytes are the mapped file's once it is mapped; a span taken
  // before the device first created a missing file keeps the profile's copy.
  std::span<uint8_t> Memory(int selector);
  std::span<const uint8_t> MemoryView(int selector) const;
  // Guarded page copies; false for a bad selector or page.
  bool ReadPage(int selector, uint32_t page, std::span<uint8_t, kSimPageBytes> out) const;
  bool WritePage(int selector, uint32_t page, std::span<const uint8_t, kSimPageBytes> data);

  uint32_t Firmware() const;
  // With a state folder, firmware.txt is rewritten while the device is taken, or when
  // it is next taken.
  void SetFirmware(uint32_t firmware);

  void AddFault(const Fault& fault);
  void ClearFaults();
  // Time each report transfer takes, in microseconds (0: none); see ReportClock.
  void SetDelayUs(uint32_t delayUs);
  // How long a restart after an end-update keeps the device away (0: it is back at
  // once, still as a new connection).
  void SetRestartDelayMs(uint32_t delayMs);

  // Hot-plug: Unplug makes every transfer fail and the interface leave the
  // enumeration; Replug brings it back as a fresh connection (handles opened before
  // stay dead, queued reports and an unfinished exchange are dropped). Either cancels
  // a pending return from a restart.
  void Unplug();
  void Replug();
  bool IsPlugged() const;

  // Called, from whichever thread made the change, each time the device leaves or
  // comes back. Observers run one at a time; after RemoveObserver returns, that one
  // is not running and is not called again. An observer must not add or remove
  // observers itself.
  uint64_t AddObserver(std::function<void()> observer);
  void RemoveObserver(uint64_t id);

  DetectorCounters Counters() const;

  // Name of the per-device lock: "sim:" + the canonical state folder, or a name unique
  // to this in-memory detector, so two processes on one folder exclude each other.
  const std::string& LockName() const { return m_lockName; }
  const std::filesystem::path& StateFolder() const { return m_folder; }

  // Why the device could not last be taken (its state files), or why firmware.txt
  // could not last be written; empty if neither failed.
  std::string LastError() const;

  // ---- Used by the HID handles of VirtualHidPlatform ----

  // One open handle. Transfers through it fail once it is cancelled or the device was
  // unplugged (or restarted) after it was opened.
  struct Link {
    bool cancelled = false;
    uint64_t generation = 0;
  };
  // Registers an open handle. The first open while none is open takes the device:
  // with a state folder, missing files are created and mapped, a firmware number set
  // beforehand is written, and firmware.txt is read. False (with LastError) when that
  // fails or the device is unplugged.
  bool Attach(Link& link);
  // Unregisters a handle; the last one drops unread input.
  void Detach(Link& link);
  void Cancel(Link& link);
  int HostWrite(Link& link, const uint8_t* buf, size_t len);
  int HostRead(Link& link, uint8_t* buf, size_t len, int timeoutMs);

 private:
  struct ArmedFault {
    Fault fault;
    uint64_t base = 0;  // the kind's counter when the fault was added
    bool fired = false;
  };
  // The write command whose data pages are being received.
  struct PendingWrite {
    bool active = false;
    uint8_t code = 0;
    uint32_t firstPage = 0;
    uint64_t reportsLeft = 0;
    uint32_t c = 0;
    uint8_t selector = 0;
    uint32_t e = 0;
    uint32_t status = kStatusOk;  // decided before the data; non-zero: data is dropped
    std::vector<uint8_t> data;
    std::vector<size_t> corrupt;  // offsets in `data` the corrupt-write fault changes
  };
  // A memory's bytes: its state file mapped shared once there is one, else the
  // detector's own buffer.
  struct MemoryStore {
    std::vector<uint8_t> buffer;
    std::unique_ptr<MappedFile> file;
    std::span<uint8_t> Bytes();
    std::span<const uint8_t> Bytes() const;
  };

  // Empty for a selector other than 0 or 1.
  std::span<uint8_t> MemoryFor(int selector);
  std::span<const uint8_t> MemoryFor(int selector) const;
  void FillProfileLocked(Profile profile);
  void SetFirmwareLocked(uint32_t firmware);
  // Waits until the report the host starts now is due on the report clock.
  void PaceReport();
  bool LinkUsable(const Link& link) const;
  void CountTransferLocked();
  bool FaultFiresLocked(FaultKind kind, uint64_t counter);
  void HandleCommandLocked(const uint8_t* payload);
  void HandleDataLocked(const uint8_t* payload);
  void FinishWriteLocked();
  void QueueAnswerLocked(uint8_t code, uint32_t status, uint32_t result);
  void QueueReportLocked(const uint8_t* payload, size_t len);
  void ResetExchangeLocked();
  void LeaveLocked();
  void ComeBackLocked();
  // Runs the observers once for each time the device left or came back since the
  // last call; called with the mutex released.
  void NotifyIfChanged();
  void StartRestart(std::chrono::steady_clock::time_point back, uint64_t epoch);
  // State folder (sim_state.cpp).
  bool TakeStateLocked(std::string& error);
  bool WriteFirmwareLocked(std::string& error);

  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  MemoryStore m_mem0;
  MemoryStore m_mem1;
  uint32_t m_firmware = kDefaultFirmware;
  bool m_firmwareUnwritten = false;  // set while not taken; firmware.txt follows at the take

  std::deque<std::array<uint8_t, kSimReportBytes>> m_input;
  PendingWrite m_pending;
  bool m_endAnswerQueued = false;  // the end-update's answer is the last report queued
  DetectorCounters m_counters;
  uint64_t m_writeAttempts = 0;
  uint64_t m_dataReports = 0;  // data reports of write commands received
  uint64_t m_readAttempts = 0;
  uint64_t m_transfers = 0;
  std::vector<ArmedFault> m_faults;
  ReportClock m_clock;

  bool m_plugged = true;
  uint64_t m_presenceChanges = 0;  // leaves and returns the observers were not yet told of
  uint64_t m_generation = 0;
  int m_openLinks = 0;

  uint32_t m_restartMs = kDefaultRestartMs;
  uint64_t m_restartEpoch = 0;  // a pending return belongs to one epoch
  bool m_stopping = false;
  std::mutex m_threadMutex;  // guards m_restartThread
  std::thread m_restartThread;

  std::mutex m_observerMutex;  // held while observers run
  std::vector<std::pair<uint64_t, std::function<void()>>> m_observers;
  uint64_t m_nextObserver = 1;

  std::filesystem::path m_folder;  // empty: in memory only
  std::string m_lockName;
  std::string m_lastError;
};

// ---- The HID platform ----

// A HidPlatform over virtual detectors and a few kinds of fake interface. Every
// interface's path is chosen by the caller or generated unique to this process, so
// locks of tests running in parallel never meet.
class VirtualHidPlatform : public HidPlatform {
 public:
  explicit VirtualHidPlatform(HidPathStyle style = HidPathStyle::kOpaque);
  ~VirtualHidPlatform() override;

  // A delimited interface path, "\\?\hid#vid_VVVV&pid_PPPP#7&<instance>&0&0000#{guid}",
  // lowercase hex as the system writes it.
  static std::string DelimitedPath(uint16_t vendor, uint16_t product, std::string_view instance);

  // Adds an interface and returns its path (the given one, or a generated one when
  // `path` is empty: "sim:" + state folder or "sim:N" for opaque platforms, a unique
  // delimited path otherwise). Interfaces enumerate in the order they were added.
  std::string AddDetector(std::shared_ptr<VirtualDetector> detector, std::string path = {});
  // An interface of another device: answers the attributes query, opens, never answers.
  std::string AddForeign(uint16_t vendor, uint16_t product, std::string path = {});
  // An interface this user may not open: attributes answer, Open fails,
  // CheckAccess gives kPermissionDenied.
  std::string AddDenied(uint16_t vendor = kSimVendorId, uint16_t product = kSimProductId,
                        std::string path = {});
  bool Remove(const std::string& path);

  // Called, from any thread, whenever one of this platform's detectors leaves the
  // enumeration or comes back (a restart, Unplug, Replug, the unplug fault): a front
  // turns it into its own hot-plug notice on its own thread. Replaces the callback
  // set before; once this returns the former one is not running and is not called
  // again. Null: none. The callback must not set a callback itself.
  void SetDeviceChangeCallback(std::function<void()> callback);

  // The detector at `path`, or null.
  std::shared_ptr<VirtualDetector> Detector(const std::string& path) const;
  // The first detector added, or null.
  std::shared_ptr<VirtualDetector> FirstDetector() const;

  HidPathStyle PathStyle() const override { return m_style; }
  std::vector<HidInterfaceInfo> Enumerate() override;
  bool GetAttributes(const std::string& path, uint16_t& vendorId, uint16_t& productId) override;
  std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) override;
  bool CanOpen(const std::string& path) override;
  HidOpenStatus CheckAccess(const std::string& path) override;
  std::string DeviceLockName(const HidInterfaceInfo& info) override;
  // The device-change callback above.
  bool SetPresenceCallback(std::function<void()> callback) override {
    SetDeviceChangeCallback(std::move(callback));
    return true;
  }

 private:
  enum class Kind { kDetector, kForeign, kDenied };
  struct Entry {
    std::string path;
    Kind kind = Kind::kDetector;
    uint16_t vendor = kSimVendorId;
    uint16_t product = kSimProductId;
    std::shared_ptr<VirtualDetector> detector;
    uint64_t observer = 0;  // this platform's observer on the detector
    std::string lockName;
  };
  std::string AddInterface(Kind kind, uint16_t vendor, uint16_t product, std::string path);
  std::string GeneratedPath(uint16_t vendor, uint16_t product, const VirtualDetector* detector);
  // Copy of the entry at `path` when it is present (a detector not unplugged).
  bool FindPresent(const std::string& path, Entry& out) const;
  void DeviceChanged();

  HidPathStyle m_style;
  std::mutex m_callbackMutex;  // held while the callback runs
  std::function<void()> m_callback;
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  uint64_t m_nextId = 0;
  std::string m_instanceTag;  // keeps generated paths unique to this process/platform
};

}  // namespace tessaly::sim
