// The enroll view's base: the shared frame pipeline over the enroll interface,
// and the callback interface the enrollment library calls.
#pragma once

#include "qt_ui/i_feature_enroll_view.h"
#include "qt_ui/palm_view_base.h"

class palm_feature_enroll_view_base : public palm_view_base<i_feature_enroll_view>, public i_palm_cpp_ui_callback {
    Q_OBJECT
public:
    explicit palm_feature_enroll_view_base(QWidget* parent) : palm_view_base(parent) {}

    bool init(int width, int height) override {
        init_pipeline(width, height);
        if (!update_connected) {
            connect(this, SIGNAL(signal_image_update(bool)), this, SLOT(on_image_update(bool)), Qt::QueuedConnection);
            update_connected = true;
        }
        attach(nullptr, "", "");
        return true;
    }
    void attach(frame_info_lumatex* frame, std::string, std::string) override { attach_frame(frame); }
    int notify(int, int, int, std::string, std::string) override { return 1; }

signals:
    void signal_image_update(bool bvalidimg);

protected slots:
    virtual void on_image_update(bool bvalidimg) { show_image_update(bvalidimg); }
    void paintEvent(QPaintEvent*) override { paint_camera_pixmap(); }

protected:
    void emit_image_update(bool valid) override { emit signal_image_update(valid); }

private:
    bool update_connected = false;
};
