// The algorithm interfaces of the core and their process-wide instances. Each
// interface, with its getter, is declared in its component's header; this header
// gathers them for callers that use several.
#pragma once

#include "algorithm/debug_interface.h"
#include "algorithm/cmos_judge.h"
#include "algorithm/feature_match.h"
#include "algorithm/feature_extract.h"
#include "algorithm/palm_crop.h"
#include "algorithm/palm_precheck.h"
#include "algorithm/Calib.h"
#include "algorithm/user_interactive.h"
#include "algorithm/palm_feature_manager.h"
