// The collect view over the collection library's entry points.
#include "qt_ui/palm_login_view.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <boost/thread/thread.hpp>
#include <cstdlib>

#include "bridges/palm_collect_bridge.h"
#include "qt_ui/palm_view_timing.h"

namespace {

// The misplacement warning.
const char* const MISPLACED_TEXT = "手掌位置不正确";
// Half the side of the square each ring is drawn in, so every ring is a circle 200 pixels across,
// centred on the image or on the palm region.
constexpr int RING_HALF = 100;

// One 8-pixel pen shape serves both the red misplacement ring and the yellow palm ring; only the
// colour passed in differs.
QPen ring_pen(const QColor& colour) {
    return QPen(colour, 8.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

}  // namespace

palm_login_view::palm_login_view(QWidget* parent, const std::string& font_family, int font_size)
    : palm_feature_collect_view_base(parent) {
    // The label background uses bk.png from the view library's resources, the black picture the
    // build draws.
    setStyleSheet("QLabel{background-color:black; background-image:url(:/images/bk.png);border:0px;}");
    check_circle = QImage(":images/identifycheckcircle.png");
    setFont(palm_qt_ui::view_font(font_family, font_size));
    draw_font = font();
    // A palm-out signal only asks for a repaint, which shows the black image the empty attach has
    // just drawn.
    connect(this, SIGNAL(signal_palm_out()), this, SLOT(update()));
}

palm_login_view::~palm_login_view() {
    // Stops only a run this view started, and only while the library still reports it running.
    if (started && !is_collect_stopped()) stop_collect();
}

bool palm_login_view::start(const std::string& device_id, const std::string& data_path) {
    // The library reports success as 1; any other answer leaves the view marked as not started.
    started = start_collect(device_id, data_path, static_cast<i_palm_cpp_ui_callback*>(this)) == 1;
    return started;
}

bool palm_login_view::stop() {
    // started is cleared whatever stop_collect answers, so the destructor does not stop the run a
    // second time.
    const bool stopped = stop_collect() != 0;
    started = false;
    palm_qt_ui::view_stop_pause();
    return stopped;
}

void palm_login_view::suspend() { suspend_collect(); }
void palm_login_view::resume() { resume_collect(); }
bool palm_login_view::is_stopped() { return is_collect_stopped() != 0; }
bool palm_login_view::is_suspended() { return is_collect_suspended() != 0; }

void palm_login_view::attach(frame_info_lumatex* frame, std::string fea, std::string md5) {
    palm_feature_collect_view_base::attach(frame, fea, md5);
    // The base draws the frame first. The feature is signalled only when both template and digest
    // are non-empty, and it is signalled on the worker thread.
    if (!fea.empty() && !md5.empty()) emit signal_feature_got(fea, md5);
}

bool palm_login_view::generateCameraPixmap() {
    palm_feature_collect_view_base::generateCameraPixmap();
    // Without a frame, or before init has made an image, the blank image is left with no overlay.
    if (!cur_frame || show_image.isNull()) return true;
    palm_qt_ui::draw_centred_picture(show_image, check_circle);
    const int w = show_image.width(), h = show_image.height();
    const auto& offset = cur_frame->crop_results.center_offset;
    QPainter painter(&show_image);
    painter.setBrush(Qt::NoBrush);
    // A palm that was not localised carries -10000, -10000 and lands here.
    if (std::abs(offset.x) > img_width / 2 || std::abs(offset.y) > img_height / 2) {
        // For example, with a 640×480 image, an offset of (330, 0) exceeds 320, so the red ring is
        // drawn around the image centre instead of the palm.
        painter.setPen(ring_pen(QColor(255, 0, 0, 80)));
        painter.drawEllipse(QRect(w / 2 - RING_HALF, h / 2 - RING_HALF, 2 * RING_HALF, 2 * RING_HALF));
        // The painter must end before draw_centred_text opens its own painter on the same image.
        painter.end();
        palm_qt_ui::draw_centred_text(show_image, draw_font, QString::fromUtf8(MISPLACED_TEXT));
        return true;
    }
    _point_lumatex<int> centre{};
    // The ring follows the region centre, with y mirrored to match the upside-down image; the
    // returned radius is not used, so the ring keeps its fixed size.
    get_radius_centerpt(cur_frame->crop_results, centre);
    painter.setPen(ring_pen(QColor(255, 255, 0, 80)));
    painter.drawEllipse(QRect(centre.x - RING_HALF, centre.y - RING_HALF, 2 * RING_HALF, 2 * RING_HALF));
    return true;
}

void palm_login_view::mousePressEvent(QMouseEvent* event) {
    // Every press is signalled, whatever the view is showing.
    emit user_click_signal();
    event->accept();
}

void palm_login_view::closeEvent(QCloseEvent* event) {
    // Closing the window ends the collection run before the widget closes.
    stop();
    QWidget::closeEvent(event);
}
