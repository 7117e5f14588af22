// Dialog units to pixels with a font's base units, as dialog templates count them:
// a horizontal unit is a quarter of the font's average character width, a vertical
// unit an eighth of its height.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace tessaly::qt {

struct DialogUnits {
  explicit DialogUnits(const QFont& font);
  QRect Rect(int x, int y, int w, int h) const;
  QSize Size(int w, int h) const;
  int X(int x) const;  // horizontal units to pixels, rounded
  int Y(int y) const;  // vertical units to pixels, rounded
  int baseX = 0;
  int baseY = 0;
};

}  // namespace tessaly::qt
