// The system's headers for the Win32 front. The core names some values as the system
// does (IDOK, IDCANCEL, the DBT_ events) with constants of its own, which the system's
// macros would break: the core's headers that declare them come first, and every file
// of this front includes this header in place of <windows.h>.
#pragma once

// clang-format off
#include "identify/device_link.h"
#include "settings/settings_codec.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
// clang-format on
