// The demo's enrollment dialog: the three-phase enroll view on the default
// sensor; keeps the finished template and closes when the enrollment ends.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <string>

#include "qt_ui/qt_ui_lib_interface.h"

class enroll_dlg : public QDialog {
    Q_OBJECT
public:
    explicit enroll_dlg(QWidget* parent);
    ~enroll_dlg() override;

    void start();

    i_feature_enroll_view* enroll_view = nullptr;
    QPushButton* close_button = nullptr;
    bool enroll_ok = false;
    std::string fea_str;
    std::string fea_md5;

private slots:
    void on_enroll_finish(uint msg, std::string fea_str, std::string fea_md5);

protected:
    void closeEvent(QCloseEvent* event) override;
};
