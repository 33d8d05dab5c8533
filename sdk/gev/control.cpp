// The control channel of one opened device: GVCP commands with request ids, retries and
// pending acknowledges over a UDP socket connected to the device, control privilege kept by a
// heartbeat thread, and the description read through the first URL.
#include "sdk/gev/device.h"
#include "sdk/gev/protocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <minizip/unzip.h>

#include "hwthread.h"
#include "genicam/zipmem/zip_memory.h"

namespace gev {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each command is sent up to kAttempts times and waits kAttemptWait for its acknowledge, so a
// device that stopped answering is given up on after 600 ms; with the heartbeat at most 1 s
// apart, a lost device is noticed within 1.6 s.
constexpr int kAttempts = 3;
constexpr milliseconds kAttemptWait{200};
// A PENDING_ACK extends the wait by the time the device names plus a margin, but one command
// never waits longer than kMaxPendingWait in all.
constexpr milliseconds kPendingMargin{50};
constexpr milliseconds kMaxPendingWait{5000};
// Heartbeat: a third of the device's time-out, within these bounds.
constexpr milliseconds kMinHeartbeat{50};
constexpr milliseconds kMaxHeartbeat{1000};
// What the description may take in device memory and unpacked.
constexpr uint32_t kMaxDescription = 64u << 20;
// Larger than any acknowledge a device may send (GVCP caps them at 576 bytes).
constexpr size_t kAckBufferSize = 2048;

uint32_t DefaultMask() {
    return GEV_MSG_ERROR | GEV_MSG_WARNING;
}

std::string AddressText(uint32_t address, uint16_t port) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF, port);
    return text;
}

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

uint32_t Get32(std::span<const uint8_t> in, size_t at) {
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) |
           uint32_t{in[at + 3]};
}

uint16_t Get16(std::span<const uint8_t> in, size_t at) {
    return static_cast<uint16_t>((in[at] << 8) | in[at + 1]);
}

bool EndsWithXml(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".xml";
}

struct ZipCloser {
    void operator()(void* zip) const { unzClose(zip); }
};

// The first ".xml" entry of a zip archive in memory, inflated up to `limit` bytes. On failure
// returns nothing and says why in `error`.
std::optional<std::string> UnzipDescription(std::span<const uint8_t> archive, size_t limit,
                                            std::string& error) {
    zipmem::MemoryFile file(archive);
    zlib_filefunc64_def functions = file.Functions();
    std::unique_ptr<void, ZipCloser> zip(unzOpen2_64("description", &functions));
    if (!zip) {
        error = "not a readable zip archive";
        return std::nullopt;
    }
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            error = "damaged directory entry";
            return std::nullopt;
        }
        // minizip leaves a name that fills its buffer unterminated: size the buffer from the
        // entry itself.
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), static_cast<uLong>(name.size()),
                                    nullptr, 0, nullptr, 0) != UNZ_OK) {
            error = "damaged directory entry";
            return std::nullopt;
        }
        if (!EndsWithXml(name)) continue;
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK) {
            error = "entry '" + name + "' cannot be opened";
            return std::nullopt;
        }
        // The directory's sizes are only claims: the limit holds for what actually inflates.
        std::string out;
        char chunk[16384];
        for (;;) {
            const int n = unzReadCurrentFile(zip.get(), chunk, sizeof chunk);
            if (n < 0 || out.size() + static_cast<size_t>(n) > limit) {
                unzCloseCurrentFile(zip.get());
                error = n < 0 ? "entry '" + name + "' is corrupt"
                              : "entry '" + name + "' unpacks to more than 64 MiB";
                return std::nullopt;
            }
            if (n == 0) break;
            out.append(chunk, static_cast<size_t>(n));
        }
        if (unzCloseCurrentFile(zip.get()) != UNZ_OK) {
            error = "entry '" + name + "' fails its checksum";
            return std::nullopt;
        }
        return out;
    }
    error = "the archive holds no .xml file";
    return std::nullopt;
}

