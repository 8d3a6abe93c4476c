// The staged enrollment workflow's worker (see process_enroll.h). Every wait is
// an interruptible sleep read from the timing record between two stop points,
// so destroy() ends the worker within one poll; every host call goes through
// the shared worker state, whose callback destroy() clears, a missing callback
// ends the worker, and a stop point follows every host call (the host may have
// stopped the run, or started a new one on the shared processor, from inside
// it). When the sensor's environment ends under the run (the collection
// library's stop or start), the worker tells its host the enrollment failed,
// unless it has already told it the end, and ends.
#include "modules/workflow/process_enroll.h"

#include <boost/thread/mutex.hpp>
#include <memory>

#include "data_capture/sensor_registers.h"
#include "data_capture/timing.h"

namespace palm_workflow {

namespace {

using palm_data_capture::EXPOSURE_HIGH_REG;
using palm_data_capture::EXPOSURE_LOW_REG;
using palm_data_capture::NIR_BANK;
constexpr unsigned char REG_LAST_STAGE_MODE = 0x64;
constexpr unsigned char LAST_STAGE_MODE_ON = 0xFB;
constexpr unsigned char LAST_STAGE_MODE_OFF = 0xFF;
constexpr unsigned char LAST_STAGE_EXPOSURE = 0xFF;

// Thrown to end the worker when a step needs the host and it is gone.
struct host_gone {};

// The near-infrared sensor's last-stage mode. Entering saves the exposure it
// finds; the set-up saved is put back when the stage ends and on every other
// way out of the run (a stop, a vanished host, a failure), so that no later
// run starts in the last stage's exposure. A stop or an environment's end
// puts it back from the thread it is made on, before the capture goes (see
// worker_context::sensor_put_back); from then on the mode is not entered
// again.
class last_stage_mode {
public:
    explicit last_stage_mode(std::shared_ptr<palm_data_capture::i_data_capture> capture)
        : capture_(std::move(capture)) {}
    last_stage_mode(const last_stage_mode&) = delete;
    last_stage_mode& operator=(const last_stage_mode&) = delete;

    void enter() {
        boost::mutex::scoped_lock guard(lock_);
        if (closed_) return;
        capture_->get_register(NIR_BANK, EXPOSURE_HIGH_REG, saved_high_);
        capture_->get_register(NIR_BANK, EXPOSURE_LOW_REG, saved_low_);
        active_ = true;
        capture_->set_register(NIR_BANK, REG_LAST_STAGE_MODE, LAST_STAGE_MODE_ON);
        capture_->set_register(NIR_BANK, EXPOSURE_HIGH_REG, LAST_STAGE_EXPOSURE);
        capture_->set_register(NIR_BANK, EXPOSURE_HIGH_REG, LAST_STAGE_EXPOSURE);
    }

    void leave() {
        boost::mutex::scoped_lock guard(lock_);
        leave_locked();
    }

    void close() {
        boost::mutex::scoped_lock guard(lock_);
        closed_ = true;
        leave_locked();
    }

private:
    void leave_locked() {
        if (!active_) return;
        active_ = false;
        capture_->set_register(NIR_BANK, REG_LAST_STAGE_MODE, LAST_STAGE_MODE_OFF);
        capture_->set_register(NIR_BANK, EXPOSURE_HIGH_REG, saved_high_);
        capture_->set_register(NIR_BANK, EXPOSURE_LOW_REG, saved_low_);
    }

