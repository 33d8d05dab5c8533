// The libusb backend: real USB3 Vision devices.
#include "sdk/u3v/protocol.h"
#include "sdk/u3v/transport.h"
#include "sdk/u3v/u3v.h"

#include <libusb.h>

#include <cstdio>
#include <mutex>

namespace u3v {

namespace {

// One libusb context for the process, made on first use. A machine without a USB bus (no
// /dev/bus/usb, e.g. a container) fails libusb_init; discovery then simply finds nothing.
libusb_context* Context() {
    static std::once_flag once;
    static libusb_context* context = nullptr;
    std::call_once(once, [] {
        libusb_context* c = nullptr;
        if (libusb_init(&c) != 0) return;
        libusb_set_option(c, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
        context = c;
    });
    return context;
}

TransferResult FromLibusb(int rc) {
    switch (rc) {
    case 0:
        return TransferResult::Ok;
    case LIBUSB_ERROR_TIMEOUT:
        return TransferResult::Timeout;
    case LIBUSB_ERROR_PIPE:
        return TransferResult::Stall;
    case LIBUSB_ERROR_OVERFLOW:
        return TransferResult::Overflow;
    case LIBUSB_ERROR_NO_DEVICE:
        return TransferResult::Disconnected;
    case LIBUSB_ERROR_INTERRUPTED:
        return TransferResult::Cancelled;
    default:
        return TransferResult::Error;
    }
}

// Stable name of a device: bus and port chain, e.g. "usb-2-1.4".
std::string PathOf(libusb_device* dev) {
    uint8_t ports[8];
    int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string path = "usb-" + std::to_string(libusb_get_bus_number(dev));
    for (int i = 0; i < n; ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

struct Interfaces {
    int control = -1, stream = -1;
    uint8_t controlIn = 0, controlOut = 0, streamIn = 0;
};

// The USB3 Vision interfaces of the active configuration and their bulk endpoints.
bool FindInterfaces(libusb_device* dev, Interfaces& out) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != 0 &&
        libusb_get_config_descriptor(dev, 0, &config) != 0)
        return false;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& itf = config->interface[i];
        if (itf.num_altsetting < 1) continue;
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        if (alt.bInterfaceClass != proto::kInterfaceClass ||
            alt.bInterfaceSubClass != proto::kInterfaceSubclass)
            continue;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            if (alt.bInterfaceProtocol == proto::kProtocolControl) {
                out.control = alt.bInterfaceNumber;
                (in ? out.controlIn : out.controlOut) = ep.bEndpointAddress;
            } else if (alt.bInterfaceProtocol == proto::kProtocolStream && in) {
                out.stream = alt.bInterfaceNumber;
                out.streamIn = ep.bEndpointAddress;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return out.control >= 0 && out.controlIn && out.controlOut;
}

std::string StringDescriptor(libusb_device_handle* h, uint8_t index) {
    if (!h || index == 0) return {};
    unsigned char text[256];
    int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
    return n > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n))
                 : std::string();
}

class UsbTransport final : public Transport {
public:
    UsbTransport(libusb_device_handle* handle, const Interfaces& itf)
        : handle_(handle), itf_(itf) {}
    ~UsbTransport() override {
        if (streamClaimed_) libusb_release_interface(handle_, itf_.stream);
        libusb_release_interface(handle_, itf_.control);
        libusb_close(handle_);
    }

