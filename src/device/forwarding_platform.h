// A HidPlatform that hands every call to another one. A wrapper that watches the
// reports (the trace, a test's recorder) derives from it and overrides Open only, so
// the per-device lock, the presence callback and whatever the platform interface gains
// later still reach the platform underneath.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/hid_platform.h"

namespace tessaly {

class ForwardingHidPlatform : public HidPlatform {
 public:
  explicit ForwardingHidPlatform(HidPlatform& inner) : m_inner(inner) {}

  HidPathStyle PathStyle() const override { return m_inner.PathStyle(); }
  std::vector<HidInterfaceInfo> Enumerate() override { return m_inner.Enumerate(); }
  bool GetAttributes(const std::string& path, uint16_t& vendorId, uint16_t& productId) override {
    return m_inner.GetAttributes(path, vendorId, productId);
  }
  std::unique_ptr<HidHandle> Open(const std::string& path, HidAccess access) override {
    return m_inner.Open(path, access);
  }
  bool CanOpen(const std::string& path) override { return m_inner.CanOpen(path); }
  HidOpenStatus CheckAccess(const std::string& path) override { return m_inner.CheckAccess(path); }
  std::string DeviceLockName(const HidInterfaceInfo& info) override {
    return m_inner.DeviceLockName(info);
  }
  NamedLock::Result CreateLock(const std::string& name, std::unique_ptr<NamedLock>& out) override {
    return m_inner.CreateLock(name, out);
  }
  bool SetPresenceCallback(std::function<void()> callback) override {
    return m_inner.SetPresenceCallback(std::move(callback));
  }

 protected:
  HidPlatform& Inner() const { return m_inner; }

 private:
  HidPlatform& m_inner;
};

}  // namespace tessaly
