// A scripted GVCP device on 127.0.0.1 for the control tests: a memory-backed register space
// that answers as a device does, and a script that may answer any command otherwise (wrongly,
// late, from another port, or not at all).
#pragma once

#include "sdk/gev/gev.h"
#include "sdk/gev/protocol.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace gevtest {

using Bytes = std::vector<uint8_t>;
namespace proto = gev::proto;

inline constexpr uint32_t kLoopback = 0x7F000001;

// Discovery in these tests stays on the loopback interface also when a test program is run by
// hand without the environment its test sets.
inline const bool kLoopbackOnly = [] { return setenv("TARSEL_GEV_INTERFACES", "lo", 0) == 0; }();

// One answer of the script.
struct Packet {
    Bytes bytes;
    bool fromOtherPort = false; // sent from a second socket of the responder
    int delayMs = 0;            // sent this long after the previous packet
};

// A command as the responder saw it.
struct Seen {
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t requestId = 0;
    Bytes payload;
};

inline void Put32(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}
inline uint32_t Get32(std::span<const uint8_t> b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// The device's register space: `memory` from address 0, big-endian words; beyond it every
// access is answered with GEV_STATUS_INVALID_ADDRESS.
struct MemoryDevice {
    Bytes memory = Bytes(1u << 20);
    proto::DiscoveryInfo info;
    // With enforceHeartbeat, a gap between commands longer than the heartbeat time-out takes
    // privilege away (CCP 0) and sets heartbeatExpired.
    bool enforceHeartbeat = false;
    bool heartbeatExpired = false;
    std::chrono::steady_clock::time_point lastCommand{};

    void SetWord(uint32_t address, uint32_t value) { Put32(memory, address, value); }
    uint32_t Word(uint32_t address) const { return Get32(memory, address); }
    void SetText(uint32_t address, const std::string& text) {
        std::memcpy(memory.data() + address, text.data(), text.size());
        memory[address + text.size()] = 0;
    }

    // The answer a well-behaved device gives; nothing for commands it does not know.
    std::vector<Packet> Answer(const proto::Command& c) {
        const auto& p = c.payload;
        const uint16_t id = c.header.requestId;
        switch (c.header.command) {
        case proto::kDiscoveryCmd:
            return {
                {proto::EncodeAck(0, proto::kDiscoveryAck, id, proto::EncodeDiscoveryAck(info))}};
        case proto::kReadRegCmd: {
            Bytes values(p.size() / 4 * 4);
            for (size_t i = 0; i + 4 <= p.size(); i += 4) {
                const uint32_t a = Get32(p, i);
                if (a + 4 > memory.size() || a % 4)
                    return {
                        {proto::EncodeAck(GEV_STATUS_INVALID_ADDRESS, proto::kReadRegAck, id, {})}};
                Put32(values, i, Word(a));
            }
            return {{proto::EncodeAck(0, proto::kReadRegAck, id, values)}};
        }
        case proto::kWriteRegCmd: {
            uint16_t n = 0;
            for (size_t i = 0; i + 8 <= p.size(); i += 8, ++n) {
                const uint32_t a = Get32(p, i);
                if (a + 4 > memory.size() || a % 4)
                    return {{proto::EncodeAck(GEV_STATUS_INVALID_ADDRESS, proto::kWriteRegAck, id,
                                              Bytes{0, 0, 0, static_cast<uint8_t>(n)})}};
                SetWord(a, Get32(p, i + 4));
            }
            return {{proto::EncodeAck(
                0, proto::kWriteRegAck, id,
                Bytes{0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)})}};
        }
        case proto::kReadMemCmd: {
            if (p.size() < 8) return {};
            const uint32_t a = Get32(p, 0);
            const uint32_t n = (uint32_t{p[6]} << 8) | p[7];
            if (uint64_t{a} + n > memory.size())
                return {{proto::EncodeAck(GEV_STATUS_INVALID_ADDRESS, proto::kReadMemAck, id, {})}};
            Bytes out(4 + n);
            Put32(out, 0, a);
            std::memcpy(out.data() + 4, memory.data() + a, n);
            return {{proto::EncodeAck(0, proto::kReadMemAck, id, out)}};
        }
        case proto::kWriteMemCmd: {
            if (p.size() < 4) return {};
            const uint32_t a = Get32(p, 0);
            const size_t n = p.size() - 4;
            if (uint64_t{a} + n > memory.size())
                return {
                    {proto::EncodeAck(GEV_STATUS_INVALID_ADDRESS, proto::kWriteMemAck, id, {})}};
            std::memcpy(memory.data() + a, p.data() + 4, n);
            return {{proto::EncodeAck(
                0, proto::kWriteMemAck, id,
                Bytes{0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)})}};
        }
        default:
            return {};
        }
    }
};

