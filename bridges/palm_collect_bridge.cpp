// The collection library: exported functions for native hosts and Java natives
// of com.lumatex.q47_sdk.palm_workflow.palm_feature_collect over the device's
// identify workflow. A run is one callback proxy. One lock serialises every
// entry point, queries included; the native and the Java run share the stored
// device id and data path, and every start or stop first ends the environment
// of the stored id (whether or not a run of its kind exists).
//
// Every entry point catches everything and answers its documented failure. A
// failed start, of either kind, leaves no run of its kind and no registered
// environment. Queries, suspend and resume only look environments up; they
// never create one.
#include "bridges/palm_collect_bridge.h"

#include <memory>

#include "algorithm/palm_feature_manager.h"
#include "bridges/entry_points.h"
#include "bridges/workflow_jni_collect_callback_proxy.h"
#include "com_lumatex_q47_sdk_palm_workflow_palm_feature_collect.h"
#include "modules/common/jni_utilities.h"

namespace palm_feature_collect {

namespace {

palm_workflow::entry_lock _lib_protector;
std::string _g_device_id;
std::string _g_data_path;
std::unique_ptr<palm_feature_collect_workflow_cpp_callback_proxy> g_cpp_collect_callback_proxy;
std::unique_ptr<palm_feature_collect_workflow_jni_callback_proxy> g_p_collect_callback_proxy;

// The environment is destroyed before the proxy, so that its identify
// workflow's worker has been joined before its callback goes away.
void collect_destroy_cpp() {
    palm_workflow::destroy_workflow_environment(_g_device_id);
    _g_device_id.clear();
    g_cpp_collect_callback_proxy.reset();
}

void collect_destroy_jni() {
    palm_workflow::destroy_workflow_environment(_g_device_id);
    _g_device_id.clear();
    g_p_collect_callback_proxy.reset();
}

// Starts the device and its identify workflow with `proxy` as the host. The
// enrollment library may destroy the environment meanwhile: the start then
// fails, or starts a workflow that the destroy ends.
bool start_identify(const std::string& device_id, const std::string& data_path,
                    palm_workflow::i_workflow_callback* proxy) {
    const std::shared_ptr<palm_workflow::workflow_environment> environment =
        palm_workflow::get_workflow_environment(device_id, data_path);
    return environment && environment->start_up(0) && environment->create_identify_workflow(0, proxy, true);
}

// `use` of the current workflow of the stored device, or of null: the
// enrollment library's stop may end the environment at any time, but not
// while the workflow is in use here.
template <typename Use>
auto with_current_workflow(Use&& use) {
    return palm_workflow::use_current_workflow(_g_device_id, use);
}

bool is_stopped(bool run_exists) {
    return !run_exists || with_current_workflow([](palm_workflow::i_login_interface* workflow) { return !workflow; });
}

bool is_suspended() {
    return with_current_workflow(
        [](palm_workflow::i_login_interface* workflow) { return !workflow || workflow->is_suspended(); });
}

// The wait for a frame hand-over in progress is left to the caller: the
// host's attach may call any entry point, and those take the library's lock.
palm_workflow::i_workflow_process::hand_over_wait suspend() {
    return with_current_workflow([](palm_workflow::i_login_interface* workflow) {
        return workflow ? workflow->suspend_deferred() : palm_workflow::i_workflow_process::hand_over_wait();
    });
}

void resume() {
    with_current_workflow([](palm_workflow::i_login_interface* workflow) {
        if (workflow) workflow->resume();
    });
}

}  // namespace

}  // namespace palm_feature_collect

using namespace palm_feature_collect;
using palm_bridge::locked;
using palm_bridge::run_locked;

extern "C" {

int start_collect(const std::string& device_id, const std::string& data_path, i_palm_cpp_ui_callback* ui) {
    if (!ui) return 0;
    return locked(_lib_protector, 0, [&] {
        const bool started = palm_bridge::start_or_discard(
            [&] {
                collect_destroy_cpp();
                _g_data_path = data_path;
                _g_device_id = device_id;
                g_cpp_collect_callback_proxy.reset(
                    new palm_feature_collect_workflow_cpp_callback_proxy(ui, palm_workflow::create_feature_login()));
                return start_identify(device_id, data_path, g_cpp_collect_callback_proxy.get());
            },
            collect_destroy_cpp);
        return started ? 1 : 0;
    });
}

int stop_collect() {
    run_locked(_lib_protector, collect_destroy_cpp);
    return 1;
}

void suspend_collect() {
    palm_workflow::i_workflow_process::hand_over_wait pending;
    run_locked(_lib_protector, [&] { pending = suspend(); });
    try {
        pending.wait();  // outside the lock
    } catch (...) {
    }
}

void resume_collect() { run_locked(_lib_protector, resume); }

int is_collect_stopped() {
    return locked(_lib_protector, 1, [] { return is_stopped(g_cpp_collect_callback_proxy != nullptr) ? 1 : 0; });
}

int is_collect_suspended() {
    return locked(_lib_protector, 1, [] { return is_suspended() ? 1 : 0; });
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM*, void*) { return JNI_VERSION_1_4; }

JNIEXPORT void JNICALL JNI_OnUnload(JavaVM*, void*) {}

JNIEXPORT jboolean JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1collect_start(
    JNIEnv* env, jobject, jstring device_id, jstring data_path, jobject callback) {
    if (!env || !callback) return JNI_FALSE;
    return locked(_lib_protector, JNI_FALSE, [&] {
        return palm_bridge::java_start_or_discard(
            env,
            [&] {
                collect_destroy_jni();
                _g_data_path = cx_string::js2s(env, data_path);
                _g_device_id = cx_string::js2s(env, device_id);
                JavaVM* vm = palm_bridge::calling_vm(env);
                if (!vm) return false;
                g_p_collect_callback_proxy.reset(new palm_feature_collect_workflow_jni_callback_proxy(vm));
                if (!g_p_collect_callback_proxy->init_algo_classes(callback)) return false;
                g_p_collect_callback_proxy->set_feature_login(palm_workflow::create_feature_login());
                return start_identify(_g_device_id, _g_data_path, g_p_collect_callback_proxy.get());
            },
            collect_destroy_jni);
    });
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1collect_stop(JNIEnv*,
                                                                                               jobject) {
    run_locked(_lib_protector, collect_destroy_jni);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1collect_suspend(JNIEnv*, jobject) {
    suspend_collect();
}

JNIEXPORT void JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1collect_resume(JNIEnv*, jobject) {
    resume_collect();
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1collect_isstopped(JNIEnv*,
                                                                                                    jobject) {
    return locked(_lib_protector, JNI_TRUE, [] {
        return is_stopped(g_p_collect_callback_proxy != nullptr) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jboolean JNICALL Java_com_lumatex_q47_1sdk_palm_1workflow_palm_1feature_1collect_issuspended(JNIEnv*,
                                                                                                      jobject) {
    return locked(_lib_protector, JNI_TRUE, [] { return is_suspended() ? JNI_TRUE : JNI_FALSE; });
}

}  // extern "C"
