// What only GDI shows of the skinned controls: the pixels of a shaded button and of the
// progress bar's two-coloured text, drawn into a memory context and read back; the grey
// icon; the PNG writer of the screenshots.
#include "win_rig.h"

#include <gtest/gtest.h>

#include <cstring>

#include "win32/png_file.h"
#include "win32/shade_button.h"
#include "win32/text_progress.h"

namespace tessaly::win32test {
namespace {

using win32::CShadeButtonST;
using win32::CTextProgressCtrl;

// A 32-bit top-down picture to draw into and read back.
class Canvas {
 public:
  Canvas(int width, int height) : m_width(width), m_height(height) {
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    m_bitmap.reset(::CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &m_bits, nullptr, 0));
    m_dc.reset(::CreateCompatibleDC(nullptr));
    m_old = ::SelectObject(m_dc.get(), m_bitmap.get());
  }
  ~Canvas() { ::SelectObject(m_dc.get(), m_old); }
  HDC Dc() const { return m_dc.get(); }
  COLORREF At(int x, int y) const {
    ::GdiFlush();
    const uint32_t p = static_cast<const uint32_t*>(m_bits)[y * m_width + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  int Count(int x0, int x1, COLORREF colour) const {
    int n = 0;
    for (int y = 0; y < m_height; ++y)
      for (int x = x0; x < x1; ++x)
        n += At(x, y) == colour;
    return n;
  }

 private:
  int m_width, m_height;
  void* m_bits = nullptr;
  win32::UniqueBitmap m_bitmap;
  win32::UniqueMemoryDc m_dc;
  HGDIOBJ m_old = nullptr;
};

// A top-level window to hold one control.
struct Host {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr,
                                  nullptr, nullptr);
  ~Host() { ::DestroyWindow(window); }
  HWND Child(const wchar_t* cls, int w, int h) {
    return ::CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE, 0, 0, w, h, window,
                             reinterpret_cast<HMENU>(1), nullptr, nullptr);
  }
};

class TestButton : public CShadeButtonST {
 public:
  void SetHover(bool hover) { m_bHover = hover ? 1 : 0; }
};

COLORREF Colour(skin::SkinRgb c) {
  return RGB(skin::RedOf(c), skin::GreenOf(c), skin::BlueOf(c));
}

constexpr int kButtonW = 120, kButtonH = 40;

void Draw(TestButton& button, Canvas& canvas, UINT state) {
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.hwndItem = button.Hwnd();
  item.hDC = canvas.Dc();
  item.itemState = state;
  item.rcItem = {0, 0, kButtonW, kButtonH};
  button.DrawItem(item);
}

// Each background pixel is the palette colour of its shading index; hover takes the
// hover palette; pressed shifts the hover picture by one pixel.
TEST(Win32Controls, ShadedButtonPaintsItsShades) {
  PrepareProcess();
  Host host;
  TestButton button;
  ASSERT_TRUE(button.Attach(host.Child(L"BUTTON", kButtonW, kButtonH)));
  button.BuildShades();
  ASSERT_TRUE(button.NormalShade().IsValid());
  const win32::CCeXDib& normal = button.NormalShade();
  const win32::CCeXDib& hover = button.HoverShade();
  auto index = [&](int x, int y) { return normal.Row(kButtonH - 1 - y)[x]; };

  Canvas canvas(kButtonW, kButtonH);
  Draw(button, canvas, 0);
  for (int y : {0, kButtonH / 2, kButtonH - 1})
    for (int x : {0, 7, kButtonW - 1})
      EXPECT_EQ(canvas.At(x, y), Colour(normal.PaletteEntry(index(x, y)))) << x << "," << y;
  // Light at the top, dark at the bottom.
  EXPECT_GT(index(5, 0), index(5, kButtonH - 1) + 100);

  button.SetHover(true);
  Draw(button, canvas, 0);
  EXPECT_EQ(canvas.At(10, 10), Colour(hover.PaletteEntry(index(10, 10))));
  EXPECT_NE(hover.PaletteEntry(index(10, 10)), normal.PaletteEntry(index(10, 10)));

  Draw(button, canvas, ODS_SELECTED);
  EXPECT_EQ(canvas.At(11, 11), Colour(hover.PaletteEntry(index(10, 10)))) << "shifted";
  // The sunken edge: dark on top and left.
  EXPECT_EQ(canvas.At(5, 0), ::GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(canvas.At(kButtonW - 1, 5), ::GetSysColor(COLOR_BTNHIGHLIGHT));
}

// The disabled caption is embossed: the highlight colour one pixel right and down, the
// shadow colour in place; the enabled one is the button text colour.
TEST(Win32Controls, DisabledCaptionIsEmbossed) {
  PrepareProcess();
  Host host;
  TestButton button;
  ASSERT_TRUE(button.Attach(host.Child(L"BUTTON", kButtonW, kButtonH)));
  ::SetWindowTextW(button.Hwnd(), L"MMMM");
  Canvas canvas(kButtonW, kButtonH);
  Draw(button, canvas, ODS_DISABLED);  // no shades built: the face colour behind
  EXPECT_GT(canvas.Count(0, kButtonW, ::GetSysColor(COLOR_BTNSHADOW)), 10);
  EXPECT_GT(canvas.Count(0, kButtonW, ::GetSysColor(COLOR_BTNHIGHLIGHT)), 10);
  EXPECT_EQ(canvas.Count(0, kButtonW, ::GetSysColor(COLOR_BTNTEXT)), 0);
  Draw(button, canvas, 0);
  EXPECT_GT(canvas.Count(0, kButtonW, ::GetSysColor(COLOR_BTNTEXT)), 10);
}

// The grey copy of an icon: black stays black, white stays white, pure red becomes 76.
TEST(Win32Controls, GreyIconTakesTheGreyLevel) {
  PrepareProcess();
  Host host;
  TestButton button;
  ASSERT_TRUE(button.Attach(host.Child(L"BUTTON", kButtonW, kButtonH)));
  const struct {
    COLORREF in;
    int grey;
  } cases[] = {{RGB(0, 0, 0), 0},
               {RGB(255, 255, 255), 255},
               {RGB(255, 0, 0), 76},
               {RGB(0, 255, 0), 149},
               {RGB(0, 0, 255), 29}};
  for (const auto& c : cases) {
    HDC screen = ::GetDC(nullptr);
    win32::UniqueBitmap colour(::CreateCompatibleBitmap(screen, 32, 32));
    win32::UniqueBitmap mask(::CreateBitmap(32, 32, 1, 1, nullptr));
    {
      win32::UniqueMemoryDc dc(::CreateCompatibleDC(screen));
      win32::SelectIn select(dc.get(), colour.get());
      win32::UniqueBrush brush(::CreateSolidBrush(c.in));
      const RECT all{0, 0, 32, 32};
      ::FillRect(dc.get(), &all, brush.get());
    }
    ::ReleaseDC(nullptr, screen);
    ICONINFO info{TRUE, 16, 16, mask.get(), colour.get()};
    win32::UniqueIcon icon(::CreateIconIndirect(&info));
    ASSERT_NE(icon, nullptr);
    win32::UniqueIcon grey(button.MakeGreyIcon(icon.get()));
    ASSERT_NE(grey, nullptr);
    ICONINFO greyInfo{};
    ASSERT_TRUE(::GetIconInfo(grey.get(), &greyInfo));
    win32::UniqueBitmap greyMask(greyInfo.hbmMask), greyColour(greyInfo.hbmColor);
    Canvas canvas(32, 32);
    {
      win32::UniqueMemoryDc dc(::CreateCompatibleDC(nullptr));
      win32::SelectIn select(dc.get(), greyColour.get());
      ::BitBlt(canvas.Dc(), 0, 0, 32, 32, dc.get(), 0, 0, SRCCOPY);
    }
    EXPECT_EQ(canvas.At(16, 16), RGB(c.grey, c.grey, c.grey)) << std::hex << c.in;
  }
}

// Across the edge of the filled part the text takes the colour of what it stands on.
TEST(Win32Controls, BarTextChangesColourAtTheFilledEdge) {
  PrepareProcess();
  constexpr int kW = 240, kH = 24;
  Host host;
  CTextProgressCtrl bar;
  ASSERT_TRUE(bar.Attach(host.Child(PROGRESS_CLASSW, kW, kH)));
  bar.SetBounds(0, 100);
  EXPECT_EQ(bar.SetPosition(50), 0);
  const std::wstring text(30, L'M');
  ::SendMessageW(bar.Hwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  EXPECT_EQ(Text(bar.Hwnd()), std::string(30, 'M'));
  Canvas canvas(kW, kH);
  ::SendMessageW(bar.Hwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);

  ASSERT_NE(bar.TextOnBarColour(), bar.BarColour());
  ASSERT_NE(bar.TextOnTrackColour(), bar.TrackColour());
  const int half = kW / 2;
  EXPECT_EQ(canvas.At(1, 0), bar.BarColour());
  EXPECT_EQ(canvas.At(kW - 2, 0), bar.TrackColour());
  EXPECT_GT(canvas.Count(0, half, bar.TextOnBarColour()), 20) << "text over the bar";
  EXPECT_GT(canvas.Count(half, kW, bar.TextOnTrackColour()), 20) << "text over the track";
  if (bar.TextOnBarColour() != bar.TrackColour()) {
    EXPECT_EQ(canvas.Count(half, kW, bar.TextOnBarColour()), 0);
  }
  if (bar.TextOnTrackColour() != bar.BarColour()) {
    EXPECT_EQ(canvas.Count(0, half, bar.TextOnTrackColour()), 0);
  }
}

TEST(Win32Controls, BarKeepsItsOwnRangeAndText) {
  PrepareProcess();
  Host host;
  CTextProgressCtrl bar;
  EXPECT_EQ(bar.SetPosition(3), -1) << "no window yet";
  ASSERT_TRUE(bar.Attach(host.Child(PROGRESS_CLASSW, 200, 20)));
  bar.SetBounds(0, 4000);
  EXPECT_EQ(bar.SetPosition(1000), 0);
  EXPECT_EQ(bar.SetPosition(2000), 1000);
  const std::wstring longText(1500, L'a');
  ::SendMessageW(bar.Hwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(longText.c_str()));
  wchar_t buffer[1024];
  EXPECT_EQ(::SendMessageW(bar.Hwnd(), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer)), 1023);
  ::SendMessageW(bar.Hwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
  EXPECT_EQ(::SendMessageW(bar.Hwnd(), WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer)), 0);
  EXPECT_EQ(::SendMessageW(bar.Hwnd(), PBM_GETPOS, 0, 0), 0) << "the system control's is unused";
}

TEST(Win32Png, ChecksumsAndLayout) {
  const std::string_view iend = "IEND";
  EXPECT_EQ(win32::PngCrc32(reinterpret_cast<const uint8_t*>(iend.data()), iend.size()),
            0xAE426082u);
  const std::string_view wiki = "Wikipedia";
  EXPECT_EQ(win32::Adler32(reinterpret_cast<const uint8_t*>(wiki.data()), wiki.size()),
            0x11E60398u);
  // More than one stored block: 200 x 120 RGB rows are 72 120 bytes.
  std::vector<uint32_t> pixels(200 * 120, 0x00123456u);
  const std::vector<uint8_t> png = win32::EncodePng(pixels.data(), 200, 120);
  ASSERT_GT(png.size(), 72120u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(png[19], 200);  // width, big-endian
  EXPECT_EQ(png[23], 120);
  EXPECT_EQ(std::memcmp(png.data() + png.size() - 8, "IEND", 4), 0);
  // The first pixel, after the signature, IHDR, the IDAT head, zlib head, block head
  // and the row's filter byte.
  const size_t first = 8 + 25 + 8 + 2 + 5 + 1;
  EXPECT_EQ(png[first], 0x12);
  EXPECT_EQ(png[first + 1], 0x34);
  EXPECT_EQ(png[first + 2], 0x56);
}

}  // namespace
}  // namespace tessaly::win32test
