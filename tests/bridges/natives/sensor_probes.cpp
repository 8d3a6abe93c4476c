// Test natives that give the Java tests the simulated sensor's controls and a
// native enrollment host. The sensor is installed through the device I/O seam
// of the core library the bridges use, so it replaces the demo sensor that
// VERMO_SIMULATED_SENSOR selected for the whole process.
#include <memory>
#include <mutex>

#include "bridge_tests_sensor_probe.h"
#include "data_capture/device_io.h"
#include "data_capture/timing.h"
#include "modules/common/jni_utilities.h"
#include "modules/workflow/workflow_environment.h"
#include "simulation/simulated_sensor.h"

namespace {

// The chip id given to the one node this sensor is built with.
const char* const PROBE_CHIP_ID = "0A1B2C3D4E5F6071";

// probe_lock guards fast_sensor between the install native, which writes it, and the control
// natives, which read it.
std::mutex probe_lock;
std::shared_ptr<palm_sim::simulated_sensor> fast_sensor;

// Hands out a copy of the shared pointer under the lock, so a caller keeps its sensor alive even
// if a later install replaces it.
std::shared_ptr<palm_sim::simulated_sensor> sensor() {
    std::lock_guard<std::mutex> guard(probe_lock);
    return fast_sensor;
}

}  // namespace

// The sensor is published under the lock first, then the current timing is copied and shortened,
// and set_device_io comes last, so the core library reaches this sensor only after the shorter
// waits are set.
JNIEXPORT void JNICALL Java_bridge_1tests_sensor_1probe_install_1fast_1sensor(JNIEnv*, jclass) {
    using std::chrono::milliseconds;
    palm_sim::simulated_sensor::settings settings;
    // One frame every 2 ms.
    settings.frame_period = std::chrono::microseconds(2000);
    settings.render_variants = 2;
    auto made = std::make_shared<palm_sim::simulated_sensor>(settings);
    made->add_node(palm_sim::make_sensor_node(PROBE_CHIP_ID));
    {
        std::lock_guard<std::mutex> guard(probe_lock);
        fast_sensor = made;
    }
    palm_data_capture::timing timing = palm_data_capture::get_timing();
    timing.frame_wait = milliseconds(150);
    timing.idle_poll = milliseconds(5);
    timing.enroll_idle_poll = milliseconds(5);
    timing.short_read_pause = milliseconds(5);
    timing.recovery_pause = milliseconds(20);
    timing.shut_down_pause = milliseconds(1);
    timing.version_pause = milliseconds(1);
    palm_data_capture::set_timing(timing);
    palm_data_capture::set_device_io(made);
}

JNIEXPORT void JNICALL Java_bridge_1tests_sensor_1probe_place_1palm(JNIEnv*, jclass, jint identity) {
    // Does nothing before an install, like the other controls.
    if (auto s = sensor()) {
        palm_sim::palm_scene scene;
        scene.palm_on = true;
        scene.identity = static_cast<std::uint32_t>(identity);
        s->place_palm(scene);
    }
}

JNIEXPORT void JNICALL Java_bridge_1tests_sensor_1probe_remove_1palm(JNIEnv*, jclass) {
    if (auto s = sensor()) s->remove_palm();
}

JNIEXPORT void JNICALL Java_bridge_1tests_sensor_1probe_set_1never_1calibrated(JNIEnv*, jclass, jboolean never) {
    auto s = sensor();
    if (!s) return;
    // true marks node 0 as never calibrated; false instead writes a neutral calibration into a
    // zeroed block of CALIB_BLOCK_SIZE bytes and stores it on node 0.
    if (never) {
        s->set_never_calibrated(0);
        return;
    }
    unsigned char block[palm_struct::CALIB_BLOCK_SIZE] = {};
    palm_sim::write_calib_block(palm_sim::neutral_calibration(), block);
    s->set_calib_block(0, block);
}

JNIEXPORT jboolean JNICALL Java_bridge_1tests_sensor_1probe_environment_1registered(JNIEnv* env, jclass,
                                                                                   jstring device_id) {
    // True when a workflow environment is registered under the given device id.
    return palm_workflow::find_workflow_environment(cx_string::js2s(env, device_id)) ? JNI_TRUE : JNI_FALSE;
}

