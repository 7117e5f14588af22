// settings: the detector's settings as the settings dialog would show them;
// settings set: change named settings through the same flow the Setting button runs
// (the same refusals, checks and messages), then write and commit them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/commands.h"
#include "cli/probe_session.h"
#include "common/bytes.h"
#include "common/utf8_path.h"
#include "settings/settings_backup.h"
#include "settings/settings_codec.h"
#include "settings/settings_flow.h"

namespace tessaly::cli {
namespace {

// Written into every backup and required back by ParseBackup: a file without exactly this string
// under "format" is refused.
constexpr const char* kBackupFormat = "tessaly-settings";

struct BandChange {
  std::string name;
  bool on = false;
};

// Raw option text from 'settings set'. An empty string means the option was not given, which is
// why numbers stay text until Number parses them.
struct SetArgs {
  std::vector<std::string> bands;  // "NAME=on|off"
  std::string timeZone, dayStart, nightStart, freqDisplay;
  bool yes = false;
};

// A failure with the exit status it deserves.
struct CliError {
  std::string message;
  // Usage mistakes set kExitUsage where they are raised; any other failure keeps this default.
  int status = kExitFailed;
  // An empty message means no failure, whatever the status says.
  bool Failed() const { return !message.empty(); }
};

// Each byte passes through unsigned char, because tolower on a negative char value is undefined.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Accepts four spellings each way in any case: "YES" gives true, "0" gives false, and "maybe"
// gives no value.
std::optional<bool> ParseOnOff(std::string_view text) {
  const std::string v = Lower(text);
  if (v == "on" || v == "1" || v == "yes" || v == "true")
    return true;
  if (v == "off" || v == "0" || v == "no" || v == "false")
    return false;
  return std::nullopt;
}

// A band is named by its box's text, with or without the frequency range, or by its
// name without " Band"; case does not matter.
bool BandNameMatches(const BandBox& box, std::string_view wanted) {
  const std::string w = Lower(wanted);
  std::string shortName = box.name;
  // Strips the suffix only when something comes before it, so "Ka Band" also answers to "ka",
  // while a name that is only " Band" stays whole.
  if (shortName.size() > 5 && shortName.ends_with(" Band"))
    shortName.resize(shortName.size() - 5);
  return w == Lower(box.name) || w == Lower(box.label) || w == Lower(shortName);
}

// Gives the quoted names joined by commas, such as "X Band", "K Band", or "none" when the model
// has no bands.
std::string BandNames(const SettingsModel& model) {
  std::string names;
  for (const BandBox& box : model.bands)
    names += (names.empty() ? "\"" : ", \"") + box.name + "\"";
  return names.empty() ? "none" : names;
}

// The "?" covers a value outside the three enumerators.
const char* BandListName(BandList list) {
  switch (list) {
    case BandList::kFiveBand:
      return "five-band";
    case BandList::kTwelveBand:
      return "twelve-band";
    case BandList::kPerDevice:
      return "per-device";
  }
  return "?";
}

// Layout-3 counts the dialog could not show one box each for.
std::string BandCountNote(const SettingsModel& m) {
  // Only per-device lists from layout 3 on carry counts. A note is made when any count is negative
  // or the reported sum differs from the boxes built, for example a sum of 14 against 12 boxes.
  if (m.layout < 3 || m.bandList != BandList::kPerDevice)
    return {};
  bool negative = std::any_of(std::begin(m.deviceBandCounts), std::end(m.deviceBandCounts),
                              [](int c) { return c < 0; });
  if (!negative && m.deviceBandSum == static_cast<int>(m.bands.size()))
    return {};
  // snprintf cuts the text at 199 characters should the numbers ever make it longer.
  char text[200];
  std::snprintf(text, sizeof text,
                "the detector reports band counts X %d, Ku %d, K %d, Ka %d, laser %d; %zu "
                "shown (negative counts as none, at most %zu bands)",
                m.deviceBandCounts[0], m.deviceBandCounts[1], m.deviceBandCounts[2],
                m.deviceBandCounts[3], m.deviceBandCounts[4], m.bands.size(), kL3MaxBands);
  return text;
}

// Box numbers start at 100 in model order, so the third band is box 102. Bands before columnBreak
// are column 1 and the rest are column 2.
nlohmann::json ModelJson(const SettingsModel& m, bool radarTypeIdentified) {
  nlohmann::json bands = nlohmann::json::array();
  for (size_t i = 0; i < m.bands.size(); ++i)
    bands.push_back({{"box", 100 + static_cast<int>(i)},
                     {"name", m.bands[i].name},
                     {"label", m.bands[i].label},
                     {"on", m.bands[i].checked},
                     {"column", i < m.columnBreak ? 1 : 2}});
  auto number = [](const NumberSetting& n) {
    return nlohmann::json{{"shown", n.visible}, {"value", n.value}};
  };
  auto option = [](const OptionSetting& o) {
    return nlohmann::json{{"shown", o.visible}, {"on", o.checked}};
  };
  nlohmann::json out = {{"caption", m.caption},
                        {"layout", m.layout},
                        {"program_version", m.programVersion},
                        {"band_list", BandListName(m.bandList)},
                        {"bands", bands},
                        {"time_zone", number(m.timeZone)},
                        {"day_start", number(m.dayStart)},
                        {"night_start", number(m.nightStart)},
                        {"freq_display", option(m.freqDisplay)},
                        {"twelve_hour", option(m.twelveHour)},
                        {"radar_type_identified", radarTypeIdentified}};
  // Counts exist only from layout 3 on, so earlier layouts leave out both fields.
  if (m.layout >= 3) {
    out["band_counts"] = m.deviceBandCounts;
    out["band_count_sum"] = m.deviceBandSum;
  }
  if (std::string note = BandCountNote(m); !note.empty())
    out["note"] = note;
  return out;
}

// Labels are padded to the longest one so the on/off column lines up. The "--" line marks where
// the second column begins, and never comes before the first band.
void PrintModel(const SettingsModel& m, bool radarTypeIdentified) {
  std::printf("%s\n", m.caption.c_str());
  std::printf("bands (%s list):\n", BandListName(m.bandList));
  size_t width = 0;
  for (const BandBox& box : m.bands)
    width = std::max(width, box.label.size());
  for (size_t i = 0; i < m.bands.size(); ++i) {
    if (i == m.columnBreak && i > 0)
      std::printf("  --\n");
    std::printf("  %-*s  %s\n", static_cast<int>(width), m.bands[i].label.c_str(),
                m.bands[i].checked ? "on" : "off");
  }
  auto number = [](const char* what, const NumberSetting& n) {
    // A setting the dialog would not show prints as kept instead of with a value.
    if (n.visible) {
      std::printf("%-19s%d\n", what, n.value);
    } else {
      std::printf("%-19snot shown (kept as stored)\n", what);
    }
  };
  number("time zone:", m.timeZone);
  number("day start:", m.dayStart);
  number("night start:", m.nightStart);
  if (m.freqDisplay.visible) {
    std::printf("%-19s%s\n", "frequency display:", m.freqDisplay.checked ? "on" : "off");
  } else {
    std::printf("%-19snot shown\n", "frequency display:");
  }
  // Printed only when the flow asked its yes/no question; RunSettings reads an asked question as
  // an unidentified radar type.
  if (!radarTypeIdentified)
    std::printf(
        "radar type:        not identified (the detector uses its default configuration)\n");
  if (std::string note = BandCountNote(m); !note.empty())
    std::printf("note: %s\n", note.c_str());
}

// The flow's view on the command line. The "dialog" applies the requested changes
// (none for showing) to the model it is run on, with the dialog's checks.
class CliSettingsView : public ISettingsView {
 public:
  // changes and backup are borrowed. When both are set, the backup wins, and with neither the view
  // only records the model. Every AskYesNo returns answerYes.
  CliSettingsView(const SetArgs* changes, const SettingsBackup* backup, bool answerYes)
      : m_changes(changes), m_backup(backup), m_answerYes(answerYes) {}

