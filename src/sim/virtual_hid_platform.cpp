// A HidPlatform over virtual detectors, foreign interfaces and interfaces this user
// may not open.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>

#include "common/utf8_path.h"
#include "sim/virtual_detector.h"

namespace tessaly::sim {
namespace {

constexpr const char* kInterfaceClassGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Passes a host's reads, writes and cancels to a VirtualDetector through its own Link, which
// Attach registers on open and the destructor releases.
class DetectorHandle : public HidHandle {
 public:
  explicit DetectorHandle(std::shared_ptr<VirtualDetector> detector)
      : m_detector(std::move(detector)) {}
  // Detaches only when Attach succeeded, so the handle that Open drops after a failed Attach never
  // detaches a link the detector did not accept.
  ~DetectorHandle() override {
    if (m_attached)
      m_detector->Detach(m_link);
  }
  // The result is kept for the destructor, and Open discards the handle when it is false.
  bool Attach() { return m_attached = m_detector->Attach(m_link); }

  int Read(uint8_t* buf, size_t len, int timeoutMs) override {
    return m_detector->HostRead(m_link, buf, len, timeoutMs);
  }
  int Write(const uint8_t* buf, size_t len) override {
    return m_detector->HostWrite(m_link, buf, len);
  }
  void Cancel() override { m_detector->Cancel(m_link); }

