// The demo's main dialog: the live collect view on the default sensor, printing
// every extracted feature, and a button that runs one enrollment in a modal
// dialog between a stop and a restart of the collection.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <string>

#include "qt_ui/qt_ui_lib_interface.h"

class maindlg : public QDialog {
    Q_OBJECT
public:
    explicit maindlg(QWidget* parent);
    ~maindlg() override;

private slots:
    void on_feature_got(std::string fea, std::string md5);
    void on_enroll();

private:
    void init_ui();

    i_feature_collect_view* collect_view = nullptr;
    QPushButton* enroll_button = nullptr;
};
