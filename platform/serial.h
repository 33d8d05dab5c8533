// Serial ports over termios, and their enumeration from sysfs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct SerialSettings {
    int baud = 38400;
    char parity = 'N'; // 'N', 'E' or 'O'
    int dataBits = 8;  // 5 to 8
    int stopBits = 1;  // 1 or 2
};

class SerialPort {
public:
    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    // Opens `device` (for example "/dev/ttyUSB0") for reading and writing, exclusively (a second
    // opener fails), and applies the settings in raw mode. On failure `error` says why.
    bool Open(const std::string& device, const SerialSettings& settings, std::string* error);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Read waits up to readTimeoutMs for all `length` bytes; write waits up to writeTimeoutMs.
    void SetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs);

    // Returns the number of bytes transferred (less than `length` on time-out), -1 on error.
    long Read(void* buffer, size_t length);
    long Write(const void* buffer, size_t length);

    // Discards pending input and output.
    void Purge();
    // Discards pending input only.
    void PurgeInput();

    // Raises (true) or drops the RTS line. True also on a line without modem-control lines
    // (a pseudo-terminal), where there is nothing to set.
    bool SetRts(bool on);

private:
    int fd_ = -1;
    bool exclusive_ = false; // this opener holds the line's exclusive use
    uint32_t readTimeoutMs_ = 1000;
    uint32_t writeTimeoutMs_ = 2000;
};

struct SerialPortInfo {
    std::string devicePath;   // "/dev/ttyUSB0"
    std::string portName;     // "ttyUSB0"
    std::string friendlyName; // "<USB product> (ttyUSB0)", or the port name
    std::string description;  // the USB product string, or the port name
    bool usbDevice = false;   // the port hangs off a USB device
};

// Serial ports listed under ROOT/sys/class/tty that have a backing device, in name order.
// `root` is "/" on a real system; tests give a fake tree.
std::vector<SerialPortInfo> EnumerateSerialPorts(const std::string& root = "/");

// Baud value to the termios speed constant; 0 when unsupported.
unsigned BaudToSpeed(int baud);

} // namespace platform
