// The two hosts of an enrollment run: callback proxies that own the run's
// staged enrollment workflow, receive its worker's callbacks and forward them
// to a native `i_palm_cpp_ui_callback` or to a Java callback object. On code 5
// the proxy turns the finished template into its template string and digest.
// Deleting a proxy stops the worker first (so no callback reaches a freed
// proxy), then destroys the environment the run started, unless it ended
// before.
#pragma once

#include <jni.h>

#include <memory>
#include <string>

#include "bridges/java_host_binding.h"
#include "bridges/palm_ui_callback.h"
#include "modules/workflow/process_enroll.h"
#include "modules/workflow/workflow_environment.h"

// What both proxies own: the device, the data path and the workflow.
class palm_feature_enroll_run {
public:
    palm_feature_enroll_run(const std::string& device_id, const std::string& data_path);
    ~palm_feature_enroll_run();
    palm_feature_enroll_run(const palm_feature_enroll_run&) = delete;
    palm_feature_enroll_run& operator=(const palm_feature_enroll_run&) = delete;

    const std::string& device_id() const { return device_id_; }
    const std::string& data_path() const { return data_path_; }

    // Starts the device's environment; from here on the run's end destroys it.
    bool start_up();
    // Creates the workflow (three-stage mode), ties it to the environment's
    // end and launches it suspended behind `callback`; the caller publishes
    // the run, then calls resume().
    void launch(palm_workflow::enroll_feature_count type, palm_workflow::i_workflow_callback* callback);
    // What tells whether the environment ended under the run (the collection
    // library's stop or start); it outlives the run.
    palm_workflow::i_workflow_process::environment_tie environment_tie() const;
    void resume();
    // Deletes the workflow (its worker stopped and joined, the camera off, the
    // enrollment processor released), then destroys the environment the run
    // started, if start_up was reached and nothing ended it before.
    // Idempotent.
    void stop();

    // The template string and digest of a copy of the finished template;
    // false, both left empty, while there is none.
    bool generate_feature_template_str(std::string& fea, std::string& md5) const;

private:
    std::string device_id_;
    std::string data_path_;
    std::unique_ptr<palm_workflow::process_enroll> process_;
    std::shared_ptr<palm_workflow::workflow_environment> environment_;
    bool environment_started_ = false;
};

class palm_feature_enroll_workflow_cpp_callback_proxy : public palm_workflow::i_workflow_callback {
public:
    palm_feature_enroll_workflow_cpp_callback_proxy(const std::string& device_id, const std::string& data_path,
                                                    i_palm_cpp_ui_callback* ui);
    // Stops the run while the proxy is whole: the worker calls it until joined.
    ~palm_feature_enroll_workflow_cpp_callback_proxy() override;
    palm_feature_enroll_workflow_cpp_callback_proxy(const palm_feature_enroll_workflow_cpp_callback_proxy&) =
        delete;
    palm_feature_enroll_workflow_cpp_callback_proxy& operator=(
        const palm_feature_enroll_workflow_cpp_callback_proxy&) = delete;

    palm_feature_enroll_run& run() { return run_; }

    bool init(int width, int height) override;
    void attach(palm_share::frame_info* frame) override;
    int notify(unsigned code, int a, int b) override;

private:
    palm_feature_enroll_run run_;
    i_palm_cpp_ui_callback* ui;
};

class palm_feature_enroll_workflow_jni_callback_proxy : public palm_workflow::i_workflow_callback {
public:
    palm_feature_enroll_workflow_jni_callback_proxy(const std::string& device_id, const std::string& data_path,
                                                    JavaVM* vm);
    // Stops the run, then releases the global references.
    ~palm_feature_enroll_workflow_jni_callback_proxy() override;
    palm_feature_enroll_workflow_jni_callback_proxy(const palm_feature_enroll_workflow_jni_callback_proxy&) =
        delete;
    palm_feature_enroll_workflow_jni_callback_proxy& operator=(
        const palm_feature_enroll_workflow_jni_callback_proxy&) = delete;

    palm_feature_enroll_run& run() { return run_; }

    // Binds the callback and the five data classes; false when a class or one
    // of "init", "attach" and "notify" is missing.
    bool init_algo_classes(jobject callback);

    JavaVM* get_java_vm() override { return java_vm; }
    bool init(int width, int height) override;
    void attach(palm_share::frame_info* frame) override;
    int notify(unsigned code, int a, int b) override;

private:
    JavaVM* java_vm;
    palm_bridge::java_host_binding host;
    palm_feature_enroll_run run_;
};
