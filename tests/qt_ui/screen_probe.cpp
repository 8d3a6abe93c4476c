// Grabs the X screen into a PNG and reports the grey level spread inside a
// rectangle of it: a live palm picture has texture, a black or blank view none.
//   screen_probe <out.png> <x> <y> <width> <height>
// Prints "mean=<m> stddev=<s>".
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: screen_probe <out.png> <x> <y> <width> <height>\n");
        return 2;
    }
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) return 1;
    const QRect area = QRect(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]))
                           .intersected(shot.rect());
    if (area.isEmpty()) return 1;
    double sum = 0, sum2 = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double g = qGray(shot.pixel(x, y));
            sum += g;
            sum2 += g * g;
        }
    const double n = static_cast<double>(area.width()) * area.height();
    const double mean = sum / n;
    std::printf("mean=%.2f stddev=%.2f\n", mean, std::sqrt(std::max(0.0, sum2 / n - mean * mean)));
    return 0;
}
