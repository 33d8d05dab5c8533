// One simulated SDI camera on a pseudo-terminal: the model set up as the SDI camera starts, and
// a thread that answers the register requests arriving at the master end.
#include "sdk/sdisim/sdisim.h"

#include "platform/debug.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sdisim {

namespace {

constexpr std::array<uint8_t, 4> kHeader = {0xEB, 0x90, 0xFF, 0x08};
// The longest the thread sleeps before it looks again at a line that would not take a reply.
constexpr int kSliceMs = 200;

// Gathers the bytes of the line into requests: bytes before a header are skipped, and a request
// (or a header) cut by the line's timing is kept until the rest arrives.
class RequestCollector {
public:
    template <typename Take> void Push(std::span<const uint8_t> bytes, Take take) {
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        size_t pos = 0;
        for (;;) {
            auto header = std::search(pending_.begin() + static_cast<ptrdiff_t>(pos),
                                      pending_.end(), kHeader.begin(), kHeader.end());
            if (header == pending_.end()) {
                pos = StartOfHeaderPrefix();
                break;
            }
            pos = static_cast<size_t>(header - pending_.begin());
            if (pending_.size() - pos < kFrameBytes) break;
            Frame request;
            std::copy_n(header, kFrameBytes, request.begin());
            pos += kFrameBytes;
            take(request);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pos));
    }

private:
    // Where the end of the pending bytes begins a header that the next read may complete.
    size_t StartOfHeaderPrefix() const {
        for (size_t k = std::min(pending_.size(), kHeader.size() - 1); k > 0; --k)
            if (std::equal(pending_.end() - static_cast<ptrdiff_t>(k), pending_.end(),
                           kHeader.begin()))
                return pending_.size() - k;
        return pending_.size();
    }

    std::vector<uint8_t> pending_;
};

void PutLE(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Through the model's own register writes, as a camera's firmware sets itself up at power-on.
bool SetUpAsSdiCamera(sim::Camera& camera) {
    struct Setting {
        uint64_t address;
        uint32_t value;
    };
    const Setting settings[] = {
        {sim::reg::OffsetX, 0},
        {sim::reg::OffsetY, 0},
        {sim::reg::Width, 1920},
        {sim::reg::Height, 1080},
        {sim::reg::PixelFormat, sim::pfnc::Mono8},
        {sim::reg::AcquisitionFrameRateEnable, 1},
    };
    for (const Setting& s : settings) {
        uint8_t bytes[4];
        PutLE(bytes, s.value, 4);
        if (camera.Write(s.address, bytes) != sim::MemStatus::Ok) return false;
    }
    uint8_t rate[8];
    PutLE(rate, std::bit_cast<uint64_t>(30.0), 8);
    return camera.Write(sim::reg::AcquisitionFrameRate, rate) == sim::MemStatus::Ok;
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::generic_category().message(errno);
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

struct Device::State {
    explicit State(int index) : camera(index) {}
    ~State() {
        for (int fd : {wake, slave, master})
            if (fd >= 0) close(fd);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    bool OpenTerminal(std::string* error);
    void Serve();
    void Receive(RequestCollector& collector, std::vector<uint8_t>& replies);
    void SendReplies(std::vector<uint8_t>& replies);

    sim::Camera camera;
    std::string slavePath;
    // Set up before the thread starts and closed after it has ended.
    int master = -1;
    int slave = -1; // held so that the master never sees a hang-up between the host's opens
    int wake = -1;  // eventfd: the destructor's stop
    std::atomic<bool> stop{false}; // the stop, should the eventfd not wake the thread
    std::thread thread;
};

bool Device::State::OpenTerminal(std::string* error) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *error = SystemError("no pseudo-terminal");
        return false;
    }
    char name[PATH_MAX];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0 || !SetNonBlocking(master)) {
        *error = SystemError("cannot set up the pseudo-terminal");
        return false;
    }
    slavePath = name;
    slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        *error = SystemError("cannot open " + slavePath);
        return false;
    }
    // The line as the host will find it: binary, 38400 baud 8N1.
    termios t{};
    if (tcgetattr(slave, &t) != 0) {
        *error = SystemError("cannot read the line settings of " + slavePath);
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (cfsetispeed(&t, B38400) != 0 || cfsetospeed(&t, B38400) != 0 ||
        tcsetattr(slave, TCSANOW, &t) != 0) {
        *error = SystemError("cannot set the line settings of " + slavePath);
        return false;
    }
    wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        *error = SystemError("no eventfd");
        return false;
    }
    return true;
}

