// CConfigDialog: the settings dialog (template 141) over a copy of the parameter block.
// Its band check boxes are made at run time for the device (places from the hidden
// templates 1013 and 1014); what it shows and what OK writes back come from the settings
// codec. It edits only the caller's copy.
#pragma once

#include "win32/win_api.h"

#include <functional>
#include <string>
#include <vector>

#include "identify/brand.h"
#include "identify/device_state.h"
#include "settings/settings_codec.h"
#include "win32/bk_dialog.h"

namespace tessaly::win32 {

inline constexpr int kIdFirstBandBox = 100;
// Space between one band box and the next, in pixels.
inline constexpr int kBandBoxGapPx = 15;
// The message the dialog framework shows for an edit that holds no integer.
inline constexpr const char* kMsgEnterInteger = "Please enter an integer.";

// How the dialog's own message boxes are shown: owner, text, caption (UTF-8).
using ConfigMessagePresenter =
    std::function<void(HWND owner, const std::string& text, const std::string& caption)>;

class CConfigDialog : public CDialog {
 public:
  explicit CConfigDialog(const ConfiguredBrand& brand = configuredBrand());
  ~CConfigDialog() override;

  // Runs the dialog over `owner` on `params`: IDOK after the copy was updated, IDCANCEL
  // otherwise (at once when `params` is null).
  int ShowSettingsDialog(HWND owner, const std::string& title, int layout, const Block& identity,
                         Block* params);

  // Test seam: the range and integer messages.
  void SetMessagePresenter(ConfigMessagePresenter presenter) {
    m_messageBox = std::move(presenter);
  }
  // The band boxes of the current run, in band order.
  const std::vector<HWND>& BandBoxes() const { return m_bandBoxes; }
  const SettingsModel& Model() const { return m_model; }

 protected:
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

 private:
  void OnInitDialog();
  void BuildBandBoxes(const RECT& first, const RECT& second, int height);
  void DeleteBandBoxes();
  RECT ItemRect(int id) const;
  void Show(int id, bool visible);
  bool ExchangeFromControls();
  void OnOk();
  void Message(const std::string& text);

  const ConfiguredBrand& m_brand;
  std::string m_title;
  int m_nTimeZone = 0;
  int m_nDayStart = 0;
  int m_nNightStart = 0;
  std::vector<HWND> m_bandBoxes;
  int m_nLayout = 0;
  Block* m_pParams = nullptr;
  const Block* m_pIdentity = nullptr;
  int m_bPerBandList = 0;
  SettingsModel m_model;
  ConfigMessagePresenter m_messageBox;
};

}  // namespace tessaly::win32
