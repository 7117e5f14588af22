/*
 * Draws the program's flat buttons itself. CButtonST keeps in, out and embossed disabled icons,
 * follows hover from enter, leave, move, focus and state events, and paints background, optional
 * border, icon and caption from paintEvent. paintEvent records the pressed and disabled state
 * first, so the virtual PaintBackground and PaintBorder and DrawCaption read it for the same
 * frame. CShadeButtonST overrides only PaintBackground, drawing two paletted shadings built by
 * BuildShades and falling back to the plain face when they are missing. The grey and embossed
 * icons are derived pixel by pixel through the skin arithmetic.
 */
#include "qt/shade_button.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "qt/resources.h"
#include "skin/skin_math.h"

namespace tessaly::qt {

using namespace tessaly::skin;  // the controls' arithmetic

namespace {

QSize IconSize(const QPixmap& icon) {
  // Device-independent size, so icons are placed in logical pixels on high-density screens.
  return icon.deviceIndependentSize().toSize();
}

QPixmap IconPixmap(const QIcon& icon) {
  return icon.isNull() ? QPixmap() : icon.pixmap(QSize(kButtonIconSize, kButtonIconSize));
}

}  // namespace

QPixmap MakeGreyIcon(const QPixmap& icon) {
  if (icon.isNull()) {
    return QPixmap();
  }
  // Straight (not premultiplied) alpha, so the colours read are the icon's own.
  QImage image = icon.toImage().convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) {
    return QPixmap();
  }
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    std::transform(line, line + image.width(), line, GreyedPixel);
  }
  QPixmap grey = QPixmap::fromImage(image);
  // Keeps the source's pixel ratio, so the copy is drawn at the same logical size.
  grey.setDevicePixelRatio(icon.devicePixelRatio());
  return grey;
}

CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {
  // Hover is followed on every move, not only while a button is held.
  setMouseTracking(true);
  // The window that holds these buttons takes its pictures from the library's resources.
  EnsureTessalyResources();
}

CButtonST::~CButtonST() = default;

void CButtonST::ReleaseIcons() {
  m_iconIn = QPixmap();
  m_iconOut = QPixmap();
  m_iconDisabled = QPixmap();
}

QPixmap MakeEmbossedIcon(const QPixmap& icon, const QColor& highlight, const QColor& shadow) {
  if (icon.isNull())
    return QPixmap();
  const QImage image = icon.toImage().convertToFormat(QImage::Format_ARGB32);
  if (image.isNull())
    return QPixmap();
  const int w = image.width(), h = image.height();
  // The buffer is flat and row-major, w pixels per row, sized in size_t so w * h cannot overflow
  // int.
  std::vector<SkinRgb> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    std::copy(line, line + w, pixels.begin() + static_cast<ptrdiff_t>(y) * w);
  }
  const std::vector<SkinRgb> embossed =
      EmbossedPicture(pixels, w, h, highlight.rgb(), shadow.rgb());
  // EmbossedPicture returns one extra row and column, so a 32 x 32 icon becomes 33 x 33.
  QImage out(w + 1, h + 1, QImage::Format_ARGB32);
  for (int y = 0; y <= h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    std::copy(embossed.begin() + static_cast<ptrdiff_t>(y) * (w + 1),
              embossed.begin() + static_cast<ptrdiff_t>(y + 1) * (w + 1), line);
  }
  QPixmap result = QPixmap::fromImage(out);
  result.setDevicePixelRatio(icon.devicePixelRatio());
  return result;
}

int CButtonST::AssignIcons(const QPixmap& in, const QPixmap& out) {
  // Releasing first means a failure below leaves the button with no icons at all; a null in icon
  // returns 0 with none.
  ReleaseIcons();
  if (!in.isNull()) {
    m_iconIn = in;
    m_iconOut = out;
    // The system's disabled look: the icon a button not under the pointer shows,
    // embossed in the button's edge colours.
    m_iconDisabled = MakeEmbossedIcon(out.isNull() ? in : out,
                                      palette().color(QPalette::Active, QPalette::Light),
                                      palette().color(QPalette::Active, QPalette::Dark));
    // Without a disabled picture the whole set is dropped and 1 is returned.
    if (m_iconDisabled.isNull()) {
      ReleaseIcons();
      update();
      return 1;
    }
  }
  update();
  return 0;
}

