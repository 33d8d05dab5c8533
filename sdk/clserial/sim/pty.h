// A pseudo-terminal pair in raw mode: the simulated serial line. The master is the host's end
// (what the serial functions read and write), the slave the camera's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace clsersim {

class Pty {
public:
    // A new pair at 9600 baud, both ends non-blocking; null (errno set) when the system has none.
    static std::unique_ptr<Pty> Open();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int HostFd() const { return master_; }
    int CameraFd() const { return slave_; }

    // Sets the line's speed to one CL_BAUDRATE_* bit; false when the bit names no speed or the
    // terminal refuses it.
    bool SetBaudRate(uint32_t rate);
    // The CL_BAUDRATE_* bit the terminal is set to, 0 when it is none of them.
    uint32_t BaudRate() const;

    // Bytes waiting at the host's end.
    size_t HostBytesAvailable() const;

private:
    Pty(int master, int slave) : master_(master), slave_(slave) {}
    const int master_;
    const int slave_;
};

} // namespace clsersim