// The script sees each command and the device; it answers for the device or returns nullopt
// to let the device answer.
using Script =
    std::function<std::optional<std::vector<Packet>>(const proto::Command&, MemoryDevice&)>;

class Responder {
public:
    // Binds 127.0.0.1:`port` (0: a free port).
    explicit Responder(uint16_t port = 0) {
        main_ = Bind(port);
        other_ = Bind(0);
        device_.SetWord(proto::reg::HeartbeatTimeout, 3000);
        if (main_ >= 0 && other_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~Responder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (main_ >= 0) close(main_);
        if (other_ >= 0) close(other_);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool Running() const { return thread_.joinable(); }
    uint16_t Port() const { return PortOf(main_); }

    void SetScript(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    // Runs `f` on the device under the responder's lock.
    template <typename F> auto WithDevice(F f) {
        std::lock_guard lock(mutex_);
        return f(device_);
    }
    std::vector<Seen> Commands() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void ClearCommands() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    // Waits up to `limit` until `done(commands)` holds.
    bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& done,
                 std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done(Commands())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done(Commands());
    }

private:
    static int Bind(uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(port);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static uint16_t PortOf(int fd) {
        sockaddr_in a{};
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        return ntohs(a.sin_port);
    }

    void Run() {
        Bytes buffer(65536);
        while (!stop_) {
            pollfd p{main_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t n = recvfrom(main_, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &size);
            if (n <= 0) continue;
            const auto command =
                proto::DecodeCommand(std::span(buffer).first(static_cast<size_t>(n)));
            if (!command) continue;
            std::vector<Packet> answer;
            {
                std::lock_guard lock(mutex_);
                Heartbeat();
                seen_.push_back({command->header.flags, command->header.command,
                                 command->header.requestId,
                                 Bytes(command->payload.begin(), command->payload.end())});
                std::optional<std::vector<Packet>> scripted;
                if (script_) scripted = script_(*command, device_);
                answer = scripted ? std::move(*scripted) : device_.Answer(*command);
            }
            for (const Packet& packet : answer) {
                if (packet.delayMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(packet.delayMs));
                sendto(packet.fromOtherPort ? other_ : main_, packet.bytes.data(),
                       packet.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
            }
        }
    }

    void Heartbeat() {
        const auto now = std::chrono::steady_clock::now();
        MemoryDevice& d = device_;
        if (d.enforceHeartbeat && d.lastCommand != std::chrono::steady_clock::time_point{} &&
            now - d.lastCommand > std::chrono::milliseconds(d.Word(proto::reg::HeartbeatTimeout))) {
            d.SetWord(proto::reg::Ccp, 0);
            d.heartbeatExpired = true;
        }
        d.lastCommand = now;
    }

    int main_ = -1;
    int other_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    MemoryDevice device_;
    Script script_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

// Messages of the library, captured for the tests (the message function is a plain pointer).
class Messages {
public:
    static void Capture(uint8_t level, const char* text) { Instance().Add(level, text); }
    static Messages& Instance() {
        static Messages m;
        return m;
    }
    void Add(uint8_t level, const char* text) {
        std::lock_guard lock(mutex_);
        texts_.push_back({level, text});
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        texts_.clear();
    }
    // Whether an error message containing `part` arrived.
    bool HasError(const std::string& part) {
        std::lock_guard lock(mutex_);
        for (const auto& [level, text] : texts_)
            if (level == GEV_MSG_ERROR && text.find(part) != std::string::npos) return true;
        return false;
    }
    std::string All() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& [level, text] : texts_)
            out += "[" + std::to_string(level) + "] " + text + "\n";
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<uint8_t, std::string>> texts_;
};

} // namespace gevtest
