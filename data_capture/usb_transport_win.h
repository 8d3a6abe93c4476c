// The seam between the Windows sensor capture and the USB stack: a device
// object that lists the devices of the sensor driver's interface and opens one,
// a control endpoint for vendor requests and a bulk-in endpoint that reads
// frames with overlapped transfers. Two implementations stand behind it: WinUSB
// with SetupAPI (the default, for a sensor bound to the WinUSB driver) and the
// simulated sensor's USB face, selected by VERMO_SIMULATED_SENSOR as on Linux.
#pragma once

#include <windows.h>

#include <memory>

namespace palm_data_capture {

// The sensor driver's device interface {AE18AA60-7F6A-11D4-97DD-00010229B959}.
extern const GUID SENSOR_DRIVER_INTERFACE;

// A bulk-in transfer in flight. Its buffer and OVERLAPPED record stay the
// caller's and must outlive it; it ends with `finish_transfer`.
class bulk_transfer {
public:
    virtual ~bulk_transfer() = default;
};

class usb_bulk_in_endpoint {
public:
    virtual ~usb_bulk_in_endpoint() = default;

    virtual void set_timeout(unsigned long milliseconds) = 0;
    virtual unsigned long timeout() const = 0;
    virtual void set_transfer_size(unsigned long bytes) = 0;

    // Begins reading `size` bytes into `buffer`; the endpoint signals
    // `overlapped.hEvent` when the transfer ends (done, failed or aborted).
    // Null when it could not begin: the status words are then non-zero.
    virtual std::unique_ptr<bulk_transfer> begin_transfer(unsigned char* buffer, unsigned long size,
                                                          OVERLAPPED& overlapped) = 0;
    // Waits up to `milliseconds` for the transfer to end: false on time-out or
    // error, `last_error` says which (997: still pending).
    virtual bool wait_transfer(OVERLAPPED& overlapped, unsigned long milliseconds) = 0;
    // Ends the transfer: false when it failed (`last_error`); `moved` is the
    // byte count read. An aborted transfer is waited for, so its buffer is
    // free once this returns.
    virtual bool finish_transfer(std::unique_ptr<bulk_transfer> transfer, OVERLAPPED& overlapped,
                                 unsigned long& moved) = 0;
    // Cancels every transfer of the endpoint; they end with error 995. Only the
    // host's side ends: the rest of a frame the sensor was sending is still
    // on its way.
    virtual void abort() = 0;
    // Discards what is in flight on the pipe, after an abort.
    virtual void flush() = 0;
    // Clears a halt (stall) of the pipe; a pipe that stalled fails every
    // transfer until then, even after the device is closed and opened again.
    virtual void reset() = 0;
    virtual unsigned long last_error() const = 0;
    // Non-zero after a begin that failed.
    virtual unsigned long usbd_status() const = 0;
    virtual unsigned long nt_status() const = 0;
};

// The status every bulk-in endpoint keeps, whatever stands behind it: the
// caller's wait time-out, the largest transfer it takes, and the status words
// of the last failure. Implementations of the seam derive from it.
class usb_bulk_in_status : public usb_bulk_in_endpoint {
public:
    void set_timeout(unsigned long milliseconds) final { timeout_ = milliseconds; }
    unsigned long timeout() const final { return timeout_; }
    void set_transfer_size(unsigned long bytes) final { transfer_size_ = bytes; }
    unsigned long last_error() const final { return last_error_; }
    unsigned long usbd_status() const final { return usbd_status_; }
    unsigned long nt_status() const final { return nt_status_; }

protected:
    // Clears the begin status words; false for a null or empty buffer or one
    // larger than the transfer size set.
    bool begin_accepts(const unsigned char* buffer, unsigned long size) {
        usbd_status_ = nt_status_ = 0;
        return buffer && size != 0 && (transfer_size_ == 0 || size <= transfer_size_);
    }
    // A begin that failed: both status words say why.
    void begin_failed(unsigned long status) { usbd_status_ = nt_status_ = status; }

    unsigned long last_error_ = 0;

private:
    unsigned long timeout_ = 0;
    unsigned long transfer_size_ = 0;
    unsigned long usbd_status_ = 0;
    unsigned long nt_status_ = 0;
};

class usb_control_endpoint {
public:
    virtual ~usb_control_endpoint() = default;

    // One control transfer (index and length as given, the data stage into
    // or out of `data`); true when it succeeded, `moved` the bytes moved.
    virtual bool transfer(unsigned char request_type, unsigned char request, unsigned short value,
                          unsigned short index, unsigned char* data, unsigned short length,
                          unsigned long timeout_ms, unsigned long& moved) = 0;
};

// The devices of one driver interface, one of them open at a time.
class usb_device {
public:
    virtual ~usb_device() = default;

    virtual int device_count() = 0;
    // Opens device `index` (closing the one open before).
    virtual bool open(int index) = 0;
    virtual bool handle_valid() const = 0;
    virtual unsigned short vendor_id() const = 0;
    virtual unsigned short product_id() const = 0;
    // Owned by the device object; null when none is open or it has none.
    virtual usb_bulk_in_endpoint* bulk_in_endpoint() = 0;
    virtual usb_control_endpoint* control_endpoint() = 0;
    virtual void close() = 0;
};

class usb_transport {
public:
    virtual ~usb_transport() = default;
    // The device object for a driver interface; null when the interface
    // cannot be listed.
    virtual std::unique_ptr<usb_device> create_device(const GUID& interface_guid) = 0;
};

// The transport in use: the installed one, else WinUSB, or the stand-in
// sensor registry's (data_capture/sensor_factories.h: the simulated sensor)
// when VERMO_SIMULATED_SENSOR is set in the environment.
std::shared_ptr<usb_transport> get_usb_transport();
// Installs `transport` for every device opened afterwards; null restores the default.
void set_usb_transport(std::shared_ptr<usb_transport> transport);

std::shared_ptr<usb_transport> make_winusb_transport();

}  // namespace palm_data_capture
