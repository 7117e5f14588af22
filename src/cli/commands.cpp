/*
 * Holds the CLI's shared helpers: RegisterCommands calls every Register* in a fixed order, which
 * is the order of the table's entries. FailWith is the single way commands report failure: it
 * checks a process-wide condition set through SuppressFailureLinesWhen, trims line ends and passes
 * the text through VisibleText before it reaches stderr.
 */
#include "cli/commands.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "common/utf8_path.h"

namespace tessaly::cli {

void RegisterCommands(CLI::App& app, CommandTable& table) {
  RegisterDeviceCommands(app, table);
  RegisterProbeCommand(app, table);
  RegisterUpdateCommand(app, table);
  RegisterInspectCommand(app, table);
  RegisterCheckOnlineCommand(app, table);
  RegisterSettingsCommand(app, table);
}

CLI::Validator ExistingFolder() {
  return CLI::Validator(
      [](std::string& text) {
        // The error_code overload keeps a failing filesystem query from throwing; it simply counts
        // as not a folder. An empty string tells CLI11 the value passed.
        std::error_code ec;
        return std::filesystem::is_directory(PathFromUtf8(text), ec)
                   ? std::string()
                   : "Directory does not exist: " + text;
      },
      "");
}

void PrintJson(const nlohmann::json& value) {
  std::cout << value.dump(2) << std::endl;
}

namespace {
// Process-wide, with no locking; an empty function means failures always print.
std::function<bool()> g_suppressFailures;
}  // namespace

void SuppressFailureLinesWhen(std::function<bool()> condition) {
  g_suppressFailures = std::move(condition);
}

int FailWith(const std::string& message) {
  // Still returns 1 when suppressed, so the caller's status does not depend on whether a line was
  // printed.
  if (g_suppressFailures && g_suppressFailures())
    return 1;
  std::string_view line = message;
  // Only trailing CR/LF are dropped, so "x\r\n" prints as "x" rather than "x\x0d\x0a"; line ends
  // inside the text are still escaped.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  std::fprintf(stderr, "tessaly-tool: %s\n", VisibleText(line).c_str());
  return 1;
}

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escaped = [&](const char* format, unsigned value) {
    char code[8];
    std::snprintf(code, sizeof code, format, value);
    out += code;
  };
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // C0 controls and DEL are written out, e.g. ESC (0x1b) becomes "\x1b".
    if (lead < 0x20 || lead == 0x7F) {
      escaped("\\x%02x", lead);
      ++i;
      continue;
    }
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length by the lead byte, then continuation bytes only,
    // in the shortest form and below U+110000.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    // Starts from the lead byte's payload bits. With length 0 the value is never used, since valid
    // is false.
    uint32_t code = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    // A sequence cut off by the end of the text is invalid, so only its lead byte is escaped.
    bool valid = length != 0 && i + length <= text.size();
    // Each continuation byte adds 6 bits, e.g. E2 82 AC: 0x2, then 0x82, then (0x82<<6)|0x2C =
    // 0x20AC.
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    // Rejects 3-byte overlongs (below 0x800), surrogates and 4-byte values outside
    // 0x10000..0x10FFFF; 2-byte overlongs are already excluded by the C2 lower bound.
    if (valid && ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
                  (length == 4 && (code < 0x10000 || code > 0x10FFFF))))
      valid = false;
    if (!valid) {
      // Only the lead byte is escaped and the scan resumes at the next byte, so each stray
      // continuation byte after it is escaped on its own.
      escaped("\\x%02x", lead);
      ++i;
      continue;
    }
    if (code >= 0x80 && code <= 0x9F)
      escaped("\\u%04x", code);  // C1 controls, such as the one-byte CSI
    else
      out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace tessaly::cli
