/*
 * Holds a palette bitmap as one byte block laid out as BITMAPINFO followed by the pixel rows, so
 * the block can be handed straight to CreateDIBSection. Callers Create the block, fill the palette
 * and the rows through Row, then Draw. Draw makes the section and a memory context on its first
 * call, and on every call copies the rows and the palette into them. Release and each Create drop
 * the section, so the next Draw rebuilds it for the new size.
 */
#include "win32/cexdib.h"

#include <algorithm>
#include <cstring>

namespace tessaly::win32 {

using namespace tessaly::skin;  // the controls' arithmetic

CCeXDib::~CCeXDib() = default;

uint8_t* CCeXDib::Create(int width, int height, int bitsPerPixel) {
  Release();
  const int paletteSize = DibPaletteSize(bitsPerPixel);
  // A depth for which DibPaletteSize gives no palette, or a side above 0x4000, is refused after
  // the Release above, so the picture is left empty.
  if (width <= 0 || height <= 0 || paletteSize == 0 || width > 0x4000 || height > 0x4000)
    return nullptr;
  const int stride = DibRowStride(width, bitsPerPixel);
  m_header = {};
  m_header.biSize = sizeof(BITMAPINFOHEADER);
  m_header.biWidth = width;
  m_header.biHeight = height;  // positive: the rows run bottom-up
  m_header.biPlanes = 1;
  m_header.biBitCount = static_cast<WORD>(bitsPerPixel);
  m_header.biCompression = BI_RGB;
  // For example, a stride of 12 and a height of 10 give 120 bytes of rows. With 16 palette entries
  // the whole block is 40 + 64 + 120 = 224 bytes.
  m_header.biSizeImage = static_cast<DWORD>(stride) * static_cast<DWORD>(height);
  m_nRowStride = stride;
  m_nPaletteSize = paletteSize;
  m_buffer.assign(sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * static_cast<size_t>(paletteSize) +
                      m_header.biSizeImage,
                  0);
  // The header is also kept in m_header, so Width, Height and the depth can be read without going
  // through the buffer.
  std::memcpy(m_buffer.data(), &m_header, sizeof(m_header));
  return m_buffer.data();
}

RGBQUAD* CCeXDib::Palette() {
  return reinterpret_cast<RGBQUAD*>(m_buffer.data() + sizeof(BITMAPINFOHEADER));
}

uint8_t* CCeXDib::Pixels() {
  return m_buffer.data() + sizeof(BITMAPINFOHEADER) +
         sizeof(RGBQUAD) * static_cast<size_t>(m_nPaletteSize);
}

void CCeXDib::SetPaletteEntry(int index, int red, int green, int blue) {
  if (!IsValid() || index < 0 || index >= m_nPaletteSize)
    return;
  Palette()[index] =
      RGBQUAD{static_cast<BYTE>(blue), static_cast<BYTE>(green), static_cast<BYTE>(red), 0};
}

SkinRgb CCeXDib::PaletteEntry(int index) const {
  if (!IsValid() || index < 0 || index >= m_nPaletteSize)
    return 0;
  // This repeats Palette's arithmetic on the const buffer, because Palette itself is non-const.
  const auto* entry =
      reinterpret_cast<const RGBQUAD*>(m_buffer.data() + sizeof(BITMAPINFOHEADER)) + index;
  return MakeSkinRgb(entry->rgbRed, entry->rgbGreen, entry->rgbBlue);
}

void CCeXDib::SetPalette(const ShadePalette& entries) {
  const int count = std::min(m_nPaletteSize, static_cast<int>(entries.size()));
  for (int i = 0; i < count; ++i) {
    const SkinRgb c = entries[static_cast<size_t>(i)];
    SetPaletteEntry(i, RedOf(c), GreenOf(c), BlueOf(c));
  }
}

bool CCeXDib::CopyFrom(const CCeXDib& other) {
  if (&other == this)
    return IsValid();
  // Create sizes this block exactly like the other one, so the plain vector copy below also brings
  // over its header, palette and rows.
  if (!other.IsValid() || !Create(other.Width(), other.Height(), other.m_header.biBitCount))
    return false;
  m_buffer = other.m_buffer;
  return true;
}

uint8_t* CCeXDib::Row(int rowFromBottom) {
  if (!IsValid() || rowFromBottom < 0 || rowFromBottom >= Height())
    return nullptr;
  // Row 0 is the first row in memory; with positive biHeight that is the picture's bottom line.
  return Pixels() + static_cast<size_t>(rowFromBottom) * static_cast<size_t>(m_nRowStride);
}

const uint8_t* CCeXDib::Row(int rowFromBottom) const {
  return const_cast<CCeXDib*>(this)->Row(rowFromBottom);
}

void CCeXDib::Draw(HDC target, int x, int y) {
  if (!IsValid() || target == nullptr)
    return;
  if (!m_section) {
    void* bits = nullptr;
    m_section.reset(::CreateDIBSection(target, reinterpret_cast<BITMAPINFO*>(m_buffer.data()),
                                       DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!m_section)
      return;
    m_sectionBits = static_cast<uint8_t*>(bits);
  }
  // The rows may have changed since the last drawing; the palette is the section's own
  // from its making, so a tint after the first drawing is given to it here too.
  std::memcpy(m_sectionBits, Pixels(), m_header.biSizeImage);
  if (!m_memDc)
    m_memDc.reset(::CreateCompatibleDC(target));
  if (!m_memDc)
    return;
  // The section stays selected only for this call. SetDIBColorTable then writes to the section
  // selected into the memory context.
  SelectIn section(m_memDc.get(), m_section.get());
  ::SetDIBColorTable(m_memDc.get(), 0, static_cast<UINT>(m_nPaletteSize), Palette());
  ::BitBlt(target, x, y, Width(), Height(), m_memDc.get(), 0, 0, SRCCOPY);
}

void CCeXDib::Release() {
  m_memDc.reset();
  m_section.reset();
  m_sectionBits = nullptr;
  m_buffer.clear();
  m_header = {};
  m_nRowStride = 0;
  m_nPaletteSize = 0;
}

}  // namespace tessaly::win32
