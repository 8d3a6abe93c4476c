// The enrollment library's native interface: one staged palm enrollment on a
// sensor for a native host (the Qt enroll view). The host's callbacks run on
// the enrollment's worker thread: stage prompts (notify code 3), progress
// before every frame (code 4), every frame (attach, with empty strings), then
// code 5 with the finished template's template string and digest, or code 6
// when the enrollment failed (the codes' arguments: bridges/palm_ui_callback.h). The run stays until stop_enroll, set_enroll_type
// or the next start_enroll. The Java natives of
// com.lumatex.q47_sdk.palm_workflow.palm_feature_enroll keep their own run and
// share the lock, the enroll type and the data path; only one of the two kinds
// of run exists at a time (they share the enrollment processor and the sensor).
//
// The string parameters are standard-library references: only hosts built
// against the same standard library call these functions.
#pragma once

#include <string>

#include "bridges/palm_ui_callback.h"

#ifndef PALM_BRIDGE_EXPORT
#define PALM_BRIDGE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// 1 once the enrollment's worker runs; 0 on failure (at once for a null `ui`,
// or while a Java enrollment exists). Ends the previous native run first. An
// empty device id names the default sensor.
PALM_BRIDGE_EXPORT int start_enroll(const std::string& device_id, const std::string& data_path,
                                    i_palm_cpp_ui_callback* ui);
// Ends the native run; always 1.
PALM_BRIDGE_EXPORT int stop_enroll();
// Type 0 (a 25-cell template) or 1 (5 cells) for the next start: ends the
// native run, stores the type and answers 1. Any other value answers 0 and
// changes nothing.
PALM_BRIDGE_EXPORT int set_enroll_type(unsigned type);
// 1 when no native run exists (a finished run exists until it is stopped), or
// when the collection library's stop or start has ended the sensor's
// environment under it: such a run's host hears code 6 then, unless it had
// heard 5 or 6 already, and the run stays until it is stopped.
PALM_BRIDGE_EXPORT int is_enroll_stopped();
}
