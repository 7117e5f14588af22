/*
 * Runs the settings dialog over a parameter block owned by the caller. ShowSettingsDialog stores
 * the title, layout, identity and params pointers only for the duration of the modal run.
 * OnInitDialog builds a SettingsModel from them and fills the template's controls. It also creates
 * one check box per band at run time. OnOk reads the edits and boxes back into a SettingsEntry and
 * has ApplySettingsEntry write it into the block. The dialog closes only when that returns no
 * error.
 */
#include "win32/config_dialog.h"

#include <algorithm>

#include "common/wide.h"
#include "win32/resource.h"
#include "window/window_texts.h"

namespace tessaly::win32 {

namespace {

void DefaultMessage(HWND owner, const std::string& text, const std::string& caption) {
  ::MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

CConfigDialog::CConfigDialog(const ConfiguredBrand& brand)
    : CDialog(IDD_CONFIG), m_brand(brand), m_messageBox(DefaultMessage) {}

CConfigDialog::~CConfigDialog() = default;

int CConfigDialog::ShowSettingsDialog(HWND owner, const std::string& title, int layout,
                                      const Block& identity, Block* params) {
  if (params == nullptr)
    return IDCANCEL;
  m_title = title;
  m_nLayout = layout;
  m_pIdentity = &identity;
  m_pParams = params;
  const INT_PTR result = RunModal(owner);
  // The box windows were children of the dialog and are already gone; only the stale handles are
  // cleared.
  m_bandBoxes.clear();  // destroyed with the dialog
  m_pParams = nullptr;
  m_pIdentity = nullptr;
  // Any other end, including -1 when the dialog could not be made, counts as a cancel.
  return result == IDOK ? IDOK : IDCANCEL;
}

RECT CConfigDialog::ItemRect(int id) const {
  RECT r{};
  HWND item = Item(id);
  // GetWindowRect gives screen coordinates; mapping both corners makes the rectangle relative to
  // the dialog's client area. An item that is missing gives an empty rectangle.
  if (item && ::GetWindowRect(item, &r))
    ::MapWindowPoints(HWND_DESKTOP, Hwnd(), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void CConfigDialog::Show(int id, bool visible) {
  if (HWND item = Item(id))
    ::ShowWindow(item, visible ? SW_SHOW : SW_HIDE);
}

void CConfigDialog::OnInitDialog() {
  m_model = BuildSettingsModel(*m_pParams, m_nLayout, *m_pIdentity, m_title, m_brand);
  SetWindowTextUtf8(Hwnd(), m_model.caption);

  const RECT first = ItemRect(IDC_BAND_COLUMN1);
  const RECT second = ItemRect(IDC_BAND_COLUMN2);
  // Every box takes the height of the first column's template item.
  BuildBandBoxes(first, second, first.bottom - first.top);

  SetWindowTextUtf8(Item(IDC_TWELVE_HOUR), kLabelTwelveHour);
  ::CheckDlgButton(Hwnd(), IDC_TWELVE_HOUR,
                   m_model.twelveHour.checked ? BST_CHECKED : BST_UNCHECKED);
  Show(IDC_TWELVE_HOUR, m_model.twelveHour.visible);

  SetWindowTextUtf8(Item(IDC_TIME_ZONE_LABEL), kLabelTimeZone);
  m_nTimeZone = m_model.timeZone.value;
  Show(IDC_TIME_ZONE_LABEL, m_model.timeZone.visible);
  Show(IDC_TIME_ZONE_EDIT, m_model.timeZone.visible);

  SetWindowTextUtf8(Item(IDC_DAY_START_LABEL), kLabelDayStart);
  m_nDayStart = m_model.dayStart.value;
  Show(IDC_DAY_START_LABEL, m_model.dayStart.visible);
  Show(IDC_DAY_START_EDIT, m_model.dayStart.visible);

  SetWindowTextUtf8(Item(IDC_NIGHT_START_LABEL), kLabelNightStart);
  m_nNightStart = m_model.nightStart.value;
  Show(IDC_NIGHT_START_LABEL, m_model.nightStart.visible);
  Show(IDC_NIGHT_START_EDIT, m_model.nightStart.visible);

  // A hidden box also gets an empty caption.
  SetWindowTextUtf8(Item(IDC_FREQ_DISPLAY),
                    m_model.freqDisplay.visible ? kLabelFreqDisplay : std::string_view());
  ::CheckDlgButton(Hwnd(), IDC_FREQ_DISPLAY,
                   m_model.freqDisplay.checked ? BST_CHECKED : BST_UNCHECKED);
  Show(IDC_FREQ_DISPLAY, m_model.freqDisplay.visible);

  SetWindowTextUtf8(Item(IDOK), kTextOk);
  SetWindowTextUtf8(Item(IDCANCEL), kTextCancel);
  // The numbers into their edits.
  ::SetDlgItemInt(Hwnd(), IDC_TIME_ZONE_EDIT, static_cast<UINT>(m_nTimeZone), TRUE);
  ::SetDlgItemInt(Hwnd(), IDC_DAY_START_EDIT, static_cast<UINT>(m_nDayStart), TRUE);
  ::SetDlgItemInt(Hwnd(), IDC_NIGHT_START_EDIT, static_cast<UINT>(m_nNightStart), TRUE);
}

void CConfigDialog::BuildBandBoxes(const RECT& first, const RECT& second, int height) {
  DeleteBandBoxes();
  m_bPerBandList = m_model.perBandList ? 1 : 0;
  HFONT font = reinterpret_cast<HFONT>(::SendMessageW(Hwnd(), WM_GETFONT, 0, 0));
  RECT rect = first;
  LONG lowest = 0;
  // Boxes stack downwards, each placed one gap below the previous box. At columnBreak the stack
  // restarts at the second template rectangle. For example, a first rectangle from 20 to 36 puts
  // box 1 at 51 to 67.
  for (size_t i = 0; i < m_model.bands.size(); ++i) {
    if (i == m_model.columnBreak) {
      rect = second;
    } else if (i > 0) {
      const LONG top = rect.bottom + kBandBoxGapPx;
      rect = {rect.left, top, rect.right, top + height};
    }
    // The ids run upwards from kIdFirstBandBox in band order, e.g. band 3 gets 103.
    const int id = kIdFirstBandBox + static_cast<int>(i);
    HWND box = ::CreateWindowExW(0, L"BUTTON", Widen(m_model.bands[i].label).c_str(),
                                 WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, rect.left, rect.top,
                                 rect.right - rect.left, rect.bottom - rect.top, Hwnd(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 ::GetModuleHandleW(nullptr), nullptr);
    // A box that fails to be created is skipped and its rectangle is not counted in `lowest`.
    if (box == nullptr)
      continue;
    ::SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::SendMessageW(box, BM_SETCHECK, m_model.bands[i].checked ? BST_CHECKED : BST_UNCHECKED, 0);
    m_bandBoxes.push_back(box);
    lowest = std::max(lowest, rect.bottom);
  }
  // A device with more bands than the template has room for: the dialog grows so that
  // every box stays reachable.
  RECT client{};
  ::GetClientRect(Hwnd(), &client);
  // The bottom margin repeats the first box's top margin, or one gap when that margin is not
  // positive. For example, lowest 300 and top 20 need 320; with a client height of 280 the window
  // grows by 40.
  const LONG needed = lowest + (first.top > 0 ? first.top : kBandBoxGapPx);
  if (needed > client.bottom) {
    RECT window{};
    ::GetWindowRect(Hwnd(), &window);
    ::SetWindowPos(Hwnd(), nullptr, 0, 0, window.right - window.left,
                   window.bottom - window.top + (needed - client.bottom),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void CConfigDialog::DeleteBandBoxes() {
  for (HWND box : m_bandBoxes)
    ::DestroyWindow(box);
  m_bandBoxes.clear();
}

bool CConfigDialog::ExchangeFromControls() {
  const struct {
    int id;
    int* member;
  } fields[] = {{IDC_TIME_ZONE_EDIT, &m_nTimeZone},
                {IDC_DAY_START_EDIT, &m_nDayStart},
                {IDC_NIGHT_START_EDIT, &m_nNightStart}};
  // The first edit that does not parse stops the loop. The message is shown, and the text is
  // focused and fully selected for retyping. Members read before it keep their new values.
  for (const auto& f : fields) {
    int value = 0;
    if (!ParseDialogInteger(WindowTextUtf8(Item(f.id)), value)) {
      Message(kMsgEnterInteger);
      ::SetFocus(Item(f.id));
      ::SendMessageW(Item(f.id), EM_SETSEL, 0, -1);
      return false;
    }
    *f.member = value;
  }
  return true;
}

void CConfigDialog::Message(const std::string& text) {
  if (m_messageBox)
    m_messageBox(Hwnd(), text, std::string(window::kAppTitle));
}

void CConfigDialog::OnOk() {
  // Without a block to write into, OK behaves as Cancel.
  if (!m_pParams) {
    End(IDCANCEL);
    return;
  }
  if (!ExchangeFromControls())
    return;
  SettingsEntry entry;
  // The boxes are read in the order they were made, which gives entry.bands its order.
  for (HWND box : m_bandBoxes)
    entry.bands.push_back(::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED);
  entry.twelveHour = ::IsDlgButtonChecked(Hwnd(), IDC_TWELVE_HOUR) == BST_CHECKED;
  entry.freqDisplay = ::IsDlgButtonChecked(Hwnd(), IDC_FREQ_DISPLAY) == BST_CHECKED;
  entry.timeZone = m_nTimeZone;
  entry.dayStart = m_nDayStart;
  entry.nightStart = m_nNightStart;
  // A non-empty error is shown and the dialog stays open for a correction.
  if (std::string_view error = ApplySettingsEntry(m_model, entry, *m_pParams); !error.empty()) {
    Message(std::string(error));
    return;
  }
  End(IDOK);
  DeleteBandBoxes();
}

bool CConfigDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  switch (msg) {
    case WM_INITDIALOG:
      OnInitDialog();
      result = TRUE;
      return true;
    case WM_COMMAND:
      // Clicks, or commands that do not come from a control (lParam 0), are handled. Other
      // notifications such as edit changes are left unhandled.
      if (HIWORD(wParam) == BN_CLICKED || lParam == 0) {
        if (LOWORD(wParam) == IDOK) {
          OnOk();
          result = TRUE;
          return true;
        }
        if (LOWORD(wParam) == IDCANCEL) {
          End(IDCANCEL);
          DeleteBandBoxes();
          result = TRUE;
          return true;
        }
      }
      return false;
    default:
      // Other messages go to the base class. Its OK and Cancel handling does not come into play,
      // because WM_COMMAND never reaches it.
      return CDialog::OnMessage(msg, wParam, lParam, result);
  }
}

}  // namespace tessaly::win32
