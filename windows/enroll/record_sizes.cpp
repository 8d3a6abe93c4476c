// Sizes of the records the enrollment control exchanges with its host, the
// sensor and the matching library, fixed at compile time for both trees. The
// 32-bit deliverable cannot be run on the build machine, so this is where its
// layout is checked: a record that changes size with the target fails to build.
#include <windows.h>
#include <comcat.h>
#include <oaidl.h>

#include "algorithm/calib_struct.h"
#include "algorithm/user_palm_feature.h"
#include "data_capture/palm_data_capture.h"
#include "data_capture/sensor_requests.h"

namespace {

constexpr bool x86 = sizeof(void*) == 4;

// Template buffer and text: 768 bytes a cell after a 4-byte count, so that a
// 25-cell template is 19,204 bytes and 25,608 characters of Base64.
static_assert(palm_feature::single_feature::CODE_BYTES == 384);
static_assert(palm_feature::user_palm_feature::CELL_BYTES == 768);
static_assert(palm_feature::user_palm_feature::buffer_size(25) == 19204);
static_assert(4 * ((palm_feature::user_palm_feature::buffer_size(25) + 2) / 3) == 25608);
static_assert(4 * ((palm_feature::user_palm_feature::buffer_size(5) + 2) / 3) == 5128);

// Sensor records.
static_assert(sizeof(palm_data_capture::camera_esam_id) == 8);
static_assert(sizeof(palm_struct::calib_data::raw) == palm_struct::CALIB_BLOCK_SIZE);
static_assert(palm_struct::cmos_cfg_data::WIRE_SIZE == 256);
static_assert(palm_data_capture::FRAME_HEADER_SIZE == 512);

// COM and Win32 records the control hands to its container and the system.
static_assert(sizeof(VARIANT_BOOL) == 2);
static_assert(sizeof(VARIANT) == (x86 ? 16 : 24));
static_assert(sizeof(DISPPARAMS) == (x86 ? 16 : 24));
static_assert(sizeof(EXCEPINFO) == (x86 ? 32 : 64));
static_assert(sizeof(CATEGORYINFO) == 276);
static_assert(sizeof(LOGFONTW) == 92);
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(LCID) == 4);
static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));

}  // namespace
