// The stand-in sensor registry from a host that links only the core: the
// simulated sensor's library is not part of the core, is loaded only when
// VERMO_SIMULATED_SENSOR is set, and a maker registered by a library serves
// in place of the loaded one. The real device's calls are told apart from the
// simulated sensor's by their type, not by what this machine has plugged in.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "data_capture/device_io.h"
#include "data_capture/sensor_factories.h"

namespace {

using palm_data_capture::device_io;

bool simulation_loaded() {
    void* library = dlopen("libpalm_simulation.so", RTLD_NOW | RTLD_NOLOAD);
    if (library) dlclose(library);
    return library != nullptr;
}

bool is_real_driver(const device_io& io) {
    const std::shared_ptr<device_io> posix = palm_data_capture::make_posix_device_io();
    return typeid(io) == typeid(*posix);
}

// A node the real driver would create; a simulated sensor has it.
bool opens_sensor_node(device_io& io) {
    const int fd = io.open("/dev/vermocam0");
    if (fd < 0) return false;
    io.close(fd);
    return true;
}

class marker_io final : public device_io {
public:
    int open(const char*) override { return -1; }
    int close(int) override { return -1; }
    long read(int, void*, unsigned long) override { return -1; }
    int ioctl(int, unsigned long, void*) override { return -1; }
    int semaphore_open(const char*) override { return -1; }
    int semaphore_raise(int) override { return -1; }
    int semaphore_remove(int) override { return -1; }
};

std::shared_ptr<device_io>& marker() {
    static auto* io = new std::shared_ptr<device_io>(std::make_shared<marker_io>());
    return *io;
}

std::shared_ptr<device_io> make_marker() { return marker(); }

// One walk through the process's life, since loading cannot be undone.
TEST(SensorFactories, TheSimulatedSensorIsLoadedOnlyWhenAskedFor) {
    ASSERT_FALSE(simulation_loaded()) << "the core links the simulated sensor";

    unsetenv("VERMO_SIMULATED_SENSOR");
    palm_data_capture::set_device_io(nullptr);
    EXPECT_EQ(palm_data_capture::make_environment_device_io(), nullptr);
    std::shared_ptr<device_io> real = palm_data_capture::get_device_io();
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(is_real_driver(*real)) << "not the real driver's calls";
    EXPECT_FALSE(simulation_loaded()) << "loaded without being asked for";

    // An empty value asks for nothing.
    setenv("VERMO_SIMULATED_SENSOR", "", 1);
    EXPECT_EQ(palm_data_capture::make_environment_device_io(), nullptr);
    EXPECT_FALSE(simulation_loaded());

    setenv("VERMO_SIMULATED_SENSOR", "1", 1);
    palm_data_capture::set_device_io(nullptr);
    std::shared_ptr<device_io> simulated = palm_data_capture::get_device_io();
    ASSERT_NE(simulated, nullptr);
    EXPECT_FALSE(is_real_driver(*simulated));
    EXPECT_TRUE(simulation_loaded()) << "the library beside libpalm_workflow was not loaded";
    EXPECT_TRUE(opens_sensor_node(*simulated)) << "the demo sensor has one node";

    // A maker registered by a library takes the place of the loaded one.
    palm_data_capture::sensor_factories().register_device_io(&make_marker);
    palm_data_capture::set_device_io(nullptr);
    EXPECT_EQ(palm_data_capture::get_device_io(), marker());

    unsetenv("VERMO_SIMULATED_SENSOR");
    palm_data_capture::set_device_io(nullptr);
    EXPECT_NE(palm_data_capture::get_device_io(), marker()) << "the maker is used without the variable";
    palm_data_capture::set_device_io(nullptr);
}

}  // namespace