  // Messages are stored instead of printed, and RunSettings decides how to report them. Only the
  // text is replaced, so the status keeps its earlier value, kExitFailed by default.
  void ShowError(const std::string& text) override { error.message = text; }
  void ShowInformation(const std::string& text, const std::string&) override { info = text; }
  // The question is kept so a declined run can repeat it and RunSettings can tell whether it was
  // asked.
  bool AskYesNo(const std::string& text, const std::string&) override {
    asked = text;
    return m_answerYes;
  }
  // Stands in for the modal dialog. It builds the model from the parameter block, then returns
  // IDCANCEL when only showing, so the flow writes nothing. Otherwise it fills an entry from the
  // backup or the options, runs the dialog's range checks, and returns IDOK only when they pass,
  // with params updated for the flow to write.
  int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                         Block* params) override {
    if (!params)
      return IDCANCEL;
    model = BuildSettingsModel(*params, layout, identity, title);
    shown = true;
    if (!m_changes && !m_backup)
      return IDCANCEL;  // showing only: nothing is written
    SettingsEntry entry = InitialEntry(model);
    if (m_backup) {
      // A backup that cannot be mapped onto this detector's model ends as a plain failure, not a
      // usage error.
      if (std::string why = BackupToEntry(*m_backup, model, entry); !why.empty()) {
        error = {why + "; nothing was written", kExitFailed};
        return IDCANCEL;
      }
    } else if (!ApplyChanges(entry)) {
      return IDCANCEL;
    }
    // The dialog's range checks and messages, for a file as for the options.
    if (std::string_view rangeError = ApplySettingsEntry(model, entry, *params);
        !rangeError.empty()) {
      // A range error from the options is a usage error, and one from a file is a plain failure;
      // for example, --day-start 12 against 3..10 exits with the usage status.
      error = {std::string(rangeError), m_backup ? kExitFailed : kExitUsage};
      return IDCANCEL;
    }
    return IDOK;
  }

