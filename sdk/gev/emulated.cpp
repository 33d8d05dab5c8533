// The emulated GigE Vision camera. Two threads per camera: the control thread owns the GVCP
// socket (commands, acknowledges, heartbeat expiry, resends), the stream thread renders frames
// into blocks and sends them on the GVSP socket. They share the bootstrap state under one mutex
// and the recent blocks under another; neither is held while the other is taken, nor while a
// call goes into the simulated camera (which has its own lock).
#include "sdk/gev/emulated.h"

#include "sdk/gev/emulated_description.h"
#include "sdk/gev/gev.h"
#include "sdk/gev/protocol.h"
#include "sim/registers.h"
#include "sim/simulate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "hwthread.h"

namespace gev::emu {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace reg = proto::reg;

constexpr uint32_t kLoopback = 0x7F000001;     // 127.0.0.1
constexpr uint32_t kLoopbackMask = 0xFF000000; // 255.0.0.0
constexpr uint32_t kBootstrapEnd = 0x10000;

// Bootstrap values.
constexpr uint32_t kVersion = 0x00020000;       // GigE Vision 2.0
constexpr uint32_t kDeviceMode = 0x80000001;    // big-endian registers, transmitter, UTF-8
constexpr uint32_t kIpDhcp = 0x2, kIpLla = 0x4; // no persistent IP
constexpr uint32_t kSupportedIpConfig = kIpDhcp | kIpLla;
// GVCP capability: user-defined name, serial number, CCP application socket, PENDING_ACK,
// PACKETRESEND, WRITEMEM, several operations in one READREG/WRITEREG.
constexpr uint32_t kGvcpCapability = 0x80000000 | 0x40000000 | 0x08000000 | 0x20 | 0x4 | 0x2 | 0x1;
constexpr uint32_t kGvspCapability = 0x80000000 | 0x40000000; // SCSP, 16-bit block ids
constexpr uint32_t kGvspConfigLongIds = 0x40000000;
constexpr uint32_t kTimestampReset = 0x1, kTimestampLatch = 0x2;
constexpr uint64_t kTickFrequency = 1000000000; // device time counts nanoseconds
constexpr uint32_t kLinkSpeedMbps = 10000;
constexpr uint32_t kDefaultHeartbeatMs = 3000;
constexpr uint32_t kMinHeartbeatMs = 500;
constexpr uint32_t kPendingTimeoutMs = 100;
// Packet sizes the stream channel takes (whole IP datagrams); others are clamped and rounded
// down to a multiple of four, as the description's increment says.
constexpr uint32_t kMinPacketSize = 576;
constexpr uint32_t kMaxPacketSize = 9000;
constexpr uint32_t kDefaultPacketSize = 1500;
constexpr uint32_t kUdpIpOverhead = 28; // a test packet is an IP datagram of the packet size

// The emulated link: packets leave no faster than this, as over a 10 Gbit/s Ethernet, so a
// host's socket buffer sees bursts of at most a batch, not whole frames at memory speed.
constexpr double kLinkBytesPerSecond = 10e9 / 8;
constexpr size_t kBatch = 32; // packets per sendmmsg
// With an inter-packet delay (GevSCPD) the batches shrink until one lasts about this long, the
// shortest sleep worth taking: the delay is asked for by hosts whose socket buffer cannot take
// even one full batch at once.
constexpr auto kShortestPause = 50us;
// The last blocks are kept for PACKETRESEND: as many as fit the budget, within these bounds.
constexpr size_t kMinResendBlocks = 2;
constexpr size_t kMaxResendBlocks = 64;
constexpr size_t kResendBudget = 64u << 20;
constexpr auto kPendingDelay = 30ms; // a pending command's real acknowledge comes this late

// The first URL for the camera's description options.
std::string UrlText(const sim::DescriptionOptions& options) {
    const std::string& xml = GigeDescription();
    uint32_t address = options.zipped ? kZipAddress : kXmlAddress;
    // The plain file is served with its terminating NUL, as cameras store it: some hosts print
    // or parse the bytes as a C string.
    uint64_t length =
        options.zipped ? GigeDescriptionZip(options.corruptZip).size() : xml.size() + 1;
    if (options.manifestFileAddress) address = static_cast<uint32_t>(*options.manifestFileAddress);
    if (options.manifestFileSize) length = *options.manifestFileSize;
    char text[160];
    std::snprintf(text, sizeof text, "Local:%.*s.%s;%X;%llX",
                  static_cast<int>(kDescriptionName.size()), kDescriptionName.data(),
                  options.zipped ? "zip" : "xml", address, static_cast<unsigned long long>(length));
    return text;
}

uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutText(uint8_t* p, const std::string& text, size_t field) {
    std::memset(p, 0, field);
    std::memcpy(p, text.data(), std::min(text.size(), field - 1));
}
std::string Cut(const std::string& text, size_t field) {
    return text.substr(0, std::min(text.size(), field - 1));
}

uint16_t ToGev(sim::MemStatus status) {
    switch (status) {
    case sim::MemStatus::Ok:
        return GEV_STATUS_SUCCESS;
    case sim::MemStatus::InvalidAddress:
        return GEV_STATUS_INVALID_ADDRESS;
    case sim::MemStatus::InvalidParameter:
        return GEV_STATUS_INVALID_PARAMETER;
    case sim::MemStatus::WriteProtect:
        return GEV_STATUS_WRITE_PROTECT;
    case sim::MemStatus::AccessDenied:
        return GEV_STATUS_ACCESS_DENIED;
    case sim::MemStatus::Busy:
        return GEV_STATUS_BUSY;
    }
    return GEV_STATUS_ERROR;
}

bool Take(int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
}

// The bootstrap words this device implements (reads outside them are invalid addresses).
bool Implemented(uint32_t address) {
    struct Range {
        uint32_t begin, end;
    };
    static constexpr Range kRanges[] = {
        {0x0000, 0x00F8},        // version .. user-defined name
        {reg::FirstUrl, 0x0600}, // both URLs
        {reg::NumberOfInterfaces, 0x0604},
        {0x0670, 0x0674}, // link speed
        {reg::NumberOfMessageChannels, 0x0974},
        {reg::Ccp, 0x0A18}, // CCP, primary application port and address
        {reg::Scp0, reg::Sccfg0 + 4},
    };
    for (const Range& r : kRanges)
        if (address >= r.begin && address + 4 <= r.end) return true;
    return false;
}

sockaddr_in Endpoint(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

// A UDP socket bound to 127.0.0.1:port (0: any free port); -1 when it cannot be bound. No
// SO_REUSEADDR: a taken port must fail, not be shared.
int BindLoopback(uint16_t port, uint16_t* bound) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = Endpoint(kLoopback, port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    return fd;
}

// One frame as the stream channel sent it, kept for resends. Immutable once published.
struct Block {
    uint16_t blockId = 0;
    uint32_t dataSize = 0;       // payload bytes per payload packet
    uint32_t payloadPackets = 0; // packets 1..payloadPackets carry payload; the trailer follows
    std::vector<uint8_t> payload;
    std::vector<uint8_t> leader; // whole packets, status 0
    std::vector<uint8_t> trailer;
    bool leaderLost = false; // dropped for good (a fault): never resent
    bool trailerLost = false;
    sockaddr_in destination{};

    uint32_t TrailerId() const { return payloadPackets + 1; }
};

// One packet of a block to send.
struct Send {
    uint32_t packetId;
    uint16_t blockId; // differs from the block's for stray packets
};

} // namespace

struct EmulatedCamera::Impl {
    Impl(int index, uint16_t requestedPort);
    ~Impl();

