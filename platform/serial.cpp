#include "platform/serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <system_error>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

unsigned BaudToSpeed(int baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return 0;
    }
}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(const std::string& device, const SerialSettings& s, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + " " + device + ": " + std::generic_category().message(errno);
        Close();
        return false;
    };
    Close();
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail("cannot open");
    // A second exclusive opener is refused by the kernel only for non-root users; a lock on the
    // descriptor keeps the port exclusive for everybody. The lock comes first, so that a
    // refused opener never touches the holder's exclusive use.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail("port in use:");
    if (::ioctl(fd_, TIOCEXCL) != 0) return fail("cannot take exclusive use of");
    exclusive_ = true;

    struct termios tio {};
    if (::tcgetattr(fd_, &tio) != 0) return fail("cannot read line settings of");
    ::cfmakeraw(&tio);
    unsigned speed = BaudToSpeed(s.baud);
    if (!speed) {
        errno = EINVAL;
        return fail("unsupported baud rate for");
    }
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    switch (s.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    if (s.parity == 'E')
        tio.c_cflag |= PARENB;
    else if (s.parity == 'O')
        tio.c_cflag |= PARENB | PARODD;
    if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return fail("cannot apply line settings to");
    Purge();
    return true;
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        // A line that stays open elsewhere (a pseudo-terminal's other end) would otherwise keep
        // refusing the next opener.
        if (exclusive_) ::ioctl(fd_, TIOCNXCL);
        exclusive_ = false;
        ::close(fd_);
        fd_ = -1;
    }
}

void SerialPort::SetTimeouts(uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
    readTimeoutMs_ = readTimeoutMs;
    writeTimeoutMs_ = writeTimeoutMs;
}

namespace {

// Moves bytes with poll() until done, the deadline passes, or an error occurs.
template <typename Op>
long transfer(int fd, short events, size_t length, uint32_t timeoutMs, Op op) {
    if (fd < 0) return -1;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < length) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() < 0) break;
        struct pollfd p {
            fd, events, 0
        };
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        if (p.revents & (POLLERR | POLLNVAL)) return -1;
        ssize_t n = op(done);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return -1;
        }
        if (n == 0 && (p.revents & POLLHUP)) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

} // namespace

long SerialPort::Read(void* buffer, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    return transfer(fd_, POLLIN, length, readTimeoutMs_,
                    [&](size_t done) { return ::read(fd_, out + done, length - done); });
}

long SerialPort::Write(const void* buffer, size_t length) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    long n = transfer(fd_, POLLOUT, length, writeTimeoutMs_,
                      [&](size_t done) { return ::write(fd_, in + done, length - done); });
    if (n > 0) ::tcdrain(fd_);
    return n;
}

void SerialPort::Purge() {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

void SerialPort::PurgeInput() {
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

bool SerialPort::SetRts(bool on) {
    if (fd_ < 0) return false;
    int bits = TIOCM_RTS;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    return errno == ENOTTY || errno == EINVAL;
}

namespace {

std::string readLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

std::vector<SerialPortInfo> EnumerateSerialPorts(const std::string& root) {
    std::vector<SerialPortInfo> ports;
    const fs::path sysRoot = fs::path(root) / "sys";
    const fs::path classDir = sysRoot / "class" / "tty";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(classDir, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code e2;
        const fs::path deviceLink = entry.path() / "device";
        if (!fs::exists(deviceLink, e2))
            continue; // virtual terminals and pseudo-terminals have no backing device
        // Legacy 8250 ports exist for every possible UART; only a real one has a known type.
        const fs::path driver = fs::read_symlink(deviceLink / "driver", e2);
        if (driver.filename() == "serial8250") {
            std::string type = readLine(entry.path() / "type");
            if (type.empty() || type == "0") continue;
        }
        SerialPortInfo info;
        info.devicePath = "/dev/" + name;
        info.portName = name;
        // Walk up from the device to find the USB device that carries a product string.
        fs::path dev = fs::weakly_canonical(deviceLink, e2);
        const fs::path stop = fs::weakly_canonical(sysRoot, e2);
        for (fs::path p = dev; !p.empty() && p != stop && p != p.root_path(); p = p.parent_path()) {
            if (fs::exists(p / "product", e2) && fs::exists(p / "idVendor", e2)) {
                info.description = readLine(p / "product");
                info.usbDevice = true;
                break;
            }
        }
        if (info.description.empty()) info.description = name;
        info.friendlyName = info.description + " (" + name + ")";
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return a.portName < b.portName;
    });
    return ports;
}

} // namespace platform
