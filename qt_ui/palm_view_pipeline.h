// The image pipeline both view bases share: the grey colour table, the frame
// copied upside down into the grey image (the sensor looks up at the palm), and
// the centred overlays the derived views draw on the shown image.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QVector>

#include "bridges/palm_ui_callback.h"

namespace palm_qt_ui {

QVector<QRgb> make_gray_table();

// A new indexed grey image of the given size, black.
QImage* make_gray_image(int width, int height, const QVector<QRgb>& table);

// Copies the frame's first image into `gray` with its rows reversed, or fills
// `gray` black when there is no frame or the frame is not of the image's size.
void draw_frame_upside_down(const frame_info_lumatex* frame, QImage& gray);

// The pen colour of every prompt and warning text.
QColor text_colour();

// `picture` with its top-left corner at ((W - w) / 2, (H - h) / 2).
void draw_centred_picture(QImage& target, const QImage& picture);

// `text` with its baseline starting at ((W - text width) / 2, H / 2).
void draw_centred_text(QImage& target, const QFont& font, const QString& text);

// Centre of the four raw visible corners, each quotient truncated, with y
// mirrored (img_height - y) as the image is shown upside down; returns the
// larger distance from it to the two raw visible key points, truncated.
int region_centre(const _crop_results_lumatex& crop, int img_height, _point_lumatex<int>& centre);

// Font of both views; the family converted from ASCII as the hosts pass it.
QFont view_font(const std::string& family, int size);

}  // namespace palm_qt_ui
