#include "sdk/clserial/sim/pty.h"

#include "sdk/clserial/clserial.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace clsersim {

namespace {

struct Speed {
    uint32_t rate;
    speed_t speed;
};
constexpr Speed kSpeeds[] = {
    {CL_BAUDRATE_9600, B9600},     {CL_BAUDRATE_19200, B19200},   {CL_BAUDRATE_38400, B38400},
    {CL_BAUDRATE_57600, B57600},   {CL_BAUDRATE_115200, B115200}, {CL_BAUDRATE_230400, B230400},
    {CL_BAUDRATE_460800, B460800}, {CL_BAUDRATE_921600, B921600},
};

bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace

std::unique_ptr<Pty> Pty::Open() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return nullptr;
    char name[PATH_MAX];
    if (!MakeNonBlocking(master) || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        const int saved = errno;
        close(master);
        errno = saved;
        return nullptr;
    }
    const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        const int saved = errno;
        close(master);
        errno = saved;
        return nullptr;
    }
    std::unique_ptr<Pty> pty(new Pty(master, slave));
    // No echo, no line discipline, no translation: a serial line carries binary packets.
    termios t{};
    if (tcgetattr(slave, &t) != 0) return nullptr;
    cfmakeraw(&t);
    if (tcsetattr(slave, TCSANOW, &t) != 0 || !pty->SetBaudRate(CL_BAUDRATE_9600)) return nullptr;
    return pty;
}

Pty::~Pty() {
    close(slave_);
    close(master_);
}

bool Pty::SetBaudRate(uint32_t rate) {
    for (const Speed& s : kSpeeds) {
        if (s.rate != rate) continue;
        // The pair shares one terminal setting; the host sets it from its end.
        termios t{};
        return tcgetattr(master_, &t) == 0 && cfsetispeed(&t, s.speed) == 0 &&
               cfsetospeed(&t, s.speed) == 0 && tcsetattr(master_, TCSANOW, &t) == 0;
    }
    return false;
}

uint32_t Pty::BaudRate() const {
    termios t{};
    if (tcgetattr(master_, &t) != 0) return 0;
    const speed_t speed = cfgetospeed(&t);
    for (const Speed& s : kSpeeds)
        if (s.speed == speed) return s.rate;
    return 0;
}

size_t Pty::HostBytesAvailable() const {
    int n = 0;
    if (ioctl(master_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

} // namespace clsersim
