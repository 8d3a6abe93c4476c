// The stand-in sensor registry and the loading of the simulated sensor's
// library: libpalm_simulation.so from the folder of this library (so an
// installed tree finds its own copy wherever it was moved), palm_simulation.dll
// by the system's search order (the program's folder first).
#include "data_capture/sensor_factories.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <mutex>
#include <string>

namespace palm_data_capture {

namespace {

class factory_registry final : public sensor_factory_registry {
public:
    void register_device_io(device_io_factory factory) override {
        std::lock_guard<std::mutex> guard(lock_);
        device_io_ = factory;
    }
    void register_usb_transport(usb_transport_factory factory) override {
        std::lock_guard<std::mutex> guard(lock_);
        usb_transport_ = factory;
    }
    device_io_factory device_io_maker() {
        std::lock_guard<std::mutex> guard(lock_);
        return device_io_;
    }
    usb_transport_factory usb_transport_maker() {
        std::lock_guard<std::mutex> guard(lock_);
        return usb_transport_;
    }

private:
    std::mutex lock_;
    device_io_factory device_io_ = nullptr;
    usb_transport_factory usb_transport_ = nullptr;
};

factory_registry& registry() {
    static auto* factories = new factory_registry;  // lives as long as the process
    return *factories;
}

bool simulated_sensor_asked() {
    const char* simulated = std::getenv("VERMO_SIMULATED_SENSOR");
    return simulated && *simulated;
}

#ifdef _WIN32
palm_simulation_register_function* load_entry() {
    HMODULE library = LoadLibraryW(L"palm_simulation.dll");
    if (!library) return nullptr;
    return reinterpret_cast<palm_simulation_register_function*>(
        reinterpret_cast<void*>(GetProcAddress(library, PALM_SIMULATION_ENTRY)));
}
#else
palm_simulation_register_function* load_entry() {
    std::string path = "libpalm_simulation.so";
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&sensor_factories), &self) && self.dli_fname) {
        const std::string own = self.dli_fname;
        const std::string::size_type slash = own.rfind('/');
        if (slash != std::string::npos) path = own.substr(0, slash + 1) + path;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (!library) return nullptr;
    return reinterpret_cast<palm_simulation_register_function*>(dlsym(library, PALM_SIMULATION_ENTRY));
}
#endif

// The library is loaded once per process and never unloaded: the seams it
// makes live as long as the captures that hold them.
void load_simulation() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (palm_simulation_register_function* entry = load_entry()) entry(&registry());
    });
}

}  // namespace

sensor_factory_registry& sensor_factories() { return registry(); }

std::shared_ptr<device_io> make_environment_device_io() {
    if (!simulated_sensor_asked()) return nullptr;
    if (!registry().device_io_maker()) load_simulation();
    const device_io_factory maker = registry().device_io_maker();
    return maker ? maker() : nullptr;
}

std::shared_ptr<usb_transport> make_environment_usb_transport() {
    if (!simulated_sensor_asked()) return nullptr;
    if (!registry().usb_transport_maker()) load_simulation();
    const usb_transport_factory maker = registry().usb_transport_maker();
    return maker ? maker() : nullptr;
}

}  // namespace palm_data_capture
