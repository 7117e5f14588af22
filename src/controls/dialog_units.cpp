/*
 * Derives a font's base units, mean letter width and line height, for laying out dialogs, with a
 * rounding MulDiv.
 */
#include "controls/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace tessaly::controls {

int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  // Rounds half away from zero: 7 × 3 / 2 = 10.5 gives 11, and -21 / 2 gives -11.
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics fm(font);
  const int width = fm.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // width / 26 is twice the mean letter width, halved with rounding: 364 gives 14, then 7.
  baseX = (width / 26 + 1) / 2;
  baseY = fm.height();
}

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
  return QRect(X(x), Y(y), X(w), Y(h));
}

QSize DialogUnits::Size(int w, int h) const { return QSize(X(w), Y(h)); }

}  // namespace tessaly::controls
