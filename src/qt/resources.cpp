/*
 * Registers the compiled-in pictures once and renders SVG resources into pixmaps of a requested
 * size, registering first so each path resolves.
 */
#include "qt/resources.h"

#include <QPainter>
#include <QSvgRenderer>

// Must stand outside any namespace.
static void InitTessalyResource() {
  Q_INIT_RESOURCE(tessaly);
}

namespace tessaly::qt {

void EnsureTessalyResources() {
  // A function-local static runs the registration once, even under concurrent first calls.
  static const bool registered = [] {
    InitTessalyResource();
    return true;
  }();
  (void)registered;
}

QPixmap RenderSvgPixmap(const QString& path, const QSize& size) {
  EnsureTessalyResources();
  // An empty size returns null before the SVG is parsed.
  if (size.isEmpty()) {
    return QPixmap();
  }
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) {
    return QPixmap();
  }
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A transparent fill keeps areas the SVG leaves unpainted clear; the picture is scaled to fill
  // the whole image.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  return QPixmap::fromImage(image);
}

QPixmap LoadIconPixmap(const QString& path) {
  return RenderSvgPixmap(path, QSize(kButtonIconSize, kButtonIconSize));
}

}  // namespace tessaly::qt
