// A stand-in for the device side of a stream on 127.0.0.1: a control channel over a register
// map (fires test packets as a device does), a GVSP sender, and a GVCP socket that receives
// resend requests and, when told to, answers them with the packets it keeps.
#pragma once

#include "gvsp.h"

#include "sdk/gev/device.h"
#include "sdk/gev/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gvsp {

constexpr uint32_t kLoopback = 0x7F000001;

inline int BoundSocket(uint32_t address, uint16_t* port = nullptr) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ADD_FAILURE() << "cannot bind a test socket";
        return fd;
    }
    socklen_t length = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (port) *port = ntohs(a.sin_port);
    return fd;
}

class FakeDevice : public gev::Control {
public:
    FakeDevice() {
        stream_ = BoundSocket(kLoopback);
        gvcp_ = BoundSocket(kLoopback, &endpoint_.devicePort);
        endpoint_.deviceAddress = kLoopback;
        endpoint_.hostAddress = kLoopback;
        registers_[proto::reg::Scps0] = 1500;
        responder_ = std::thread([this] { Respond(); });
    }
    ~FakeDevice() override {
        stop_ = true;
        responder_.join();
        close(stream_);
        close(gvcp_);
    }

    // Control.
    GEV_STATUS ReadRegisters(uint32_t address, uint32_t count, uint32_t* values) override {
        std::lock_guard lock(mutex_);
        for (uint32_t i = 0; i < count; ++i)
            values[i] = registers_[address + 4 * i];
        return GEV_STATUS_SUCCESS;
    }
    GEV_STATUS WriteRegisters(uint32_t address, uint32_t count, const uint32_t* values) override {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t value = values[i];
            const uint32_t at = address + 4 * i;
            if (at == proto::reg::Scps0) {
                const uint32_t size = value & proto::kScpsPacketSizeMask;
                if (size > maxPacketSize_)
                    value = (value & ~proto::kScpsPacketSizeMask) | maxPacketSize_;
                if (value & proto::kScpsFireTestPacket) {
                    value &= ~proto::kScpsFireTestPacket;
                    FireTestPacket(value & proto::kScpsPacketSizeMask);
                }
            }
            std::lock_guard lock(mutex_);
            registers_[at] = value;
            writes_.emplace_back(at, value);
        }
        return GEV_STATUS_SUCCESS;
    }
    GEV_STATUS ReadMemory(uint32_t, uint32_t, void*) override { return GEV_STATUS_NOT_IMPLEMENTED; }
    GEV_STATUS WriteMemory(uint32_t, uint32_t, const void*) override {
        return GEV_STATUS_NOT_IMPLEMENTED;
    }
    GEV_STATUS Description(const std::string**) override { return GEV_STATUS_NOT_IMPLEMENTED; }
    const gev::Endpoint& Peer() const override { return endpoint_; }
    bool Lost() const override { return lost_; }
    void SetMessageMask(uint32_t) override {}
    void Message(uint32_t, const char* format, ...) override {
        char text[512];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        std::lock_guard lock(mutex_);
        messages_.emplace_back(text);
    }

    // The test's side.
    uint32_t Get(uint32_t address) {
        std::lock_guard lock(mutex_);
        return registers_[address];
    }
    void Set(uint32_t address, uint32_t value) {
        std::lock_guard lock(mutex_);
        registers_[address] = value;
    }
    bool Logged(const std::string& part) {
        std::lock_guard lock(mutex_);
        for (const auto& m : messages_)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
    void SetLost() { lost_ = true; }
    // Test packets: fired only up to `mtu` bytes, or never.
    void SetPath(uint32_t mtu, bool testPackets = true) {
        mtu_ = mtu;
        testPackets_ = testPackets;
    }
    void SetMaxPacketSize(uint32_t size) { maxPacketSize_ = size; }

    // To SCDA:SCP, from the device's stream socket (or from a socket on `from`).
    void Send(const Packet& packet) { SendFrom(stream_, packet); }
    void SendFromElsewhere(const Packet& packet) {
        const int other = BoundSocket(0x7F000002);
        SendFrom(other, packet);
        close(other);
    }
    // Keeps the packets of a block for answering resend requests.
    void Keep(uint16_t blockId, const std::vector<Packet>& packets) {
        std::lock_guard lock(mutex_);
        kept_[blockId] = packets;
    }
    void Answer(bool answer) { answer_ = answer; }
    std::vector<proto::Resend> Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void SendFrom(int fd, const Packet& packet) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        {
            std::lock_guard lock(mutex_);
            to.sin_addr.s_addr = htonl(registers_[proto::reg::Scda0]);
            to.sin_port = htons(static_cast<uint16_t>(registers_[proto::reg::Scp0]));
        }
        if (to.sin_port == 0) return; // the channel is closed
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    void FireTestPacket(uint32_t size) {
        if (!testPackets_ || size > mtu_ || size < 28) return;
        SendFrom(stream_, Packet(size - 28, 0x5A));
    }
    void Respond() {
        std::vector<uint8_t> buffer(2048);
        while (!stop_) {
            pollfd p{gvcp_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = recv(gvcp_, buffer.data(), buffer.size(), 0);
            if (n <= 0) continue;
            const auto command = proto::DecodeCommand(std::span(buffer.data(), size_t(n)));
            if (!command || command->header.command != proto::kPacketResendCmd) continue;
            const auto resend = proto::DecodeResend(command->payload);
            if (!resend) continue;
            std::vector<Packet> answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(*resend);
                auto kept = kept_.find(resend->blockId);
                if (answer_ && kept != kept_.end())
                    for (uint32_t id = resend->firstPacket;
                         id <= resend->lastPacket && id < kept->second.size(); ++id)
                        answer.push_back(Resent(kept->second[id]));
            }
            for (const Packet& packet : answer)
                Send(packet);
        }
    }

    int stream_ = -1, gvcp_ = -1;
    gev::Endpoint endpoint_;
    std::atomic<bool> lost_{false}, stop_{false}, answer_{false}, testPackets_{true};
    std::atomic<uint32_t> mtu_{65535}, maxPacketSize_{65535};
    std::mutex mutex_;
    std::map<uint32_t, uint32_t> registers_;
    std::vector<std::pair<uint32_t, uint32_t>> writes_;
    std::vector<std::string> messages_;
    std::map<uint16_t, std::vector<Packet>> kept_;
    std::vector<proto::Resend> requests_;
    std::thread responder_;
};

} // namespace gvsp
