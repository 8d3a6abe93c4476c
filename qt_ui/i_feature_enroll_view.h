// What a host programs against for enrollment: a widget that runs one staged
// enrollment on a sensor, shows prompts and progress, and signals the result.
#pragma once

#include <QWidget>
#include <string>

class i_feature_enroll_view : public QWidget {
    Q_OBJECT
public:
    explicit i_feature_enroll_view(QWidget* parent) : QWidget(parent) {}
    ~i_feature_enroll_view() override {}

    virtual bool start(const std::string& device_id, const std::string& data_path, int enroll_type) = 0;
    virtual bool stop() = 0;
    virtual bool is_stopped() = 0;

signals:
    void signal_palm_in();
    void signal_palm_out();
    // msg 5: finished with the template string and digest; 6: failed, empty
    // strings. Emitted on the workflow worker thread.
    void signal_enroll_finish(unsigned int msg, std::string fea_str, std::string fea_md5);
};