// What an acknowledge brought: the device's status and its payload.
struct Reply {
    uint16_t status = GEV_STATUS_SUCCESS;
    std::vector<uint8_t> payload;
};

class GvcpControl final : public Control {
public:
    GvcpControl(const Endpoint& endpoint, int fd, GEV_MESSAGE_FN message)
        : peer_(endpoint), fd_(fd), message_(message) {}
    ~GvcpControl() override;
    GvcpControl(const GvcpControl&) = delete;
    GvcpControl& operator=(const GvcpControl&) = delete;

    GEV_STATUS TakePrivilege(uint32_t access);

    GEV_STATUS ReadRegisters(uint32_t address, uint32_t count, uint32_t* values) override;
    GEV_STATUS WriteRegisters(uint32_t address, uint32_t count, const uint32_t* values) override;
    GEV_STATUS ReadMemory(uint32_t address, uint32_t length, void* buffer) override;
    GEV_STATUS WriteMemory(uint32_t address, uint32_t length, const void* buffer) override;
    GEV_STATUS Description(const std::string** text) override;

    const Endpoint& Peer() const override { return peer_; }
    bool Lost() const override { return lost_.load(); }
    void SetMessageMask(uint32_t mask) override { mask_.store(mask); }
    void Message(uint32_t level, const char* format, ...) override
        __attribute__((format(printf, 3, 4)));

private:
    // `lostWhenSilent` false: a command that may go unanswered on purpose (a privilege request
    // that the device refuses by silence) does not mark the device lost.
    GEV_STATUS Transact(std::vector<uint8_t>& command, uint16_t expectedAnswer, Reply& reply,
                        bool lostWhenSilent = true) TARSEL_REQUIRES(mutex_);
    // One wait for the acknowledge of request `id` until `deadline` (which a PENDING_ACK may
    // move). Empty: nothing usable came in time.
    std::optional<GEV_STATUS> Receive(uint16_t id, uint16_t expectedAnswer,
                                      Clock::time_point& deadline, Clock::time_point pendingEnd,
                                      Reply& reply) TARSEL_REQUIRES(mutex_);
    GEV_STATUS ReadChunk(uint32_t address, uint32_t count, uint8_t* out) TARSEL_REQUIRES(mutex_);
    GEV_STATUS WriteChunk(uint32_t address, std::span<const uint8_t> data) TARSEL_REQUIRES(mutex_);
    GEV_STATUS LoadDescription(std::string& text);
    void Heartbeat();
    void SetHeartbeatTimeout(uint32_t timeoutMs);
    const char* CommandName(uint16_t command) const;

    const Endpoint peer_;
    const int fd_;
    const GEV_MESSAGE_FN message_;
    std::atomic<uint32_t> mask_{DefaultMask()};
    std::atomic<bool> lost_{false};
    bool privileged_ = false; // set by TakePrivilege before the object is handed out
    // Time of the last acknowledge (steady clock, ns): the heartbeat stays quiet while other
    // commands keep the device's heartbeat timer reset.
    std::atomic<int64_t> lastAnswer_{0};

    tarsel::Mutex mutex_; // the channel: one command and its acknowledge at a time
    uint16_t requestId_ TARSEL_GUARDED_BY(mutex_) = 0;
    std::vector<uint8_t> ackBuffer_ TARSEL_GUARDED_BY(mutex_);

    tarsel::Mutex beatMutex_; // the heartbeat thread's schedule and stop request
    tarsel::ConditionVariable beatWake_;
    bool stopping_ TARSEL_GUARDED_BY(beatMutex_) = false;
    milliseconds period_ TARSEL_GUARDED_BY(beatMutex_) = kMaxHeartbeat;
    std::thread beat_;

    tarsel::Mutex descriptionMutex_; // the kept description; never changes once set
    std::unique_ptr<std::string> description_ TARSEL_GUARDED_BY(descriptionMutex_);
};

