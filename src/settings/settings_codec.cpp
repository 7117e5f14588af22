/*
 * Maps a detector's parameter page to the settings dialog's model and writes edited values back
 * into the page. BuildSettingsModel picks the offsets for layouts 1–2 or layout 3. It chooses
 * between a fixed five-band list and a per-band list (the twelve-band table or the device's own
 * bands), and marks each number and option shown or hidden from the stored bytes. InitialEntry
 * copies the model into an editable entry, CheckSettingsEntry range-checks the shown numbers, and
 * ApplySettingsEntry writes bands, flags and numbers back. StoreParamChecksum is a separate step
 * that recomputes the checksum.
 */
#include "settings/settings_codec.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>

#include "common/bytes.h"
#include "identify/info_blocks.h"

namespace tessaly {
namespace {

// These keep the layout-3 switches below the feature-level byte and keep the frequency table and
// the twelve fixed switches inside the block.
static_assert(kL3BandSwitches + kL3MaxBands <= kL3FeatureLevel);
static_assert(kL3FreqTable + 4 * kL3MaxBands <= kBlockSize);
static_assert(kL12BandSwitches + std::size(kFixedBands) <= kBlockSize);

constexpr size_t kFiveBandCount = 5;
constexpr size_t kTwelveBandBreak = 6;    // "KA1 Band" starts the second column
constexpr size_t kPerDeviceBreak = 7;     // the eighth band starts the second column
constexpr int kFeatureLevelPerBand = 5;   // from this level the device lists its own bands
constexpr int kFeatureLevelFreqRule = 2;  // above this level the device says if it has the option
constexpr int kFixedSuffixAbove = 10;     // table entries of 0 (the laser) get no range
constexpr int kDeviceSuffixAbove = 1000;  // device entries are shown only above 1000 MHz
constexpr std::string_view kKindNames[5] = {"X", "Ku", "K", "Ka", "Laser"};

int Signed(const Block& params, size_t off) {
  // The byte is read as two's complement: 0xFB gives -5.
  return static_cast<int8_t>(params[off]);
}

std::string RangeSuffix(int low, int high) {
  char text[64];
  // Example: 24050 and 24250 give "(24.050~24.250)".
  std::snprintf(text, sizeof text, "(%.03f~%.03f)", low / 1000.0, high / 1000.0);
  return text;
}

BandBox MakeBox(std::string name, std::string label, const Block& params, size_t first,
                size_t count) {
  BandBox box;
  box.name = std::move(name);
  box.label = std::move(label);
  box.firstByte = first;
  box.byteCount = count;
  box.stored = params[first];
  // A stored value other than 0 and 1 shows ticked; OK writes 0 or 1.
  box.checked = std::any_of(params.begin() + static_cast<std::ptrdiff_t>(first),
                            params.begin() + static_cast<std::ptrdiff_t>(first + count),
                            [](uint8_t b) { return b != 0; });
  return box;
}

// The layout-3 band counts as the dialog uses them: a negative count is a kind with no
// bands, and all kinds together have at most the 24 switch bytes.
struct UsableCounts {
  int kinds[5] = {0, 0, 0, 0, 0};
  size_t total = 0;
};

UsableCounts UsableBandCounts(const Block& params) {
  UsableCounts c;
  // Negative counts become zero, and each kind takes only what is left of the switches. kinds
  // keeps the stored count for labels, while total holds the clipped sum. Example with 24
  // switches: counts 20, 3, 4, 0, 1 give a total of 24, and the laser gets no box.
  size_t room = kL3MaxBands;
  for (size_t k = 0; k < 5; ++k) {
    const size_t want = static_cast<size_t>(std::max(0, Signed(params, kL3BandCounts + k)));
    const size_t take = std::min(want, room);
    c.kinds[k] = static_cast<int>(want);  // labels number within the kind as stored
    room -= take;
    c.total += take;
  }
  return c;
}

void BuildFixedBandList(SettingsModel& m, const Block& params) {
  m.bandList = BandList::kFiveBand;
  m.perBandList = false;
  static constexpr std::string_view kNames[kFiveBandCount] = {"X Band", "Ku Band", "K Band",
                                                              "KA Band", "Laser Band"};
  // Layout 3 has one switch byte per kind. In layouts 1 and 2 the K box covers bytes 13–16 and the
  // Ka box covers bytes 17–21.
  if (m.layout >= 3) {
    for (size_t i = 0; i < kFiveBandCount; ++i)
      m.bands.push_back(
          MakeBox(std::string(kNames[i]), std::string(kNames[i]), params, kL3BandSwitches + i, 1));
  } else {
    static constexpr size_t kFirst[kFiveBandCount] = {11, 12, 13, 17, 22};
    static constexpr size_t kCount[kFiveBandCount] = {1, 1, 4, 5, 1};
    for (size_t i = 0; i < kFiveBandCount; ++i)
      m.bands.push_back(
          MakeBox(std::string(kNames[i]), std::string(kNames[i]), params, kFirst[i], kCount[i]));
  }
  m.columnBreak = m.bands.size();
  m.freqDisplay.visible = false;
}

void BuildBandList(SettingsModel& m, const Block& params) {
  m.perBandList = true;
  if (m.layout < 3) {
    m.bandList = BandList::kTwelveBand;
    for (size_t i = 0; i < std::size(kFixedBands); ++i) {
      const FixedBand& b = kFixedBands[i];
      std::string label(b.label);
      if (b.low > kFixedSuffixAbove && b.high > kFixedSuffixAbove)
        label += RangeSuffix(b.low, b.high);
      m.bands.push_back(MakeBox(std::string(b.label), label, params, kL12BandSwitches + i, 1));
    }
    m.columnBreak = kTwelveBandBreak;
  } else {
    m.bandList = BandList::kPerDevice;
    const UsableCounts counts = UsableBandCounts(params);
    size_t kind = 0, kindStart = 0;
    // Example: counts 2, 1, 0, 0, 1 give "X1 Band", "X2 Band", "Ku Band", "Laser Band". The while
    // loop skips K and Ka because their counts are zero.
    for (size_t i = 0; i < counts.total; ++i) {
      // Move on to the kind box i belongs to; whatever is left over is laser.
      while (kind < 4 && i >= kindStart + static_cast<size_t>(counts.kinds[kind])) {
        kindStart += static_cast<size_t>(counts.kinds[kind]);
        ++kind;
      }
      std::string name(kKindNames[kind]);
      if (counts.kinds[kind] >= 2)
        name += std::to_string(i - kindStart + 1);
      name += " Band";
      std::string label = name;
      const int low = LoadU16LE(params.data() + kL3FreqTable + 4 * i);
      const int high = LoadU16LE(params.data() + kL3FreqTable + 4 * i + 2);
      if (low > kDeviceSuffixAbove && high > kDeviceSuffixAbove)
        label += RangeSuffix(low, high);
      m.bands.push_back(MakeBox(name, label, params, kL3BandSwitches + i, 1));
    }
    // With seven or fewer boxes there is no second column.
    m.columnBreak = std::min(kPerDeviceBreak, m.bands.size());
  }

  // The radar-frequency display.
  const uint8_t flags = params[m.flagsByte];
  // Newer layout-3 devices state the option through their flag and radar type. Older ones and
  // layouts 1 and 2 use the model rule.
  if (m.layout >= 3 && Signed(params, kL3FeatureLevel) > kFeatureLevelFreqRule) {
    m.freqDisplay.visible =
        (flags & kFlagFreqDisplayAvailable) != 0 && Signed(params, kL3RadarType) != 0;
  } else {
    m.freqDisplay.visible = !ModelHidesRadarFrequency(params, m.layout >= 3 ? 3 : 1);
  }
  m.freqDisplay.checked = m.freqDisplay.visible && (flags & kFlagFreqDisplayOn) != 0;
}

bool InRange(int v, int lo, int hi) {
  return v >= lo && v <= hi;
}

}  // namespace

SettingsModel BuildSettingsModel(const Block& params, int layout, const Block& identity,
                                 std::string_view title, const ConfiguredBrand& brand) {
  SettingsModel m;
  m.layout = layout;
  const bool l3 = layout >= 3;
  m.flagsByte = l3 ? kL3Flags : kL12Flags;
  m.timeZoneByte = l3 ? kL3TimeZone : kL12TimeZone;
  m.dayStartByte = l3 ? kL3DayStart : kL12DayStart;
  m.nightStartByte = l3 ? kL3NightStart : kL12NightStart;

  m.programVersion = ParamProgramVersion(params, l3 ? 3 : 1);
  m.caption =
      std::string(title) + std::string(kCaptionProgramVersion) + std::to_string(m.programVersion);

  if (l3) {
    for (size_t k = 0; k < 5; ++k) {
      m.deviceBandCounts[k] = Signed(params, kL3BandCounts + k);
      m.deviceBandSum += m.deviceBandCounts[k];
    }
  }

  // The band list: by model and brand for layouts 1 and 2, by device fields for layout 3.
  bool perBand = false;
  if (l3) {
    perBand =
        Signed(params, kL3FeatureLevel) >= kFeatureLevelPerBand || Signed(params, kL3RadarType) > 0;
  } else {
    perBand = BrandBandListKind(layout == 2 ? 2 : 1, identity, params) ==
              BandListKind::kTwelveOrPerDevice;
  }
  if (perBand) {
    BuildBandList(m, params);
  } else {
    BuildFixedBandList(m, params);
  }
  if (l3) {
    // With a fixed five-band list on layout 3, a usable total of 3 leaves the last two boxes
    // unwritten.
    m.bandsWritten = std::min(UsableBandCounts(params).total, m.bands.size());
  } else {
    m.bandsWritten = m.bands.size();
  }

  const uint8_t flags = params[m.flagsByte];
  m.twelveHour.visible = false;  // the template hides it and nothing shows it
  m.twelveHour.checked = (flags & kFlagTwelveHour) != 0;

  // When shown, the time zone must also lie within kTimeZoneMin..kTimeZoneMax. A stored byte from
  // 0x80 to 0xFF reads as negative and hides the day and night starts below.
  if (!BrandHidesTimeZone(brand)) {
    m.timeZone.value = Signed(params, m.timeZoneByte);
    m.timeZone.visible = InRange(m.timeZone.value, kTimeZoneMin, kTimeZoneMax);
  }
  m.dayStart.value = Signed(params, m.dayStartByte);
  m.dayStart.visible = m.dayStart.value >= 0;
  m.nightStart.value = Signed(params, m.nightStartByte);
  m.nightStart.visible = m.nightStart.value >= 0;
  return m;
}

SettingsEntry InitialEntry(const SettingsModel& model) {
  SettingsEntry e;
  for (const BandBox& box : model.bands)
    e.bands.push_back(box.checked);
  e.twelveHour = model.twelveHour.checked;
  e.freqDisplay = model.freqDisplay.checked;
  e.timeZone = model.timeZone.value;
  e.dayStart = model.dayStart.value;
  e.nightStart = model.nightStart.value;
  return e;
}

std::string_view CheckSettingsEntry(const SettingsModel& model, const SettingsEntry& entry) {
  if (model.timeZone.visible && !InRange(entry.timeZone, kTimeZoneMin, kTimeZoneMax))
    return kMsgTimeZoneError;
  if (model.dayStart.visible && !InRange(entry.dayStart, kDayStartMin, kDayStartMax))
    return kMsgDayStartError;
  if (model.nightStart.visible && !InRange(entry.nightStart, kNightStartMin, kNightStartMax))
    return kMsgNightStartError;
  return {};
}

std::string_view ApplySettingsEntry(const SettingsModel& model, const SettingsEntry& entry,
                                    Block& params) {
  // The check comes before any write, so a rejected entry leaves params unchanged.
  if (std::string_view error = CheckSettingsEntry(model, entry); !error.empty())
    return error;

  // The smallest of the three limits applies, so a short entry is never read past its end.
  const size_t boxes = std::min({model.bandsWritten, model.bands.size(), entry.bands.size()});
  for (size_t i = 0; i < boxes; ++i) {
    const BandBox& box = model.bands[i];
    // Every byte of a multi-byte box gets the same 0 or 1.
    for (size_t b = 0; b < box.byteCount && box.firstByte + b < kBlockSize; ++b)
      params[box.firstByte + b] = entry.bands[i] ? 1 : 0;
  }

  uint8_t& flags = params[model.flagsByte];
  // A flag bit changes only while its setting is shown; all other bits stay as stored.
  if (model.twelveHour.visible)
    flags =
        static_cast<uint8_t>((flags & ~kFlagTwelveHour) | (entry.twelveHour ? kFlagTwelveHour : 0));
  if (model.freqDisplay.visible)
    flags = static_cast<uint8_t>((flags & ~kFlagFreqDisplayOn) |
                                 (entry.freqDisplay ? kFlagFreqDisplayOn : 0));

  if (model.timeZone.visible)
    params[model.timeZoneByte] = static_cast<uint8_t>(entry.timeZone);
  if (model.dayStart.visible)
    params[model.dayStartByte] = static_cast<uint8_t>(entry.dayStart);
  if (model.nightStart.visible)
    params[model.nightStartByte] = static_cast<uint8_t>(entry.nightStart);
  return {};
}

bool ParseDialogInteger(std::string_view text, int& value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  // from_chars rejects a '+', so one leading '+' is stripped here; "+-3" and a bare "+" are
  // refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-')
      return false;
  }
  if (text.empty())
    return false;
  int parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Trailing characters or a value outside int fail, for example "12a". value is written only on
  // success.
  if (ec != std::errc() || end != text.data() + text.size())
    return false;
  value = parsed;
  return true;
}

size_t SettingsChecksumBytes(int layout) {
  // Layouts below 2 use the layout-1 length.
  if (layout >= 3)
    return kLayout3SumBytes;
  if (layout == 2)
    return kLayout2SumBytes;
  return kLayout1SumBytes;
}

void StoreParamChecksum(Block& params, int layout) {
  // The byte sum starts at kParamSumStart and is stored as a little-endian 32-bit value.
  const uint32_t sum = ByteSum(
      std::span<const uint8_t>(params).subspan(kParamSumStart, SettingsChecksumBytes(layout)));
  StoreU32LE(params.data() + kParamChecksumOffset, sum);
}

}  // namespace tessaly
