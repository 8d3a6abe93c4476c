// The Java side of one run of an entry library: the host's callback object with
// its "init", "attach" and "notify" methods, the five Java data classes that
// mirror a frame and its crop results, and the construction of those objects
// from a workflow frame. Both entry libraries' Java proxies hold one binding.
//
// Every JNI lookup and every call into Java is followed by a check for a
// pending exception, which is cleared (and, for the host's callbacks, described
// on standard error), so a failing callback never poisons the worker thread.
#pragma once

#include <jni.h>

#include <string>

#include "algorithm/palm_image.h"
#include "algorithm/palm_struct.h"

namespace palm_bridge {

constexpr jint JAVA_VERSION_USED = JNI_VERSION_1_4;

// The JNIEnv of the calling thread when it is attached to `vm`, else null.
JNIEnv* env_of_this_thread(JavaVM* vm);

// Runs `body` with a JNIEnv of the calling thread, attaching the thread to
// `vm` for the call when it is not attached yet (a run released from a thread
// the VM does not know). Nothing runs without a VM.
template <typename Body>
void with_thread_env(JavaVM* vm, Body&& body) {
    if (!vm) return;
    if (JNIEnv* env = env_of_this_thread(vm)) {
        body(env);
        return;
    }
    void* attached = nullptr;
    if (vm->AttachCurrentThread(&attached, nullptr) != JNI_OK || !attached) return;
    body(static_cast<JNIEnv*>(attached));
    vm->DetachCurrentThread();
}

// True when a Java exception was pending; it is cleared, after being printed
// on standard error when `describe` is set.
bool clear_java_exception(JNIEnv* env, bool describe = false);

// A JNI local frame for one callback: every local reference made inside it is
// released when it ends, however the callback leaves.
class local_frame {
public:
    local_frame(JNIEnv* env, jint capacity);
    ~local_frame();
    local_frame(const local_frame&) = delete;
    local_frame& operator=(const local_frame&) = delete;

    bool ok() const { return pushed_; }

private:
    JNIEnv* env_;
    bool pushed_;
};

class java_host_binding {
public:
    enum class host_kind { collection, enrollment };

    java_host_binding() = default;
    java_host_binding(const java_host_binding&) = delete;
    java_host_binding& operator=(const java_host_binding&) = delete;

    // Takes global references to the callback and the data classes and looks up
    // the callback's methods and the constructors. Enrollment needs every class
    // and all three methods; collection needs "init", "attach" and every class
    // but crop_results, without which its frames carry no crop results. False
    // when something needed is missing, after a line on standard error that
    // names the first of it; `release` then frees what was taken.
    bool bind(JNIEnv* env, jobject callback, host_kind kind);
    // Deletes every global reference taken by `bind`.
    void release(JNIEnv* env);

    bool has_frame_class() const { return frame_info_class_ != nullptr; }

    // The host's callbacks; each describes and clears an exception it raises.
    // Without the method: init answers false, notify 0, attach does nothing.
    bool call_init(JNIEnv* env, int width, int height);
    void call_attach(JNIEnv* env, jobject frame, jstring fea, jstring md5);
    int call_notify(JNIEnv* env, int code, int a, int b, jstring fea, jstring md5);

    // A new local frame_info holding copies of both images (their own sizes)
    // and the crop results; null when the class is missing or Java fails.
    jobject create_frame_info(JNIEnv* env, const palm_share::frame_info& frame);
    // The crop_results object tree of one frame; null when a class is missing.
    jobject create_crop_result(JNIEnv* env, const palm_struct::_crop_results& crops);

private:
    // What `bind` found missing, first of all, for the line a refused start
    // prints (its data class, its constructor, or a callback method with its
    // declaration and JNI signature); empty when nothing is.
    std::string first_missing(JNIEnv* env, jclass callback_class, host_kind kind) const;
    jobject new_card_point(JNIEnv* env, const palm_struct::_point<int>& point);
    jobjectArray new_point_array(JNIEnv* env, const palm_struct::_point<int>* points, int count);
    jobject new_crop_info(JNIEnv* env, const palm_struct::crop_info& info);
    jobject new_crop_results_each(JNIEnv* env, const palm_struct::crop_results_each& each);
    jbyteArray new_image_array(JNIEnv* env, const palm_share::CYImage& image);
    jclass global_class(JNIEnv* env, const char* name);

    jobject callback_ = nullptr;
    jclass frame_info_class_ = nullptr;
    jclass crop_results_class_ = nullptr;
    jclass crop_results_each_class_ = nullptr;
    jclass crop_info_class_ = nullptr;
    jclass card_point_class_ = nullptr;
    jmethodID attach_method_ = nullptr;
    jmethodID init_method_ = nullptr;
    jmethodID notify_method_ = nullptr;
    jmethodID frame_info_constructor_ = nullptr;
    jmethodID crop_results_constructor_ = nullptr;
    jmethodID crop_results_each_constructor_ = nullptr;
    jmethodID crop_info_constructor_ = nullptr;
    jmethodID card_point_constructor_ = nullptr;
};

}  // namespace palm_bridge
