/*
 * Turns GenCP commands and acknowledges, manifest entries, and stream leaders and trailers into
 * bytes and back, and works out how a payload is split into USB transfers. Nothing here keeps
 * state. Parsers check size and prefix before reading further fields, and report failure by return
 * value, possibly with the output partly filled. Builders write the same offsets the parsers read,
 * so the two sides of a format must change together.
 */
#include "sdk/u3v/protocol.h"

#include <algorithm>

namespace u3v::proto {

namespace {

// Bytes 4..5 hold flags in a command and status in an acknowledge, so both directions share this
// layout. The length field has 16 bits, so dataLength must not exceed 65535. Data bytes start as
// zero for the caller to fill.
std::vector<uint8_t> Frame(uint16_t flags, uint16_t id, uint16_t requestId, size_t dataLength) {
    std::vector<uint8_t> out(kHeaderSize + dataLength);
    PutLE(out, 0, kControlPrefix, 4);
    PutLE(out, 4, flags, 2);
    PutLE(out, 6, id, 2);
    PutLE(out, 8, dataLength, 2);
    PutLE(out, 10, requestId, 2);
    return out;
}

} // namespace

std::vector<uint8_t> BuildReadMem(uint16_t requestId, uint64_t address, uint16_t length) {
    auto out = Frame(kFlagRequestAck, kReadMemCmd, requestId, 12);
    PutLE(out, kHeaderSize, address, 8);
    PutLE(out, kHeaderSize + 8, 0, 2);
    PutLE(out, kHeaderSize + 10, length, 2);
    return out;
}

// The 8 address bytes count towards the length field, which leaves at most 65527 bytes for data.
std::vector<uint8_t> BuildWriteMem(uint16_t requestId, uint64_t address,
                                   std::span<const uint8_t> data) {
    auto out = Frame(kFlagRequestAck, kWriteMemCmd, requestId, 8 + data.size());
    PutLE(out, kHeaderSize, address, 8);
    std::copy(data.begin(), data.end(), out.begin() + kHeaderSize + 8);
    return out;
}

ParseError ParseCommand(std::span<const uint8_t> bytes, Command& out) {
    if (bytes.size() < kHeaderSize) return ParseError::Short;
    if (GetLE(bytes, 0, 4) != kControlPrefix) return ParseError::WrongPrefix;
    out.header.flags = static_cast<uint16_t>(GetLE(bytes, 4, 2));
    out.header.commandId = static_cast<uint16_t>(GetLE(bytes, 6, 2));
    out.header.length = static_cast<uint16_t>(GetLE(bytes, 8, 2));
    out.header.requestId = static_cast<uint16_t>(GetLE(bytes, 10, 2));
    // A command must fill its transfer exactly; the size check above keeps this subtraction from
    // wrapping. On a mismatch the header is already filled but out.data is left as it was.
    if (bytes.size() - kHeaderSize != out.header.length) return ParseError::LengthMismatch;
    // A view, not a copy: the command is usable only while the caller's bytes live.
    out.data = bytes.subspan(kHeaderSize);
    return ParseError::None;
}

ParseError ParseAck(std::span<const uint8_t> bytes, Ack& out) {
    if (bytes.size() < kHeaderSize) return ParseError::Short;
    if (GetLE(bytes, 0, 4) != kControlPrefix) return ParseError::WrongPrefix;
    out.header.status = static_cast<uint16_t>(GetLE(bytes, 4, 2));
    out.header.ackId = static_cast<uint16_t>(GetLE(bytes, 6, 2));
    out.header.length = static_cast<uint16_t>(GetLE(bytes, 8, 2));
    out.header.requestId = static_cast<uint16_t>(GetLE(bytes, 10, 2));
    if (bytes.size() - kHeaderSize < out.header.length)
        return ParseError::LengthMismatch; // the length field claims more than arrived
    // Bytes beyond the stated length are tolerated but cut off here: a 20-byte transfer with
    // length 4 yields 4 data bytes.
    out.data = bytes.subspan(kHeaderSize, out.header.length);
    return ParseError::None;
}

std::vector<uint8_t> BuildAck(const AckHeader& header, std::span<const uint8_t> data) {
    auto out = Frame(header.status, header.ackId, header.requestId, data.size());
    // Replaces the length Frame derived from the data, so the field can differ from what is really
    // attached. Callers must set header.length even in the ordinary case, since its default of 0
    // announces no data.
    PutLE(out, 8, header.length, 2);
    std::copy(data.begin(), data.end(), out.begin() + kHeaderSize);
    return out;
}

std::optional<uint16_t> ParsePendingTimeout(const Ack& ack) {
    // nullopt also means "not a pending acknowledge", so this can be tried on any parsed
    // acknowledge.
    if (ack.header.ackId != kPendingAck || ack.data.size() < 4) return std::nullopt;
    return static_cast<uint16_t>(GetLE(ack.data, 2, 2));
}

std::optional<uint16_t> ParseWriteLength(const Ack& ack) {
    if (ack.data.size() < 4) return std::nullopt;
    return static_cast<uint16_t>(GetLE(ack.data, 2, 2));
}

// Only the first 24 bytes of the entry are decoded. A version word of 0x01020003 gives major 1,
// minor 2, subminor 3.
std::optional<ManifestEntry> ParseManifestEntry(std::span<const uint8_t> bytes) {
    if (bytes.size() < kManifestEntrySize) return std::nullopt;
    ManifestEntry e;
    uint32_t version = static_cast<uint32_t>(GetLE(bytes, 0, 4));
    e.versionSubminor = static_cast<uint16_t>(version & 0xFFFF);
    e.versionMinor = static_cast<uint8_t>((version >> 16) & 0xFF);
    e.versionMajor = static_cast<uint8_t>(version >> 24);
    uint32_t info = static_cast<uint32_t>(GetLE(bytes, 4, 4));
    // The format sits in bits 10..15, below the schema version: 0x01010400 is a Zip file with
    // schema 1.1.
    uint32_t format = (info >> 10) & 0x3F;
    e.format = format == 0 ? FileFormat::Xml : format == 1 ? FileFormat::Zip : FileFormat::Unknown;
    e.schemaMinor = static_cast<uint8_t>((info >> 16) & 0xFF);
    e.schemaMajor = static_cast<uint8_t>(info >> 24);
    e.address = GetLE(bytes, 8, 8);
    e.size = GetLE(bytes, 16, 8);
    return e;
}

std::vector<uint8_t> BuildManifestEntry(const ManifestEntry& e) {
    std::vector<uint8_t> out(kManifestEntrySize, 0);
    PutLE(out, 0,
          (uint32_t{e.versionMajor} << 24) | (uint32_t{e.versionMinor} << 16) | e.versionSubminor,
          4);
    // Unknown is written as all six bits set, which ParseManifestEntry reads back as Unknown.
    uint32_t format = e.format == FileFormat::Zip ? 1 : e.format == FileFormat::Xml ? 0 : 0x3F;
    PutLE(out, 4,
          (uint32_t{e.schemaMajor} << 24) | (uint32_t{e.schemaMinor} << 16) | (format << 10), 4);
    PutLE(out, 8, e.address, 8);
    PutLE(out, 16, e.size, 8);
    return out;
}

StreamParseError ParseLeader(std::span<const uint8_t> bytes, Leader& out) {
    if (bytes.size() < 12) return StreamParseError::Short;
    if (GetLE(bytes, 0, 4) != kLeaderPrefix) return StreamParseError::WrongPrefix;
    out.leaderSize = static_cast<uint16_t>(GetLE(bytes, 6, 2));
    // The generic part (prefix, size, block id, payload type) is 20 bytes.
    if (out.leaderSize < 20 || out.leaderSize > bytes.size()) return StreamParseError::BadSize;
    out.blockId = GetLE(bytes, 8, 8);
    out.payloadType = static_cast<uint16_t>(GetLE(bytes, 18, 2));
    // The type is tested before the image size, so a 20-byte leader of another type is reported as
    // unsupported, not as a bad size. Its block id is already stored by then.
    if (out.payloadType != kPayloadTypeImage) return StreamParseError::UnsupportedPayloadType;
    if (out.leaderSize < kImageLeaderSize) return StreamParseError::BadSize;
    out.timestamp = GetLE(bytes, 20, 8);
    out.pixelFormat = static_cast<uint32_t>(GetLE(bytes, 28, 4));
    out.sizeX = static_cast<uint32_t>(GetLE(bytes, 32, 4));
    out.sizeY = static_cast<uint32_t>(GetLE(bytes, 36, 4));
    out.offsetX = static_cast<uint32_t>(GetLE(bytes, 40, 4));
    out.offsetY = static_cast<uint32_t>(GetLE(bytes, 44, 4));
    out.paddingX = static_cast<uint16_t>(GetLE(bytes, 48, 2));
    return StreamParseError::None;
}

StreamParseError ParseTrailer(std::span<const uint8_t> bytes, Trailer& out) {
    if (bytes.size() < 12) return StreamParseError::Short;
    if (GetLE(bytes, 0, 4) != kTrailerPrefix) return StreamParseError::WrongPrefix;
    out.trailerSize = static_cast<uint16_t>(GetLE(bytes, 6, 2));
    // The 32-byte minimum covers every read below. validPayloadSize is passed on as received;
    // comparing it with the bytes that arrived is left to the caller.
    if (out.trailerSize < kImageTrailerSize || out.trailerSize > bytes.size())
        return StreamParseError::BadSize;
    out.blockId = GetLE(bytes, 8, 8);
    out.status = static_cast<uint16_t>(GetLE(bytes, 16, 2));
    out.validPayloadSize = GetLE(bytes, 20, 8);
    out.sizeY = static_cast<uint32_t>(GetLE(bytes, 28, 4));
    return StreamParseError::None;
}

// Needs room for 52 bytes. Clearing first zeroes the gaps between fields. leaderSize is copied as
// given, and ParseLeader rejects a leader where it was left at 0.
void BuildLeader(const Leader& l, std::span<uint8_t> out) {
    std::fill(out.begin(), out.begin() + kImageLeaderSize, 0);
    PutLE(out, 0, kLeaderPrefix, 4);
    PutLE(out, 6, l.leaderSize, 2);
    PutLE(out, 8, l.blockId, 8);
    PutLE(out, 18, l.payloadType, 2);
    PutLE(out, 20, l.timestamp, 8);
    PutLE(out, 28, l.pixelFormat, 4);
    PutLE(out, 32, l.sizeX, 4);
    PutLE(out, 36, l.sizeY, 4);
    PutLE(out, 40, l.offsetX, 4);
    PutLE(out, 44, l.offsetY, 4);
    PutLE(out, 48, l.paddingX, 2);
}

void BuildTrailer(const Trailer& t, std::span<uint8_t> out) {
    std::fill(out.begin(), out.begin() + kImageTrailerSize, 0);
    PutLE(out, 0, kTrailerPrefix, 4);
    PutLE(out, 6, t.trailerSize, 2);
    PutLE(out, 8, t.blockId, 8);
    PutLE(out, 16, t.status, 2);
    PutLE(out, 20, t.validPayloadSize, 8);
    PutLE(out, 28, t.sizeY, 4);
}

// With 1000000 bytes, transfers of 131072 and alignment 1024: count is 7 (917504 bytes), final1 is
// 81920, and the last 576 bytes get a final2 of 1024. The plan can therefore exceed the payload by
// up to alignment - 1 bytes, which the receiving buffer must allow for. An empty payload gives no
// transfers.
TransferPlan PlanTransfers(uint64_t payloadSize, uint32_t transferSize, uint32_t alignment) {
    TransferPlan plan;
    if (alignment == 0) alignment = 1;
    // Rounds down to the alignment but never to 0, which would break the division below: 1500 and
    // 500 both become 1024.
    transferSize = std::max(alignment, transferSize / alignment * alignment);
    plan.transferSize = transferSize;
    plan.count = static_cast<uint32_t>(payloadSize / transferSize);
    uint64_t rest = payloadSize - uint64_t{plan.count} * transferSize;
    plan.final1 = static_cast<uint32_t>(rest / alignment * alignment);
    uint64_t tail = rest - plan.final1;
    plan.final2 = tail ? alignment : 0;
    return plan;
}

} // namespace u3v::proto