  SettingsModel model;
  bool shown = false;
  CliError error;
  std::string info;
  std::string asked;

 private:
  // Always returns false, so callers can return it directly; the status becomes kExitUsage.
  bool Refuse(std::string message) {
    error = {std::move(message), kExitUsage};
    return false;
  }

  // Empty text leaves value as the entry already had it. A value for a setting the detector does
  // not show is refused before any parsing.
  bool Number(const std::string& text, const char* option, const NumberSetting& setting,
              int& value) {
    if (text.empty())
      return true;
    if (!setting.visible)
      return Refuse(std::string(option) + " is not a setting of this detector");
    if (!ParseDialogInteger(text, value))
      return Refuse(std::string(option) + ": '" + text + "' is not an integer");
    return true;
  }

  // Stops at the first bad option and leaves its reason in error. Changes go into the entry only;
  // the model and params are untouched until ApplySettingsEntry runs.
  bool ApplyChanges(SettingsEntry& entry) {
    const SetArgs& a = *m_changes;
    for (const std::string& bandArg : a.bands) {
      // rfind takes the last '=', so "A=B=on" names the band "A=B".
      const size_t eq = bandArg.rfind('=');
      std::optional<bool> on;
      if (eq != std::string::npos)
        on = ParseOnOff(bandArg.substr(eq + 1));
      if (eq == std::string::npos || !on)
        return Refuse("--band takes NAME=on or NAME=off, not '" + bandArg + "'");
      const std::string name = bandArg.substr(0, eq);
      // The first box matching any of its three names is used. A repeated --band for the same box
      // overwrites the earlier one, so the last one wins.
      auto it = std::find_if(model.bands.begin(), model.bands.end(),
                             [&](const BandBox& box) { return BandNameMatches(box, name); });
      if (it == model.bands.end())
        return Refuse("this detector has no band \"" + name + "\" (its bands: " + BandNames(model) +
                      ")");
      // The iterator's offset from begin is the box index, which also indexes entry.bands.
      entry.bands[static_cast<size_t>(it - model.bands.begin())] = *on;
    }
    if (!Number(a.timeZone, "--time-zone", model.timeZone, entry.timeZone))
      return false;
    if (!Number(a.dayStart, "--day-start", model.dayStart, entry.dayStart))
      return false;
    if (!Number(a.nightStart, "--night-start", model.nightStart, entry.nightStart))
      return false;
    if (!a.freqDisplay.empty()) {
      if (!model.freqDisplay.visible)
        return Refuse("--freq-display is not a setting of this detector");
      std::optional<bool> on = ParseOnOff(a.freqDisplay);
      if (!on)
        return Refuse("--freq-display takes on or off, not '" + a.freqDisplay + "'");
      entry.freqDisplay = *on;
    }
    return true;
  }

