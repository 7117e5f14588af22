// Texts and fixed values of the main window that every front uses, each defined once.
#pragma once

#include <string_view>

namespace tessaly::window {

// The application's title (string 57344): the caption of the application's own message
// boxes, such as the settings dialog's range errors.
inline constexpr std::string_view kAppTitle = "Update";

inline constexpr std::string_view kLabelChooseFile = "Please choose the updated file!";
inline constexpr std::string_view kAskNewestVersion = "Already the newest version,Updated or Not?";
// Our own words: a detector whose update is cut off keeps half a database.
inline constexpr std::string_view kAskStopUpdate =
    "The detector is being updated. Stopping now leaves it half written until it is "
    "updated again. Stop the update and close?";
inline constexpr std::string_view kPermissionLabelHint =
    "No permission to open the detector: install the udev rule (see README)";

// The file-open dialog: its filter in the platform's notation (name|pattern pairs,
// ended by "||"), the package type first, and the extension added to a typed name
// that has none.
inline constexpr std::string_view kOpenFileFilter = "Update File(*.dqx)|*.dqx|All File(*.*)|*.*||";
inline constexpr std::string_view kDefaultExtension = "file";

// How long the window's close waits for a worker that is asked to stop: up to 100
// polls of 50 ms, then, with the device closed and the archiver ended, up to 5000 ms.
inline constexpr int kClosePolls = 100;
inline constexpr int kClosePollMs = 50;
inline constexpr int kCloseLastWaitMs = 5000;

}  // namespace tessaly::window
