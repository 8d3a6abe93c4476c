// Which device of the sensor driver's interface the Windows capture takes: the
// default id the first sensor with the sensor's ids and a bulk-in endpoint,
// without asking its chip id; a named id the sensor whose chip id, in upper
// case, is that id; a failing image-format read fails the start and closes
// the device.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "data_capture/palm_data_capture.h"
#include "data_capture/palm_data_capture_win.h"
#include "tests/windows_capture/usb_sensor_scope.h"

namespace {

using palm_data_capture::data_capture;
using palm_test::usb_sensor_scope;

const char* const OTHER_CHIP_ID = "1111111111111111";

struct selection_case {
    const char* name;
    std::function<void(palm_sim::simulated_sensor&)> attach;
    std::string device_name;
    bool opens;
    const char* chip_of_opened;  // the chip id the opened device reports
    bool asks_chip_id;
};

void attach(palm_sim::simulated_sensor& sensor, const char* chip, unsigned short vendor = 0x0547,
            unsigned short product = 0x1002, bool bulk_in = true) {
    const int node = sensor.add_node(palm_sim::make_sensor_node(chip));
    sensor.set_usb_identity(node, vendor, product, bulk_in);
}

const selection_case SELECTION_CASES[] = {
    {"default id takes the first sensor without asking its chip id",
     [](palm_sim::simulated_sensor& s) {
         attach(s, OTHER_CHIP_ID);
         attach(s, palm_test::SIM_CHIP_ID);
     },
     palm_data_capture::DEFAULT_DEVICE_KEY, true, OTHER_CHIP_ID, false},
    {"named id takes the sensor with that chip id",
     [](palm_sim::simulated_sensor& s) {
         attach(s, OTHER_CHIP_ID);
         attach(s, palm_test::SIM_CHIP_ID);
     },
     palm_test::SIM_CHIP_ID, true, palm_test::SIM_CHIP_ID, true},
    {"lower-case text of the chip id matches nothing",
     [](palm_sim::simulated_sensor& s) { attach(s, palm_test::SIM_CHIP_ID); }, "0a1b2c3d4e5f6071", false, nullptr,
     true},
    {"another vendor id is skipped",
     [](palm_sim::simulated_sensor& s) {
         attach(s, OTHER_CHIP_ID, 0x04B4);
         attach(s, palm_test::SIM_CHIP_ID);
     },
     palm_data_capture::DEFAULT_DEVICE_KEY, true, palm_test::SIM_CHIP_ID, false},
    {"another product id is skipped",
     [](palm_sim::simulated_sensor& s) {
         attach(s, OTHER_CHIP_ID, 0x0547, 0x1003);
         attach(s, palm_test::SIM_CHIP_ID);
     },
     palm_data_capture::DEFAULT_DEVICE_KEY, true, palm_test::SIM_CHIP_ID, false},
    {"a device without a bulk-in endpoint is skipped",
     [](palm_sim::simulated_sensor& s) {
         attach(s, OTHER_CHIP_ID, 0x0547, 0x1002, false);
         attach(s, palm_test::SIM_CHIP_ID);
     },
     palm_data_capture::DEFAULT_DEVICE_KEY, true, palm_test::SIM_CHIP_ID, false},
    {"only devices with other ids: nothing opens",
     [](palm_sim::simulated_sensor& s) { attach(s, palm_test::SIM_CHIP_ID, 0x0547, 0x1001); },
     palm_data_capture::DEFAULT_DEVICE_KEY, false, nullptr, false},
};

TEST(UsbDeviceSelection, TakesTheRightDevice) {
    for (const selection_case& row : SELECTION_CASES) {
        SCOPED_TRACE(row.name);
        usb_sensor_scope sensor(palm_test::fast_sensor_settings(), false);
        row.attach(*sensor.sensor);
        data_capture capture(row.device_name);
        ASSERT_EQ(capture.create(640, 480), row.opens);
        const bool asked = !sensor.events_after(0, palm_test::control_with(0x48)).empty();
        if (row.opens) {
            palm_data_capture::camera_esam_id id;
            ASSERT_TRUE(capture.get_esam_id(id));
            EXPECT_EQ(palm_data_capture::device_id_text(id), row.chip_of_opened);
            EXPECT_TRUE(capture.is_working());
        } else {
            EXPECT_FALSE(capture.is_working());
            EXPECT_EQ(sensor->open_descriptors(), 0);
        }
        EXPECT_EQ(asked, row.asks_chip_id);
    }
}

TEST(UsbDeviceSelection, FailingImageFormatReadFailsTheStartAndClosesTheDevice) {
    usb_sensor_scope sensor;
    sensor->fail_usb_request(0, 0x56, -1);
    data_capture capture(palm_test::SIM_CHIP_ID);
    EXPECT_FALSE(capture.create(640, 480));
    EXPECT_FALSE(capture.is_working());
    EXPECT_EQ(sensor->open_descriptors(), 0);
    unsigned char value = 0;
    EXPECT_FALSE(capture.get_register(1, 0x08, value));
}

TEST(UsbDeviceSelection, OnlyTheTwoKnownFormatsAreTaken) {
    for (int bytes_per_pixel : {0, 3, 4}) {
        SCOPED_TRACE(bytes_per_pixel);
        usb_sensor_scope sensor;
        sensor->set_bytes_per_pixel(0, bytes_per_pixel);
        data_capture capture(palm_test::SIM_CHIP_ID);
        EXPECT_FALSE(capture.create(640, 480));
        EXPECT_EQ(sensor->open_descriptors(), 0);
    }
}

}  // namespace
