/*
 * Drives the main dialog window and forwards its events to window::CTessalyDlg. That object is
 * created at WM_INITDIALOG with this window as its view. The view methods at the end are what it
 * calls back: title, controls, progress bar, message boxes, file choice, settings and timers.
 * Other threads reach the window through PostToWindow. It queues calls under m_postMutex and posts
 * a single WM_RUN_POSTED, and RunPosted drains the queue on the window's thread. OnDestroy shuts
 * the dialog logic down and stops further posting.
 */
#include "win32/main_window.h"

#include <utility>
#include <vector>

#include "common/wide.h"
#include "identify/brand.h"
#include "win32/resource.h"
#include "window/window_texts.h"

namespace tessaly::win32 {

namespace {

HINSTANCE Module() {
  return ::GetModuleHandleW(nullptr);
}

}  // namespace

std::wstring OpenFileFilter() {
  // The system reads the filter as name and pattern entries separated by nulls; each '|' in the
  // text becomes one of those nulls.
  std::wstring filter = Widen(window::kOpenFileFilter);
  for (wchar_t& c : filter)
    if (c == L'|')
      c = L'\0';
  return filter;
}

bool ShowSystemMessageBox(HWND owner, const window::MessageBoxRequest& request) {
  UINT flags = request.yesNo ? MB_YESNO : MB_OK;
  switch (request.icon) {
    case window::BoxIcon::kInformation:
      flags |= MB_ICONINFORMATION;
      break;
    case window::BoxIcon::kError:
      flags |= MB_ICONERROR;
      break;
    case window::BoxIcon::kQuestion:
      flags |= MB_ICONQUESTION;
      break;
    case window::BoxIcon::kNone:
      break;
  }
  const std::wstring text = Widen(request.text);
  const std::wstring caption = Widen(request.caption);
  // No caption of its own: the system's default caption for errors.
  const int answer = ::MessageBoxW(owner, text.c_str(),
                                   request.caption.empty() ? nullptr : caption.c_str(), flags);
  // True only for Yes in a yes/no box or OK in the other kind; any other way of closing the box
  // gives false.
  return answer == (request.yesNo ? IDYES : IDOK);
}

std::string ChooseFileWithSystemDialog(HWND owner, const std::string& folder) {
  const std::wstring filter = OpenFileFilter();
  const std::wstring initial = Widen(folder);
  const std::wstring extension = Widen(window::kDefaultExtension);
  // Room for the longest path the system takes.
  std::vector<wchar_t> file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  // An empty folder leaves the starting folder to the system.
  ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  ofn.lpstrDefExt = extension.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER;
  // Cancel and failure both give an empty string.
  if (!::GetOpenFileNameW(&ofn))
    return {};
  return Narrow(file.data());
}

MainWindow::MainWindow(HidPlatform& platform, window::WindowOptions options)
    : CBkDialog(IDD_TESSALY_DIALOG),
      m_platform(platform),
      m_options(std::move(options)),
      m_hIcon(::LoadIconW(Module(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_messageBox(ShowSystemMessageBox),
      m_chooseFile(ChooseFileWithSystemDialog) {}

MainWindow::~MainWindow() {
  // A modeless window (tests, pictures) still open: its end runs here, while this
  // object is whole.
  if (Hwnd() && !IsModal())
    ::DestroyWindow(Hwnd());
  // Released in the body, so it goes before any member of this object; it was built holding a
  // reference to this object.
  m_dlg.reset();
}

CShadeButtonST& MainWindow::Button(int id) {
  switch (id) {
    case IDC_BTN_OPEN:
      return m_btnOpen;
    case IDC_BTN_UPDATE:
      return m_btnUpdate;
    case IDC_BTN_CLOSE:
      return m_btnClose;
    default:
      // Any id other than the three above gives the Setting button.
      return m_btnSetting;
  }
}

// ---- Set-up ----

void MainWindow::OnInitDialog() {
  m_progress.Attach(Item(IDC_PROGRESS));
  m_btnOpen.Attach(Item(IDC_BTN_OPEN));
  m_btnUpdate.Attach(Item(IDC_BTN_UPDATE));
  m_btnClose.Attach(Item(IDC_BTN_CLOSE));
  m_btnSetting.Attach(Item(IDC_BTN_SETTING));

  // The brand's item on the real system menu; choosing it (command 0) does nothing.
  if (HMENU menu = ::GetSystemMenu(Hwnd(), FALSE)) {
    const std::string item = SystemMenuItemText(configuredBrand());
    if (!item.empty())
      ::InsertMenuW(menu, 0, MF_BYCOMMAND | MF_STRING, 0, Widen(item).c_str());
  }
  ::SendMessageW(Hwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  ::SendMessageW(Hwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
  ::SetDlgItemTextW(Hwnd(), IDC_GROUP_FILE, L"Update the File");
  ::SetDlgItemTextW(Hwnd(), IDC_GROUP_PROGRESS, L"Progress");

  m_bannerBitmap.reset(static_cast<HBITMAP>(::LoadImageW(Module(), MAKEINTRESOURCEW(IDB_BANNER),
                                                         IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  if (m_bannerBitmap) {
    // The static keeps a copy of a section with alpha; the one it gives back is its own.
    if (HGDIOBJ old = reinterpret_cast<HGDIOBJ>(
            ::SendDlgItemMessageW(Hwnd(), IDC_BANNER, STM_SETIMAGE, IMAGE_BITMAP,
                                  reinterpret_cast<LPARAM>(m_bannerBitmap.get())));
        old && old != m_bannerBitmap.get())
      ::DeleteObject(old);
  }
  DressControls();
  ::SetFocus(m_btnUpdate.Hwnd());

  {
    std::lock_guard lock(m_postMutex);
    // Set before the dialog logic is built, so calls it posts while being constructed are queued
    // and delivered.
    m_postTarget = Hwnd();
  }
  // m_options is moved, so the dialog logic is built only once per window.
  m_dlg = std::make_unique<window::CTessalyDlg>(m_platform, *this, std::move(m_options));

  // Plugging and unplugging of HID interfaces, delivered as WM_DEVICECHANGE.
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = {
      0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
  m_deviceNotify = ::RegisterDeviceNotificationW(Hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

void MainWindow::DressControls() {
  auto icon = [](int id) {
    return static_cast<HICON>(
        ::LoadImageW(Module(), MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  };
  m_btnOpen.BuildShades();
  m_btnOpen.AssignIcons(icon(IDI_OPEN), AUTO_GREY_ICON);
  ::SetWindowTextW(m_btnOpen.Hwnd(), L"Open");
  m_btnClose.BuildShades();
  m_btnClose.AssignIcons(icon(IDI_CLOSE), icon(IDI_CLOSE));
  ::SetWindowTextW(m_btnClose.Hwnd(), L"Close");
  m_btnSetting.BuildShades();
  m_btnSetting.AssignIcons(icon(IDI_SETTING));
  ::SetWindowTextW(m_btnSetting.Hwnd(), L"Setting");
  m_btnUpdate.BuildShades();
  m_btnUpdate.AssignIcons(icon(IDI_UPDATE));
  ::SetWindowTextW(m_btnUpdate.Hwnd(), L"Update");
}

// ---- Messages ----

bool MainWindow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  switch (msg) {
    case WM_INITDIALOG:
      OnInitDialog();
      // Returning FALSE keeps the focus given above instead of letting the system pick the first
      // control.
      result = FALSE;  // the focus is given to Update
      return true;
    case WM_COMMAND:
      // Every command is treated as handled; OnCommand ignores those it does not know.
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      result = TRUE;
      return true;
    case WM_TIMER:
      if (m_dlg)
        m_dlg->OnTimer(static_cast<int>(wParam));
      result = TRUE;
      return true;
    case WM_DEVICECHANGE: {
      uint32_t deviceType = 0;
      // Only the events with the 0x8000 bit carry a header in lParam.
      if ((wParam & 0x8000) && lParam != 0)
        deviceType = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam)->dbch_devicetype;
      if (m_dlg)
        m_dlg->OnDeviceChange(static_cast<uint32_t>(wParam), deviceType);
      ::SetWindowLongPtrW(Hwnd(), DWLP_MSGRESULT, TRUE);
      result = TRUE;
      return true;
    }
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Only the four shaded buttons are drawn here; any other owner-drawn item is left unhandled.
      for (CShadeButtonST* b : {&m_btnOpen, &m_btnUpdate, &m_btnClose, &m_btnSetting})
        if (b->Hwnd() == item.hwndItem) {
          b->DrawItem(item);
          result = TRUE;
          return true;
        }
      return false;
    }
    case WM_CTLCOLORBTN:
      for (CShadeButtonST* b : {&m_btnOpen, &m_btnUpdate, &m_btnClose, &m_btnSetting})
        if (b->Hwnd() == reinterpret_cast<HWND>(lParam)) {
          // The hollow brush leaves the button's surroundings unpainted, so the dialog background
          // shows around it.
          result = reinterpret_cast<INT_PTR>(::GetStockObject(HOLLOW_BRUSH));
          return true;
        }
      return false;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command, so they are masked before comparing.
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        // The base CDialog ends it on OK or Cancel.
        CDialog about(IDD_ABOUTBOX);
        about.RunModal(Hwnd());
        result = TRUE;
        return true;
      }
      return false;
    case WM_PAINT:
      if (::IsIconic(Hwnd()) && PaintIconic()) {
        result = TRUE;
        return true;
      }
      return false;
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<INT_PTR>(m_hIcon);
      return true;
    case WM_CLOSE:
      // The title bar's close box, Alt+F4, the system menu's Close.
      RequestClose(window::CloseRequest::kSystem, IDCANCEL);
      result = TRUE;
      return true;
    case WM_RUN_POSTED:
      RunPosted();
      result = TRUE;
      return true;
    case WM_DESTROY:
      OnDestroy();
      // Reporting it unhandled keeps the default processing of WM_DESTROY.
      return false;
    default:
      return CBkDialog::OnMessage(msg, wParam, lParam, result);
  }
}

void MainWindow::OnCommand(int id, int code) {
  if (!m_dlg)
    return;
  switch (id) {
    // Enter and Escape come through before the click filter below, whatever their notification
    // code.
    case IDOK:      // Enter
    case IDCANCEL:  // Escape
      RequestClose(window::CloseRequest::kKey, id);
      return;
    default:
      break;
  }
  if (code != BN_CLICKED)
    return;
  switch (id) {
    case IDC_BTN_UPDATE:
      m_btnUpdate.OnClicked();
      m_dlg->OnUpdate();
      break;
    case IDC_BTN_OPEN:
      m_btnOpen.OnClicked();
      m_dlg->OnOpen();
      break;
    case IDC_BTN_SETTING:
      m_btnSetting.OnClicked();
      m_dlg->OnSetting();
      break;
    case IDC_BTN_CLOSE:
      m_btnClose.OnClicked();
      // The Close button ends with IDOK, whereas the close box and Escape end with IDCANCEL.
      RequestClose(window::CloseRequest::kCloseButton, IDOK);
      break;
    default:
      break;
  }
}

void MainWindow::RequestClose(window::CloseRequest request, INT_PTR result) {
  // Until the dialog logic exists, every request ends the window; after that, the logic decides.
  if (!m_dlg || m_dlg->OnCloseRequest(request))
    End(result);
}

bool MainWindow::PaintIconic() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(Hwnd(), &ps);
  if (dc == nullptr)
    return false;
  ::SendMessageW(Hwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client{};
  ::GetClientRect(Hwnd(), &client);
  // The +1 rounds half pixels up; a client 37 wide and an icon 32 wide give (37 - 32 + 1) / 2 = 3.
  const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
  ::DrawIcon(dc, x, y, m_hIcon);
  ::EndPaint(Hwnd(), &ps);
  return true;
}

void MainWindow::OnDestroy() {
  if (m_onGone)
    std::exchange(m_onGone, nullptr)();
  // The dialog has ended and the controls still exist: the worker and the downloader
  // stop now (bounded), before anything they use goes.
  if (m_dlg)
    m_dlg->Shutdown();
  if (m_deviceNotify) {
    ::UnregisterDeviceNotification(m_deviceNotify);
    m_deviceNotify = nullptr;
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_postMutex);
    // A null target turns later PostToWindow calls into no-ops and makes a RunPosted still in
    // progress stop.
    m_postTarget = nullptr;
    dropped.swap(m_posted);
    m_wakePending = false;
  }
  // `dropped` goes here, outside the lock: what its calls hold is released unrun.
}

void MainWindow::PostToWindow(std::function<void()> call) {
  std::lock_guard lock(m_postMutex);
  if (m_postTarget == nullptr)
    return;
  m_posted.push_back(std::move(call));
  // One wake-up at a time: the window's queue never fills with them.
  if (!m_wakePending && ::PostMessageW(m_postTarget, WM_RUN_POSTED, 0, 0))
    m_wakePending = true;
}

void MainWindow::RunPosted() {
  {
    std::lock_guard lock(m_postMutex);
    // Cleared before draining: a call queued after the loop's last empty check then posts a new
    // wake-up instead of waiting unrun.
    m_wakePending = false;
  }
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(m_postMutex);
      if (m_postTarget == nullptr || m_posted.empty())
        return;
      call = std::move(m_posted.front());
      m_posted.pop_front();
    }
    // Unlocked: the call may post again or run a modal loop (a message box).
    call();
  }
}

// ---- IWindowView ----

void MainWindow::SetTitle(const std::string& text) {
  if (Hwnd())
    SetWindowTextUtf8(Hwnd(), text);
}

void MainWindow::EnableControl(window::ControlId id, bool enable) {
  // The ControlId value is used directly as the dialog item id; an id with no item is ignored.
  if (HWND control = Item(static_cast<int>(id)))
    ::EnableWindow(control, enable ? TRUE : FALSE);
}

void MainWindow::SetFileLabel(const std::string& text) {
  if (HWND label = Item(IDC_FILE_LABEL))
    SetWindowTextUtf8(label, text);
}

void MainWindow::SetBarRange(uint32_t lower, uint32_t upper) {
  m_progress.SetBounds(static_cast<int>(lower), static_cast<int>(upper));
}

void MainWindow::SetBarPosition(uint32_t position) {
  m_progress.SetPosition(static_cast<int>(position));
}

void MainWindow::SetBarText(const std::string& text) {
  if (m_progress.Hwnd())
    ::SendMessageW(m_progress.Hwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

bool MainWindow::ShowMessageBox(const window::MessageBoxRequest& request) {
  return m_messageBox(Hwnd(), request);
}

std::string MainWindow::ChooseFile(const std::string& folder) {
  return m_chooseFile(Hwnd(), folder);
}

int MainWindow::ShowSettingsDialog(const std::string& title, int layout, const Block& identity,
                                   Block& params) {
  // The block is passed by address, so the dialog's null check never triggers from here.
  return m_configDlg.ShowSettingsDialog(Hwnd(), title, layout, identity, &params);
}

void MainWindow::SetTimer(int id, int periodMs) {
  if (Hwnd())
    ::SetTimer(Hwnd(), static_cast<UINT_PTR>(id), static_cast<UINT>(periodMs), nullptr);
}

void MainWindow::KillTimer(int id) {
  if (Hwnd())
    ::KillTimer(Hwnd(), static_cast<UINT_PTR>(id));
}

}  // namespace tessaly::win32
