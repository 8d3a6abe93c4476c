// Layout of the demo dialogs.
#include "demo/demo_layout.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

void lay_out_demo_dialog(QDialog& dialog, QWidget* view, QPushButton* button, const QString& title) {
    view->setFixedSize(640, 480);
    auto* view_box = new QHBoxLayout;
    view_box->addWidget(view);
    auto* button_box = new QHBoxLayout;
    // Equal stretches on both sides keep the button centred in its row.
    button_box->addStretch(2);
    button_box->addWidget(button);
    button_box->addStretch(2);
    auto* column = new QVBoxLayout;
    column->addLayout(view_box);
    // This stretch takes the height the fixed view and the button leave, so the button sits at the
    // bottom of the window.
    column->addStretch(1);
    column->addLayout(button_box);
    dialog.setLayout(column);
    dialog.setFixedSize(800, 600);
    dialog.setWindowTitle(title);
}
