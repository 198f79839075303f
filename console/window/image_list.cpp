/*
 * Draws the console's icons with QPainter and stores them by key in an ImageList. Each picture is
 * a function over a painter. Draw gives it a transparent, antialiased 16 by 16 pixmap, or another
 * size as for the 88 by 48 logo. Stopped wraps a type's picture so that a red sign is painted over
 * it. MakeImgLstS and MakeImageList2 add their pictures in table order, so keys_ keeps that order.
 */
#include "console/window/image_list.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace watchmere {

namespace {

// Default side of each icon in pixels; the coordinates below are laid out for a 0 to 16 square.
constexpr int kSize = 16;

using Drawing = std::function<void(QPainter&)>;

QPixmap Draw(const Drawing& drawing, int width = kSize, int height = kSize) {
    QPixmap pixmap(width, height);
    // The transparent fill makes any pixel a drawing leaves untouched show the background behind
    // the icon.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawing(painter);
    return pixmap;
}

void Globe(QPainter& p) {
    p.setPen(QPen(QColor(0, 90, 0), 1));
    p.setBrush(QColor(90, 180, 90));
    // Half-pixel edges such as 1.5 put a 1-pixel pen on one pixel column, so outlines stay sharp
    // with antialiasing on.
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::NoBrush);
    // A narrower ellipse of the same height inside the globe draws its meridians.
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
}

void Screen(QPainter& p) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(QRectF(1.5, 2.5, 13, 9));
    p.setBrush(QColor(200, 230, 255));
    p.drawRect(QRectF(3.5, 4.5, 9, 5));
    p.drawLine(QPointF(8, 11.5), QPointF(8, 13.5));
    p.drawLine(QPointF(4.5, 13.5), QPointF(11.5, 13.5));
}

// The web monitor: a page with a blue band and a small globe.
void WebPage(QPainter& p) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(QColor(30, 80, 200));
    p.drawRect(QRectF(1.5, 1.5, 13, 3));
    p.setPen(QPen(QColor(30, 80, 200), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4.5, 6.5, 7, 7));
    p.drawLine(QPointF(4.5, 10), QPointF(11.5, 10));
}

void Envelope(QPainter& p, const QColor& edge) {
    p.setPen(QPen(edge, 1));
    p.setBrush(QColor(255, 250, 220));
    p.drawRect(QRectF(1.5, 3.5, 13, 9));
    p.drawLine(QPointF(1.5, 3.5), QPointF(8, 8.5));
    p.drawLine(QPointF(14.5, 3.5), QPointF(8, 8.5));
}

// The POP3 monitor: an envelope with a downward arrow (mail fetched).
void MailIn(QPainter& p) {
    Envelope(p, QColor(0, 0, 160));
    p.setPen(QPen(QColor(0, 0, 160), 2));
    // The 2-pixel arrow starts at the pixmap's top edge, y 0, and ends at y 5, past the envelope's
    // top at 3.5, so it reaches into the envelope.
    p.drawLine(QPointF(12, 0), QPointF(12, 5));
}

// The SMTP monitor: an envelope with a green arrow to the right (mail sent).
void MailOut(QPainter& p) {
    Envelope(p, QColor(0, 110, 0));
    QPainterPath arrow;
    arrow.moveTo(9, 10);
    // The arrow's tip at x 15.5 and its base down to y 16 run to the pixmap's edge, over the
    // envelope's lower right corner.
    arrow.lineTo(15.5, 13);
    arrow.lineTo(9, 16);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 160, 0));
    p.drawPath(arrow);
}

void Diamond(QPainter& p) {
    QPainterPath path;
    path.moveTo(8, 1);
    path.lineTo(15, 8);
    path.lineTo(8, 15);
    path.lineTo(1, 8);
    path.closeSubpath();
    p.setPen(QPen(QColor(140, 80, 0), 1));
    p.setBrush(QColor(255, 176, 0));
    p.drawPath(path);
}