int CButtonST::AssignIcons(const QPixmap& in, AutoGreyIcon) {
  if (in.isNull()) {
    // A null in icon takes the plain path, which leaves the button without icons and returns 0.
    return AssignIcons(in, QPixmap());
  }
  const QPixmap grey = MakeGreyIcon(in);
  if (grey.isNull()) {
    ReleaseIcons();
    update();
    return 1;
  }
  return AssignIcons(in, grey);
}

int CButtonST::SetIcons(const QIcon& in, const QIcon& out) {
  return AssignIcons(IconPixmap(in), IconPixmap(out));
}

int CButtonST::SetIcons(const QIcon& in, AutoGreyIcon) {
  return AssignIcons(IconPixmap(in), AUTO_GREY_ICON);
}

const QPixmap& CButtonST::CurrentIcon() const {
  // Order of precedence: no icons gives null, then disabled gives the embossed copy, then pressed,
  // hovered or no out icon gives the in icon, otherwise the out icon.
  if (m_iconIn.isNull()) {
    return m_iconIn;
  }
  if (!isEnabled()) {
    return m_iconDisabled;
  }
  if (isDown() || m_bHover || m_iconOut.isNull()) {
    return m_iconIn;
  }
  return m_iconOut;
}

void CButtonST::PaintBackground(QPainter& painter, const QRect& rect) {
  painter.fillRect(rect, palette().color(QPalette::Button));
}

void CButtonST::PaintBorder(QPainter& painter, const QRect& rect) {
  QColor light = palette().color(QPalette::Light);
  QColor dark = palette().color(QPalette::Dark);
  // Pressing swaps the colours, turning the raised edge into a sunken one.
  if (m_bPressed) {
    std::swap(light, dark);
  }
  const int x = rect.x();
  const int y = rect.y();
  const int cx = rect.width();
  const int cy = rect.height();
  // The light top and left lines stop one pixel short, so the dark right and bottom lines own the
  // far corners: in a 10 x 5 rectangle the top row covers x 0 to 8.
  painter.fillRect(x, y, cx - 1, 1, light);
  painter.fillRect(x, y, 1, cy - 1, light);
  painter.fillRect(x + cx - 1, y, 1, cy, dark);
  painter.fillRect(x, y + cy - 1, cx, 1, dark);
}

void CButtonST::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Cached here for PaintBackground, PaintBorder and DrawCaption, which run later in the same
  // paint.
  m_bPressed = isDown();
  m_bDisabled = !isEnabled();
  const QRect item = rect();

  PaintBackground(painter, item);
  // Only a pressed or hovered button shows an edge.
  if (m_bPressed || m_bHover) {
    PaintBorder(painter, item);
  }

  QRect caption = item;
  const QPixmap& icon = CurrentIcon();
  if (!icon.isNull()) {
    // Placed by the icon's own size: the disabled look reaches one pixel further right
    // and down, and is drawn from the same corner.
    const QSize size = IconSize(m_iconOut.isNull() ? m_iconIn : m_iconOut);
    // The icon sits 3 pixels from the left and is centred vertically. Without text it is centred
    // both ways: in a 60-pixel-wide button a 32-pixel icon starts at 14.
    int left = item.left() + 3;
    const int top = item.top() + (item.height() - size.height()) / 2;
    if (text().isEmpty()) {
      left = item.left() + (item.width() - size.width()) / 2;
    } else {
      // The caption starts 3 pixels after the icon.
      caption.setLeft(caption.left() + size.width() + 3);
    }
    // Pressing moves the icon one pixel down and right, as DrawCaption does with the text.
    const int shift = m_bPressed ? 1 : 0;
    painter.save();
    // The clip keeps the larger disabled picture inside the button.
    painter.setClipRect(item);
    painter.drawPixmap(left + shift, top + shift, icon);
    painter.restore();
  }

  if (!text().isEmpty()) {
    DrawCaption(painter, caption);
  }
  // No focus rectangle, whatever the keyboard focus.
}