    const std::shared_ptr<palm_data_capture::i_data_capture> capture_;
    boost::mutex lock_;
    bool active_ = false;
    bool closed_ = false;
    unsigned char saved_high_ = 0;
    unsigned char saved_low_ = 0;
};

}  // namespace

process_enroll::enroll_state::~enroll_state() { destroy_feature_process(feature); }

process_enroll::process_enroll(const std::string& device_id, enroll_feature_count type, bool one_stage_mode)
    : i_workflow_process(device_id),
      state(std::make_shared<enroll_state>(create_feature_enroll(type))),
      one_stage(one_stage_mode) {
    if (auto capture = palm_data_capture::find_instance(device_id)) capture->enable_cam(true);
}

process_enroll::~process_enroll() { destroy(); }

void process_enroll::reset() {
    if (state && state->feature) state->feature->reset();
}

const std::vector<palm_share::frame_info>* process_enroll::get_images() const {
    static const std::vector<palm_share::frame_info> none;
    return state ? &state->images : &none;
}

palm_feature::user_palm_feature* process_enroll::get_enroll_feature() {
    return state && state->feature ? state->feature->get_features() : nullptr;
}

void process_enroll::destroy() {
    i_workflow_process::destroy();
    state.reset();
}

int process_enroll::_working_in_thread() {
    // Only the shared states and locals are used from here on.
    const std::shared_ptr<worker_context> shared = context();
    const std::shared_ptr<enroll_state> enrollment = state;
    const bool single_stage = one_stage;
    java_thread_attachment java(shared->current_callback());

    const auto host = [&shared]() -> i_workflow_callback& {
        i_workflow_callback* callback = shared->current_callback();
        if (!callback) throw host_gone();
        return *callback;
    };
    const auto tell = [&](notify_code code, int a, int b) {
        host().notify(code, a, b);
        shared->stop_point();
    };
    const auto pause = [&shared](std::chrono::milliseconds duration) {
        shared->stop_point();
        palm_data_capture::interruptible_sleep(duration);
    };
    // Set once the host has heard code 5 or 6.
    bool end_told = false;
    bool environment_ended = false;

    try {
        shared->stop_point();
        const std::shared_ptr<palm_data_capture::i_data_capture> capture = shared->capture();
        if (!capture || !enrollment || !enrollment->feature) {
            // An environment that ended just now took the capture with it.
            shared->stop_point();
            return 0;
        }
        i_feature_enroll& feature = *enrollment->feature;

        palm_share::frame_info frame;
        if (i_workflow_callback* callback = shared->current_callback())
            callback->init(WORKFLOW_FRAME_WIDTH, WORKFLOW_FRAME_HEIGHT);
        feature.reset();

        int prompt = 0;
        if (i_workflow_callback* callback = shared->current_callback()) {
            callback->notify(NOTIFY_STAGE_PROMPT, pack_stage_prompt(0), prompt);
            prompt = 1;
        }
        wait_palm_in(*shared);
        if (i_workflow_callback* callback = shared->current_callback())
            callback->notify(NOTIFY_STAGE_PROMPT, pack_stage_prompt(0), prompt++);
        shared->stop_point();

        // Set while no null frame is due: none before the first frame.
        bool null_frame_sent = true;
        bool last_stage = false;
        bool last_stage_entry = true;
        const std::shared_ptr<last_stage_mode> last_stage_setup = std::make_shared<last_stage_mode>(capture);
        // Offered to a stop, which puts it back before the capture goes (the
        // worker may be inside the host's callback then); put back here on
        // every way out.
        struct setup_hold {
            worker_context& context;
            last_stage_mode& mode;
            ~setup_hold() {
                context.offer_sensor_put_back(nullptr);
                try {
                    mode.leave();
                } catch (...) {
                }
            }
        } hold{*shared, *last_stage_setup};
        shared->offer_sensor_put_back([last_stage_setup] { last_stage_setup->close(); });
        palm_algorithm::palm_position placement = palm_algorithm::PALM_POSITION_OK;

        for (;;) {
            shared->stop_point();
            while (shared->is_suspended()) pause(palm_data_capture::get_timing().enroll_idle_poll);
            shared->stop_point();

            if (!capture->get_latest_frame(frame)) {
                if (!null_frame_sent) {
                    shared->deliver_frame(nullptr);
                    null_frame_sent = true;
                }
                continue;
            }
            frame.results = palm_struct::_crop_results{};
            tell(NOTIFY_PROGRESS, 0, pack_progress(feature.get_required_count(), feature.candidates_count()));
            shared->deliver_frame(&frame);
            shared->stop_point();

            if (!last_stage && feature.enrolling(frame, placement) == 0) {
                null_frame_sent = false;
                continue;
            }

            const int stage = feature.get_stage();
            if (stage == feature_enroll::STAGE_FINISHED && last_stage_entry) {
                last_stage_setup->enter();
                last_stage = true;
                last_stage_entry = false;
                null_frame_sent = false;
                continue;
            }
            if (stage == feature_enroll::STAGE_FINISHED) {
                enrollment->images.push_back(frame);
                if (enrollment->images.size() < LAST_STAGE_FRAMES) {
                    null_frame_sent = false;
                    continue;
                }
                last_stage_entry = true;
                last_stage_setup->leave();
                capture->enable_cam(false);
                // Finished means a template can be taken; anything else is a failure.
                end_told = true;
                if (feature.get_features())
                    tell(NOTIFY_FINISHED, 0, NOTIFY_FINISHED);
                else
                    tell(NOTIFY_FAILED, 0, NOTIFY_FAILED);
                wait_palm_remove(*shared);
                capture->enable_cam(true);
                return 0;
            }
            if (stage == feature_enroll::STAGE_FAILED) {
                capture->enable_cam(false);
                end_told = true;
                tell(NOTIFY_FAILED, 0, NOTIFY_FAILED);
                wait_palm_remove(*shared);
                capture->enable_cam(true);
                return 0;
            }

            const int prompt_stage = pack_stage_prompt(stage);
            if (!single_stage) {
                capture->enable_cam(false);
                tell(NOTIFY_STAGE_PROMPT, prompt_stage, prompt);
                wait_palm_remove(*shared);
                // A frame taken while the palm was still on is dropped.
                capture->clear_image();
                capture->enable_cam(true);
                shared->stop_point();
                tell(NOTIFY_STAGE_PROMPT, prompt_stage, prompt + 1);
                wait_palm_in(*shared);
                shared->stop_point();
            }
            tell(NOTIFY_STAGE_PROMPT, prompt_stage, prompt + 2);
            prompt += 3;
            null_frame_sent = false;
        }
    } catch (const environment_gone&) {
        environment_ended = true;
    } catch (...) {
        // The stop of destroy, a vanished host or any failure ends the worker.
    }
    // Told outside the handlers: the host may call the libraries from here.
    if (environment_ended && !end_told) {
        try {
            if (i_workflow_callback* callback = shared->current_callback())
                callback->notify(NOTIFY_FAILED, 0, NOTIFY_FAILED);
        } catch (...) {
        }
    }
    return 0;
}

}  // namespace palm_workflow
