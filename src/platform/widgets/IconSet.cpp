/*
 * Hands out the program's icons by key, taking the desktop theme's where they are usable and
 * drawing its own otherwise. The first request prepares Qt's icon theme, then walks one table of
 * keys: theme icons are tried, groups are judged, and the remaining keys are painted from vector
 * drawings at several pixel sizes. Icons that sit on top of another key's icon come last, because
 * they need that one finished. The result stays in memory for the life of the program, and later
 * requests only look it up.
 */
#include "platform/widgets/IconSet.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <numbers>
#include <vector>

namespace velquin::IconSet {

namespace {

// Drawn icons share one palette so they sit well next to each other and next
// to theme icons. Every drawing works in a 32 x 32 box.
const QColor Blue(0x2f, 0x6f, 0xc0);
const QColor BlueLight(0x5b, 0x95, 0xdd);
const QColor Green(0x2e, 0x9b, 0x4f);
const QColor Red(0xcc, 0x3b, 0x33);
const QColor Amber(0xf0, 0xb4, 0x3c);
const QColor AmberLight(0xf7, 0xcb, 0x66);
const QColor AmberDark(0xb0, 0x7a, 0x1a);
const QColor Grey(0x6b, 0x72, 0x80);
const QColor GreyLight(0xb4, 0xba, 0xc4);
const QColor Ink(0x3d, 0x43, 0x4d);
const QColor Paper(0xff, 0xff, 0xff);
const QColor Cardboard(0xc8, 0x96, 0x5a);
const QColor CardboardDark(0x8e, 0x63, 0x32);

using Draw = void (*)(QPainter&);

QPen outline(const QColor& colour, qreal width = 1.5)
{
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// A filled arrow from tail to tip.
void arrow(QPainter& p, QPointF tail, QPointF tip, const QColor& colour, qreal shaft = 5, qreal head = 13,
           qreal headLength = 8)
{
    const QLineF line(tail, tip);
    const qreal length = line.length();
    // The neck is where the shaft meets the head. The arrow must be longer than headLength, or the
    // neck falls behind the tail and the shape folds over itself.
    const qreal neck = length - headLength;
    p.save();
    p.translate(tail);
    // The shape is built along the x axis and turned into place. QLineF measures angles
    // counter-clockwise while rotate() turns clockwise on screen, hence the minus. From (16, 2) to
    // (16, 24) the angle is 270, and turning by -270 points the arrow down.
    p.rotate(-line.angle());
    const QPolygonF shape{{0, -shaft / 2}, {neck, -shaft / 2}, {neck, -head / 2}, {length, 0},
                          {neck, head / 2},  {neck, shaft / 2}, {0, shaft / 2}};
    p.setPen(outline(colour.darker(135), 1));
    p.setBrush(colour);
    p.drawPolygon(shape);
    p.restore();
}

// Covers only the lower right corner, about 17 to 31 both ways, so it can be laid over another
// drawing or over a finished icon.
void badgePlus(QPainter& p)
{
    p.setPen(outline(Green.darker(140), 1));
    p.setBrush(Green);
    p.drawEllipse(QPointF(24, 24), 7, 7);
    p.setPen(outline(Paper, 2.5));
    p.drawLine(QPointF(24, 20), QPointF(24, 28));
    p.drawLine(QPointF(20, 24), QPointF(28, 24));
}

// Leaves its own pen and brush set, as the other shapes do; whatever is drawn next has to choose
// its own.
void folderShape(QPainter& p)
{
    QPainterPath back;
    back.moveTo(3, 7);
    back.lineTo(12, 7);
    back.lineTo(15, 10);
    back.lineTo(29, 10);
    back.lineTo(29, 27);
    back.lineTo(3, 27);
    back.closeSubpath();
    p.setPen(outline(AmberDark));
    p.setBrush(Amber.darker(110));
    p.drawPath(back);

    // The gradient runs in the coordinates of the box, not of the rectangle, so its ends must
    // follow the front's top and bottom, 13 and 27.
    QLinearGradient front(0, 13, 0, 27);
    front.setColorAt(0, AmberLight);
    front.setColorAt(1, Amber);
    p.setBrush(front);
    p.drawRoundedRect(QRectF(3, 13, 26, 14), 1.5, 1.5);
}

// The extra parameter keeps this from being used as a Draw itself, so drawFile() wraps it.
// drawDll() turns the lines off to make room for its cog.
void pageShape(QPainter& p, bool lines = true)
{
    QPainterPath page;
    page.moveTo(7, 3);
    page.lineTo(20, 3);
    page.lineTo(26, 9);
    page.lineTo(26, 29);
    page.lineTo(7, 29);
    page.closeSubpath();
    p.setPen(outline(Grey));
    p.setBrush(Paper);
    p.drawPath(page);

    // The folded corner, still with the page's grey pen. It fills the corner that the outline cuts
    // off between (20, 3) and (26, 9).
    p.setBrush(GreyLight.lighter(120));
    p.drawPolygon(QPolygonF{{20, 3}, {20, 9}, {26, 9}});
    if (lines) {
        p.setPen(outline(GreyLight, 2));
        for (int y : {14, 18, 22})
            p.drawLine(QPointF(11, y), QPointF(22, y));
    }
}

void drawDir(QPainter& p)
{
    folderShape(p);
}

void drawFile(QPainter& p)
{
    pageShape(p);
}

void drawDll(QPainter& p)
{
    pageShape(p, false);
    // A cog: the library that other programs load.
    const QPointF centre(16.5, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(Blue);
    // Eight teeth, 45 degrees apart, each reaching from 4 to 8 units from the centre. The disc
    // drawn afterwards has radius 5.5 and hides their inner ends, so disc and teeth read as one
    // piece.
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(centre);
        p.rotate(i * 45);
        p.drawRect(QRectF(-1.8, -8, 3.6, 4));
        p.restore();
    }
    p.drawEllipse(centre, 5.5, 5.5);
    p.setBrush(Paper);
    p.drawEllipse(centre, 2.2, 2.2);
}

void drawWeb(QPainter& p)
{
    const QPointF centre(16, 16);
    QLinearGradient sea(0, 3, 0, 29);
    sea.setColorAt(0, BlueLight);
    sea.setColorAt(1, Blue);
    p.setPen(outline(Blue.darker(140)));
    p.setBrush(sea);
    p.drawEllipse(centre, 13, 13);
    p.setPen(outline(QColor(255, 255, 255, 200), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 5.5, 13);
    p.drawLine(QPointF(16, 3), QPointF(16, 29));
    p.drawLine(QPointF(3, 16), QPointF(29, 16));
    // The two parallels stop short of the rim: 6.5 units above or below the centre the globe is
    // about 22.5 wide, and the lines are 20 long.
    p.drawLine(QPointF(6, 9.5), QPointF(26, 9.5));
    p.drawLine(QPointF(6, 22.5), QPointF(26, 22.5));
}

void chainLink(QPainter& p, QPointF centre, const QColor& colour, qreal length = 16)
{
    p.save();
    p.translate(centre);
    p.rotate(-45);
    p.setBrush(Qt::NoBrush);
    // Stroked twice along the same path: the darker 5.5 wide pen shows 1 unit on either side of
    // the 3.5 wide one and so forms the edge.
    p.setPen(outline(colour.darker(130), 5.5));
    const QRectF link(-length / 2, -4, length, 8);
    p.drawRoundedRect(link, 4, 4);
    p.setPen(outline(colour, 3.5));
    p.drawRoundedRect(link, 4, 4);
    p.restore();
}

void drawConnect(QPainter& p)
{
    // The centres lie about 12.7 units apart along the diagonal and each link is 16 long, so the
    // two overlap and look joined.
    chainLink(p, QPointF(11.5, 20.5), Green);
    chainLink(p, QPointF(20.5, 11.5), Green);
}

void drawDisconnect(QPainter& p)
{
    // Shorter links, about 22.6 units apart, leave a gap of more than 10 in the middle for the two
    // broken ends.
    chainLink(p, QPointF(8, 24), Red, 12);
    chainLink(p, QPointF(24, 8), Red, 12);
    p.setPen(outline(Grey, 2));
    p.drawLine(QPointF(12.5, 12.5), QPointF(15, 15));
    p.drawLine(QPointF(17, 17), QPointF(19.5, 19.5));
}

void drawStop(QPainter& p)
{
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // Starting half a step in, at 22.5 degrees, gives the octagon flat sides at top, bottom,
        // left and right instead of corners there.
        const double angle = (22.5 + 45.0 * i) * std::numbers::pi / 180.0;
        octagon << QPointF(16 + 13.5 * std::cos(angle), 16 + 13.5 * std::sin(angle));
    }
    p.setPen(outline(Red.darker(140)));
    p.setBrush(Red);
    p.drawPolygon(octagon);
    p.setPen(Qt::NoPen);
    p.setBrush(Paper);
    p.drawRoundedRect(QRectF(8, 13.5, 16, 5), 1, 1);
}

void drawRefresh(QPainter& p)
{
    const QRectF circle(6, 6, 20, 20);
    p.setBrush(Qt::NoBrush);
    p.setPen(outline(Green.darker(130), 5.5));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
    // runs from 100 to 360 degrees and leaves the upper right quarter open for the arrow head.
    p.drawArc(circle, 100 * 16, 260 * 16);
    p.setPen(outline(Green, 3.5));
    p.drawArc(circle, 100 * 16, 260 * 16);
    // Arrow head at the arc's open end, pointing along it.
    p.setPen(outline(Green.darker(130), 1));
    p.setBrush(Green);
    p.drawPolygon(QPolygonF{{14, 0.5}, {21.5, 6}, {14, 11.5}});
}

void serverShape(QPainter& p, qreal top)
{
    for (int i = 0; i < 2; ++i) {
        // Two units, 10 apart and 8.5 high, leave a gap of 1.5 between them. With top at 3 they
        // span 3 to 21.5, and the badge of drawSite() overlaps the lower one.
        const QRectF slot(4, top + i * 10, 22, 8.5);
        QLinearGradient metal(0, slot.top(), 0, slot.bottom());
        metal.setColorAt(0, GreyLight.lighter(115));
        metal.setColorAt(1, GreyLight);
        p.setPen(outline(Grey));
        p.setBrush(metal);
        p.drawRoundedRect(slot, 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(Green);
        p.drawEllipse(QPointF(8.5, slot.center().y()), 1.7, 1.7);
        p.setPen(outline(Grey, 1.5));
        p.drawLine(QPointF(13, slot.center().y()), QPointF(22, slot.center().y()));
    }
}

void drawSite(QPainter& p)
{
    serverShape(p, 3);
    badgePlus(p);
}

void drawTransfer(QPainter& p)
{
    // The queue: a list of rows, and the start of its run.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(Blue);
        p.drawRoundedRect(QRectF(3, 5 + i * 8, 5, 5), 1, 1);
        p.setBrush(GreyLight);
        // The last row is cut to 7 units, ending at 17, so that it stays clear of the triangle
        // that begins at 19.
        p.drawRoundedRect(QRectF(10, 6 + i * 8, i == 2 ? 7 : 17, 3), 1, 1);
    }
    p.setPen(outline(Green.darker(140), 1));
    p.setBrush(Green);
    p.drawPolygon(QPolygonF{{19, 17}, {30, 23.5}, {19, 30}});
}

void trayShape(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(outline(Grey, 3));
    QPainterPath tray;
    tray.moveTo(4, 21);
    tray.lineTo(4, 28);
    tray.lineTo(28, 28);
    tray.lineTo(28, 21);
    p.drawPath(tray);
}

void drawDownload(QPainter& p)
{
    trayShape(p);
    arrow(p, QPointF(16, 2), QPointF(16, 24), Green, 6, 15, 9);
}

void drawUpload(QPainter& p)
{
    trayShape(p);
    // The same arrow as in drawDownload() with its ends swapped, so the pair differs only in
    // direction and colour.
    arrow(p, QPointF(16, 24), QPointF(16, 2), Blue, 6, 15, 9);
}


void drawDelete(QPainter& p)
{
    // Both strokes of the cross get the dark pen before either gets the red one; otherwise the
    // second stroke's edge would cut across the first.
    for (const QPen& pen : {outline(Red.darker(140), 7), outline(Red, 5)}) {
        p.setPen(pen);
        p.drawLine(QPointF(7, 7), QPointF(25, 25));
        p.drawLine(QPointF(25, 7), QPointF(7, 25));
    }
}

void drawRename(QPainter& p)
{
    p.setPen(outline(Grey));
    p.setBrush(Paper);
    p.drawRoundedRect(QRectF(2.5, 9.5, 27, 13), 2, 2);
    p.setPen(outline(Ink, 2.5));
    p.drawLine(QPointF(7, 16), QPointF(17, 16));
    // The text cursor.
    p.setPen(outline(Blue, 2));
    // The cursor runs past the field, which spans 9.5 to 22.5, so it still stands out at small
    // sizes.
    p.drawLine(QPointF(22, 6), QPointF(22, 26));
    p.drawLine(QPointF(19.5, 5), QPointF(24.5, 5));
    p.drawLine(QPointF(19.5, 27), QPointF(24.5, 27));
}

void tile(QPainter& p, QRectF r)
{
    p.setPen(outline(Blue.darker(130), 1));
    p.setBrush(BlueLight);
    p.drawRoundedRect(r, 1.2, 1.2);
}

// from is the left end at mid-height, not a corner. Callers pass y + 2.5 to centre the line on a
// tile 5 units high.
void textLine(QPainter& p, QPointF from, qreal length)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Grey);
    p.drawRoundedRect(QRectF(from.x(), from.y() - 1.5, length, 3), 1, 1);
}

void drawLargeIcons(QPainter& p)
{
    for (qreal x : {4.0, 17.5})
        for (qreal y : {4.0, 17.5})
            tile(p, QRectF(x, y, 10.5, 10.5));
}

void drawSmallIcons(QPainter& p)
{
    for (qreal x : {3.0, 17.5})
        for (qreal y : {5.0, 13.5, 22.0}) {
            tile(p, QRectF(x, y, 5, 5));
            textLine(p, QPointF(x + 6.5, y + 2.5), 5);
        }
}

void drawList(QPainter& p)
{
    for (qreal y : {3.5, 10.5, 17.5, 24.5}) {
        tile(p, QRectF(3, y, 5, 5));
        textLine(p, QPointF(10.5, y + 2.5), 18);
    }
}

void drawDetails(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    p.drawRoundedRect(QRectF(3, 3, 26, 4.5), 1, 1);
    // Rows start below the dark header bar, which ends at 7.5; the two lines after each tile stand
    // for columns.
    for (qreal y : {10.5, 17.0, 23.5}) {
        tile(p, QRectF(3, y, 5, 5));
        textLine(p, QPointF(10.5, y + 2.5), 8);
        textLine(p, QPointF(21, y + 2.5), 8);
    }
}

void boxShape(QPainter& p, bool zipped)
{
    QLinearGradient side(0, 8, 0, 29);
    side.setColorAt(0, Cardboard.lighter(115));
    side.setColorAt(1, Cardboard);
    p.setPen(outline(CardboardDark));
    p.setBrush(side);
    p.drawRoundedRect(QRectF(4, 10, 24, 19), 1.5, 1.5);
    // The lid comes after the body so that it covers the body's top edge.
    p.setBrush(Cardboard.lighter(125));
    p.drawRoundedRect(QRectF(3, 7, 26, 5), 1.5, 1.5);
    if (zipped) {
        // The zipper down the middle and its pull.
        QPen teeth(Ink, 3, Qt::CustomDashLine, Qt::FlatCap);
        // Dash lengths count in pen widths: 0.7 of a 3 wide pen gives teeth and gaps of 2.1 units.
        // The flat cap matters, since round ends would grow into the gaps and close them.
        teeth.setDashPattern({0.7, 0.7});
        p.setPen(teeth);
        p.drawLine(QPointF(16, 7), QPointF(16, 29));
        p.setPen(outline(Ink, 1));
        p.setBrush(GreyLight);
        p.drawRoundedRect(QRectF(14, 17, 4, 7), 1, 1);
    }
}

void drawZip(QPainter& p)
{
    boxShape(p, true);
}

void drawUnzip(QPainter& p)
{
    boxShape(p, false);
    arrow(p, QPointF(16, 25), QPointF(16, 1), Green, 6, 14, 8);
}

void drawOpen(QPainter& p)
{
    pageShape(p);
    arrow(p, QPointF(9, 26), QPointF(28, 7), Blue, 5, 12, 8);
}

void drawTrash(QPainter& p)
{
    QLinearGradient body(0, 9, 0, 29);
    body.setColorAt(0, GreyLight.lighter(115));
    body.setColorAt(1, GreyLight);
    p.setPen(outline(Ink));
    p.setBrush(body);
    p.drawPolygon(QPolygonF{{7, 9}, {25, 9}, {23, 29}, {9, 29}});
    p.setPen(outline(Ink, 1.5));
    for (qreal x : {12.5, 16.0, 19.5})
        p.drawLine(QPointF(x, 13), QPointF(x, 25));
    p.setPen(outline(Ink));
    p.setBrush(Grey);
    p.drawRoundedRect(QRectF(4, 5, 24, 4), 1, 1);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(12.5, 2, 7, 3), 1, 1);
}

