// The host's end of a simulated SDI camera's line: the slave path opened as the host opens a
// serial port (38400 baud 8N1, exclusive), and request frames built as the host builds them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "sdk/sdisim/sdisim.h"

namespace sdisimtest {

// A request of the host: the register number in byte 4, 0 (write) or 1 (read) in byte 5, a
// write's value little-endian from byte 6, the checksum in byte 12.
inline sdisim::Frame Request(uint8_t number, uint8_t operation, uint32_t value = 0) {
    sdisim::Frame f = {0xEB, 0x90, 0xFF, 0x08, number, operation};
    for (int i = 0; i < 4; ++i)
        f[6 + i] = static_cast<uint8_t>(value >> (8 * i));
    unsigned sum = 0;
    for (int i = 2; i < 12; ++i)
        sum += f[i];
    f[12] = static_cast<uint8_t>(sum);
    return f;
}

inline uint32_t Value(const sdisim::Frame& reply) {
    return uint32_t{reply[6]} | uint32_t{reply[7]} << 8 | uint32_t{reply[8]} << 16 |
           uint32_t{reply[9]} << 24;
}

class HostLine {
public:
    // Long enough for any reply; a reply that never comes fails the test after it.
    static constexpr uint32_t kReplyMs = 3000;

    explicit HostLine(const std::string& path) {
        opened_ = port_.Open(path, platform::SerialSettings{38400, 'N', 8, 1}, &error_);
        port_.SetTimeouts(kReplyMs, kReplyMs);
    }
    bool Opened() const { return opened_; }
    const std::string& Error() const { return error_; }
    platform::SerialPort& Port() { return port_; }

    void Send(std::span<const uint8_t> bytes) {
        EXPECT_EQ(port_.Write(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    }
    // What arrives within `timeoutMs`, at most `count` bytes.
    std::vector<uint8_t> Receive(size_t count, uint32_t timeoutMs = kReplyMs) {
        std::vector<uint8_t> bytes(count);
        port_.SetTimeouts(timeoutMs, kReplyMs);
        const long n = port_.Read(bytes.data(), count);
        port_.SetTimeouts(kReplyMs, kReplyMs);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }
    sdisim::Frame Transact(const sdisim::Frame& request) {
        Send(request);
        const std::vector<uint8_t> bytes = Receive(sdisim::kFrameBytes);
        sdisim::Frame reply{};
        EXPECT_EQ(bytes.size(), sdisim::kFrameBytes) << "no whole reply";
        std::copy(bytes.begin(), bytes.end(), reply.begin());
        return reply;
    }

private:
    platform::SerialPort port_;
    bool opened_ = false;
    std::string error_;
};

} // namespace sdisimtest
