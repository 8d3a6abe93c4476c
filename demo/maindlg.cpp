// The demo's main dialog.
#include "demo/maindlg.h"

#include <iostream>

#include "demo/demo_layout.h"
#include "demo/enroll_dlg.h"

namespace {
const char* const DEFAULT_SENSOR = "";
const char* const DATA_PATH = "./";

void print_feature(const std::string& fea, const std::string& md5) {
    std::cout << "FEATURE:" << fea << std::endl;
    std::cout << "MD5:" << md5 << std::endl;
}
}  // namespace

maindlg::maindlg(QWidget* parent) : QDialog(parent) {
    init_ui();
    // Signals are connected only after a successful start, so after a failure the enroll button
    // does nothing.
    if (collect_view->start(DEFAULT_SENSOR, DATA_PATH)) {
        connect(collect_view, SIGNAL(signal_feature_got(std::string, std::string)), this,
                SLOT(on_feature_got(std::string, std::string)));
        connect(enroll_button, SIGNAL(pressed()), this, SLOT(on_enroll()));
    } else {
        std::cout << "特征采集控件启动失败" << std::endl;
    }
}

maindlg::~maindlg() { collect_view->stop(); }

void maindlg::init_ui() {
    collect_view = create_feature_collect_view(nullptr);
    enroll_button = new QPushButton(QString::fromUtf8("注册手掌特征"));
    lay_out_demo_dialog(*this, collect_view, enroll_button, QString::fromUtf8("手掌特征采集"));
}

void maindlg::on_feature_got(std::string fea, std::string md5) { print_feature(fea, md5); }

void maindlg::on_enroll() {
    // Collection stops before the enrollment view starts, so the two views never run at once.
    collect_view->stop();
    {
        // Scoped so that the dialog's destructor stops the enrollment view before collection
        // restarts.
        enroll_dlg dialog(nullptr);
        dialog.start();
        dialog.exec();
        // enroll_ok is set only on the finishing code, so a closed or failed enrollment prints
        // nothing.
        if (dialog.enroll_ok) print_feature(dialog.fea_str, dialog.fea_md5);
    }
    // The constructor's connections still hold, so features print again after the restart.
    collect_view->start(DEFAULT_SENSOR, DATA_PATH);
}
