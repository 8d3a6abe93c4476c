// Enrollment proxies. Every frame reaches the host without strings (its
// progress comes with notify code 4 before it); the finished template, taken
// from the workflow on code 5, reaches it as template string and digest.
#include "bridges/workflow_jni_enroll_callback_proxy.h"

#include <new>

#include "algorithm/template_string.h"
#include "algorithm/user_palm_feature.h"
#include "bridges/bridge_diagnostics.h"
#include "bridges/frame_hand_over.h"
#include "modules/common/jni_utilities.h"

namespace {

using palm_workflow::NOTIFY_FINISHED;

// Local references of one Java callback: a frame with its arrays and crop
// results tree (freed as it is built), or the two strings of a notify.
constexpr jint CALLBACK_LOCAL_CAPACITY = 64;

}  // namespace

palm_feature_enroll_run::palm_feature_enroll_run(const std::string& device_id, const std::string& data_path)
    : device_id_(device_id), data_path_(data_path) {}

palm_feature_enroll_run::~palm_feature_enroll_run() { stop(); }

bool palm_feature_enroll_run::start_up() {
    environment_ = palm_workflow::get_workflow_environment(device_id_, data_path_);
    environment_started_ = true;
    return environment_ && environment_->start_up(0);
}

void palm_feature_enroll_run::launch(palm_workflow::enroll_feature_count type,
                                     palm_workflow::i_workflow_callback* callback) {
    process_.reset(new palm_workflow::process_enroll(device_id_, type, false));
    // Before the worker runs: an end that came since the start-up marks it at once.
    if (environment_) environment_->tie_run(process_->tie_to_environment());
    process_->init(callback);
    process_->launch(true);
}

palm_workflow::i_workflow_process::environment_tie palm_feature_enroll_run::environment_tie() const {
    return process_ ? process_->tie_to_environment() : palm_workflow::i_workflow_process::environment_tie();
}

void palm_feature_enroll_run::resume() {
    if (process_) process_->resume();
}

void palm_feature_enroll_run::stop() {
    // The worker is joined before the pointer changes: it reads the workflow
    // on code 5 until then.
    if (process_) process_->destroy();
    process_.reset();
    if (environment_started_) {
        environment_started_ = false;
        // Only the run's own environment: when the collection library has
        // ended it, one registered since belongs to a collection started
        // after that.
        if (environment_)
            palm_workflow::destroy_workflow_environment(environment_);
        else
            palm_workflow::destroy_workflow_environment(device_id_);
    }
    environment_.reset();
}

bool palm_feature_enroll_run::generate_feature_template_str(std::string& fea, std::string& md5) const {
    const palm_feature::user_palm_feature* finished = process_ ? process_->get_enroll_feature() : nullptr;
    if (!finished) return false;
    const palm_feature::user_palm_feature copy(*finished);
    return crypt_feature(copy, fea, md5);
}

palm_feature_enroll_workflow_cpp_callback_proxy::palm_feature_enroll_workflow_cpp_callback_proxy(
    const std::string& device_id, const std::string& data_path, i_palm_cpp_ui_callback* ui_callback)
    : run_(device_id, data_path), ui(ui_callback) {}

palm_feature_enroll_workflow_cpp_callback_proxy::~palm_feature_enroll_workflow_cpp_callback_proxy() {
    palm_bridge::guarded_callback("enroll stop", 0, [&] {
        run_.stop();
        return 0;
    });
}

bool palm_feature_enroll_workflow_cpp_callback_proxy::init(int width, int height) {
    return palm_bridge::guarded_callback("enroll init", false, [&] { return ui->init(width, height); });
}

void palm_feature_enroll_workflow_cpp_callback_proxy::attach(palm_share::frame_info* frame) {
    palm_bridge::guarded_callback("enroll attach", 0, [&] {
        if (!frame) {
            ui->attach(nullptr, std::string(), std::string());
            return 0;
        }
        std::unique_ptr<frame_info_lumatex> record = palm_bridge::make_frame_info_lumatex(*frame);
        if (!record) throw std::bad_alloc();
        ui->attach(record.get(), std::string(), std::string());
        return 0;
    });
}

int palm_feature_enroll_workflow_cpp_callback_proxy::notify(unsigned code, int a, int b) {
    return palm_bridge::guarded_callback("enroll notify", 0, [&] {
        std::string fea;
        std::string md5;
        if (code == NOTIFY_FINISHED) run_.generate_feature_template_str(fea, md5);
        return ui->notify(static_cast<int>(code), a, b, fea, md5);
    });
}

palm_feature_enroll_workflow_jni_callback_proxy::palm_feature_enroll_workflow_jni_callback_proxy(
    const std::string& device_id, const std::string& data_path, JavaVM* vm)
    : java_vm(vm), run_(device_id, data_path) {}

palm_feature_enroll_workflow_jni_callback_proxy::~palm_feature_enroll_workflow_jni_callback_proxy() {
    palm_bridge::guarded_callback("enroll stop", 0, [&] {
        run_.stop();
        return 0;
    });
    palm_bridge::with_thread_env(java_vm, [this](JNIEnv* env) { host.release(env); });
}

bool palm_feature_enroll_workflow_jni_callback_proxy::init_algo_classes(jobject callback) {
    JNIEnv* env = palm_bridge::env_of_this_thread(java_vm);
    return host.bind(env, callback, palm_bridge::java_host_binding::host_kind::enrollment);
}

bool palm_feature_enroll_workflow_jni_callback_proxy::init(int width, int height) {
    return palm_bridge::guarded_callback("enroll init", false, [&] {
        return host.call_init(palm_bridge::env_of_this_thread(java_vm), width, height);
    });
}

void palm_feature_enroll_workflow_jni_callback_proxy::attach(palm_share::frame_info* frame) {
    palm_bridge::guarded_callback("enroll attach", 0, [&] {
        JNIEnv* env = palm_bridge::env_of_this_thread(java_vm);
        palm_bridge::local_frame references(env, CALLBACK_LOCAL_CAPACITY);
        if (!references.ok()) return 0;
        jobject record = nullptr;
        if (frame) {
            record = host.create_frame_info(env, *frame);
            if (!record) return 0;  // a frame Java could not take is dropped
        }
        host.call_attach(env, record, nullptr, nullptr);
        return 0;
    });
}

int palm_feature_enroll_workflow_jni_callback_proxy::notify(unsigned code, int a, int b) {
    return palm_bridge::guarded_callback("enroll notify", 0, [&] {
        JNIEnv* env = palm_bridge::env_of_this_thread(java_vm);
        palm_bridge::local_frame references(env, CALLBACK_LOCAL_CAPACITY);
        if (!references.ok()) return 0;
        jstring fea = nullptr;
        jstring md5 = nullptr;
        std::string text;
        std::string digest;
        if (code == NOTIFY_FINISHED && run_.generate_feature_template_str(text, digest)) {
            fea = cx_string::str2jstring(env, text);
            md5 = cx_string::str2jstring(env, digest);
        }
        return host.call_notify(env, static_cast<int>(code), a, b, fea, md5);
    });
}