 private:
  std::shared_ptr<VirtualDetector> m_detector;
  VirtualDetector::Link m_link;  // guarded by the detector's mutex
  bool m_attached = false;
};

// Another vendor's device: it takes reports and never sends one.
class SilentHandle : public HidHandle {
 public:
  // Never yields data and always returns -1, after waiting for Cancel or the timeout; a negative
  // timeout waits for Cancel alone. Once cancelled, every later Read returns at once, because the
  // flag is never cleared.
  int Read(uint8_t*, size_t, int timeoutMs) override {
    std::unique_lock lock(m_mutex);
    auto cancelled = [&] { return m_cancelled; };
    if (timeoutMs < 0) {
      m_cv.wait(lock, cancelled);
    } else {
      m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), cancelled);
    }
    return -1;
  }
  // Accepts only a non-empty report whose first byte is zero and reports it as fully written. For
  // example, 65 bytes starting with 0 return 65. After Cancel, every write fails.
  int Write(const uint8_t* buf, size_t len) override {
    std::lock_guard lock(m_mutex);
    if (m_cancelled || !buf || len == 0 || buf[0] != 0)
      return -1;
    return static_cast<int>(len);
  }
  // The flag is set under the mutex before notifying, so a Read between its predicate check and
  // its wait cannot miss the wake-up.
  void Cancel() override {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_cancelled = false;
};

// Pads with zeros to at least `digits` lowercase digits and never truncates. Hex(0x1a, 4) gives
// "001a" and Hex(0x12345, 4) gives "12345".
std::string Hex(uint64_t v, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

// The tag joins the process id and a counter shared by all platforms in the process. With pid
// 0x1f4 and the second platform, it is "1f4&1". It keeps generated delimited paths and foreign
// lock names of different platforms and processes apart.
VirtualHidPlatform::VirtualHidPlatform(HidPathStyle style) : m_style(style) {
  static std::atomic<uint64_t> platforms{0};
  m_instanceTag = Hex(static_cast<uint64_t>(::getpid()), 1) + "&" + Hex(platforms++, 1);
}

// The entries are taken out under the lock and their observers removed after it, as in
// AddDetector.
VirtualHidPlatform::~VirtualHidPlatform() {
  // Detectors may outlive the platform; none may call into it afterwards.
  std::vector<Entry> entries;
  {
    std::lock_guard lock(m_mutex);
    entries.swap(m_entries);
  }
  for (const auto& e : entries)
    if (e.detector)
      e.detector->RemoveObserver(e.observer);
}

// The mutex is also held while DeviceChanged runs the callback, so replacing it waits for a call
// in progress.
void VirtualHidPlatform::SetDeviceChangeCallback(std::function<void()> callback) {
  std::lock_guard lock(m_callbackMutex);
  m_callback = std::move(callback);
}

// Reached from the observer that AddDetector registers on each detector. With no callback set, the
// notice is dropped.
void VirtualHidPlatform::DeviceChanged() {
  std::lock_guard lock(m_callbackMutex);
  if (m_callback)
    m_callback();
}

// For example, vendor 0x1234, product 5 and instance "7&1f4&1&0&0003" give
// \\?\hid#vid_1234&pid_0005#7&1f4&1&0&0003# followed by kInterfaceClassGuid.
std::string VirtualHidPlatform::DelimitedPath(uint16_t vendor, uint16_t product,
                                              std::string_view instance) {
  return "\\\\?\\hid#vid_" + Hex(vendor, 4) + "&pid_" + Hex(product, 4) + "#" +
         std::string(instance) + "#" + kInterfaceClassGuid;
}

// Reads m_entries and m_nextId, so it runs under m_mutex, as both callers hold it. Every call uses
// up an id, even when the path does not show it.
std::string VirtualHidPlatform::GeneratedPath(uint16_t vendor, uint16_t product,
                                              const VirtualDetector* detector) {
  uint64_t id = m_nextId++;
  if (m_style == HidPathStyle::kDelimited) {
    // A detector's path follows from its lock name, so two processes on one state
    // folder see the same path and so the same lock.
    std::string instance =
        detector
            ? "7&" + Hex(std::hash<std::string>{}(detector->LockName()) & 0xFFFFFFFF, 8) + "&0&0000"
            : "7&" + m_instanceTag + "&0&" + Hex(id, 4);
    return DelimitedPath(vendor, product, instance);
  }
  // A second detector on folder /s when the id is 3 gets "sim:/s#3". Only the bare folder path is
  // checked for a clash.
  if (detector && !detector->StateFolder().empty()) {
    std::string path = "sim:" + PathToUtf8(detector->StateFolder());
    for (const auto& e : m_entries)
      if (e.path == path)
        return path + "#" + std::to_string(id);
    return path;
  }
  return (detector ? "sim:" : "sim-other:") + std::to_string(id);
}

// A null detector adds nothing and returns an empty path. A given path is used as is, without a
// check for duplicates. The observer id is kept so Remove and the destructor can unregister it.
std::string VirtualHidPlatform::AddDetector(std::shared_ptr<VirtualDetector> detector,
                                            std::string path) {
  if (!detector)
    return {};
  // Registered outside the platform's lock: a notice in flight holds the detector's
  // observer lock and may call a callback that asks this platform something.
  const uint64_t observer = detector->AddObserver([this] { DeviceChanged(); });
  std::lock_guard lock(m_mutex);
  if (path.empty())
    path = GeneratedPath(kSimVendorId, kSimProductId, detector.get());
  Entry entry;
  entry.path = path;
  entry.kind = Kind::kDetector;
  entry.lockName = detector->LockName();
  entry.observer = observer;
  entry.detector = std::move(detector);
  m_entries.push_back(std::move(entry));
  return path;
}

std::string VirtualHidPlatform::AddForeign(uint16_t vendor, uint16_t product, std::string path) {
  return AddInterface(Kind::kForeign, vendor, product, std::move(path));
}

std::string VirtualHidPlatform::AddDenied(uint16_t vendor, uint16_t product, std::string path) {
  return AddInterface(Kind::kDenied, vendor, product, std::move(path));
}

// The lock name joins the instance tag and the path, such as "sim-other:1f4&1:sim-other:2", so
// these interfaces never share a lock with another platform's.
std::string VirtualHidPlatform::AddInterface(Kind kind, uint16_t vendor, uint16_t product,
                                             std::string path) {
  std::lock_guard lock(m_mutex);
  if (path.empty())
    path = GeneratedPath(vendor, product, nullptr);
  Entry entry;
  entry.path = path;
  entry.kind = kind;
  entry.vendor = vendor;
  entry.product = product;
  entry.lockName = "sim-other:" + m_instanceTag + ":" + path;
  m_entries.push_back(std::move(entry));
  return path;
}

// Removes only the first entry with this path. Moving the entry out keeps its detector alive until
// its observer is removed.
bool VirtualHidPlatform::Remove(const std::string& path) {
  Entry removed;
  {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.path == path; });
    if (it == m_entries.end())
      return false;
    removed = std::move(*it);
    m_entries.erase(it);
  }
  // Outside the platform's lock, as in AddDetector.
  if (removed.detector)
    removed.detector->RemoveObserver(removed.observer);
  return true;
}

