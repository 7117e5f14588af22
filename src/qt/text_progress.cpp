/*
 * Draws a progress bar through an off-screen buffer. CMemDC sends painting to a pixmap sized for
 * the device pixel ratio and copies it onto the target painter when it is destroyed.
 * CTextProgressCtrl's paintEvent draws the bar, the track and the centred text through it.
 * SetPosition repaints at once, but only when the filled width differs from m_nLastBarWidth.
 * resizeEvent resets that width, so the first position set after a resize always repaints.
 * SetBounds only stores the range.
 */
#include "qt/text_progress.h"

#include <QPaintDevice>
#include <QPaintEvent>
#include <QPainter>

#include "skin/skin_math.h"

namespace tessaly::qt {

using namespace tessaly::skin;  // the controls' arithmetic

CMemDC::CMemDC(QPainter& target, const QRect& area) : m_pTargetDC(&target), m_rcArea(area) {
  QPaintDevice* device = target.device();
  // With no device, with a printer, or with an empty area, m_bOffscreen stays false and Painter()
  // returns the target itself.
  if (device == nullptr || device->devType() == QInternal::Printer || area.isEmpty()) {
    return;
  }
  // At ratio 2, a 100x20 area gets a 200x40 pixmap, which is drawn back at a logical size of
  // 100x20.
  const qreal ratio = device->devicePixelRatioF();
  m_bitmap = QPixmap(area.size() * ratio);
  if (m_bitmap.isNull()) {
    return;
  }
  m_bitmap.setDevicePixelRatio(ratio);
  m_painter = std::make_unique<QPainter>(&m_bitmap);
  // Drawing keeps the target's coordinates.
  m_painter->translate(-area.topLeft());
  m_bOffscreen = true;
}

CMemDC::~CMemDC() {
  if (!m_bOffscreen) {
    return;
  }
  // The off-screen painter must be ended before its pixmap is drawn onto the target.
  m_painter->end();
  m_pTargetDC->drawPixmap(m_rcArea.topLeft(), m_bitmap);
}

QPainter& CMemDC::Painter() {
  return m_bOffscreen ? *m_painter : *m_pTargetDC;
}

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent)
    : QWidget(parent),
      m_clrBar(palette().color(QPalette::Active, QPalette::Highlight)),
      m_clrTrack(palette().color(QPalette::Active, QPalette::Dark)),
      m_clrTextOnTrack(palette().color(QPalette::Active, QPalette::ButtonText)),
      m_clrTextOnBar(palette().color(QPalette::Active, QPalette::Base)) {
  // Painting covers the whole client area; nothing needs erasing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CTextProgressCtrl::~CTextProgressCtrl() = default;

int CTextProgressCtrl::SetPosition(int position) {
  const int previous = m_nPosition;
  m_nPosition = position;
  const int barWidth = FilledWidth(m_nPosition, m_nLower, m_nUpper, width());
  if (barWidth != m_nLastBarWidth) {
    m_nLastBarWidth = barWidth;
    ++m_nRepaintRequests;
    repaint();
  }
  return previous;
}

void CTextProgressCtrl::SetBounds(int lower, int upper) {
  m_nLower = lower;
  m_nUpper = upper;
}

void CTextProgressCtrl::SetText(const QString& text) {
  if (text == m_strBarText) {
    return;
  }
  m_strBarText = text;
  ++m_nRepaintRequests;
  update();
}

int CTextProgressCtrl::GetText(char16_t* buffer, int bufferChars) const {
  return CopyTextToBuffer(
      std::u16string_view(reinterpret_cast<const char16_t*>(m_strBarText.utf16()),
                          static_cast<size_t>(m_strBarText.size())),
      buffer, bufferChars);
}

QString CTextProgressCtrl::DisplayText() const {
  if (!m_strBarText.isEmpty()) {
    return m_strBarText;
  }
  return QString::fromStdString(PercentText(m_nPosition, m_nLower, m_nUpper));
}

QSize CTextProgressCtrl::sizeHint() const {
  return QSize(200, fontMetrics().height() + 6);
}

void CTextProgressCtrl::paintEvent(QPaintEvent* event) {
  QPainter target(this);
  const QRect client = rect();
  if (m_nLower >= m_nUpper) {
    // An empty range has no bar; show the bare track rather than stale pixels.
    target.fillRect(event->rect(), m_clrTrack);
    return;
  }

  CMemDC mem(target, event->rect());
  QPainter& dc = mem.Painter();
  // Example: a client 200 wide at left 0 with a filled width of 50 gives a bar from 0 to 50 and a
  // track starting at 50 with width 150.
  const int barRight = client.left() + FilledWidth(m_nPosition, m_nLower, m_nUpper, client.width());
  const QRect bar(client.left(), client.top(), barRight - client.left(), client.height());
  const QRect track(barRight, client.top(), client.left() + client.width() - barRight,
                    client.height());
  dc.fillRect(bar, m_clrBar);
  dc.fillRect(track, m_clrTrack);

  const QString text = DisplayText();
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  dc.setFont(font());
  // The text is drawn twice, clipped once to the bar and once to the track, so each part takes its
  // own colour at the bar's edge.
  dc.setClipRect(bar);
  dc.setPen(m_clrTextOnBar);
  dc.drawText(client, flags, text);
  dc.setClipRect(track);
  dc.setPen(m_clrTextOnTrack);
  dc.drawText(client, flags, text);
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // -1 never equals a computed width, so the next SetPosition repaints at the new size.
  m_nLastBarWidth = -1;
}

}  // namespace tessaly::qt
