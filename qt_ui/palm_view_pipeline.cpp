// Shared drawing steps of the collect and enroll views. They run on the workflow
// worker thread (and for the enroll view's prompts on the GUI thread), always
// under the view's image mutex, and touch nothing but the images handed in.
#include "qt_ui/palm_view_pipeline.h"
#include "qt_ui/palm_view_timing.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace palm_qt_ui {

QVector<QRgb> make_gray_table() {
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i) table[i] = qRgb(i, i, i);
    return table;
}

QImage* make_gray_image(int width, int height, const QVector<QRgb>& table) {
    auto* image = new QImage(width, height, QImage::Format_Indexed8);
    image->setColorTable(table);
    image->fill(0);
    return image;
}

void draw_frame_upside_down(const frame_info_lumatex* frame, QImage& gray) {
    const int width = gray.width(), height = gray.height();
    // A frame of another size than the one announced by init is shown black
    // rather than read past its buffer.
    if (!frame || !frame->first_image || frame->first_width != width || frame->first_height != height) {
        gray.fill(0);
        return;
    }
    for (int row = 0; row < height; ++row)
        std::memcpy(gray.scanLine(row), frame->first_image + static_cast<size_t>(height - 1 - row) * width, width);
}

QColor text_colour() { return QColor(255, 255, 255, 192); }

void draw_centred_picture(QImage& target, const QImage& picture) {
    if (picture.isNull()) return;
    QPainter painter(&target);
    painter.drawImage((target.width() - picture.width()) / 2, (target.height() - picture.height()) / 2, picture);
}

void draw_centred_text(QImage& target, const QFont& font, const QString& text) {
    QPainter painter(&target);
    painter.setFont(font);
    painter.setPen(text_colour());
    const int text_width = QFontMetrics(font).horizontalAdvance(text);
    painter.drawText((target.width() - text_width) / 2, target.height() / 2, text);
}

int region_centre(const _crop_results_lumatex& crop, int img_height, _point_lumatex<int>& centre) {
    const auto& raw = crop.vl.raw;
    centre.x = 0;
    centre.y = 0;
    for (const auto& corner : raw.corners) {
        centre.x += corner.x / 4;
        centre.y += (img_height - corner.y) / 4;
    }
    double radius = 0.0;
    for (const auto& key : raw.key_points)
        radius = std::max(radius, std::hypot(double(key.x - centre.x), double(key.y - centre.y)));
    return static_cast<int>(radius);
}

QFont view_font(const std::string& family, int size) {
    return QFont(QString::fromLatin1(family.c_str()), size);
}

void view_stop_pause() {
    boost::this_thread::sleep(boost::posix_time::microsec_clock::universal_time() +
                              boost::posix_time::milliseconds(100));
}

}  // namespace palm_qt_ui
