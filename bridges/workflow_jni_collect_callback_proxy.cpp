// Collection proxies: per frame, one feature from the login processor (pre-check,
// placement, palm regions under a 45-degree tilt limit, print and vein codes),
// wrapped in a one-cell template whose template string (1,032 characters) and
// digest go to the host with a copy of the frame. The copy is made after the
// extraction, so the host sees the crop results it wrote into the frame.
#include "bridges/workflow_jni_collect_callback_proxy.h"

#include <memory>
#include <new>

#include "algorithm/palm_feature_manager.h"
#include "algorithm/template_string.h"
#include "algorithm/user_palm_feature.h"
#include "bridges/bridge_diagnostics.h"
#include "bridges/frame_hand_over.h"
#include "modules/common/jni_utilities.h"

namespace {

// Local references one Java attach makes: two arrays, the frame, two strings
// and the crop results tree, which frees its parts as it goes.
constexpr jint ATTACH_LOCAL_CAPACITY = 64;

// The template string and digest of the frame's one-cell feature; both stay
// empty when no feature could be extracted.
void frame_feature_text(palm_workflow::feature_login* login, palm_share::frame_info& frame, std::string& fea,
                        std::string& md5) {
    if (!login) return;
    palm_workflow::feature_cell cell;
    palm_algorithm::palm_position placement;
    if (!login->feature_extract(frame, cell, placement)) return;
    palm_feature::user_palm_feature one_cell;
    one_cell.add(cell);
    crypt_feature(one_cell, fea, md5);
}

}  // namespace

palm_feature_collect_workflow_cpp_callback_proxy::palm_feature_collect_workflow_cpp_callback_proxy(
    i_palm_cpp_ui_callback* ui_callback, palm_workflow::feature_login* login)
    : ui(ui_callback), feature_login(login) {}

palm_feature_collect_workflow_cpp_callback_proxy::~palm_feature_collect_workflow_cpp_callback_proxy() {
    palm_workflow::destroy_feature_process(feature_login);
}

bool palm_feature_collect_workflow_cpp_callback_proxy::init(int width, int height) {
    return palm_bridge::guarded_callback("collect init", false, [&] { return ui->init(width, height); });
}

void palm_feature_collect_workflow_cpp_callback_proxy::attach(palm_share::frame_info* frame) {
    palm_bridge::guarded_callback("collect attach", 0, [&] {
        if (!frame) {
            ui->attach(nullptr, std::string(), std::string());
            return 0;
        }
        std::string fea;
        std::string md5;
        frame_feature_text(feature_login, *frame, fea, md5);
        std::unique_ptr<frame_info_lumatex> record = palm_bridge::make_frame_info_lumatex(*frame);
        if (!record) throw std::bad_alloc();
        ui->attach(record.get(), fea, md5);
        return 0;
    });
}

int palm_feature_collect_workflow_cpp_callback_proxy::notify(unsigned code, int a, int b) {
    return palm_bridge::guarded_callback("collect notify", 0, [&] {
        return ui->notify(static_cast<int>(code), a, b, std::string(), std::string());
    });
}

palm_feature_collect_workflow_jni_callback_proxy::palm_feature_collect_workflow_jni_callback_proxy(JavaVM* vm)
    : java_vm(vm) {}

palm_feature_collect_workflow_jni_callback_proxy::~palm_feature_collect_workflow_jni_callback_proxy() {
    palm_workflow::destroy_feature_process(feature_login);
    palm_bridge::with_thread_env(java_vm, [this](JNIEnv* env) { host.release(env); });
}

bool palm_feature_collect_workflow_jni_callback_proxy::init_algo_classes(jobject callback) {
    JNIEnv* env = palm_bridge::env_of_this_thread(java_vm);
    return host.bind(env, callback, palm_bridge::java_host_binding::host_kind::collection);
}

bool palm_feature_collect_workflow_jni_callback_proxy::init(int width, int height) {
    return palm_bridge::guarded_callback("collect init", false, [&] {
        return host.call_init(palm_bridge::env_of_this_thread(java_vm), width, height);
    });
}

void palm_feature_collect_workflow_jni_callback_proxy::attach(palm_share::frame_info* frame) {
    palm_bridge::guarded_callback("collect attach", 0, [&] {
        JNIEnv* env = palm_bridge::env_of_this_thread(java_vm);
        palm_bridge::local_frame references(env, ATTACH_LOCAL_CAPACITY);
        if (!references.ok()) return 0;
        jobject record = nullptr;
        jstring fea = nullptr;
        jstring md5 = nullptr;
        if (frame) {
            std::string text;
            std::string digest;
            frame_feature_text(feature_login, *frame, text, digest);
            if (!text.empty()) {
                fea = cx_string::str2jstring(env, text);
                md5 = cx_string::str2jstring(env, digest);
            }
            record = host.create_frame_info(env, *frame);
            // A frame Java could not take is dropped rather than sent as "no frame".
            if (!record) return 0;
        }
        host.call_attach(env, record, fea, md5);
        return 0;
    });
}

int palm_feature_collect_workflow_jni_callback_proxy::notify(unsigned, int, int) {
    return 0;  // the identify workflow never notifies
}
