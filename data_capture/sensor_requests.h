// What every build says to the palm sensor, whichever way it reaches it: the
// frame header, the sensor's own request codes (ASCII letters) and the sizes
// of what they carry. The Linux build wraps the vendor codes in the driver's
// ioctl records; the Windows build sends every code, the driver's ones too, as
// a USB vendor control transfer on the sensor's control endpoint.
#pragma once

namespace palm_data_capture {

// The 8 bytes that start every good frame, in its 512-byte header.
inline constexpr unsigned char FRAME_HEADER[8] = {0x55, 0xAA, 0x66, 0xF8, 0x4D, 0xFE, 0xAA, 0x55};
constexpr unsigned FRAME_HEADER_SIZE = 512;

// The sensor's own (vendor) requests; the code is an ASCII letter.
constexpr unsigned short VENDOR_ESAM_STATUS = 'I';
constexpr unsigned short VENDOR_SET_CMOS_CFG = 'P';
constexpr unsigned short VENDOR_GET_CMOS_CFG = 'Q';
constexpr unsigned short VENDOR_RCG_SUCCESS = 'R';
constexpr unsigned short VENDOR_PALM_ON = 'U';
constexpr unsigned short VENDOR_GEN_IC_PWD = 'W';
constexpr unsigned short VENDOR_READ_IC_PWD = 'X';
constexpr unsigned short VENDOR_TEST_MODE = 'Y';

// Vendor data record of the Linux driver's request 16: element 1 request
// code, 2 direction (1 in), 3 length, 4 value; out data from element 5, in
// data from element 0, one byte per element.
constexpr int VENDOR_RECORD_ELEMENTS = 520;
constexpr unsigned VENDOR_MAX_OUT = 515;
constexpr unsigned VENDOR_MAX_IN = 520;

constexpr unsigned ESAM_ID_SIZE = 8;
constexpr unsigned IC_PWD_SIZE = 8;
constexpr unsigned short CAMERA_ON = 256;

// USB control transfers: vendor requests to an endpoint recipient.
constexpr unsigned char USB_REQUEST_OUT = 0x42;  // host to sensor
constexpr unsigned char USB_REQUEST_IN = 0xC2;   // sensor to host

// Request codes of the USB wire beyond the vendor codes above.
constexpr unsigned char USB_FRAME_START = '@';
constexpr unsigned char USB_SET_REGISTER = 'A';
constexpr unsigned char USB_GET_REGISTER = 'B';
constexpr unsigned char USB_GET_CALIB = 'C';
constexpr unsigned char USB_SET_CALIB = 'D';
constexpr unsigned char USB_GET_ESAM_ID = 'H';
constexpr unsigned char USB_RESET_ESAM = 'S';
constexpr unsigned char USB_GET_IMG_FMT = 'V';
constexpr unsigned char USB_GET_VERSION = 'a';
constexpr unsigned char USB_ENABLE_CAM = 'b';

// The sensor's USB identity.
constexpr unsigned short SENSOR_VENDOR_ID = 0x0547;
constexpr unsigned short SENSOR_PRODUCT_ID = 0x1002;

// A frame's payload crosses the bulk pipe in this many equal chunks.
constexpr int FRAME_CHUNKS = 50;

// Win32 error codes a bulk transfer can end with (the simulated sensor
// reports them too, so they are plain numbers here).
constexpr unsigned long USB_ERROR_GEN_FAILURE = 31;         // the device stopped answering
constexpr unsigned long USB_ERROR_OPERATION_ABORTED = 995;  // the pipe was aborted
constexpr unsigned long USB_ERROR_IO_INCOMPLETE = 996;
constexpr unsigned long USB_ERROR_IO_PENDING = 997;

}  // namespace palm_data_capture
