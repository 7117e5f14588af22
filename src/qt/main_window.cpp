/*
 * Builds the fixed-size main dialog from dialog-unit rectangles and hands each button click, key,
 * close request and timer tick to the behaviour object m_dlg. That object drives the window back
 * through the IWindowView calls implemented here. The constructor sets up the config dialog and
 * the default message-box and file-chooser functions, builds and initialises the controls, and
 * only then creates m_dlg. The destructor shuts m_dlg down before the widgets go. Message boxes
 * and the open dialog go through replaceable function objects, and timers are QTimers kept per id.
 */
#include "qt/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include "qt/config_dialog.h"
#include "qt/dialog_units.h"
#include "qt/resources.h"
#include "qt/shade_button.h"
#include "qt/text_progress.h"
#include "window/window_texts.h"

namespace tessaly::qt {
namespace {

// Uses the view's explicit size, so the text need not be null-terminated and may hold embedded
// nulls.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The filter text is read as alternating name and pattern fields split on '|'. For example "Data
// (*.d)|*.d|All (*.*)|*.*||" gives "Data (*.d) (*.d)" and "All (*.*) (*)".
QStringList OpenFileNameFilters() {
  QStringList filters;
  const QStringList parts = Q(window::kOpenFileFilter).split(QLatin1Char('|'));
  // Steps two fields at a time; an odd field left at the end is ignored.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& name = parts[i];
    const QString& pattern = parts[i + 1];
    // An empty name ends the list, so the trailing empty fields of a "||" ending add nothing.
    if (name.isEmpty())
      break;
    const QString qtPattern = pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
    filters << name + QStringLiteral(" (") + qtPattern + QLatin1Char(')');
  }
  return filters;
}

// The dialog is returned unrun and owned by the caller, who reads selectedFiles after exec.
std::unique_ptr<QFileDialog> CreateOpenFileDialog(QWidget* owner, const QString& folder) {
  auto dialog = std::make_unique<QFileDialog>(owner);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // The name need not exist yet: a missing file is reported when the update opens it.
  dialog->setFileMode(QFileDialog::AnyFile);
  // The names as the program gives them; the patterns Qt matches stay out of sight.
  dialog->setOption(QFileDialog::HideNameFilterDetails, true);
  dialog->setNameFilters(OpenFileNameFilters());
  // Qt appends this suffix to a typed name that has none.
  dialog->setDefaultSuffix(Q(window::kDefaultExtension));
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  // With an empty folder the dialog keeps Qt's own starting directory.
  if (!folder.isEmpty())
    dialog->setDirectory(folder);
  return dialog;
}

// ---- Label 1032 ----

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {}

QString PathLabel::ShownText() const {
  // Elides on the left so the end of a long path stays visible; the width is the contents
  // rectangle, without margins.
  return fontMetrics().elidedText(text(), Qt::ElideLeft, contentsRect().width());
}

// Drawn here instead of by QLabel so the elided text is shown, in the disabled colour group when
// the label is disabled.
void PathLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(contentsRect(), static_cast<int>(alignment()), ShownText());
}

// ---- The window ----