GvcpControl::~GvcpControl() {
    if (beat_.joinable()) {
        {
            tarsel::MutexLocker lock(beatMutex_);
            stopping_ = true;
        }
        beatWake_.notify_all();
        beat_.join();
    }
    if (privileged_ && !lost_.load()) {
        const uint32_t zero = 0;
        if (WriteRegisters(proto::reg::Ccp, 1, &zero) != GEV_STATUS_SUCCESS)
            Message(GEV_MSG_WARNING, "%s: control privilege not released",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str());
    }
    close(fd_);
}

void GvcpControl::Message(uint32_t level, const char* format, ...) {
    if (!message_ || !(mask_.load() & level)) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    message_(static_cast<uint8_t>(level), text);
}

const char* GvcpControl::CommandName(uint16_t command) const {
    switch (command) {
    case proto::kReadRegCmd:
        return "READREG";
    case proto::kWriteRegCmd:
        return "WRITEREG";
    case proto::kReadMemCmd:
        return "READMEM";
    case proto::kWriteMemCmd:
        return "WRITEMEM";
    default:
        return "command";
    }
}

// Sends `command` (its request id is filled in here) and waits for its acknowledge, resending
// the same request id when none comes. A device that answers none of the attempts is lost.
GEV_STATUS GvcpControl::Transact(std::vector<uint8_t>& command, uint16_t expectedAnswer,
                                 Reply& reply, bool lostWhenSilent) {
    if (lost_.load()) return GEV_STATUS_DEVICE_LOST;
    if (command.size() < proto::kHeaderSize) return GEV_STATUS_INVALID_ARGUMENT;
    if (++requestId_ == 0) requestId_ = 1; // 0 is no request id
    const uint16_t id = requestId_;
    command[6] = static_cast<uint8_t>(id >> 8);
    command[7] = static_cast<uint8_t>(id);
    const uint16_t code = Get16(command, 2);
    const auto pendingEnd = Clock::now() + kMaxPendingWait;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (send(fd_, command.data(), command.size(), MSG_NOSIGNAL) < 0 && errno != ECONNREFUSED) {
            Message(GEV_MSG_ERROR, "%s: sending %s failed (errno %d)",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), CommandName(code),
                    errno);
            return GEV_STATUS_SOCKET_ERROR;
        }
        auto deadline = Clock::now() + kAttemptWait;
        if (auto status = Receive(id, expectedAnswer, deadline, pendingEnd, reply)) return *status;
    }
    if (!lostWhenSilent) return GEV_STATUS_NO_ANSWER;
    lost_.store(true);
    Message(GEV_MSG_ERROR, "%s: no answer to %s after %d tries; the device is lost",
            AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), CommandName(code),
            kAttempts);
    return GEV_STATUS_NO_ANSWER;
}

