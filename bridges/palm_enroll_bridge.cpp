// The enrollment library: exported functions for native hosts and Java natives
// of com.lumatex.q47_sdk.palm_workflow.palm_feature_enroll over the staged
// enrollment workflow. A run is one callback proxy, which owns its workflow.
// One lock serialises every entry point but the two stopped-queries, which
// read each kind's run watch under a lock of its own; the native and the Java
// run share the lock, the enroll type and the data path. A run whose
// environment the collection library ended reads as stopped.
//
// Both kinds of run use the one process-wide enrollment processor and the
// sensor, so a start answers false while a run of the other kind exists. Every
// entry point catches everything and answers its documented failure; a failed
// start leaves no run and no registered environment.
#include "bridges/palm_enroll_bridge.h"

#include <boost/thread/mutex.hpp>
#include <cstdio>
#include <memory>

#include "bridges/entry_points.h"
#include "bridges/workflow_jni_enroll_callback_proxy.h"
#include "com_lumatex_q47_sdk_palm_workflow_palm_feature_enroll.h"
#include "modules/common/jni_utilities.h"

namespace palm_enroll_lib {

namespace {

palm_workflow::entry_lock _lib_protector;
palm_workflow::enroll_feature_count _enroll_type = palm_workflow::enroll_feature_count(0);
std::string _g_data_path;
std::unique_ptr<palm_feature_enroll_workflow_cpp_callback_proxy> g_cpp_callback_proxy;
std::unique_ptr<palm_feature_enroll_workflow_jni_callback_proxy> g_p_enroll_callback_proxy;
// What the stopped-queries read of one kind of run. Not the library's lock:
// a stop holds that while it waits for the worker, whose host may be asking.
class run_watch {
public:
    void publish(const palm_workflow::i_workflow_process::environment_tie& tie) {
        boost::mutex::scoped_lock guard(lock_);
        exists_ = true;
        tie_ = tie;
    }
    void clear() {
        boost::mutex::scoped_lock guard(lock_);
        exists_ = false;
        tie_ = palm_workflow::i_workflow_process::environment_tie();
    }
    bool stopped() const {
        boost::mutex::scoped_lock guard(lock_);
        return !exists_ || tie_.ended();
    }

private:
    mutable boost::mutex lock_;
    bool exists_ = false;
    palm_workflow::i_workflow_process::environment_tie tie_;
};

run_watch cpp_run;
run_watch jni_run;

bool valid_type(unsigned type) { return type == 0 || type == 1; }

void enroll_destroy_cpp() {
    cpp_run.clear();
    g_cpp_callback_proxy.reset();
}

void enroll_destroy_jni() {
    jni_run.clear();
    g_p_enroll_callback_proxy.reset();
}

// Steps shared by both starts once the proxy exists: start the device, create
// and launch the workflow suspended, publish the run, release the worker.
template <typename Proxy>
bool start_run(std::unique_ptr<Proxy>& proxy, std::unique_ptr<Proxy>& published, run_watch& watch) {
    if (!proxy->run().start_up()) return false;
    proxy->run().launch(_enroll_type, proxy.get());
    published = std::move(proxy);
    watch.publish(published->run().environment_tie());
    published->run().resume();
    return true;
}

}  // namespace

}  // namespace palm_enroll_lib

using namespace palm_enroll_lib;
using palm_bridge::locked;
using palm_bridge::run_locked;

extern "C" {

int start_enroll(const std::string& device_id, const std::string& data_path, i_palm_cpp_ui_callback* ui) {
    if (!ui) return 0;
    return locked(_lib_protector, 0, [&] {
        if (g_p_enroll_callback_proxy) return 0;  // a Java enrollment holds the processor and the sensor
        enroll_destroy_cpp();
        _g_data_path = data_path;
        const bool started = palm_bridge::start_or_discard(
            [&] {
                std::unique_ptr<palm_feature_enroll_workflow_cpp_callback_proxy> proxy(
                    new palm_feature_enroll_workflow_cpp_callback_proxy(device_id, _g_data_path, ui));
                return start_run(proxy, g_cpp_callback_proxy, cpp_run);
            },
            [] {
                std::printf("enroll failed. startup!\n");
                std::fflush(stdout);
                enroll_destroy_cpp();
            });
        return started ? 1 : 0;
    });
}

int stop_enroll() {
    run_locked(_lib_protector, enroll_destroy_cpp);
    return 1;
}

int set_enroll_type(unsigned type) {
    if (!valid_type(type)) return 0;
    return locked(_lib_protector, 0, [&] {
        enroll_destroy_cpp();
        _enroll_type = palm_workflow::enroll_feature_count(type);
        return 1;
    });
}

int is_enroll_stopped() {
    try {
        return cpp_run.stopped() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_4; }

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM*, void*) {}

JNIEXPORT jboolean JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1enroll_start(
    JNIEnv* env, jobject, jstring device_id, jstring data_path, jobject callback) {
    if (!env || !callback) return JNI_FALSE;
    return locked(_lib_protector, JNI_FALSE, [&]() -> jboolean {
        if (g_cpp_callback_proxy) return JNI_FALSE;  // a native enrollment holds the processor and the sensor
        enroll_destroy_jni();
        return palm_bridge::java_start_or_discard(
            env,
            [&] {
                _g_data_path = cx_string::js2s(env, data_path);
                const std::string id = cx_string::js2s(env, device_id);
                JavaVM* vm = palm_bridge::calling_vm(env);
                if (!vm) return false;
                std::unique_ptr<palm_feature_enroll_workflow_jni_callback_proxy> proxy(
                    new palm_feature_enroll_workflow_jni_callback_proxy(id, _g_data_path, vm));
                return proxy->init_algo_classes(callback) && start_run(proxy, g_p_enroll_callback_proxy, jni_run);
            },
            enroll_destroy_jni);
    });
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1enroll_stop(JNIEnv*,
                                                                                             jobject) {
    run_locked(_lib_protector, enroll_destroy_jni);
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1enroll_setenrolltype(
    JNIEnv*, jobject, jint type) {
    if (type < 0 || !valid_type(static_cast<unsigned>(type))) return JNI_FALSE;
    return locked(_lib_protector, JNI_FALSE, [&]() -> jboolean {
        enroll_destroy_jni();
        _enroll_type = palm_workflow::enroll_feature_count(type);
        return JNI_TRUE;
    });
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1enroll_isstopped(JNIEnv*,
                                                                                                  jobject) {
    try {
        return jni_run.stopped() ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        return JNI_TRUE;
    }
}

}  // extern "C"
