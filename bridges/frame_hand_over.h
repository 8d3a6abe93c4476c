// Turning a workflow frame into the record a native host receives. Both entry
// libraries' native proxies build one record per `attach` call and free it when
// the host returns.
#pragma once

#include <memory>

#include "algorithm/palm_image.h"
#include "bridges/palm_ui_callback.h"

namespace palm_bridge {

// A copy of both images (each at its own width x height) and of the crop
// results as the frame holds them now. Null only when memory runs out.
std::unique_ptr<frame_info_lumatex> make_frame_info_lumatex(const palm_share::frame_info& frame);

}  // namespace palm_bridge