void drawAuto(QPainter& p)
{
    // A clock: the shut-down happens at a time of day.
    p.setPen(outline(Blue.darker(130), 2.5));
    p.setBrush(Paper);
    p.drawEllipse(QPointF(15, 15), 12, 12);
    p.setPen(outline(Ink, 2.5));
    p.drawLine(QPointF(15, 15), QPointF(15, 7.5));
    p.drawLine(QPointF(15, 15), QPointF(20.5, 15));
    // ... and the power sign.
    p.setPen(outline(Paper, 4));
    // The 4 wide white pen reaches 2 units beyond the disc and clears a ring around it, which
    // separates the badge from the clock behind. The thin dark edge is drawn over it next.
    p.setBrush(Red);
    p.drawEllipse(QPointF(24.5, 24.5), 6, 6);
    p.setPen(outline(Red.darker(140), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(24.5, 24.5), 6, 6);
    p.setPen(outline(Paper, 1.6));
    // The arc starts at 120 degrees and runs 300, ending at 60, so the gap faces up and takes the
    // vertical stroke.
    p.drawArc(QRectF(21.3, 21.5, 6.4, 6.4), 120 * 16, 300 * 16);
    p.drawLine(QPointF(24.5, 20.8), QPointF(24.5, 24.3));
}

void drawExit(QPainter& p)
{
    // An open door and the way out.
    p.setPen(outline(Ink));
    p.setBrush(GreyLight.lighter(115));
    p.drawRect(QRectF(4, 3, 15, 26));
    p.setBrush(Cardboard);
    // The leaf hangs on the frame's left side; its free edge at x 12 is shifted down to look swung
    // open towards the viewer.
    p.drawPolygon(QPolygonF{{4, 3}, {12, 6}, {12, 31}, {4, 29}});
    arrow(p, QPointF(13, 16), QPointF(31, 16), Red, 5.5, 13, 8);
}

void drawUpArrow(QPainter& p)
{
    arrow(p, QPointF(16, 28), QPointF(16, 7), Green, 5.5, 14, 8);
}

void drawApp(QPainter& p)
{
    QLinearGradient face(0, 1, 0, 31);
    face.setColorAt(0, QColor(0x4f, 0x94, 0xe6));
    face.setColorAt(1, QColor(0x1d, 0x5a, 0xab));
    p.setPen(outline(QColor(0x17, 0x4a, 0x8c), 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 7, 7);
    // A soft highlight across the top.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 38));
    p.drawRoundedRect(QRectF(3, 3, 26, 12), 5.5, 5.5);
    const QColor white(0xff, 0xff, 0xff);
    arrow(p, QPointF(11, 26), QPointF(11, 5), white, 5, 12, 8);
    arrow(p, QPointF(21, 6), QPointF(21, 27), QColor(0xc8, 0xf5, 0xd2), 5, 12, 8);
}

// Drawn at every size; over the base icon's own pixmaps when there is one.
QIcon drawn(Draw draw, bool large, const QIcon& base = QIcon())
{
    // The large sizes are asked for only by the "app" key; other drawn icons stop at 48.
    std::vector<int> sizes{16, 22, 24, 32, 48};
    if (large)
        sizes.insert(sizes.end(), {64, 128, 256});
    QIcon icon;
    for (int size : sizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // The base goes in before the painter is scaled, since it is measured in real pixels.
        // QIcon may return a pixmap smaller than asked for, so it is stretched to the full size to
        // line up with the drawing on top.
        if (!base.isNull())
            painter.drawPixmap(0, 0, base.pixmap(size, size).scaled(size, size));
        painter.setRenderHint(QPainter::Antialiasing);
        // From here the drawing works in the 32-unit box whatever the pixmap's size.
        painter.scale(size / 32.0, size / 32.0);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A theme may list an icon it cannot render (an SVG without Qt's SVG plugin),
// so an icon counts only when it really paints something at 16 px.
bool paints(const QIcon& icon)
{
    if (icon.isNull())
        return false;
    // A fixed format with an alpha channel gives the test below the same meaning for whatever the
    // theme delivers.
    const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

QIcon themed(const QStringList& names)
{
    // Names are tried in order of preference; one that exists but paints nothing falls through to
    // the next. A null icon tells build() to draw its own.
    for (const QString& name : names) {
        if (!QIcon::hasThemeIcon(name))
            continue;
        const QIcon icon = QIcon::fromTheme(name);
        if (paints(icon))
            return icon;
    }
    return QIcon();
}

// Without a desktop session (the offscreen platform, a bare X server) Qt
// searches no system icon folders and has no theme, or only "hicolor", which
// holds almost nothing; Debian's default theme then serves.
void chooseTheme()
{
    // The extra folders are appended after Qt's own, so these keep precedence. Only folders that
    // exist and are not listed yet are added.
    QStringList bases = QIcon::themeSearchPaths();
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The defaults that the XDG base directory specification gives for an unset variable.
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    QStringList candidates{QDir::homePath() + QStringLiteral("/.icons"),
                           QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/icons")};
    for (const QString& dir : dataDirs)
        candidates << dir + QStringLiteral("/icons");
    bool added = false;
    for (const QString& candidate : candidates) {
        if (!bases.contains(candidate) && QFileInfo(candidate).isDir()) {
            bases << candidate;
            added = true;
        }
    }
    if (added)
        QIcon::setThemeSearchPaths(bases);

    const QString current = QIcon::themeName();
    // A real theme chosen by the desktop is left alone; only the search paths may have grown.
    if (!current.isEmpty() && current != QLatin1String("hicolor"))
        return;
    for (const QString& base : bases) {
        if (QFileInfo::exists(base + QStringLiteral("/Adwaita/index.theme"))) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
            return;
        }
    }
}

// A padlock, shut or open: whether the connection is encrypted.
void padlock(QPainter& p, bool shut)
{
    // Open, the shackle is lifted and its right leg stops short of the body.
    const qreal lift = shut ? 0 : 3;
    QPainterPath shackle;
    shackle.moveTo(10, 15 - lift);
    shackle.lineTo(10, 10 - lift);
    // Sweeps clockwise over the top from the left leg to the right one. Shut, the right leg then
    // goes down to 15, behind the body that starts at 14; open, it ends at 7, where the arc itself
    // ends.
    shackle.arcTo(QRectF(10, 4 - lift, 12, 12), 180, -180);
    shackle.lineTo(22, shut ? 15 : 7);
    p.setPen(outline(Ink, 3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
    // The body is painted after the shackle so that it hides the ends of the legs.
    p.setPen(outline((shut ? Green : Amber).darker(150), 1.5));
    p.setBrush(shut ? Green : Amber);
    p.drawRoundedRect(QRectF(6, 14, 20, 15), 2.5, 2.5);
    p.setPen(outline(Paper, 2.5));
    p.drawLine(QPointF(16, 19.5), QPointF(16, 24));
}
void drawLocked(QPainter& p) { padlock(p, true); }
void drawUnlocked(QPainter& p) { padlock(p, false); }

// One row of the icon table. group 0 means the key stands alone. A base must name a key that has
// no base itself, because such icons are made in a single last pass, in table order.
struct Entry {
    QString key;
    QStringList themeNames; // freedesktop names first, then those of common themes
    Draw draw;
    int group; // keys of one group take the theme's icons only when it has all of them
    QString base = QString(); // drawn over this key's icon, so it matches it whatever the theme
};

const std::vector<Entry>& entries()
{
    static const std::vector<Entry> all{
        {QStringLiteral("dir"), {QStringLiteral("folder"), QStringLiteral("inode-directory")}, drawDir, 0},
        {QStringLiteral("file"), {QStringLiteral("text-x-generic"), QStringLiteral("unknown")}, drawFile, 0},
        {QStringLiteral("dll"),
         {QStringLiteral("application-x-sharedlib"), QStringLiteral("application-x-executable")},
         drawDll, 0},
        {QStringLiteral("web"), {QStringLiteral("text-html"), QStringLiteral("applications-internet")}, drawWeb, 0},
        // Adwaita's wired and unwired cables look alike at toolbar size: drawn there.
        {QStringLiteral("Connect"), {QStringLiteral("network-connect")}, drawConnect, 1},
        {QStringLiteral("Disconnect"), {QStringLiteral("network-disconnect")}, drawDisconnect, 1},
        {QStringLiteral("Stop"), {QStringLiteral("process-stop"), QStringLiteral("media-playback-stop")}, drawStop, 0},
        {QStringLiteral("Refresh"), {QStringLiteral("view-refresh")}, drawRefresh, 0},
        {QStringLiteral("Site"),
         {QStringLiteral("address-book-new"), QStringLiteral("contact-new"), QStringLiteral("network-server")},
         drawSite, 0},
        {QStringLiteral("Transfer"), {QStringLiteral("network-transmit-receive")}, drawTransfer, 0},
        {QStringLiteral("Download"), {QStringLiteral("download")}, drawDownload, 2},
        {QStringLiteral("Upload"), {QStringLiteral("upload")}, drawUpload, 2},
        {QStringLiteral("CreateDirectory"), {}, badgePlus, 0, QStringLiteral("dir")},
        {QStringLiteral("Delete"), {QStringLiteral("edit-delete")}, drawDelete, 0},
        {QStringLiteral("Rename"), {QStringLiteral("edit-rename"), QStringLiteral("insert-text")}, drawRename, 0},
        {QStringLiteral("View Large Icons"), {QStringLiteral("view-list-icons")}, drawLargeIcons, 3},
        {QStringLiteral("View Small Icons"), {QStringLiteral("view-list-compact")}, drawSmallIcons, 3},
        {QStringLiteral("View List"), {QStringLiteral("view-list-text")}, drawList, 3},
        {QStringLiteral("View Details"), {QStringLiteral("view-list-details")}, drawDetails, 3},
        {QStringLiteral("Zip"), {QStringLiteral("archive-insert")}, drawZip, 4},
        {QStringLiteral("Unzip"), {QStringLiteral("archive-extract")}, drawUnzip, 4},
        {QStringLiteral("Open"), {QStringLiteral("document-open")}, drawOpen, 0},
        {QStringLiteral("Dlocal"), {QStringLiteral("user-trash"), QStringLiteral("user-trash-full")}, drawTrash, 0},
        // A clock with the power sign says "shut down at a time"; themes have only the power sign.
        {QStringLiteral("Auto"), {}, drawAuto, 0},
        {QStringLiteral("Exit"), {QStringLiteral("application-exit"), QStringLiteral("system-log-out")}, drawExit, 0},
        {QStringLiteral("Up"), {}, drawUpArrow, 0, QStringLiteral("dir")},
        {QStringLiteral("app"), {}, drawApp, 0},
        {QStringLiteral("Locked"), {QStringLiteral("changes-prevent")}, drawLocked, 5},
        {QStringLiteral("Unlocked"), {QStringLiteral("changes-allow")}, drawUnlocked, 5},
    };
    return all;
}

QHash<QString, QIcon> build()
{
    chooseTheme();
    QHash<QString, QIcon> fromTheme;
    // A group starts as complete and one missing icon spoils it for good, in whatever order its
    // rows come. If the theme has "download" but not "upload", group 2 turns false and both are
    // drawn, so a pair never mixes two styles.
    QHash<int, bool> groupComplete;
    for (const Entry& entry : entries()) {
        const QIcon icon = themed(entry.themeNames);
        if (!icon.isNull())
            fromTheme.insert(entry.key, icon);
        if (entry.group != 0)
            groupComplete[entry.group] = groupComplete.value(entry.group, true) && !icon.isNull();
    }
    // A second walk, because a group's verdict is known only after its last row has been looked
    // up. Keys with a base are left out here and filled in afterwards.
    QHash<QString, QIcon> icons;
    for (const Entry& entry : entries()) {
        const bool useTheme =
            fromTheme.contains(entry.key) && (entry.group == 0 || groupComplete.value(entry.group));
        if (useTheme)
            icons.insert(entry.key, fromTheme.value(entry.key));
        else if (entry.base.isEmpty())
            icons.insert(entry.key, drawn(entry.draw, entry.key == QLatin1String("app")));
    }
    // Then the icons drawn over another key's, now that all those are known.
    for (const Entry& entry : entries())
        if (!entry.base.isEmpty())
            icons.insert(entry.key, drawn(entry.draw, false, icons.value(entry.base)));
    return icons;
}

} // namespace

QIcon get(const QString& key)
{
    // Built on the first call, which therefore needs the GUI application object to exist, as
    // pixmaps and theme lookups depend on it. A theme changed later does not alter which icons
    // were chosen or drawn. An unknown key gives a null icon.
    static const QHash<QString, QIcon> icons = build();
    return icons.value(key);
}

} // namespace velquin::IconSet
