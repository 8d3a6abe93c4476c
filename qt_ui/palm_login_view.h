// The collect view: live visible-light image upside down, a check circle, and a
// ring over the palm region (or a red ring and a warning when the palm is
// misplaced); signals the template string and digest of every extracted feature.
#pragma once

#include <QImage>
#include <string>

#include "qt_ui/palm_feature_collect_view_base.h"

class palm_login_view : public palm_feature_collect_view_base {
    Q_OBJECT
public:
    palm_login_view(QWidget* parent, const std::string& font_family, int font_size);
    // Stops a collection this view started, so no worker calls into a freed view.
    ~palm_login_view() override;

    bool start(const std::string& device_id, const std::string& data_path) override;
    bool stop() override;
    void suspend() override;
    void resume() override;
    bool is_stopped() override;
    bool is_suspended() override;

    void attach(frame_info_lumatex* frame, std::string fea, std::string md5) override;
    virtual int notify(unsigned int, unsigned int, unsigned int, std::string, std::string) { return 0; }
    using palm_feature_collect_view_base::notify;

signals:
    void user_click_signal();

protected:
    bool generateCameraPixmap() override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QImage check_circle;
    QFont draw_font;  // copied on the GUI thread for the worker's drawing
    bool started = false;
};
