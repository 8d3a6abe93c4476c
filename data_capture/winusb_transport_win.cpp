// The transport over WinUSB: SetupAPI lists the present devices of the sensor
// driver's interface, CreateFile + WinUsb_Initialize open one, vendor requests
// go through WinUsb_ControlTransfer on the default pipe and frames through
// overlapped WinUsb_ReadPipe on the first bulk-in pipe. The sensor must be
// bound to the WinUSB driver (with the driver interface GUID as its
// DeviceInterfaceGUIDs entry) for the devices to be listed.
#include <windows.h>

#include <setupapi.h>
#include <usbspec.h>
#include <winusb.h>

#include <string>
#include <vector>

#include "data_capture/usb_transport_win.h"

namespace palm_data_capture {

const GUID SENSOR_DRIVER_INTERFACE = {0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

namespace {

struct winusb_transfer final : bulk_transfer {
    unsigned long begun_after_aborts = 0;
};

// The time-out is kept for the caller's waits only, never set as the pipe's: a
// WinUSB pipe time-out would also cancel the transfers queued ahead of a frame
// while they wait their turn.
class winusb_bulk_in final : public usb_bulk_in_status {
public:
    winusb_bulk_in(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) : handle_(handle), pipe_(pipe) {}

    std::unique_ptr<bulk_transfer> begin_transfer(unsigned char* buffer, unsigned long size,
                                                  OVERLAPPED& overlapped) override {
        if (!begin_accepts(buffer, size)) {
            begin_failed(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const HANDLE event = overlapped.hEvent;
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
        if (!WinUsb_ReadPipe(handle_, pipe_, buffer, size, nullptr, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                last_error_ = error;
                begin_failed(error);
                return nullptr;
            }
        }
        auto transfer = std::make_unique<winusb_transfer>();
        transfer->begun_after_aborts = aborts_;
        return transfer;
    }

    bool wait_transfer(OVERLAPPED& overlapped, unsigned long milliseconds) override {
        const DWORD waited = WaitForSingleObject(overlapped.hEvent, milliseconds);
        if (waited == WAIT_OBJECT_0) return true;
        last_error_ = waited == WAIT_TIMEOUT ? ERROR_IO_PENDING : GetLastError();
        return false;
    }

    bool finish_transfer(std::unique_ptr<bulk_transfer> transfer, OVERLAPPED& overlapped,
                         unsigned long& moved) override {
        moved = 0;
        if (!transfer) return false;
        const auto* own = static_cast<const winusb_transfer*>(transfer.get());
        // After an abort the transfer ends soon: waiting for it keeps the
        // stack from writing into a buffer the caller has moved on from.
        const BOOL wait = own->begun_after_aborts != aborts_;
        DWORD bytes = 0;
        if (!WinUsb_GetOverlappedResult(handle_, &overlapped, &bytes, wait)) {
            last_error_ = GetLastError();
            if (last_error_ == ERROR_IO_INCOMPLETE) {
                // Still pending and never aborted: cancel it and wait, for the
                // same reason.
                abort();
                WinUsb_GetOverlappedResult(handle_, &overlapped, &bytes, TRUE);
            }
            return false;
        }
        moved = bytes;
        return true;
    }

    void abort() override {
        ++aborts_;
        WinUsb_AbortPipe(handle_, pipe_);
    }

    void flush() override { WinUsb_FlushPipe(handle_, pipe_); }

    // Clears the halt and the data toggle (the capture has ended every
    // transfer of the frame before).
    void reset() override { WinUsb_ResetPipe(handle_, pipe_); }

private:
    WINUSB_INTERFACE_HANDLE handle_;
    UCHAR pipe_;
    unsigned long aborts_ = 0;
};

class winusb_control final : public usb_control_endpoint {
public:
    explicit winusb_control(WINUSB_INTERFACE_HANDLE handle) : handle_(handle) {}

    bool transfer(unsigned char request_type, unsigned char request, unsigned short value, unsigned short index,
                  unsigned char* data, unsigned short length, unsigned long timeout_ms,
                  unsigned long& moved) override {
        moved = 0;
        ULONG timeout = timeout_ms;
        WinUsb_SetPipePolicy(handle_, 0, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout);
        WINUSB_SETUP_PACKET setup{};
        setup.RequestType = request_type;
        setup.Request = request;
        setup.Value = value;
        setup.Index = index;
        setup.Length = length;
        ULONG bytes = 0;
        if (!WinUsb_ControlTransfer(handle_, setup, length ? data : nullptr, length, &bytes, nullptr)) return false;
        moved = bytes;
        return true;
    }

private:
    WINUSB_INTERFACE_HANDLE handle_;
};

class winusb_device final : public usb_device {
public:
    explicit winusb_device(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
    ~winusb_device() override { close(); }
    winusb_device(const winusb_device&) = delete;
    winusb_device& operator=(const winusb_device&) = delete;

    int device_count() override { return int(paths_.size()); }

    bool open(int index) override {
        close();
        if (index < 0 || index >= int(paths_.size())) return false;
        file_ = CreateFileW(paths_[index].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) return false;
        if (!WinUsb_Initialize(file_, &usb_)) {
            usb_ = nullptr;
            close();
            return false;
        }
        USB_DEVICE_DESCRIPTOR descriptor{};
        ULONG got = 0;
        if (WinUsb_GetDescriptor(usb_, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, reinterpret_cast<PUCHAR>(&descriptor),
                                 sizeof descriptor, &got) &&
            got >= sizeof descriptor) {
            vendor_id_ = descriptor.idVendor;
            product_id_ = descriptor.idProduct;
        }
        USB_INTERFACE_DESCRIPTOR interface_descriptor{};
        if (WinUsb_QueryInterfaceSettings(usb_, 0, &interface_descriptor)) {
            for (UCHAR pipe = 0; pipe < interface_descriptor.bNumEndpoints; ++pipe) {
                WINUSB_PIPE_INFORMATION information{};
                if (!WinUsb_QueryPipe(usb_, 0, pipe, &information)) continue;
                if (information.PipeType == UsbdPipeTypeBulk && USB_ENDPOINT_DIRECTION_IN(information.PipeId)) {
                    bulk_in_ = std::make_unique<winusb_bulk_in>(usb_, information.PipeId);
                    break;
                }
            }
        }
        control_ = std::make_unique<winusb_control>(usb_);
        return true;
    }

    bool handle_valid() const override { return file_ != INVALID_HANDLE_VALUE && usb_ != nullptr; }
    unsigned short vendor_id() const override { return vendor_id_; }
    unsigned short product_id() const override { return product_id_; }
    usb_bulk_in_endpoint* bulk_in_endpoint() override { return bulk_in_.get(); }
    usb_control_endpoint* control_endpoint() override { return control_.get(); }

    void close() override {
        bulk_in_.reset();
        control_.reset();
        if (usb_) WinUsb_Free(usb_);
        usb_ = nullptr;
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        vendor_id_ = product_id_ = 0;
    }

private:
    std::vector<std::wstring> paths_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE usb_ = nullptr;
    unsigned short vendor_id_ = 0;
    unsigned short product_id_ = 0;
    std::unique_ptr<winusb_bulk_in> bulk_in_;
    std::unique_ptr<winusb_control> control_;
};

// The device paths of the present devices of the interface; false when the
// interface cannot be listed at all.
bool list_device_paths(const GUID& interface_guid, std::vector<std::wstring>& paths) {
    HDEVINFO set = SetupDiGetClassDevsW(&interface_guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD member = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &interface_guid, member, &data); ++member) {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<unsigned char> storage(needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
}

class winusb_transport final : public usb_transport {
public:
    std::unique_ptr<usb_device> create_device(const GUID& interface_guid) override {
        std::vector<std::wstring> paths;
        if (!list_device_paths(interface_guid, paths)) return nullptr;
        return std::make_unique<winusb_device>(std::move(paths));
    }
};

}  // namespace

std::shared_ptr<usb_transport> make_winusb_transport() { return std::make_shared<winusb_transport>(); }

}  // namespace palm_data_capture
