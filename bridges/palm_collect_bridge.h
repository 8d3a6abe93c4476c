// The collection library's native interface: live palm feature collection on
// one sensor for a native host (the Qt collect view). Each frame reaches the
// host's `attach` on the collection's worker thread with the template string
// and template digest of its one-cell feature (empty when none was extracted),
// or as a null frame when no frame came. One lock serialises every function;
// the Java natives of com.lumatex.q47_sdk.palm_workflow.palm_feature_collect
// share it and the stored device id, and keep their own run.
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

// 1 once the device's identify workflow runs with `ui` as its host; 0 on
// failure (a null `ui` at once, without ending the current run). Ends the
// previous run first. An empty device id names the default sensor.
PALM_BRIDGE_EXPORT int start_collect(const std::string& device_id, const std::string& data_path,
                                     i_palm_cpp_ui_callback* ui);
// Ends the run and the stored device's environment; always 1.
PALM_BRIDGE_EXPORT int stop_collect();
PALM_BRIDGE_EXPORT void suspend_collect();
PALM_BRIDGE_EXPORT void resume_collect();
// 1 when there is no current workflow or no native run.
PALM_BRIDGE_EXPORT int is_collect_stopped();
// 1 when suspended or when there is no current workflow.
PALM_BRIDGE_EXPORT int is_collect_suspended();
}
