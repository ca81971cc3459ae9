// Draws the converter's pictures: the six tool-bar images, the triangle of the
// result list, the program icon and the splash picture; and the icon of the
// update utility, which the desktop menu shows beside the converter's. Run by hand after a
// change (the `mirvel_artwork` target); the results are kept in images/.
//
//   draw_artwork OUTPUT_DIR

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

// Each picture is painted in memory as a QImage, and main passes it to save() under a fixed file
// name. The tool-bar images share one path: tool() sets up the canvas and an antialiasing painter,
// then calls a drawing function that gets only the painter and chooses its own pens and brushes.
// The remaining pictures set up their own canvas and painter. A picture that cannot be written
// does not stop the others; it only turns the exit code to 1.
const QColor kOutline(40, 40, 40);

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the places no shape covers
    // would show garbage instead of being transparent.
    img.fill(Qt::transparent);
    return img;
}

// The format is passed explicitly, so it does not depend on the file's extension; quality -1 takes
// the format's default. A missing directory is not created: the write fails, is reported on
// standard error and gives false.
bool save(const QImage &img, const QString &path, const char *format = "PNG", int quality = -1)
{
    if (!img.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// 16 by 16, drawn on a 0..16 grid with half-pixel lines.
QImage tool(const std::function<void(QPainter &)> &draw)
{
    QImage img = canvas(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return img;
}

// Painted from back to front: the tilted front comes last and hides the bottom of the sheet, which
// reaches down to y 10.5 while the front starts at y 8.5.
void openFolder(QPainter &p)
{
    // A sheet standing in the folder.
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::white);
    // A pen of width 1 centred on a half coordinate fills exactly one pixel: the left edge at x
    // 4.5 covers 4 to 5, which is column 4. On a whole coordinate antialiasing would spread it
    // over two columns at half strength.
    p.drawRect(QRectF(4.5, 1.5, 8, 9));
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawLine(QPointF(6, 4), QPointF(11, 4));
    p.drawLine(QPointF(6, 6), QPointF(11, 6));
    // The back of the folder and its tab.
    p.setPen(QPen(QColor(120, 80, 0), 1));
    p.setBrush(QColor(230, 180, 60));
    QPainterPath back;
    back.moveTo(0.5, 14.5);
    back.lineTo(0.5, 4.5);
    back.lineTo(2.5, 3.5);
    back.lineTo(4.5, 4.5);
    back.lineTo(4.5, 7.5);
    back.lineTo(0.5, 7.5);
    // The path is left open. Filling closes it along x 0.5, where the first segment has already
    // drawn the edge, so no line is missing.
    p.drawPath(back);
    // The open front, tilted.
    QPainterPath front;
    front.moveTo(0.5, 14.5);
    front.lineTo(3.5, 8.5);
    front.lineTo(15.5, 8.5);
    front.lineTo(12.5, 14.5);
    front.closeSubpath();
    // Only the brush changes; the brown pen set for the back also outlines the front.
    p.setBrush(QColor(250, 210, 90));
    p.drawPath(front);
}

void floppy(QPainter &p)
{
    p.setPen(QPen(QColor(10, 20, 60), 1));
    p.setBrush(QColor(40, 70, 160));
    QPainterPath body;
    body.moveTo(1.5, 1.5);
    body.lineTo(13.5, 1.5);
    body.lineTo(14.5, 2.5);
    body.lineTo(14.5, 14.5);
    body.lineTo(1.5, 14.5);
    body.closeSubpath();
    p.drawPath(body);
    // Shutter and label.
    p.setBrush(QColor(200, 200, 210));
    p.drawRect(QRectF(4.5, 1.5, 7, 4));
    p.setBrush(QColor(40, 70, 160));
    // The slot in the shutter is painted in the body's blue without a pen, since an outline would
    // widen its 1.5 units. The pen has to be set again for the label.
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(9, 2.5, 1.5, 2.5));
    p.setPen(QPen(QColor(10, 20, 60), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 8.5, 9, 6));
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.drawLine(QPointF(5, 10.5), QPointF(11, 10.5));
    p.drawLine(QPointF(5, 12.5), QPointF(11, 12.5));
}

void blueTriangle(QPainter &p)
{
    QPainterPath t;
    t.moveTo(4.5, 2.5);
    t.lineTo(13.5, 8);
    t.lineTo(4.5, 13.5);
    t.closeSubpath();
    QLinearGradient g(4, 2, 13, 13);
    g.setColorAt(0, QColor(90, 140, 255));
    g.setColorAt(1, QColor(0, 40, 190));
    p.setPen(QPen(QColor(0, 20, 120), 1));
    p.setBrush(g);
    p.drawPath(t);
}

// Has the same gradient colours and pen as blueTriangle, so a colour changed in one must be
// changed in the other if the two buttons are to keep matching.
void blueSquare(QPainter &p)
{
    QLinearGradient g(3, 3, 13, 13);
    g.setColorAt(0, QColor(90, 140, 255));
    g.setColorAt(1, QColor(0, 40, 190));
    p.setPen(QPen(QColor(0, 20, 120), 1));
    p.setBrush(g);
    p.drawRect(QRectF(3.5, 3.5, 9, 9));
}

void pencilOverBook(QPainter &p)
{
    // The open book: two pages meeting at the spine.
    p.setPen(QPen(QColor(60, 60, 90), 1));
    p.setBrush(Qt::white);
    QPainterPath left;
    left.moveTo(8, 8.5);
    left.lineTo(0.5, 7.5);
    left.lineTo(0.5, 14.5);
    left.lineTo(8, 15.5);
    left.closeSubpath();
    QPainterPath right;
    right.moveTo(8, 8.5);
    right.lineTo(15.5, 7.5);
    right.lineTo(15.5, 14.5);
    right.lineTo(8, 15.5);
    right.closeSubpath();
    p.drawPath(left);
    p.setBrush(QColor(235, 235, 245));
    p.drawPath(right);
    p.setPen(QPen(QColor(150, 150, 170), 1));
    p.drawLine(QPointF(2.5, 10), QPointF(6.5, 10.5));
    p.drawLine(QPointF(2.5, 12), QPointF(6.5, 12.5));
    // The pencil, lying from upper right to lower left above the book.
    p.save();
    // The order matters: moving first puts the pencil's origin at (9, 7), and the turn then points
    // its x axis to the upper right. The tip at (-4.5, 0) lands near (5.8, 10.2), over the book,
    // and the rubber's end at x 10 near the upper right corner (16, 0). Turning first would rotate
    // the offset as well.
    p.translate(9, 7);
    p.rotate(-45);
    p.setPen(QPen(QColor(80, 50, 0), 0.8));
    p.setBrush(QColor(250, 200, 30));
    p.drawRect(QRectF(-1, -2, 9, 4));
    p.setBrush(QColor(230, 120, 140));
    p.drawRect(QRectF(8, -2, 2, 4));
    QPainterPath tip;
    tip.moveTo(-1, -2);
    tip.lineTo(-4.5, 0);
    tip.lineTo(-1, 2);
    tip.closeSubpath();
    p.setBrush(QColor(240, 220, 180));
    p.drawPath(tip);
    p.setBrush(kOutline);
    QPainterPath lead;
    // The wood narrows from half-width 2 at x -1 to 0 at x -4.5, which makes about 0.7 at x -3.3;
    // the lead therefore follows the wood's edges.
    lead.moveTo(-3.3, -0.7);
    lead.lineTo(-4.5, 0);
    lead.lineTo(-3.3, 0.7);
    lead.closeSubpath();
    p.drawPath(lead);
    p.restore();
}

void blackCross(QPainter &p)
{
    // Square caps lengthen each stroke by half the pen width, 1.3, so the cross spans about 2.2 to
    // 13.8 although its end points are at 4 and 12.
    p.setPen(QPen(Qt::black, 2.6, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
}

// 12 by 12: a yellow triangle with a dark outline pointing downwards.
QImage triangle()
{
    // tool() is fixed to 16 by 16, so this image needs its own canvas and painter.
    QImage img = canvas(12, 12);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath t;
    t.moveTo(0.5, 2.5);
    t.lineTo(11.5, 2.5);
    t.lineTo(6, 10.5);
    t.closeSubpath();
    p.setPen(QPen(QColor(90, 60, 0), 1));
    p.setBrush(QColor(255, 215, 0));
    p.drawPath(t);
    return img;
}

// The program icon: an address card with an arrow bending to a new place.
QImage programIcon(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is laid out on a 32 by 32 grid, pen widths included: at size 64 the factor
    // is 2 and a pen of 1 becomes 2 pixels wide. Dividing by 32.0 keeps the fraction for sizes
    // that are no multiple of 32.
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient g(0, 0, 32, 32);
    g.setColorAt(0, QColor(30, 130, 200));
    g.setColorAt(1, QColor(10, 60, 130));
    p.setPen(QPen(QColor(5, 40, 90), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    // The card.
    p.setPen(QPen(QColor(60, 60, 60), 0.8));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5, 7, 16, 12));
    p.setPen(QPen(QColor(200, 40, 40), 1.6));
    p.drawLine(QPointF(7.5, 10), QPointF(12, 10)); // the postal mark
    p.drawLine(QPointF(9.75, 10), QPointF(9.75, 14));
    p.drawLine(QPointF(7.5, 12), QPointF(12, 12));
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.drawLine(QPointF(14, 11), QPointF(19, 11));
    p.drawLine(QPointF(14, 14), QPointF(19, 14));
    p.drawLine(QPointF(7, 17), QPointF(19, 17));
    // The arrow.
    p.setPen(QPen(QColor(255, 190, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
    // Without this the open arc would be filled with the white brush left from the card.
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(13, 22);
    arc.cubicTo(15, 27, 22, 27, 24, 20);
    p.drawPath(arc);
    QPainterPath head;
    head.moveTo(20.5, 19.5);
    head.lineTo(27, 15.5);
    head.lineTo(27, 23);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 190, 0));
    p.drawPath(head);
    return img;
}

// The update utility's icon: an arrow coming down into a tray, on green.
QImage updaterIcon(int size)
{
    QImage img = canvas(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    QLinearGradient g(0, 0, 32, 32);
    g.setColorAt(0, QColor(60, 170, 90));
    g.setColorAt(1, QColor(20, 100, 50));
    p.setPen(QPen(QColor(10, 70, 30), 1));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 6, 6);
    // The tray.
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tray;
    tray.moveTo(7, 19);
    tray.lineTo(7, 25);
    tray.lineTo(25, 25);
    tray.lineTo(25, 19);
    p.drawPath(tray);
    // The arrow.
    p.setPen(QPen(QColor(255, 210, 40), 3, Qt::SolidLine, Qt::RoundCap));
    // The shaft's round cap ends at y 17.5, inside the head, which runs from y 14 to its tip at y
    // 21 and stays clear of the tray's floor at y 25.
    p.drawLine(QPointF(16, 5), QPointF(16, 16));
    QPainterPath head;
    head.moveTo(10.5, 14);
    head.lineTo(21.5, 14);
    head.lineTo(16, 21);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 40));
    p.drawPath(head);
    return img;
}

// 436 by 341. The texts that change (maker, progress, version) are drawn over
// it by the splash window; only the product's name is part of the picture.
QImage splashPicture()
{
    // No alpha channel is needed, as the picture is saved as JPEG, which has no transparency. The
    // sky fills the whole rectangle first, so no uninitialised pixel remains.
    QImage img(436, 341, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 436, 341);
    sky.setColorAt(0, QColor(12, 52, 110));
    sky.setColorAt(0.6, QColor(20, 110, 150));
    sky.setColorAt(1, QColor(30, 150, 140));
    p.fillRect(img.rect(), sky);
    // A faint street grid.
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    // Each line leans 200 to the right on its way up, so the first must start at x -200 to end at
    // (0, 0); starting at 0 would leave the upper left without lines.
    for (int x = -200; x < 436; x += 24)
        p.drawLine(x, 341, x + 200, 0);
    for (int y = 0; y < 341; y += 24)
        p.drawLine(0, y, 436, y - 60);
    // Town boundaries merging into one: two circles and the outline around both.
    QRadialGradient glow(330, 165, 140);
    glow.setColorAt(0, QColor(255, 255, 255, 60));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(330, 165), 140, 140);
    p.setBrush(QColor(255, 255, 255, 35));
    p.setPen(QPen(QColor(255, 255, 255, 120), 2, Qt::DashLine));
    p.drawEllipse(QPointF(310, 150), 55, 55);
    p.drawEllipse(QPointF(372, 178), 45, 45);
    p.setPen(QPen(QColor(255, 200, 40), 3));
    p.setBrush(Qt::NoBrush);
    QPainterPath merged;
    merged.addEllipse(QPointF(310, 150), 62, 62);
    merged.addEllipse(QPointF(372, 178), 52, 52);
    // The centres are about 68 apart and the radii add up to 114, so the circles overlap.
    // simplified() joins them into one outline; without it the arcs inside the overlap would be
    // drawn too.
    p.drawPath(merged.simplified());
    // The product's name.
    QFont title("IPAPGothic");
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0, 0, 0, 90));
    // The shadow, 2 pixels right of and below the white text, has to be drawn first to lie under
    // it.
    p.drawText(QRect(32, 112, 400, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ピルカーナ"));
    p.setPen(Qt::white);
    p.drawText(QRect(30, 110, 400, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ピルカーナ"));
    QFont sub("IPAPGothic");
    sub.setPixelSize(20);
    sub.setBold(true);
    p.setFont(sub);
    p.setPen(QColor(255, 215, 80));
    p.drawText(QRect(34, 165, 400, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Btr版  住所変換ツール"));
    p.setPen(QPen(QColor(255, 255, 255, 150), 1));
    p.drawLine(34, 200, 230, 200);
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before the application object is created, which reads it to choose its platform
    // plugin; the tool then runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes the options it recognises
    // from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_artwork OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    // &= does not short-circuit, so every picture is attempted even after a failure, and ok stays
    // false once one has failed.
    ok &= save(tool(openFolder), out.filePath("open.png"));
    ok &= save(tool(floppy), out.filePath("save.png"));
    ok &= save(tool(blueTriangle), out.filePath("convert.png"));
    ok &= save(tool(blueSquare), out.filePath("abort.png"));
    ok &= save(tool(pencilOverBook), out.filePath("edit.png"));
    ok &= save(tool(blackCross), out.filePath("delete.png"));
    ok &= save(triangle(), out.filePath("triangle.png"));
    ok &= save(programIcon(32), out.filePath("icon32.png"));
    ok &= save(programIcon(64), out.filePath("icon64.png"));
    ok &= save(programIcon(128), out.filePath("icon128.png"));
    for (int size : {32, 64, 128})
        ok &= save(updaterIcon(size), out.filePath(QStringLiteral("kelpo%1.png").arg(size)));
    ok &= save(splashPicture(), out.filePath("splash.jpg"), "JPG", 88);
    return ok ? 0 : 1;
}
