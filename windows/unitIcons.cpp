// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

using TPaint = std::function<void(QPainter &painter, qreal s)>;

// Shared by the page outline, the stretch arrows and most transport symbols; pictures in other
// colours name theirs where they are painted.
const QColor Ink(0x30, 0x30, 0x30);

// Paints the picture on a square of size s (device-independent pixels) at
// 1x and 2x, for the given icon state.
void AddPixmaps(QIcon &icon, int size, const TPaint &paint, QIcon::State state = QIcon::Off)
{
    // For size 16 the two passes make pixmaps of 16 x 16 and 32 x 32 real pixels, both 16 units
    // wide to the painter.
    for (int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        // Must come before the painter is opened, which takes its scaling from the pixmap. That is
        // why paint gets the same s in both passes: at 2x, the point 16 lands on pixel 32.
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap's contents are undefined, so whatever the picture leaves uncovered has to
        // be cleared first.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter, qreal(size));
        // Ends the painting before the icon takes its copy, so that the copy holds the finished
        // picture.
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, state);
    }
}

// Fills the Off state alone; Qt falls back to these pixmaps for a checked button and derives the
// disabled look from them.
QIcon Painted(int size, const TPaint &paint)
{
    QIcon icon;
    AddPixmaps(icon, size, paint);
    return icon;
}

// The arguments give the bounding box for both directions, with the tip halfway down one side.
// Triangle(10, 0, 4, 8, true) has its tip at (14, 4); with false the tip is at (10, 4).
QPolygonF Triangle(qreal left, qreal top, qreal width, qreal height, bool pointsRight)
{
    if (pointsRight)
        return QPolygonF({QPointF(left, top), QPointF(left + width, top + height / 2), QPointF(left, top + height)});
    return QPolygonF({QPointF(left + width, top), QPointF(left, top + height / 2), QPointF(left + width, top + height)});
}

// Leaves the painter without a pen and with its brush changed, so lines drawn afterwards need a
// new pen.
void FillPolygon(QPainter &painter, const QPolygonF &polygon, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPolygon(polygon);
}

// A two-headed arrow along the middle; inward points the heads at the centre.
void PaintStretchArrows(QPainter &painter, qreal s, bool inward)
{
    const qreal mid = s / 2;
    const qreal head = s * 0.22;
    // The flat cap ends each line exactly at its coordinates; Qt's default square cap would add
    // half the pen width, s / 24, at both ends.
    painter.setPen(QPen(Ink, s / 12, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(mid, s * 0.2), QPointF(mid, s * 0.8));
    if (inward) {
        // At s = 100 the left shaft runs from 8 to 28 and its head from 25 to a tip at 47, so
        // shaft and head overlap by 3. The right half mirrors this. The shafts come first because
        // FillPolygon drops the pen.
        painter.drawLine(QPointF(s * 0.08, mid), QPointF(mid - head, mid));
        painter.drawLine(QPointF(mid + head, mid), QPointF(s * 0.92, mid));
        FillPolygon(painter, Triangle(mid - head - s * 0.03, mid - head, head, 2 * head, true), Ink);
        FillPolygon(painter, Triangle(mid + s * 0.03, mid - head, head, 2 * head, false), Ink);
    } else {
        // At s = 100 the shafts start 8 from the centre, clear of the upright bar, which reaches
        // about 4 to each side. The head tips lie at 6 and 94.
        painter.drawLine(QPointF(s * 0.08 + head, mid), QPointF(mid - s * 0.08, mid));
        painter.drawLine(QPointF(mid + s * 0.08, mid), QPointF(s * 0.92 - head, mid));
        FillPolygon(painter, Triangle(s * 0.06, mid - head, head, 2 * head, false), Ink);
        FillPolygon(painter, Triangle(s * 0.94 - head, mid - head, head, 2 * head, true), Ink);
    }
}

} // namespace

