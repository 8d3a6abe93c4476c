// The two hosts of a collection run: the callback proxies the device's identify
// workflow calls on its worker thread for every frame. Each extracts one palm
// feature from the frame with the process-wide login processor, turns it into
// a template string and digest, and hands the frame with both to its host: a
// native `i_palm_cpp_ui_callback` or a Java callback object.
#pragma once

#include <jni.h>

#include <string>

#include "bridges/java_host_binding.h"
#include "bridges/palm_ui_callback.h"
#include "modules/workflow/workflow_environment.h"

namespace palm_workflow {
class feature_login;
}

// Native host. Holds the process-wide login processor while it lives.
class palm_feature_collect_workflow_cpp_callback_proxy : public palm_workflow::i_workflow_callback {
public:
    palm_feature_collect_workflow_cpp_callback_proxy(i_palm_cpp_ui_callback* ui,
                                                     palm_workflow::feature_login* login);
    ~palm_feature_collect_workflow_cpp_callback_proxy() override;
    palm_feature_collect_workflow_cpp_callback_proxy(const palm_feature_collect_workflow_cpp_callback_proxy&) =
        delete;
    palm_feature_collect_workflow_cpp_callback_proxy& operator=(
        const palm_feature_collect_workflow_cpp_callback_proxy&) = delete;

    bool init(int width, int height) override;
    void attach(palm_share::frame_info* frame) override;
    int notify(unsigned code, int a, int b) override;

private:
    i_palm_cpp_ui_callback* ui;
    palm_workflow::feature_login* feature_login;
};

// Java host. Made on the thread of the Java start, which binds the callback;
// used on the worker thread, which the workflow attaches to `java_vm`.
class palm_feature_collect_workflow_jni_callback_proxy : public palm_workflow::i_workflow_callback {
public:
    explicit palm_feature_collect_workflow_jni_callback_proxy(JavaVM* vm);
    // Releases the processor and the global references.
    ~palm_feature_collect_workflow_jni_callback_proxy() override;
    palm_feature_collect_workflow_jni_callback_proxy(const palm_feature_collect_workflow_jni_callback_proxy&) =
        delete;
    palm_feature_collect_workflow_jni_callback_proxy& operator=(
        const palm_feature_collect_workflow_jni_callback_proxy&) = delete;

    // Binds the callback object and the data classes (see java_host_binding);
    // false when "init", "attach" or a needed class is missing.
    bool init_algo_classes(jobject callback);
    void set_feature_login(palm_workflow::feature_login* login) { feature_login = login; }

    JavaVM* get_java_vm() override { return java_vm; }
    bool init(int width, int height) override;
    void attach(palm_share::frame_info* frame) override;
    int notify(unsigned code, int a, int b) override;

private:
    JavaVM* java_vm;
    palm_bridge::java_host_binding host;
    palm_workflow::feature_login* feature_login = nullptr;
};
