// Draws the built-in logo images in kestrune/assets/logos: plain coloured
// rounded squares with a simple white shape, no third-party marks. Files are
// named after a domain ("<domain>.png") or a cleaned service name
// ("<name>.png"), the two names the resolver looks for.
//
// Build and run with scripts/make_builtin_logos.sh.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cstdio>
#include <functional>

namespace {

// Side of the square canvas in pixels. The shapes in main use fixed coordinates for 128, with the
// centre at (64, 64), so another size needs new coordinates.
constexpr int SIZE = 128;

using Shape = std::function<void(QPainter &)>;

// Paints the background, then hands the painter to shape with a white brush and no outline. A
// shape may change both, as each image has its own painter.
void draw(const QString &path, QColor background, const Shape &shape)
{
    QImage image(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels; the fill also keeps the corners outside the rounded
    // square transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(4, 4, SIZE - 8, SIZE - 8), 26, 26);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    shape(p);
    p.end();
    // A failed save is only reported: main goes on with the next logo and still returns 0.
    if (!image.save(path, "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("kestrune/assets/logos");
    QDir().mkpath(out);
    const QDir dir(out);

    draw(dir.filePath("example.com.png"), QColor(0x2f, 0x6f, 0xde), [](QPainter &p) {
        p.drawEllipse(QPointF(64, 64), 30, 30);
    });
    draw(dir.filePath("example.org.png"), QColor(0x1f, 0x9d, 0x74), [](QPainter &p) {
        p.drawPolygon(QPolygonF({QPointF(64, 30), QPointF(98, 94), QPointF(30, 94)}));
    });
    draw(dir.filePath("example.net.png"), QColor(0x8a, 0x4b, 0xd6), [](QPainter &p) {
        p.drawPolygon(QPolygonF({QPointF(64, 28), QPointF(100, 64), QPointF(64, 100), QPointF(28, 64)}));
    });
    // A columned building.
    draw(dir.filePath("mybank.png"), QColor(0xc2, 0x7c, 0x0e), [](QPainter &p) {
        p.drawPolygon(QPolygonF({QPointF(64, 26), QPointF(102, 48), QPointF(26, 48)}));
        // The columns start at x = 36, 56 and 76 and end at y = 86, 4 pixels above the base.
        for (int x : {34, 54, 74})
            p.drawRect(QRectF(x + 2, 54, 12, 32));
        p.drawRect(QRectF(28, 90, 72, 10));
    });
    // Signal rings.
    draw(dir.filePath("homerouter.png"), QColor(0xd1, 0x3b, 0x4b), [](QPainter &p) {
        p.drawEllipse(QPointF(64, 86), 8, 8);
        p.setBrush(Qt::NoBrush);
        for (int r : {24, 40}) {
            p.setPen(QPen(Qt::white, 9, Qt::SolidLine, Qt::RoundCap));
            // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: each arc
            // spans 45 to 135 degrees, above the dot.
            p.drawArc(QRectF(64 - r, 86 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
        }
    });
    // An envelope.
    draw(dir.filePath("webmail.png"), QColor(0x33, 0x44, 0x55), [](QPainter &p) {
        p.drawRoundedRect(QRectF(26, 38, 76, 52), 6, 6);
        // The pen repeats the background colour, so the flap looks cut out of the white envelope.
        p.setPen(QPen(QColor(0x33, 0x44, 0x55), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(30, 44), QPointF(64, 70), QPointF(98, 44)}));
    });
    return 0;
}