namespace Icons {

QIcon Application()
{
    // A pair of beamed eighth notes on a dark blue tile.
    QIcon icon;
    // Paints each size afresh instead of scaling one picture, which gives ten pixmaps for the
    // window system to choose from.
    for (int size : {16, 24, 32, 48, 64})
        AddPixmaps(icon, size, [](QPainter &p, qreal s) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x20, 0x3a, 0x70));
            p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
            p.setBrush(QColor(0x30, 0xe0, 0x40));
            // Centre and radii, not a box: at s = 100 this head spans 19 to 45 across, and its
            // stem (41 to 47) ends at the head's centre height, 72.
            p.drawEllipse(QPointF(s * 0.32, s * 0.72), s * 0.13, s * 0.1);
            p.drawEllipse(QPointF(s * 0.70, s * 0.64), s * 0.13, s * 0.1);
            p.drawRect(QRectF(s * 0.41, s * 0.24, s * 0.06, s * 0.48));
            p.drawRect(QRectF(s * 0.79, s * 0.16, s * 0.06, s * 0.48));
            // The beam's upper corners meet the stems' tops, 24 on the left and 16 on the right at
            // s = 100, so its slope must change together with the stems.
            p.drawPolygon(QPolygonF({QPointF(s * 0.41, s * 0.24), QPointF(s * 0.85, s * 0.16),
                                     QPointF(s * 0.85, s * 0.28), QPointF(s * 0.41, s * 0.36)}));
        });
    return icon;
}

QIcon NewSong(int size)
{
    return Painted(size, [](QPainter &p, qreal s) {
        // The page's edges and the size of its folded corner; at s = 16 the page spans 3.2 to 12.8
        // across and the fold is 4.
        const qreal l = s * 0.2, t = s * 0.08, r = s * 0.8, b = s * 0.92, fold = s * 0.25;
        QPainterPath page;
        page.moveTo(l, t);
        page.lineTo(r - fold, t);
        page.lineTo(r, t + fold);
        page.lineTo(r, b);
        page.lineTo(l, b);
        page.closeSubpath();
        // One device-independent pixel, hence two real pixels in the 2x pixmap.
        p.setPen(QPen(Ink, 1));
        p.setBrush(Qt::white);
        p.drawPath(page);
        // Drawn after the page, whose white fill would cover it. The slanted page edge already
        // closes the fold, so two open sides are enough.
        p.drawPolyline(QPolygonF({QPointF(r - fold, t), QPointF(r - fold, t + fold), QPointF(r, t + fold)}));
    });
}

QIcon OpenSong(int size)
{
    return Painted(size, [](QPainter &p, qreal s) {
        p.setPen(QPen(QColor(0x8a, 0x6a, 0x10), 1));
        p.setBrush(QColor(0xe8, 0xc0, 0x50));
        p.drawRect(QRectF(s * 0.08, s * 0.25, s * 0.7, s * 0.6));
        p.drawRect(QRectF(s * 0.08, s * 0.17, s * 0.3, s * 0.1));
        p.setBrush(QColor(0xf8, 0xd8, 0x78));
        // The lighter front goes over the back and tab; its lower left corner coincides with the
        // back's, while its top edge is shifted right to look tilted.
        p.drawPolygon(QPolygonF({QPointF(s * 0.22, s * 0.42), QPointF(s * 0.94, s * 0.42), QPointF(s * 0.78, s * 0.85),
                                 QPointF(s * 0.08, s * 0.85)}));
    });
}

QIcon SaveSong(int size)
{
    return Painted(size, [](QPainter &p, qreal s) {
        p.setPen(QPen(QColor(0x1a, 0x35, 0x70), 1));
        p.setBrush(QColor(0x35, 0x62, 0xb0));
        p.drawRoundedRect(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), s * 0.06, s * 0.06);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.26, s * 0.12, s * 0.48, s * 0.3));
        p.setBrush(QColor(0xc8, 0xd0, 0xe0));
        p.drawRect(QRectF(s * 0.3, s * 0.58, s * 0.4, s * 0.3));
    });
}

