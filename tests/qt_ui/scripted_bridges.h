// Stand-ins for the collection and enrollment entry points: they record every
// call and keep the callback, so a test can play the workflow worker.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bridges/palm_ui_callback.h"

namespace scripted_bridges {

struct record {
    std::vector<std::string> calls;  // "start_collect(<id>,<path>)", "stop_collect", ...
    i_palm_cpp_ui_callback* collect_ui = nullptr;
    i_palm_cpp_ui_callback* enroll_ui = nullptr;
    int start_result = 1;
    unsigned int enroll_type = 0;
};

record& state();
void reset();

// Runs `work` on a thread of its own and waits for it, as the worker would.
void on_worker(const std::function<void()>& work);

}  // namespace scripted_bridges
