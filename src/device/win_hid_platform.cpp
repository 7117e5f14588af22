/*
 * Implements the HID services on Windows. Enumeration walks SetupAPI's HID device interfaces,
 * attribute and presence probes open a path with no access rights, and Open creates an overlapped
 * file handle with two manual-reset events. WinHidHandle runs each read or write as an overlapped
 * transfer and waits on both its completion event and its cancel event, so a timeout or a Cancel
 * from another thread ends a blocked transfer. The handle's mutex serialises its transfers, which
 * also keeps two transfers from sharing the one completion event.
 */
#include "device/win_hid_platform.h"

#include <windows.h>

#include <setupapi.h>

// mingw's hidsdi.h declares C functions without a C linkage guard of its own.
extern "C" {
#include <hidsdi.h>
}

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "common/wide.h"

namespace tessaly {
namespace {

// The detector answers a report within milliseconds once the write has gone out; a
// write that the bus has not taken by then has failed. (Reads are bounded by the
// caller's timeout.)
constexpr DWORD kWriteWaitMs = 1000;

// Closes a Win32 handle; INVALID_HANDLE_VALUE and null are both "none".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : m_h(h) {}
  ~UniqueHandle() { Reset(); }
  // A move leaves the source null, so only one owner closes the handle. Move assignment is
  // deleted, so a held handle is never replaced.
  UniqueHandle(UniqueHandle&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&&) = delete;
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  HANDLE Get() const { return m_h; }
  bool Valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
  // Skips both sentinels because CreateFileW signals failure with INVALID_HANDLE_VALUE while
  // CreateEventW signals it with null.
  void Reset() {
    if (Valid())
      ::CloseHandle(m_h);
    m_h = nullptr;
  }

 private:
  HANDLE m_h = nullptr;
};

struct DevInfoDeleter {
  void operator()(void* set) const { ::SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};

// Opens with read and write sharing so that other openers are not shut out. A path that widens to
// nothing yields INVALID_HANDLE_VALUE, the same as a failed CreateFileW.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD flags) {
  std::wstring wide = Widen(path);
  if (wide.empty())
    return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// One open interface. The handle is overlapped so that a read can be bounded in time
// and cancelled from another thread: the wait covers the transfer's completion event
// and a cancel event that Cancel() signals.
class WinHidHandle : public HidHandle {
 public:
  WinHidHandle(UniqueHandle file, UniqueHandle ioEvent, UniqueHandle cancelEvent)
      : m_file(std::move(file)),
        m_ioEvent(std::move(ioEvent)),
        m_cancelEvent(std::move(cancelEvent)) {}

  // A negative timeout becomes 0, so the wait only picks up a transfer that has already finished.
  int Read(uint8_t* buf, size_t len, int timeoutMs) override {
    std::lock_guard lock(m_ioMutex);
    return Transfer(buf, len, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs), false);
  }

  int Write(const uint8_t* buf, size_t len) override {
    std::lock_guard lock(m_ioMutex);
    // The const_cast is only there because Transfer takes a single pointer type for both
    // directions; WriteFile only reads the buffer.
    return Transfer(const_cast<uint8_t*>(buf), len, kWriteWaitMs, true);
  }

  // Sets the flag before the event. A transfer that starts later sees the flag and fails at once,
  // and one already waiting wakes on the event. The manual-reset event is never reset afterwards,
  // so every later wait ends at once as well.
  void Cancel() override {
    m_cancelled = true;
    ::SetEvent(m_cancelEvent.Get());
  }

 private:
  // Rejects a length of 0, and any length that does not fit the DWORD that ReadFile and WriteFile
  // take.
  int Transfer(uint8_t* buf, size_t len, DWORD waitMs, bool write) {
    if (m_cancelled || len == 0 || len > MAXDWORD)
      return -1;
    OVERLAPPED ov{};
    ov.hEvent = m_ioEvent.Get();
    ::ResetEvent(ov.hEvent);
    const DWORD size = static_cast<DWORD>(len);
    BOOL ok = write ? ::WriteFile(m_file.Get(), buf, size, nullptr, &ov)
                    : ::ReadFile(m_file.Get(), buf, size, nullptr, &ov);
    // On an overlapped handle, FALSE with ERROR_IO_PENDING means the transfer has started; any
    // other error fails it.
    if (!ok && ::GetLastError() != ERROR_IO_PENDING)
      return -1;

    HANDLE waits[2] = {m_ioEvent.Get(), m_cancelEvent.Get()};
    // The wait ends on either event. WAIT_OBJECT_0 is completion, WAIT_OBJECT_0 + 1 is cancel, and
    // WAIT_TIMEOUT is timeout; when both events are signalled the lower index is returned, so
    // completion wins.
    DWORD done = ::WaitForMultipleObjects(2, waits, FALSE, waitMs);
    DWORD count = 0;
    // CancelIo followed by a blocking GetOverlappedResult waits until the system has stopped using
    // ov and buf. Returning without that wait could leave a transfer writing into memory that has
    // already been freed.
    if (done != WAIT_OBJECT_0) {
      // Timed out or cancelled: end the transfer before `ov` and `buf` go away.
      ::CancelIo(m_file.Get());
      ::GetOverlappedResult(m_file.Get(), &ov, &count, TRUE);
      ::ResetEvent(ov.hEvent);
      return -1;
    }
    ::ResetEvent(ov.hEvent);
    // A transfer that moved zero bytes counts as a failure.
    if (!::GetOverlappedResult(m_file.Get(), &ov, &count, TRUE) || count == 0)
      return -1;
    return static_cast<int>(count);
  }

