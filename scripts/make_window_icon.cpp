// Renders kestrune/assets/icons/kestrune.svg into the window icon
// kestrune/assets/Kestrune_windowicon.png (256 x 256), or into a PNG of
// another size (third argument): the build renders the icon theme's sizes
// with it (packaging/CMakeLists.txt).
// Build and run from the project root:
//   g++ -std=c++17 -fPIC scripts/make_window_icon.cpp -o /tmp/make_window_icon
//       $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
//   QT_QPA_PLATFORM=offscreen /tmp/make_window_icon
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const char *src = argc > 1 ? argv[1] : "kestrune/assets/icons/kestrune.svg";
    const char *dst = argc > 2 ? argv[2] : "kestrune/assets/Kestrune_windowicon.png";
    QSvgRenderer svg{QString::fromLocal8Bit(src)};
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", src);
        return 1;
    }
    const int size = argc > 3 ? std::atoi(argv[3]) : 256;
    if (size < 1 || size > 4096) {
        std::fprintf(stderr, "bad size %s\n", argv[3]);
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    if (!image.save(QString::fromLocal8Bit(dst))) {
        std::fprintf(stderr, "cannot write %s\n", dst);
        return 1;
    }
    return 0;
}
