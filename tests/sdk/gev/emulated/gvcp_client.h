// A bare GVCP host for the emulated camera's tests: one UDP socket on 127.0.0.1, the codecs, and
// bounded waits. It checks nothing itself; the tests look at what came back.
#pragma once

#include "sdk/gev/gev.h"
#include "sdk/gev/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace gevtest {

namespace proto = gev::proto;

inline constexpr uint32_t kLoopback = 0x7F000001;

inline sockaddr_in Endpoint(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    return a;
}

// A UDP socket on 127.0.0.1 with a free port.
class UdpSocket {
public:
    UdpSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Endpoint(kLoopback, 0);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot bind a UDP socket on 127.0.0.1");
        port_ = ntohs(a.sin_port);
        int buffer = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ~UdpSocket() { ::close(fd_); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    uint16_t Port() const { return port_; }
    void SendTo(std::span<const uint8_t> bytes, uint16_t port) const {
        sockaddr_in to = Endpoint(kLoopback, port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One datagram within `timeoutMs`, or nothing.
    std::optional<std::vector<uint8_t>> Receive(int timeoutMs, uint16_t* fromPort = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        std::vector<uint8_t> buffer(65536);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<size_t>(n));
        if (fromPort) *fromPort = ntohs(from.sin_port);
        return buffer;
    }
    // Drops whatever is queued.
    void Drain() const {
        while (Receive(0)) {
        }
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct Reply {
    proto::AckHeader header;
    std::vector<uint8_t> payload;
    int pendingAcks = 0; // PENDING_ACKs that came first
};

class GvcpClient {
public:
    explicit GvcpClient(uint16_t devicePort) : device_(devicePort) {}

    uint16_t LocalPort() const { return socket_.Port(); }
    const UdpSocket& Socket() const { return socket_; }
    uint16_t NextId() { return id_ == 0xFFFF ? (id_ = 1) : ++id_; }

    // Sends `command` and waits up to `timeoutMs` for the acknowledge with its id (PENDING_ACKs
    // are counted and waited past; acknowledges for other ids are skipped).
    std::optional<Reply> Transact(const std::vector<uint8_t>& command, int timeoutMs = 1000) {
        const uint16_t id = static_cast<uint16_t>((command[6] << 8) | command[7]);
        socket_.SendTo(command, device_);
        Reply r;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto bytes = socket_.Receive(static_cast<int>(left.count()));
            if (!bytes) return std::nullopt;
            auto ack = proto::DecodeAck(*bytes);
            if (!ack || ack->header.ackId != id) continue;
            if (ack->header.answer == proto::kPendingAck) {
                ++r.pendingAcks;
                continue;
            }
            r.header = ack->header;
            r.payload.assign(ack->payload.begin(), ack->payload.end());
            return r;
        }
    }

    // Statuses; GEV_STATUS_NO_ANSWER when nothing came back.
    uint16_t ReadReg(uint32_t address, uint32_t* value) {
        auto r = Transact(proto::EncodeReadReg(NextId(), std::span(&address, 1)));
        if (!r) return GEV_STATUS_NO_ANSWER;
        if (r->header.status == GEV_STATUS_SUCCESS && r->payload.size() >= 4 && value)
            *value = Be32(r->payload.data());
        return r->header.status;
    }
    uint16_t WriteReg(uint32_t address, uint32_t value) {
        auto r =
            Transact(proto::EncodeWriteReg(NextId(), std::span(&address, 1), std::span(&value, 1)));
        return r ? r->header.status : GEV_STATUS_NO_ANSWER;
    }
    uint16_t ReadMem(uint32_t address, uint16_t count, std::vector<uint8_t>* out) {
        auto r = Transact(proto::EncodeReadMem(NextId(), address, count));
        if (!r) return GEV_STATUS_NO_ANSWER;
        if (r->header.status == GEV_STATUS_SUCCESS && out) {
            if (r->payload.size() != 4u + count) return GEV_STATUS_ERROR;
            out->assign(r->payload.begin() + 4, r->payload.end());
        }
        return r->header.status;
    }
    uint16_t WriteMem(uint32_t address, std::span<const uint8_t> data) {
        auto r = Transact(proto::EncodeWriteMem(NextId(), address, data));
        return r ? r->header.status : GEV_STATUS_NO_ANSWER;
    }
    // Any length: split into READMEMs of at most 536 bytes, each rounded up to four.
    uint16_t ReadBlock(uint32_t address, size_t length, std::vector<uint8_t>* out) {
        out->clear();
        for (size_t done = 0; done < length;) {
            const size_t n = std::min<size_t>(proto::kMaxReadMem, length - done);
            std::vector<uint8_t> part;
            const uint16_t count = static_cast<uint16_t>((n + 3) & ~size_t{3});
            if (uint16_t s = ReadMem(static_cast<uint32_t>(address + done), count, &part)) return s;
            out->insert(out->end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(n));
            done += n;
        }
        return GEV_STATUS_SUCCESS;
    }
    std::string ReadText(uint32_t address, uint16_t length) {
        std::vector<uint8_t> bytes;
        if (ReadMem(address, length, &bytes) != GEV_STATUS_SUCCESS) return "<error>";
        return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
    }

    static uint32_t Be32(const uint8_t* p) {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }

private:
    uint16_t device_;
    UdpSocket socket_;
    uint16_t id_ = 0;
};

} // namespace gevtest
