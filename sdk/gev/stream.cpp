// Stream channel receiver: a UDP socket of ours, one receiver thread that takes datagrams in
// batches straight into the registered ring buffers, and the waits of the caller's thread.
#include "sdk/gev/batch.h"
#include "sdk/gev/device.h"
#include "sdk/gev/protocol.h"
#include "sdk/gev/reassembly.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "hwthread.h"

namespace gev {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t NowMs() {
    return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

constexpr uint32_t kDefaultFrameTimeoutMs = 500;
constexpr uint32_t kMinPacketSize = 576; // every IP network carries datagrams of this size
constexpr uint32_t kMaxPacketSize = 65535;
// Sizes tried, largest first, when a test packet of the device's own size does not come back.
constexpr uint32_t kCandidateSizes[] = {9000, 8000, 4000, 1500, 1400, 1200, 1000, kMinPacketSize};
constexpr int kTestPacketWaitMs = 200;
// How often a waiting WaitImage asks whether the device is still there.
constexpr auto kLostPoll = milliseconds(100);
// The receiver wakes at least this often to look at time-outs.
constexpr int kIdlePollMs = 100;
// After a batch that emptied the socket mid-block, a short pause lets the next batch fill
// (fewer system calls per packet at full rate; the socket buffer holds what comes meanwhile).
constexpr auto kGatherPause = std::chrono::microseconds(200);
constexpr uint32_t kMaxChannel = 511;

std::string AddressText(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string ErrnoText(int error) {
    char buffer[128];
    return strerror_r(error, buffer, sizeof(buffer)); // the GNU form returns the text
}

// The local address the kernel sends from towards `device` (host byte order), 0 if none.
uint32_t SourceAddressTowards(uint32_t device, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(device);
    to.sin_port = htons(port);
    uint32_t result = 0;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        result = ntohl(local.sin_addr.s_addr);
    close(fd);
    return result;
}

class GevStream final : public Stream, private ReassemblyHost {
public:
    GevStream(Control& control, int socket, int wake, uint32_t address, uint16_t port,
              uint32_t channel)
        : control_(control), fd_(socket), wake_(wake), address_(address), port_(port),
          channel_(channel), device_(control.Peer()) {}
    ~GevStream() override;

    GEV_STATUS SetPacketDelay(uint32_t delay) override;
    GEV_STATUS Setup(uint32_t* packetSize, uint32_t frameTimeoutMs, uint32_t socketBufferKB,
                     uint32_t resend) override;
    GEV_STATUS RegisterBuffer(uint16_t index, void* payload, uint64_t capacity) override;
    GEV_STATUS Start(uint32_t frames, uint32_t payloadSize) override;
    GEV_STATUS Stop() override;
    GEV_STATUS WaitImage(GEV_IMAGE_INFO* info, uint8_t* index, uint32_t timeoutMs) override;
    GEV_STATUS ReleaseImage(uint8_t index) override;
    GEV_STATUS Statistics(GEV_STREAM_STATISTICS* statistics) override;

private:
    // ReassemblyHost, on the receiver thread.
    int TakeBuffer() override;
    void Finish(const Image& image) override;
    void Resend(uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket) override;

    // Set-up, start and stop run one at a time; waits go on meanwhile.
    void BeginControl();
    void EndControl();

    uint32_t Register(uint32_t channel0) const {
        return channel0 + channel_ * proto::reg::StreamChannelStride;
    }
    GEV_STATUS Read(uint32_t address, uint32_t* value) {
        return control_.ReadRegisters(Register(address), 1, value);
    }
    GEV_STATUS Write(uint32_t address, uint32_t value) {
        return control_.WriteRegisters(Register(address), 1, &value);
    }
    void SetReceiveBuffer(uint32_t kilobytes);
    GEV_STATUS NegotiatePacketSize(uint32_t* size);
    bool TestPacket(uint32_t flags, uint32_t size, uint32_t* effective);
    void Drain();
    void StopReceiver();
    void Receive();
    void Publish();
    void PublishLocked() TARSEL_REQUIRES(mutex_);
    void ReportDrops();

    Control& control_;
    const int fd_;
    const int wake_; // eventfd: wakes the receiver to stop
    const uint32_t address_;
    const uint16_t port_;
    const uint32_t channel_;
    const Endpoint device_;

    // Settings, touched inside a control section only.
    uint32_t frameTimeoutMs_ = kDefaultFrameTimeoutMs;
    bool resend_ = true;
    std::vector<uint8_t> probe_; // test packets land here

    tarsel::Mutex mutex_;
    tarsel::ConditionVariable changed_; // an image, running_, busy_ or waiters_ changed
    bool busy_ TARSEL_GUARDED_BY(mutex_) = false;
    bool running_ TARSEL_GUARDED_BY(mutex_) = false;
    int waiters_ TARSEL_GUARDED_BY(mutex_) = 0;
    std::vector<RingBuffer> registered_ TARSEL_GUARDED_BY(mutex_);
    Ring ring_ TARSEL_GUARDED_BY(mutex_);
    GEV_STREAM_STATISTICS stats_ TARSEL_GUARDED_BY(mutex_){};

    // The receiver thread's own; Start and Stop touch them only while it does not run.
    Reassembly reassembly_{*this};
    PacketBatch batch_;
    uint16_t requestId_ = 0;
    uint64_t foreign_ = 0;
    ReassemblyCounters atStart_;
    uint64_t foreignAtStart_ = 0;
    struct {
        bool malformed, beyondBuffer, overruns, foreign;
    } reported_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

GevStream::~GevStream() {
    Stop();
    {
        // A WaitImage of another thread sees the stop and leaves before the object goes.
        tarsel::MutexLocker lock(mutex_);
        while (waiters_ > 0)
            changed_.wait(lock);
    }
    close(fd_);
    close(wake_);
}

void GevStream::BeginControl() {
    tarsel::MutexLocker lock(mutex_);
    while (busy_)
        changed_.wait(lock);
    busy_ = true;
}

void GevStream::EndControl() {
    tarsel::MutexLocker lock(mutex_);
    busy_ = false;
    changed_.notify_all();
}

GEV_STATUS GevStream::SetPacketDelay(uint32_t delay) {
    return Write(proto::reg::Scpd0, delay);
}

void GevStream::SetReceiveBuffer(uint32_t kilobytes) {
    const int wanted =
        static_cast<int>(std::min<uint64_t>(uint64_t{kilobytes} * 1024, INT_MAX / 2));
    // The forced form passes net.core.rmem_max where we may; the plain one is capped by it.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof(wanted)) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted));
    int granted = 0;
    socklen_t length = sizeof(granted);
    getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    granted /= 2; // the kernel reports twice what it keeps for data
    if (granted < wanted)
        control_.Message(GEV_MSG_WARNING,
                         "stream channel %u: the receive buffer is %d KB of %u KB asked for; "
                         "raise net.core.rmem_max to avoid lost packets at high rates",
                         channel_, granted / 1024, kilobytes);
}

bool GevStream::TestPacket(uint32_t flags, uint32_t size, uint32_t* effective) {
    Drain();
    if (Write(proto::reg::Scps0, flags | proto::kScpsFireTestPacket | size) != GEV_STATUS_SUCCESS)
        return false; // a size the device does not take
    uint32_t scps = 0;
    if (Read(proto::reg::Scps0, &scps) != GEV_STATUS_SUCCESS) return false;
    const uint32_t actual = scps & proto::kScpsPacketSizeMask;
    if (actual <= proto::kPacketOverhead) return false;
    // The test packet is a datagram of the packet size: IP and UDP headers (28 bytes) come off.
    const size_t longest = actual - 28;
    const size_t shortest = actual - proto::kPacketOverhead;
    const auto deadline = Clock::now() + milliseconds(kTestPacketWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = recvfrom(fd_, probe_.data(), probe_.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) continue;
        if (ntohl(from.sin_addr.s_addr) != device_.deviceAddress) continue;
        if (static_cast<size_t>(n) >= shortest && static_cast<size_t>(n) <= longest) {
            *effective = actual;
            return true;
        }
    }
}

GEV_STATUS GevStream::NegotiatePacketSize(uint32_t* size) {
    uint32_t scps = 0;
    GEV_STATUS s = Read(proto::reg::Scps0, &scps);
    if (s != GEV_STATUS_SUCCESS) return s;
    const uint32_t flags = scps & ~(proto::kScpsPacketSizeMask | proto::kScpsFireTestPacket);
    const uint32_t current = scps & proto::kScpsPacketSizeMask;
    uint32_t chosen = current;

    if (const char* forced = std::getenv("TARSEL_GEV_PACKET_SIZE"); forced && *forced) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(forced, &end, 10);
        if (errno == 0 && *end == '\0' && value >= kMinPacketSize && value <= kMaxPacketSize) {
            if ((s = Write(proto::reg::Scps0, flags | static_cast<uint32_t>(value))) !=
                    GEV_STATUS_SUCCESS ||
                (s = Read(proto::reg::Scps0, &scps)) != GEV_STATUS_SUCCESS)
                return s;
            *size = scps & proto::kScpsPacketSizeMask;
            control_.Message(GEV_MSG_INFO,
                             "stream channel %u: packet size %u (TARSEL_GEV_PACKET_SIZE)", channel_,
                             *size);
            return GEV_STATUS_SUCCESS;
        }
        control_.Message(GEV_MSG_WARNING,
                         "TARSEL_GEV_PACKET_SIZE=\"%s\" is no packet size (%u to %u); "
                         "negotiating with the device instead",
                         forced, kMinPacketSize, kMaxPacketSize);
    }

    // The device fires test packets at SCDA:SCP.
    if ((s = Write(proto::reg::Scda0, address_)) != GEV_STATUS_SUCCESS ||
        (s = Write(proto::reg::Scp0, port_)) != GEV_STATUS_SUCCESS)
        return s;
    probe_.resize(kMaxPacketSize);
    uint32_t effective = 0;
    if (current > proto::kPacketOverhead && TestPacket(flags, current, &effective)) {
        chosen = effective;
    } else if (!TestPacket(flags, kMinPacketSize, &effective)) {
        // Not even the smallest came back: the device sends no test packets at all.
        control_.Message(GEV_MSG_WARNING,
                         "stream channel %u: no test packet came back; keeping the device's "
                         "packet size %u",
                         channel_, current);
    } else {
        for (uint32_t candidate : kCandidateSizes) {
            if (TestPacket(flags, candidate, &effective)) {
                chosen = effective;
                break;
            }
        }
        control_.Message(GEV_MSG_INFO,
                         "stream channel %u: packets of %u bytes do not arrive; using %u", channel_,
                         current, chosen);
    }
    if ((s = Write(proto::reg::Scps0, flags | chosen)) != GEV_STATUS_SUCCESS ||
        (s = Read(proto::reg::Scps0, &scps)) != GEV_STATUS_SUCCESS)
        return s;
    *size = scps & proto::kScpsPacketSizeMask;
    Drain();
    return Write(proto::reg::Scp0, 0); // the channel stays closed until the start
}

GEV_STATUS GevStream::Setup(uint32_t* packetSize, uint32_t frameTimeoutMs, uint32_t socketBufferKB,
                            uint32_t resend) {
    BeginControl();
    GEV_STATUS s = GEV_STATUS_SUCCESS;
    bool running;
    {
        tarsel::MutexLocker lock(mutex_);
        running = running_;
    }
    if (running) {
        s = GEV_STATUS_BUSY;
    } else {
        frameTimeoutMs_ = frameTimeoutMs != 0 ? frameTimeoutMs : kDefaultFrameTimeoutMs;
        resend_ = resend != 0;
        if (socketBufferKB != 0) SetReceiveBuffer(socketBufferKB);
        uint32_t size = 0;
        s = NegotiatePacketSize(&size);
        if (s == GEV_STATUS_SUCCESS) {
            if (packetSize) *packetSize = size;
            tarsel::MutexLocker lock(mutex_);
            stats_.packetSize = size;
        }
    }
    EndControl();
    return s;
}

GEV_STATUS GevStream::RegisterBuffer(uint16_t index, void* payload, uint64_t capacity) {
    // Index 255 at most: a waiting image names its buffer in 8 bits. A null payload with
    // capacity 0 takes a registration back.
    if (index > UINT8_MAX || (payload == nullptr) != (capacity == 0))
        return GEV_STATUS_INVALID_ARGUMENT;
    tarsel::MutexLocker lock(mutex_);
    if (running_ || busy_) return GEV_STATUS_BUSY;
    if (registered_.size() <= index) registered_.resize(index + 1);
    registered_[index] = RingBuffer{static_cast<uint8_t*>(payload), capacity};
    while (!registered_.empty() && registered_.back().capacity == 0)
        registered_.pop_back();
    return GEV_STATUS_SUCCESS;
}

void GevStream::Drain() {
    uint8_t sink[64];
    for (int i = 0; i < 100000; ++i)
        if (recv(fd_, sink, sizeof(sink), MSG_DONTWAIT | MSG_TRUNC) < 0) break;
}

GEV_STATUS GevStream::Start(uint32_t frames, uint32_t payloadSize) {
    BeginControl();
    std::vector<RingBuffer> buffers;
    bool running;
    {
        tarsel::MutexLocker lock(mutex_);
        running = running_;
        buffers = registered_;
    }
    GEV_STATUS s = GEV_STATUS_SUCCESS;
    uint32_t scps = 0;
    if (running) {
        s = GEV_STATUS_SUCCESS;
    } else if (buffers.empty()) {
        s = GEV_STATUS_NO_BUFFERS;
    } else if ((s = Read(proto::reg::Scps0, &scps)) == GEV_STATUS_SUCCESS) {
        // The size may have changed since the set-up (GevSCPSPacketSize).
        const uint32_t packetSize = scps & proto::kScpsPacketSizeMask;
        if (packetSize <= proto::kPacketOverhead) {
            control_.Message(GEV_MSG_ERROR,
                             "stream channel %u: the device's packet size %u leaves no room "
                             "for data",
                             channel_, packetSize);
            s = GEV_STATUS_PACKET_SIZE_FAILED;
        } else {
            try {
                ReassemblyConfig config;
                config.packetSize = packetSize;
                config.frameTimeoutMs = frameTimeoutMs_;
                config.resend = resend_;
                config.payloadSize = payloadSize;
                config.frames = frames;
                reassembly_.Start(config, buffers);
                batch_.Allocate(reassembly_.BodySize());
                Drain(); // nothing of an earlier run or of the test packets
                {
                    tarsel::MutexLocker lock(mutex_);
                    ring_.Reset(buffers);
                    stats_.packetSize = packetSize;
                    running_ = true;
                }
                atStart_ = reassembly_.Counters();
                foreignAtStart_ = foreign_;
                reported_ = {};
                uint64_t drained = 0;
                while (read(wake_, &drained, sizeof(drained)) > 0) {
                }
                stop_.store(false);
                thread_ = std::thread([this] { Receive(); });
                if ((s = Write(proto::reg::Scda0, address_)) != GEV_STATUS_SUCCESS ||
                    (s = Write(proto::reg::Scp0, port_)) != GEV_STATUS_SUCCESS) {
                    StopReceiver();
                }
            } catch (const std::exception& e) {
                control_.Message(GEV_MSG_ERROR, "stream channel %u: cannot start: %s", channel_,
                                 e.what());
                s = GEV_STATUS_ERROR;
                StopReceiver();
            }
        }
    }
    EndControl();
    return s;
}

void GevStream::StopReceiver() {
    {
        tarsel::MutexLocker lock(mutex_);
        running_ = false;
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        stop_.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof(one));
        thread_.join();
    }
    reassembly_.Clear();
    tarsel::MutexLocker lock(mutex_);
    ring_.Reset(registered_); // images nobody took are gone with the run
}

GEV_STATUS GevStream::Stop() {
    BeginControl();
    bool wasRunning;
    {
        // Waiters return at once; the device is told after.
        tarsel::MutexLocker lock(mutex_);
        wasRunning = running_;
        running_ = false;
        changed_.notify_all();
    }
    GEV_STATUS s = GEV_STATUS_SUCCESS;
    if (wasRunning) {
        s = Write(proto::reg::Scp0, 0);
        StopReceiver();
    }
    EndControl();
    return s;
}

GEV_STATUS GevStream::WaitImage(GEV_IMAGE_INFO* info, uint8_t* index, uint32_t timeoutMs) {
    if (!info || !index) return GEV_STATUS_INVALID_ARGUMENT;
    const auto deadline = Clock::now() + milliseconds(timeoutMs);
    tarsel::MutexLocker lock(mutex_);
    ++waiters_;
    GEV_STATUS result;
    for (;;) {
        Image image;
        if (ring_.Pop(&image)) {
            *info = image.info;
            *index = image.index;
            result = image.status;
            break;
        }
        if (!running_) {
            result = GEV_STATUS_STREAM_STOPPED;
            break;
        }
        // Asked without our lock: the control channel has locks of its own.
        lock.unlock();
        const bool lost = control_.Lost();
        lock.lock();
        if (lost && ring_.Waiting() == 0) {
            result = GEV_STATUS_DEVICE_LOST;
            break;
        }
        if (ring_.Waiting() > 0) continue;
        const auto now = Clock::now();
        if (now >= deadline) {
            result = GEV_STATUS_IMAGE_TIMEOUT;
            break;
        }
        changed_.wait_until(lock, std::min(deadline, now + kLostPoll));
    }
    if (--waiters_ == 0) changed_.notify_all();
    return result;
}

GEV_STATUS GevStream::ReleaseImage(uint8_t index) {
    tarsel::MutexLocker lock(mutex_);
    if (index >= registered_.size() || registered_[index].capacity == 0)
        return GEV_STATUS_INVALID_ARGUMENT;
    ring_.Release(index); // a buffer not handed out stays as it is
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GevStream::Statistics(GEV_STREAM_STATISTICS* statistics) {
    if (!statistics) return GEV_STATUS_INVALID_ARGUMENT;
    tarsel::MutexLocker lock(mutex_);
    *statistics = stats_;
    return GEV_STATUS_SUCCESS;
}

// Receiver thread.

int GevStream::TakeBuffer() {
    tarsel::MutexLocker lock(mutex_);
    return ring_.Take();
}

void GevStream::Finish(const Image& image) {
    tarsel::MutexLocker lock(mutex_);
    PublishLocked(); // the counters already include this image
    ring_.Finish(image);
    changed_.notify_all();
}

void GevStream::Resend(uint16_t blockId, uint32_t firstPacket, uint32_t lastPacket) {
    if (++requestId_ == 0) requestId_ = 1; // request id 0 is not allowed
    const std::vector<uint8_t> command = proto::EncodePacketResend(
        requestId_, static_cast<uint16_t>(channel_), blockId, firstPacket, lastPacket);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(device_.deviceAddress);
    to.sin_port = htons(device_.devicePort);
    sendto(fd_, command.data(), command.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
           sizeof(to));
}

void GevStream::Publish() {
    tarsel::MutexLocker lock(mutex_);
    PublishLocked();
}

void GevStream::PublishLocked() {
    const ReassemblyCounters& c = reassembly_.Counters();
    stats_.completed = c.completed;
    stats_.incomplete = c.incomplete;
    stats_.resendRequests = c.resendRequests;
    stats_.resentPackets = c.resentPackets;
    stats_.lostPackets = c.lostPackets;
    stats_.overruns = c.overruns;
    stats_.bytes = c.bytes;
    stats_.lostFrames = c.lostFrames;
}

void GevStream::ReportDrops() {
    // One message per kind and run: enough to see what goes wrong without flooding.
    const ReassemblyCounters& c = reassembly_.Counters();
    auto once = [this](bool happened, bool& reported, const char* what) {
        if (!happened || reported) return;
        reported = true;
        control_.Message(GEV_MSG_WARNING, "stream channel %u: %s", channel_, what);
    };
    once(c.malformed > atStart_.malformed, reported_.malformed,
         "dropped malformed packets (short, oversize, extended-id or undecodable)");
    once(c.beyondBuffer > atStart_.beyondBuffer, reported_.beyondBuffer,
         "an image is larger than its buffer; what does not fit is dropped");
    once(c.overruns > atStart_.overruns, reported_.overruns,
         "no free buffer for an image; it was dropped");
    once(foreign_ > foreignAtStart_, reported_.foreign,
         "dropped packets that came from another address than the device's");
}

void GevStream::Receive() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const in_addr_t source = htonl(device_.deviceAddress);
    bool drained = true;
    while (!stop_.load(std::memory_order_acquire)) {
        const int64_t now = NowMs();
        reassembly_.Tick(now);
        if (drained) {
            Publish();
            const int64_t next = reassembly_.NextDeadline();
            const int wait = static_cast<int>(std::clamp<int64_t>(next - now, 0, kIdlePollMs));
            const int r = poll(fds, 2, wait);
            if (r < 0 && errno != EINTR) {
                control_.Message(GEV_MSG_ERROR, "stream channel %u: poll failed: %s", channel_,
                                 ErrnoText(errno).c_str());
                std::this_thread::sleep_for(milliseconds(kIdlePollMs));
                continue;
            }
            if (fds[1].revents != 0) break;
            if ((fds[0].revents & POLLIN) == 0) continue;
        }
        batch_.Aim(reassembly_);
        const int n =
            recvmmsg(fd_, batch_.Messages(), PacketBatch::kMessages, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            drained = true;
            continue;
        }
        batch_.Deliver(reassembly_, static_cast<size_t>(n), source, NowMs(), &foreign_);
        ReportDrops();
        drained = static_cast<size_t>(n) < PacketBatch::kMessages;
        if (drained && reassembly_.InFlight() > 0) {
            std::this_thread::sleep_for(kGatherPause);
            drained = false;
        }
    }
    Publish();
}

} // namespace

GEV_STATUS Stream::Open(Control& control, uint32_t hostAddress, uint16_t hostPort, uint32_t channel,
                        std::unique_ptr<Stream>* stream) {
    if (!stream || channel > kMaxChannel) return GEV_STATUS_INVALID_ARGUMENT;
    const Endpoint& peer = control.Peer();
    uint32_t address = hostAddress != 0 ? hostAddress : peer.hostAddress;
    if (address == 0) address = SourceAddressTowards(peer.deviceAddress, peer.devicePort);
    if (address == 0) {
        control.Message(GEV_MSG_ERROR, "stream channel %u: no local address reaches %s", channel,
                        AddressText(peer.deviceAddress).c_str());
        return GEV_STATUS_SOCKET_ERROR;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        control.Message(GEV_MSG_ERROR, "stream channel %u: no socket: %s", channel,
                        ErrnoText(errno).c_str());
        return GEV_STATUS_SOCKET_ERROR;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(hostPort);
    socklen_t length = sizeof(local);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        control.Message(GEV_MSG_ERROR, "stream channel %u: cannot bind %s:%u: %s", channel,
                        AddressText(address).c_str(), hostPort, ErrnoText(errno).c_str());
        close(fd);
        return GEV_STATUS_SOCKET_ERROR;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        close(fd);
        return GEV_STATUS_SOCKET_ERROR;
    }
    try {
        *stream =
            std::make_unique<GevStream>(control, fd, wake, address, ntohs(local.sin_port), channel);
    } catch (const std::exception&) {
        close(fd);
        close(wake);
        return GEV_STATUS_ERROR;
    }
    return GEV_STATUS_SUCCESS;
}

} // namespace gev
