// GVCP and GVSP codecs. Every multi-byte field is big-endian on the wire and is read and written
// byte by byte; decoders check each length before they touch a byte.
//
// Encoders return an empty vector for a request the wire cannot carry (more registers than one
// command holds, address and value lists of different lengths, a payload longer than one GVCP
// datagram), so a caller's mistake never becomes a packet with a wrong length field.
#include "sdk/gev/protocol.h"

#include <algorithm>
#include <cctype>

namespace gev::proto {

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v >> 24);
    out[at + 1] = static_cast<uint8_t>(v >> 16);
    out[at + 2] = static_cast<uint8_t>(v >> 8);
    out[at + 3] = static_cast<uint8_t>(v);
}

// Callers have checked that `at` + 2 (or 4) bytes lie inside `in`.
uint16_t Get16(std::span<const uint8_t> in, size_t at) {
    return static_cast<uint16_t>((in[at] << 8) | in[at + 1]);
}

uint32_t Get32(std::span<const uint8_t> in, size_t at) {
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) |
           uint32_t{in[at + 3]};
}

// A command: header plus `length` zeroed payload bytes.
std::vector<uint8_t> CommandFrame(uint8_t flags, uint16_t command, uint16_t requestId,
                                  size_t length) {
    std::vector<uint8_t> out(kHeaderSize + length);
    out[0] = kKey;
    out[1] = flags;
    Put16(out, 2, command);
    Put16(out, 4, static_cast<uint16_t>(length));
    Put16(out, 6, requestId);
    return out;
}

// A text field of `size` bytes: cut so that a NUL always ends it.
void PutText(std::vector<uint8_t>& out, size_t at, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::copy_n(text.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(at));
}

