// The settings flow behind the Setting button: refuse when no usable parameter block
// is known, let the user edit a copy in the settings dialog, recompute the checksum
// for the block's layout, write the page back and commit it. What the user sees goes
// through ISettingsView, so the window and the command line run the same flow.
#pragma once

#include <string>
#include <string_view>

#include "device/hid_cmd.h"
#include "identify/device_state.h"
#include "settings/settings_codec.h"
#include "update/progress.h"

namespace tessaly {

inline constexpr std::string_view kSettingTitle = "Setting";
inline constexpr std::string_view kMsgInitParams =
    "Please start the machine to initialization parameter!!!!!";
inline constexpr std::string_view kMsgUpgradeTool = "Please upgrade the current update tool!";
inline constexpr std::string_view kAskRadarType =
    "Can not identify the radar type,will use the default configuration, are you sure "
    "continue?";
inline constexpr std::string_view kMsgConfigSuccess = "Configuration success!";
// Our own words for a write or commit that failed: the device may still hold its old
// settings, and trying again is safe.
inline constexpr std::string_view kMsgConfigWriteFailed =
    "The settings could not be written to the detector. Check the connection and try again.";
inline constexpr std::string_view kMsgConfigCommitFailed =
    "The detector did not confirm the new settings. Check the connection and try again.";

// The newest parameter-block revision this tool understands.
inline constexpr int kMaxParamRevision = 15;

// What the flow needs of the window. Calls come on the window's own thread.
class ISettingsView {
 public:
  virtual ~ISettingsView() = default;
  // An error box: no caption of its own, the error icon.
  virtual void ShowError(const std::string& text) = 0;
  // An information box with a caption.
  virtual void ShowInformation(const std::string& text, const std::string& caption) = 0;
  // A Yes/No question with the question icon; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // Runs the settings dialog on `params` (the caller's copy, 256 bytes): IDOK after the
  // copy was updated, anything else when the user cancelled.
  virtual int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                                 Block* params) = 0;
};

enum class SettingsResult {
  kNoDevice,      // "   No hardware connected!"
  kBusy,          // the update worker has the device; nothing was done
  kNoLayout,      // no usable parameter block
  kToolTooOld,    // revision above 15
  kDeclined,      // the radar-type question was answered No
  kCancelled,     // the dialog was cancelled
  kDeviceGone,    // the device went away while the dialog was open; nothing written
  kWriteFailed,   // the page write failed; nothing committed
  kCommitFailed,  // written, but the commit failed
  kSuccess,       // "Configuration success!"
};

// The window's members the flow works on. All references outlive the flow.
struct SettingsJob {
  CHidCmd& cmd;
  DeviceState& device;
  UpdateCounters& counters;
  ISettingsView& view;
};

// OnSetting: the whole flow, one modal sequence on the window's thread. The device
// state's copy of the parameter block takes the edit only once the device has taken the
// page, so it always holds what the device holds.
SettingsResult OnSetting(SettingsJob& job);

}  // namespace tessaly
