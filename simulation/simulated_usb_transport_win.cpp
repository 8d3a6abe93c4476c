// The transport over the simulated sensor's USB face. Bulk-in transfers queue
// in the order begun; a wait serves the queue up to the transfer waited for
// (the sensor model paces the frame), so transfers complete in order and
// straight into the caller's buffers, and every end (done, failed, aborted)
// signals the transfer's event. Faults the model injects on a wait (errors 31,
// 995, 997) leave the transfer pending, as a failing wait does.
#include "simulation/simulated_usb_transport_win.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

namespace palm_sim {

namespace {

using palm_data_capture::bulk_transfer;
using palm_data_capture::usb_bulk_in_endpoint;
using palm_data_capture::usb_bulk_in_status;
using palm_data_capture::usb_control_endpoint;
using palm_data_capture::usb_device;
using palm_data_capture::usb_transport;

// What a failed begin reports in its status words (a USBD error status).
constexpr unsigned long BEGIN_FAILED_STATUS = 0xC0000030;

struct pending_transfer {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    OVERLAPPED* overlapped = nullptr;
    enum state_t { queued, done, failed } state = queued;
    unsigned long moved = 0;
    unsigned long error = 0;
};

// The handle given back to the caller. It shares the pending record with the endpoint's queue, so
// `finish_transfer` can still read the outcome after it erases the record from that queue.
struct simulated_transfer final : bulk_transfer {
    std::shared_ptr<pending_transfer> pending;
};

// The bulk-in endpoint over one sensor handle. The destructor aborts, so each transfer still
// queued is ended and its event signalled before this object goes away.
class simulated_bulk_in final : public usb_bulk_in_status {
public:
    simulated_bulk_in(std::shared_ptr<simulated_sensor> sensor, int handle)
        : sensor_(std::move(sensor)), handle_(handle) {}
    ~simulated_bulk_in() override { abort(); }

    std::unique_ptr<bulk_transfer> begin_transfer(unsigned char* buffer, unsigned long size,
                                                  OVERLAPPED& overlapped) override {
        // `begin_accepts` runs first, and the sensor is asked only if it passes. On either refusal
        // nothing is queued, so the queue keeps the order in which the sensor accepted begins.
        if (!begin_accepts(buffer, size) || !sensor_->usb_bulk_begin(handle_, size)) {
            begin_failed(BEGIN_FAILED_STATUS);
            return nullptr;
        }
        // A wait returns at once on a signalled event. Without this reset, a signal left over from
        // an earlier transfer on the same OVERLAPPED would end the new transfer's first wait
        // before any bytes arrive.
        ResetEvent(overlapped.hEvent);
        auto pending = std::make_shared<pending_transfer>();
        pending->buffer = buffer;
        pending->size = size;
        pending->overlapped = &overlapped;
        queue_.push_back(pending);
        auto transfer = std::make_unique<simulated_transfer>();
        transfer->pending = std::move(pending);
        return transfer;
    }

    // Serves queued transfers oldest first until it reaches the one waited for, so bytes land in
    // begin order. Every read shares one deadline: with a 100 ms wait where the first read takes
    // 60 ms, the next read gets at most 40 ms.
    bool wait_transfer(OVERLAPPED& overlapped, unsigned long milliseconds) override {
        // A wait sees the transfer's event, as on a USB stack: an event some
        // other transfer signalled ends it too.
        if (WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // Transfers already done or failed are passed over. A queued one ahead of the waited
        // transfer is read too, because its bytes come first on the pipe.
        for (const auto& pending : queue_) {
            if (pending->state == pending_transfer::queued) {
                const auto left = std::max(std::chrono::milliseconds(0),
                                           std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now()));
                const usb_bulk_result got = sensor_->usb_bulk_read(handle_, pending->buffer, pending->size, left);
                switch (got.status) {
                case usb_bulk_result::done:
                    end(*pending, pending_transfer::done, got.moved, 0);
                    break;
                case usb_bulk_result::failed:
                    end(*pending, pending_transfer::failed, 0, got.error);
                    break;
                // The transfer stays queued and the wait fails with an I/O-pending error, so a
                // later wait retries it. Earlier transfers served in this call stay done and keep
                // their signalled events.
                case usb_bulk_result::timed_out:
                    last_error_ = palm_data_capture::USB_ERROR_IO_PENDING;
                    return false;
                case usb_bulk_result::wait_failed:
                    last_error_ = got.error;
                    return false;
                }
            }
            // Reaching the waited transfer ends the wait with success, whether it completed just
            // now or in an earlier call.
            if (pending->overlapped == &overlapped) return true;
        }
        // Not a transfer of this endpoint (already finished): its event says.
        return WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0;
    }

    // Collects a transfer's outcome. Success means state done with its byte count in `moved`;
    // otherwise the transfer's error goes to `last_error_` and `moved` stays 0. A null transfer
    // fails without touching `last_error_`.
    bool finish_transfer(std::unique_ptr<bulk_transfer> transfer, OVERLAPPED&, unsigned long& moved) override {
        moved = 0;
        if (!transfer) return false;
        std::shared_ptr<pending_transfer> pending = static_cast<simulated_transfer*>(transfer.get())->pending;
        // One still queued is cancelled, as finishing a transfer in flight
        // must not leave it writing into the caller's buffer.
        if (pending->state == pending_transfer::queued)
            end(*pending, pending_transfer::failed, 0, palm_data_capture::USB_ERROR_OPERATION_ABORTED);
        // Drops the record from the queue; the local shared pointer keeps it alive until the
        // outcome is read.
        queue_.erase(std::remove(queue_.begin(), queue_.end(), pending), queue_.end());
        if (pending->state != pending_transfer::done) {
            last_error_ = pending->error;
            return false;
        }
        moved = pending->moved;
        return true;
    }

