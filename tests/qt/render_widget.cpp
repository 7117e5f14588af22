/*
 * Polishes the widget so its style applies, then grabs it as 32-bit ARGB.
 */
#include "render_widget.h"

#include <QPixmap>
#include <QWidget>

namespace tessaly::qt {

QImage RenderWidget(QWidget& widget) {
  widget.ensurePolished();
  return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tessaly::qt