    // ---- control thread ----
    void ControlLoop();
    void HandleDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from);
    // Executes a command; fills the acknowledge's answer, status and payload.
    uint16_t Execute(const proto::Command& cmd, const sockaddr_in& from,
                     std::vector<uint8_t>& payload);
    uint16_t Discovery(std::vector<uint8_t>& payload);
    uint16_t ForceIp(std::span<const uint8_t> in, const sockaddr_in& from, bool* answer);
    uint16_t ReadRegs(std::span<const uint8_t> in, const sockaddr_in& from,
                      std::vector<uint8_t>& payload);
    uint16_t WriteRegs(std::span<const uint8_t> in, const sockaddr_in& from,
                       std::vector<uint8_t>& payload);
    uint16_t ReadMem(std::span<const uint8_t> in, const sockaddr_in& from,
                     std::vector<uint8_t>& payload);
    uint16_t WriteMem(std::span<const uint8_t> in, const sockaddr_in& from,
                      std::vector<uint8_t>& payload);
    void Resend(std::span<const uint8_t> in);

    // Memory access after the privilege checks. `address` is a multiple of four.
    uint16_t Read(uint32_t address, std::span<uint8_t> out);
    uint16_t Write(uint32_t address, std::span<const uint8_t> in, const sockaddr_in& from);
    void ReadBootstrap(uint32_t address, std::span<uint8_t> out);
    uint16_t WriteBootstrapWord(uint32_t address, uint32_t value, const sockaddr_in& from);
    uint16_t CheckAccess(const sockaddr_in& from, bool write);
    uint64_t DeviceTime();
    void SendTestPacket(uint32_t size);
    void ReleaseControl() TARSEL_REQUIRES(mutex_);
    void ExpireHeartbeat();
    void SendTo(const std::vector<uint8_t>& bytes, const sockaddr_in& to);

    // ---- stream thread ----
    void StreamLoop();
    struct ChannelConfig {
        uint16_t port = 0;
        uint32_t destination = 0;
        uint32_t packetSize = kDefaultPacketSize;
        uint32_t delayTicks = 0;
        uint64_t generation = 0;
        bool silent = false;
    };
    ChannelConfig Channel();
    std::shared_ptr<Block> BuildBlock(const sim::Camera::Frame& frame, const ChannelConfig& config,
                                      uint16_t blockId, bool oversizeLeader);
    void SendBlock(const std::shared_ptr<Block>& block, const ChannelConfig& config);
    // Sends `packets` of `block`; `resent` sets the GVSP resend status. Paced at the link rate
    // plus `delayTicks` per packet. False when the camera stops meanwhile.
    bool SendPackets(const Block& block, std::span<const Send> packets, bool resent,
                     uint32_t delayTicks);

    const int index_;
    sim::Camera camera_;
    uint8_t mac_[6] = {};
    int gvcpFd_ = -1;
    int gvspFd_ = -1;
    int wakeFd_ = -1;
    uint16_t gvcpPort_ = 0;
    uint16_t gvspPort_ = 0;
    std::atomic<bool> stop_{false};

    tarsel::Mutex mutex_; // the bootstrap state and faults below
    tarsel::ConditionVariable channelChanged_;
    uint32_t ip_ TARSEL_GUARDED_BY(mutex_) = kLoopback;
    uint32_t subnet_ TARSEL_GUARDED_BY(mutex_) = kLoopbackMask;
    uint32_t gateway_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t ipConfig_ TARSEL_GUARDED_BY(mutex_) = kIpDhcp | kIpLla;
    uint32_t heartbeatMs_ TARSEL_GUARDED_BY(mutex_) = kDefaultHeartbeatMs;
    uint32_t gvcpConfig_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t ccp_ TARSEL_GUARDED_BY(mutex_) = 0;
    sockaddr_in owner_ TARSEL_GUARDED_BY(mutex_){};
    Clock::time_point ownerSeen_ TARSEL_GUARDED_BY(mutex_){};
    uint32_t scp_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t scps_ TARSEL_GUARDED_BY(mutex_) = kDefaultPacketSize;
    uint32_t scpd_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint32_t scda_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint64_t channelGeneration_ TARSEL_GUARDED_BY(mutex_) = 0; // counts openings of the channel
    uint64_t timestampOffset_ TARSEL_GUARDED_BY(mutex_) = 0;
    uint64_t latchedTimestamp_ TARSEL_GUARDED_BY(mutex_) = 0;
    StreamFaults streamFaults_ TARSEL_GUARDED_BY(mutex_);
    bool reseed_ TARSEL_GUARDED_BY(mutex_) = true;
    ControlFaults controlFaults_ TARSEL_GUARDED_BY(mutex_);

    std::atomic<uint64_t> framesSent_{0}, packetsSent_{0}, packetsDropped_{0}, resendRequests_{0},
        packetsResent_{0}, forceIps_{0};

