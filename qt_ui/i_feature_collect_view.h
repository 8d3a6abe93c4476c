// What a host programs against for live collection: a widget that runs feature
// collection on a sensor, shows it, and signals every extracted feature.
#pragma once

#include <QWidget>
#include <string>

class i_feature_collect_view : public QWidget {
    Q_OBJECT
public:
    explicit i_feature_collect_view(QWidget* parent) : QWidget(parent) {}
    ~i_feature_collect_view() override {}

    virtual bool start(const std::string& device_id, const std::string& data_path) = 0;
    virtual bool stop() = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    virtual bool is_stopped() = 0;
    virtual bool is_suspended() = 0;

signals:
    void signal_palm_in();
    void signal_palm_out();
    // Emitted on the workflow worker thread: receivers need std::string
    // registered as a metatype.
    void signal_feature_got(const std::string& fea_str, const std::string& fea_md5);
};
