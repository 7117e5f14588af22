/*
 * Builds the settings dialog from template 141: fixed controls placed from dialog units in the
 * constructor, then for each run a settings model built from the caller's parameter block, one
 * check box per band, and the edit values. ShowSettingsDialog stores the block pointers, calls
 * OnInitDialog and blocks in exec. OK runs accept, which parses the edits, gathers the boxes into
 * a SettingsEntry and hands it to ApplySettingsEntry, keeping the dialog open on any error. After
 * the run the band boxes are deleted and the pointers cleared.
 */
#include "qt/config_dialog.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

#include "identify/link_texts.h"
#include "window/window_texts.h"

namespace tessaly::qt {
namespace {

// Takes the length from the view, so the text need not end in a NUL.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Template 141: client size and control rectangles in dialog units.
constexpr int kTemplateWidthDu = 406, kTemplateHeightDu = 191;
struct DuRect {
  int x, y, w, h;
};
constexpr DuRect kRectOk{71, 161, 69, 23};
constexpr DuRect kRectCancel{266, 162, 69, 22};
constexpr DuRect kRectColumn1{7, 7, 122, 10};
constexpr DuRect kRectColumn2{136, 7, 122, 10};
constexpr DuRect kRectTimeZoneEdit{366, 7, 32, 14};
constexpr DuRect kRectTimeZoneLabel{264, 7, 98, 14};
constexpr DuRect kRectDayStartLabel{264, 30, 98, 23};
constexpr DuRect kRectDayStartEdit{366, 30, 32, 14};
constexpr DuRect kRectNightStartLabel{264, 57, 98, 23};
constexpr DuRect kRectNightStartEdit{366, 57, 32, 14};
constexpr DuRect kRectTwelveHour{256, 131, 142, 10};
constexpr DuRect kRectFreqDisplay{6, 142, 142, 10};
constexpr int kBottomMarginDu = 7;  // kept below band boxes that run past the template

// The box runs modally and returns only when the user closes it.
void DefaultMessageBox(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace

QFont TemplateFont() {
  QFont font(QStringLiteral("MS Shell Dlg"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

CConfigDialog::CConfigDialog(QWidget* parent, const ConfiguredBrand& brand)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_brand(brand),
      m_units(TemplateFont()),
      m_messageBox(DefaultMessageBox) {
  setObjectName(QStringLiteral("141"));
  setFont(TemplateFont());
  setModal(true);
  // Units are measured again from the font the dialog resolved after setFont, since the system
  // maps the template's face name; the lambda names each control by its id and converts its
  // rectangle to pixels.
  m_units = DialogUnits(font());
  auto place = [&](QWidget* w, int id, const DuRect& r) {
    w->setObjectName(QString::number(id));
    w->setGeometry(m_units.Rect(r.x, r.y, r.w, r.h));
  };

  m_btnOk = new QPushButton(this);
  place(m_btnOk, kIdOk, kRectOk);
  // OK answers Enter; Cancel is not auto-default, so focusing it does not take Enter away from OK.
  m_btnOk->setDefault(true);
  m_btnOk->setAutoDefault(true);
  m_btnCancel = new QPushButton(this);
  place(m_btnCancel, kIdCancel, kRectCancel);
  m_btnCancel->setAutoDefault(false);
  // Clicks go to the overridden accept and reject, so OK passes through validation.
  connect(m_btnOk, &QPushButton::clicked, this, &CConfigDialog::accept);
  connect(m_btnCancel, &QPushButton::clicked, this, &CConfigDialog::reject);

  // The two column boxes are hidden placeholders: their rectangles are the starting positions of
  // the band columns built for each run.
  m_boxColumn1 = new QCheckBox(this);
  place(m_boxColumn1, kIdBandColumn1, kRectColumn1);
  m_boxColumn2 = new QCheckBox(this);
  place(m_boxColumn2, kIdBandColumn2, kRectColumn2);

  auto makeEdit = [&](int id, const DuRect& r) {
    auto* edit = new QLineEdit(this);
    place(edit, id, r);
    return edit;
  };
  auto makeLabel = [&](int id, const DuRect& r, Qt::Alignment align, bool wrap) {
    auto* label = new QLabel(this);
    place(label, id, r);
    label->setAlignment(align);
    label->setWordWrap(wrap);
    return label;
  };
  m_editTimeZone = makeEdit(kIdTimeZoneEdit, kRectTimeZoneEdit);
  m_lblTimeZone =
      makeLabel(kIdTimeZoneLabel, kRectTimeZoneLabel, Qt::AlignRight | Qt::AlignVCenter, false);
  m_lblDayStart =
      makeLabel(kIdDayStartLabel, kRectDayStartLabel, Qt::AlignRight | Qt::AlignTop, true);
  m_editDayStart = makeEdit(kIdDayStartEdit, kRectDayStartEdit);
  m_lblNightStart =
      makeLabel(kIdNightStartLabel, kRectNightStartLabel, Qt::AlignRight | Qt::AlignTop, true);
  m_editNightStart = makeEdit(kIdNightStartEdit, kRectNightStartEdit);

  m_btn12Hour = new QCheckBox(this);
  place(m_btn12Hour, kIdTwelveHour, kRectTwelveHour);
  m_btnFreqDisplay = new QCheckBox(this);
  place(m_btnFreqDisplay, kIdFreqDisplay, kRectFreqDisplay);

  // Tab order of the template: the edits, the two option boxes, then the buttons.
  setTabOrder(m_editTimeZone, m_editDayStart);
  setTabOrder(m_editDayStart, m_editNightStart);
  setTabOrder(m_editNightStart, m_btn12Hour);
  setTabOrder(m_btn12Hour, m_btnFreqDisplay);
  setTabOrder(m_btnFreqDisplay, m_btnOk);
  setTabOrder(m_btnOk, m_btnCancel);

  // The template size is kept so each run can shrink back after a run that grew the dialog.
  m_templateSize = m_units.Size(kTemplateWidthDu, kTemplateHeightDu);
  setFixedSize(m_templateSize);
  ResetTemplateVisibility();
}

CConfigDialog::~CConfigDialog() = default;

// The model and band boxes exist only between OnInitDialog and the cleanup after exec; any result
// other than IDOK is reported as IDCANCEL.
int CConfigDialog::ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                                      Block* params) {
  if (!params)
    return IDCANCEL;
  m_title = title;
  m_nLayout = layout;
  m_pIdentity = &identity;
  m_pParams = params;
  OnInitDialog();
  const int result = exec();
  DeleteBandBoxes();
  m_pParams = nullptr;
  m_pIdentity = nullptr;
  return result == IDOK ? IDOK : IDCANCEL;
}

// The column placeholders and the 12-hour box start hidden; OnInitDialog then hides or shows the
// rest as the model says.
void CConfigDialog::ResetTemplateVisibility() {
  m_boxColumn1->hide();
  m_boxColumn2->hide();
  m_btn12Hour->hide();
  for (QWidget* w : std::initializer_list<QWidget*>{
           m_editTimeZone, m_lblTimeZone, m_lblDayStart, m_editDayStart, m_lblNightStart,
           m_editNightStart, m_btnFreqDisplay, m_btnOk, m_btnCancel})
    w->show();
}

void CConfigDialog::OnInitDialog() {
  DeleteBandBoxes();
  ResetTemplateVisibility();
  // Size is restored before the boxes are built, so growth is measured from the template.
  setFixedSize(m_templateSize);
  m_model = BuildSettingsModel(*m_pParams, m_nLayout, *m_pIdentity, m_title, m_brand);
  setWindowTitle(Q(m_model.caption));

  const QRect first = m_boxColumn1->geometry();
  const QRect second = m_boxColumn2->geometry();
  BuildBandBoxes(first, second, first.height());

  m_btn12Hour->setText(Q(kLabelTwelveHour));
  m_btn12Hour->setChecked(m_model.twelveHour.checked);
  m_btn12Hour->setVisible(m_model.twelveHour.visible);

  m_lblTimeZone->setText(Q(kLabelTimeZone));
  m_nTimeZone = m_model.timeZone.value;
  m_lblTimeZone->setVisible(m_model.timeZone.visible);
  m_editTimeZone->setVisible(m_model.timeZone.visible);

  m_lblDayStart->setText(Q(kLabelDayStart));
  m_nDayStart = m_model.dayStart.value;
  m_lblDayStart->setVisible(m_model.dayStart.visible);
  m_editDayStart->setVisible(m_model.dayStart.visible);

  m_lblNightStart->setText(Q(kLabelNightStart));
  m_nNightStart = m_model.nightStart.value;
  m_lblNightStart->setVisible(m_model.nightStart.visible);
  m_editNightStart->setVisible(m_model.nightStart.visible);

  m_btnFreqDisplay->setText(m_model.freqDisplay.visible ? Q(kLabelFreqDisplay) : QString());
  m_btnFreqDisplay->setChecked(m_model.freqDisplay.checked);
  m_btnFreqDisplay->setVisible(m_model.freqDisplay.visible);

  m_btnOk->setText(Q(kTextOk));
  m_btnCancel->setText(Q(kTextCancel));
  // Runs last, after the three values were copied from the model into the members.
  ExchangeToControls();
}

// Boxes fill the first column from its placeholder down, each one box height plus 15 px below the
// last, until index columnBreak, which restarts at the second placeholder. Example: with
// columnBreak 2 and height 20 from y 10, boxes 0 and 1 sit at y 10 and 45, and box 2 at the second
// column's top. Object names run from 100 upward.
void CConfigDialog::BuildBandBoxes(const QRect& first, const QRect& second, int height) {
  m_bPerBandList = m_model.perBandList ? 1 : 0;
  QRect rect = first;
  int lowest = 0;
  for (size_t i = 0; i < m_model.bands.size(); ++i) {
    if (i == m_model.columnBreak) {
      rect = second;
    } else if (i > 0) {
      rect = QRect(rect.x(), rect.y() + rect.height() + kBandBoxGapPx, rect.width(), height);
    }
    auto* box = new QCheckBox(Q(m_model.bands[i].label), this);
    box->setObjectName(QString::number(kIdFirstBandBox + static_cast<int>(i)));
    box->setFont(font());
    box->setGeometry(rect);
    box->setChecked(m_model.bands[i].checked);
    box->show();
    m_bandBoxes.push_back(box);
    lowest = std::max(lowest, rect.y() + rect.height());
  }
  // A device with more bands than the template has room for: grow the dialog so every
  // box stays reachable.
  const int needed = lowest + m_units.Y(kBottomMarginDu);
  // Only the height grows; the width stays fixed and the dialog never shrinks below the template.
  if (needed > m_templateSize.height())
    setFixedSize(m_templateSize.width(), needed);
}

void CConfigDialog::DeleteBandBoxes() {
  // Deleting a child removes it from the dialog at once; the vector is cleared so no stale pointer
  // survives into the next run.
  for (QCheckBox* box : m_bandBoxes)
    delete box;
  m_bandBoxes.clear();
}

void CConfigDialog::ExchangeToControls() {
  m_editTimeZone->setText(QString::number(m_nTimeZone));
  m_editDayStart->setText(QString::number(m_nDayStart));
  m_editNightStart->setText(QString::number(m_nNightStart));
}

bool CConfigDialog::ExchangeFromControls() {
  struct Field {
    QLineEdit* edit;
    int* member;
  };
  // Fields are read in order and the first bad one stops the pass with focus and selection on it;
  // the members of the fields before it are already updated.
  for (const Field& f : {Field{m_editTimeZone, &m_nTimeZone}, Field{m_editDayStart, &m_nDayStart},
                         Field{m_editNightStart, &m_nNightStart}}) {
    int value = 0;
    if (!ParseDialogInteger(f.edit->text().toStdString(), value)) {
      Message(QString::fromLatin1(kMsgEnterInteger));
      f.edit->setFocus();
      f.edit->selectAll();
      return false;
    }
    *f.member = value;
  }
  return true;
}

void CConfigDialog::Message(const QString& text) {
  // With no presenter set, messages are dropped.
  if (m_messageBox)
    m_messageBox(this, text, Q(window::kAppTitle));
}

void CConfigDialog::accept() {
  // Outside a run there is no block to write, so the dialog just closes as cancelled.
  if (!m_pParams) {
    done(IDCANCEL);
    return;
  }
  if (!ExchangeFromControls())
    return;
  SettingsEntry entry;
  for (QCheckBox* box : m_bandBoxes)
    entry.bands.push_back(box->isChecked());
  entry.twelveHour = m_btn12Hour->isChecked();
  entry.freqDisplay = m_btnFreqDisplay->isChecked();
  entry.timeZone = m_nTimeZone;
  entry.dayStart = m_nDayStart;
  entry.nightStart = m_nNightStart;
  // A non-empty error is shown and the dialog stays open for another try; only an empty result
  // closes it with IDOK.
  if (std::string_view error = ApplySettingsEntry(m_model, entry, *m_pParams); !error.empty()) {
    Message(Q(error));
    return;
  }
  done(IDOK);
}

void CConfigDialog::reject() {
  done(IDCANCEL);
}

}  // namespace tessaly::qt
