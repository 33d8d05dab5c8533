// The serial side of the SDI capture plug-in: the port list, the 13-byte register frames and
// the serial-port object that carries them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hwthread.h"
#include "platform/serial.h"

namespace vidcap {

// One serial port of the list, as discovery found it.
struct SerInfo {
    std::string devicePath;      // the path used to open the port
    std::string portName;        // "ttyUSB0"
    std::string friendlyName;    // "USB Serial Port (ttyUSB0)"
    uint32_t usbDevice = 0;      // the port sits on USB
    std::string portDescription; // "USB Serial Port"
};

// A port as the system describes it, before the list's rules apply.
struct SystemPort {
    std::string devicePath;
    std::string name; // the system's port name, used when the friendly name carries none
    std::string friendlyName;
    std::string description;
    bool usb = false;
};

// The list's rules: the port name is the text between the parentheses of the friendly name;
// an empty friendly name becomes the port name, an empty description the friendly name
// without its " (...)" part.
std::vector<SerInfo> BuildPortList(const std::vector<SystemPort>& ports);

// The serial ports of the system (sysfs) followed by the simulated cameras' lines.
std::vector<SystemPort> SystemPorts();

inline constexpr size_t kFrameBytes = 13;
using Frame = std::array<uint8_t, kFrameBytes>;

// Requests. Only the low 16 bits of an address are sent; a read adds 1 to the high byte.
// A write carries at most six data bytes (bytes 6 to 11).
Frame ReadRequest(uint64_t address);
Frame WriteRequest(uint64_t address, const uint8_t* data, size_t length);
// (sum of bytes 2 to 11) modulo 256.
uint8_t Checksum(const Frame& frame);
// The 13 bytes as two-digit lower-case hexadecimal, grouped 4, 2, 6, 1, after `prefix`, with a
// line end: the serial log lines.
std::string FrameLine(const char* prefix, const Frame& frame);

// The control handle: one open port and the lock that guards each write and each read on it.
class SerialObject {
public:
    SerialObject() = default;
    SerialObject(const SerialObject&) = delete;
    SerialObject& operator=(const SerialObject&) = delete;

    // Opens /dev/<portName> (a plain name below /dev, as "ttyUSB0" or "pts/3") at 38400 baud
    // 8N1 with RTS raised and both directions flushed.
    bool Open(const std::string& portName, std::string* error);
    void Close();
    bool IsOpen();

    // Writes the request, then reads the 13-byte reply into the same frame. True when all 13
    // bytes came back; a failed write or read discards pending input.
    bool Transact(Frame& frame);
    // Discards pending input.
    void PurgeInput();

private:
    tarsel::Mutex lock_;
    platform::SerialPort port_ TARSEL_GUARDED_BY(lock_);
};

} // namespace vidcap
