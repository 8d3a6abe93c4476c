// Scripted entry points for the view tests.
#include "tests/qt_ui/scripted_bridges.h"

#include <mutex>
#include <thread>

#include "bridges/palm_collect_bridge.h"
#include "bridges/palm_enroll_bridge.h"

namespace scripted_bridges {

namespace {
// Serialises reset and note, which a test may call from its own thread and from a thread started
// by on_worker.
std::mutex g_lock;
}

// A function-local static, so the record is built on first use whatever order the test's static
// objects are set up in.
record& state() {
    static record r;
    return r;
}

void reset() {
    std::lock_guard<std::mutex> guard(g_lock);
    state() = record();
}

// Because the thread is joined before returning, every call `work` makes into a callback has been
// issued by the time on_worker returns.
void on_worker(const std::function<void()>& work) { std::thread(work).join(); }

namespace {
void note(const std::string& call) {
    std::lock_guard<std::mutex> guard(g_lock);
    state().calls.push_back(call);
}
}  // namespace

}  // namespace scripted_bridges

using scripted_bridges::state;

extern "C" {

int start_collect(const std::string& device_id, const std::string& data_path, i_palm_cpp_ui_callback* ui) {
    scripted_bridges::note("start_collect(" + device_id + "," + data_path + ")");
    // A null callback or a start_result other than 1 makes the start return 0 and keeps whatever
    // callback was held before; a test sets start_result to script a refused start.
    if (!ui || state().start_result != 1) return 0;
    state().collect_ui = ui;
    return 1;
}
int stop_collect() {
    scripted_bridges::note("stop_collect");
    state().collect_ui = nullptr;
    return 1;
}
void suspend_collect() { scripted_bridges::note("suspend_collect"); }
void resume_collect() { scripted_bridges::note("resume_collect"); }
// Reports stopped whenever no callback is held: before any start and after stop_collect.
int is_collect_stopped() { return state().collect_ui == nullptr; }
int is_collect_suspended() { return 0; }

int start_enroll(const std::string& device_id, const std::string& data_path, i_palm_cpp_ui_callback* ui) {
    scripted_bridges::note("start_enroll(" + device_id + "," + data_path + ")");
    if (!ui || state().start_result != 1) return 0;
    state().enroll_ui = ui;
    return 1;
}
int stop_enroll() {
    scripted_bridges::note("stop_enroll");
    state().enroll_ui = nullptr;
    return 1;
}
int set_enroll_type(unsigned int type) {
    scripted_bridges::note("set_enroll_type(" + std::to_string(type) + ")");
    // Only types 0 and 1 are taken; 7, for example, returns 0 and leaves the earlier enroll_type
    // for the test to read back.
    if (type > 1) return 0;
    state().enroll_type = type;
    return 1;
}
int is_enroll_stopped() { return state().enroll_ui == nullptr; }
}