std::optional<GEV_STATUS> GvcpControl::Receive(uint16_t id, uint16_t expectedAnswer,
                                               Clock::time_point& deadline,
                                               Clock::time_point pendingEnd, Reply& reply) {
    ackBuffer_.resize(kAckBufferSize);
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return GEV_STATUS_SOCKET_ERROR;
        if (ready <= 0) continue;
        // The socket is connected: the kernel hands us datagrams from the device's port only.
        const ssize_t n = recv(fd_, ackBuffer_.data(), ackBuffer_.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) continue;
            return GEV_STATUS_SOCKET_ERROR;
        }
        const auto bytes = std::span<const uint8_t>(ackBuffer_)
                               .first(std::min(static_cast<size_t>(n), ackBuffer_.size()));
        const bool truncated = static_cast<size_t>(n) > ackBuffer_.size();
        // A packet too short to carry an acknowledge id cannot be passed over as another
        // request's: the device is talking nonsense.
        if (bytes.size() < proto::kHeaderSize) {
            Message(GEV_MSG_ERROR, "%s: acknowledge of %zd bytes",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), n);
            return GEV_STATUS_WRONG_ACK;
        }
        if (Get16(bytes, 6) != id) {
            Message(GEV_MSG_DEBUG, "%s: acknowledge id %u passed over, waiting for %u",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), Get16(bytes, 6),
                    id);
            continue;
        }
        lastAnswer_.store(Clock::now().time_since_epoch().count());
        const auto ack = truncated ? std::nullopt : proto::DecodeAck(bytes);
        if (!ack) {
            Message(GEV_MSG_ERROR, "%s: acknowledge of %zd bytes claims %u payload bytes",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), n, Get16(bytes, 4));
            return GEV_STATUS_WRONG_ACK;
        }
        if (ack->header.answer == proto::kPendingAck) {
            if (ack->payload.size() < 4) return GEV_STATUS_WRONG_ACK;
            const auto more = milliseconds(Get16(ack->payload, 2)) + kPendingMargin;
            deadline = std::min(Clock::now() + more, pendingEnd);
            continue;
        }
        if (ack->header.answer != expectedAnswer) {
            Message(GEV_MSG_ERROR, "%s: answer 0x%04X to a command expecting 0x%04X",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), ack->header.answer,
                    expectedAnswer);
            return GEV_STATUS_WRONG_ACK;
        }
        reply.status = ack->header.status;
        reply.payload.assign(ack->payload.begin(), ack->payload.end());
        return GEV_STATUS_SUCCESS;
    }
}

// Reads the heartbeat time-out (which also shows that the device answers) and writes CCP.
// Devices refuse privilege with an error status, or by not answering the write at all: a
// device that answered the read a moment ago and then ignores the write has refused it.
GEV_STATUS GvcpControl::TakePrivilege(uint32_t access) {
    uint32_t timeout = 0;
    GEV_STATUS s = ReadRegisters(proto::reg::HeartbeatTimeout, 1, &timeout);
    if (s != GEV_STATUS_SUCCESS) return s;
    const uint32_t address = proto::reg::Ccp;
    const uint32_t ccp = access == 2 ? proto::kCcpExclusive : proto::kCcpControl;
    auto command = proto::EncodeWriteReg(0, std::span(&address, 1), std::span(&ccp, 1));
    Reply reply;
    {
        tarsel::MutexLocker lock(mutex_);
        s = Transact(command, proto::kWriteRegAck, reply, false);
    }
    if (s == GEV_STATUS_SUCCESS && reply.status == GEV_STATUS_SUCCESS) {
        privileged_ = true;
        SetHeartbeatTimeout(timeout);
        beat_ = std::thread([this] { Heartbeat(); });
        return GEV_STATUS_SUCCESS;
    }
    if (s != GEV_STATUS_SUCCESS && s != GEV_STATUS_NO_ANSWER) return s;
    if (s == GEV_STATUS_NO_ANSWER) {
        uint32_t current = 0;
        if (ReadRegisters(proto::reg::Ccp, 1, &current) != GEV_STATUS_SUCCESS)
            return GEV_STATUS_NO_ANSWER;
    }
    char why[32];
    if (s == GEV_STATUS_NO_ANSWER)
        std::snprintf(why, sizeof why, "no answer");
    else
        std::snprintf(why, sizeof why, "status 0x%04X", reply.status);
    Message(GEV_MSG_ERROR, "%s: control privilege refused (%s); another host controls the device",
            AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), why);
    return GEV_STATUS_ACCESS_REFUSED;
}

void GvcpControl::SetHeartbeatTimeout(uint32_t timeoutMs) {
    const milliseconds period =
        timeoutMs == 0 ? kMaxHeartbeat
                       : std::clamp(milliseconds(timeoutMs / 3), kMinHeartbeat, kMaxHeartbeat);
    {
        tarsel::MutexLocker lock(beatMutex_);
        period_ = period;
    }
    beatWake_.notify_all();
}

