#include "genicam/gencp/serial.h"

#include <algorithm>

namespace gencp::serial {
namespace {

uint64_t getBE(std::span<const uint8_t> b, size_t offset, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b[offset + i];
    return v;
}

void putBE(std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putBEAt(std::vector<uint8_t>& b, size_t offset, uint16_t v) {
    b[offset] = static_cast<uint8_t>(v >> 8);
    b[offset + 1] = static_cast<uint8_t>(v);
}

} // namespace

const char* StatusName(uint16_t status) {
    switch (status) {
    case kStatusSuccess:
        return "GENCP_SUCCESS";
    case kStatusNotImplemented:
        return "GENCP_NOT_IMPLEMENTED";
    case kStatusInvalidParameter:
        return "GENCP_INVALID_PARAMETER";
    case kStatusInvalidAddress:
        return "GENCP_INVALID_ADDRESS";
    case kStatusWriteProtect:
        return "GENCP_WRITE_PROTECT";
    case kStatusBadAlignment:
        return "GENCP_BAD_ALIGNMENT";
    case kStatusAccessDenied:
        return "GENCP_ACCESS_DENIED";
    case kStatusBusy:
        return "GENCP_BUSY";
    case kStatusMsgTimeout:
        return "GENCP_MSG_TIMEOUT";
    case kStatusInvalidHeader:
        return "GENCP_INVALID_HEADER";
    case kStatusWrongConfig:
        return "GENCP_WRONG_CONFIG";
    case kStatusError:
        return "GENCP_ERROR";
    default:
        return "unknown status";
    }
}

uint16_t Checksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += (uint32_t{bytes[i]} << 8) | bytes[i + 1];
    if (i < bytes.size()) sum += uint32_t{bytes[i]} << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> Encode(const Packet& packet) {
    if (packet.scd.size() > kMaxScdSize) return {};
    std::vector<uint8_t> b;
    b.reserve(kHeaderSize + packet.scd.size());
    b.push_back(kPreamble0);
    b.push_back(kPreamble1);
    putBE(b, 0, 2); // CCD checksum, below
    putBE(b, 0, 2); // SCD checksum, below
    putBE(b, packet.channelId, 2);
    putBE(b, packet.word0, 2);
    putBE(b, packet.id, 2);
    putBE(b, packet.scd.size(), 2);
    putBE(b, packet.requestId, 2);
    b.insert(b.end(), packet.scd.begin(), packet.scd.end());
    const std::span<const uint8_t> all(b);
    putBEAt(b, 2, Checksum(all.subspan(6, 2 + kCcdSize)));
    putBEAt(b, 4, Checksum(all.subspan(6)));
    return b;
}

std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint64_t address, uint16_t length,
                                  uint16_t flags) {
    Packet p{0, flags, kReadMemCmd, requestId, {}};
    putBE(p.scd, address, 8);
    putBE(p.scd, 0, 2);
    putBE(p.scd, length, 2);
    return Encode(p);
}

std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint64_t address,
                                   std::span<const uint8_t> data, uint16_t flags) {
    Packet p{0, flags, kWriteMemCmd, requestId, {}};
    putBE(p.scd, address, 8);
    p.scd.insert(p.scd.end(), data.begin(), data.end());
    return Encode(p);
}

bool ParsePendingAck(const Packet& ack, uint16_t* timeoutMs) {
    if (ack.id != kPendingAck || ack.scd.size() < 4) return false;
    *timeoutMs = static_cast<uint16_t>(getBE(ack.scd, 2, 2));
    return true;
}

bool ParseWriteMemAck(const Packet& ack, uint16_t* lengthWritten) {
    if (ack.id != kWriteMemAck) return false;
    // An acknowledge of a failed write may carry no data.
    if (ack.scd.size() < 4) return false;
    *lengthWritten = static_cast<uint16_t>(getBE(ack.scd, 2, 2));
    return true;
}

bool ParseReadMem(const Packet& command, uint64_t* address, uint16_t* length) {
    if (command.id != kReadMemCmd || command.scd.size() != 12) return false;
    *address = getBE(command.scd, 0, 8);
    *length = static_cast<uint16_t>(getBE(command.scd, 10, 2));
    return true;
}

bool ParseWriteMem(const Packet& command, uint64_t* address, std::span<const uint8_t>* data) {
    if (command.id != kWriteMemCmd || command.scd.size() < 8) return false;
    *address = getBE(command.scd, 0, 8);
    *data = std::span<const uint8_t>(command.scd).subspan(8);
    return true;
}

std::vector<uint8_t> BuildAck(uint16_t status, uint16_t ackId, uint16_t requestId,
                              std::span<const uint8_t> scd) {
    Packet p{0, status, ackId, requestId, std::vector<uint8_t>(scd.begin(), scd.end())};
    return Encode(p);
}

std::vector<uint8_t> BuildPendingAck(uint16_t requestId, uint16_t timeoutMs) {
    Packet p{0, kStatusSuccess, kPendingAck, requestId, {}};
    putBE(p.scd, 0, 2);
    putBE(p.scd, timeoutMs, 2);
    return Encode(p);
}

std::vector<uint8_t> BuildWriteMemAck(uint16_t status, uint16_t requestId, uint16_t written) {
    Packet p{0, status, kWriteMemAck, requestId, {}};
    putBE(p.scd, 0, 2);
    putBE(p.scd, written, 2);
    return Encode(p);
}

void Decoder::Feed(std::span<const uint8_t> bytes) {
    // Compact before growing, so that a long-running line never holds what it has consumed.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void Decoder::Drop(size_t count) {
    start_ = std::min(buffer_.size(), start_ + count);
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
}

void Decoder::Reset() {
    buffer_.clear();
    start_ = 0;
}

Decoder::Result Decoder::Next(Packet& out) {
    for (;;) {
        const std::span<const uint8_t> data = std::span<const uint8_t>(buffer_).subspan(start_);
        // Find a preamble; a lone 0x01 at the end may be the start of one.
        size_t at = 0;
        while (at < data.size() &&
               !(data[at] == kPreamble0 && (at + 1 == data.size() || data[at + 1] == kPreamble1)))
            ++at;
        if (at > 0) {
            Drop(at);
            continue;
        }
        if (data.size() < kHeaderSize) return Result::NeedMore;
        if (Checksum(data.subspan(6, 2 + kCcdSize)) != getBE(data, 2, 2)) {
            Drop(1);
            return Result::BadCcdChecksum;
        }
        const size_t length = getBE(data, 12, 2);
        if (length > kMaxScdSize) {
            Drop(1);
            return Result::TooLong;
        }
        if (data.size() < kHeaderSize + length) return Result::NeedMore;
        if (Checksum(data.subspan(6, 2 + kCcdSize + length)) != getBE(data, 4, 2)) {
            Drop(kHeaderSize + length);
            return Result::BadScdChecksum;
        }
        out.channelId = static_cast<uint16_t>(getBE(data, 6, 2));
        out.word0 = static_cast<uint16_t>(getBE(data, 8, 2));
        out.id = static_cast<uint16_t>(getBE(data, 10, 2));
        out.requestId = static_cast<uint16_t>(getBE(data, 14, 2));
        out.scd.assign(data.begin() + kHeaderSize, data.begin() + kHeaderSize + length);
        Drop(kHeaderSize + length);
        return Result::Packet;
    }
}

} // namespace gencp::serial
