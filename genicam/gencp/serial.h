// GenCP over a serial line (the Camera Link control channel): packet framing, checksums and the
// memory commands. Shared by the host's Camera Link layer and the simulated camera behind its
// serial line. Every field is big-endian on the wire and decoded byte by byte.
//
// A packet is the serial prefix (preamble 0x01 0x00, CCD checksum, SCD checksum, channel id),
// the common command data (flags or status, command id, SCD length, request id) and the
// command-specific data. The CCD checksum covers the channel id and the CCD; the SCD checksum
// covers the channel id, the CCD and the SCD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gencp::serial {

inline constexpr uint8_t kPreamble0 = 0x01;
inline constexpr uint8_t kPreamble1 = 0x00;
inline constexpr size_t kPrefixSize = 8;
inline constexpr size_t kCcdSize = 8;
inline constexpr size_t kHeaderSize = kPrefixSize + kCcdSize;
// The largest SCD either side accepts; longer length fields are treated as line noise.
inline constexpr size_t kMaxScdSize = 1024;
// Payload per memory command the host sends or asks for (ReadMem/WriteMem split at this).
inline constexpr size_t kMaxPayload = 512;

// Command identifiers (an acknowledge is its command + 1).
inline constexpr uint16_t kReadMemCmd = 0x0800;
inline constexpr uint16_t kReadMemAck = 0x0801;
inline constexpr uint16_t kWriteMemCmd = 0x0802;
inline constexpr uint16_t kWriteMemAck = 0x0803;
inline constexpr uint16_t kPendingAck = 0x0805;

inline constexpr uint16_t kFlagRequestAck = 0x4000;
inline constexpr uint16_t kFlagResend = 0x8000;

// Status codes of an acknowledge.
inline constexpr uint16_t kStatusSuccess = 0x0000;
inline constexpr uint16_t kStatusNotImplemented = 0x8001;
inline constexpr uint16_t kStatusInvalidParameter = 0x8002;
inline constexpr uint16_t kStatusInvalidAddress = 0x8003;
inline constexpr uint16_t kStatusWriteProtect = 0x8004;
inline constexpr uint16_t kStatusBadAlignment = 0x8005;
inline constexpr uint16_t kStatusAccessDenied = 0x8006;
inline constexpr uint16_t kStatusBusy = 0x8007;
inline constexpr uint16_t kStatusMsgTimeout = 0x800B;
inline constexpr uint16_t kStatusInvalidHeader = 0x800E;
inline constexpr uint16_t kStatusWrongConfig = 0x800F;
inline constexpr uint16_t kStatusError = 0x8FFF;

// The standard's name of a status ("GENCP_INVALID_ADDRESS", ...), "unknown status" otherwise.
const char* StatusName(uint16_t status);

// 16-bit one's-complement sum of the bytes read as big-endian words (an odd last byte is the
// high half of a word), complemented.
uint16_t Checksum(std::span<const uint8_t> bytes);

// One packet, command or acknowledge. `word0` is the flags of a command and the status of an
// acknowledge.
struct Packet {
    uint16_t channelId = 0;
    uint16_t word0 = 0;
    uint16_t id = 0;
    uint16_t requestId = 0;
    std::vector<uint8_t> scd;
};

// The packet's bytes with both checksums. SCDs longer than kMaxScdSize are not encoded (the
// result is empty).
std::vector<uint8_t> Encode(const Packet& packet);

// Host side.
std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint64_t address, uint16_t length,
                                  uint16_t flags = kFlagRequestAck);
std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint64_t address,
                                   std::span<const uint8_t> data, uint16_t flags = kFlagRequestAck);
// Acknowledge-specific data: a pending acknowledge's time-out; a write acknowledge's count.
bool ParsePendingAck(const Packet& ack, uint16_t* timeoutMs);
bool ParseWriteMemAck(const Packet& ack, uint16_t* lengthWritten);

// Device side.
bool ParseReadMem(const Packet& command, uint64_t* address, uint16_t* length);
// `data` views into command.scd.
bool ParseWriteMem(const Packet& command, uint64_t* address, std::span<const uint8_t>* data);
std::vector<uint8_t> BuildAck(uint16_t status, uint16_t ackId, uint16_t requestId,
                              std::span<const uint8_t> scd = {});
std::vector<uint8_t> BuildPendingAck(uint16_t requestId, uint16_t timeoutMs);
std::vector<uint8_t> BuildWriteMemAck(uint16_t status, uint16_t requestId, uint16_t written);

// Reassembles packets from the bytes of a line, whatever their chunking. Bytes before a
// preamble are skipped; a header whose checksum fails or whose length is out of range is
// dropped one byte at a time, so that the next real preamble is found again.
class Decoder {
public:
    enum class Result {
        NeedMore,       // no complete packet buffered
        Packet,         // `out` holds the next packet
        BadCcdChecksum, // a header failed its checksum and was skipped
        BadScdChecksum, // a whole packet failed its data checksum and was dropped
        TooLong,        // a header announced more than kMaxScdSize bytes and was skipped
    };

    void Feed(std::span<const uint8_t> bytes);
    Result Next(Packet& out);
    size_t Buffered() const { return buffer_.size() - start_; }
    void Reset();

private:
    void Drop(size_t count);
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

} // namespace gencp::serial
