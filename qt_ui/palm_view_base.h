// The image pipeline shared by the collect view and the enroll view. Both views
// receive the workflow's callbacks on the worker thread, draw each frame upside
// down (the sensor looks up at the palm) into an image under their mutex, and
// hand the repaint to the GUI thread through a queued signal. The two Qt bases
// differ only in the interface they implement, so the pipeline and the
// callback operations are written once here over that interface; the Qt bases
// add only their signal and slots.
#pragma once

#include <QFont>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPixmap>
#include <QVector>

#include <cstring>
#include <memory>
#include <string>

#include "bridges/palm_ui_callback.h"
#include "qt_ui/palm_view_pipeline.h"

template <class Interface>
class palm_view_base : public Interface, public i_palm_cpp_ui_callback {
public:
    explicit palm_view_base(QWidget* parent) : Interface(parent) {
        this->setWindowFlags(Qt::FramelessWindowHint);
        this->setStyleSheet("QLabel{background-color:black;border:0px;}");
    }

    bool init(int width, int height) override {
        init_pipeline(width, height);
        if (!update_connected) {
            connect_image_update();
            update_connected = true;
        }
        attach(nullptr, "", "");  // through the table: the view's own attach turns it black
        return true;
    }
    void attach(frame_info_lumatex* frame, std::string, std::string) override { attach_frame(frame); }
    int notify(int, int, int, std::string, std::string) override { return 1; }

    // Hosts reach the callback part of a view by its interface name.
    void* qt_metacast(const char* name) override {
        if (name && std::strcmp(name, "i_palm_cpp_ui_callback") == 0) return static_cast<i_palm_cpp_ui_callback*>(this);
        return Interface::qt_metacast(name);
    }

protected:
    // Draws `cur_frame` into `show_image`. Called with `image_mutex` held, so
    // the frame and every overlay drawn over it belong to one attach call.
    virtual bool generateCameraPixmap() {
        if (!gray_image) return false;  // attach before init: nothing to draw into
        palm_qt_ui::draw_frame_upside_down(cur_frame, *gray_image);
        show_image = gray_image->convertToFormat(QImage::Format_RGB32);
        return true;
    }

    // The Qt side's update signal, and its queued connection to the slot.
    virtual void emit_image_update(bool valid) = 0;
    virtual void connect_image_update() = 0;

    void init_pipeline(int width, int height) {
        QMutexLocker guard(&image_mutex);
        img_width = width;
        img_height = height;
        gray_table = palm_qt_ui::make_gray_table();
        gray_image.reset(palm_qt_ui::make_gray_image(width, height, gray_table));
    }

    void attach_frame(frame_info_lumatex* frame) {
        {
            QMutexLocker guard(&image_mutex);
            cur_frame = frame;
            generateCameraPixmap();
            cur_frame = nullptr;  // the frame lives only during its attach call
        }
        emit_image_update(frame != nullptr);
    }

    void show_image_update(bool valid) {
        if (!valid) {
            emit this->signal_palm_out();
            return;
        }
        setCurrentShowPixmap();
        this->raise();
        this->setFocus(Qt::OtherFocusReason);
        this->setVisible(true);
        emit this->signal_palm_in();
    }

    void paint_camera_pixmap() {
        {
            QMutexLocker guard(&image_mutex);
            camera_pixmap = QPixmap::fromImage(show_image);
        }
        QPainter painter(this);
        painter.drawPixmap(QRect(0, 0, this->width(), this->height()), camera_pixmap);
    }

    void setCurrentShowPixmap() {
        bool has_image;
        {
            QMutexLocker guard(&image_mutex);
            has_image = !show_image.isNull();
        }
        if (has_image) this->update();
    }

    // Centre of the visible raw corners with y mirrored as the image is shown;
    // returns the larger distance to the two raw key points.
    int get_radius_centerpt(const _crop_results_lumatex& crop, _point_lumatex<int>& centre) {
        return palm_qt_ui::region_centre(crop, img_height, centre);
    }

    frame_info_lumatex* cur_frame = nullptr;
    std::unique_ptr<QImage> gray_image;
    QPixmap camera_pixmap;
    QImage show_image;
    int img_width = 0;
    int img_height = 0;
    QMutex image_mutex;
    QVector<QRgb> gray_table;

private:
    bool update_connected = false;
};
