// The enroll view's base: the shared frame pipeline and callback operations over
// the enroll interface, with the Qt signal and slots that carry each repaint to the
// GUI thread.
#pragma once

#include "qt_ui/i_feature_enroll_view.h"
#include "qt_ui/palm_view_base.h"

class palm_feature_enroll_view_base : public palm_view_base<i_feature_enroll_view> {
    Q_OBJECT
public:
    explicit palm_feature_enroll_view_base(QWidget* parent) : palm_view_base(parent) {}

signals:
    void signal_image_update(bool bvalidimg);

protected slots:
    virtual void on_image_update(bool bvalidimg) { show_image_update(bvalidimg); }
    void paintEvent(QPaintEvent*) override { paint_camera_pixmap(); }

protected:
    void emit_image_update(bool valid) override { emit signal_image_update(valid); }
    void connect_image_update() override {
        connect(this, SIGNAL(signal_image_update(bool)), this, SLOT(on_image_update(bool)), Qt::QueuedConnection);
    }
};