// A stopped entry: its type's image with a red no-entry sign in the lower right corner.
Drawing Stopped(const Drawing& type) {
    // The type's drawing is captured by value, so the returned drawing still works after the
    // argument is gone. It is run first so the sign lies on top.
    return [type](QPainter& p) {
        type(p);
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(QColor(220, 0, 0));
        p.drawEllipse(QRectF(8, 8, 7.5, 7.5));
        p.setPen(QPen(Qt::white, 1.5));
        // The bar is centred on the circle: 8 + 7.5 / 2 = 11.75, close to 11.8, and it runs from
        // 9.8 to 13.8 across the circle's middle.
        p.drawLine(QPointF(9.8, 11.8), QPointF(13.8, 11.8));
    };
}

void Sheet(QPainter& p) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 1.5, 9, 13));
    for (double y : {4.5, 7.5, 10.5}) {
        p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
    }
}

void Plus(QPainter& p) {
    p.setPen(QPen(QColor(0, 150, 0), 3));
    p.drawLine(QPointF(8, 2), QPointF(8, 14));
    p.drawLine(QPointF(2, 8), QPointF(14, 8));
}

void Cross(QPainter& p) {
    p.setPen(QPen(QColor(200, 0, 0), 3));
    p.drawLine(QPointF(3, 3), QPointF(13, 13));
    p.drawLine(QPointF(13, 3), QPointF(3, 13));
}

void Play(QPainter& p) {
    QPainterPath path;
    path.moveTo(4, 2);
    path.lineTo(14, 8);
    path.lineTo(4, 14);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 160, 0));
    p.drawPath(path);
}

void Square(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 0, 0));
    p.drawRect(QRectF(3, 3, 10, 10));
}

}  // namespace

// find does not insert, so an unknown key gives a null QIcon and leaves the map unchanged.
QIcon ImageList::Icon(const QString& key) const {
    const auto found = icons_.find(key);
    return found != icons_.end() ? found->second : QIcon();
}

// A repeated key replaces its icon but is appended to keys_ again.
void ImageList::Add(const QString& key, const QIcon& icon) {
    keys_.append(key);
    icons_[key] = icon;
}

// A stopped entry's key is its type's key with "_Stop" added.
ImageList MakeImgLstS() {
    const std::pair<const char*, Drawing> images[] = {
        {"Inkhorn", MailIn},
        {"global", Globe},
        {"MonitorItem", Screen},
        {"Gablet", WebPage},
        {"Ambervale", Diamond},
        {"Dovecourt", MailOut},
        {"Inkhorn_Stop", Stopped(MailIn)},
        {"Dovecourt_Stop", Stopped(MailOut)},
        {"Gablet_Stop", Stopped(WebPage)},
    };
    ImageList list;
    for (const auto& [key, drawing] : images) {
        list.Add(QString::fromLatin1(key), QIcon(Draw(drawing)));
    }
    return list;
}

ImageList MakeImageList2() {
    const std::pair<const char*, Drawing> images[] = {
        {"property", Sheet}, {"new", Plus}, {"delete", Cross}, {"start", Play}, {"stop", Square},
    };
    ImageList list;
    for (const auto& [key, drawing] : images) {
        list.Add(QString::fromLatin1(key), QIcon(Draw(drawing)));
    }
    return list;
}

QPixmap MakeLogo() {
    return Draw(
        [](QPainter& p) {
            p.setPen(QPen(QColor(0, 60, 140), 2));
            p.setBrush(QColor(225, 235, 250));
            // The 1-pixel inset keeps the 2-pixel pen inside the 88 by 48 pixmap.
            p.drawRoundedRect(QRectF(1, 1, 86, 46), 6, 6);
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(18);
            p.setFont(font);
            p.drawText(QRectF(0, 0, 88, 48), Qt::AlignCenter, QStringLiteral("Vantor"));
        },
        88, 48);
}

}  // namespace watchmere