    tarsel::Mutex blocksMutex_; // the recent blocks
    std::deque<std::shared_ptr<Block>> blocks_ TARSEL_GUARDED_BY(blocksMutex_);

    // Acknowledges that a pending fault holds back; the control thread's alone.
    struct Delayed {
        Clock::time_point due;
        sockaddr_in to;
        std::vector<uint8_t> bytes;
    };
    std::deque<Delayed> delayed_;

    std::mt19937 random_; // the stream thread's alone

    std::thread control_;
    std::thread stream_;
};

EmulatedCamera::Impl::Impl(int index, uint16_t requestedPort) : index_(index), camera_(index) {
    const int n = index + 1; // counts from 1, as the serial number does
    const uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    std::memcpy(mac_, mac, sizeof mac_);
    gvcpFd_ = BindLoopback(requestedPort, &gvcpPort_);
    gvspFd_ = BindLoopback(0, &gvspPort_);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (gvcpFd_ < 0 || gvspFd_ < 0 || wakeFd_ < 0) {
        for (int* fd : {&gvcpFd_, &gvspFd_, &wakeFd_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        gvcpPort_ = 0;
        return;
    }
    int buffer = 4 << 20;
    ::setsockopt(gvspFd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    control_ = std::thread([this] { ControlLoop(); });
    stream_ = std::thread([this] { StreamLoop(); });
}

EmulatedCamera::Impl::~Impl() {
    stop_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    {
        tarsel::MutexLocker lock(mutex_);
        channelChanged_.notify_all();
    }
    camera_.Interrupt();
    if (control_.joinable()) control_.join();
    if (stream_.joinable()) stream_.join();
    for (int fd : {gvcpFd_, gvspFd_, wakeFd_})
        if (fd >= 0) ::close(fd);
}

// ---- control channel -------------------------------------------------------------------

void EmulatedCamera::Impl::ControlLoop() {
    std::array<uint8_t, 2048> buffer;
    while (!stop_) {
        auto now = Clock::now();
        auto wake = now + 100ms; // heartbeat expiry is checked at least this often
        if (!delayed_.empty()) wake = std::min(wake, delayed_.front().due);
        const int timeoutMs = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
        pollfd fds[2] = {{gvcpFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        ::poll(fds, 2, timeoutMs);
        if (stop_) break;
        for (int i = 0; i < 64; ++i) { // a flood must not starve the timers
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(gvcpFd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            HandleDatagram(std::span(buffer.data(), static_cast<size_t>(n)), from);
        }
        now = Clock::now();
        while (!delayed_.empty() && delayed_.front().due <= now) {
            SendTo(delayed_.front().bytes, delayed_.front().to);
            delayed_.pop_front();
        }
        ExpireHeartbeat();
    }
}

void EmulatedCamera::Impl::SendTo(const std::vector<uint8_t>& bytes, const sockaddr_in& to) {
    if (bytes.empty()) return;
    ::sendto(gvcpFd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

void EmulatedCamera::Impl::HandleDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from) {
    if (bytes.size() < proto::kHeaderSize || bytes[0] != proto::kKey) return; // not GVCP
    bool dropped = false, wrongId = false, pending = false;
    {
        tarsel::MutexLocker lock(mutex_);
        ControlFaults& f = controlFaults_;
        if (f.silent) return;
        const bool ackRequired = (bytes[1] & proto::kFlagAckRequired) != 0;
        if (ackRequired) {
            dropped = Take(f.dropAcks);
            if (!dropped) {
                wrongId = Take(f.wrongAckIds);
                pending = Take(f.pendingAcks);
            }
        }
        // Any command from the controlling host counts as its heartbeat.
        if (!dropped && ccp_ != 0 && owner_.sin_addr.s_addr == from.sin_addr.s_addr &&
            owner_.sin_port == from.sin_port)
            ownerSeen_ = Clock::now();
    }
    if (dropped) return; // as if the command never arrived

    const uint16_t command = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    const uint16_t requestId = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    const bool ackRequired = (bytes[1] & proto::kFlagAckRequired) != 0;
    const uint16_t answer = static_cast<uint16_t>(command + 1);
    std::vector<uint8_t> payload;
    uint16_t status;
    auto cmd = proto::DecodeCommand(bytes);
    if (!cmd) {
        status = GEV_STATUS_INVALID_HEADER; // the length field disagrees with the datagram
    } else if (command == proto::kPacketResendCmd) {
        Resend(cmd->payload);
        return; // never acknowledged
    } else if (command == proto::kForceIpCmd) {
        bool mine = false;
        status = ForceIp(cmd->payload, from, &mine);
        if (!mine) return; // FORCEIP for another device
    } else {
        status = Execute(*cmd, from, payload);
    }
    if (!ackRequired) return;

    auto ack = proto::EncodeAck(status, answer, requestId, payload);
    if (wrongId)
        SendTo(proto::EncodeAck(status, answer, static_cast<uint16_t>(requestId ^ 0x8000), payload),
               from);
    if (pending) {
        uint8_t body[4] = {};
        PutBE16(body + 2, static_cast<uint16_t>(kPendingTimeoutMs));
        SendTo(proto::EncodeAck(GEV_STATUS_SUCCESS, proto::kPendingAck, requestId, body), from);
        delayed_.push_back({Clock::now() + kPendingDelay, from, std::move(ack)});
        return;
    }
    SendTo(ack, from);
}

uint16_t EmulatedCamera::Impl::Execute(const proto::Command& cmd, const sockaddr_in& from,
                                       std::vector<uint8_t>& payload) {
    switch (cmd.header.command) {
    case proto::kDiscoveryCmd:
        return Discovery(payload);
    case proto::kReadRegCmd:
        return ReadRegs(cmd.payload, from, payload);
    case proto::kWriteRegCmd:
        return WriteRegs(cmd.payload, from, payload);
    case proto::kReadMemCmd:
        return ReadMem(cmd.payload, from, payload);
    case proto::kWriteMemCmd:
        return WriteMem(cmd.payload, from, payload);
    default:
        return GEV_STATUS_NOT_IMPLEMENTED;
    }
}

uint16_t EmulatedCamera::Impl::Discovery(std::vector<uint8_t>& payload) {
    const sim::Identity id = camera_.GetIdentity();
    proto::DiscoveryInfo info;
    info.specMajor = static_cast<uint16_t>(kVersion >> 16);
    info.specMinor = static_cast<uint16_t>(kVersion);
    info.deviceMode = kDeviceMode;
    std::memcpy(info.mac, mac_, sizeof mac_);
    info.ipConfigOptions = kSupportedIpConfig;
    {
        tarsel::MutexLocker lock(mutex_);
        info.ipConfigCurrent = ipConfig_;
        info.ip = ip_;
        info.subnet = subnet_;
        info.gateway = gateway_;
    }
    info.manufacturer = Cut(id.vendor, 32);
    info.model = Cut(id.model, 32);
    info.version = Cut(id.version, 32);
    info.manufacturerInfo = Cut(id.manufacturerInfo, 48);
    info.serial = Cut(id.serial, 16);
    info.userName = Cut(id.userName, 16);
    payload = proto::EncodeDiscoveryAck(info);
    return GEV_STATUS_SUCCESS;
}

uint16_t EmulatedCamera::Impl::ForceIp(std::span<const uint8_t> in, const sockaddr_in& from,
                                       bool* mine) {
    auto f = proto::DecodeForceIp(in);
    if (!f) {
        *mine = true; // cannot tell whom it was for: say what is wrong with it
        return GEV_STATUS_INVALID_PARAMETER;
    }
    *mine = std::memcmp(f->mac, mac_, sizeof mac_) == 0;
    if (!*mine) return GEV_STATUS_SUCCESS;
    if (uint16_t status = CheckAccess(from, true)) return status;
    tarsel::MutexLocker lock(mutex_);
    if (f->ip == 0) {
        // Address 0 restarts the IP configuration: the device goes back to its own address.
        ip_ = kLoopback;
        subnet_ = kLoopbackMask;
        gateway_ = 0;
    } else {
        ip_ = f->ip;
        subnet_ = f->mask;
        gateway_ = f->gateway;
    }
    ++forceIps_;
    return GEV_STATUS_SUCCESS;
}

// Reads are refused to other hosts only under exclusive access; writes under any privilege.
uint16_t EmulatedCamera::Impl::CheckAccess(const sockaddr_in& from, bool write) {
    tarsel::MutexLocker lock(mutex_);
    if (ccp_ == 0) return GEV_STATUS_SUCCESS;
    const bool owner =
        owner_.sin_addr.s_addr == from.sin_addr.s_addr && owner_.sin_port == from.sin_port;
    if (owner) return GEV_STATUS_SUCCESS;
    if (write || (ccp_ & proto::kCcpExclusive)) return GEV_STATUS_ACCESS_DENIED;
    return GEV_STATUS_SUCCESS;
}

uint16_t EmulatedCamera::Impl::ReadRegs(std::span<const uint8_t> in, const sockaddr_in& from,
                                        std::vector<uint8_t>& payload) {
    if (in.empty() || in.size() % 4 || in.size() > proto::kMaxPayload)
        return GEV_STATUS_INVALID_PARAMETER;
    if (uint16_t status = CheckAccess(from, false)) return status;
    // On an error the acknowledge carries the registers read before it.
    for (size_t i = 0; i < in.size(); i += 4) {
        const uint32_t address = GetBE32(in.data() + i);
        if (address % 4) return GEV_STATUS_BAD_ALIGNMENT;
        uint8_t value[4];
        if (uint16_t status = Read(address, value)) return status;
        payload.insert(payload.end(), value, value + 4);
    }
    return GEV_STATUS_SUCCESS;
}

uint16_t EmulatedCamera::Impl::WriteRegs(std::span<const uint8_t> in, const sockaddr_in& from,
                                         std::vector<uint8_t>& payload) {
    payload.assign(4, 0); // reserved 16, index 16: how many registers were written
    if (in.empty() || in.size() % 8 || in.size() > proto::kMaxPayload)
        return GEV_STATUS_INVALID_PARAMETER;
    uint16_t written = 0;
    uint16_t status = CheckAccess(from, true);
    for (size_t i = 0; status == GEV_STATUS_SUCCESS && i < in.size(); i += 8) {
        const uint32_t address = GetBE32(in.data() + i);
        if (address % 4) {
            status = GEV_STATUS_BAD_ALIGNMENT;
            break;
        }
        status = Write(address, in.subspan(i + 4, 4), from);
        if (status == GEV_STATUS_SUCCESS) ++written;
    }
    PutBE16(payload.data() + 2, written);
    return status;
}

uint16_t EmulatedCamera::Impl::ReadMem(std::span<const uint8_t> in, const sockaddr_in& from,
                                       std::vector<uint8_t>& payload) {
    if (in.size() != 8) return GEV_STATUS_INVALID_PARAMETER;
    const uint32_t address = GetBE32(in.data());
    const uint16_t count = static_cast<uint16_t>((in[6] << 8) | in[7]);
    payload.assign(in.begin(), in.begin() + 4); // the address comes back, data follows
    if (address % 4) return GEV_STATUS_BAD_ALIGNMENT;
    if (count == 0 || count % 4 || count > proto::kMaxReadMem) return GEV_STATUS_INVALID_PARAMETER;
    if (uint16_t status = CheckAccess(from, false)) return status;
    payload.resize(4 + count);
    uint16_t status = Read(address, std::span(payload).subspan(4));
    if (status != GEV_STATUS_SUCCESS) payload.resize(4);
    return status;
}

uint16_t EmulatedCamera::Impl::WriteMem(std::span<const uint8_t> in, const sockaddr_in& from,
                                        std::vector<uint8_t>& payload) {
    payload.assign(4, 0); // reserved 16, index 16: bytes written
    if (in.size() < 8 || (in.size() - 4) % 4) return GEV_STATUS_INVALID_PARAMETER;
    const uint32_t address = GetBE32(in.data());
    if (address % 4) return GEV_STATUS_BAD_ALIGNMENT;
    if (uint16_t status = CheckAccess(from, true)) return status;
    auto data = in.subspan(4);
    uint16_t status = Write(address, data, from);
    if (status == GEV_STATUS_SUCCESS)
        PutBE16(payload.data() + 2, static_cast<uint16_t>(data.size()));
    return status;
}

uint16_t EmulatedCamera::Impl::Read(uint32_t address, std::span<uint8_t> out) {
    const uint64_t end = uint64_t{address} + out.size();
    if (address < kBootstrapEnd) {
        if (end > kBootstrapEnd) return GEV_STATUS_INVALID_ADDRESS;
        for (uint64_t a = address; a < end; a += 4)
            if (!Implemented(static_cast<uint32_t>(a))) return GEV_STATUS_INVALID_ADDRESS;
        ReadBootstrap(address, out);
        return GEV_STATUS_SUCCESS;
    }
    // The description files: zeros past the end of the file, up to the end of the area.
    auto file = [&](uint32_t base, std::span<const uint8_t> bytes) -> uint16_t {
        if (end > base + kDescriptionAreaSize) return GEV_STATUS_INVALID_ADDRESS;
        std::fill(out.begin(), out.end(), uint8_t{0});
        const uint64_t offset = address - base;
        if (offset < bytes.size()) {
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(out.size(), bytes.size() - offset));
            std::memcpy(out.data(), bytes.data() + offset, n);
        }
        return GEV_STATUS_SUCCESS;
    };
    if (address >= kXmlAddress && address < kXmlAddress + kDescriptionAreaSize) {
        const std::string& xml = GigeDescription();
        return file(kXmlAddress,
                    std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
    }
    if (address >= kZipAddress && address < kZipAddress + kDescriptionAreaSize)
        return file(kZipAddress, GigeDescriptionZip(camera_.GetDescriptionOptions().corruptZip));
    return ToGev(camera_.Read(address, out));
}

void EmulatedCamera::Impl::ReadBootstrap(uint32_t address, std::span<uint8_t> out) {
    // The bootstrap as one image of the registers read; cheap next to a datagram.
    const sim::Identity id = camera_.GetIdentity();
    const std::string url = UrlText(camera_.GetDescriptionOptions());
    static constexpr uint32_t kImageSize = reg::Sccfg0 + 4; // every implemented word lies below
    std::vector<uint8_t> image(kImageSize, 0);
    uint8_t* m = image.data();
    PutBE32(m + reg::Version, kVersion);
    PutBE32(m + reg::DeviceMode, kDeviceMode);
    PutBE32(m + reg::MacHigh, (uint32_t{mac_[0]} << 8) | mac_[1]);
    PutBE32(m + reg::MacLow, GetBE32(mac_ + 2));
    PutBE32(m + reg::SupportedIpConfig, kSupportedIpConfig);
    PutText(m + reg::ManufacturerName, id.vendor, 32);
    PutText(m + reg::ModelName, id.model, 32);
    PutText(m + reg::DeviceVersion, id.version, 32);
    PutText(m + reg::ManufacturerInfo, id.manufacturerInfo, 48);
    PutText(m + reg::SerialNumber, id.serial, 16);
    PutText(m + reg::UserDefinedName, id.userName, 16);
    PutText(m + reg::FirstUrl, url, reg::UrlSize);
    PutBE32(m + reg::NumberOfInterfaces, 1);
    PutBE32(m + 0x0670, kLinkSpeedMbps);
    PutBE32(m + reg::NumberOfMessageChannels, 0);
    PutBE32(m + reg::NumberOfStreamChannels, 1);
    PutBE32(m + 0x0910, 1); // active links
    PutBE32(m + 0x092C, kGvspCapability);
    PutBE32(m + reg::GvcpCapability, kGvcpCapability);
    PutBE32(m + reg::TimestampTickHigh, static_cast<uint32_t>(kTickFrequency >> 32));
    PutBE32(m + reg::TimestampTickLow, static_cast<uint32_t>(kTickFrequency));
    PutBE32(m + reg::PendingTimeout, kPendingTimeoutMs);
    PutBE32(m + 0x0964, 0x1); // single link
    PutBE32(m + reg::Scsp0, gvspPort_);
    PutBE32(m + reg::Scc0, 0);
    {
        tarsel::MutexLocker lock(mutex_);
        PutBE32(m + reg::CurrentIpConfig, ipConfig_);
        PutBE32(m + reg::CurrentIp, ip_);
        PutBE32(m + reg::CurrentSubnet, subnet_);
        PutBE32(m + reg::CurrentGateway, gateway_);
        PutBE32(m + reg::HeartbeatTimeout, heartbeatMs_);
        PutBE32(m + reg::TimestampHigh, static_cast<uint32_t>(latchedTimestamp_ >> 32));
        PutBE32(m + reg::TimestampLow, static_cast<uint32_t>(latchedTimestamp_));
        PutBE32(m + reg::GvcpConfiguration, gvcpConfig_);
        PutBE32(m + reg::Ccp, ccp_);
        if (ccp_ != 0) {
            PutBE32(m + reg::PrimaryPort, ntohs(owner_.sin_port));
            PutBE32(m + reg::PrimaryAddress, ntohl(owner_.sin_addr.s_addr));
        }
        PutBE32(m + reg::Scp0, scp_);
        PutBE32(m + reg::Scps0, scps_);
        PutBE32(m + reg::Scpd0, scpd_);
        PutBE32(m + reg::Scda0, scda_);
    }
    std::memcpy(out.data(), m + address, out.size());
}

uint64_t EmulatedCamera::Impl::DeviceTime() {
    // The camera's own clock, which stamps its frames, minus the last reset.
    uint8_t bytes[8] = {};
    camera_.Read(sim::abrm::Timestamp, bytes);
    uint64_t ns = 0;
    for (int i = 7; i >= 0; --i)
        ns = (ns << 8) | bytes[i];
    tarsel::MutexLocker lock(mutex_);
    return ns - std::min(ns, timestampOffset_);
}

uint16_t EmulatedCamera::Impl::Write(uint32_t address, std::span<const uint8_t> in,
                                     const sockaddr_in& from) {
    const uint64_t end = uint64_t{address} + in.size();
    if (address >= kBootstrapEnd) {
        if ((address >= kXmlAddress && address < kXmlAddress + kDescriptionAreaSize) ||
            (address >= kZipAddress && address < kZipAddress + kDescriptionAreaSize))
            return GEV_STATUS_WRITE_PROTECT;
        return ToGev(camera_.Write(address, in));
    }
    if (end > kBootstrapEnd) return GEV_STATUS_INVALID_ADDRESS;
    for (size_t i = 0; i < in.size(); i += 4)
        if (uint16_t status = WriteBootstrapWord(address + static_cast<uint32_t>(i),
                                                 GetBE32(in.data() + i), from))
            return status;
    return GEV_STATUS_SUCCESS;
}

uint16_t EmulatedCamera::Impl::WriteBootstrapWord(uint32_t address, uint32_t value,
                                                  const sockaddr_in& from) {
    if (!Implemented(address)) return GEV_STATUS_INVALID_ADDRESS;
    if (address >= reg::UserDefinedName && address < reg::UserDefinedName + 16) {
        // The camera keeps the name; its field is longer than the 16 bytes shown here.
        std::string name = camera_.GetIdentity().userName;
        name.resize(64, '\0');
        PutBE32(reinterpret_cast<uint8_t*>(name.data()) + (address - reg::UserDefinedName), value);
        std::fill(name.begin() + 15, name.end(), '\0');
        return ToGev(camera_.Write(sim::abrm::UserDefinedName,
                                   std::span(reinterpret_cast<const uint8_t*>(name.data()), 64)));
    }
    if (address == reg::TimestampControl) {
        const uint64_t now = DeviceTime();
        tarsel::MutexLocker lock(mutex_);
        if (value & kTimestampReset) {
            timestampOffset_ += now;
            latchedTimestamp_ = 0;
        }
        if (value & kTimestampLatch) latchedTimestamp_ = (value & kTimestampReset) ? 0 : now;
        return GEV_STATUS_SUCCESS;
    }
    bool stopAcquisition = false;
    bool fireTest = false;
    uint32_t testSize = 0;
    uint16_t status = GEV_STATUS_SUCCESS;
    {
        tarsel::MutexLocker lock(mutex_);
        switch (address) {
        case reg::CurrentIpConfig:
            ipConfig_ = (value & kSupportedIpConfig) | kIpLla; // link-local is always on
            break;
        case reg::HeartbeatTimeout:
            heartbeatMs_ = std::max(value, kMinHeartbeatMs);
            break;
        case reg::GvcpConfiguration:
            gvcpConfig_ = value;
            break;
        case 0x0960: // GVSP configuration: only 16-bit block ids
            if (value & kGvspConfigLongIds) status = GEV_STATUS_INVALID_PARAMETER;
            break;
        case reg::Ccp: {
            const bool owner =
                owner_.sin_addr.s_addr == from.sin_addr.s_addr && owner_.sin_port == from.sin_port;
            const uint32_t bits = value & (proto::kCcpControl | proto::kCcpExclusive);
            if (ccp_ != 0 && !owner) {
                status = GEV_STATUS_ACCESS_DENIED;
            } else if (bits == 0) {
                stopAcquisition = ccp_ != 0;
                if (ccp_ != 0) ReleaseControl();
            } else {
                ccp_ = bits;
                owner_ = from;
                ownerSeen_ = Clock::now();
            }
            break;
        }
        case reg::Scp0: {
            if ((value >> 16) & 0xF) { // network interface index: there is one
                status = GEV_STATUS_INVALID_PARAMETER;
                break;
            }
            const uint32_t port = value & 0xFFFF;
            if (port != 0 && (scp_ & 0xFFFF) == 0) ++channelGeneration_;
            scp_ = port;
            channelChanged_.notify_all();
            break;
        }
        case reg::Scps0: {
            uint32_t size = value & proto::kScpsPacketSizeMask;
            size = std::clamp(size, kMinPacketSize, kMaxPacketSize) & ~3u;
            scps_ = (value & proto::kScpsDoNotFragment) | size;
            if (value & proto::kScpsFireTestPacket) {
                fireTest = true;
                testSize = size;
            }
            break;
        }
        case reg::Scpd0:
            scpd_ = value;
            break;
        case reg::Scda0:
            // The emulator serves loopback only: it never sends a stream off this machine.
            if ((value & kLoopbackMask) != (kLoopback & kLoopbackMask))
                status = GEV_STATUS_INVALID_PARAMETER;
            else
                scda_ = value;
            break;
        case reg::Sccfg0:
            break; // no optional stream features to switch on
        default:
            status = GEV_STATUS_WRITE_PROTECT;
            break;
        }
    }
    if (stopAcquisition) {
        uint8_t one[4] = {1, 0, 0, 0};
        camera_.Write(sim::reg::AcquisitionStop, one);
    }
    if (fireTest) SendTestPacket(testSize);
    return status;
}

// The controlling host is gone (CCP cleared or heartbeat expired): the device returns to
// open access and closes its stream channel.
void EmulatedCamera::Impl::ReleaseControl() {
    ccp_ = 0;
    owner_ = {};
    scp_ = 0;
    channelChanged_.notify_all();
}

void EmulatedCamera::Impl::ExpireHeartbeat() {
    bool expired = false;
    {
        tarsel::MutexLocker lock(mutex_);
        if (ccp_ != 0 && Clock::now() - ownerSeen_ > std::chrono::milliseconds(heartbeatMs_)) {
            ReleaseControl();
            expired = true;
        }
    }
    if (expired) {
        uint8_t one[4] = {1, 0, 0, 0};
        camera_.Write(sim::reg::AcquisitionStop, one);
    }
}

void EmulatedCamera::Impl::SendTestPacket(uint32_t size) {
    uint32_t ip;
    uint16_t port;
    {
        tarsel::MutexLocker lock(mutex_);
        ip = scda_;
        port = static_cast<uint16_t>(scp_ & 0xFFFF);
    }
    if (ip == 0 || port == 0) return;
    // Its GVSP header carries no packet format a receiver would take for a block.
    std::vector<uint8_t> datagram(size - kUdpIpOverhead, 0);
    sockaddr_in to = Endpoint(ip, port);
    ::sendto(gvspFd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
}

void EmulatedCamera::Impl::Resend(std::span<const uint8_t> in) {
    auto r = proto::DecodeResend(in);
    if (!r || r->channel != 0) return;
    ++resendRequests_;
    {
        tarsel::MutexLocker lock(mutex_);
        if (streamFaults_.ignoreResend || controlFaults_.silent) return;
    }
    std::shared_ptr<Block> block;
    {
        tarsel::MutexLocker lock(blocksMutex_);
        for (const auto& b : blocks_)
            if (b->blockId == r->blockId) block = b;
    }
    if (!block || r->firstPacket > r->lastPacket) return;
    const uint32_t last = std::min(r->lastPacket, block->TrailerId());
    std::vector<Send> packets;
    for (uint32_t id = r->firstPacket; id <= last; ++id) {
        if ((id == 0 && block->leaderLost) || (id == block->TrailerId() && block->trailerLost))
            continue;
        packets.push_back({id, block->blockId});
    }
    SendPackets(*block, packets, true, 0);
    packetsResent_ += packets.size();
}

// ---- stream channel --------------------------------------------------------------------

EmulatedCamera::Impl::ChannelConfig EmulatedCamera::Impl::Channel() {
    tarsel::MutexLocker lock(mutex_);
    ChannelConfig c;
    c.port = static_cast<uint16_t>(scp_ & 0xFFFF);
    c.destination = scda_;
    c.packetSize = scps_ & proto::kScpsPacketSizeMask;
    c.delayTicks = scpd_;
    c.generation = channelGeneration_;
    c.silent = controlFaults_.silent;
    return c;
}

void EmulatedCamera::Impl::StreamLoop() {
    uint64_t generation = 0;
    uint16_t nextBlockId = 1;
    while (!stop_) {
        ChannelConfig config = Channel();
        if (config.port == 0 || config.destination == 0 || config.silent) {
            tarsel::MutexLocker lock(mutex_);
            if (!stop_) channelChanged_.wait_until(lock, Clock::now() + 100ms);
            continue;
        }
        auto frame = camera_.WaitFrame(Clock::now() + 100ms);
        if (!frame || stop_) continue;
        config = Channel();
        if (config.port == 0 || config.destination == 0 || config.silent) continue;
        if (config.generation != generation) {
            // A newly opened channel starts its block ids again and forgets the old blocks.
            generation = config.generation;
            nextBlockId = 1;
            tarsel::MutexLocker lock(blocksMutex_);
            blocks_.clear();
        }
        bool oversize;
        {
            tarsel::MutexLocker lock(mutex_);
            oversize = Take(streamFaults_.oversizeLeaders);
        }
        auto block = BuildBlock(*frame, config, nextBlockId, oversize);
        nextBlockId =
            static_cast<uint16_t>(nextBlockId == 0xFFFF ? 1 : nextBlockId + 1); // 0 is no id
        SendBlock(block, config);
    }
}

std::shared_ptr<Block> EmulatedCamera::Impl::BuildBlock(const sim::Camera::Frame& frame,
                                                        const ChannelConfig& config,
                                                        uint16_t blockId, bool oversizeLeader) {
    const auto& source = *frame.source;
    // Make room for this block, and reuse the memory of one let go when nobody is resending
    // from it.
    std::shared_ptr<Block> block;
    {
        tarsel::MutexLocker lock(blocksMutex_);
        size_t total = source.PayloadSize();
        for (const auto& b : blocks_)
            total += b->payload.size();
        while (blocks_.size() >= kMinResendBlocks &&
               (blocks_.size() >= kMaxResendBlocks || total > kResendBudget)) {
            total -= blocks_.front()->payload.size();
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
    }
    if (!block || block.use_count() != 1) block = std::make_shared<Block>();
    const auto& c = source.Config();
    block->blockId = blockId;
    block->dataSize = config.packetSize - proto::kPacketOverhead;
    block->payload.resize(source.PayloadSize());
    source.Render(frame.id, 0, block->payload);
    block->payloadPackets =
        static_cast<uint32_t>((block->payload.size() + block->dataSize - 1) / block->dataSize);
    block->destination = Endpoint(config.destination, config.port);
    block->leaderLost = block->trailerLost = false;

    uint64_t offset;
    {
        tarsel::MutexLocker lock(mutex_);
        offset = timestampOffset_;
    }
    proto::GvspHeader h;
    h.blockId = blockId;
    proto::ImageLeader l;
    l.timestamp = frame.timestampNs - std::min(frame.timestampNs, offset);
    l.pixelFormat = c.pixelFormat;
    l.sizeX = c.width;
    l.sizeY = oversizeLeader ? c.height * 2 : c.height;
    l.offsetX = c.offsetX;
    l.offsetY = c.offsetY;
    h.packetId = 0;
    block->leader = proto::EncodeLeader(h, l);
    proto::ImageTrailer t;
    t.sizeY = c.height;
    h.packetId = block->TrailerId();
    block->trailer = proto::EncodeTrailer(h, t);
    return block;
}

void EmulatedCamera::Impl::SendBlock(const std::shared_ptr<Block>& block,
                                     const ChannelConfig& config) {
    StreamFaults f;
    int strays = 0;
    {
        tarsel::MutexLocker lock(mutex_);
        if (reseed_) {
            random_.seed(streamFaults_.seed);
            reseed_ = false;
        }
        block->leaderLost = Take(streamFaults_.dropLeaders);
        block->trailerLost = Take(streamFaults_.dropTrailers);
        if (Take(streamFaults_.strayPackets)) strays = 3;
        f = streamFaults_;
    }
    {
        tarsel::MutexLocker lock(blocksMutex_);
        blocks_.push_back(block); // resends may come while the first sending is under way
    }

    // The order of first sending, with the random faults applied.
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    std::vector<Send> plan;
    plan.reserve(block->TrailerId() + 8);
    uint64_t dropped = 0;
    for (uint32_t id = 0; id <= block->TrailerId(); ++id) {
        if ((id == 0 && block->leaderLost) || (id == block->TrailerId() && block->trailerLost)) {
            ++dropped;
            continue;
        }
        if (f.lossPercent > 0 && percent(random_) < f.lossPercent) {
            ++dropped;
            continue;
        }
        plan.push_back({id, block->blockId});
        if (f.duplicatePercent > 0 && percent(random_) < f.duplicatePercent)
            plan.push_back({id, block->blockId});
    }
    if (f.reorderPercent > 0) {
        for (size_t i = 0; i + 1 < plan.size(); ++i) {
            if (percent(random_) < f.reorderPercent) {
                std::swap(plan[i], plan[i + 1]); // held back behind the next one
                ++i;
            }
        }
    }
    for (int i = 0; i < strays && block->payloadPackets > 0; ++i) {
        const uint32_t id = 1 + static_cast<uint32_t>(random_() % block->payloadPackets);
        const size_t at = 1 + random_() % std::max<size_t>(1, plan.size() - 1);
        plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(std::min(at, plan.size())),
                    {id, static_cast<uint16_t>(block->blockId ^ 0x5A5A)});
    }
    packetsDropped_ += dropped;
    if (SendPackets(*block, plan, false, config.delayTicks)) ++framesSent_;
}

bool EmulatedCamera::Impl::SendPackets(const Block& block, std::span<const Send> packets,
                                       bool resent, uint32_t delayTicks) {
    std::array<mmsghdr, kBatch> messages{};
    std::array<std::array<iovec, 2>, kBatch> iovs{};
    std::array<std::array<uint8_t, proto::kGvspHeaderSize>, kBatch> headers{};
    std::array<std::vector<uint8_t>, kBatch> whole; // leader and trailer copies with our status
    sockaddr_in to = block.destination;
    size_t batch = kBatch;
    if (delayTicks > 0) {
        const double packetSeconds =
            (proto::kGvspHeaderSize + block.dataSize) / kLinkBytesPerSecond + delayTicks * 1e-9;
        const double wanted = std::chrono::duration<double>(kShortestPause).count() / packetSeconds;
        batch = std::clamp<size_t>(static_cast<size_t>(std::ceil(wanted)), 1, kBatch);
    }
    auto due = Clock::now();
    for (size_t start = 0; start < packets.size(); start += batch) {
        if (stop_) return false;
        const size_t n = std::min(batch, packets.size() - start);
        size_t bytes = 0;
        for (size_t i = 0; i < n; ++i) {
            const Send& s = packets[start + i];
            mmsghdr& m = messages[i];
            m = {};
            m.msg_hdr.msg_name = &to;
            m.msg_hdr.msg_namelen = sizeof to;
            m.msg_hdr.msg_iov = iovs[i].data();
            if (s.packetId == 0 || s.packetId == block.TrailerId()) {
                whole[i] = s.packetId == 0 ? block.leader : block.trailer;
                if (resent) PutBE16(whole[i].data(), GEV_STATUS_PACKET_RESEND);
                iovs[i][0] = {whole[i].data(), whole[i].size()};
                m.msg_hdr.msg_iovlen = 1;
                bytes += whole[i].size();
                continue;
            }
            proto::GvspHeader h;
            h.status = resent ? GEV_STATUS_PACKET_RESEND : GEV_STATUS_SUCCESS;
            h.blockId = s.blockId;
            h.format = proto::PacketFormat::Payload;
            h.packetId = s.packetId;
            proto::EncodeGvspHeader(h, headers[i]);
            const size_t offset = size_t{s.packetId - 1} * block.dataSize;
            const size_t length = std::min<size_t>(block.dataSize, block.payload.size() - offset);
            iovs[i][0] = {headers[i].data(), headers[i].size()};
            iovs[i][1] = {const_cast<uint8_t*>(block.payload.data() + offset), length};
            m.msg_hdr.msg_iovlen = 2;
            bytes += headers[i].size() + length;
        }
        size_t sent = 0;
        while (sent < n) {
            int r = ::sendmmsg(gvspFd_, messages.data() + sent, static_cast<unsigned>(n - sent), 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                ++sent; // this datagram cannot go (nobody listens): skip it
                continue;
            }
            sent += static_cast<size_t>(r);
        }
        packetsSent_ += n;
        // Pacing: the link's byte rate plus the inter-packet delay (ticks are nanoseconds).
        due += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(bytes / kLinkBytesPerSecond) +
            std::chrono::nanoseconds(uint64_t{delayTicks} * n));
        const auto now = Clock::now();
        if (due > now + 50us)
            std::this_thread::sleep_until(due);
        else if (due < now - 1ms)
            due = now; // a stall is not made up for with a burst
    }
    return true;
}

// ---- public interface --------------------------------------------------------------------

EmulatedCamera::EmulatedCamera(int index, uint16_t gvcpPort)
    : impl_(std::make_unique<Impl>(index, gvcpPort)) {}

EmulatedCamera::~EmulatedCamera() = default;

bool EmulatedCamera::Running() const {
    return impl_->gvcpFd_ >= 0;
}

uint16_t EmulatedCamera::Port() const {
    return impl_->gvcpPort_;
}

uint32_t EmulatedCamera::Address() const {
    tarsel::MutexLocker lock(impl_->mutex_);
    return impl_->ip_;
}

sim::Camera& EmulatedCamera::Camera() {
    return impl_->camera_;
}

void EmulatedCamera::SetStreamFaults(const StreamFaults& faults) {
    tarsel::MutexLocker lock(impl_->mutex_);
    impl_->streamFaults_ = faults;
    impl_->reseed_ = true;
}

void EmulatedCamera::SetControlFaults(const ControlFaults& faults) {
    tarsel::MutexLocker lock(impl_->mutex_);
    impl_->controlFaults_ = faults;
    impl_->channelChanged_.notify_all();
}

Counters EmulatedCamera::GetCounters() const {
    Counters c;
    c.framesSent = impl_->framesSent_;
    c.packetsSent = impl_->packetsSent_;
    c.packetsDropped = impl_->packetsDropped_;
    c.resendRequests = impl_->resendRequests_;
    c.packetsResent = impl_->packetsResent_;
    c.forceIps = impl_->forceIps_;
    return c;
}

namespace {
tarsel::Mutex g_devicesMutex;
std::vector<std::shared_ptr<EmulatedCamera>> g_devices TARSEL_GUARDED_BY(g_devicesMutex);
} // namespace

std::vector<std::shared_ptr<EmulatedCamera>> Devices() {
    const int wanted = sim::SimulatedDeviceCount("gige");
    tarsel::MutexLocker lock(g_devicesMutex);
    while (static_cast<int>(g_devices.size()) < wanted)
        g_devices.push_back(
            std::make_shared<EmulatedCamera>(static_cast<int>(g_devices.size()), uint16_t{0}));
    return {g_devices.begin(), g_devices.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min<size_t>(g_devices.size(), wanted))};
}

} // namespace gev::emu
