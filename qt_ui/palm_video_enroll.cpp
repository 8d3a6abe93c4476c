// The enroll view over the enrollment library's entry points. Stage prompts
// arrive as notify code 3 on the worker and are turned into texts on the GUI
// thread; progress (code 4) picks the countdown dial; codes 5 and 6 end the run.
#include "qt_ui/palm_video_enroll.h"

#include <QCloseEvent>
#include <QMutexLocker>

#include "bridges/palm_enroll_bridge.h"
#include "modules/workflow/workflow_notify.h"
#include "qt_ui/palm_view_timing.h"

namespace {

// The number of countdown dials loaded from the resources, one per picture the build draws.
constexpr int DIAL_COUNT = 10;

// Prompt per sequence number of the stage prompts; the others clear it.
const char* prompt_for(unsigned int sequence) {
    // Sequence numbers 1, 4 and 7, and any above 6, have no prompt, so the live frame or the dial
    // shows instead of text.
    switch (sequence) {
        case 0: return "请将手掌置于镜头前5~8公分处";
        case 2: return "第一次采集成功，请移开手掌。";
        case 3: return "开始第二次采集，请将手掌放置于镜头前方。";
        case 5: return "第二次采集成功，请移开手掌。";
        case 6: return "开始第三次采集，请将手掌放置于镜头前方。";
        default: return nullptr;
    }
}

// Sequence numbers at which the palm has just been placed for a stage.
bool palm_placed(int sequence) { return sequence == 1 || sequence == 4 || sequence == 7; }

}  // namespace

enroll_3_phase_view::enroll_3_phase_view(QWidget* parent, const std::string& font_family, int font_size)
    : palm_feature_enroll_view_base(parent) {
    // Wires the stage signal to its slot. Because the view lives on the GUI thread, a signal
    // emitted from the worker is queued there.
    initModuleGUI();
    setFont(palm_qt_ui::view_font(font_family, font_size));
    draw_font = font();
    for (int i = 0; i < DIAL_COUNT; ++i) dials.emplace_back(QString(":images/progress_%1.png").arg(i));
}

enroll_3_phase_view::~enroll_3_phase_view() {
    if (started && !is_enroll_stopped()) stop_enroll();
}

void enroll_3_phase_view::initModuleGUI() {
    connect(this, SIGNAL(signal_enroll_stage(uint, uint)), this, SLOT(slot_enroll_stage(uint, uint)));
}

bool enroll_3_phase_view::start(const std::string& device_id, const std::string& data_path, int enroll_type) {
    // Any earlier run is stopped first, so only one enrollment draws into the view at a time.
    stop();
    set_enroll_type(static_cast<unsigned int>(enroll_type));  // an invalid type keeps the previous one
    {
        // The state is reset under the mutex before the worker starts, so the first frame sees no
        // stale prompt, progress or finished flag.
        QMutexLocker guard(&image_mutex);
        stage_no = 0;
        progress_count = 0;
        finished = false;
    }
    started = start_enroll(device_id, data_path, static_cast<i_palm_cpp_ui_callback*>(this)) == 1;
    return started;
}

bool enroll_3_phase_view::stop() {
    const bool stopped = stop_enroll() != 0;
    started = false;
    palm_qt_ui::view_stop_pause();
    return stopped;
}

bool enroll_3_phase_view::is_stopped() { return is_enroll_stopped() != 0; }

int enroll_3_phase_view::notify(int code, int a, int b, std::string fea, std::string md5) {
    switch (code) {
        case palm_workflow::NOTIFY_STAGE_PROMPT:
            // Between placements the live frame is replaced by black, so the prompt stands on an
            // empty background. While a palm is placed (1, 4 or 7), frames keep flowing.
            if (!palm_placed(b)) attach(nullptr, "", "");
            emit signal_enroll_stage(static_cast<uint>(a), static_cast<uint>(b));
            break;
        case palm_workflow::NOTIFY_PROGRESS: {
            QMutexLocker guard(&image_mutex);
            // progress_count picks the dial that generateCameraPixmap draws over each later frame.
            progress_count = palm_workflow::candidates_of_progress(b);
            break;
        }
        case palm_workflow::NOTIFY_FINISHED:
        case palm_workflow::NOTIFY_FAILED:
            {
                QMutexLocker guard(&image_mutex);
                // finished is set before the last empty attach, so that repaint shows black with
                // no dial or prompt.
                finished = true;
            }
            attach(nullptr, "", "");
            // fea and md5 pass through as the library sent them.
            emit signal_enroll_finish(static_cast<unsigned int>(code), fea, md5);
            break;
        default:
            break;
    }
    return 0;
}

void enroll_3_phase_view::slot_enroll_stage(uint, uint lParam) {
    // Runs on the GUI thread. The prompt is stored for generateCameraPixmap, which draws it on
    // every image it produces until the next stage clears it.
    const char* prompt = prompt_for(lParam);
    {
        QMutexLocker guard(&image_mutex);
        stage_no = lParam;
        prompt_text = prompt ? QString::fromUtf8(prompt) : QString();
    }
    // The empty attach redraws at once on the GUI thread, so the prompt appears without waiting
    // for a frame.
    if (prompt) attach(nullptr, "", "");
    setCurrentShowPixmap();
}

bool enroll_3_phase_view::generateCameraPixmap() {
    palm_feature_enroll_view_base::generateCameraPixmap();
    // After the run ends, or before an image exists, only the base's frame is shown.
    if (finished || show_image.isNull()) return true;
    if (prompt_text.isEmpty()) {
        // For example, progress_count 3 shows dial 3, and 10 shows the last dial (9). A negative
        // count becomes a huge unsigned value, so no dial is drawn.
        const unsigned int count = static_cast<unsigned int>(progress_count);
        if (count <= static_cast<unsigned int>(DIAL_COUNT))
            palm_qt_ui::draw_centred_picture(show_image, dials[count == DIAL_COUNT ? DIAL_COUNT - 1 : count]);
    } else {
        palm_qt_ui::draw_centred_text(show_image, draw_font, prompt_text);
    }
    return true;
}

void enroll_3_phase_view::show_finish_enroll(bool ok) {
    {
        QMutexLocker guard(&image_mutex);
        // The text is drawn straight over the current image, under the same mutex the worker draws
        // under; a frame attached later redraws show_image and covers it.
        if (!show_image.isNull())
            palm_qt_ui::draw_centred_text(show_image, draw_font,
                                          QString::fromUtf8(ok ? "注册成功！" : "注册失败！"));
    }
    setCurrentShowPixmap();
}

void enroll_3_phase_view::closeEvent(QCloseEvent* event) {
    // Closing the window ends the enrollment run before the widget closes.
    stop();
    QWidget::closeEvent(event);
}
