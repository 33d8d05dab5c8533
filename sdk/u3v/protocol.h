// USB3 Vision wire formats: control command/acknowledge (GenCP over USB), the manifest table,
// and the stream leader and trailer. Pure functions over byte spans; every field is decoded
// with explicit (little-endian) byte order, never by casting to a struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace u3v::proto {

// Prefixes ("U3VC", "U3VL", "U3VT" read as little-endian 32-bit numbers).
inline constexpr uint32_t kControlPrefix = 0x43563355;
inline constexpr uint32_t kLeaderPrefix = 0x4C563355;
inline constexpr uint32_t kTrailerPrefix = 0x54563355;

// USB interface of a USB3 Vision function: class, subclass and the protocol of each interface.
inline constexpr uint8_t kInterfaceClass = 0xEF;
inline constexpr uint8_t kInterfaceSubclass = 0x05;
inline constexpr uint8_t kProtocolControl = 0x00;
inline constexpr uint8_t kProtocolEvent = 0x01;
inline constexpr uint8_t kProtocolStream = 0x02;

// GenCP command identifiers (an acknowledge is its command + 1).
inline constexpr uint16_t kReadMemCmd = 0x0800;
inline constexpr uint16_t kReadMemAck = 0x0801;
inline constexpr uint16_t kWriteMemCmd = 0x0802;
inline constexpr uint16_t kWriteMemAck = 0x0803;
inline constexpr uint16_t kPendingAck = 0x0805;
inline constexpr uint16_t kFlagRequestAck = 0x4000;

inline constexpr size_t kHeaderSize = 12; // prefix, flags/status, id, length, request id

// Technology-agnostic bootstrap registers the host needs.
namespace abrm {
inline constexpr uint64_t MaxDeviceResponseTime = 0x01CC;
inline constexpr uint64_t ManifestTableAddress = 0x01D0;
inline constexpr uint64_t SBRMAddress = 0x01D8;
} // namespace abrm
// USB3 Vision technology-specific bootstrap registers (offsets from the SBRM address).
namespace sbrm {
inline constexpr uint64_t U3VVersion = 0x00;
inline constexpr uint64_t U3VCPCapability = 0x04;
inline constexpr uint64_t U3VCPConfiguration = 0x0C;
inline constexpr uint64_t MaxCommandTransferLength = 0x14;
inline constexpr uint64_t MaxAckTransferLength = 0x18;
inline constexpr uint64_t NumberOfStreamChannels = 0x1C;
inline constexpr uint64_t SIRMAddress = 0x20;
inline constexpr uint64_t SIRMLength = 0x28;
inline constexpr uint64_t EIRMAddress = 0x2C;
inline constexpr uint64_t EIRMLength = 0x34;
inline constexpr uint64_t IIDC2Address = 0x38;
inline constexpr uint64_t CurrentSpeed = 0x40;
inline constexpr uint64_t Size = 0x44;
} // namespace sbrm
// Streaming interface registers (offsets from the SIRM address).
namespace sirm {
inline constexpr uint64_t Info = 0x00;    // bits 24..31: log2 of the payload alignment
inline constexpr uint64_t Control = 0x04; // bit 0: stream enable
inline constexpr uint64_t RequiredPayloadSize = 0x08;
inline constexpr uint64_t RequiredLeaderSize = 0x10;
inline constexpr uint64_t RequiredTrailerSize = 0x14;
inline constexpr uint64_t MaximumLeaderSize = 0x18;
inline constexpr uint64_t PayloadTransferSize = 0x1C;
inline constexpr uint64_t PayloadTransferCount = 0x20;
inline constexpr uint64_t PayloadFinalTransfer1Size = 0x24;
inline constexpr uint64_t PayloadFinalTransfer2Size = 0x28;
inline constexpr uint64_t MaximumTrailerSize = 0x2C;
inline constexpr uint64_t Size = 0x30;
} // namespace sirm

