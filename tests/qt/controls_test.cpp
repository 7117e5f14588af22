/*
 * Exercises the Qt button, progress bar and dialog-background controls offscreen. Most slots build
 * a widget, drive it with the synthetic enter, leave and mouse events from the helpers below, then
 * read pixels back through RenderWidget. Those pixels are compared with palette colours or with
 * the shade bitmaps the button built. The button tests cover grey icons, the two shade bitmaps,
 * hover and pressed edges, and click counting; the progress-bar tests cover text copies, the
 * percent fallback, repaint counting and the split text colour. The last slots load the SVG
 * resources at their declared sizes. initTestCase runs before every other slot, so a machine
 * without fonts fails once instead of giving meaningless text checks.
 */
#include <QApplication>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <climits>
#include <set>

#include "qt/bk_dialog.h"
#include "qt/resources.h"
#include "qt/shade_button.h"
#include "qt/text_progress.h"
#include "render_widget.h"
#include "skin/skin_math.h"

using namespace tessaly::qt;
using namespace tessaly::skin;

namespace {

// A square filled with one colour, so every pixel inside the drawn icon has exactly that colour.
// The default 16 is the size iconStates assumes when it places the icon at x 3..18, y 7..22.
QPixmap SolidIcon(QColor colour, int size = 16) {
  QPixmap icon(size, size);
  icon.fill(colour);
  return icon;
}

// Sends the enter event straight to the widget instead of moving a real pointer. This is how the
// tests turn the hover state on.
void Hover(QWidget& widget) {
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&widget, &enter);
}

// The counterpart of Hover; the tests use it to clear the hover state.
void Leave(QWidget& widget) {
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&widget, &leave);
}

