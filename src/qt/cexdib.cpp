/*
 * Wraps a QImage kept in 8-bit indexed format for every depth, with the depth remembered
 * separately and the palette size set by DibPaletteSize. Row addresses rows from the bottom by
 * flipping the index to QImage's top-first scan lines.
 */
#include "qt/cexdib.h"

#include <QPainter>
#include <algorithm>

#include "skin/skin_math.h"

namespace tessaly::qt {

using namespace tessaly::skin;  // the controls' arithmetic

CCeXDib::~CCeXDib() = default;

bool CCeXDib::Create(int width, int height, int bitsPerPixel) {
  // Releasing first means a failed call leaves no picture rather than the old one.
  Release();
  const int paletteSize = DibPaletteSize(bitsPerPixel);
  if (width <= 0 || height <= 0 || paletteSize == 0) {
    return false;
  }
  QImage image(width, height, QImage::Format_Indexed8);
  if (image.isNull()) {
    return false;
  }
  image.setColorTable(QList<QRgb>(paletteSize, qRgb(0, 0, 0)));
  image.fill(0);
  m_image = std::move(image);
  m_nBitsPerPixel = bitsPerPixel;
  return true;
}

void CCeXDib::SetPaletteEntry(int index, int red, int green, int blue) {
  if (index < 0 || index >= PaletteSize()) {
    return;
  }
  m_image.setColor(index, qRgb(red & 0xFF, green & 0xFF, blue & 0xFF));
}

void CCeXDib::SetPalette(const ShadePalette& entries) {
  QList<QRgb> table = m_image.colorTable();
  // Without a picture the table is empty and nothing is copied.
  const auto count = std::min(table.size(), static_cast<qsizetype>(entries.size()));
  std::copy_n(entries.begin(), count, table.begin());
  m_image.setColorTable(table);
}

bool CCeXDib::CopyFrom(const CCeXDib& other) {
  // Copying onto itself would release the source first, so it just reports the current state.
  if (&other == this) {
    return IsValid();
  }
  Release();
  if (!other.IsValid()) {
    return false;
  }
  m_image = other.m_image.copy();
  m_nBitsPerPixel = other.m_nBitsPerPixel;
  return !m_image.isNull();
}

void CCeXDib::Draw(QPainter& target, int x, int y) const {
  if (!IsValid()) {
    return;
  }
  target.drawImage(QPoint(x, y), m_image);
}

void CCeXDib::Release() {
  m_image = QImage();
  m_nBitsPerPixel = 0;
}

QRgb CCeXDib::PaletteEntry(int index) const {
  if (index < 0 || index >= PaletteSize()) {
    return 0;
  }
  return m_image.color(index);
}

uint8_t* CCeXDib::Row(int rowFromBottom) {
  if (rowFromBottom < 0 || rowFromBottom >= Height()) {
    return nullptr;
  }
  return m_image.scanLine(Height() - 1 - rowFromBottom);
}

const uint8_t* CCeXDib::Row(int rowFromBottom) const {
  if (rowFromBottom < 0 || rowFromBottom >= Height()) {
    return nullptr;
  }
  return m_image.constScanLine(Height() - 1 - rowFromBottom);
}

}  // namespace tessaly::qt