// A text field up to its first NUL; a field that fills its width has none.
std::string GetText(std::span<const uint8_t> in, size_t at, size_t size) {
    const auto field = in.subspan(at, size);
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

void PutMac(std::vector<uint8_t>& out, size_t at, const uint8_t mac[6]) {
    std::copy_n(mac, 6, out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Discovery acknowledge layout (offsets into its payload). Addresses sit at the end of 16-byte
// slots, which the standard keeps for IPv6.
namespace disc {
constexpr size_t SpecMajor = 0, SpecMinor = 2, DeviceMode = 4, Mac = 10, IpOptions = 16,
                 IpCurrent = 20, Ip = 36, Subnet = 52, Gateway = 68, Manufacturer = 72, Model = 104,
                 Version = 136, ManufacturerInfo = 168, Serial = 216, UserName = 232;
} // namespace disc

// FORCEIP payload: reserved 16, MAC (6 bytes), then the address, mask and gateway each at the
// end of a 16-byte slot.
constexpr size_t kForceIpSize = 56;
constexpr size_t kForceIpMac = 2, kForceIpIp = 20, kForceIpMask = 36, kForceIpGateway = 52;
constexpr size_t kResendSize = 12;
constexpr uint32_t kPacketIdMask = 0x00FFFFFF;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// A hexadecimal number of at most 32 bits, with an optional "0x"; nothing else in the text.
std::optional<uint32_t> ParseHex(std::string_view text) {
    if (StartsWithNoCase(text, "0x")) text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::vector<uint8_t> EncodeDiscovery(uint16_t requestId, bool allowBroadcastAck) {
    const uint8_t flags = kFlagAckRequired | (allowBroadcastAck ? kFlagBroadcastAck : 0);
    return CommandFrame(flags, kDiscoveryCmd, requestId, 0);
}

std::vector<uint8_t> EncodeReadReg(uint16_t requestId, std::span<const uint32_t> addresses) {
    if (addresses.empty() || addresses.size() > kMaxRegisters) return {};
    auto out = CommandFrame(kFlagAckRequired, kReadRegCmd, requestId, 4 * addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i)
        Put32(out, kHeaderSize + 4 * i, addresses[i]);
    return out;
}

std::vector<uint8_t> EncodeWriteReg(uint16_t requestId, std::span<const uint32_t> addresses,
                                    std::span<const uint32_t> values) {
    if (addresses.empty() || addresses.size() > kMaxRegisters || values.size() != addresses.size())
        return {};
    auto out = CommandFrame(kFlagAckRequired, kWriteRegCmd, requestId, 8 * addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        Put32(out, kHeaderSize + 8 * i, addresses[i]);
        Put32(out, kHeaderSize + 8 * i + 4, values[i]);
    }
    return out;
}

std::vector<uint8_t> EncodeReadMem(uint16_t requestId, uint32_t address, uint16_t count) {
    auto out = CommandFrame(kFlagAckRequired, kReadMemCmd, requestId, 8);
    Put32(out, kHeaderSize, address);
    Put16(out, kHeaderSize + 6, count); // after 16 reserved bits
    return out;
}

std::vector<uint8_t> EncodeWriteMem(uint16_t requestId, uint32_t address,
                                    std::span<const uint8_t> data) {
    if (data.size() > kMaxPayload - 4) return {};
    auto out = CommandFrame(kFlagAckRequired, kWriteMemCmd, requestId, 4 + data.size());
    Put32(out, kHeaderSize, address);
    std::copy(data.begin(), data.end(), out.begin() + kHeaderSize + 4);
    return out;
}

std::vector<uint8_t> EncodeForceIp(uint16_t requestId, const uint8_t mac[6], uint32_t ip,
                                   uint32_t mask, uint32_t gateway) {
    auto out = CommandFrame(kFlagAckRequired, kForceIpCmd, requestId, kForceIpSize);
    PutMac(out, kHeaderSize + kForceIpMac, mac);
    Put32(out, kHeaderSize + kForceIpIp, ip);
    Put32(out, kHeaderSize + kForceIpMask, mask);
    Put32(out, kHeaderSize + kForceIpGateway, gateway);
    return out;
}

std::vector<uint8_t> EncodePacketResend(uint16_t requestId, uint16_t channel, uint16_t blockId,
                                        uint32_t firstPacket, uint32_t lastPacket) {
    auto out = CommandFrame(0, kPacketResendCmd, requestId, kResendSize);
    Put16(out, kHeaderSize, channel);
    Put16(out, kHeaderSize + 2, blockId);
    Put32(out, kHeaderSize + 4, firstPacket & kPacketIdMask);
    Put32(out, kHeaderSize + 8, lastPacket & kPacketIdMask);
    return out;
}

std::optional<Command> DecodeCommand(std::span<const uint8_t> packet) {
    if (packet.size() < kHeaderSize || packet[0] != kKey) return std::nullopt;
    Command c;
    c.header.flags = packet[1];
    c.header.command = Get16(packet, 2);
    c.header.length = Get16(packet, 4);
    c.header.requestId = Get16(packet, 6);
    if (packet.size() - kHeaderSize != c.header.length) return std::nullopt;
    c.payload = packet.subspan(kHeaderSize);
    return c;
}

std::vector<uint8_t> EncodeAck(uint16_t status, uint16_t answer, uint16_t ackId,
                               std::span<const uint8_t> payload) {
    if (payload.size() > UINT16_MAX) return {};
    std::vector<uint8_t> out(kHeaderSize + payload.size());
    Put16(out, 0, status);
    Put16(out, 2, answer);
    Put16(out, 4, static_cast<uint16_t>(payload.size()));
    Put16(out, 6, ackId);
    std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
    return out;
}

std::optional<Ack> DecodeAck(std::span<const uint8_t> packet) {
    if (packet.size() < kHeaderSize) return std::nullopt;
    Ack a;
    a.header.status = Get16(packet, 0);
    a.header.answer = Get16(packet, 2);
    a.header.length = Get16(packet, 4);
    a.header.ackId = Get16(packet, 6);
    if (packet.size() - kHeaderSize < a.header.length) return std::nullopt;
    a.payload = packet.subspan(kHeaderSize, a.header.length);
    return a;
}

std::vector<uint8_t> EncodeDiscoveryAck(const DiscoveryInfo& info) {
    std::vector<uint8_t> out(kDiscoveryAckSize);
    Put16(out, disc::SpecMajor, info.specMajor);
    Put16(out, disc::SpecMinor, info.specMinor);
    Put32(out, disc::DeviceMode, info.deviceMode);
    PutMac(out, disc::Mac, info.mac);
    Put32(out, disc::IpOptions, info.ipConfigOptions);
    Put32(out, disc::IpCurrent, info.ipConfigCurrent);
    Put32(out, disc::Ip, info.ip);
    Put32(out, disc::Subnet, info.subnet);
    Put32(out, disc::Gateway, info.gateway);
    PutText(out, disc::Manufacturer, 32, info.manufacturer);
    PutText(out, disc::Model, 32, info.model);
    PutText(out, disc::Version, 32, info.version);
    PutText(out, disc::ManufacturerInfo, 48, info.manufacturerInfo);
    PutText(out, disc::Serial, 16, info.serial);
    PutText(out, disc::UserName, 16, info.userName);
    return out;
}

std::optional<DiscoveryInfo> DecodeDiscoveryAck(std::span<const uint8_t> payload) {
    if (payload.size() < kDiscoveryAckSize) return std::nullopt;
    DiscoveryInfo d;
    d.specMajor = Get16(payload, disc::SpecMajor);
    d.specMinor = Get16(payload, disc::SpecMinor);
    d.deviceMode = Get32(payload, disc::DeviceMode);
    std::copy_n(payload.begin() + disc::Mac, 6, d.mac);
    d.ipConfigOptions = Get32(payload, disc::IpOptions);
    d.ipConfigCurrent = Get32(payload, disc::IpCurrent);
    d.ip = Get32(payload, disc::Ip);
    d.subnet = Get32(payload, disc::Subnet);
    d.gateway = Get32(payload, disc::Gateway);
    d.manufacturer = GetText(payload, disc::Manufacturer, 32);
    d.model = GetText(payload, disc::Model, 32);
    d.version = GetText(payload, disc::Version, 32);
    d.manufacturerInfo = GetText(payload, disc::ManufacturerInfo, 48);
    d.serial = GetText(payload, disc::Serial, 16);
    d.userName = GetText(payload, disc::UserName, 16);
    return d;
}

std::optional<ForceIp> DecodeForceIp(std::span<const uint8_t> payload) {
    if (payload.size() < kForceIpSize) return std::nullopt;
    ForceIp f;
    std::copy_n(payload.begin() + kForceIpMac, 6, f.mac);
    f.ip = Get32(payload, kForceIpIp);
    f.mask = Get32(payload, kForceIpMask);
    f.gateway = Get32(payload, kForceIpGateway);
    return f;
}

std::optional<Resend> DecodeResend(std::span<const uint8_t> payload) {
    if (payload.size() < kResendSize) return std::nullopt;
    Resend r;
    r.channel = Get16(payload, 0);
    r.blockId = Get16(payload, 2);
    r.firstPacket = Get32(payload, 4) & kPacketIdMask;
    r.lastPacket = Get32(payload, 8) & kPacketIdMask;
    return r;
}

// GVSP byte 4: bit 7 marks the extended-id mode, the low four bits the packet format.
void EncodeGvspHeader(const GvspHeader& header, std::span<uint8_t> out) {
    if (out.size() < kGvspHeaderSize) return;
    out[0] = static_cast<uint8_t>(header.status >> 8);
    out[1] = static_cast<uint8_t>(header.status);
    out[2] = static_cast<uint8_t>(header.blockId >> 8);
    out[3] = static_cast<uint8_t>(header.blockId);
    out[4] = static_cast<uint8_t>(header.format) & 0x0F;
    out[5] = static_cast<uint8_t>(header.packetId >> 16);
    out[6] = static_cast<uint8_t>(header.packetId >> 8);
    out[7] = static_cast<uint8_t>(header.packetId);
}

std::optional<GvspHeader> DecodeGvspHeader(std::span<const uint8_t> packet) {
    if (packet.size() < kGvspHeaderSize) return std::nullopt;
    if (packet[4] & 0x80) return std::nullopt; // extended ids: not supported
    const uint8_t format = packet[4] & 0x0F;
    if (format < 1 || format > 3) return std::nullopt;
    GvspHeader h;
    h.status = Get16(packet, 0);
    h.blockId = Get16(packet, 2);
    h.format = static_cast<PacketFormat>(format);
    h.packetId = (uint32_t{packet[5]} << 16) | (uint32_t{packet[6]} << 8) | uint32_t{packet[7]};
    return h;
}

std::vector<uint8_t> EncodeLeader(const GvspHeader& header, const ImageLeader& leader) {
    std::vector<uint8_t> out(kGvspHeaderSize + kImageLeaderSize);
    GvspHeader h = header;
    h.format = PacketFormat::Leader;
    EncodeGvspHeader(h, out);
    const size_t b = kGvspHeaderSize;
    Put16(out, b + 2, leader.payloadType);
    Put32(out, b + 4, static_cast<uint32_t>(leader.timestamp >> 32));
    Put32(out, b + 8, static_cast<uint32_t>(leader.timestamp));
    Put32(out, b + 12, leader.pixelFormat);
    Put32(out, b + 16, leader.sizeX);
    Put32(out, b + 20, leader.sizeY);
    Put32(out, b + 24, leader.offsetX);
    Put32(out, b + 28, leader.offsetY);
    Put16(out, b + 32, leader.paddingX);
    Put16(out, b + 34, leader.paddingY);
    return out;
}

std::vector<uint8_t> EncodeTrailer(const GvspHeader& header, const ImageTrailer& trailer) {
    std::vector<uint8_t> out(kGvspHeaderSize + kImageTrailerSize);
    GvspHeader h = header;
    h.format = PacketFormat::Trailer;
    EncodeGvspHeader(h, out);
    Put16(out, kGvspHeaderSize + 2, trailer.payloadType);
    Put32(out, kGvspHeaderSize + 4, trailer.sizeY);
    return out;
}

// Every leader starts with reserved 16, payload type 16 and the 64-bit time stamp.
std::optional<ImageLeader> DecodeLeader(std::span<const uint8_t> body) {
    constexpr size_t kGenericSize = 12;
    if (body.size() < kGenericSize) return std::nullopt;
    ImageLeader l;
    l.payloadType = Get16(body, 2);
    l.timestamp = (uint64_t{Get32(body, 4)} << 32) | Get32(body, 8);
    if (l.payloadType != kPayloadTypeImage) return l;
    if (body.size() < kImageLeaderSize) return std::nullopt;
    l.pixelFormat = Get32(body, 12);
    l.sizeX = Get32(body, 16);
    l.sizeY = Get32(body, 20);
    l.offsetX = Get32(body, 24);
    l.offsetY = Get32(body, 28);
    l.paddingX = Get16(body, 32);
    l.paddingY = Get16(body, 34);
    return l;
}

std::optional<ImageTrailer> DecodeTrailer(std::span<const uint8_t> body) {
    if (body.size() < 4) return std::nullopt;
    ImageTrailer t;
    t.payloadType = Get16(body, 2);
    if (t.payloadType == kPayloadTypeImage && body.size() >= kImageTrailerSize)
        t.sizeY = Get32(body, 4);
    return t;
}

// "Local:[///]name;address;length[?SchemaVersion=x.y.z]", "File:[///]path[?...]",
// "http://host/path"; the scheme in any case. The register text ends at its first NUL.
std::optional<Url> ParseUrl(std::string_view text) {
    text = Trim(text.substr(0, text.find('\0')));
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    Url url;
    const std::string_view scheme = text.substr(0, colon + 1);
    std::string_view rest = text.substr(colon + 1);
    if (StartsWithNoCase(scheme, "local:")) {
        url.kind = Url::Kind::Local;
        if (rest.substr(0, 3) == "///") rest.remove_prefix(3);
        rest = rest.substr(0, rest.find('?'));
        const size_t first = rest.find(';');
        if (first == std::string_view::npos) return std::nullopt;
        const size_t second = rest.find(';', first + 1);
        if (second == std::string_view::npos) return std::nullopt;
        const auto name = Trim(rest.substr(0, first));
        const auto address = ParseHex(Trim(rest.substr(first + 1, second - first - 1)));
        const auto length = ParseHex(Trim(rest.substr(second + 1)));
        if (name.empty() || !address || !length) return std::nullopt;
        url.fileName = std::string(name);
        url.address = *address;
        url.length = *length;
    } else if (StartsWithNoCase(scheme, "file:")) {
        url.kind = Url::Kind::File;
        if (rest.substr(0, 3) == "///") rest.remove_prefix(3);
        url.fileName = std::string(rest.substr(0, rest.find('?')));
    } else if (StartsWithNoCase(scheme, "http:") || StartsWithNoCase(scheme, "https:")) {
        url.kind = Url::Kind::Http;
        url.fileName = std::string(rest.substr(0, rest.find('?')));
    } else {
        url.fileName = std::string(rest);
    }
    url.zipped = EndsWithNoCase(url.fileName, ".zip");
    return url;
}

} // namespace gev::proto
