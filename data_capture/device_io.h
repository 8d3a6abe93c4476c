// The one seam between the Linux capture and the sensor's kernel driver: opening
// a node, reading frames, device requests (ioctl with the raw request word) and
// the power-off semaphore. The default talks to the real driver through POSIX
// calls; the simulated sensor implements the same seam for tests and the demo.
#pragma once

#include <memory>

namespace palm_data_capture {

class device_io {
public:
    virtual ~device_io() = default;

    // ::open(path, O_RDWR): a descriptor, or -1.
    virtual int open(const char* path) = 0;
    virtual int close(int fd) = 0;
    // ::read: the byte count, 0 at the end, or -1 on error.
    virtual long read(int fd, void* buffer, unsigned long size) = 0;
    // ::ioctl with the request word and argument pointer as the driver takes them.
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;

    // The power-off semaphore: the one-element System V set keyed by
    // ftok(key_file, 0), opened with mode 0666 and never created here.
    virtual int semaphore_open(const char* key_file) = 0;  // set id, or -1
    virtual int semaphore_raise(int set_id) = 0;           // +1 with SEM_UNDO
    virtual int semaphore_remove(int set_id) = 0;          // IPC_RMID
};

// The device I/O in use: the installed one, else the POSIX calls, or the
// stand-in sensor registry's (data_capture/sensor_factories.h: the simulated
// sensor) when VERMO_SIMULATED_SENSOR is set in the environment.
std::shared_ptr<device_io> get_device_io();

// Installs `io` for every capture made afterwards; null restores the default.
void set_device_io(std::shared_ptr<device_io> io);

// The real driver's calls.
std::shared_ptr<device_io> make_posix_device_io();

}  // namespace palm_data_capture
