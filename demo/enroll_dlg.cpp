// The demo's enrollment dialog.
#include "demo/enroll_dlg.h"

#include <QCloseEvent>
#include <iostream>

#include "demo/demo_layout.h"

namespace {
// The only code on which on_enroll_finish keeps the template; any other code still closes the
// dialog.
constexpr unsigned int ENROLL_FINISHED = 5;
constexpr int ENROLL_TYPE_25_CELLS = 0;
}  // namespace

enroll_dlg::enroll_dlg(QWidget* parent) : QDialog(parent) {
    enroll_view = create_feature_enroll_view(nullptr);
    close_button = new QPushButton(QString::fromUtf8("关闭"));
    lay_out_demo_dialog(*this, enroll_view, close_button, QString::fromUtf8("手掌注册"));
    connect(enroll_view, SIGNAL(signal_enroll_finish(uint, std::string, std::string)), this,
            SLOT(on_enroll_finish(uint, std::string, std::string)));
    connect(close_button, SIGNAL(pressed()), this, SLOT(close()));
}

// Stops the view also when the dialog is destroyed without closeEvent having run.
enroll_dlg::~enroll_dlg() { enroll_view->stop(); }

void enroll_dlg::start() {
    // A failed start is only logged; the dialog still opens and waits for the close button.
    if (!enroll_view->start("", "./", ENROLL_TYPE_25_CELLS)) std::cout << "注册控件启动失败." << std::endl;
}

void enroll_dlg::on_enroll_finish(uint msg, std::string fea, std::string md5) {
    if (msg == ENROLL_FINISHED) {
        enroll_ok = true;
        fea_str = fea;
        fea_md5 = md5;
    }
    // Closing runs closeEvent, which stops the view, and ends the exec() in maindlg::on_enroll.
    close();
}

void enroll_dlg::closeEvent(QCloseEvent* event) {
    enroll_view->stop();
    QDialog::closeEvent(event);
}
