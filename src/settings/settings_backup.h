// Settings backup: the settings the dialog shows, kept in a file and written back
// later. A backup names the layout and model tag it was taken from and is written
// back only to a detector with the same ones, through the dialog's own checks; only
// the settings the dialog edits come from the file, every other byte of the parameter
// page stays as the detector holds it (its program version, band table and the like
// belong to its firmware, not to the user).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "identify/device_state.h"
#include "settings/settings_codec.h"

namespace tessaly {

struct SettingsBackup {
  int layout = 0;
  int revision = 0;
  std::string model;                                // the model tag as text
  std::vector<std::pair<std::string, bool>> bands;  // box name ("K1 Band"), on
  std::optional<int> timeZone, dayStart, nightStart;
  std::optional<bool> freqDisplay;
  Block page{};  // the whole parameter page when it was taken
};

// The model tag's printable characters ("SH01").
std::string ModelTagText(const Block& params, int layout);

// The detector's settings as a backup: every setting the dialog shows, and the page.
SettingsBackup MakeSettingsBackup(const DeviceState& device);

// Empty when `backup` may be written to the detector in `device`: same layout, same
// model tag, and a page that carries the model tag it names. Else the reason.
std::string CheckBackupFits(const SettingsBackup& backup, const DeviceState& device);

// The dialog's entry for `model` (the connected detector's) from the backup: every
// band box named exactly once, every shown number and option present, nothing the
// dialog does not show. Empty on success, else the reason. The numbers' ranges are
// the dialog's own checks, made when the entry is applied.
std::string BackupToEntry(const SettingsBackup& backup, const SettingsModel& model,
                          SettingsEntry& entry);

}  // namespace tessaly