// Builds a left-button event at a widget-local point, with the global position taken through
// mapToGlobal. Only a release reports no buttons held; a press, a double click or a move reports
// the left button held, as in a real click sequence.
void SendMouse(QWidget& widget, QEvent::Type type, QPoint at) {
  const Qt::MouseButtons held =
      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  QMouseEvent event(type, QPointF(at), QPointF(widget.mapToGlobal(at)), Qt::LeftButton, held,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Without a font the offscreen platform draws empty boxes and text checks mean nothing.
    QVERIFY2(!QFontDatabase::families().isEmpty(), "no font installed for the offscreen tests");
  }

  // Checks the grey conversion. Black and white must come back unchanged, and pure red must become
  // 76 in all three channels. A fully transparent pixel must stay transparent, and a null pixmap
  // must give a null result.
  void greyIcon() {
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 255));
    image.setPixel(2, 0, qRgba(255, 0, 0, 255));
    // Only the alpha of this pixel is compared, because its colour channels carry nothing visible.
    image.setPixel(3, 0, qRgba(0, 0, 255, 0));
    const QImage grey =
        MakeGreyIcon(QPixmap::fromImage(image)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(grey.size(), image.size());
    QCOMPARE(grey.pixel(0, 0), qRgba(0, 0, 0, 255));
    QCOMPARE(grey.pixel(1, 0), qRgba(255, 255, 255, 255));
    QCOMPARE(grey.pixel(2, 0), qRgba(76, 76, 76, 255));
    QCOMPARE(qAlpha(grey.pixel(3, 0)), 0);
    QVERIFY(MakeGreyIcon(QPixmap()).isNull());
  }

  // The palette is set before BuildShades because the shades are built from it. Each shade is an
  // 8-bit indexed image the size of the widget, with a 256-entry palette. Entry 0 is Dark tinted
  // 5% towards kShadeTintColour, and the hover copy tints that entry a further 20% towards Light.
  void buildShades() {
    CShadeButtonST button;
    QPalette palette = button.palette();
    palette.setColor(QPalette::Light, QColor(250, 250, 250));
    palette.setColor(QPalette::Button, QColor(200, 200, 200));
    palette.setColor(QPalette::Dark, QColor(100, 100, 100));
    button.setPalette(palette);
    button.resize(60, 28);
    button.BuildShades();

    const CCeXDib& normal = button.NormalShade();
    const CCeXDib& hover = button.HoverShade();
    QCOMPARE(normal.Width(), 60);
    QCOMPARE(normal.Height(), 28);
    QCOMPARE(normal.BitsPerPixel(), 8);
    QCOMPARE(normal.PaletteSize(), 256);
    // 5% towards (55,55,255), then the hover copy 20% towards the highlight.
    const QRgb shadow = TintColour(MakeSkinRgb(100, 100, 100), 5, kShadeTintColour);
    QCOMPARE(normal.PaletteEntry(0), shadow);
    QCOMPARE(hover.PaletteEntry(0), TintColour(shadow, 20, MakeSkinRgb(250, 250, 250)));
    for (int x = 0; x < 60; ++x) {
      QVERIFY(normal.Row(0)[x] <= 16);                                // bottom: dark, noise only
      QVERIFY(normal.Row(27)[x] >= 230 && normal.Row(27)[x] <= 246);  // top: light
      // The top row's palette indices are the same in both shades, so the hover look differs there
      // only through the palette.
      QCOMPARE(hover.Row(27)[x], normal.Row(27)[x]);
    }
    // A later palette change keeps the shading it was built with.
    palette.setColor(QPalette::Dark, QColor(0, 0, 0));
    button.setPalette(palette);
    // setPalette does not rebuild the shade, so entry 0 is still the tinted (100,100,100) and not
    // black.
    QCOMPARE(button.NormalShade().PaletteEntry(0), shadow);
  }

  // Checks a one-pixel-high widget. The shade still has its single row, in the dark noise range,
  // and rendering with text and an icon still yields a 40x1 image. AssignIcons reports success as
  // 0.
  void onePixelHighButton() {
    CShadeButtonST button;
    button.resize(40, 1);
    button.BuildShades();
    QCOMPARE(button.NormalShade().Height(), 1);
    std::set<int> values;
    for (int x = 0; x < 40; ++x) {
      const int v = button.NormalShade().Row(0)[x];
      QVERIFY(v <= 16);
      values.insert(v);
    }
    QVERIFY(values.size() > 1);  // the noise is there
    button.setText("Open");
    QVERIFY(button.AssignIcons(SolidIcon(Qt::red)) == 0);
    const QImage image = RenderWidget(button);
    QCOMPARE(image.size(), QSize(40, 1));
  }

  // With no hover, the normal shade reaches the corner pixel, so no border is drawn. Hovering
  // swaps in the hover shade and draws a raised edge: Light at the top left, Dark at the bottom
  // right. Pressing swaps the edge colours and shifts the content one pixel right and down.
  void shadedButtonLooks() {
    CShadeButtonST button;
    button.resize(80, 30);
    button.BuildShades();
    const QPalette palette = button.palette();
    const QImage normalShade = button.NormalShade().Image().convertToFormat(QImage::Format_ARGB32);
    const QImage hoverShade = button.HoverShade().Image().convertToFormat(QImage::Format_ARGB32);

    QImage image = RenderWidget(button);
    QCOMPARE(image.pixel(0, 0), normalShade.pixel(0, 0));  // no edge
    QCOMPARE(image.pixel(40, 5), normalShade.pixel(40, 5));

    Hover(button);
    QVERIFY(button.IsHover());
    image = RenderWidget(button);
    QCOMPARE(image.pixel(40, 5), hoverShade.pixel(40, 5));
    QCOMPARE(QColor(image.pixel(0, 0)).rgb(), palette.color(QPalette::Light).rgb());  // raised
    QCOMPARE(QColor(image.pixel(79, 29)).rgb(), palette.color(QPalette::Dark).rgb());

    button.setDown(true);
    image = RenderWidget(button);
    // Because of the shift, screen point (40,5) shows the hover shade's pixel (39,4).
    QCOMPARE(image.pixel(40, 5), hoverShade.pixel(39, 4));  // shifted one pixel
    QCOMPARE(QColor(image.pixel(0, 0)).rgb(), palette.color(QPalette::Dark).rgb());  // sunken
    QCOMPARE(QColor(image.pixel(79, 29)).rgb(), palette.color(QPalette::Light).rgb());
    // Releasing before Leave means the last check tests hover alone.
    button.setDown(false);

    Leave(button);
    QVERIFY(!button.IsHover());
  }

  // With AUTO_GREY_ICON the out icon is a grey copy of the in icon, so pure red shows as the same
  // 76 grey that greyIcon gives. Hovering shows the coloured in icon.
  void iconStates() {
    CButtonST button;
    button.resize(80, 30);
    button.setText("Open");
    const QPixmap red = SolidIcon(QColor(255, 0, 0));
    QCOMPARE(button.AssignIcons(red, AUTO_GREY_ICON), 0);
    // Icon 3 pixels in, centred vertically: its pixels lie at x 3..18, y 7..22.
    const QPoint inIcon(10, 15);

    // No hover has been sent yet, so the grey out icon is drawn.
    QCOMPARE(QColor(RenderWidget(button).pixel(inIcon)), QColor(76, 76, 76));
    Hover(button);
    QCOMPARE(QColor(RenderWidget(button).pixel(inIcon)), QColor(255, 0, 0));

    // Disabled while hovered: the hover look goes at once and the icon is embossed: the
    // figure in the edge's shadow colour, a highlight edge one pixel right and down.
    button.setEnabled(false);
    QVERIFY(!button.IsHover());
    const QImage disabled = RenderWidget(button);
    // The expected emboss colours come from the Active group even though the widget is now
    // disabled.
    const QColor shadow = button.palette().color(QPalette::Active, QPalette::Dark);
    const QColor highlight = button.palette().color(QPalette::Active, QPalette::Light);
    QCOMPARE(disabled.pixel(inIcon), shadow.rgb());
    // (19,23) lies just past the icon's last pixel at (18,22), so only the offset highlight copy
    // can land there.
    QCOMPARE(disabled.pixel(3 + 16, 7 + 16), highlight.rgb());

    // One icon for every state.
    CButtonST plain;
    plain.resize(80, 30);
    plain.setText("Close");
    // With a single icon, hovering leaves the colour unchanged, while disabling still embosses it.
    QCOMPARE(plain.AssignIcons(red), 0);
    QCOMPARE(QColor(RenderWidget(plain).pixel(inIcon)), QColor(255, 0, 0));
    Hover(plain);
    QCOMPARE(QColor(RenderWidget(plain).pixel(inIcon)), QColor(255, 0, 0));
    plain.setEnabled(false);
    QCOMPARE(RenderWidget(plain).pixel(inIcon),
             plain.palette().color(QPalette::Active, QPalette::Dark).rgb());

    // A null in icon leaves no icon at all.
    QCOMPARE(plain.AssignIcons(QPixmap(), red), 0);
    // AssignIcons still returns 0, yet the in icon, the out icon and the current icon are all
    // null.
    QVERIFY(plain.IconIn().isNull() && plain.IconOut().isNull() && plain.CurrentIcon().isNull());
  }

  void dragOnDoesNotLight() {
    CButtonST button;
    button.resize(80, 30);
    // The window is shown and waited for so that mapToGlobal gives real screen positions for the
    // events below.
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    Leave(button);  // the pointer may rest where the window opened
    // A move with the left button held onto a button that is not lit leaves it unlit.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10),
                     QPointF(button.mapToGlobal(QPoint(10, 10))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&button, &move);
    QVERIFY(!button.IsHover());
    // Pressed on the button and dragged off it: hover goes.
    QMouseEvent free(QEvent::MouseMove, QPointF(10, 10),
                     QPointF(button.mapToGlobal(QPoint(10, 10))), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // A move with no button held lights the button. This is the lit state the following drag-off
    // must clear.
    QApplication::sendEvent(&button, &free);
    QVERIFY(button.IsHover());
    // x 200 lies outside the 80-pixel width, and the left button is held, as in a drag.
    QMouseEvent off(QEvent::MouseMove, QPointF(200, 10),
                    QPointF(button.mapToGlobal(QPoint(200, 10))), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&button, &off);
    QVERIFY(!button.IsHover());
  }

  // Two orders in which a platform may deliver a double click: in place of the second press, or
  // right after it. Each row must produce exactly two clicked signals.
  void twoQuickClicks_data() {
    QTest::addColumn<QList<int>>("events");
    const int press = QEvent::MouseButtonPress;
    const int release = QEvent::MouseButtonRelease;
    const int dbl = QEvent::MouseButtonDblClick;
    QTest::newRow("double click in place of the second press")
        << QList<int>{press, release, dbl, release};
    QTest::newRow("double click after the second press")
        << QList<int>{press, release, press, dbl, release};
  }
  // Each event lands at (40,15), the centre of the 80x30 button. The test requires a double click
  // standing in for a press to let the next release complete a click. When the double click
  // follows a real press, it must not add a third click.
  void twoQuickClicks() {
    QFETCH(QList<int>, events);
    CShadeButtonST button;
    button.resize(80, 30);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    for (int type : events) {
      SendMouse(button, static_cast<QEvent::Type>(type), QPoint(40, 15));
    }
    QCOMPARE(clicks.count(), 2);
  }

  // "Updated 12.50%" has 14 characters. A 15-character buffer fits the text and its terminator,
  // and 5 fits four characters plus the terminator. A buffer of 1 takes only the terminator, and 0
  // gets nothing written. The copied count never includes the terminator.
  void barTextBuffer_data() {
    QTest::addColumn<int>("bufferChars");
    QTest::addColumn<int>("copied");
    QTest::newRow("large buffer") << 1024 << 14;
    QTest::newRow("exact fit") << 15 << 14;
    QTest::newRow("cut") << 5 << 4;
    QTest::newRow("room for the terminator only") << 1 << 0;
    QTest::newRow("no room") << 0 << 0;
  }
  void barTextBuffer() {
    QFETCH(int, bufferChars);
    QFETCH(int, copied);
    CTextProgressCtrl bar;
    bar.SetText("Updated 12.50%");
    // The buffer is pre-filled with '#' so untouched cells can be told apart. The cell after the
    // copied characters must hold the terminator whenever the buffer had any room at all.
    std::u16string buffer(1024, u'#');
    QCOMPARE(bar.GetText(buffer.data(), bufferChars), copied);
    QCOMPARE(QString::fromUtf16(buffer.data(), copied), QString("Updated 12.50%").left(copied));
    QCOMPARE(buffer[static_cast<size_t>(copied)], bufferChars > 0 ? u'\0' : u'#');
  }

  // Over bounds 0..4000, position 1000 shows "25%". SetPosition returns the position it replaces:
  // 0 on the first call, then 1000. Text that has been set replaces the percent, and a null text
  // brings the percent back. 3996/4000 is 99.9%, which shows as "99%", so the percent is cut and
  // not rounded.
  void barTextKeptOrPercent() {
    CTextProgressCtrl bar;
    bar.resize(200, 20);
    bar.SetBounds(0, 4000);
    QCOMPARE(bar.SetPosition(1000), 0);
    QCOMPARE(bar.DisplayText(), QString("25%"));
    bar.SetText("updating");
    QCOMPARE(bar.GetText(), QString("updating"));
    QCOMPARE(bar.DisplayText(), QString("updating"));
    QCOMPARE(bar.SetPosition(3996), 1000);
    QCOMPARE(bar.DisplayText(), QString("updating"));
    bar.SetText(QString());
    QCOMPARE(bar.DisplayText(), QString("99%"));
  }

  // On a 200-pixel bar over 0..4000, each pixel is 20 units. A position change therefore repaints
  // only when the filled width in whole pixels changes, and a text change repaints only when the
  // text differs.
  void barRepaintsOnlyOnChange() {
    CTextProgressCtrl bar;
    bar.resize(200, 20);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    bar.SetBounds(0, 4000);
    // The baseline is read after the window is exposed, so repaints caused by showing the window
    // are not counted.
    int requests = bar.RepaintRequests();
    bar.SetPosition(0);  // the first always redraws
    QCOMPARE(bar.RepaintRequests(), ++requests);
    bar.SetPosition(19);  // 0.95 pixel: still 0
    QCOMPARE(bar.RepaintRequests(), requests);
    bar.SetPosition(20);
    QCOMPARE(bar.RepaintRequests(), ++requests);
    QCOMPARE(bar.LastBarWidth(), 1);
    bar.SetText("a");
    QCOMPARE(bar.RepaintRequests(), ++requests);
    bar.SetText("a");
    QCOMPARE(bar.RepaintRequests(), requests);
    bar.SetText("");
    QCOMPARE(bar.RepaintRequests(), ++requests);
    // After the resize, 20 units give 20 * 260 / 4000 = 1.3 pixels.
    bar.resize(260, 20);  // 1.3 pixels is still 1, but a resize forces the redraw
    bar.SetPosition(20);
    QCOMPARE(bar.RepaintRequests(), ++requests);
  }

  // At 50 of 0..100 on a 240-pixel bar, the filled part covers x 0..119 and the track starts at x
  // 120. The bold 18-pixel row of H's is wide enough to cross that split. On the filled side only
  // the on-bar text colour may appear, and on the track side only the on-track one; both must
  // appear. Row 0 lies above the text, so it shows the bare fill and track colours.
  void barTwoTextColours() {
    CTextProgressCtrl bar;
    bar.resize(240, 24);
    QFont font = bar.font();
    font.setPixelSize(18);
    font.setBold(true);
    bar.setFont(font);
    bar.SetBounds(0, 100);
    bar.SetPosition(50);
    bar.SetText("HHHHHHHHHHHHHHHH");
    const QImage image = RenderWidget(bar);
    QCOMPARE(QColor(image.pixel(119, 0)).rgb(), bar.BarColour().rgb());
    QCOMPARE(QColor(image.pixel(120, 0)).rgb(), bar.TrackColour().rgb());
    bool onBar = false;
    bool onTrack = false;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c(image.pixel(x, y));
        if (x < 120) {
          QVERIFY(c.rgb() != bar.TextOnTrackColour().rgb());
          onBar = onBar || c.rgb() == bar.TextOnBarColour().rgb();
        } else {
          QVERIFY(c.rgb() != bar.TextOnBarColour().rgb());
          onTrack = onTrack || c.rgb() == bar.TextOnTrackColour().rgb();
        }
      }
    }
    QVERIFY(onBar);
    QVERIFY(onTrack);
  }

  void barEmptyRangeShowsTrack() {
    CTextProgressCtrl bar;
    bar.resize(100, 20);
    // The lower bound equals the upper bound, so the range is empty. The bar must still render,
    // with track colour at both ends and no filled part.
    bar.SetBounds(10, 10);
    bar.SetPosition(10);
    const QImage image = RenderWidget(bar);
    QCOMPARE(QColor(image.pixel(5, 10)).rgb(), bar.TrackColour().rgb());
    QCOMPARE(QColor(image.pixel(95, 10)).rgb(), bar.TrackColour().rgb());
  }

  // Without a bitmap, the dialog and its child label show the plain Window colour. Point (84,34)
  // lies inside the label's 10..90 by 10..40 rectangle.
  void dialogBackground() {
    CBkDialog dialog;
    dialog.resize(120, 100);
    QLabel label("x", &dialog);
    label.setGeometry(10, 10, 80, 30);
    const QColor window = dialog.palette().color(QPalette::Window);
    QImage image = RenderWidget(dialog);
    QCOMPARE(QColor(image.pixel(110, 90)).rgb(), window.rgb());
    QCOMPARE(QColor(image.pixel(84, 34)).rgb(),
             window.rgb());  // inside the label, clear of its text

    // A 2x2 tile that is green except for red at (1,1). Tiled from the origin, an even-even point
    // such as (110,90) is green and an odd-odd point such as (111,91) is red.
    QImage pattern(2, 2, QImage::Format_ARGB32);
    pattern.fill(QColor(0, 128, 0));
    pattern.setPixel(1, 1, qRgb(200, 0, 0));
    dialog.SetBitmap(QPixmap::fromImage(pattern));
    QVERIFY(dialog.HasBitmap());
    image = RenderWidget(dialog);
    QCOMPARE(QColor(image.pixel(110, 90)), QColor(0, 128, 0));
    QCOMPARE(QColor(image.pixel(111, 91)), QColor(200, 0, 0));  // tiled
    // The label shows the tile beneath it, so it paints no background of its own.
    QCOMPARE(QColor(image.pixel(84, 34)), QColor(0, 128, 0));   // the label is transparent
    // A null bitmap goes back to the plain Window colour.
    dialog.SetBitmap(QPixmap());
    QCOMPARE(QColor(RenderWidget(dialog).pixel(110, 90)).rgb(), window.rgb());
  }

  // Each resource path paired with its expected size: the five button icons share kButtonIconSize,
  // and the banner uses kBannerSize.
  void pictures_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    const QSize icon(kButtonIconSize, kButtonIconSize);
    QTest::newRow("app") << QString(kIconApp) << icon;
    QTest::newRow("close") << QString(kIconClose) << icon;
    QTest::newRow("update") << QString(kIconUpdate) << icon;
    QTest::newRow("open") << QString(kIconOpen) << icon;
    QTest::newRow("setting") << QString(kIconSetting) << icon;
    QTest::newRow("banner") << QString(kBanner) << kBannerSize;
  }
  void pictures() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // The SVG is rendered at the requested size. An opaque centre shows that the file loaded and
    // drew something.
    const QImage image = RenderSvgPixmap(path, size).toImage();
    QCOMPARE(image.size(), size);
    // Something is drawn: the centre is opaque.
    QCOMPARE(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 255);
  }

  // SetIcons takes a QIcon instead of a pixmap. The in icon must report kButtonIconSize as its
  // device-independent size, so a high-DPI pixmap still counts at its logical size. At the centre
  // the out icon is grey (red, green and blue equal), while the in icon is not.
  void iconsFromResources() {
    // The main window's way: icons from the resources, Open greyed until hovered.
    CShadeButtonST open;
    open.resize(63, 32);
    open.setText("Open");
    QCOMPARE(open.SetIcons(QIcon(kIconOpen), AUTO_GREY_ICON), 0);
    QCOMPARE(open.IconIn().deviceIndependentSize().toSize(),
             QSize(kButtonIconSize, kButtonIconSize));
    const QImage out = open.IconOut().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage in = open.IconIn().toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint middle(kButtonIconSize / 2, kButtonIconSize / 2);
    QVERIFY(qRed(in.pixel(middle)) != qBlue(in.pixel(middle)));   // coloured
    QCOMPARE(qRed(out.pixel(middle)), qBlue(out.pixel(middle)));  // grey
    QCOMPARE(qRed(out.pixel(middle)), qGreen(out.pixel(middle)));
  }

  void missingPicture() {
    // A path that is not among the resources gives a null pixmap. A real icon loaded through
    // LoadIconPixmap comes back at the button icon size.
    QVERIFY(RenderSvgPixmap(":/icons/none.svg", QSize(32, 32)).isNull());
    QVERIFY(LoadIconPixmap(kIconOpen).size() == QSize(kButtonIconSize, kButtonIconSize));
  }
};

// QTEST_MAIN creates the QApplication and runs the slots in order. The moc include is needed
// because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(ControlsTest)
#include "controls_test.moc"
