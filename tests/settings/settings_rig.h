// Parameter blocks for the settings tests, and a virtual detector taken and probed the
// way the window does it, for the flow and the dialog's end-to-end tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/bytes.h"
#include "device/hid_cmd.h"
#include "identify/device_link.h"
#include "identify/device_state.h"
#include "identify/info_blocks.h"
#include "settings/settings_codec.h"
#include "sim/virtual_detector.h"
#include "support/recording_link_view.h"

namespace tessaly::testing {

inline void PutText(Block& b, size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// A layout-3 block: the given band counts (all switches on), feature level, radar
// type, flags; time zone 1, day 7, night 19; a valid checksum and marker.
struct Layout3 {
  std::array<int8_t, 5> counts{1, 1, 1, 4, 1};
  int8_t feature = 5;
  int8_t radarType = 0;
  uint8_t flags = 0xC0;
  int8_t timeZone = 1, dayStart = 7, nightStart = 19;
  std::string_view tag = "SH01";
  int32_t revision = 3;

  Block Build() const {
    Block b{};
    PutText(b, 4, tag);
    StoreU32LE(b.data() + 8, 215);
    b[kL3Flags] = flags;
    b[kL3TimeZone] = static_cast<uint8_t>(timeZone);
    int sum = 0;
    for (size_t k = 0; k < 5; ++k) {
      b[kL3BandCounts + k] = static_cast<uint8_t>(counts[k]);
      sum += counts[k];
    }
    for (int i = 0; i < std::clamp(sum, 0, 24); ++i)
      b[kL3BandSwitches + static_cast<size_t>(i)] = 1;
    b[kL3FeatureLevel] = static_cast<uint8_t>(feature);
    b[kL3DayStart] = static_cast<uint8_t>(dayStart);
    b[kL3NightStart] = static_cast<uint8_t>(nightStart);
    b[kL3RadarType] = static_cast<uint8_t>(radarType);
    StoreU32LE(b.data() + kLayout3RevisionOffset, static_cast<uint32_t>(revision));
    StoreU32LE(b.data() + kLayout3MarkerOffset, kLayout3Marker);
    StoreParamChecksum(b, 3);
    return b;
  }
};

// A layout-1 or layout-2 block: flags 0x40, time zone 1, all twelve switches on, day 7,
// night 19, the model tag at 28, program version 215.
inline Block OldLayoutBlock(int layout, std::string_view tag = "SH02") {
  Block b{};
  b[kL12Flags] = kFlagFreqDisplayOn;
  b[kL12TimeZone] = 1;
  for (size_t i = 0; i < 12; ++i)
    b[kL12BandSwitches + i] = 1;
  b[kL12DayStart] = 7;
  b[kL12NightStart] = 19;
  PutText(b, 28, tag);
  StoreU32LE(b.data() + 32, 215);
  StoreParamChecksum(b, layout);
  return b;
}

inline Block IdentityOf(std::string_view brand) {
  Block b{};
  PutText(b, 0, brand);
  return b;
}

// One virtual detector, taken and probed.
class DetectorRig {
 public:
  explicit DetectorRig(sim::Profile profile)
      : detector(std::make_shared<sim::VirtualDetector>(profile)) {
    platform.AddDetector(detector);
  }

  // Replaces the device's parameter block (before Probe).
  void SetDeviceParams(const Block& params) {
    std::array<uint8_t, sim::kSimPageBytes> page{};
    std::copy(params.begin(), params.end(), page.begin());
    detector->WritePage(0, kParamsPage, page);
  }

  // Takes the device (unless taken) and probes it; true when it was accepted.
  bool Probe() {
    if (!cmd.m_bLinkOpen)
      cmd.m_bLinkOpen = cmd.m_io.FindDevice();
    if (!cmd.m_bLinkOpen)
      return false;
    return link.ProbeDevice().result == ProbeResult::kReady;
  }

  Block DeviceParams() const {
    std::array<uint8_t, sim::kSimPageBytes> page{};
    detector->ReadPage(0, kParamsPage, page);
    Block b;
    std::copy(page.begin(), page.end(), b.begin());
    return b;
  }

  sim::VirtualHidPlatform platform;
  std::shared_ptr<sim::VirtualDetector> detector;
  CHidCmd cmd{platform};
  DeviceState state;
  VersionSourceFields fields;
  RecordingLinkView view;
  CDeviceLink link{cmd, state, fields, view};
};

}  // namespace tessaly::testing