  UniqueHandle m_file;
  UniqueHandle m_ioEvent;
  UniqueHandle m_cancelEvent;
  std::mutex m_ioMutex;
  std::atomic<bool> m_cancelled{false};
};

}  // namespace

// Vendor and product stay 0 because the interface details give only the path; GetAttributes
// supplies the IDs.
std::vector<HidInterfaceInfo> WinHidPlatform::Enumerate() {
  std::vector<HidInterfaceInfo> out;
  GUID hidGuid;
  ::HidD_GetHidGuid(&hidGuid);
  HDEVINFO raw =
      ::SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (raw == INVALID_HANDLE_VALUE)
    return out;
  std::unique_ptr<void, DevInfoDeleter> set(raw);

  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!::SetupDiEnumDeviceInterfaces(raw, nullptr, &hidGuid, index, &data))
      break;
    // Size query, then the fetch into a buffer of that size.
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailW(raw, &data, nullptr, 0, &needed, nullptr);
    // A needed size smaller than the fixed header means the size query gave nothing usable, so the
    // interface is skipped.
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
      continue;
    // DWORD storage keeps the detail struct aligned. The size rounds up, so a needed size of 10
    // bytes gives 3 DWORDs, which is 12 bytes.
    std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // cbSize is the size of the fixed struct, not the size of the buffer, as SetupAPI expects.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!::SetupDiGetDeviceInterfaceDetailW(raw, &data, detail, needed, nullptr, nullptr))
      continue;
    std::string path = Narrow(detail->DevicePath);
    if (!path.empty())
      out.push_back({std::move(path), 0, 0});
  }
  return out;
}

bool WinHidPlatform::GetAttributes(const std::string& path, uint16_t& vendorId,
                                   uint16_t& productId) {
  // The probe asks for no read or write rights; HidD_GetAttributes needs none.
  UniqueHandle probe(OpenPath(path, 0, FILE_ATTRIBUTE_NORMAL));
  if (!probe.Valid())
    return false;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!::HidD_GetAttributes(probe.Get(), &attributes))
    return false;
  vendorId = attributes.VendorID;
  productId = attributes.ProductID;
  return true;
}

std::unique_ptr<HidHandle> WinHidPlatform::Open(const std::string& path, HidAccess access) {
  // Manual-reset events, not signalled at first.
  UniqueHandle ioEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle cancelEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ioEvent.Valid() || !cancelEvent.Valid())
    return nullptr;
  // Each handle carries one direction, so reading and writing go through separate handles.
  DWORD rights = access == HidAccess::kRead ? GENERIC_READ : GENERIC_WRITE;
  // FILE_FLAG_OVERLAPPED is what lets Transfer bound and cancel each read or write.
  UniqueHandle file(OpenPath(path, rights, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED));
  if (!file.Valid())
    return nullptr;
  return std::make_unique<WinHidHandle>(std::move(file), std::move(ioEvent),
                                        std::move(cancelEvent));
}

bool WinHidPlatform::CanOpen(const std::string& path) {
  UniqueHandle probe(OpenPath(path, 0, FILE_ATTRIBUTE_NORMAL));
  return probe.Valid();
}

// Opens with both rights to learn whether transfers would work. A sharing violation is counted as
// permission denied, alongside access denied.
HidOpenStatus WinHidPlatform::CheckAccess(const std::string& path) {
  UniqueHandle probe(OpenPath(path, GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL));
  if (probe.Valid())
    return HidOpenStatus::kOk;
  switch (::GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return HidOpenStatus::kPermissionDenied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
      return HidOpenStatus::kGone;
    default:
      return HidOpenStatus::kFailed;
  }
}

// Returns an empty name for every interface.
std::string WinHidPlatform::DeviceLockName(const HidInterfaceInfo&) {
  return {};
}

}  // namespace tessaly
