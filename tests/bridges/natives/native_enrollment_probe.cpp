// Test natives that run a native enrollment beside the Java one, through the
// enrollment library's exported functions, with a host that ignores everything.
#include "bridge_tests_sensor_probe.h"
#include "bridges/palm_enroll_bridge.h"
#include "modules/common/jni_utilities.h"

namespace {

// A host that ignores everything: the native run only has to exist.
class silent_ui : public i_palm_cpp_ui_callback {
public:
    bool init(int, int) override { return true; }
    void attach(frame_info_lumatex*, std::string, std::string) override {}
    int notify(int, int, int, std::string, std::string) override { return 0; }
};

silent_ui native_host;

}  // namespace

JNIEXPORT jint JNICALL Java_bridge_1tests_sensor_1probe_start_1native_1enrollment(JNIEnv* env, jclass,
                                                                                 jstring data_path) {
    return start_enroll("", cx_string::js2s(env, data_path), &native_host);
}

JNIEXPORT jint JNICALL Java_bridge_1tests_sensor_1probe_stop_1native_1enrollment(JNIEnv*, jclass) {
    return stop_enroll();
}
