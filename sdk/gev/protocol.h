// GigE Vision wire formats: GVCP commands and acknowledges, the discovery answer, and the GVSP
// packet header with its leader and trailer. Pure functions over byte spans; every field is
// decoded with explicit (big-endian) byte order, never by casting to a struct. Decoders take
// outside input from the network: they check every length and return nothing for a packet
// that does not hold what its header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gev::proto {

inline constexpr uint16_t kGvcpPort = 3956;

// GVCP header: 8 bytes. Command: key 0x42, flags, command, length, request id.
// Acknowledge: status, answer, length, acknowledge id.
inline constexpr size_t kHeaderSize = 8;
inline constexpr uint8_t kKey = 0x42;
inline constexpr uint8_t kFlagAckRequired = 0x01;
inline constexpr uint8_t kFlagBroadcastAck = 0x10; // discovery: the device may answer broadcast
// Largest GVCP packet payload (the standard caps a GVCP datagram at 576 bytes).
inline constexpr size_t kMaxPayload = 540;
inline constexpr size_t kMaxReadMem = 536;  // READMEM data per acknowledge (multiple of 4)
inline constexpr size_t kMaxRegisters = 67; // READREG/WRITEREG addresses per command

inline constexpr uint16_t kDiscoveryCmd = 0x0002;
inline constexpr uint16_t kDiscoveryAck = 0x0003;
inline constexpr uint16_t kForceIpCmd = 0x0004;
inline constexpr uint16_t kForceIpAck = 0x0005;
inline constexpr uint16_t kPacketResendCmd = 0x0040;
inline constexpr uint16_t kReadRegCmd = 0x0080;
inline constexpr uint16_t kReadRegAck = 0x0081;
inline constexpr uint16_t kWriteRegCmd = 0x0082;
inline constexpr uint16_t kWriteRegAck = 0x0083;
inline constexpr uint16_t kReadMemCmd = 0x0084;
inline constexpr uint16_t kReadMemAck = 0x0085;
inline constexpr uint16_t kWriteMemCmd = 0x0086;
inline constexpr uint16_t kWriteMemAck = 0x0087;
inline constexpr uint16_t kPendingAck = 0x0089;

// Bootstrap registers.
namespace reg {
inline constexpr uint32_t Version = 0x0000;
inline constexpr uint32_t DeviceMode = 0x0004;
inline constexpr uint32_t MacHigh = 0x0008;
inline constexpr uint32_t MacLow = 0x000C;
inline constexpr uint32_t SupportedIpConfig = 0x0010;
inline constexpr uint32_t CurrentIpConfig = 0x0014;
inline constexpr uint32_t CurrentIp = 0x0024;
inline constexpr uint32_t CurrentSubnet = 0x0034;
inline constexpr uint32_t CurrentGateway = 0x0044;
inline constexpr uint32_t ManufacturerName = 0x0048; // 32 bytes
inline constexpr uint32_t ModelName = 0x0068;        // 32
inline constexpr uint32_t DeviceVersion = 0x0088;    // 32
inline constexpr uint32_t ManufacturerInfo = 0x00A8; // 48
inline constexpr uint32_t SerialNumber = 0x00D8;     // 16
inline constexpr uint32_t UserDefinedName = 0x00E8;  // 16
inline constexpr uint32_t FirstUrl = 0x0200;         // 512
inline constexpr uint32_t SecondUrl = 0x0400;        // 512
inline constexpr uint32_t UrlSize = 512;
inline constexpr uint32_t NumberOfInterfaces = 0x0600;
inline constexpr uint32_t NumberOfMessageChannels = 0x0900;
inline constexpr uint32_t NumberOfStreamChannels = 0x0904;
inline constexpr uint32_t GvcpCapability = 0x0934;
inline constexpr uint32_t HeartbeatTimeout = 0x0938; // ms
inline constexpr uint32_t TimestampTickHigh = 0x093C;
inline constexpr uint32_t TimestampTickLow = 0x0940;
inline constexpr uint32_t TimestampControl = 0x0944;
inline constexpr uint32_t TimestampHigh = 0x0948;
inline constexpr uint32_t TimestampLow = 0x094C;
inline constexpr uint32_t GvcpConfiguration = 0x0954;
inline constexpr uint32_t PendingTimeout = 0x0958;
inline constexpr uint32_t Ccp = 0x0A00; // control channel privilege
inline constexpr uint32_t PrimaryPort = 0x0A04;
inline constexpr uint32_t PrimaryAddress = 0x0A14;
// Stream channel 0; channel n adds n * 0x40.
inline constexpr uint32_t Scp0 = 0x0D00;  // host port (low 16 bits)
inline constexpr uint32_t Scps0 = 0x0D04; // packet size (low 16 bits) and flags
inline constexpr uint32_t Scpd0 = 0x0D08; // inter-packet delay
inline constexpr uint32_t Scda0 = 0x0D18; // destination address
inline constexpr uint32_t Scsp0 = 0x0D1C; // source port
inline constexpr uint32_t Scc0 = 0x0D20;
inline constexpr uint32_t Sccfg0 = 0x0D24;
inline constexpr uint32_t StreamChannelStride = 0x40;
} // namespace reg

