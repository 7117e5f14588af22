// Profiles of a fresh virtual detector and the fault syntax of the CLI.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "common/bytes.h"
#include "sim/virtual_detector.h"

namespace tessaly::sim {
namespace {

// The CLI names of the profiles. ProfileName and ParseProfile search this table in order, and
// ParseProfile lists the names in this order in its error text.
constexpr ProfileInfo kProfiles[] = {
    {Profile::kLayout3, "layout3", "layout-3 parameter block, \"Sable Harbor\" identity (default)"},
    {Profile::kLayout2, "layout2", "layout-2 parameter block, model tag \"SH02\""},
    {Profile::kLayout2V73, "layout2-v73", "layout-2 parameter block, model tag \"V73 \""},
    {Profile::kLayout1, "layout1", "layout-1 parameter block"},
    {Profile::kBlankIdentity, "blank-identity", "erased identity block (all 0xFF), layout 3"},
    {Profile::kForeignBrand, "foreign-brand",
     "identity block of another brand (\"Kyrin\"), layout 3"},
    {Profile::kLayout3DeviceBands, "layout3-device-bands",
     "layout 3 of a known radar type with its own twelve bands and their frequencies"},
};

// ParseFault matches the text before the colon against these names, and FormatFault writes
// name:count back.
constexpr FaultKindInfo kFaultKinds[] = {
    {FaultKind::kWriteFail, "write-fail", "the Nth report the host writes fails"},
    {FaultKind::kReadFail, "read-fail", "the Nth report the host reads fails and is lost"},
    {FaultKind::kBadChecksum, "bad-checksum", "the Nth answer has a wrong checksum"},
    {FaultKind::kBadLength, "bad-length", "the Nth answer has a wrong length byte"},
    {FaultKind::kBadSignature, "bad-signature", "the Nth answer has a wrong signature"},
    {FaultKind::kBadStatus, "bad-status", "the Nth answer reports failure (non-zero status)"},
    {FaultKind::kStall, "stall", "from the Nth read on nothing arrives: reads time out"},
    {FaultKind::kUnplug, "unplug", "after N reports either way the detector is unplugged"},
    {FaultKind::kCorruptWrite, "corrupt-write",
     "the Nth data report is stored with its first byte inverted; the answer is still success"},
};

// Same bit values as the codec's frequency-display flags, so the layout-3 block shows the display
// as available and on.
constexpr uint8_t kFlagFrequencyAvailable = 0x80;
constexpr uint8_t kFlagFrequencyOn = 0x40;
constexpr int32_t kProgramVersion = 215;
constexpr int32_t kLayout3Revision = 3;
constexpr uint32_t kLayout3Marker = 0x5A3C9E71;

void PutText(uint8_t* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
}

// Places fields at the codec's layout-3 offsets: flags 16, time zone 18, band counts 19..23,
// switches from 24, day and night starts 50 and 51, radar type 52, frequency table from 63.
std::array<uint8_t, kSimPageBytes> Layout3Block() {
  std::array<uint8_t, kSimPageBytes> p{};
  uint8_t* b = p.data();
  PutText(b + 4, "SH01");
  StoreU32LE(b + 8, static_cast<uint32_t>(kProgramVersion));
  b[16] = kFlagFrequencyAvailable | kFlagFrequencyOn;
  b[18] = 1;  // time zone
  // Band counts X, Ku, K, Ka, laser.
  constexpr uint8_t kCounts[] = {1, 1, 1, 4, 1};
  // The counts 1+1+1+4+1 sum to 8, so switches 24..31 are set on.
  int bands = 0;
  for (size_t i = 0; i < std::size(kCounts); ++i) {
    b[19 + i] = kCounts[i];
    bands += kCounts[i];
  }
  for (int i = 0; i < bands; ++i)
    b[24 + i] = 1;
  b[48] = 0;   // feature level
  b[50] = 7;   // day start
  b[51] = 19;  // night start
  b[52] = 0;   // radar type identified
  StoreU32LE(b + 55, static_cast<uint32_t>(kLayout3Revision));
  StoreU32LE(b + 59, kLayout3Marker);
  // Eight ranges of four bytes each, low at 63+4i and high at 65+4i, reaching byte 94; the last
  // pair is the laser's zero range.
  constexpr uint16_t kTable[][2] = {{10500, 10550}, {13400, 13500}, {24050, 24250}, {33400, 33800},
                                    {34000, 34400}, {34600, 35000}, {35300, 35700}, {0, 0}};
  for (size_t i = 0; i < std::size(kTable); ++i) {
    StoreU16LE(b + 63 + 4 * i, kTable[i][0]);
    StoreU16LE(b + 65 + 4 * i, kTable[i][1]);
  }
  // Stored last; the sum covers bytes 4..62, so the revision at 55 and the marker at 59 are inside
  // it and the frequency table from 63 is not.
  StoreU32LE(b, ByteSum(std::span<const uint8_t>(b + 4, 59)));
  return p;
}

// A layout-3 detector that has identified its radar type lists its own bands: 1 X, 1 Ku,
// 4 K, 5 Ka and 1 laser, each with its frequency range, some of them off.
std::array<uint8_t, kSimPageBytes> Layout3DeviceBandsBlock() {
  // Starts from the plain layout-3 block; counts, switches and radar type change, so the checksum
  // is recomputed at the end.
  std::array<uint8_t, kSimPageBytes> p = Layout3Block();
  uint8_t* b = p.data();
  // 1+1+4+5+1 = 12 bands, so switches 24..35 are written.
  constexpr uint8_t kCounts[] = {1, 1, 4, 5, 1};
  std::copy(std::begin(kCounts), std::end(kCounts), b + 19);
  for (int i = 0; i < 12; ++i)
    b[24 + i] = i % 3 == 2 ? 0 : 1;
  b[52] = 1;  // radar type
  constexpr uint16_t kRanges[11][2] = {{10480, 10720}, {13350, 13540}, {22700, 23660},
                                       {23660, 24060}, {24060, 24410}, {24410, 24900},
                                       {33700, 34200}, {34200, 34600}, {34600, 35450},
                                       {35450, 35950}, {35950, 36300}};
  for (size_t i = 0; i < std::size(kRanges); ++i) {
    StoreU16LE(b + 63 + 4 * i, kRanges[i][0]);
    StoreU16LE(b + 65 + 4 * i, kRanges[i][1]);
  }
  // The twelfth slot, bytes 107..110, holds the laser's zero range.
  StoreU16LE(b + 63 + 4 * 11, 0);  // the laser has no range
  StoreU16LE(b + 65 + 4 * 11, 0);
  StoreU32LE(b, ByteSum(std::span<const uint8_t>(b + 4, 59)));
  return p;
}

// Layouts 1 and 2 share their field offsets and differ in the checksum's coverage.
std::array<uint8_t, kSimPageBytes> OldLayoutBlock(size_t covered, std::string_view modelTag) {
  // Layout 1/2 offsets: flags 8, time zone 10, twelve band switches 11..22, starts 24 and 25. Only
  // the display-on bit is set, not the available bit.
  std::array<uint8_t, kSimPageBytes> p{};
  uint8_t* b = p.data();
  b[8] = kFlagFrequencyOn;
  b[10] = 1;  // time zone
  for (int i = 11; i <= 22; ++i)
    b[i] = 1;
  b[24] = 7;
  b[25] = 19;
  PutText(b + 28, modelTag);
  StoreU32LE(b + 32, static_cast<uint32_t>(kProgramVersion));
  // covered is 72 for layout 2, bytes 4..75. It is 24 for layout 1, bytes 4..27, so there the
  // model tag at 28 and the version at 32 lie outside the sum.
  StoreU32LE(b, ByteSum(std::span<const uint8_t>(b + 4, covered)));
  return p;
}

}  // namespace

std::span<const ProfileInfo> Profiles() {
  return kProfiles;
}

std::string_view ProfileName(Profile profile) {
  for (const auto& info : kProfiles)
    if (info.profile == profile)
      return info.name;
  // A profile missing from the table yields the placeholder "?".
  return "?";
}

bool ParseProfile(std::string_view name, Profile& out, std::string& error) {
  std::string names;
  for (const auto& info : kProfiles) {
    if (info.name == name) {
      out = info.profile;
      return true;
    }
    // The name list for the error text is built during the search, with a comma before every name
    // but the first.
    names += names.empty() ? "" : ", ";
    names += info.name;
  }
  error = "unknown profile '" + std::string(name) + "' (one of: " + names + ")";
  return false;
}

std::array<uint8_t, kSimPageBytes> ProfileParameterBlock(Profile profile) {
  // The two layout-2 profiles differ only in the model tag; blank-identity and foreign-brand
  // change only the identity block and fall through to the layout-3 default.
  switch (profile) {
    case Profile::kLayout2:
      return OldLayoutBlock(72, "SH02");
    case Profile::kLayout2V73:
      return OldLayoutBlock(72, "V73 ");
    case Profile::kLayout1:
      return OldLayoutBlock(24, "SH00");
    case Profile::kLayout3DeviceBands:
      return Layout3DeviceBandsBlock();
    case Profile::kLayout3:
    case Profile::kBlankIdentity:
    case Profile::kForeignBrand:
      break;
  }
  return Layout3Block();
}

std::array<uint8_t, kSimPageBytes> ProfileIdentityBlock(Profile profile) {
  std::array<uint8_t, kSimPageBytes> id{};
  // Text goes into a zeroed block without a terminator, so the remaining bytes stay 0; the blank
  // identity is all 0xFF instead.
  if (profile == Profile::kBlankIdentity) {
    id.fill(0xFF);
  } else if (profile == Profile::kForeignBrand) {
    PutText(id.data(), "Kyrin");
  } else {
    PutText(id.data(), "Sable Harbor");
  }
  return id;
}

std::span<const FaultKindInfo> FaultKinds() {
  return kFaultKinds;
}

bool ParseFault(std::string_view text, Fault& out, std::string& error) {
  // Without a colon, substr(0, npos) takes the whole text as the kind, so an unknown kind is
  // reported before a missing count.
  size_t colon = text.find(':');
  std::string_view kindText = text.substr(0, colon);
  const FaultKindInfo* kind = nullptr;
  for (const auto& info : kFaultKinds)
    if (info.name == kindText)
      kind = &info;
  if (!kind) {
    std::string names;
    for (const auto& info : kFaultKinds) {
      names += names.empty() ? "" : ", ";
      names += info.name;
    }
    error = "unknown fault kind '" + std::string(kindText) + "' (one of: " + names + ")";
    return false;
  }
  if (colon == std::string_view::npos) {
    error = "fault '" + std::string(text) + "' needs a count: KIND:N";
    return false;
  }
  std::string_view countText = text.substr(colon + 1);
  uint32_t count = 0;
  // from_chars takes no sign or blanks, and the end check refuses "3x". Too large a value gives
  // result_out_of_range, and count 0 is refused too, as in "write-fail:0".
  auto [end, ec] = std::from_chars(countText.data(), countText.data() + countText.size(), count);
  if (countText.empty() || ec != std::errc() || end != countText.data() + countText.size() ||
      count == 0) {
    error = "fault count '" + std::string(countText) + "' is not a whole number from 1";
    return false;
  }
  out.kind = kind->kind;
  out.count = count;
  return true;
}

std::string FormatFault(const Fault& fault) {
  for (const auto& info : kFaultKinds)
    if (info.kind == fault.kind)
      return std::string(info.name) + ":" + std::to_string(fault.count);
  // An unknown kind still keeps its count, as "?:N".
  return "?:" + std::to_string(fault.count);
}

}  // namespace tessaly::sim
