/*
 * Turns the fetched version list into the online version, database URL and window label, and moves
 * the download window's fields through a transfer's start and completion. ReadListLine cuts the
 * raw bytes into lines the way a bounded text-mode read would, and ParseVersionList checks both
 * lines and converts them. OnDownloadFinished calls the reader only for a successful list
 * transfer; by default that reader is ReadAndRemoveVersionList on the list file in the program
 * folder. OnVersionCheckStarting must run before the completion, because m_bFetchingVersionList is
 * what tells a list completion from an archive one.
 */
#include "download/version_list.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "download/download_codes.h"
#include "download/download_progress.h"
#include "download/local_file.h"
#include "download/unpack.h"

namespace tessaly {

namespace {

// One line of the list, plus the flags ParseVersionList needs to refuse it.
struct ListLine {
  std::string text;       // up to its first NUL, line feed included when read
  bool present = false;   // at least one character was read
  bool overLong = false;  // the limit was reached before its line feed, and more follows
};

// One line as a text-mode read of at most kVersionListLineChars characters gives it.
ListLine ReadListLine(std::span<const uint8_t> bytes, size_t& pos) {
  std::string raw;
  // Stops at the limit, at the end of the bytes or after a line feed; pos is left on the first
  // byte not taken, so the next call continues there.
  while (raw.size() < kVersionListLineChars && pos < bytes.size()) {
    const uint8_t b = bytes[pos++];
    // The skipped CR does not count toward the limit; a lone CR, or a CR as the last byte, is kept
    // as an ordinary character.
    if (b == '\r' && pos < bytes.size() && bytes[pos] == '\n')
      continue;  // CR LF reads as LF
    raw += static_cast<char>(b);
    if (b == '\n')
      break;
  }
  ListLine line;
  line.present = !raw.empty();
  // Only a full-length line with more bytes after it is over long: 259 characters without a line
  // feed and one more byte gives true, while the same line ending the file gives false.
  line.overLong = raw.size() == kVersionListLineChars && raw.back() != '\n' && pos < bytes.size();
  // The NUL and the bytes after it were still consumed; without a NUL, find gives npos and substr
  // keeps the whole line.
  line.text = raw.substr(0, raw.find('\0'));
  return line;
}

// Every byte is one character; those above 0x7F are Latin-1.
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Two-byte UTF-8, e.g. 0xE9 gives 0xC3 (0xC0|3) and 0xA9 (0x80|0x29).
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// The same six characters that isspace accepts in the C locale.
bool IsConversionBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The one result of every failed list: ok false, version -1, label kLabelAccessFailed.
VersionList Unusable() {
  VersionList list;
  list.label = std::string(kLabelAccessFailed);
  return list;
}

}  // namespace

int32_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsConversionBlank(text[i]))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    negative = text[i++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Holding at 2147483648 keeps the 64-bit value from overflowing on any number of digits and
    // still lets "-2147483648" reach kMin, while "2147483648" or more clamps to kMax. No digits
    // leaves 0.
    if (value > kMax + 1)
      value = kMax + 1;  // held here; the sign decides where it ends
  }
  if (negative)
    return static_cast<int32_t>(std::max(-value, kMin));
  return static_cast<int32_t>(std::min(value, kMax));
}

VersionList ParseVersionList(std::span<const uint8_t> bytes) {
  size_t pos = 0;
  ListLine first = ReadListLine(bytes, pos);
  if (!first.present || first.overLong || first.text.empty())
    return Unusable();
  ListLine second = ReadListLine(bytes, pos);
  if (!second.present || second.overLong || second.text.empty())
    return Unusable();
  std::string url = second.text;
  // Only one line-end character is removed. CR LF was already folded to LF, so "abc\n" gives
  // "abc". A line holding only LF becomes empty and is refused below.
  if (url.back() == '\r' || url.back() == '\n')
    url.pop_back();
  if (url.empty())
    return Unusable();

  VersionList list;
  list.ok = true;
  list.onlineVersion = LeadingInteger(first.text);
  list.databaseUrl = Latin1ToUtf8(url);
  list.label = std::string(kLabelInternetVersion) + Latin1ToUtf8(first.text);
  return list;
}

