// The staged enrollment workflow: a workflow process whose worker guides the
// user through the stages of the enrollment processor. It waits for a palm,
// feeds every frame to the processor with a progress report before it, and at
// each stage change switches the camera off, asks for the palm to be removed,
// switches the camera on and asks for it again. When the processor has its
// template the worker keeps six more frames under a changed near-infrared
// setting, restores the setting and reports the finished enrollment (or the
// failure) to its host, then ends. A run tied to its sensor's environment
// (tie_to_environment) reports a failure and ends when that environment ends
// under it, unless it had reported its end already. The notify codes it sends
// and their arguments: workflow_notify.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algorithm/palm_feature_manager.h"
#include "modules/workflow/palm_workflow_process.h"
#include "modules/workflow/workflow_notify.h"

namespace palm_workflow {

class process_enroll : public i_workflow_process {
public:
    // Frames the last stage keeps under the changed near-infrared setting.
    static constexpr size_t LAST_STAGE_FRAMES = 6;

    // Takes the process-wide enrollment processor (an existing one is reused
    // whatever its type) and switches the camera on.
    process_enroll(const std::string& device_id, enroll_feature_count type, bool one_stage);
    ~process_enroll() override;

    // Restarts the processor's enrollment.
    void reset() override;
    // The frames kept during the last stage (nothing in the system reads them).
    virtual const std::vector<palm_share::frame_info>* get_images() const;

    // The finished template, or null while there is none (or no processor).
    palm_feature::user_palm_feature* get_enroll_feature();
    // Stops the worker (camera off) and lets go of the processor.
    void destroy();

    int _working_in_thread() override;

private:
    // What the worker shares with this object. A worker left running after
    // the join limit keeps it, so the processor stays alive until that worker
    // ends; its last owner releases the processor.
    struct enroll_state {
        explicit enroll_state(i_feature_enroll* processor) : feature(processor) {}
        ~enroll_state();
        enroll_state(const enroll_state&) = delete;
        enroll_state& operator=(const enroll_state&) = delete;

        i_feature_enroll* const feature;
        std::vector<palm_share::frame_info> images;
    };

    std::shared_ptr<enroll_state> state;
    const bool one_stage;
};

}  // namespace palm_workflow
