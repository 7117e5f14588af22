// The settings codec: what the settings dialog shows for a parameter block (its band
// list, the time zone, the day and night starts, the radar-frequency display) and what
// its OK step writes back. The dialog and the command line are thin views over it.
//
// Every offset is checked against the 256-byte block: the band counts come from the
// device and are data, never trusted for an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "identify/brand.h"
#include "identify/device_state.h"

namespace tessaly {

// Results of the settings dialog.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Texts of the settings dialog.
inline constexpr std::string_view kCaptionProgramVersion = "     Program Version:";
inline constexpr std::string_view kLabelTimeZone = "Time Zone(-12~13)";
inline constexpr std::string_view kLabelDayStart = "Daytime screen start time(3~10)";
inline constexpr std::string_view kLabelNightStart = "Nighttime screen start time(15~23)";
inline constexpr std::string_view kLabelTwelveHour = "12 hours to make";
inline constexpr std::string_view kLabelFreqDisplay = "Radar Frequency display";
inline constexpr std::string_view kTextOk = "OK";
inline constexpr std::string_view kTextCancel = "Cancel";
inline constexpr std::string_view kMsgTimeZoneError = "Time Zone error!";
inline constexpr std::string_view kMsgDayStartError = "Daytime screen start time error!";
inline constexpr std::string_view kMsgNightStartError = "Nighttime screen start time error!";

// The valid ranges of the three numbers.
inline constexpr int kTimeZoneMin = -12, kTimeZoneMax = 13;
inline constexpr int kDayStartMin = 3, kDayStartMax = 10;
inline constexpr int kNightStartMin = 15, kNightStartMax = 23;

// Layout-3 fields (offsets into the parameter block).
inline constexpr size_t kL3Flags = 16;
inline constexpr size_t kL3TimeZone = 18;
inline constexpr size_t kL3BandCounts = 19;  // X, Ku, K, Ka, laser: five signed bytes
inline constexpr size_t kL3BandSwitches = 24;
inline constexpr size_t kL3MaxBands = 24;  // switches 24..47; byte 48 is the feature level
inline constexpr size_t kL3FeatureLevel = 48;
inline constexpr size_t kL3DayStart = 50;
inline constexpr size_t kL3NightStart = 51;
inline constexpr size_t kL3RadarType = 52;
inline constexpr size_t kL3FreqTable = 63;  // u16 low, u16 high per band
// Layouts 1 and 2.
inline constexpr size_t kL12Flags = 8;
inline constexpr size_t kL12TimeZone = 10;
inline constexpr size_t kL12BandSwitches = 11;  // X, Ku, K1..K4, KA1..KA5, laser
inline constexpr size_t kL12DayStart = 24;
inline constexpr size_t kL12NightStart = 25;

// Flag bits.
inline constexpr uint8_t kFlagTwelveHour = 0x20;
inline constexpr uint8_t kFlagFreqDisplayOn = 0x40;
inline constexpr uint8_t kFlagFreqDisplayAvailable = 0x80;  // layout 3; read, never changed

// The fixed band table of the twelve-band list (MHz; 0 for the laser).
struct FixedBand {
  std::string_view label;
  int low;
  int high;
};
inline constexpr FixedBand kFixedBands[12] = {
    {"X Band", 10480, 10720},   {"Ku Band", 13350, 13540},  {"K1 Band", 22700, 23660},
    {"K2 Band", 23660, 24060},  {"K3 Band", 24060, 24410},  {"K4 Band", 24410, 24900},
    {"KA1 Band", 33700, 34200}, {"KA2 Band", 34200, 34600}, {"KA3 Band", 34600, 35450},
    {"KA4 Band", 35450, 35950}, {"KA5 Band", 35950, 36300}, {"Laser Band", 0, 0},
};

enum class BandList {
  kFiveBand,    // X, Ku, K, KA, Laser in one column (BuildFixedBandList)
  kTwelveBand,  // layouts 1 and 2: the fixed table, one box a band byte (BuildBandList)
  kPerDevice,   // layout 3: the device's own bands (BuildBandList)
};

struct BandBox {
  std::string name;   // e.g. "K1 Band"
  std::string label;  // the box's text: the name and, where known, "(low~high)" in GHz
  bool checked = false;
  uint8_t stored = 0;    // the byte the box started from (the first of its bytes)
  size_t firstByte = 0;  // the band bytes the box writes
  size_t byteCount = 1;
};

// A setting with a number, and whether its edit (and label) are shown.
struct NumberSetting {
  bool visible = false;
  int value = 0;
};

// A check-box option and whether it is shown.
struct OptionSetting {
  bool visible = false;
  bool checked = false;
};

// What the dialog shows for one parameter block.
struct SettingsModel {
  int layout = 0;       // as handed in; 3 uses the layout-3 fields, anything less those of 1 and 2
  std::string caption;  // title + "     Program Version:" + the program version
  int programVersion = 0;
  BandList bandList = BandList::kFiveBand;
  bool perBandList = false;  // m_bPerBandList
  std::vector<BandBox> bands;
  size_t columnBreak = 0;   // index of the first box of the second column; bands.size(): none
  size_t bandsWritten = 0;  // the OK step writes boxes 0 .. bandsWritten-1
  // Layout 3: the counts as the device stores them and their sum, for reports.
  int deviceBandCounts[5] = {0, 0, 0, 0, 0};
  int deviceBandSum = 0;
  OptionSetting twelveHour;  // never shown: carried through unchanged
  OptionSetting freqDisplay;
  NumberSetting timeZone;
  NumberSetting dayStart;
  NumberSetting nightStart;
  size_t flagsByte = kL12Flags;
  size_t timeZoneByte = kL12TimeZone;
  size_t dayStartByte = kL12DayStart;
  size_t nightStartByte = kL12NightStart;
};

// Builds the model the dialog shows. `title` is the caption prefix ("Setting").
SettingsModel BuildSettingsModel(const Block& params, int layout, const Block& identity,
                                 std::string_view title = {},
                                 const ConfiguredBrand& brand = configuredBrand());

// The user's entries: one state per band box, the two options and the three numbers.
struct SettingsEntry {
  std::vector<bool> bands;
  bool twelveHour = false;
  bool freqDisplay = false;
  int timeZone = 0;
  int dayStart = 0;
  int nightStart = 0;
};

// The entries as the dialog starts.
SettingsEntry InitialEntry(const SettingsModel& model);

// The range checks of the visible numbers, in the dialog's order: the first failure's
// message, or empty when every visible number is in range.
std::string_view CheckSettingsEntry(const SettingsModel& model, const SettingsEntry& entry);

// The OK step on the caller's copy: checks, then the band bytes, the flag bits and the
// numbers, each only for a visible control; bytes of hidden controls keep their values.
// On a failed check `params` is untouched and the message is returned; empty on success.
std::string_view ApplySettingsEntry(const SettingsModel& model, const SettingsEntry& entry,
                                    Block& params);

// Parses a number as the dialog's edits take it: a decimal integer, optional sign,
// surrounding blanks allowed. False for anything else (also beyond the int range).
bool ParseDialogInteger(std::string_view text, int& value);

// The checksum bytes a layout covers (from byte 4): 59, 72, or 24 for layout 1 or less.
size_t SettingsChecksumBytes(int layout);
// Stores the checksum of the layout into bytes 0..3.
void StoreParamChecksum(Block& params, int layout);

}  // namespace tessaly
