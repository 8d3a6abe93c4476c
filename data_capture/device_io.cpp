// POSIX device I/O (the real driver) and the process-wide choice of seam.
#include "data_capture/device_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <boost/thread/mutex.hpp>

#include "data_capture/sensor_factories.h"

namespace palm_data_capture {

namespace {

// Passes each call straight to the POSIX call of the same name.
class posix_device_io final : public device_io {
public:
    // A null path answers -1 without reaching the system.
    int open(const char* path) override { return path ? ::open(path, O_RDWR) : -1; }
    int close(int fd) override { return ::close(fd); }
    long read(int fd, void* buffer, unsigned long size) override { return ::read(fd, buffer, size); }
    int ioctl(int fd, unsigned long request, void* argument) override { return ::ioctl(fd, request, argument); }

    int semaphore_open(const char* key_file) override {
        const key_t key = ::ftok(key_file, 0);
        if (key == -1) return -1;
        // No IPC_CREAT, so a set that does not exist yet gives -1 rather than being made here.
        return ::semget(key, 1, 0666);
    }
    int semaphore_raise(int set_id) override {
        sembuf op{};
        op.sem_num = 0;
        op.sem_op = 1;
        // SEM_UNDO has the kernel take the +1 back when this process exits.
        op.sem_flg = SEM_UNDO;
        return ::semop(set_id, &op, 1);
    }
    int semaphore_remove(int set_id) override { return ::semctl(set_id, 0, IPC_RMID); }
};

boost::mutex& seam_lock() {
    // Allocated once and never deleted, so the lock stays usable from destructors that run at
    // process exit.
    static boost::mutex* lock = new boost::mutex;
    return *lock;
}

std::shared_ptr<device_io>& installed() {
    static auto* io = new std::shared_ptr<device_io>;
    return *io;
}

}  // namespace

std::shared_ptr<device_io> make_posix_device_io() { return std::make_shared<posix_device_io>(); }

std::shared_ptr<device_io> get_device_io() {
    boost::mutex::scoped_lock guard(seam_lock());
    std::shared_ptr<device_io>& io = installed();
    // The first call without an installed seam stores its choice, so later calls return the same
    // object until set_device_io.
    if (!io) {
        io = make_environment_device_io();
        if (!io) io = make_posix_device_io();
    }
    return io;
}

void set_device_io(std::shared_ptr<device_io> io) {
    boost::mutex::scoped_lock guard(seam_lock());
    // A null `io` makes the next get_device_io choose again.
    installed() = std::move(io);
}

}  // namespace palm_data_capture
