// The backup's rules over the virtual detector's parameter blocks: it fits only the
// same layout and model, and turns into the dialog's entry only when it names every
// band once and has exactly the fields the detector shows.
#include <gtest/gtest.h>

#include <functional>

#include "settings/settings_backup.h"
#include "sim/virtual_detector.h"

namespace tessaly {
namespace {

// The layout number is passed separately from the profile, so a test pairs each profile with its
// layout explicitly.
DeviceState Device(sim::Profile profile, int layout) {
  DeviceState state;
  state.m_paramLayout = layout;
  state.m_params = sim::ProfileParameterBlock(profile);
  state.m_identity = sim::ProfileIdentityBlock(profile);
  return state;
}

// A layout-3 backup captures the model tag, the whole parameter page, five bands and time zone 1.
// An empty string from CheckBackupFits means the backup fits. A non-empty string is the reason it
// does not: a device with another layout, the same layout with another model tag, or a page whose
// own contents disagree with the backup's model.
TEST(SettingsBackup, TakesWhatTheDialogShowsAndFitsOnlyTheSameLayoutAndModel) {
  const DeviceState l3 = Device(sim::Profile::kLayout3, 3);
  SettingsBackup backup = MakeSettingsBackup(l3);
  EXPECT_EQ(backup.model, "SH01");
  EXPECT_EQ(backup.page, l3.m_params);
  EXPECT_EQ(backup.bands.size(), 5u);
  EXPECT_EQ(backup.timeZone, 1);
  EXPECT_EQ(CheckBackupFits(backup, l3), "");

  EXPECT_NE(CheckBackupFits(backup, Device(sim::Profile::kLayout2, 2)), "");
  EXPECT_NE(CheckBackupFits(MakeSettingsBackup(Device(sim::Profile::kLayout2, 2)),
                            Device(sim::Profile::kLayout2V73, 2)),
            "")
      << "same layout, another model tag";
  SettingsBackup inconsistent = backup;
  inconsistent.page = Device(sim::Profile::kLayout2, 2).m_params;
  EXPECT_NE(CheckBackupFits(inconsistent, l3), "") << "a page that does not carry its model";
}

// One edit applied to a fresh backup, with the exact error text BackupToEntry must return.
struct EntryCase {
  const char* what;
  std::function<void(SettingsBackup&)> edit;
  const char* error;  // empty: accepted
};

TEST(SettingsBackup, BecomesTheDialogsEntryOnlyWhenComplete) {
  const DeviceState l3 = Device(sim::Profile::kLayout3, 3);
  const SettingsModel model = BuildSettingsModel(l3.m_params, 3, l3.m_identity);
  // A band switched off is still accepted. Bands unknown, named twice or missing are rejected, as
  // are a missing time zone and a frequency display this detector does not show.
  const EntryCase cases[] = {
      {"as taken", [](SettingsBackup&) {}, ""},
      {"a band switched off", [](SettingsBackup& b) { b.bands[0].second = false; }, ""},
      {"a band unknown", [](SettingsBackup& b) { b.bands[0].first = "Z Band"; },
       "the file names a band \"Z Band\" this detector does not have"},
      {"a band twice", [](SettingsBackup& b) { b.bands.push_back(b.bands[1]); },
       "the file names the band \"Ku Band\" twice"},
      {"a band missing", [](SettingsBackup& b) { b.bands.pop_back(); },
       "the file has no state for the band \"Laser Band\""},
      {"the time zone missing", [](SettingsBackup& b) { b.timeZone.reset(); },
       "the file lacks the time zone"},
      {"a frequency display the detector does not show",
       [](SettingsBackup& b) { b.freqDisplay = true; },
       "the file has the frequency display, which this detector does not show"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh backup, so edits never carry over between cases.
    SettingsBackup backup = MakeSettingsBackup(l3);
    c.edit(backup);
    SettingsEntry entry;
    EXPECT_EQ(BackupToEntry(backup, model, entry), c.error);
    // On success, the entry's band ticks follow the backup's bands in the same order, and the time
    // zone is copied over.
    if (std::string(c.error).empty()) {
      ASSERT_EQ(entry.bands.size(), backup.bands.size());
      for (size_t i = 0; i < entry.bands.size(); ++i)
        EXPECT_EQ(entry.bands[i], backup.bands[i].second);
      EXPECT_EQ(entry.timeZone, *backup.timeZone);
    }
  }
}

}  // namespace
}  // namespace tessaly
