// CConfigDialog: the settings dialog, a thin view over the settings codec. It lays out
// template 141's controls at their dialog-unit positions, builds the band check boxes
// for the block it is run on, and on OK writes the user's choices into the caller's
// copy. Writing to the device is the settings flow's job.
//
// Every control's object name is its control id ("1025", "100", ...).
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "identify/brand.h"
#include "identify/device_state.h"
#include "qt/dialog_units.h"
#include "settings/settings_codec.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaly::qt {

// Control ids of template 141 and of the run-time band boxes.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdBandColumn1 = 1013;
inline constexpr int kIdBandColumn2 = 1014;
inline constexpr int kIdTimeZoneEdit = 1025;
inline constexpr int kIdTimeZoneLabel = 1026;
inline constexpr int kIdDayStartLabel = 1027;
inline constexpr int kIdDayStartEdit = 1028;
inline constexpr int kIdNightStartLabel = 1029;
inline constexpr int kIdNightStartEdit = 1030;
inline constexpr int kIdTwelveHour = 1033;
inline constexpr int kIdFreqDisplay = 1034;
inline constexpr int kIdFirstBandBox = 100;

// Pixels between one band box and the next.
inline constexpr int kBandBoxGapPx = 15;

// The framework's own text for an edit that does not hold an integer.
inline constexpr const char* kMsgEnterInteger = "Please enter an integer.";

using qt::DialogUnits;

// The dialog's font: the template's "MS Shell Dlg" at 8 points (the system maps it).
QFont TemplateFont();

// Shows an application message box with OK and the application's title as its caption;
// tests replace it to record what is shown.
using ConfigMessagePresenter =
    std::function<void(QWidget* owner, const QString& text, const QString& caption)>;

class CConfigDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CConfigDialog(QWidget* parent = nullptr,
                         const ConfiguredBrand& brand = configuredBrand());
  ~CConfigDialog() override;

  // Runs the dialog on `params` (the caller's copy): IDCANCEL at once when it is null;
  // otherwise IDOK after the copy was updated, IDCANCEL when the user cancelled.
  int ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                         Block* params);

  void SetMessagePresenter(ConfigMessagePresenter presenter) {
    m_messageBox = std::move(presenter);
  }

  // What the current run shows (valid while the dialog runs).
  const SettingsModel& Model() const { return m_model; }
  const std::vector<QCheckBox*>& BandBoxes() const { return m_bandBoxes; }

  void accept() override;  // OK
  void reject() override;  // Cancel, Escape, closing the window

 private:
  void OnInitDialog();
  void BuildBandBoxes(const QRect& first, const QRect& second, int height);
  void DeleteBandBoxes();
  // DoDataExchange toward the members; false (the user told) for a non-integer entry.
  bool ExchangeFromControls();
  void ExchangeToControls();
  void Message(const QString& text);
  void ResetTemplateVisibility();

  std::string m_title;
  int m_nTimeZone = 0;
  int m_nDayStart = 0;
  int m_nNightStart = 0;
  std::vector<QCheckBox*> m_bandBoxes;  // children of the dialog, deleted at the end of a run
  QCheckBox* m_btn12Hour = nullptr;
  QCheckBox* m_btnFreqDisplay = nullptr;
  int m_nLayout = 0;
  Block* m_pParams = nullptr;          // the caller's copy, during a run
  const Block* m_pIdentity = nullptr;  // during a run
  QLabel* m_lblDayStart = nullptr;
  int m_bPerBandList = 0;

  ConfiguredBrand m_brand;
  SettingsModel m_model;
  DialogUnits m_units;
  QPushButton* m_btnOk = nullptr;
  QPushButton* m_btnCancel = nullptr;
  QCheckBox* m_boxColumn1 = nullptr;
  QCheckBox* m_boxColumn2 = nullptr;
  QLineEdit* m_editTimeZone = nullptr;
  QLabel* m_lblTimeZone = nullptr;
  QLineEdit* m_editDayStart = nullptr;
  QLineEdit* m_editNightStart = nullptr;
  QLabel* m_lblNightStart = nullptr;
  QSize m_templateSize;
  ConfigMessagePresenter m_messageBox;
};

}  // namespace tessaly::qt
