// The entry points of the collection and enrollment libraries that the views
// call, bound at link time.
#pragma once

#include <string>

#include "bridges/palm_ui_callback.h"

extern "C" {
int start_collect(const std::string& device_id, const std::string& data_path, i_palm_cpp_ui_callback* ui);
int stop_collect();
void suspend_collect();
void resume_collect();
int is_collect_stopped();
int is_collect_suspended();

int start_enroll(const std::string& device_id, const std::string& data_path, i_palm_cpp_ui_callback* ui);
int stop_enroll();
int set_enroll_type(unsigned int type);
int is_enroll_stopped();
}
