// Draws the view library's pictures at build time: the black background, the
// soft placement ring and the ten countdown dials. There are no picture files in
// the repository; this program is their source.
//   make_pictures <output directory>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

constexpr int BACKGROUND_WIDTH = 640, BACKGROUND_HEIGHT = 480;
constexpr int RING_WIDTH = 361, RING_HEIGHT = 358;
constexpr int DIAL_SIZE = 354;
constexpr int DIAL_COUNT = 10;

bool save(const QImage& image, const QString& path) {
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "make_pictures: cannot write %s\n", qPrintable(path));
    return false;
}

QImage background() {
    QImage image(BACKGROUND_WIDTH, BACKGROUND_HEIGHT, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 0));
    return image;
}

// A soft blue ring: transparent in the middle and outside the rim, opaque at
// its centre line.
QImage placement_ring() {
    QImage image(RING_WIDTH, RING_HEIGHT, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    const double cx = (RING_WIDTH - 1) / 2.0, cy = (RING_HEIGHT - 1) / 2.0;
    const double ring_radius = 160.0, half_width = 14.0;
    for (int y = 0; y < RING_HEIGHT; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < RING_WIDTH; ++x) {
            const double d = std::hypot(x - cx, y - cy) - ring_radius;
            const double t = std::fabs(d) / half_width;
            if (t >= 1.0) continue;
            const double alpha = 0.5 * (1.0 + std::cos(t * 3.14159265358979));
            row[x] = qRgba(40, 140, 255, static_cast<int>(alpha * 220.0 + 0.5));
        }
    }
    return image;
}

// Dial n keeps (10 - n) tenths of an orange disc; the part swept clockwise
// from the top is transparent. A needle marks the edge of the kept sector.
QImage countdown_dial(int index) {
    QImage image(DIAL_SIZE, DIAL_SIZE, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF disc(7, 7, DIAL_SIZE - 14, DIAL_SIZE - 14);
    const double removed_degrees = 36.0 * index;  // clockwise from 12 o'clock
    const double kept_degrees = 360.0 - removed_degrees;
    QPainterPath sector;
    sector.moveTo(disc.center());
    // Qt angles are counter-clockwise from 3 o'clock: the kept part starts
    // where the removed part ends and runs on clockwise back to the top.
    const double start = 90.0 - removed_degrees;
    sector.arcTo(disc, start, -kept_degrees);
    sector.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 140, 0, 200));
    painter.drawPath(sector);
    const double needle = (90.0 - removed_degrees) * 3.14159265358979 / 180.0;
    const QPointF centre = disc.center();
    const QPointF tip(centre.x() + std::cos(needle) * disc.width() / 2.0,
                      centre.y() - std::sin(needle) * disc.height() / 2.0);
    painter.setPen(QPen(QColor(255, 255, 255, 230), 6.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre, tip);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_pictures <output directory>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    bool ok = save(background(), dir + "/bk.png") && save(placement_ring(), dir + "/identifycheckcircle.png");
    for (int i = 0; i < DIAL_COUNT && ok; ++i)
        ok = save(countdown_dial(i), dir + QString("/progress_%1.png").arg(i));
    return ok ? 0 : 1;
}