void Device::State::Serve() {
    RequestCollector collector;
    std::vector<uint8_t> replies; // what the line has not taken yet
    for (;;) {
        // While replies wait, no more requests are taken: the host that does not read its
        // replies is held up at its own end, and nothing is lost.
        pollfd fds[2] = {{wake, POLLIN, 0},
                         {master, static_cast<short>(replies.empty() ? POLLIN : POLLOUT), 0}};
        const int ready = poll(fds, 2, kSliceMs);
        if (ready < 0 && errno != EINTR) {
            platform::DebugPrintf("sdisim: %s: %s; the camera stops answering.\n",
                                  slavePath.c_str(),
                                  std::generic_category().message(errno).c_str());
            return;
        }
        if (stop.load() || (ready > 0 && fds[0].revents != 0)) return;
        if (ready <= 0) continue;
        const short line = fds[1].revents;
        if (line & POLLOUT) {
            SendReplies(replies);
        } else if (line & POLLIN) {
            Receive(collector, replies);
        } else if (line & (POLLHUP | POLLERR)) {
            // No slave open (never while this object holds one): wait rather than spin.
            pollfd woken{wake, POLLIN, 0};
            if (poll(&woken, 1, kSliceMs) > 0) return;
        }
    }
}

void Device::State::Receive(RequestCollector& collector, std::vector<uint8_t>& replies) {
    uint8_t chunk[1024];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) return; // EAGAIN, EINTR: the next poll tells
    collector.Push(std::span<const uint8_t>(chunk, static_cast<size_t>(n)),
                   [&](const Frame& request) {
                       const Frame reply = Answer(camera, request);
                       replies.insert(replies.end(), reply.begin(), reply.end());
                   });
    SendReplies(replies);
}

void Device::State::SendReplies(std::vector<uint8_t>& replies) {
    while (!replies.empty()) {
        const ssize_t n = write(master, replies.data(), replies.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the line is full: the rest when it takes more
        replies.erase(replies.begin(), replies.begin() + n);
    }
}

std::unique_ptr<Device> Device::Start(int index, std::string* error) {
    std::unique_ptr<Device> device(new Device);
    device->state_ = std::make_unique<State>(index);
    State& s = *device->state_;
    std::string why;
    if (!SetUpAsSdiCamera(s.camera)) {
        why = "the camera model refused the SDI camera's settings";
    } else if (s.OpenTerminal(&why)) {
        try {
            s.thread = std::thread([&s] { s.Serve(); });
            return device;
        } catch (const std::system_error& e) {
            why = std::string("cannot start the camera's thread: ") + e.what();
        }
    }
    if (error) *error = why;
    return nullptr;
}

Device::~Device() {
    if (!state_ || !state_->thread.joinable()) return;
    state_->stop.store(true);
    const uint64_t one = 1;
    while (write(state_->wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    state_->thread.join();
}

sim::Camera& Device::Camera() {
    return state_->camera;
}

std::string Device::SlavePath() const {
    return state_->slavePath;
}

bool Device::ExclusiveUse() const {
    int flag = 0;
    return ioctl(state_->slave, TIOCGEXCL, &flag) == 0 && flag != 0;
}

std::string Device::PortName() const {
    const std::string& path = state_->slavePath;
    return path.starts_with("/dev/") ? path.substr(5) : path;
}

} // namespace sdisim
