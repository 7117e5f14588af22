// The settings codec: band lists, initial states, visibility and the OK step's bytes.
#include "settings/settings_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "settings_rig.h"

namespace tessaly {
namespace {

using testing::IdentityOf;
using testing::Layout3;
using testing::OldLayoutBlock;

// The identity used in most cases. On layout 1 it selects the twelve-band list, where "Kyrin"
// selects five.
const Block kOurIdentity = IdentityOf("Sable Harbor");

// The box labels in the order the model lists them.
std::vector<std::string> Labels(const SettingsModel& m) {
  std::vector<std::string> labels;
  for (const BandBox& box : m.bands)
    labels.push_back(box.label);
  return labels;
}

// ---- Band lists ----

struct BandListCase {
  const char* name;
  std::function<Block()> params;
  int layout;
  Block identity;
  BandList list;
  std::vector<std::string> labels;
  size_t columnBreak;
};

const std::vector<std::string> kFive = {"X Band", "Ku Band", "K Band", "KA Band", "Laser Band"};
// The twelve-band labels carry fixed frequency ranges.
const std::vector<std::string> kTwelve = {
    "X Band(10.480~10.720)",   "Ku Band(13.350~13.540)",  "K1 Band(22.700~23.660)",
    "K2 Band(23.660~24.060)",  "K3 Band(24.060~24.410)",  "K4 Band(24.410~24.900)",
    "KA1 Band(33.700~34.200)", "KA2 Band(34.200~34.600)", "KA3 Band(34.600~35.450)",
    "KA4 Band(35.450~35.950)", "KA5 Band(35.950~36.300)", "Laser Band"};
// The labels for counts {1,1,4,5,1}. A kind with one band keeps its plain name, while a kind with
// several bands is numbered from 1 (K1..K4, Ka1..Ka5). Per-device lists spell the kind "Ka",
// unlike the twelve-band list's "KA".
const std::vector<std::string> kCounts11451 = {"X Band",   "Ku Band",  "K1 Band",  "K2 Band",
                                               "K3 Band",  "K4 Band",  "Ka1 Band", "Ka2 Band",
                                               "Ka3 Band", "Ka4 Band", "Ka5 Band", "Laser Band"};

// Builds a layout-3 block from the five per-kind band counts (X, Ku, K, Ka, laser), a feature
// level and a radar type. All other fields keep the Layout3 defaults.
Block L3(std::array<int8_t, 5> counts, int8_t feature, int8_t radarType) {
  Layout3 l;
  l.counts = counts;
  l.feature = feature;
  l.radarType = radarType;
  return l.Build();
}

class BandLists : public ::testing::TestWithParam<BandListCase> {};

TEST_P(BandLists, LabelsAndColumnBreak) {
  const auto& c = GetParam();
  const SettingsModel m = BuildSettingsModel(c.params(), c.layout, c.identity, "Setting");
  EXPECT_EQ(m.bandList, c.list);
  // Every list except the five-band one is treated as a per-band list.
  EXPECT_EQ(m.perBandList, c.list != BandList::kFiveBand);
  EXPECT_EQ(Labels(m), c.labels);
  EXPECT_EQ(m.columnBreak, c.columnBreak);
}

INSTANTIATE_TEST_SUITE_P(
    ByLayoutBrandAndModel, BandLists,
    ::testing::Values(
        BandListCase{"layout2_other_model_five", [] { return OldLayoutBlock(2, "SH02"); }, 2,
                     kOurIdentity, BandList::kFiveBand, kFive, 5},
        BandListCase{"layout2_V73_twelve", [] { return OldLayoutBlock(2, "V73 "); }, 2,
                     kOurIdentity, BandList::kTwelveBand, kTwelve, 6},
        BandListCase{"layout1_Kyrin_five", [] { return OldLayoutBlock(1); }, 1, IdentityOf("Kyrin"),
                     BandList::kFiveBand, kFive, 5},
        BandListCase{"layout1_other_brand_twelve", [] { return OldLayoutBlock(1); }, 1,
                     kOurIdentity, BandList::kTwelveBand, kTwelve, 6},
        BandListCase{"layout3_counts_11451_feature5",
                     [] {
                       // Feature 5 with radar type 0 gives the per-device list. The break at 7
                       // ends the first column after X, Ku, K1..K4 and Ka1.
                       return L3({1, 1, 4, 5, 1}, 5, 0);
                     },
                     3, kOurIdentity, BandList::kPerDevice, kCounts11451, 7},
        BandListCase{"layout3_radar_type_1_per_device",
                     [] {
                       // Radar type 1 gives the per-device list even at feature 0.
                       return L3({1, 1, 4, 5, 1}, 0, 1);
                     },
                     3, kOurIdentity, BandList::kPerDevice, kCounts11451, 7},
        BandListCase{"layout3_feature4_radar0_five",
                     [] {
                       // Feature 4 with radar type 0 falls back to the five fixed boxes, even
                       // though the counts describe twelve bands.
                       return L3({1, 1, 4, 5, 1}, 4, 0);
                     },
                     3, kOurIdentity, BandList::kFiveBand, kFive, 5},
        BandListCase{"layout3_radar_unknown_five",
                     [] {
                       return L3({1, 1, 4, 5, 1}, 4, -1);
                     },
                     3, kOurIdentity, BandList::kFiveBand, kFive, 5},
        BandListCase{"layout3_two_lasers",
                     [] {
                       // With two lasers they are numbered, while the single-band kinds keep plain
                       // names. The break equals the box count of 6.
                       return L3({1, 1, 1, 1, 2}, 5, 0);
                     },
                     3,
                     kOurIdentity,
                     BandList::kPerDevice,
                     {"X Band", "Ku Band", "K Band", "Ka Band", "Laser1 Band", "Laser2 Band"},
                     6},
        // Counts the device gets wrong: a negative kind has no bands; at most 24 boxes,
        // the switches at 24..47.
        BandListCase{"layout3_negative_count_is_none",
                     [] {
                       // The -3 X count gives no X boxes, and two Ku bands become Ku1 and Ku2.
                       return L3({-3, 2, 0, 0, 1}, 5, 0);
                     },
                     3,
                     kOurIdentity,
                     BandList::kPerDevice,
                     {"Ku1 Band", "Ku2 Band", "Laser Band"},
                     3},
        BandListCase{"layout3_all_negative_no_boxes",
                     [] {
                       // Negative counts down to -128 all give nothing, leaving no boxes and a
                       // break of 0.
                       return L3({-1, -128, -5, -1, -1}, 5, 0);
                     },
                     3,
                     kOurIdentity,
                     BandList::kPerDevice,
                     {},
                     0},
        BandListCase{"layout3_sum_above_24_capped",
                     [] {
                       // 20 X plus 10 lasers is 30 bands, cut to 24 boxes: X1..X20, then only
                       // Laser1..Laser4. The lasers are numbered because their count is above 1.
                       return L3({20, 0, 0, 0, 10}, 5, 0);
                     },
                     3, kOurIdentity, BandList::kPerDevice,
                     [] {
                       std::vector<std::string> v;
                       for (int i = 1; i <= 20; ++i)
                         v.push_back("X" + std::to_string(i) + " Band");
                       for (int i = 1; i <= 4; ++i)
                         v.push_back("Laser" + std::to_string(i) + " Band");
                       return v;
                     }(),
                     7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandListColumns, Layout3SecondColumnStartsAtKa2) {
  const SettingsModel m = BuildSettingsModel(L3({1, 1, 4, 5, 1}, 5, 0), 3, kOurIdentity, "Setting");
  ASSERT_GT(m.bands.size(), m.columnBreak);
  EXPECT_EQ(m.bands[m.columnBreak].label, "Ka2 Band");
  // Ka1 at index 6 is the last box of the first column.
  EXPECT_EQ(m.bands[6].label, "Ka1 Band");
}

// ---- Frequency suffixes ----

struct SuffixCase {
  // The low and high frequencies in MHz, written into the first band's slot of the frequency
  // table.
  uint16_t low, high;
  const char* label;
};

class FrequencySuffix : public ::testing::TestWithParam<SuffixCase> {};

// The suffix appears only when both values are above 1000, and it shows each value in GHz with
// three decimals; 10500 shows as "10.500". Only the label changes, while the band's name stays "X
// Band".
TEST_P(FrequencySuffix, OnlyWhenBothAbove1000MHz) {
  const auto& c = GetParam();
  Block b = L3({1, 0, 0, 0, 0}, 5, 0);
  StoreU16LE(b.data() + kL3FreqTable, c.low);
  StoreU16LE(b.data() + kL3FreqTable + 2, c.high);
  const SettingsModel m = BuildSettingsModel(b, 3, kOurIdentity);
  ASSERT_EQ(m.bands.size(), 1u);
  EXPECT_EQ(m.bands[0].label, c.label);
  EXPECT_EQ(m.bands[0].name, "X Band");
}

INSTANTIATE_TEST_SUITE_P(Pairs, FrequencySuffix,
                         ::testing::Values(SuffixCase{1000, 2000, "X Band"},
                                           SuffixCase{2000, 1000, "X Band"},
                                           SuffixCase{0, 0, "X Band"},
                                           SuffixCase{1001, 1001, "X Band(1.001~1.001)"},
                                           SuffixCase{10500, 10550, "X Band(10.500~10.550)"},
                                           SuffixCase{65535, 65535, "X Band(65.535~65.535)"}));

// ---- Initial states and visibility ----

TEST(InitialStates, FiveBandListOfOldLayoutsTicksKAndKaFromAnyOfTheirBytes) {
  // In the old layouts, bytes 11..22 hold the twelve band switches: X at 11, Ku at 12, K at
  // 13..16, KA at 17..21 and laser at 22. The test clears them all before setting two.
  Block b = OldLayoutBlock(1);
  std::fill(b.begin() + 11, b.begin() + 23, uint8_t{0});
  b[15] = 1;  // K3 only
  b[22] = 7;  // laser: a value other than 0 and 1 shows ticked
  const SettingsModel m = BuildSettingsModel(b, 1, IdentityOf("Kyrin"));
  ASSERT_EQ(m.bands.size(), 5u);
  const std::vector<bool> ticks = InitialEntry(m).bands;
  // The ticks run X, Ku, K, KA, laser. K is ticked from byte 15 alone, and the laser from the
  // value 7.
  EXPECT_EQ(ticks, (std::vector<bool>{false, false, true, false, true}));
}

// From kL3BandSwitches there is one switch byte per box, in box order, and a zero byte unticks its
// box.
TEST(InitialStates, Layout3BoxesFollowTheirSwitchBytes) {
  Block b = L3({1, 1, 4, 5, 1}, 5, 0);
  b[kL3BandSwitches + 3] = 0;
  b[kL3BandSwitches + 11] = 0;
  const std::vector<bool> ticks = InitialEntry(BuildSettingsModel(b, 3, kOurIdentity)).bands;
  ASSERT_EQ(ticks.size(), 12u);
  for (size_t i = 0; i < ticks.size(); ++i)
    EXPECT_EQ(ticks[i], i != 3 && i != 11) << i;
}

struct FreqCase {
  const char* name;
  std::function<Block()> params;
  int layout;
  Block identity;
  bool shown;
  bool checked;
};

class FreqDisplay : public ::testing::TestWithParam<FreqCase> {};

TEST_P(FreqDisplay, ShownAndTicked) {
  const auto& c = GetParam();
  const SettingsModel m = BuildSettingsModel(c.params(), c.layout, c.identity);
  EXPECT_EQ(m.freqDisplay.visible, c.shown);
  EXPECT_EQ(m.freqDisplay.checked, c.checked);
}

// A layout-3 block with default counts and the given feature level, radar type, flags byte and
// model tag.
Block L3Freq(int8_t feature, int8_t radarType, uint8_t flags, std::string_view tag = "SH01") {
  Layout3 l;
  l.feature = feature;
  l.radarType = radarType;
  l.flags = flags;
  l.tag = tag;
  return l.Build();
}

// At feature 5 with radar type 1, flag 0x80 shows the box and 0x40 ticks it: 0xC0 gives shown and
// ticked, 0x80 shown and unticked, 0x40 hidden. Radar type 0 hides the box. At feature 2 the model
// tag decides visibility ("SH01" shown, "ZUR " hidden). Five-band lists always hide it.
INSTANTIATE_TEST_SUITE_P(
    Rules, FreqDisplay,
    ::testing::Values(FreqCase{"l3_level3_available_on", [] { return L3Freq(5, 1, 0xC0); }, 3,
                               kOurIdentity, true, true},
                      FreqCase{"l3_level3_available_off", [] { return L3Freq(5, 1, 0x80); }, 3,
                               kOurIdentity, true, false},
                      FreqCase{"l3_level3_not_available", [] { return L3Freq(5, 1, 0x40); }, 3,
                               kOurIdentity, false, false},
                      FreqCase{"l3_level3_radar_type_0", [] { return L3Freq(5, 0, 0xC0); }, 3,
                               kOurIdentity, false, false},
                      FreqCase{"l3_level2_by_model", [] { return L3Freq(2, 1, 0x40); }, 3,
                               kOurIdentity, true, true},
                      FreqCase{"l3_level2_ZUR_hidden", [] { return L3Freq(2, 1, 0x40, "ZUR "); }, 3,
                               kOurIdentity, false, false},
                      FreqCase{"l3_five_band_hidden", [] { return L3Freq(0, 0, 0xC0); }, 3,
                               kOurIdentity, false, false},
                      FreqCase{"l2_V73_shown", [] { return OldLayoutBlock(2, "V73 "); }, 2,
                               kOurIdentity, true, true},
                      FreqCase{"l1_ZUR_hidden", [] { return OldLayoutBlock(1, "ZUR "); }, 1,
                               kOurIdentity, false, false},
                      FreqCase{"l2_five_band_hidden", [] { return OldLayoutBlock(2); }, 2,
                               kOurIdentity, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The caption is the title, five spaces, then "Program Version:" and a signed number. The Layout3
// defaults give 215.
TEST(Caption, TitleThenProgramVersion) {
  EXPECT_EQ(BuildSettingsModel(L3({1, 1, 1, 1, 1}, 5, 0), 3, kOurIdentity, "Setting").caption,
            "Setting     Program Version:215");
  Block b = OldLayoutBlock(2);
  // The old layouts keep the version at bytes 32..35, little-endian, and read it back as signed:
  // stored as an unsigned -7, it shows as -7.
  StoreU32LE(b.data() + 32, static_cast<uint32_t>(-7));
  EXPECT_EQ(BuildSettingsModel(b, 2, kOurIdentity, "Setting").caption,
            "Setting     Program Version:-7");
}

// ---- The OK step ----

enum class Field { kTimeZone, kDayStart, kNightStart };

// The field to set, the value to try, and the expected message.
struct RangeCase {
  Field field;
  int value;
  std::string_view message;  // empty: accepted
};

class RangeChecks : public ::testing::TestWithParam<RangeCase> {};

// Only the chosen field is changed before the OK step. On success, its byte holds the value read
// as int8. On failure, the whole block must be unchanged.
TEST_P(RangeChecks, BothEnds) {
  const auto& c = GetParam();
  const Block before = L3({1, 1, 1, 1, 1}, 5, 0);
  const SettingsModel m = BuildSettingsModel(before, 3, kOurIdentity);
  SettingsEntry e = InitialEntry(m);
  size_t byte = 0;
  switch (c.field) {
    case Field::kTimeZone:
      e.timeZone = c.value;
      byte = kL3TimeZone;
      break;
    case Field::kDayStart:
      e.dayStart = c.value;
      byte = kL3DayStart;
      break;
    case Field::kNightStart:
      e.nightStart = c.value;
      byte = kL3NightStart;
      break;
  }
  Block params = before;
  EXPECT_EQ(ApplySettingsEntry(m, e, params), c.message);
  if (c.message.empty()) {
    EXPECT_EQ(static_cast<int8_t>(params[byte]), c.value);
  } else {
    EXPECT_EQ(params, before);  // a failed check changes nothing
  }
}

// One value beyond each end of every range, and each end itself: time zone -12..13, day start
// 3..10, night start 15..23.
INSTANTIATE_TEST_SUITE_P(
    Limits, RangeChecks,
    ::testing::Values(RangeCase{Field::kTimeZone, -13, kMsgTimeZoneError},
                      RangeCase{Field::kTimeZone, -12, ""}, RangeCase{Field::kTimeZone, 13, ""},
                      RangeCase{Field::kTimeZone, 14, kMsgTimeZoneError},
                      RangeCase{Field::kDayStart, 2, kMsgDayStartError},
                      RangeCase{Field::kDayStart, 3, ""}, RangeCase{Field::kDayStart, 10, ""},
                      RangeCase{Field::kDayStart, 11, kMsgDayStartError},
                      RangeCase{Field::kNightStart, 14, kMsgNightStartError},
                      RangeCase{Field::kNightStart, 15, ""}, RangeCase{Field::kNightStart, 23, ""},
                      RangeCase{Field::kNightStart, 24, kMsgNightStartError}));

// With all three numbers bad, only the time zone error is reported. Fixing the time zone brings up
// the day-start error next, so each check stops at the first failure.
TEST(OkStep, ChecksRunInOrderTimeZoneFirst) {
  const SettingsModel m = BuildSettingsModel(L3({1, 1, 1, 1, 1}, 5, 0), 3, kOurIdentity);
  SettingsEntry e = InitialEntry(m);
  e.timeZone = 99;
  e.dayStart = 0;
  e.nightStart = 0;
  EXPECT_EQ(CheckSettingsEntry(m, e), kMsgTimeZoneError);
  e.timeZone = 0;
  EXPECT_EQ(CheckSettingsEntry(m, e), kMsgDayStartError);
}

// brand is the configured build brand. byte is the field that should be hidden, and stored is the
// raw value that must survive the OK step.
struct HiddenCase {
  const char* name;
  std::function<Block()> params;
  const char* brand;
  size_t byte;
  uint8_t stored;
};

class HiddenKept : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenKept, HiddenNumberIsNotCheckedAndKeepsItsByte) {
  const auto& c = GetParam();
  const Block before = c.params();
  const ConfiguredBrand brand(c.brand);
  const SettingsModel m = BuildSettingsModel(before, 3, kOurIdentity, "", brand);
  SettingsEntry e = InitialEntry(m);
  e.timeZone = e.dayStart = e.nightStart = 100;  // would fail every check if looked at
  Block params = before;
  // The hidden field keeps 100, and the other two get in-range values, so only the hidden field is
  // out of range.
  if (c.byte == kL3TimeZone) {
    EXPECT_FALSE(m.timeZone.visible);
    e.dayStart = 7;
    e.nightStart = 19;
  } else if (c.byte == kL3DayStart) {
    EXPECT_FALSE(m.dayStart.visible);
    e.timeZone = 1;
    e.nightStart = 19;
  } else {
    EXPECT_FALSE(m.nightStart.visible);
    e.timeZone = 1;
    e.dayStart = 7;
  }
  EXPECT_EQ(ApplySettingsEntry(m, e, params), "");
  EXPECT_EQ(params[c.byte], c.stored);
}

// A layout-3 block with one byte overwritten.
Block WithByte(size_t at, uint8_t value) {
  Block b = L3({1, 1, 1, 1, 1}, 5, 0);
  b[at] = value;
  return b;
}

// Stored values outside the field's range hide it: 20, 0xF3 (-13), 0xFF and 0x80. The "MORVALE"
// brand hides the time zone even with an in-range 5. In every case, the stored byte is written
// back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenKept,
    ::testing::Values(HiddenCase{"time_zone_20", [] { return WithByte(kL3TimeZone, 20); },
                                 "Sable Harbor", kL3TimeZone, 20},
                      HiddenCase{"time_zone_minus_13", [] { return WithByte(kL3TimeZone, 0xF3); },
                                 "Sable Harbor", kL3TimeZone, 0xF3},
                      HiddenCase{"time_zone_MORVALE_build", [] { return WithByte(kL3TimeZone, 5); },
                                 "MORVALE", kL3TimeZone, 5},
                      HiddenCase{"day_start_negative", [] { return WithByte(kL3DayStart, 0xFF); },
                                 "Sable Harbor", kL3DayStart, 0xFF},
                      HiddenCase{"night_start_negative",
                                 [] { return WithByte(kL3NightStart, 0x80); }, "Sable Harbor",
                                 kL3NightStart, 0x80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OkStep, FiveBandListWritesKIntoFourBytesAndKaIntoFive) {
  Block before = OldLayoutBlock(1);
  before[13] = 0;  // K1 off, K2..K4 on: the K box shows ticked
  before[19] = 5;  // a KA byte with an odd value
  const SettingsModel m = BuildSettingsModel(before, 1, IdentityOf("Kyrin"));
  ASSERT_EQ(m.bandList, BandList::kFiveBand);
  SettingsEntry e = InitialEntry(m);
  // The five boxes are X, Ku, K, KA and laser. The K box writes into all four K bytes (13..16),
  // and the KA box into all five KA bytes (17..21).
  e.bands = {false, true, true, false, true};  // X off, Ku on, K on, KA off, laser on
  Block params = before;
  ASSERT_EQ(ApplySettingsEntry(m, e, params), "");
  // X at byte 11 is 0, Ku at 12 is 1, K at 13..16 is 1, KA at 17..21 is 0, and the laser at 22 is
  // 1. The odd 5 at byte 19 is overwritten.
  const std::vector<uint8_t> expect = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(params.begin() + 11, params.begin() + 23), expect);
  // Nothing else moved but the flag bit of the hidden option (none) and the numbers.
  for (size_t i = 0; i < kBlockSize; ++i)
    if (i < 11 || i > 22) {
      EXPECT_EQ(params[i], before[i]) << i;
    }
}

TEST(OkStep, TwelveBandListWritesOneByteABand) {
  const Block before = OldLayoutBlock(2, "V73 ");
  const SettingsModel m = BuildSettingsModel(before, 2, kOurIdentity);
  SettingsEntry e = InitialEntry(m);
  for (size_t i = 0; i < e.bands.size(); ++i)
    e.bands[i] = i % 3 == 0;
  Block params = before;
  ASSERT_EQ(ApplySettingsEntry(m, e, params), "");
  // In the twelve-band list, box i writes exactly byte 11 + i.
  for (size_t i = 0; i < 12; ++i)
    EXPECT_EQ(params[11 + i], i % 3 == 0 ? 1 : 0) << i;
}

TEST(OkStep, Layout3WritesOnlyTheSwitchBytesOfItsBands) {
  // 30 bands claimed: 24 boxes, switches 24..47; the feature level at 48 is untouched.
  const Block before = L3({10, 10, 10, 0, 0}, 5, 1);
  const SettingsModel m = BuildSettingsModel(before, 3, kOurIdentity);
  ASSERT_EQ(m.bands.size(), 24u);
  // deviceBandSum keeps the device's uncapped total of 30, even though only 24 boxes exist.
  EXPECT_EQ(m.deviceBandSum, 30);
  SettingsEntry e = InitialEntry(m);
  std::fill(e.bands.begin(), e.bands.end(), false);
  Block params = before;
  ASSERT_EQ(ApplySettingsEntry(m, e, params), "");
  for (size_t i = 0; i < kBlockSize; ++i) {
    if (i >= 24 && i < 48) {
      EXPECT_EQ(params[i], 0) << i;
    } else if (i != kL3Flags) {
      EXPECT_EQ(params[i], before[i]) << i;
    }
  }
}

TEST(OkStep, Layout3FiveBandListStopsAtTheDeviceBandCount) {
  // Two bands on a five-box list: only bytes 24 and 25 belong to bands.
  Block before = L3({1, 1, 0, 0, 0}, 0, 0);
  // Bytes 26 and 28 lie within the five-box window but beyond the two device bands, so they must
  // survive.
  before[26] = 0x33;
  before[28] = 0x44;
  const SettingsModel m = BuildSettingsModel(before, 3, kOurIdentity);
  ASSERT_EQ(m.bands.size(), 5u);
  SettingsEntry e = InitialEntry(m);
  std::fill(e.bands.begin(), e.bands.end(), false);
  Block params = before;
  ASSERT_EQ(ApplySettingsEntry(m, e, params), "");
  EXPECT_EQ(params[24], 0);
  EXPECT_EQ(params[25], 0);
  EXPECT_EQ(params[26], 0x33);
  EXPECT_EQ(params[28], 0x44);
}

TEST(OkStep, FlagBitsOnlyForShownOptions) {
  // Bit 5 (12-hour, hidden) and bit 7 (availability) stay; bit 6 follows the box.
  Layout3 l;
  l.feature = 5;
  l.radarType = 1;
  // 0xE1 holds bits 7, 6, 5 and 0.
  l.flags = 0xE0 | 0x01;
  const Block before = l.Build();
  const SettingsModel m = BuildSettingsModel(before, 3, kOurIdentity);
  ASSERT_TRUE(m.freqDisplay.visible);
  ASSERT_FALSE(m.twelveHour.visible);
  EXPECT_TRUE(m.twelveHour.checked);
  SettingsEntry e = InitialEntry(m);
  e.freqDisplay = false;
  e.twelveHour = false;  // hidden: ignored
  Block params = before;
  ASSERT_EQ(ApplySettingsEntry(m, e, params), "");
  // Clearing the box clears only bit 6: 0xE1 becomes 0xA1.
  EXPECT_EQ(params[kL3Flags], 0xA1);

  const Block hidden = L3Freq(5, 1, 0x40);  // not available: the box is hidden
  const SettingsModel mh = BuildSettingsModel(hidden, 3, kOurIdentity);
  SettingsEntry eh = InitialEntry(mh);
  eh.freqDisplay = false;
  Block ph = hidden;
  ASSERT_EQ(ApplySettingsEntry(mh, eh, ph), "");
  // With the box hidden, the flags byte stays 0x40 even though the entry asks for the option off.
  EXPECT_EQ(ph[kL3Flags], 0x40);
}

TEST(OkStep, NegativeTimeZoneIsStoredAsItsLowByte) {
  const Block before = OldLayoutBlock(2);
  const SettingsModel m = BuildSettingsModel(before, 2, kOurIdentity);
  SettingsEntry e = InitialEntry(m);
  e.timeZone = -12;
  Block params = before;
  ASSERT_EQ(ApplySettingsEntry(m, e, params), "");
  // -12 is written as its low byte, 0xF4, at the old-layout time zone byte.
  EXPECT_EQ(params[kL12TimeZone], 0xF4);
}

// ---- Numbers and checksums ----

struct ParseCase {
  const char* text;
  bool ok;
  int value;
};

class DialogInteger : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DialogInteger, Parses) {
  const auto& c = GetParam();
  // value starts at 12345, to prove that a failed parse leaves it untouched.
  int value = 12345;
  EXPECT_EQ(ParseDialogInteger(c.text, value), c.ok) << c.text;
  EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
}

// Surrounding spaces and a single leading sign are accepted. Empty or blank text, letters,
// trailing characters, decimals, two signs, and numbers too large for an int are rejected.
INSTANTIATE_TEST_SUITE_P(Texts, DialogInteger,
                         ::testing::Values(ParseCase{"8", true, 8}, ParseCase{"-12", true, -12},
                                           ParseCase{"  13 ", true, 13}, ParseCase{"+5", true, 5},
                                           ParseCase{"", false, 0}, ParseCase{" ", false, 0},
                                           ParseCase{"abc", false, 0}, ParseCase{"7x", false, 0},
                                           ParseCase{"1.5", false, 0}, ParseCase{"+-3", false, 0},
                                           ParseCase{"99999999999", false, 0}));

// The checksum covers a per-layout number of bytes starting at byte 4, and layout 0 counts like
// layout 1. It is stored little-endian in bytes 0..3. With each byte set to its own index, layout
// 1 sums bytes 4..27, giving (4 + 27) * 24 / 2 = 372.
TEST(Checksum, CoverageByLayout) {
  EXPECT_EQ(SettingsChecksumBytes(3), 59u);
  EXPECT_EQ(SettingsChecksumBytes(2), 72u);
  EXPECT_EQ(SettingsChecksumBytes(1), 24u);
  EXPECT_EQ(SettingsChecksumBytes(0), 24u);
  for (int layout : {1, 2, 3}) {
    Block b{};
    for (size_t i = 0; i < kBlockSize; ++i)
      b[i] = static_cast<uint8_t>(i);
    StoreParamChecksum(b, layout);
    uint32_t sum = 0;
    for (size_t i = 4; i < 4 + SettingsChecksumBytes(layout); ++i)
      sum += i;
    EXPECT_EQ(LoadU32LE(b.data()), sum) << layout;
  }
}

}  // namespace
}  // namespace tessaly