void CButtonST::DrawCaption(QPainter& painter, QRect captionRect) {
  if (m_bPressed) {
    captionRect.translate(1, 1);
  }
  const int flags = Qt::TextWordWrap | Qt::AlignHCenter;
  // The wrapped text is measured within the caption width, then centred both ways in the caption
  // rectangle.
  const QSize textSize = painter.fontMetrics().boundingRect(captionRect, flags, text()).size();
  QRect textRect(captionRect.topLeft(), textSize);
  textRect.translate((captionRect.width() - textRect.width()) / 2,
                     (captionRect.height() - textRect.height()) / 2);
  // Disabled text is drawn twice, a light copy one pixel down and right under a dark one, for an
  // engraved look.
  if (m_bDisabled) {
    painter.setPen(palette().color(QPalette::Light));
    painter.drawText(textRect.translated(1, 1), flags, text());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawText(textRect, flags, text());
  } else {
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(textRect, flags, text());
  }
}

void CButtonST::SetHover(bool hover) {
  // Repaints only on a change of state.
  if (m_bHover == hover) {
    return;
  }
  m_bHover = hover;
  update();
}

void CButtonST::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  // Pressing elsewhere and dragging onto the button does not light it.
  if (!isEnabled() || (QGuiApplication::mouseButtons() & Qt::LeftButton)) {
    return;
  }
  SetHover(true);
}

void CButtonST::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  SetHover(false);
}

void CButtonST::mouseMoveEvent(QMouseEvent* event) {
  QPushButton::mouseMoveEvent(event);
  // While the left button is held, hover can only be lost, never gained: dragging off an unlit
  // button keeps it unlit until release.
  if ((event->buttons() & Qt::LeftButton) && !m_bHover) {
    return;
  }
  SetHover(isEnabled() && rect().contains(event->position().toPoint()));
}

void CButtonST::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click is a second press, so two quick clicks give two clicks. Where the
  // platform has already delivered that press, the button is down and nothing is added.
  if (event->button() == Qt::LeftButton && !isDown()) {
    mousePressEvent(event);
    return;
  }
  // Other double clicks are taken without the base handling.
  event->accept();
}

void CButtonST::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  SetHover(false);
}

void CButtonST::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if ((event->type() == QEvent::EnabledChange && !isEnabled()) ||
      (event->type() == QEvent::ActivationChange && !isActiveWindow())) {
    // A button that becomes disabled, or whose window loses activation, drops its lit state.
    SetHover(false);
  }
}

CShadeButtonST::CShadeButtonST(QWidget* parent) : CButtonST(parent) {}

CShadeButtonST::~CShadeButtonST() = default;

void CShadeButtonST::BuildShades() {
  // The hover shading is dropped first, so a failed Create leaves it invalid and PaintBackground
  // falls back to the flat face.
  m_dibHover.Release();
  const int w = width();
  const int h = height();
  // Made as an 8-bit paletted picture: both shadings share the same indices and differ only in
  // palette.
  if (!m_dibNormal.Create(w, h, 8)) {
    return;
  }
  const QRgb highlight = palette().color(QPalette::Active, QPalette::Light).rgb();
  const QRgb face = palette().color(QPalette::Active, QPalette::Button).rgb();
  const QRgb shadow = palette().color(QPalette::Active, QPalette::Dark).rgb();

  const ButtonShades shades = BuildButtonShades(w, h, highlight, face, shadow);
  m_dibNormal.SetPalette(shades.normal);
  for (int r = 0; r < h; ++r)
    std::copy_n(shades.indices.begin() + static_cast<ptrdiff_t>(r) * w, w, m_dibNormal.Row(r));
  // The hover shading is a copy of the normal one with the lighter palette swapped in.
  if (m_dibHover.CopyFrom(m_dibNormal))
    m_dibHover.SetPalette(shades.hover);
}

void CShadeButtonST::PaintBackground(QPainter& painter, const QRect& rect) {
  // If either shading is missing, the plain face is painted instead.
  if (!m_dibNormal.IsValid() || !m_dibHover.IsValid()) {
    CButtonST::PaintBackground(painter, rect);
    return;
  }
  // A pressed button that the pointer has left shows the normal shading.
  if (!m_bHover) {
    m_dibNormal.Draw(painter, 0, 0);
  } else if (m_bPressed) {
    // The shifted picture leaves its first row and column to the face colour.
    CButtonST::PaintBackground(painter, rect);
    m_dibHover.Draw(painter, 1, 1);
  } else {
    // Hovered and not pressed: the lighter shading fills the button from its corner.
    m_dibHover.Draw(painter, 0, 0);
  }
}

}  // namespace tessaly::qt
