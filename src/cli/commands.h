// The CLI's commands. Each Register* adds its subcommand to the parser and the
// function that runs it once the options are parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/session.h"

namespace tessaly::cli {

using CommandTable = std::vector<std::pair<CLI::App*, std::function<int(Session&)>>>;

void RegisterCommands(CLI::App& app, CommandTable& table);
void RegisterDeviceCommands(CLI::App& app, CommandTable& table);
void RegisterProbeCommand(CLI::App& app, CommandTable& table);
void RegisterUpdateCommand(CLI::App& app, CommandTable& table);
void RegisterInspectCommand(CLI::App& app, CommandTable& table);
void RegisterCheckOnlineCommand(CLI::App& app, CommandTable& table);
void RegisterSettingsCommand(CLI::App& app, CommandTable& table);

// Shared output helpers.
void PrintJson(const nlohmann::json& value);
// One line on stderr, returns 1. The message is shown as VisibleText, without the
// line ends it may close with.
int FailWith(const std::string& message);
// While `condition` holds, FailWith prints nothing (a replay that found a difference
// says so itself). Null: always print.
void SuppressFailureLinesWhen(std::function<bool()> condition);
// Text from a server (or anything else untrusted) as the terminal may show it: control
// characters, C1 controls and bytes that are not UTF-8 are written out ("\x1b",
// "\u009b"), so no escape sequence reaches the terminal. Other text is unchanged.
std::string VisibleText(std::string_view text);

// An option naming an existing folder, given as UTF-8 (CLI11's own check reads the
// name in the ANSI code page on Windows).
CLI::Validator ExistingFolder();

}  // namespace tessaly::cli
