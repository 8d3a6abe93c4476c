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

// Hands `transport` to the DLLs of this process that carry their own copy of
// the capture (the ActiveX controls): it sets VERMO_SIMULATED_SENSOR to
// "shared:<address>", and a DLL whose capture opens its first device
// afterwards takes this very transport, so a test program scripts the sensor
// that the control inside the DLL reads. Both sides must be built by the same
// compiler from these sources; the transport stays alive for the process.
void share_usb_transport_with_modules(std::shared_ptr<palm_data_capture::usb_transport> transport);

}  // namespace palm_sim
