// The layout both demo dialogs share: a 640 x 480 view above one centred button,
// in a fixed 800 x 600 window.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QString>
#include <QWidget>

void lay_out_demo_dialog(QDialog& dialog, QWidget* view, QPushButton* button, const QString& title);
