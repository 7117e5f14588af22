/*
 * Turns a detector's settings into a SettingsBackup and turns a backup back into a dialog entry.
 * MakeSettingsBackup records the layout, revision, model tag, whole page and each setting the
 * settings model shows. CheckBackupFits compares the backup's layout and tag with the connected
 * detector's. BackupToEntry starts from the detector's own entry and overlays what the file holds.
 * It refuses any band or setting on which the model and the file disagree.
 */
#include "settings/settings_backup.h"

#include <algorithm>

#include "identify/brand.h"
#include "identify/info_blocks.h"

namespace tessaly {

std::string ModelTagText(const Block& params, int layout) {
  // A layout of zero or below gives an empty tag. Otherwise only bytes 0x20 through 0x7E are kept,
  // so padding and control bytes drop out.
  if (layout <= 0)
    return {};
  std::string text;
  for (uint8_t c : ParamModelTag(params, layout))
    if (c >= 0x20 && c < 0x7F)
      text.push_back(static_cast<char>(c));
  return text;
}

SettingsBackup MakeSettingsBackup(const DeviceState& device) {
  SettingsBackup backup;
  backup.layout = device.m_paramLayout;
  backup.revision = device.m_paramRevision;
  backup.model = ModelTagText(device.m_params, device.m_paramLayout);
  backup.page = device.m_params;
  const SettingsModel model =
      BuildSettingsModel(device.m_params, device.m_paramLayout, device.m_identity);
  for (const BandBox& box : model.bands)
    backup.bands.emplace_back(box.name, box.checked);
  // Settings the model hides stay empty optionals; BackupToEntry later requires this presence to
  // match the detector's visibility.
  if (model.timeZone.visible)
    backup.timeZone = model.timeZone.value;
  if (model.dayStart.visible)
    backup.dayStart = model.dayStart.value;
  if (model.nightStart.visible)
    backup.nightStart = model.nightStart.value;
  if (model.freqDisplay.visible)
    backup.freqDisplay = model.freqDisplay.checked;
  return backup;
}

std::string CheckBackupFits(const SettingsBackup& backup, const DeviceState& device) {
  const std::string model = ModelTagText(device.m_params, device.m_paramLayout);
  if (backup.layout != device.m_paramLayout || backup.model != model)
    return "the file holds settings of a model \"" + backup.model + "\" with parameter layout " +
           std::to_string(backup.layout) + ", but the detector is a model \"" + model +
           "\" with layout " + std::to_string(device.m_paramLayout) + "; nothing was written";
  // The tag the file names must also agree with its own page, not only with the detector's.
  if (ModelTagText(backup.page, backup.layout) != backup.model)
    return "the file's parameter page does not carry the model tag \"" + backup.model +
           "\" it names; nothing was written";
  return {};
}

std::string BackupToEntry(const SettingsBackup& backup, const SettingsModel& model,
                          SettingsEntry& entry) {
  // Starting from the detector's entry keeps values the file does not carry, such as twelveHour.
  entry = InitialEntry(model);
  // named marks each model band the file covers, so both a band named twice and a band the file
  // skips are refused.
  std::vector<bool> named(model.bands.size(), false);
  for (const auto& [name, on] : backup.bands) {
    auto it = std::find_if(model.bands.begin(), model.bands.end(),
                           [&](const BandBox& box) { return box.name == name; });
    if (it == model.bands.end())
      return "the file names a band \"" + name + "\" this detector does not have";
    const auto index = static_cast<size_t>(it - model.bands.begin());
    if (named[index])
      return "the file names the band \"" + name + "\" twice";
    named[index] = true;
    entry.bands[index] = on;
  }
  for (size_t i = 0; i < named.size(); ++i)
    if (!named[i])
      return "the file has no state for the band \"" + model.bands[i].name + "\"";

  auto number = [](const char* what, const NumberSetting& shown, const std::optional<int>& value,
                   int& out) -> std::string {
    // A shown setting missing from the file fails, and so does a hidden one present in it.
    // Example: a hidden time zone with a value gives "the file has the time zone, which this
    // detector does not show".
    if (shown.visible != value.has_value())
      return std::string("the file ") + (value ? "has" : "lacks") + " the " + what +
             (value ? ", which this detector does not show" : "");
    if (value)
      out = *value;
    return {};
  };
  if (auto e = number("time zone", model.timeZone, backup.timeZone, entry.timeZone); !e.empty())
    return e;
  if (auto e = number("day start", model.dayStart, backup.dayStart, entry.dayStart); !e.empty())
    return e;
  if (auto e = number("night start", model.nightStart, backup.nightStart, entry.nightStart);
      !e.empty())
    return e;
  if (model.freqDisplay.visible != backup.freqDisplay.has_value())
    return std::string("the file ") +
           (backup.freqDisplay ? "has the frequency display, which this detector does not show"
                               : "lacks the frequency display");
  if (backup.freqDisplay)
    entry.freqDisplay = *backup.freqDisplay;
  return {};
}

}  // namespace tessaly