// Reads CCP whenever no acknowledge came for a heartbeat period. A read that finds no device
// has marked it lost (Transact); the thread ends then.
void GvcpControl::Heartbeat() {
    bool warned = false;
    auto lastBeat = Clock::now();
    tarsel::MutexLocker lock(beatMutex_);
    while (!stopping_) {
        const auto lastAnswer = Clock::time_point(Clock::duration(lastAnswer_.load()));
        const auto due = std::max(lastAnswer, lastBeat) + period_;
        if (Clock::now() < due) {
            beatWake_.wait_until(lock, due);
            continue;
        }
        lock.unlock();
        lastBeat = Clock::now();
        uint32_t ccp = 0;
        const GEV_STATUS s = ReadRegisters(proto::reg::Ccp, 1, &ccp);
        if (s == GEV_STATUS_SUCCESS && !(ccp & (proto::kCcpControl | proto::kCcpExclusive)) &&
            !warned) {
            Message(GEV_MSG_ERROR, "%s: the device no longer grants control privilege (CCP 0x%X)",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), ccp);
            warned = true;
        }
        lock.lock();
        if (lost_.load()) break;
    }
}

GEV_STATUS GvcpControl::ReadRegisters(uint32_t address, uint32_t count, uint32_t* values) {
    if (!values || count == 0 || address % 4 != 0 || uint64_t{address} + 4ull * count > 1ull << 32)
        return GEV_STATUS_INVALID_ARGUMENT;
    if (lost_.load()) return GEV_STATUS_DEVICE_LOST;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, proto::kMaxRegisters);
        uint32_t addresses[proto::kMaxRegisters];
        for (uint32_t i = 0; i < n; ++i)
            addresses[i] = address + 4 * (done + i);
        auto command = proto::EncodeReadReg(0, std::span(addresses, n));
        Reply reply;
        {
            tarsel::MutexLocker lock(mutex_);
            const GEV_STATUS s = Transact(command, proto::kReadRegAck, reply);
            if (s != GEV_STATUS_SUCCESS) return s;
        }
        if (reply.status != GEV_STATUS_SUCCESS) return reply.status;
        if (reply.payload.size() != 4 * n) {
            Message(GEV_MSG_ERROR, "%s: %u registers asked, %zu bytes answered",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), n,
                    reply.payload.size());
            return GEV_STATUS_WRONG_ACK;
        }
        for (uint32_t i = 0; i < n; ++i)
            values[done + i] = Get32(reply.payload, 4 * i);
        done += n;
    }
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GvcpControl::WriteRegisters(uint32_t address, uint32_t count, const uint32_t* values) {
    if (!values || count == 0 || address % 4 != 0 || uint64_t{address} + 4ull * count > 1ull << 32)
        return GEV_STATUS_INVALID_ARGUMENT;
    if (lost_.load()) return GEV_STATUS_DEVICE_LOST;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min<uint32_t>(count - done, proto::kMaxRegisters);
        uint32_t addresses[proto::kMaxRegisters];
        for (uint32_t i = 0; i < n; ++i)
            addresses[i] = address + 4 * (done + i);
        auto command =
            proto::EncodeWriteReg(0, std::span(addresses, n), std::span(values + done, n));
        Reply reply;
        {
            tarsel::MutexLocker lock(mutex_);
            const GEV_STATUS s = Transact(command, proto::kWriteRegAck, reply);
            if (s != GEV_STATUS_SUCCESS) return s;
        }
        if (reply.status != GEV_STATUS_SUCCESS) return reply.status;
        // After a success the acknowledge counts the registers written: fewer than were sent
        // is a write that did not happen (a device that takes only the first of a list).
        if (reply.payload.size() < 4 || Get16(reply.payload, 2) != n) {
            Message(GEV_MSG_ERROR, "%s: WRITEREG of %u registers at 0x%08X, %s",
                    AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), n, addresses[0],
                    reply.payload.size() < 4 ? "acknowledged without a count"
                                             : "the acknowledge counts another number");
            return GEV_STATUS_WRONG_ACK;
        }
        for (uint32_t i = 0; i < n; ++i)
            if (addresses[i] == proto::reg::HeartbeatTimeout) SetHeartbeatTimeout(values[done + i]);
        done += n;
    }
    return GEV_STATUS_SUCCESS;
}

