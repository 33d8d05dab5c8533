#include "genicam/clprotocol/driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace clprotocol {
namespace serial = gencp::serial;
using Clock = std::chrono::steady_clock;
using genicam::Throw;

namespace {

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
    return text;
}

// Milliseconds until `end`, at least 1 (the line treats 0 as "only what is there").
uint32_t MsUntil(Clock::time_point end) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, UINT32_MAX));
}

[[noreturn]] void Fail(std::string text,
                       genicam::SourceLocation where = genicam::SourceLocation::current()) {
    std::string_view file = where.file;
    file.remove_prefix(file.find_last_of('/') + 1);
    throw ProtocolError(std::move(text), std::string(file), where.line);
}

} // namespace

serial::Packet GenCpDriver::Transact(const std::function<std::vector<uint8_t>(uint16_t)>& build,
                                     uint16_t requestId, uint16_t expectedAck) {
    const auto started = Clock::now();
    const auto timeout = std::chrono::milliseconds(timeoutMs_);
    const auto limit = started + timeout * kMaxWaitFactor;
    bool corrupt = false; // the last attempt ended on a damaged reply
    for (int attempt = 0; attempt <= kMaxResends; ++attempt) {
        const uint16_t flags =
            serial::kFlagRequestAck | (attempt > 0 ? serial::kFlagResend : uint16_t{0});
        const std::vector<uint8_t> command = build(flags);
        line_->Write(command.data(), command.size(), timeoutMs_);
        auto deadline = std::min(Clock::now() + timeout, limit);
        corrupt = false;
        bool pending = false;
        while (!corrupt) {
            serial::Packet packet;
            const serial::Decoder::Result r = decoder_.Next(packet);
            if (r == serial::Decoder::Result::NeedMore) {
                if (Clock::now() >= deadline) break;
                uint8_t chunk[serial::kHeaderSize + serial::kMaxScdSize];
                const size_t n = line_->Read(chunk, sizeof chunk, MsUntil(deadline));
                decoder_.Feed(std::span<const uint8_t>(chunk, n));
                continue;
            }
            if (r != serial::Decoder::Result::Packet) {
                corrupt = true;
                break;
            }
            // A late answer to a command given up on earlier.
            if (packet.requestId != requestId) continue;
            if (packet.id == serial::kPendingAck) {
                uint16_t more = 0;
                if (!serial::ParsePendingAck(packet, &more))
                    Fail("malformed pending acknowledge from the camera");
                deadline = std::min(
                    Clock::now() + std::max(timeout, std::chrono::milliseconds(more)), limit);
                pending = true;
                continue;
            }
            if (packet.id != expectedAck)
                Fail("the camera answered with command " + Hex(packet.id) + ", expected " +
                     Hex(expectedAck));
            if (packet.word0 != serial::kStatusSuccess)
                Throw<genicam::AccessException>(std::string("the camera refused the request: ") +
                                                serial::StatusName(packet.word0) + " (" +
                                                Hex(packet.word0) + ")");
            return packet;
        }
        // The camera said it is working on the command: a resend would only queue it again.
        if (Clock::now() >= limit || (pending && !corrupt)) break;
        // A reply cut short would swallow the start of the next one as its data.
        if (!corrupt) decoder_.Reset();
    }
    decoder_.Reset();
    if (corrupt)
        Fail("no valid answer from the camera (damaged replies after " +
             std::to_string(kMaxResends) + " resends)");
    Throw<genicam::TimeoutException>("the camera did not answer within " +
                                     std::to_string(timeoutMs_) + " ms (after " +
                                     std::to_string(kMaxResends) + " resends)");
}

void GenCpDriver::ReadChunk(uint64_t address, uint8_t* data, size_t size) {
    const uint16_t id = ++requestId_;
    const auto length = static_cast<uint16_t>(size);
    const serial::Packet ack =
        Transact([&](uint16_t flags) { return serial::BuildReadMem(id, address, length, flags); },
                 id, serial::kReadMemAck);
    if (ack.scd.size() != size)
        Fail("read of " + std::to_string(size) + " bytes at " + Hex(address) + " answered with " +
             std::to_string(ack.scd.size()));
    std::memcpy(data, ack.scd.data(), size);
}

void GenCpDriver::WriteChunk(uint64_t address, const uint8_t* data, size_t size) {
    const uint16_t id = ++requestId_;
    const std::span<const uint8_t> bytes(data, size);
    const serial::Packet ack =
        Transact([&](uint16_t flags) { return serial::BuildWriteMem(id, address, bytes, flags); },
                 id, serial::kWriteMemAck);
    uint16_t written = 0;
    if (!serial::ParseWriteMemAck(ack, &written))
        Fail("malformed write acknowledge from the camera");
    if (written != size)
        Throw<genicam::RuntimeException>("write of " + std::to_string(size) + " bytes at " +
                                         Hex(address) + ": the camera wrote " +
                                         std::to_string(written));
}

void GenCpDriver::ReadMem(uint64_t address, uint8_t* data, size_t size) {
    for (size_t done = 0; done < size; done += serial::kMaxPayload)
        ReadChunk(address + done, data + done, std::min(serial::kMaxPayload, size - done));
}

void GenCpDriver::WriteMem(uint64_t address, const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size; done += serial::kMaxPayload)
        WriteChunk(address + done, data + done, std::min(serial::kMaxPayload, size - done));
}

uint64_t GenCpDriver::Decode(const uint8_t* bytes, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | bytes[little_ ? n - 1 - i : i];
    return v;
}

uint32_t GenCpDriver::ReadU32(uint64_t address) {
    uint8_t b[4];
    ReadMem(address, b, sizeof b);
    return static_cast<uint32_t>(Decode(b, 4));
}

uint64_t GenCpDriver::ReadU64(uint64_t address) {
    uint8_t b[8];
    ReadMem(address, b, sizeof b);
    return Decode(b, 8);
}

void GenCpDriver::WriteU32(uint64_t address, uint32_t value) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[little_ ? i : 3 - i] = static_cast<uint8_t>(value >> (8 * i));
    WriteMem(address, b, sizeof b);
}

std::string GenCpDriver::ReadString(uint64_t address) {
    char b[bootstrap::kStringSize];
    ReadMem(address, reinterpret_cast<uint8_t*>(b), sizeof b);
    return std::string(b, strnlen(b, sizeof b));
}

} // namespace clprotocol
