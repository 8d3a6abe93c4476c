// The notify codes a workflow sends through i_workflow_callback::notify(code,
// a, b) (palm_workflow_process.h), with the packing of their arguments, for
// the workflows that send them and every host that reads them (the entry
// libraries' proxies, the Qt views, the Windows views and controls). The
// identify workflow sends none; the enrollment workflow sends:
//   3 stage prompt  a = stage << 16 | 3, b = prompt counter
//   4 progress      a = 0, b = required count | candidates << 16
//   5 finished      a = 0, b = 5
//   6 failed        a = 0, b = 6 (also when the sensor's environment ended
//                   under a run tied to it)
#pragma once

namespace palm_workflow {

enum notify_code : unsigned {
    NOTIFY_STAGE_PROMPT = 3,
    NOTIFY_PROGRESS = 4,
    NOTIFY_FINISHED = 5,
    NOTIFY_FAILED = 6,
};

// Argument a of a stage prompt, and the stage it names.
constexpr int pack_stage_prompt(int stage) { return stage << 16 | NOTIFY_STAGE_PROMPT; }
constexpr int stage_of_prompt(int a) { return static_cast<int>(static_cast<unsigned>(a) >> 16); }

// Argument b of a progress report: the frames the stage needs in the lower 16
// bits, the candidates it holds in the upper.
constexpr int pack_progress(int required_count, int candidates) { return required_count | candidates << 16; }
constexpr int required_of_progress(int b) { return b & 0xFFFF; }
constexpr int candidates_of_progress(int b) { return static_cast<int>(static_cast<unsigned>(b) >> 16); }

}  // namespace palm_workflow