// One READMEM of `count` bytes (aligned, at most kMaxReadMem) into `out`.
GEV_STATUS GvcpControl::ReadChunk(uint32_t address, uint32_t count, uint8_t* out) {
    auto command = proto::EncodeReadMem(0, address, static_cast<uint16_t>(count));
    Reply reply;
    const GEV_STATUS s = Transact(command, proto::kReadMemAck, reply);
    if (s != GEV_STATUS_SUCCESS) return s;
    if (reply.status != GEV_STATUS_SUCCESS) return reply.status;
    // The acknowledge repeats the address, then exactly the bytes asked for.
    if (reply.payload.size() != 4 + count || Get32(reply.payload, 0) != address) {
        Message(GEV_MSG_ERROR, "%s: READMEM of %u bytes at 0x%08X answered with %zu bytes",
                AddressText(peer_.deviceAddress, peer_.devicePort).c_str(), count, address,
                reply.payload.size() >= 4 ? reply.payload.size() - 4 : 0);
        return GEV_STATUS_WRONG_ACK;
    }
    std::memcpy(out, reply.payload.data() + 4, count);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GvcpControl::WriteChunk(uint32_t address, std::span<const uint8_t> data) {
    auto command = proto::EncodeWriteMem(0, address, data);
    Reply reply;
    const GEV_STATUS s = Transact(command, proto::kWriteMemAck, reply);
    if (s != GEV_STATUS_SUCCESS) return s;
    // The count of a successful WRITEMEM acknowledge is not relied on: devices fill it in
    // differently (aravis's fake camera repeats the address there).
    return reply.status;
}

// Devices read and write memory in 32-bit words: the range is widened to whole words and only
// the asked bytes are copied out. The channel lock is taken per piece, so the heartbeat and
// other callers go between the pieces of a long read.
GEV_STATUS GvcpControl::ReadMemory(uint32_t address, uint32_t length, void* buffer) {
    const uint64_t end = uint64_t{address} + length;
    if (!buffer || length == 0 || end > 1ull << 32) return GEV_STATUS_INVALID_ARGUMENT;
    if (lost_.load()) return GEV_STATUS_DEVICE_LOST;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t first = address & ~uint64_t{3};
    const uint64_t last = (end + 3) & ~uint64_t{3};
    uint8_t piece[proto::kMaxReadMem];
    for (uint64_t at = first; at < last;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(last - at, proto::kMaxReadMem));
        {
            tarsel::MutexLocker lock(mutex_);
            const GEV_STATUS s = ReadChunk(static_cast<uint32_t>(at), n, piece);
            if (s != GEV_STATUS_SUCCESS) return s;
        }
        const uint64_t from = std::max<uint64_t>(at, address);
        const uint64_t to = std::min<uint64_t>(at + n, end);
        std::memcpy(out + (from - address), piece + (from - at), to - from);
        at += n;
    }
    return GEV_STATUS_SUCCESS;
}

