/*
 * Tiles an optional pattern picture behind a dialog and falls back to the default dialog painting
 * when none is set.
 */
#include "qt/bk_dialog.h"

#include <QPaintEvent>
#include <QPainter>

#include "qt/resources.h"

namespace tessaly::qt {

CBackgroundUtil::~CBackgroundUtil() = default;

void CBackgroundUtil::SetBitmap(const QPixmap& pattern) {
  m_bmBackground = pattern;
  const QSize size = pattern.isNull() ? QSize() : pattern.deviceIndependentSize().toSize();
  m_nBmpWidth = size.isValid() ? size.width() : 0;
  m_nBmpHeight = size.isValid() ? size.height() : 0;
}

bool CBackgroundUtil::TileBitmap(QPainter& painter, const QRect& area) const {
  if (m_bmBackground.isNull() || m_nBmpWidth <= 0 || m_nBmpHeight <= 0) {
    return false;
  }
  // Offsetting by the area's corner keeps the tiles aligned to the widget origin, so a partial
  // repaint matches the rest.
  painter.drawTiledPixmap(area, m_bmBackground, area.topLeft());
  return true;
}

CBkDialog::CBkDialog(QWidget* parent) : QDialog(parent) {
  // The window that derives from this base shows the program's pictures.
  EnsureTessalyResources();
}

CBkDialog::~CBkDialog() = default;

void CBkDialog::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (!TileBitmap(painter, event->rect())) {
    // The painter is ended before the base painting so no second painter is active on the widget.
    painter.end();
    QDialog::paintEvent(event);
  }
}

}  // namespace tessaly::qt
