// CCeXDib: a device-independent bitmap of 1, 4 or 8 bits a pixel held in one block
// (header, palette, bottom-up rows), drawn through a section made at the first drawing.
// The shaded buttons build their backgrounds in it.
#pragma once

#include "win32/win_api.h"

#include <cstdint>
#include <vector>

#include "skin/skin_math.h"
#include "win32/gdi_handles.h"

namespace tessaly::win32 {

class CCeXDib {
 public:
  CCeXDib() = default;
  virtual ~CCeXDib();
  CCeXDib(const CCeXDib&) = delete;
  CCeXDib& operator=(const CCeXDib&) = delete;

  // Releases the old picture first. Returns the buffer, or null for a size or depth
  // that cannot be held (the picture is then empty).
  uint8_t* Create(int width, int height, int bitsPerPixel);
  // Ignored when the index is not below the palette size.
  void SetPaletteEntry(int index, int red, int green, int blue);
  // Sets the palette from `entries`, as many as the palette holds.
  void SetPalette(const skin::ShadePalette& entries);
  // The same size, depth and contents as `other`.
  bool CopyFrom(const CCeXDib& other);
  // Copies the picture to (x, y) of `target`; draws nothing when no section can be made.
  void Draw(HDC target, int x, int y);
  void Release();

  bool IsValid() const { return !m_buffer.empty(); }
  int Width() const { return m_header.biWidth; }
  int Height() const { return m_header.biHeight; }
  int RowStride() const { return m_nRowStride; }
  int PaletteSize() const { return m_nPaletteSize; }
  skin::SkinRgb PaletteEntry(int index) const;
  // The pixel row counted from the bottom (0 is the bottom line); null outside.
  uint8_t* Row(int rowFromBottom);
  const uint8_t* Row(int rowFromBottom) const;

 private:
  RGBQUAD* Palette();
  uint8_t* Pixels();

  std::vector<uint8_t> m_buffer;  // header, palette, rows
  BITMAPINFOHEADER m_header{};
  int m_nRowStride = 0;
  int m_nPaletteSize = 0;
  UniqueBitmap m_section;
  uint8_t* m_sectionBits = nullptr;
  UniqueMemoryDc m_memDc;
};

}  // namespace tessaly::win32