// Unaligned edges are read first and written back with the caller's bytes in place. The whole
// write holds the channel lock, so no other command of this process lands between the read
// and the write of an edge.
GEV_STATUS GvcpControl::WriteMemory(uint32_t address, uint32_t length, const void* buffer) {
    const uint64_t end = uint64_t{address} + length;
    if (!buffer || length == 0 || end > 1ull << 32) return GEV_STATUS_INVALID_ARGUMENT;
    if (lost_.load()) return GEV_STATUS_DEVICE_LOST;
    const uint64_t first = address & ~uint64_t{3};
    const uint64_t last = (end + 3) & ~uint64_t{3};
    std::vector<uint8_t> words(last - first);
    {
        tarsel::MutexLocker lock(mutex_);
        if (first != address) {
            const GEV_STATUS s = ReadChunk(static_cast<uint32_t>(first), 4, words.data());
            if (s != GEV_STATUS_SUCCESS) return s;
        }
        if (last != end && (last - 4 != first || first == address)) {
            const GEV_STATUS s =
                ReadChunk(static_cast<uint32_t>(last - 4), 4, words.data() + words.size() - 4);
            if (s != GEV_STATUS_SUCCESS) return s;
        }
        std::memcpy(words.data() + (address - first), buffer, length);
        constexpr size_t kPiece = proto::kMaxPayload - 4;
        for (size_t at = 0; at < words.size(); at += kPiece) {
            const size_t n = std::min(kPiece, words.size() - at);
            const GEV_STATUS s =
                WriteChunk(static_cast<uint32_t>(first + at), std::span(words).subspan(at, n));
            if (s != GEV_STATUS_SUCCESS) return s;
        }
    }
    const uint32_t hb = proto::reg::HeartbeatTimeout;
    if (first <= hb && hb + 4 <= last) SetHeartbeatTimeout(Get32(words, hb - first));
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GvcpControl::Description(const std::string** text) {
    if (!text) return GEV_STATUS_INVALID_ARGUMENT;
    {
        tarsel::MutexLocker lock(descriptionMutex_);
        if (description_) {
            *text = description_.get();
            return GEV_STATUS_SUCCESS;
        }
    }
    // Loaded without the lock: two first callers at once both read it, and the first to finish
    // is kept.
    std::string loaded;
    const GEV_STATUS s = LoadDescription(loaded);
    if (s != GEV_STATUS_SUCCESS) return s;
    tarsel::MutexLocker lock(descriptionMutex_);
    if (!description_) description_ = std::make_unique<std::string>(std::move(loaded));
    *text = description_.get();
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS GvcpControl::LoadDescription(std::string& text) {
    const std::string where = AddressText(peer_.deviceAddress, peer_.devicePort);
    char raw[proto::reg::UrlSize + 1] = {};
    GEV_STATUS s = ReadMemory(proto::reg::FirstUrl, proto::reg::UrlSize, raw);
    if (s != GEV_STATUS_SUCCESS) {
        Message(GEV_MSG_ERROR, "%s: the first URL cannot be read (0x%04X)", where.c_str(), s);
        return s;
    }
    // The URL as text for messages: what precedes the NUL, unprintable bytes shown as '?'.
    std::string shown(raw, strnlen(raw, proto::reg::UrlSize));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    const auto url = proto::ParseUrl(std::string_view(raw, proto::reg::UrlSize));
    if (!url || url->kind != proto::Url::Kind::Local) {
        Message(GEV_MSG_ERROR,
                "%s: the first URL \"%s\" names no description in device memory (only Local: "
                "URLs are read)",
                where.c_str(), shown.c_str());
        return GEV_STATUS_BAD_URL;
    }
    if (url->length == 0 || url->length > kMaxDescription ||
        uint64_t{url->address} + url->length > 1ull << 32) {
        Message(GEV_MSG_ERROR,
                "%s: the first URL \"%s\" names %u bytes at 0x%08X; a description is read only "
                "when it is 1 byte to 64 MiB inside the address space",
                where.c_str(), shown.c_str(), url->length, url->address);
        return GEV_STATUS_BAD_URL;
    }
    std::vector<uint8_t> file(url->length);
    s = ReadMemory(url->address, url->length, file.data());
    if (s != GEV_STATUS_SUCCESS) {
        Message(GEV_MSG_ERROR, "%s: reading the description \"%s\" failed (0x%04X)", where.c_str(),
                shown.c_str(), s);
        return s;
    }
    const bool zipMagic =
        file.size() >= 4 && file[0] == 'P' && file[1] == 'K' && file[2] == 3 && file[3] == 4;
    if (url->zipped || zipMagic) {
        std::string error;
        auto xml = UnzipDescription(file, kMaxDescription, error);
        if (!xml) {
            Message(GEV_MSG_ERROR, "%s: the zipped description \"%s\" does not unpack: %s",
                    where.c_str(), shown.c_str(), error.c_str());
            return GEV_STATUS_XML_UNZIP_ERROR;
        }
        text = std::move(*xml);
    } else {
        text.assign(file.begin(), file.end());
    }
    // A description stored with its terminating NUL (or padded to whole words) ends before it.
    text.resize(strnlen(text.c_str(), text.size()));
    if (text.empty()) {
        Message(GEV_MSG_ERROR, "%s: the description \"%s\" is empty", where.c_str(), shown.c_str());
        return GEV_STATUS_BAD_URL;
    }
    return GEV_STATUS_SUCCESS;
}

// "a.b.c.d" or "a.b.c.d:port"; the port 1 to 65535.
bool ParseEndpoint(const char* text, size_t size, uint32_t& address, uint16_t& port) {
    const std::string s(text, strnlen(text, size));
    const size_t colon = s.find(':');
    in_addr a{};
    if (inet_pton(AF_INET, s.substr(0, colon).c_str(), &a) != 1) return false;
    address = ntohl(a.s_addr);
    port = 0;
    if (colon == std::string::npos) return true;
    const std::string digits = s.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

Endpoint EndpointOf(const GEV_DEVICE_RECORD& record) {
    Endpoint e;
    e.deviceAddress = record.ipAddress;
    e.hostAddress = record.hostAddress;
    uint32_t address = 0;
    uint16_t port = 0;
    if (ParseEndpoint(record.endpoint, sizeof record.endpoint, address, port)) {
        e.deviceAddress = address;
        if (port) e.devicePort = port;
    }
    if (record.port) e.devicePort = record.port;
    return e;
}

namespace {

// A UDP socket bound to the interface that reaches the device and connected to the device's
// GVCP port: the kernel then delivers only the device's own answers to it. -1 on failure.
int GvcpSocket(const Endpoint& endpoint, GEV_MESSAGE_FN message) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in local = SocketAddress(endpoint.hostAddress, 0);
    const sockaddr_in remote = SocketAddress(endpoint.deviceAddress, endpoint.devicePort);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        const int error = errno;
        close(fd);
        if (message && (DefaultMask() & GEV_MSG_ERROR)) {
            char text[160];
            std::snprintf(text, sizeof text, "%s: no GVCP socket from %s (errno %d)",
                          AddressText(endpoint.deviceAddress, endpoint.devicePort).c_str(),
                          AddressText(endpoint.hostAddress, 0).c_str(), error);
            message(GEV_MSG_ERROR, text);
        }
        return -1;
    }
    return fd;
}

} // namespace

GEV_STATUS Control::Open(const Endpoint& endpoint, uint32_t access, GEV_MESSAGE_FN message,
                         std::unique_ptr<Control>* control) {
    if (!control) return GEV_STATUS_INVALID_ARGUMENT;
    control->reset();
    if ((access != 1 && access != 2) || endpoint.deviceAddress == 0 || endpoint.devicePort == 0)
        return GEV_STATUS_INVALID_ARGUMENT;
    const int fd = GvcpSocket(endpoint, message);
    if (fd < 0) return GEV_STATUS_SOCKET_ERROR;
    auto c = std::make_unique<GvcpControl>(endpoint, fd, message);
    const GEV_STATUS s = c->TakePrivilege(access);
    if (s != GEV_STATUS_SUCCESS) return s;
    *control = std::move(c);
    return GEV_STATUS_SUCCESS;
}

GEV_STATUS Control::Ping(const Endpoint& endpoint) {
    if (endpoint.deviceAddress == 0 || endpoint.devicePort == 0) return GEV_STATUS_INVALID_ARGUMENT;
    const int fd = GvcpSocket(endpoint, nullptr);
    if (fd < 0) return GEV_STATUS_SOCKET_ERROR;
    GvcpControl probe(endpoint, fd, nullptr); // takes no privilege, so it releases none
    uint32_t timeout = 0;
    return probe.ReadRegisters(proto::reg::HeartbeatTimeout, 1, &timeout);
}

} // namespace gev