std::optional<std::vector<uint8_t>> ReadAndRemoveVersionList(const std::string& path) {
  if (!FileExists(path))
    return std::nullopt;
  // Never read through a link planted under the list's name.
  std::optional<std::vector<uint8_t>> bytes = ReadLocalFile(path, kVersionListReadBytes);
  if (!bytes)
    return std::nullopt;
  // Removal comes only after a successful read, so a failed read leaves the file in place.
  RemoveLocalFile(path);
  return bytes;
}

DownloadWindowEffects OnVersionCheckStarting(DownloadWindowState& state) {
  state.m_bFetchingVersionList = true;
  DownloadWindowEffects effects;
  effects.label = std::string(kLabelSearchingVersion);
  return effects;
}

DownloadWindowEffects OnVersionCheckStarted(DownloadWindowState& state,
                                            std::string_view startError) {
  DownloadWindowEffects effects;
  if (!startError.empty()) {
    effects.label = std::string(kLabelChooseOrConnect);
    state.m_bFetchingVersionList = false;
    // -1 marks the online version unknown; 0 below marks a check under way.
    state.m_nOnlineVersion = -1;
  } else {
    state.m_nOnlineVersion = 0;
    effects.enableOpen = false;  // until the list's completion
  }
  return effects;
}

DownloadWindowEffects OnDownloadFinished(DownloadWindowState& state, IProgressBar& bar,
                                         uint32_t code, const VersionListReader& readList) {
  DownloadWindowEffects effects;
  effects.enableOpen = true;
  // The flag is taken and then cleared first, so every path below leaves it false, whichever
  // transfer finished.
  const bool wasList = state.m_bFetchingVersionList;
  state.m_bFetchingVersionList = false;

  if (code == DL_OK && !wasList) {
    FillDownloadBar(state, bar);
    return effects;
  }
  if (code == DL_ABORTED) {
    if (wasList)
      state.m_nOnlineVersion = -1;
    return effects;  // the label keeps whatever the user chose meanwhile
  }
  if (!wasList) {
    state.m_strDownloadError = std::string(kMsgDownloadFailed);
    bar.SetProgressText(state.m_strDownloadError);
    return effects;
  }

  // Starting from Unusable means a failed code, an empty reader or a nullopt read all give
  // kLabelAccessFailed and version -1.
  VersionList list = Unusable();
  if (code == DL_OK) {
    if (std::optional<std::vector<uint8_t>> bytes = readList ? readList() : std::nullopt)
      list = ParseVersionList(*bytes);
  }
  effects.label = list.label;
  if (!list.ok) {
    state.m_nOnlineVersion = -1;
    return effects;
  }
  state.m_nOnlineVersion = list.onlineVersion;
  state.m_strDatabaseUrl = list.databaseUrl;
  // When the device is not ready, Update is left as it was, not disabled.
  if (state.m_bDeviceReady)
    effects.enableUpdate = true;
  return effects;
}

DownloadWindowEffects OnDownloadFinished(DownloadWindowState& state, IProgressBar& bar,
                                         uint32_t code) {
  return OnDownloadFinished(state, bar, code, [] {
    std::string path = AppFilePath(std::string(kVersionListFileName));
    // An empty program path counts as a failed list read.
    if (path.empty())
      return std::optional<std::vector<uint8_t>>();
    return ReadAndRemoveVersionList(path);
  });
}

bool DeviceHasNewestVersion(int32_t onlineVersion, int32_t deviceDbVersion) {
  // Unknown versions (0 or -1) never count as newest: online 5 with device 5 gives true, but
  // device -1 gives false.
  return onlineVersion > 0 && deviceDbVersion > 0 && deviceDbVersion >= onlineVersion;
}

}  // namespace tessaly