    // Ends every queued transfer as aborted, which signals its event, before telling the sensor.
    // Per the sensor's contract, the frame's unread rest comes ahead of the next frame on later
    // reads.
    void abort() override {
        for (const auto& pending : queue_)
            if (pending->state == pending_transfer::queued)
                end(*pending, pending_transfer::failed, 0, palm_data_capture::USB_ERROR_OPERATION_ABORTED);
        sensor_->usb_bulk_abort(handle_);
    }

    void flush() override { sensor_->usb_bulk_flush(handle_); }
    void reset() override { sensor_->usb_bulk_reset(handle_); }

private:
    // The single place a transfer leaves the queued state. Every caller checks for queued first,
    // so each transfer is ended and signalled once.
    static void end(pending_transfer& pending, pending_transfer::state_t state, unsigned long moved,
                    unsigned long error) {
        pending.state = state;
        pending.moved = moved;
        pending.error = error;
        SetEvent(pending.overlapped->hEvent);
    }

    std::shared_ptr<simulated_sensor> sensor_;
    int handle_;
    // Transfers in begin order. Ended ones stay here until `finish_transfer` removes them, so a
    // wait can pass over them.
    std::deque<std::shared_ptr<pending_transfer>> queue_;
};

class simulated_control final : public usb_control_endpoint {
public:
    simulated_control(std::shared_ptr<simulated_sensor> sensor, int handle)
        : sensor_(std::move(sensor)), handle_(handle) {}

    // The sensor answers -1 for a refused transfer; that becomes false with `moved` 0, and any
    // other answer is the byte count.
    bool transfer(unsigned char request_type, unsigned char request, unsigned short value, unsigned short index,
                  unsigned char* data, unsigned short length, unsigned long timeout_ms,
                  unsigned long& moved) override {
        usb_setup setup;
        setup.request_type = request_type;
        setup.request = request;
        setup.value = value;
        setup.index = index;
        setup.length = length;
        const long got = sensor_->usb_control(handle_, setup, data, std::chrono::milliseconds(timeout_ms));
        moved = got < 0 ? 0 : static_cast<unsigned long>(got);
        return got >= 0;
    }

private:
    std::shared_ptr<simulated_sensor> sensor_;
    int handle_;
};

// Keeps the device list taken when the device object was made; `open` indexes into that list, not
// into the sensor's current nodes.
class simulated_device final : public usb_device {
public:
    simulated_device(std::shared_ptr<simulated_sensor> sensor, std::vector<usb_device_entry> devices)
        : sensor_(std::move(sensor)), devices_(std::move(devices)) {}
    ~simulated_device() override { close(); }
    simulated_device(const simulated_device&) = delete;
    simulated_device& operator=(const simulated_device&) = delete;

    int device_count() override { return int(devices_.size()); }

    bool open(int index) override {
        // Closing first means reopening drops the earlier endpoints and sensor handle before a new
        // one is taken.
        close();
        if (index < 0 || index >= int(devices_.size())) return false;
        handle_ = sensor_->usb_open(devices_[index].node);
        if (handle_ < 0) return false;
        entry_ = devices_[index];
        // The bulk-in endpoint exists only when the entry reports one; otherwise
        // `bulk_in_endpoint` returns null.
        if (entry_.bulk_in) bulk_in_ = std::make_unique<simulated_bulk_in>(sensor_, handle_);
        control_ = std::make_unique<simulated_control>(sensor_, handle_);
        return true;
    }

    // Also asks the sensor, so unplugging the node makes this false while `handle_` keeps its
    // value until `close`.
    bool handle_valid() const override { return handle_ >= 0 && sensor_->usb_alive(handle_); }
    unsigned short vendor_id() const override { return handle_ >= 0 ? entry_.vendor_id : 0; }
    unsigned short product_id() const override { return handle_ >= 0 ? entry_.product_id : 0; }
    usb_bulk_in_endpoint* bulk_in_endpoint() override { return bulk_in_.get(); }
    usb_control_endpoint* control_endpoint() override { return control_.get(); }

    void close() override {
        // The endpoints go before the handle closes, since the bulk-in destructor aborts through
        // that handle.
        bulk_in_.reset();
        control_.reset();
        if (handle_ >= 0) sensor_->usb_close(handle_);
        handle_ = -1;
    }

private:
    std::shared_ptr<simulated_sensor> sensor_;
    std::vector<usb_device_entry> devices_;
    usb_device_entry entry_;
    int handle_ = -1;
    std::unique_ptr<simulated_bulk_in> bulk_in_;
    std::unique_ptr<simulated_control> control_;
};

class simulated_transport final : public usb_transport {
public:
    explicit simulated_transport(std::shared_ptr<simulated_sensor> sensor) : sensor_(std::move(sensor)) {}

    // Any GUID other than the sensor driver's interface gives a device with no entries:
    // `device_count` is 0 and every `open` fails.
    std::unique_ptr<usb_device> create_device(const GUID& interface_guid) override {
        // Only the sensor driver's interface lists the sensor's devices.
        std::vector<usb_device_entry> devices;
        if (IsEqualGUID(interface_guid, palm_data_capture::SENSOR_DRIVER_INTERFACE)) devices = sensor_->usb_devices();
        return std::make_unique<simulated_device>(sensor_, std::move(devices));
    }

private:
    std::shared_ptr<simulated_sensor> sensor_;
};

}  // namespace

// Each transport shares the sensor, so devices, endpoints and transfers made from it keep the
// sensor alive.
std::shared_ptr<usb_transport> make_simulated_usb_transport(std::shared_ptr<simulated_sensor> sensor) {
    return std::make_shared<simulated_transport>(std::move(sensor));
}

}  // namespace palm_sim