    TransferResult ControlOut(std::span<const uint8_t> bytes, uint32_t timeoutMs) override {
        int sent = 0;
        int rc = libusb_bulk_transfer(handle_, itf_.controlOut, const_cast<uint8_t*>(bytes.data()),
                                      static_cast<int>(bytes.size()), &sent, timeoutMs);
        if (rc == 0 && sent != static_cast<int>(bytes.size())) return TransferResult::Error;
        return FromLibusb(rc);
    }
    TransferResult ControlIn(std::span<uint8_t> buffer, size_t* received,
                             uint32_t timeoutMs) override {
        int got = 0;
        int rc = libusb_bulk_transfer(handle_, itf_.controlIn, buffer.data(),
                                      static_cast<int>(buffer.size()), &got, timeoutMs);
        *received = got > 0 ? static_cast<size_t>(got) : 0;
        return FromLibusb(rc);
    }
    bool HasStream() const override { return itf_.stream >= 0; }
    TransferResult OpenStream() override {
        if (itf_.stream < 0) return TransferResult::Error;
        if (!streamClaimed_) {
            int rc = libusb_claim_interface(handle_, itf_.stream);
            if (rc != 0) return FromLibusb(rc);
            streamClaimed_ = true;
        }
        return FromLibusb(libusb_clear_halt(handle_, itf_.streamIn));
    }
    void CloseStream() override {
        if (streamClaimed_) {
            libusb_release_interface(handle_, itf_.stream);
            streamClaimed_ = false;
        }
    }
    TransferResult StreamIn(std::span<uint8_t> buffer, size_t* received,
                            uint32_t timeoutMs) override {
        int got = 0;
        int rc = libusb_bulk_transfer(handle_, itf_.streamIn, buffer.data(),
                                      static_cast<int>(buffer.size()), &got, timeoutMs);
        *received = got > 0 ? static_cast<size_t>(got) : 0;
        return FromLibusb(rc);
    }
    TransferResult ClearStreamHalt() override {
        return FromLibusb(libusb_clear_halt(handle_, itf_.streamIn));
    }
    // Synchronous transfers end at their time-out; the stream's time-outs bound the wait.
    void CancelStream() override {}

private:
    libusb_device_handle* handle_;
    Interfaces itf_;
    bool streamClaimed_ = false;
};

class UsbBackendImpl final : public Backend {
public:
    std::vector<DeviceEntry> Enumerate() override {
        std::vector<DeviceEntry> entries;
        libusb_context* ctx = Context();
        if (!ctx) return entries;
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device* dev = list[i];
            libusb_device_descriptor desc;
            Interfaces itf;
            if (libusb_get_device_descriptor(dev, &desc) != 0 || !FindInterfaces(dev, itf))
                continue;
            DeviceEntry e;
            e.path = PathOf(dev);
            e.vendorId = desc.idVendor;
            e.productId = desc.idProduct;
            e.speed = static_cast<uint8_t>(libusb_get_device_speed(dev));
            libusb_device_handle* h = nullptr;
            if (libusb_open(dev, &h) == 0) {
                e.vendor = StringDescriptor(h, desc.iManufacturer);
                e.model = StringDescriptor(h, desc.iProduct);
                e.serial = StringDescriptor(h, desc.iSerialNumber);
                libusb_close(h);
            }
            if (e.model.empty()) {
                // Without access rights (see the udev rule) the strings cannot be read.
                char text[64];
                std::snprintf(text, sizeof text, "USB3 Vision device %04x:%04x", desc.idVendor,
                              desc.idProduct);
                e.model = text;
            }
            entries.push_back(std::move(e));
        }
        if (n >= 0) libusb_free_device_list(list, 1);
        return entries;
    }

    std::unique_ptr<Transport> Open(const std::string& path, uint16_t* error) override {
        *error = DS_STATUS_DEVICE_NOT_FOUND;
        libusb_context* ctx = Context();
        if (!ctx) return nullptr;
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        std::unique_ptr<Transport> transport;
        for (ssize_t i = 0; i < n && !transport; ++i) {
            libusb_device* dev = list[i];
            Interfaces itf;
            if (PathOf(dev) != path || !FindInterfaces(dev, itf)) continue;
            libusb_device_handle* h = nullptr;
            if (libusb_open(dev, &h) != 0) {
                *error = DS_STATUS_ERROR_USB_OPEN;
                break;
            }
            libusb_set_auto_detach_kernel_driver(h, 1);
            if (libusb_claim_interface(h, itf.control) != 0) {
                libusb_close(h);
                *error = DS_STATUS_ERROR_OPEN_CONTROL_INTERFACE;
                break;
            }
            transport = std::make_unique<UsbTransport>(h, itf);
        }
        if (n >= 0) libusb_free_device_list(list, 1);
        return transport;
    }
};

} // namespace

Backend& UsbBackend() {
    static UsbBackendImpl backend;
    return backend;
}

} // namespace u3v