// ---- byte order helpers ----------------------------------------------------------------
inline uint64_t GetLE(std::span<const uint8_t> b, size_t offset, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t{b[offset + i]} << (8 * i);
    return v;
}
inline void PutLE(std::span<uint8_t> b, size_t offset, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- control channel ---------------------------------------------------------------------
struct CommandHeader {
    uint16_t flags = kFlagRequestAck;
    uint16_t commandId = 0;
    uint16_t length = 0; // bytes of command-specific data
    uint16_t requestId = 0;
};

struct AckHeader {
    uint16_t status = 0;
    uint16_t ackId = 0;
    uint16_t length = 0; // bytes of acknowledge-specific data
    uint16_t requestId = 0;
};

std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint64_t address, uint16_t length);
std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint64_t address,
                                   std::span<const uint8_t> data);

enum class ParseError { None, Short, WrongPrefix, LengthMismatch };

// A command as the device sees it (used by the emulated device and tests).
struct Command {
    CommandHeader header;
    std::span<const uint8_t> data; // command-specific data
};
ParseError ParseCommand(std::span<const uint8_t> bytes, Command& out);

// An acknowledge as the host sees it. `data` views into `bytes`.
struct Ack {
    AckHeader header;
    std::span<const uint8_t> data;
};
ParseError ParseAck(std::span<const uint8_t> bytes, Ack& out);

std::vector<uint8_t> BuildAck(const AckHeader& header, std::span<const uint8_t> data);

// Pending acknowledge: the device needs `timeoutMs` more before the real acknowledge.
std::optional<uint16_t> ParsePendingTimeout(const Ack& ack);
// Write acknowledge: the number of bytes written.
std::optional<uint16_t> ParseWriteLength(const Ack& ack);

// ---- manifest -------------------------------------------------------------------------------
inline constexpr size_t kManifestEntrySize = 64;

enum class FileFormat { Xml = 0, Zip = 1, Unknown };

struct ManifestEntry {
    uint8_t versionMajor = 0, versionMinor = 0;
    uint16_t versionSubminor = 0;
    uint8_t schemaMajor = 0, schemaMinor = 0;
    FileFormat format = FileFormat::Unknown;
    uint64_t address = 0;
    uint64_t size = 0;
};
std::optional<ManifestEntry> ParseManifestEntry(std::span<const uint8_t> bytes);
std::vector<uint8_t> BuildManifestEntry(const ManifestEntry& entry);

// ---- stream --------------------------------------------------------------------------------
inline constexpr uint16_t kPayloadTypeImage = 0x0001;
inline constexpr size_t kImageLeaderSize = 52;
inline constexpr size_t kImageTrailerSize = 32;

struct Leader {
    uint16_t leaderSize = 0;
    uint64_t blockId = 0;
    uint16_t payloadType = 0;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0;
    uint32_t sizeX = 0, sizeY = 0;
    uint32_t offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0;
};
struct Trailer {
    uint16_t trailerSize = 0;
    uint64_t blockId = 0;
    uint16_t status = 0;
    uint64_t validPayloadSize = 0;
    uint32_t sizeY = 0;
};

enum class StreamParseError { None, Short, WrongPrefix, BadSize, UnsupportedPayloadType };

// Checks the prefix, that the size field is at least the image layout and no larger than the
// transfer that carried it.
StreamParseError ParseLeader(std::span<const uint8_t> bytes, Leader& out);
StreamParseError ParseTrailer(std::span<const uint8_t> bytes, Trailer& out);
void BuildLeader(const Leader& leader, std::span<uint8_t> out);    // writes kImageLeaderSize bytes
void BuildTrailer(const Trailer& trailer, std::span<uint8_t> out); // writes kImageTrailerSize bytes

// How a payload of `payloadSize` bytes is cut into transfers: `count` of `transferSize`, then
// `final1` (a multiple of the alignment) and `final2` (the rest, rounded up to the alignment).
struct TransferPlan {
    uint32_t transferSize = 0;
    uint32_t count = 0;
    uint32_t final1 = 0;
    uint32_t final2 = 0;
};
TransferPlan PlanTransfers(uint64_t payloadSize, uint32_t transferSize, uint32_t alignment);

} // namespace u3v::proto
