// The stand-in sensor registry and the loading of the simulated sensor's
// library, only from the real folder of the module that holds the core
// (libpalm_workflow.so; on Windows the control or program it is linked into),
// so that an installed tree finds its own copy wherever it was moved and never
// one from the host's working folder or search path.
#include "data_capture/sensor_factories.h"

#ifdef _WIN32
#include <windows.h>

#include "data_capture/win32_error_win.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

factory_registry& registered_factories() {
    static auto* factories = new factory_registry;  // lives as long as the process
    return *factories;
}

bool simulated_sensor_asked() {
    const char* simulated = std::getenv("VERMO_SIMULATED_SENSOR");
    return simulated && *simulated;
}

// How to put the simulated sensor's library where it is looked for. A
// Windows build installs nothing: its DLLs are copied from the bin folder of
// the build they come from (its name set by the build; a 32-bit control
// cannot load the 64-bit build's DLL).
#ifdef _WIN32
#ifndef PALM_BUILD_FOLDER_NAME
#ifdef _WIN64
#define PALM_BUILD_FOLDER_NAME "build-win64"
#else
#define PALM_BUILD_FOLDER_NAME "build-win32"
#endif
#endif
constexpr const char* INSTALL_HINT = "; copy it there from the build's bin folder (" PALM_BUILD_FOLDER_NAME "\\bin)";
#else
// A build makes the library beside its core (the folder that holds the
// build's CMakeCache.txt); an install puts it beside an installed core only
// when asked for.
std::string install_hint(const std::string& folder) {
    if (access((folder + "CMakeCache.txt").c_str(), F_OK) == 0)
        return "; the build makes it beside the core: cmake --build " + folder.substr(0, folder.size() - 1) +
               " --target palm_simulation";
    return "; cmake --install <build folder> --prefix <prefix> --component simulation installs it there, beside "
           "a core installed with the same prefix";
}
#endif

// Why the library was not loaded; empty when it was, or was never tried.
// Written once under the load's once_flag, read after it.
std::string& load_failure() {
    static auto* failure = new std::string;
    return *failure;
}

#ifdef _WIN32
// The folder of the module that holds this code (the control or program the
// core is linked into), with a closing backslash; empty with `error` set when
// it cannot be told.
std::wstring own_folder(unsigned long& error) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&sensor_factories), &self)) {
        error = GetLastError();
        return std::wstring();
    }
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, &name[0], static_cast<DWORD>(name.size()));
        if (length == 0) {
            error = GetLastError();
            return std::wstring();
        }
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);  // cut short: a longer path
    }
    const std::wstring::size_type slash = name.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        error = ERROR_BAD_PATHNAME;
        return std::wstring();
    }
    return name.substr(0, slash + 1);
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

// Only the copy beside the module is taken, by its full path, and its own
// dependencies are looked for in its folder first: never the host's working
// folder or the system's search path.
palm_simulation_register_function* load_entry() {
    unsigned long error = 0;
    const std::wstring folder = own_folder(error);
    if (folder.empty()) {
        load_failure() = "the folder of the module that holds the sensor capture is unknown (" +
                         win32_error_text(error) + "), and palm_simulation.dll is looked for only there";
        return nullptr;
    }
    const std::wstring path = folder + L"palm_simulation.dll";
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) {
        load_failure() = "the simulated sensor's library palm_simulation.dll was not loaded from " + narrow(folder) +
                         ": " + win32_error_text(GetLastError()) + INSTALL_HINT;
        return nullptr;
    }
    auto* entry = reinterpret_cast<palm_simulation_register_function*>(
        reinterpret_cast<void*>(GetProcAddress(library, PALM_SIMULATION_ENTRY)));
    if (!entry)
        load_failure() = narrow(path) + " has no entry point " PALM_SIMULATION_ENTRY ": " +
                         win32_error_text(GetLastError());
    return entry;
}
#else
// The real folder of the library that holds this code, with a closing slash:
// resolved while the library is loaded, since the name the loader found it by
// may be relative (a relative LD_LIBRARY_PATH entry) and mean another folder
// once the host changes its working directory; links are followed, so a link
// to the library leads to the folder the library really is in. Empty when it
// cannot be told, with the reason in `why`.
std::string resolve_own_folder(std::string& why) {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&sensor_factories), &self) || !self.dli_fname) {
        why = "dladdr does not know the library";
        return std::string();
    }
    // The main program's own name is empty.
    const char* name = *self.dli_fname ? self.dli_fname : "/proc/self/exe";
    char* real = realpath(name, nullptr);
    if (!real) {
        why = std::string(name) + ": " + std::strerror(errno);
        return std::string();
    }
    std::string folder = real;
    std::free(real);
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

struct own_folder {
    std::string folder;
    std::string why;
    own_folder() { folder = resolve_own_folder(why); }
};

const own_folder& loaded_from() {
    static const own_folder resolved;
    return resolved;
}

// Resolved as the library is loaded, before the host can change its working
// directory (and whatever static initialisation asks first).
[[maybe_unused]] const bool resolved_at_load = (loaded_from(), true);

palm_simulation_register_function* load_entry() {
    const own_folder& own = loaded_from();
    if (own.folder.empty()) {
        load_failure() = "the folder of the library that holds the sensor capture is unknown (" + own.why +
                         "), and libpalm_simulation.so is looked for only there";
        return nullptr;
    }
    const std::string path = own.folder + "libpalm_simulation.so";
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (!library) {
        const char* error = dlerror();
        load_failure() = "the simulated sensor's library libpalm_simulation.so was not loaded from " +
                         own.folder + ": " + (error ? error : "dlopen failed") + install_hint(own.folder);
        return nullptr;
    }
    auto* entry = reinterpret_cast<palm_simulation_register_function*>(dlsym(library, PALM_SIMULATION_ENTRY));
    if (!entry) load_failure() = path + " has no entry point " PALM_SIMULATION_ENTRY;
    return entry;
}
#endif

// The library is loaded once per process and never unloaded: the seams it
// makes live as long as the captures that hold them.
void load_simulation() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (palm_simulation_register_function* entry = load_entry()) entry(&registered_factories());
    });
}

}  // namespace

sensor_factory_registry& sensor_factories() { return registered_factories(); }

std::shared_ptr<device_io> make_environment_device_io() {
    if (!simulated_sensor_asked()) return nullptr;
    if (!registered_factories().device_io_maker()) load_simulation();
    const device_io_factory maker = registered_factories().device_io_maker();
    return maker ? maker() : nullptr;
}

std::shared_ptr<usb_transport> make_environment_usb_transport() {
    if (!simulated_sensor_asked()) return nullptr;
    if (!registered_factories().usb_transport_maker()) load_simulation();
    const usb_transport_factory maker = registered_factories().usb_transport_maker();
    return maker ? maker() : nullptr;
}

std::string simulated_sensor_note() {
    if (!simulated_sensor_asked()) return "; VERMO_SIMULATED_SENSOR=1 runs the simulated sensor";
#ifdef _WIN32
    const bool registered = registered_factories().usb_transport_maker() != nullptr;
#else
    const bool registered = registered_factories().device_io_maker() != nullptr;
#endif
    if (!registered) load_simulation();
    const std::string& failure = load_failure();
    return failure.empty() ? std::string() : "; VERMO_SIMULATED_SENSOR is set, but " + failure;
}

}  // namespace palm_data_capture
