// The simulated sensor's USB face as the Windows capture's transport: devices
// of the sensor driver's interface are the sensor's present nodes, control
// transfers are served by the sensor model, and overlapped bulk-in transfers
// complete in the order begun, each signalling its OVERLAPPED event as a USB
// stack does.
#pragma once

#include <memory>

#include "data_capture/usb_transport_win.h"
#include "simulation/simulated_sensor.h"

namespace palm_sim {

std::shared_ptr<palm_data_capture::usb_transport> make_simulated_usb_transport(
    std::shared_ptr<simulated_sensor> sensor);

}  // namespace palm_sim