MainWindow::MainWindow(HidPlatform& platform, QWidget* parent, window::WindowOptions options)
    : CBkDialog(parent) {
  m_configDlg = std::make_unique<qt::CConfigDialog>(this);
  // The default presenter returns true only for Yes in a yes/no box or Ok in a plain box; an empty
  // caption falls back to kDefaultErrorCaption.
  m_messageBox = [](QWidget* owner, const window::MessageBoxRequest& r) {
    QMessageBox box(owner);
    box.setText(Q(r.text));
    box.setWindowTitle(r.caption.empty() ? QString::fromLatin1(kDefaultErrorCaption)
                                         : Q(r.caption));
    switch (r.icon) {
      case window::BoxIcon::kInformation:
        box.setIcon(QMessageBox::Information);
        break;
      case window::BoxIcon::kError:
        box.setIcon(QMessageBox::Critical);
        break;
      case window::BoxIcon::kQuestion:
        box.setIcon(QMessageBox::Question);
        break;
      case window::BoxIcon::kNone:
        break;
    }
    box.setStandardButtons(r.yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    return box.exec() == (r.yesNo ? QMessageBox::Yes : QMessageBox::Ok);
  };
  // An empty string means the dialog was cancelled or nothing was selected.
  m_chooseFile = [](QWidget* owner, const QString& folder) {
    auto dialog = CreateOpenFileDialog(owner, folder);
    return dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()
               ? dialog->selectedFiles().first()
               : QString();
  };
  // The controls must exist and be initialised before m_dlg is made, because the behaviour calls
  // into this view as soon as it is constructed.
  BuildControls();
  InitControls();
  m_dlg = std::make_unique<window::CTessalyDlg>(platform, *this, std::move(options));
}

// Shutdown runs first so nothing the behaviour stops can call back into a half-destroyed window.
MainWindow::~MainWindow() {
  // The behaviour stops its worker and downloader while the controls still exist.
  m_dlg->Shutdown();
  m_dlg.reset();
}

void MainWindow::BuildControls() {
  // The font is set before measuring, since the dialog units, and so every rectangle below, follow
  // it.
  setFont(QFont(QStringLiteral("MS Shell Dlg"), 9));
  qt::DialogUnits du(font());
  // With base units 7 and 16, the 283 x 255 units become 495 x 510 pixels.
  setFixedSize(du.Rect(0, 0, 283, 255).size());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  // Names each widget by its control number, so it can be found with findChild.
  auto place = [&](QWidget* w, const char* id, QRect r) {
    w->setObjectName(QString::fromLatin1(id));
    w->setGeometry(r);
  };
  m_banner = new QLabel(this);
  place(m_banner, "1031", du.Rect(0, 0, 283, 134));
  m_banner->setAlignment(Qt::AlignCenter);
  m_groupFile = new QGroupBox(QStringLiteral("Download File"), this);
  place(m_groupFile, "1012", du.Rect(6, 138, 270, 36));
  m_groupProgress = new QGroupBox(QStringLiteral("Downloading Indication"), this);
  place(m_groupProgress, "1011", du.Rect(6, 180, 270, 36));
  m_fileLabel = new PathLabel(this);
  place(m_fileLabel, "1032", du.Rect(12, 150, 210, 18));
  m_fileLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_progress = new qt::CTextProgressCtrl(this);
  place(m_progress, "1007", du.Rect(12, 192, 258, 16));
  m_btnUpdate = new qt::CShadeButtonST(this);
  place(m_btnUpdate, "1002", du.Rect(99, 222, 84, 28));
  m_btnSetting = new qt::CShadeButtonST(this);
  place(m_btnSetting, "1000", du.Rect(6, 222, 84, 28));
  m_btnOpen = new qt::CShadeButtonST(this);
  place(m_btnOpen, "1006", du.Rect(228, 150, 42, 20));
  m_btnClose = new qt::CShadeButtonST(this);
  place(m_btnClose, "1008", du.Rect(192, 222, 84, 28));
  // These two hidden widgets still get their control numbers and rectangles.
  auto* unused1 = new QLabel(this);
  place(unused1, "1034", du.Rect(12, 12, 258, 18));
  unused1->hide();
  auto* unused2 = new QGroupBox(this);
  place(unused2, "1013", du.Rect(6, 0, 270, 36));
  unused2->hide();
  // Keeps the banner beneath every sibling in stacking order.
  m_banner->lower();
  // Of the buttons only Update is a tab stop; the others take the focus when clicked.
  for (qt::CShadeButtonST* b : {m_btnOpen, m_btnSetting, m_btnClose})
    b->setFocusPolicy(Qt::ClickFocus);
  m_btnUpdate->setFocusPolicy(Qt::StrongFocus);
  // No button becomes the dialog's default, so Enter is left to keyPressEvent.
  for (qt::CShadeButtonST* b : {m_btnOpen, m_btnUpdate, m_btnSetting, m_btnClose})
    b->setAutoDefault(false);

  // Each click is only forwarded; the Close button accepts the dialog only when the behaviour
  // agrees to close.
  connect(m_btnUpdate, &QAbstractButton::clicked, this, [this] { m_dlg->OnUpdate(); });
  connect(m_btnOpen, &QAbstractButton::clicked, this, [this] { m_dlg->OnOpen(); });
  connect(m_btnSetting, &QAbstractButton::clicked, this, [this] { m_dlg->OnSetting(); });
  connect(m_btnClose, &QAbstractButton::clicked, this, [this] {
    if (m_dlg->OnCloseRequest(window::CloseRequest::kCloseButton))
      accept();
  });
}

void MainWindow::InitControls() {
  // Registers the resources before any ":/" path below is read.
  qt::EnsureTessalyResources();
  setWindowIcon(QIcon(QString::fromLatin1(qt::kIconApp)));
  m_groupFile->setTitle(QStringLiteral("Update the File"));
  m_groupProgress->setTitle(QStringLiteral("Progress"));
  m_banner->setPixmap(qt::RenderSvgPixmap(QString::fromLatin1(qt::kBanner), qt::kBannerSize));

  auto icon = [](const char* path) { return QIcon(QString::fromLatin1(path)); };
  // Shades are built from the present size, so this must follow BuildControls, which placed the
  // buttons.
  m_btnOpen->BuildShades();
  // Open gets a grey copy as its out icon and Close the same icon in both states; Setting and
  // Update have only an in icon, shown in every state.
  m_btnOpen->SetIcons(icon(qt::kIconOpen), qt::AUTO_GREY_ICON);
  m_btnOpen->setText(QStringLiteral("Open"));
  m_btnClose->BuildShades();
  m_btnClose->SetIcons(icon(qt::kIconClose), icon(qt::kIconClose));
  m_btnClose->setText(QStringLiteral("Close"));
  m_btnSetting->BuildShades();
  m_btnSetting->SetIcons(icon(qt::kIconSetting));
  m_btnSetting->setText(QStringLiteral("Setting"));
  m_btnUpdate->BuildShades();
  m_btnUpdate->SetIcons(icon(qt::kIconUpdate));
  m_btnUpdate->setText(QStringLiteral("Update"));
  // Update starts with the keyboard focus.
  m_btnUpdate->setFocus();
}

// Returns null for any other id, which EnableControl then ignores.
qt::CShadeButtonST* MainWindow::Button(window::ControlId id) const {
  switch (id) {
    case window::ControlId::kSetting:
      return m_btnSetting;
    case window::ControlId::kUpdate:
      return m_btnUpdate;
    case window::ControlId::kOpen:
      return m_btnOpen;
  }
  return nullptr;
}

// ---- Closing ----

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Escape ends the dialog, and so does Enter; neither may cut an update short.
  switch (event->key()) {
    // The key is accepted even when the behaviour refuses, so it goes no further.
    case Qt::Key_Escape:
      if (m_dlg->OnCloseRequest(window::CloseRequest::kKey))
        reject();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (m_dlg->OnCloseRequest(window::CloseRequest::kKey))
        accept();
      event->accept();
      return;
    default:
      // Other keys keep the base dialog's handling.
      CBkDialog::keyPressEvent(event);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open while the behaviour refuses.
  if (!m_dlg->OnCloseRequest(window::CloseRequest::kSystem)) {
    event->ignore();
    return;
  }
  CBkDialog::closeEvent(event);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  // The window system gives no system menu here: the brand's item lives in the window's
  // context menu. It does nothing, as it never did.
  const QString item = Q(m_dlg->SystemMenuItem());
  // Without an item there is no menu at all.
  if (item.isEmpty())
    return;
  QMenu menu(this);
  menu.addAction(item);
  // The chosen action is not acted on.
  menu.exec(event->globalPos());
}

// ---- IWindowView ----

void MainWindow::SetTitle(const std::string& text) {
  setWindowTitle(Q(text));
}

void MainWindow::EnableControl(window::ControlId id, bool enable) {
  if (qt::CShadeButtonST* button = Button(id))
    button->setEnabled(enable);
}

void MainWindow::SetFileLabel(const std::string& text) {
  m_fileLabel->setText(Q(text));
  // The tooltip always holds the whole text, while the label may show it shortened.
  m_fileLabel->setToolTip(Q(text));
}

void MainWindow::SetBarRange(uint32_t lower, uint32_t upper) {
  m_progress->SetBounds(static_cast<int>(lower), static_cast<int>(upper));
}

void MainWindow::SetBarPosition(uint32_t position) {
  m_progress->SetPosition(static_cast<int>(position));
}

void MainWindow::SetBarText(const std::string& text) {
  m_progress->SetText(Q(text));
}

bool MainWindow::ShowMessageBox(const window::MessageBoxRequest& request) {
  return m_messageBox(this, request);
}

std::string MainWindow::ChooseFile(const std::string& folder) {
  return m_chooseFile(this, Q(folder)).toStdString();
}

int MainWindow::ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                                   Block& params) {
  // The settings dialog gets a pointer to the caller's params, and its result is returned
  // unchanged.
  return m_configDlg->ShowSettingsDialog(title, layout, identity, &params);
}

void MainWindow::SetTimer(int id, int periodMs) {
  // One QTimer per id, made on first use with this window as parent; the signal is connected only
  // then, so repeated calls add no duplicate ticks.
  QTimer*& timer = m_timers[id];
  if (!timer) {
    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("timer%1").arg(id));
    connect(timer, &QTimer::timeout, this, [this, id] { m_dlg->OnTimer(id); });
  }
  // start restarts a running timer with the new period.
  timer->start(periodMs);
}

void MainWindow::KillTimer(int id) {
  // An unknown id does nothing; a stopped timer is kept and reused by the next SetTimer.
  if (auto it = m_timers.find(id); it != m_timers.end())
    it->second->stop();
}

void MainWindow::PostToWindow(std::function<void()> call) {
  // Queued to this object: Qt drops the call if the window is gone before it runs.
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

}  // namespace tessaly::qt
