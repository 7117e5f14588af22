// Where each brand publishes its version list. Only a few device brands have one;
// for every other brand field the lookup gives an empty URL.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

// One row: a brand field that begins with `brand` gets "http://" + host + path.
struct VersionListSource {
  std::string brand;
  std::string host;  // may carry a port, "127.0.0.1:8080"
  std::string path;  // begins with "/"
};

// The window's fields of the version source. The probe reads the online facts and
// writes the list's URL; the version check (DownloadWindowState, which extends this)
// writes the online facts. One copy per window, so each fact has one home.
struct VersionSourceFields {
  int m_bVersionSourceKnown = 0;  // 1 when the start-up lookup by our own brand gave a URL
  int m_nOnlineVersion = -1;      // -1 no list, 0 list being fetched, > 0 the version
  std::string m_strDatabaseUrl;   // UTF-8; empty when none is known; kept until a later list
  std::string m_strVersionListUrl;
};

// The rows this build ships with, in lookup order.
std::vector<VersionListSource> DefaultVersionListSources();

// The version-list URL of the first row whose brand begins `brandField`, or "".
std::string GetVersionListUrl(std::span<const uint8_t> brandField);
std::string GetVersionListUrl(std::span<const uint8_t> brandField,
                              std::span<const VersionListSource> table);

// Replaces the table the one-argument lookup uses (tests point it at a local server);
// returns the table it replaced.
std::vector<VersionListSource> SetVersionListSources(std::vector<VersionListSource> table);

// Puts a table in place for its lifetime and restores the previous one afterwards.
class ScopedVersionListSources {
 public:
  explicit ScopedVersionListSources(std::vector<VersionListSource> table)
      : m_previous(SetVersionListSources(std::move(table))) {}
  ~ScopedVersionListSources() { SetVersionListSources(std::move(m_previous)); }
  ScopedVersionListSources(const ScopedVersionListSources&) = delete;
  ScopedVersionListSources& operator=(const ScopedVersionListSources&) = delete;

 private:
  std::vector<VersionListSource> m_previous;
};

}  // namespace tessaly