// CCP bits.
inline constexpr uint32_t kCcpExclusive = 0x1;
inline constexpr uint32_t kCcpControl = 0x2;
// SCPS bits.
inline constexpr uint32_t kScpsFireTestPacket = 0x80000000;
inline constexpr uint32_t kScpsDoNotFragment = 0x40000000;
inline constexpr uint32_t kScpsBigEndian = 0x20000000;
inline constexpr uint32_t kScpsPacketSizeMask = 0x0000FFFF;
// SCPS counts the whole IP datagram: IP (20) + UDP (8) + GVSP header (8) come off it.
inline constexpr uint32_t kPacketOverhead = 36;

struct CommandHeader {
    uint8_t flags = kFlagAckRequired;
    uint16_t command = 0;
    uint16_t length = 0; // payload bytes after the header
    uint16_t requestId = 0;
};
struct AckHeader {
    uint16_t status = 0;
    uint16_t answer = 0;
    uint16_t length = 0;
    uint16_t ackId = 0;
};

// Commands (host side).
std::vector<uint8_t> EncodeDiscovery(uint16_t requestId, bool allowBroadcastAck);
std::vector<uint8_t> EncodeReadReg(uint16_t requestId, std::span<const uint32_t> addresses);
// Pairs of (address, value).
std::vector<uint8_t> EncodeWriteReg(uint16_t requestId, std::span<const uint32_t> addresses,
                                    std::span<const uint32_t> values);
std::vector<uint8_t> EncodeReadMem(uint16_t requestId, uint32_t address, uint16_t count);
std::vector<uint8_t> EncodeWriteMem(uint16_t requestId, uint32_t address,
                                    std::span<const uint8_t> data);
std::vector<uint8_t> EncodeForceIp(uint16_t requestId, const uint8_t mac[6], uint32_t ip,
                                   uint32_t mask, uint32_t gateway);
// Resend of packets first..last of a block (no acknowledge is asked for).
std::vector<uint8_t> EncodePacketResend(uint16_t requestId, uint16_t channel, uint16_t blockId,
                                        uint32_t firstPacket, uint32_t lastPacket);

// Decoded command (device side, and for the fuzz targets). Empty when the packet is short,
// lacks the key, or its length field disagrees with the bytes that came.
struct Command {
    CommandHeader header;
    std::span<const uint8_t> payload;
};
std::optional<Command> DecodeCommand(std::span<const uint8_t> packet);

// Acknowledges (device side).
std::vector<uint8_t> EncodeAck(uint16_t status, uint16_t answer, uint16_t ackId,
                               std::span<const uint8_t> payload);
