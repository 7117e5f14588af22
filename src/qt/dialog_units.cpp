/*
 * Converts dialog units to pixels. The constructor measures the font's base units once, and X, Y,
 * Rect and Size scale by them with rounding.
 */
#include "qt/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace tessaly::qt {

namespace {

// Rounded a * b / c, as the conversion rounds.
int MulDiv(int a, int b, int c) {
  // The product is taken in 64 bits so a * b cannot overflow int. Rounding is half away from zero:
  // 21 / 4 gives 5 and -21 / 4 gives -5.
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics fm(font);
  const int width =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The 52 letters measure twice the average width, so adding 1 and halving rounds it. A width of
  // 390 gives 15, then 8.
  baseX = (width / 26 + 1) / 2;
  baseY = fm.height();
}

int DialogUnits::X(int x) const {
  return MulDiv(x, baseX, 4);
}
int DialogUnits::Y(int y) const {
  return MulDiv(y, baseY, 8);
}

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
  return QRect(X(x), Y(y), X(w), Y(h));
}

QSize DialogUnits::Size(int w, int h) const {
  return QSize(X(w), Y(h));
}

}  // namespace tessaly::qt
