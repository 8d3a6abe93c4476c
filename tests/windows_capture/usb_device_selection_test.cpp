// Which device of the sensor driver's interface the Windows capture takes: the
// default id the first sensor with the sensor's ids and a bulk-in endpoint,
// without asking its chip id; a named id the sensor whose chip id, in upper
// case, is that id; a failing image-format read fails the start and closes
// the device; a start that takes no device names what it found.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "data_capture/palm_data_capture.h"
#include "data_capture/palm_data_capture_win.h"
#include "tests/windows_capture/usb_sensor_scope.h"
#include "windows/tests/support/allocation_faults.h"

namespace {

using palm_data_capture::data_capture;
using palm_test::usb_sensor_scope;

// A second chip id, so that with two sensors attached the chip id of the opened device shows which
// one was taken.
const char* const OTHER_CHIP_ID = "1111111111111111";

// One row of the selection table: the devices the row attaches, the id handed to the capture,
// whether create must succeed, the chip id the opened device must report, and whether a chip-id
// request (control request 0x48) may be sent during create.
struct selection_case {
    const char* name;
    std::function<void(palm_sim::simulated_sensor&)> attach;
    std::string device_name;
    bool opens;
    const char* chip_of_opened;  // the chip id the opened device reports
    bool asks_chip_id;
};

// The defaults, vendor 0x0547, product 0x1002 and a bulk-in endpoint, are the identity the capture
// accepts, as the expected failure lines below spell out; a row passes other values to make a
// device be skipped.
void attach(palm_sim::simulated_sensor& sensor, const char* chip, unsigned short vendor = 0x0547,
            unsigned short product = 0x1002, bool bulk_in = true) {
    const int node = sensor.add_node(palm_sim::make_sensor_node(chip));
    sensor.set_usb_identity(node, vendor, product, bulk_in);
}

// Devices are numbered in the order attach is called, so a row's first attach is USB device 0 and
// the default id opens the first one that passes the identity checks.
const selection_case SELECTION_CASES[] = {
    {"default id takes the first sensor without asking its chip id",
     [](palm_sim::simulated_sensor& s) {
         attach(s, OTHER_CHIP_ID);
         attach(s, palm_test::SIM_CHIP_ID);
     },
     palm_data_capture::DEFAULT_DEVICE_KEY, true, OTHER_CHIP_ID, false},
    {"named id takes the sensor with that chip id",
     [](palm_sim::simulated_sensor& s) {
         // A named id needs each device's chip id to compare against, so these rows expect request
         // 0x48 even when nothing opens, while default-id rows never send it.
         attach(s, OTHER_CHIP_ID);
         attach(s, palm_test::SIM_CHIP_ID);
     },
     palm_test::SIM_CHIP_ID, true, palm_test::SIM_CHIP_ID, true},
    {"lower-case text of the chip id matches nothing",
     [](palm_sim::simulated_sensor& s) { attach(s, palm_test::SIM_CHIP_ID); }, "0a1b2c3d4e5f6071", false, nullptr,
     true},
    {"another vendor id is skipped",
     [](palm_sim::simulated_sensor& s) {
         // Only the first device differs in each of these rows, so the second, SIM_CHIP_ID, must
         // be the one opened.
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
        // false leaves the scope without its default node, so the sensor holds only the devices
        // the row attaches.
        usb_sensor_scope sensor(palm_test::fast_sensor_settings(), false);
        row.attach(*sensor.sensor);
        data_capture capture(row.device_name);
        ASSERT_EQ(capture.create(640, 480), row.opens);
        // The whole log from sequence 0 is searched, so any 0x48 request sent during create
        // counts.
        const bool asked = !sensor.events_after(0, palm_test::control_with(0x48)).empty();
        if (row.opens) {
            palm_data_capture::camera_esam_id id;
            // The chip id is read back through the opened capture, which tells which of the
            // attached devices it holds.
            ASSERT_TRUE(capture.get_esam_id(id));
            EXPECT_EQ(palm_data_capture::device_id_text(id), row.chip_of_opened);
            EXPECT_TRUE(capture.is_working());
        } else {
            EXPECT_FALSE(capture.is_working());
            // A failed start must leave no descriptor open on any device, including one it opened
            // and then rejected.
            EXPECT_EQ(sensor->open_descriptors(), 0);
        }
        EXPECT_EQ(asked, row.asks_chip_id);
    }
}

TEST(UsbDeviceSelection, FailingImageFormatReadFailsTheStartAndClosesTheDevice) {
    usb_sensor_scope sensor;
    // Request 0x56 on device 0 answers -1; the device has already been chosen and opened when it
    // fails, so create must close it again.
    sensor->fail_usb_request(0, 0x56, -1);
    data_capture capture(palm_test::SIM_CHIP_ID);
    EXPECT_FALSE(capture.create(640, 480));
    EXPECT_FALSE(capture.is_working());
    EXPECT_EQ(sensor->open_descriptors(), 0);
    unsigned char value = 0;
    // With the device closed, a register read has nothing to go to and answers false.
    EXPECT_FALSE(capture.get_register(1, 0x08, value));
}

TEST(UsbDeviceSelection, OnlyTheTwoKnownFormatsAreTaken) {
    // The frames tests start with 1 and 2 bytes per pixel; 0, 3 and 4 must each fail create and
    // close the device.
    for (int bytes_per_pixel : {0, 3, 4}) {
        SCOPED_TRACE(bytes_per_pixel);
        usb_sensor_scope sensor;
        sensor->set_bytes_per_pixel(0, bytes_per_pixel);
        data_capture capture(palm_test::SIM_CHIP_ID);
        EXPECT_FALSE(capture.create(640, 480));
        EXPECT_EQ(sensor->open_descriptors(), 0);
    }
}

struct failure_line_case {
    const char* name;
    std::function<void(palm_sim::simulated_sensor&)> attach;
    std::string device_name;
    std::string line;
};

// A start that takes no device says on standard error what it found.
TEST(UsbDeviceSelection, AFailedStartNamesWhatItFound) {
    // A std::string, so that the + below builds the expected lines; two const char* operands could
    // not be added.
    const std::string sim_chip = palm_test::SIM_CHIP_ID;
    const failure_line_case cases[] = {
        {"no device at all", [](palm_sim::simulated_sensor&) {}, palm_data_capture::DEFAULT_DEVICE_KEY,
         "_init_camera: no sensor found: no USB device of the sensor driver's interface "
         "{AE18AA60-7F6A-11D4-97DD-00010229B959} is present; VERMO_SIMULATED_SENSOR=1 runs the simulated sensor"},
        {"another product and no bulk-in endpoint",
         [](palm_sim::simulated_sensor& s) {
             // Rejected devices are listed in attach order, each with the reason it was not taken
             // and the identity the capture wants.
             attach(s, OTHER_CHIP_ID, 0x0547, 0x1001);
             attach(s, palm_test::SIM_CHIP_ID, 0x0547, 0x1002, false);
         },
         palm_data_capture::DEFAULT_DEVICE_KEY,
         "_init_camera: no sensor opened: USB device 0: vendor 0x0547 product 0x1001, not the palm sensor (vendor "
         "0x0547 product 0x1002); USB device 1: vendor 0x0547 product 0x1002 without a bulk-in endpoint, not the "
         "palm sensor (vendor 0x0547 product 0x1002)"},
        {"a named sensor that is not attached", [](palm_sim::simulated_sensor& s) { attach(s, OTHER_CHIP_ID); },
         palm_test::SIM_CHIP_ID,
         "_init_camera: no sensor " + sim_chip + " opened: USB device 0: sensor " + OTHER_CHIP_ID},
        // A page may pass any text as the id: past 64 characters the line
        // shows its start and its length, not a megabyte at every start.
        {"a named sensor with a megabyte of id", [](palm_sim::simulated_sensor& s) { attach(s, OTHER_CHIP_ID); },
         std::string(1 << 20, '7'),
         "_init_camera: no sensor " + std::string(64, '7') + "... (1048576 characters) opened: USB device 0: sensor " +
             OTHER_CHIP_ID},
        {"a megabyte of id and no device", [](palm_sim::simulated_sensor&) {}, std::string(1 << 20, 'x'),
         "_init_camera: no sensor " + std::string(64, 'x') +
             "... (1048576 characters) found: no USB device of the sensor driver's interface "
             "{AE18AA60-7F6A-11D4-97DD-00010229B959} is present; VERMO_SIMULATED_SENSOR=1 runs the simulated sensor"},
        {"an id of 64 characters, shown whole", [](palm_sim::simulated_sensor& s) { attach(s, OTHER_CHIP_ID); },
         std::string(64, 'B'), "_init_camera: no sensor " + std::string(64, 'B') + " opened: USB device 0: sensor " + OTHER_CHIP_ID},
        {"an image format the capture does not take",
         [](palm_sim::simulated_sensor& s) {
             // The device passes the identity checks and is opened; the format check fails, so the
             // line names that device instead of listing rejects.
             attach(s, palm_test::SIM_CHIP_ID);
             s.set_bytes_per_pixel(0, 3);
         },
         palm_data_capture::DEFAULT_DEVICE_KEY,
         "_init_camera: USB device 0: the sensor reported no usable image format"},
    };
    for (const failure_line_case& row : cases) {
        SCOPED_TRACE(row.name);
        usb_sensor_scope sensor(palm_test::fast_sensor_settings(), false);
        row.attach(*sensor.sensor);
        data_capture capture(row.device_name);
        // Standard error is captured only around create, so the expected line must be all that
        // create wrote, ending in one newline.
        testing::internal::CaptureStderr();
        const bool created = capture.create(640, 480);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(created);
        EXPECT_EQ(written, row.line + "\n");
    }
}

// create answers a bool whatever fails: with any one allocation of the
// starting thread failing it answers false with the device closed (or, where
// it can do without what failed, true with a working capture); the start with
// none failing works.
TEST(UsbDeviceSelection, CreateAnswersFalseForAFailedAllocationAndClosesTheDevice) {
    usb_sensor_scope sensor;
    ASSERT_TRUE(palm_test::patch_allocation_imports(GetModuleHandleW(nullptr)));
    {
        // Once whole, so that each start below meets the same state.
        data_capture capture(palm_test::SIM_CHIP_ID);
        // The brace ends this capture, so the device is closed again before the loop starts.
        ASSERT_TRUE(capture.create(640, 480));
    }
    // In the n-th pass one allocation of the starting thread is set to fail, and disarm reports
    // whether a failure was injected; passes go on until a start meets no failure, so n then lies
    // one past the allocations create makes (with 37 allocations, passes 1 to 37 each fail one and
    // pass 38 breaks).
    long n = 1;
    for (; n < 10000; ++n) {
        data_capture capture(palm_test::SIM_CHIP_ID);
        bool created = false;
        bool escaped = false;
        palm_test::arm(n);
        try {
            created = capture.create(640, 480);
        } catch (...) {
            escaped = true;
        }
        const bool failed = palm_test::disarm();
        ASSERT_FALSE(escaped) << "allocation " << n << ": an exception left create";
        if (created) {
            EXPECT_TRUE(capture.is_working()) << "allocation " << n;
            // A start that did without the failed allocation is torn down, so the next pass starts
            // with the device closed.
            capture.destroy();
        } else {
            // create may answer false only in a pass where an allocation was made to fail.
            EXPECT_TRUE(failed) << "the start after " << n - 1 << " failures";
            EXPECT_FALSE(capture.is_working()) << "allocation " << n;
        }
        EXPECT_EQ(sensor->open_descriptors(), 0) << "allocation " << n;
        // Nothing failed, so the pass went past every allocation create makes; that start must
        // succeed, and the loop ends.
        if (!failed) {
            EXPECT_TRUE(created);
            break;
        }
    }
    // n above 1 shows that at least one pass had an allocation fail inside create.
    EXPECT_GT(n, 1);
}

}  // namespace
