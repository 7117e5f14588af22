// The window as the device link sees it, recorded: every title, the button states, the
// timers armed and killed, the version checks begun; the file label is scripted. Its
// message sink records what the protocol posts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "identify/device_link.h"
#include "support/test_support.h"

namespace tessaly::testing {

class RecordingLinkView : public ILinkView {
 public:
  void SetTitle(const std::string& text) override { titles.push_back(text); }
  void EnableSetting(bool enable) override { settingCalls.push_back(enable); }
  void EnableUpdate(bool enable) override { updateCalls.push_back(enable); }
  void SetTimer(int id, int delayMs) override { timersArmed.push_back({id, delayMs}); }
  void KillTimer(int id) override { timersKilled.push_back(id); }
  std::string FileLabelText() override { return fileLabel; }
  void RefreshControls() override { ++refreshes; }
  void BeginVersionCheck(const std::string& url) override { versionChecks.push_back(url); }
  IMessageSink* MessageSink() override { return &sink; }

  std::string LastTitle() const { return titles.empty() ? "" : titles.back(); }
  std::optional<bool> LastSetting() const {
    return settingCalls.empty() ? std::nullopt : std::optional(settingCalls.back());
  }
  std::optional<bool> LastUpdate() const {
    return updateCalls.empty() ? std::nullopt : std::optional(updateCalls.back());
  }

  std::vector<std::string> titles;
  std::vector<bool> settingCalls;
  std::vector<bool> updateCalls;
  std::vector<std::pair<int, int>> timersArmed;
  std::vector<int> timersKilled;
  std::string fileLabel;  // what FileLabelText() answers
  int refreshes = 0;
  std::vector<std::string> versionChecks;
  RecordingSink sink;
};

}  // namespace tessaly::testing
