// The USB pipes of one USB3 Vision device, as the protocol code uses them. Two
// implementations: libusb for real devices, and the emulated transport in front of the
// simulated camera.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace u3v {

enum class TransferResult {
    Ok,
    Timeout,
    Stall,    // the endpoint halted
    Overflow, // the device sent more than the transfer could hold
    Disconnected,
    Cancelled,
    Error,
};

// One device as discovery lists it.
struct DeviceEntry {
    std::string path;
    uint16_t vendorId = 0, productId = 0;
    uint8_t speed = 0;
    bool simulated = false;
    std::string vendor, model, serial, version, family;
};

class Transport {
public:
    virtual ~Transport() = default;

    // Control interface: one command out, one acknowledge in. `*received` is the byte count.
    virtual TransferResult ControlOut(std::span<const uint8_t> bytes, uint32_t timeoutMs) = 0;
    virtual TransferResult ControlIn(std::span<uint8_t> buffer, size_t* received,
                                     uint32_t timeoutMs) = 0;

    // Streaming interface.
    virtual bool HasStream() const = 0;
    virtual TransferResult OpenStream() = 0;
    virtual void CloseStream() = 0;
    // One bulk transfer into `buffer` (written in place: no intermediate copy).
    virtual TransferResult StreamIn(std::span<uint8_t> buffer, size_t* received,
                                    uint32_t timeoutMs) = 0;
    // Clears a halted stream endpoint.
    virtual TransferResult ClearStreamHalt() = 0;
    // Ends a StreamIn that is waiting, at once.
    virtual void CancelStream() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::vector<DeviceEntry> Enumerate() = 0;
    // Null when `path` is not one of this backend's devices or cannot be opened; `*error`
    // then holds the reason as a library status.
    virtual std::unique_ptr<Transport> Open(const std::string& path, uint16_t* error) = 0;
};

// The libusb backend (always present; finds nothing on a machine without cameras).
Backend& UsbBackend();
// The emulated backend; lists devices only when TARSEL_SIMULATE asks for "usb3".
Backend& EmulatedBackend();

} // namespace u3v