  const SetArgs* m_changes;
  const SettingsBackup* m_backup;
  bool m_answerYes;
};

// Shows the settings when there are neither changes nor a backup, applies the options when there
// are changes, and writes a backup's settings when there is a backup. yes matters only for a
// backup, because SetArgs carries its own flag.
int RunSettings(Session& s, const SetArgs* changes, const SettingsBackup* backup = nullptr,
                bool yes = false) {
  ProbeSession probe(s);
  UpdateCounters counters;
  std::string probeError;
  if (!probe.Run(probeError))
    return FailWith(probeError);

  const bool writing = changes != nullptr || backup != nullptr;
  if (backup) {
    // A backup that does not fit the probed detector is refused before the flow runs, after
    // releasing the detector, so nothing is written.
    if (std::string why = CheckBackupFits(*backup, probe.state); !why.empty()) {
      s.Cmd().Disconnect();
      if (s.Json())
        PrintJson({{"result", "failure"}, {"message", why}});
      return FailWith(why);
    }
  }
  // The yes/no question is answered yes when only showing, so showing never stops at it, or when
  // the matching --yes was given; otherwise it is declined.
  CliSettingsView view(changes, backup,
                       !writing || (changes ? changes->yes : false) || (backup && yes));
  SettingsJob job{s.Cmd(), probe.state, counters, view};
  const SettingsResult result = OnSetting(job);
  s.Cmd().Disconnect();
  // An empty question is taken to mean the radar type was identified, since that question is the
  // one --yes answers.
  const bool radarTypeIdentified = view.asked.empty();

  CliError failure = view.error;
  // The view's own error is kept for cancels and unknown results, while a decline or a lost device
  // replaces it with a fixed message.
  switch (result) {
    case SettingsResult::kSuccess:
      break;
    case SettingsResult::kCancelled:
      if (!writing)
        break;  // showing ends by cancelling the "dialog"
      // A cancel while writing that left no reason still fails, with a generic message.
      if (!failure.Failed())
        failure = {"the settings were not changed", kExitFailed};
      break;
    case SettingsResult::kDeclined:
      failure = {view.asked + " (run again with --yes to continue)", kExitFailed};
      break;
    case SettingsResult::kDeviceGone:
      failure = {"the detector was disconnected; nothing was written", kExitFailed};
      break;
    default:
      if (!failure.Failed())
        failure = {"the settings could not be changed", kExitFailed};
      break;
  }

  // Showing prints the model the view captured; nothing was written, so there is nothing to
  // rebuild.
  if (!writing) {
    if (failure.Failed()) {
      FailWith(failure.message);
      return failure.status;
    }
    if (s.Json()) {
      PrintJson(ModelJson(view.model, radarTypeIdentified));
    } else {
      PrintModel(view.model, radarTypeIdentified);
    }
    return kExitOk;
  }

  // In JSON mode the failure object is printed before FailWith reports it. The exit code comes
  // from the view's status, such as the usage status for a bad --band.
  if (failure.Failed()) {
    if (s.Json())
      PrintJson({{"result", "failure"}, {"message", failure.message}});
    FailWith(failure.message);
    return failure.status;
  }
  // What the detector holds now, as the dialog would show it next time.
  const SettingsModel after =
      BuildSettingsModel(probe.state.m_params, probe.state.m_paramLayout, probe.state.m_identity,
                         std::string(kSettingTitle));
  // The success text is whatever the flow passed to its information box.
  if (s.Json()) {
    PrintJson({{"result", "success"},
               {"message", view.info},
               {"settings", ModelJson(after, radarTypeIdentified)}});
  } else {
    std::printf("%s\n", view.info.c_str());
  }
  return kExitOk;
}

// The backup file: the settings as named fields, and the whole page in hex.
nlohmann::json BackupJson(const SettingsBackup& b) {
  // An optional setting that is absent in the backup leaves its key out, and ParseBackup reads a
  // missing key back as not given.
  nlohmann::json bands = nlohmann::json::array();
  for (const auto& [name, on] : b.bands)
    bands.push_back({{"name", name}, {"on", on}});
  nlohmann::json settings = {{"bands", bands}};
  if (b.timeZone)
    settings["time_zone"] = *b.timeZone;
  if (b.dayStart)
    settings["day_start"] = *b.dayStart;
  if (b.nightStart)
    settings["night_start"] = *b.nightStart;
  if (b.freqDisplay)
    settings["freq_display"] = *b.freqDisplay;
  return {{"format", kBackupFormat},
          {"version", 1},
          {"layout", b.layout},
          {"revision", b.revision},
          {"model", b.model},
          {"settings", settings},
          {"parameter_page", HexString(b.page)}};
}

// Reads a backup file; empty on success, else why it is not one.
std::string ParseBackup(const std::string& text, SettingsBackup& b) {
  // Parsing with exceptions off yields a discarded value on bad input instead of throwing.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return "it is not JSON";
  // Compared as JSON values: a field of another type is a mismatch, not an exception.
  if (!j.contains("format") || j["format"] != kBackupFormat || !j.contains("version") ||
      j["version"] != 1)
    return "it is not a settings backup of version 1 (\"format\": \"" + std::string(kBackupFormat) +
           "\")";
  auto integer = [](const nlohmann::json& v) { return v.is_number_integer(); };
  // The four required fields are checked together, so the message cannot say which one is missing.
  if (!j.contains("layout") || !integer(j["layout"]) || !j.contains("model") ||
      !j["model"].is_string() || !j.contains("settings") || !j["settings"].is_object() ||
      !j.contains("parameter_page") || !j["parameter_page"].is_string())
    return "it lacks the layout, the model, the settings or the parameter page";
  b.layout = j["layout"].get<int>();
  // revision is optional and falls back to 0 when it is missing or not an integer.
  b.revision = j.contains("revision") && integer(j["revision"]) ? j["revision"].get<int>() : 0;
  b.model = j["model"].get<std::string>();
  const std::string hex = j["parameter_page"].get<std::string>();
  const auto page = BytesFromHex(hex);
  // The page must decode to exactly kBlockSize bytes; a page that is too short or too long is
  // refused.
  if (!page || page->size() != kBlockSize)
    return "its parameter page is not 256 bytes in hex";
  std::copy(page->begin(), page->end(), b.page.begin());
  const nlohmann::json& set = j["settings"];
  if (!set.contains("bands") || !set["bands"].is_array())
    return "its settings have no band list";
  // Bands are collected as given, in file order; matching them to the detector's boxes is left to
  // BackupToEntry.
  for (const auto& band : set["bands"]) {
    if (!band.is_object() || !band.contains("name") || !band["name"].is_string() ||
        !band.contains("on") || !band["on"].is_boolean())
      return "a band in it is not {\"name\": text, \"on\": true or false}";
    b.bands.emplace_back(band["name"].get<std::string>(), band["on"].get<bool>());
  }
  // The three numbers share one check, each written through a pointer to its optional field; a
  // missing key leaves that field empty.
  for (auto [key, field] :
       {std::pair{"time_zone", &b.timeZone}, std::pair{"day_start", &b.dayStart},
        std::pair{"night_start", &b.nightStart}}) {
    if (!set.contains(key))
      continue;
    // Whole numbers within int; the dialog's checks then hold them to their ranges. An
    // unsigned one past INT64_MAX would read as negative through int64_t.
    const nlohmann::json& v = set[key];
    // Unsigned values are checked without passing through int64_t, so 3000000000 fails. A float
    // such as 5.0 is not an integer and fails, while -12 passes the signed branch.
    const bool fits = v.is_number_unsigned()
                          ? v.get<uint64_t>() <= INT32_MAX
                          : v.is_number_integer() && v.get<int64_t>() >= INT32_MIN &&
                                v.get<int64_t>() <= INT32_MAX;
    if (!fits)
      return std::string("its ") + key + " is not a whole number";
    *field = static_cast<int>(v.get<int64_t>());
  }
  if (set.contains("freq_display")) {
    if (!set["freq_display"].is_boolean())
      return "its freq_display is not true or false";
    b.freqDisplay = set["freq_display"].get<bool>();
  }
  return {};
}

// Probes, releases the detector at once, and only then builds the file from the probed state, so
// the device is not held during the write.
int RunExport(Session& s, const std::string& file) {
  ProbeSession probe(s);
  std::string error;
  const bool ok = probe.Run(error);
  s.Cmd().Disconnect();
  if (!ok)
    return FailWith(error);
  // A layout of zero or less means no parameter block was read, so there is nothing to back up.
  if (probe.state.m_paramLayout <= 0)
    return FailWith(std::string(kMsgInitParams));
  const std::string text = BackupJson(MakeSettingsBackup(probe.state)).dump(2) + "\n";
  // Binary mode keeps "\n" line endings on every platform, and trunc replaces any existing file.
  std::ofstream out(PathFromUtf8(file), std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Checked after close, so a failure while flushing the buffered text also counts.
  if (!out)
    return FailWith("cannot write " + file);
  if (s.Json())
    PrintJson({{"result", "success"}, {"file", file}});
  else
    std::printf("settings written to %s\n", file.c_str());
  return kExitOk;
}

// The file is read and parsed in full before any probe, so a refused file never opens the
// detector.
int RunImport(Session& s, const std::string& file, bool yes) {
  std::ifstream in(PathFromUtf8(file), std::ios::binary);
  if (!in)
    return FailWith("cannot read " + file);
  std::ostringstream text;
  text << in.rdbuf();
  SettingsBackup backup;
  if (std::string why = ParseBackup(text.str(), backup); !why.empty())
    return FailWith(file + " is refused: " + why + "; nothing was written");
  // The parsed backup runs through the same flow as 'set', taking the place of the option changes.
  return RunSettings(s, nullptr, &backup, yes);
}

}  // namespace

// Option storage lives in shared objects captured by the handlers, so parsed values outlive this
// function. export and import share one file string, which holds the FILE of whichever of them was
// parsed.
void RegisterSettingsCommand(CLI::App& app, CommandTable& table) {
  auto* show = app.add_subcommand(
      "settings",
      "Show the detector's settings as the settings dialog would; 'set' changes them, "
      "'export' and 'import' keep them in a file");
  auto args = std::make_shared<SetArgs>();
  auto* set = show->add_subcommand("set", "Change settings, write them and commit them");
  set->add_option("--band", args->bands, "Switch a band on or off: NAME=on|off (repeatable)")
      ->type_name("NAME=on|off");
  set->add_option("--time-zone", args->timeZone, "Time zone, -12..13")->type_name("N");
  set->add_option("--day-start", args->dayStart, "Hour the day brightness begins, 3..10")
      ->type_name("N");
  set->add_option("--night-start", args->nightStart, "Hour the night brightness begins, 15..23")
      ->type_name("N");
  set->add_option("--freq-display", args->freqDisplay, "Radar-frequency display: on|off")
      ->type_name("on|off");
  set->add_flag("--yes", args->yes, "Continue when the detector has not identified its radar type");
  auto file = std::make_shared<std::string>();
  auto* exportCmd = show->add_subcommand(
      "export", "Write the settings (named fields and the whole parameter page) to a JSON file");
  exportCmd->add_option("FILE", *file, "The backup file")->required();
  auto importYes = std::make_shared<bool>(false);
  auto* importCmd = show->add_subcommand(
      "import", "Check a backup file against the detector, then write and commit its settings");
  importCmd->add_option("FILE", *file, "The backup file")->required();
  importCmd->add_flag("--yes", *importYes,
                      "Continue when the detector has not identified its radar type");
  // The command table runs the first parsed entry: the more specific one goes first.
  table.emplace_back(exportCmd, [file](Session& s) { return RunExport(s, *file); });
  table.emplace_back(importCmd,
                     [file, importYes](Session& s) { return RunImport(s, *file, *importYes); });
  table.emplace_back(set, [args](Session& s) { return RunSettings(s, args.get()); });
  table.emplace_back(show, [](Session& s) { return RunSettings(s, nullptr); });
}

}  // namespace tessaly::cli