// Decoded acknowledge (host side). Empty when short or when the length field claims more
// bytes than came; extra trailing bytes are ignored.
struct Ack {
    AckHeader header;
    std::span<const uint8_t> payload;
};
std::optional<Ack> DecodeAck(std::span<const uint8_t> packet);

// The discovery acknowledge payload (248 bytes).
inline constexpr size_t kDiscoveryAckSize = 248;
struct DiscoveryInfo {
    uint16_t specMajor = 0, specMinor = 0;
    uint32_t deviceMode = 0;
    uint8_t mac[6] = {};
    uint32_t ipConfigOptions = 0, ipConfigCurrent = 0;
    uint32_t ip = 0, subnet = 0, gateway = 0;
    std::string manufacturer, model, version, manufacturerInfo, serial, userName;
};
std::vector<uint8_t> EncodeDiscoveryAck(const DiscoveryInfo& info);
std::optional<DiscoveryInfo> DecodeDiscoveryAck(std::span<const uint8_t> payload);

// Decoded FORCEIP payload (device side).
struct ForceIp {
    uint8_t mac[6] = {};
    uint32_t ip = 0, mask = 0, gateway = 0;
};
std::optional<ForceIp> DecodeForceIp(std::span<const uint8_t> payload);
// Decoded PACKETRESEND payload (device side).
struct Resend {
    uint16_t channel = 0, blockId = 0;
    uint32_t firstPacket = 0, lastPacket = 0;
};
std::optional<Resend> DecodeResend(std::span<const uint8_t> payload);

// GVSP. Header: status (16), block id (16), format (8), packet id (24); standard ids only.
inline constexpr size_t kGvspHeaderSize = 8;
enum class PacketFormat : uint8_t { Leader = 1, Trailer = 2, Payload = 3 };
inline constexpr uint16_t kPayloadTypeImage = 0x0001;
inline constexpr size_t kImageLeaderSize = 36; // after the GVSP header
inline constexpr size_t kImageTrailerSize = 8; // after the GVSP header

struct GvspHeader {
    uint16_t status = 0;
    uint16_t blockId = 0;
    PacketFormat format = PacketFormat::Payload;
    uint32_t packetId = 0; // 24 bits
};
struct ImageLeader {
    uint16_t payloadType = kPayloadTypeImage;
    uint64_t timestamp = 0;
    uint32_t pixelFormat = 0;
    uint32_t sizeX = 0, sizeY = 0, offsetX = 0, offsetY = 0;
    uint16_t paddingX = 0, paddingY = 0;
};
struct ImageTrailer {
    uint16_t payloadType = kPayloadTypeImage;
    uint32_t sizeY = 0;
};
// Writes a header into `out` (at least kGvspHeaderSize bytes).
void EncodeGvspHeader(const GvspHeader& header, std::span<uint8_t> out);
// Empty for a short packet, an extended-id packet or an unknown format.
std::optional<GvspHeader> DecodeGvspHeader(std::span<const uint8_t> packet);
std::vector<uint8_t> EncodeLeader(const GvspHeader& header, const ImageLeader& leader);
std::vector<uint8_t> EncodeTrailer(const GvspHeader& header, const ImageTrailer& trailer);
// Decode the part after the GVSP header. A leader of another payload type decodes with only
// payloadType and timestamp set; a trailer without the size field keeps sizeY 0.
std::optional<ImageLeader> DecodeLeader(std::span<const uint8_t> body);
std::optional<ImageTrailer> DecodeTrailer(std::span<const uint8_t> body);

// The first URL: "Local:name.xml;address;length" (address and length in hex, an optional
// "?SchemaVersion=..." suffix), "File:..." or "http://...". Only Local names device memory.
struct Url {
    enum class Kind { Local, File, Http, Unknown } kind = Kind::Unknown;
    std::string fileName;
    uint32_t address = 0;
    uint32_t length = 0;
    bool zipped = false; // the file name ends in ".zip"
};
// Empty when the text is not a URL at all (e.g. a Local URL without address or length).
std::optional<Url> ParseUrl(std::string_view text);

} // namespace gev::proto
