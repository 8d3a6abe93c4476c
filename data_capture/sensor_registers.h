// Register banks and the exposure registers of the sensor's two image sensors,
// as the register requests address them.
#pragma once

namespace palm_data_capture {

constexpr unsigned char NIR_BANK = 0;      // the near-infrared image sensor
constexpr unsigned char VISIBLE_BANK = 1;  // the visible-light image sensor
constexpr unsigned char EXPOSURE_HIGH_REG = 0x08;
constexpr unsigned char EXPOSURE_LOW_REG = 0x10;

}  // namespace palm_data_capture
