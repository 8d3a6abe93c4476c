// The view library's two factories. The caller owns the returned widget (or
// hands it to Qt's parent-child ownership). Hosts that connect the feature and
// finish signals across threads register std::string as the Qt metatype
// "std::string" first: the library registers none itself.
#pragma once

#include "qt_ui/i_feature_collect_view.h"
#include "qt_ui/i_feature_enroll_view.h"

i_feature_collect_view* create_feature_collect_view(QWidget* parent);
i_feature_enroll_view* create_feature_enroll_view(QWidget* parent);