QIcon Print(int size)
{
    return Painted(size, [](QPainter &p, qreal s) {
        p.setPen(QPen(Ink, 1));
        p.setBrush(Qt::white);
        // Painted from back to front: the body covers the lower end of this sheet (38 to 40 at s =
        // 100), and the second sheet then covers the body from 60 down.
        p.drawRect(QRectF(s * 0.28, s * 0.1, s * 0.44, s * 0.3));
        p.setBrush(QColor(0xa0, 0xa0, 0xa8));
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.38, s * 0.84, s * 0.34), s * 0.05, s * 0.05);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.28, s * 0.6, s * 0.44, s * 0.3));
    });
}

QIcon Rewind(int size)
{
    return Painted(size, [](QPainter &p, qreal s) {
        const qreal top = s * 0.25, h = s * 0.5, w = s * 0.3;
        p.fillRect(QRectF(s * 0.14, top, s * 0.08, h), Ink);
        // The bar and both triangles touch: at s = 100 they span 14 to 22, 22 to 52 and 52 to 82.
        FillPolygon(p, Triangle(s * 0.22, top, w, h, false), Ink);
        FillPolygon(p, Triangle(s * 0.52, top, w, h, false), Ink);
    });
}

QIcon Stop(int size)
{
    return Painted(size, [](QPainter &p, qreal s) { p.fillRect(QRectF(s * 0.28, s * 0.28, s * 0.44, s * 0.44), Ink); });
}

QIcon Play(int size)
{
    return Painted(size, [](QPainter &p, qreal s) {
        FillPolygon(p, Triangle(s * 0.32, s * 0.22, s * 0.44, s * 0.56, true), QColor(0x10, 0x80, 0x20));
    });
}

QIcon FastForward(int size)
{
    return Painted(size, [](QPainter &p, qreal s) {
        // A width of 0.32 makes the first triangle's tip meet the second one's base at the middle,
        // 0.5.
        const qreal top = s * 0.25, h = s * 0.5, w = s * 0.32;
        FillPolygon(p, Triangle(s * 0.18, top, w, h, true), Ink);
        FillPolygon(p, Triangle(s * 0.5, top, w, h, true), Ink);
    });
}

QIcon Record(int size)
{
    return Painted(size, [](QPainter &p, qreal s) {
        p.setPen(QPen(QColor(0x80, 0x10, 0x10), 1));
        p.setBrush(QColor(0xd0, 0x20, 0x20));
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.22, s * 0.22);
    });
}

QIcon Synchronize(int size)
{
    // A bar ruler with the play marker; the marker lights up while the view
    // follows the play position.
    const auto paint = [](const QColor &marker) {
        // Captures the colour by value, so the returned function does not depend on the argument's
        // lifetime.
        return [marker](QPainter &p, qreal s) {
            p.setPen(QPen(Ink, 1));
            for (int i = 0; i < 4; ++i) {
                const qreal x = s * (0.12 + 0.25 * i);
                // Ticks stand at 12, 37, 62 and 87 percent of the width, alternately long (even i)
                // and short.
                p.drawLine(QPointF(x, s * 0.15), QPointF(x, s * (i % 2 ? 0.3 : 0.38)));
            }
            p.drawLine(QPointF(s * 0.08, s * 0.15), QPointF(s * 0.92, s * 0.15));
            p.setPen(QPen(marker, s / 10));
            p.drawLine(QPointF(s * 0.55, s * 0.3), QPointF(s * 0.55, s * 0.9));
            FillPolygon(p, Triangle(s * 0.62, s * 0.52, s * 0.22, s * 0.3, true), marker);
        };
    };
    QIcon icon;
    // Painted would fill the Off state alone, so both states are added here; a checkable button
    // shows the On pixmaps while it is checked.
    AddPixmaps(icon, size, paint(QColor(0x80, 0x80, 0x80)), QIcon::Off);
    AddPixmaps(icon, size, paint(QColor(0x10, 0x90, 0x20)), QIcon::On);
    return icon;
}

QIcon Shrink(int size)
{
    return Painted(size, [](QPainter &p, qreal s) { PaintStretchArrows(p, s, true); });
}

QIcon Expand(int size)
{
    return Painted(size, [](QPainter &p, qreal s) { PaintStretchArrows(p, s, false); });
}

} // namespace Icons