// Ignores whether the detector is plugged. Returns null for foreign and denied entries, as well as
// for unknown paths.
std::shared_ptr<VirtualDetector> VirtualHidPlatform::Detector(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  for (const auto& e : m_entries)
    if (e.path == path)
      return e.detector;
  return nullptr;
}

// Goes by insertion order, whether the detector is plugged or not.
std::shared_ptr<VirtualDetector> VirtualHidPlatform::FirstDetector() const {
  std::lock_guard lock(m_mutex);
  for (const auto& e : m_entries)
    if (e.detector)
      return e.detector;
  return nullptr;
}

// Only the first entry with the path counts, so an unplugged detector hides any later entry
// sharing its path. The copy lets callers such as Open act after the lock is released.
bool VirtualHidPlatform::FindPresent(const std::string& path, Entry& out) const {
  std::lock_guard lock(m_mutex);
  for (const auto& e : m_entries) {
    if (e.path != path)
      continue;
    if (e.detector && !e.detector->IsPlugged())
      return false;
    out = e;
    return true;
  }
  return false;
}

// Lists entries in insertion order and leaves out only unplugged detectors. Denied interfaces stay
// listed, so CheckAccess can report them.
std::vector<HidInterfaceInfo> VirtualHidPlatform::Enumerate() {
  std::lock_guard lock(m_mutex);
  std::vector<HidInterfaceInfo> out;
  for (const auto& e : m_entries) {
    if (e.detector && !e.detector->IsPlugged())
      continue;
    out.push_back({e.path, e.vendor, e.product});
  }
  return out;
}

bool VirtualHidPlatform::GetAttributes(const std::string& path, uint16_t& vendorId,
                                       uint16_t& productId) {
  Entry e;
  if (!FindPresent(path, e))
    return false;
  vendorId = e.vendor;
  productId = e.product;
  return true;
}

// The access mode is ignored. Each foreign open gets its own SilentHandle, so cancelling one does
// not affect another.
std::unique_ptr<HidHandle> VirtualHidPlatform::Open(const std::string& path, HidAccess) {
  Entry e;
  if (!FindPresent(path, e))
    return nullptr;
  switch (e.kind) {
    case Kind::kDetector: {
      auto handle = std::make_unique<DetectorHandle>(e.detector);
      if (!handle->Attach())
        return nullptr;
      return handle;
    }
    case Kind::kForeign:
      return std::make_unique<SilentHandle>();
    case Kind::kDenied:
      break;
  }
  return nullptr;
}

// True for denied interfaces too; only CheckAccess tells them apart.
bool VirtualHidPlatform::CanOpen(const std::string& path) {
  Entry e;
  return FindPresent(path, e);
}

// kOk does not promise that Open succeeds, since attaching to a detector can still fail.
HidOpenStatus VirtualHidPlatform::CheckAccess(const std::string& path) {
  Entry e;
  if (!FindPresent(path, e))
    return HidOpenStatus::kGone;
  return e.kind == Kind::kDenied ? HidOpenStatus::kPermissionDenied : HidOpenStatus::kOk;
}

// Matches by path alone, plugged or not. Returns an empty name for an unknown path.
std::string VirtualHidPlatform::DeviceLockName(const HidInterfaceInfo& info) {
  std::lock_guard lock(m_mutex);
  for (const auto& e : m_entries)
    if (e.path == info.path)
      return e.lockName;
  return {};
}

}  // namespace tessaly::sim
