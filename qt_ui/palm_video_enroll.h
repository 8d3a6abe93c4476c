// The three-phase enroll view: live frames while a palm is placed, a countdown
// dial while a stage collects candidates, a prompt between stages, and one
// signal when the enrollment finishes or fails.
#pragma once

#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "qt_ui/palm_feature_enroll_view_base.h"

class enroll_3_phase_view : public palm_feature_enroll_view_base {
    Q_OBJECT
public:
    enroll_3_phase_view(QWidget* parent, const std::string& font_family, int font_size);
    // Stops an enrollment this view started, so no worker calls into a freed view.
    ~enroll_3_phase_view() override;

    bool start(const std::string& device_id, const std::string& data_path, int enroll_type) override;
    bool stop() override;
    bool is_stopped() override;

    int notify(int code, int a, int b, std::string fea, std::string md5) override;
    virtual void show_finish_enroll(bool ok);

signals:
    void signal_enroll_stage(uint wParam, uint lParam);

protected slots:
    virtual void slot_enroll_stage(uint wParam, uint lParam);

protected:
    bool generateCameraPixmap() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void initModuleGUI();

    // Read and written under image_mutex: the worker and the GUI thread both draw.
    unsigned int stage_no = 0;
    int progress_count = 0;
    QString prompt_text;
    bool finished = false;

    std::vector<QImage> dials;  // the ten countdown dials, loaded once
    QFont draw_font;
    bool started = false;
};
