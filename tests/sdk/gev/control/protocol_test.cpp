// The GVCP and GVSP codecs: exact wire bytes, round trips, and packets that lie about their
// lengths. Every case's bytes live in a vector of exactly their size, so a read past the span is
// an address-sanitizer error.
#include "sdk/gev/gev.h"
#include "sdk/gev/protocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace gev::proto;
using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Exact bytes of every command encoder: a swapped field or a wrong byte order shows here.
struct Layout {
    const char* name;
    Bytes actual;
    Bytes expected;
};

class CommandLayout : public testing::TestWithParam<Layout> {};

TEST_P(CommandLayout, MatchesTheWire) {
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}

const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint32_t kTwoAddresses[] = {0x0A00, 0x12345678};
const uint32_t kTwoValues[] = {0x2, 0xCAFEBABE};
const uint8_t kFourBytes[] = {1, 2, 3, 4};

INSTANTIATE_TEST_SUITE_P(
    Encoders, CommandLayout,
    testing::Values(
        Layout{"Discovery", EncodeDiscovery(0x0102, false), {0x42, 0x01, 0, 0x02, 0, 0, 1, 2}},
        Layout{"DiscoveryBroadcastAck", EncodeDiscovery(7, true), {0x42, 0x11, 0, 2, 0, 0, 0, 7}},
        Layout{"ReadReg",
               EncodeReadReg(0xBEEF, kTwoAddresses),
               {0x42, 0x01, 0x00, 0x80, 0, 8, 0xBE, 0xEF, 0, 0, 0x0A, 0, 0x12, 0x34, 0x56, 0x78}},
        Layout{"WriteReg",
               EncodeWriteReg(3, kTwoAddresses, kTwoValues),
               {0x42, 0x01, 0x00, 0x82, 0,    16,   0,    3,    0,    0,    0x0A, 0,
                0,    0,    0,    2,    0x12, 0x34, 0x56, 0x78, 0xCA, 0xFE, 0xBA, 0xBE}},
        Layout{"ReadMem",
               EncodeReadMem(9, 0x00010200, 0x0218),
               {0x42, 1, 0, 0x84, 0, 8, 0, 9, 0, 1, 2, 0, 0, 0, 0x02, 0x18}},
        Layout{"WriteMem",
               EncodeWriteMem(10, 0x0200, kFourBytes),
               {0x42, 1, 0, 0x86, 0, 8, 0, 10, 0, 0, 2, 0, 1, 2, 3, 4}},
        Layout{"PacketResend",
               EncodePacketResend(11, 0, 0x1234, 5, 0x01000007),
               {0x42, 0, 0, 0x40, 0, 12, 0, 11, 0, 0, 0x12, 0x34, 0, 0, 0, 5, 0, 0, 0, 7}},
        Layout{"ForceIp", EncodeForceIp(12, kMac, 0xC0A80105, 0xFFFFFF00, 0xC0A80101),
               Concat({{0x42, 1, 0, 0x04, 0, 56, 0, 12},
                       {0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
                       Bytes(12, 0),
                       {0xC0, 0xA8, 0x01, 0x05},
                       Bytes(12, 0),
                       {0xFF, 0xFF, 0xFF, 0x00},
                       Bytes(12, 0),
                       {0xC0, 0xA8, 0x01, 0x01}})},
        Layout{"Ack",
               EncodeAck(0x8003, kReadMemAck, 0x0405, kFourBytes),
               {0x80, 0x03, 0, 0x85, 0, 4, 4, 5, 1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests the wire cannot carry give no packet at all.
TEST(CommandEncoders, RefuseWhatOneCommandCannotCarry) {
    std::vector<uint32_t> many(kMaxRegisters + 1, 0x100);
    EXPECT_TRUE(EncodeReadReg(1, many).empty());
    EXPECT_TRUE(EncodeWriteReg(1, many, many).empty());
    EXPECT_TRUE(EncodeReadReg(1, {}).empty());
    const uint32_t one[] = {0x100};
    EXPECT_TRUE(EncodeWriteReg(1, kTwoAddresses, one).empty());
    Bytes big(kMaxPayload - 3);
    EXPECT_TRUE(EncodeWriteMem(1, 0, big).empty());
    big.pop_back();
    EXPECT_EQ(EncodeWriteMem(1, 0, big).size(), kHeaderSize + kMaxPayload);
    std::vector<uint32_t> full(kMaxRegisters, 0x100);
    EXPECT_EQ(EncodeReadReg(1, full).size(), kHeaderSize + 4 * kMaxRegisters);
}

TEST(CommandDecoder, RoundTripsEveryCommand) {
    const Bytes packets[] = {EncodeDiscovery(1, true),
                             EncodeReadReg(2, kTwoAddresses),
                             EncodeWriteReg(3, kTwoAddresses, kTwoValues),
                             EncodeReadMem(4, 0x200, 512),
                             EncodeWriteMem(5, 0x200, kFourBytes),
                             EncodeForceIp(6, kMac, 1, 2, 3),
                             EncodePacketResend(7, 0, 1, 2, 3)};
    const uint16_t commands[] = {kDiscoveryCmd, kReadRegCmd, kWriteRegCmd,    kReadMemCmd,
                                 kWriteMemCmd,  kForceIpCmd, kPacketResendCmd};
    for (size_t i = 0; i < std::size(packets); ++i) {
        auto c = DecodeCommand(packets[i]);
        ASSERT_TRUE(c) << i;
        EXPECT_EQ(c->header.command, commands[i]);
        EXPECT_EQ(c->header.requestId, i + 1);
        EXPECT_EQ(c->header.length, packets[i].size() - kHeaderSize);
        EXPECT_EQ(c->payload.data(), packets[i].data() + kHeaderSize);
        EXPECT_EQ(c->payload.size(), packets[i].size() - kHeaderSize);
    }
    auto force = DecodeForceIp(DecodeCommand(packets[5])->payload);
    ASSERT_TRUE(force);
    EXPECT_TRUE(std::equal(kMac, kMac + 6, force->mac));
    EXPECT_EQ(force->ip, 1u);
    EXPECT_EQ(force->mask, 2u);
    EXPECT_EQ(force->gateway, 3u);
    auto resend = DecodeResend(DecodeCommand(packets[6])->payload);
    ASSERT_TRUE(resend);
    EXPECT_EQ(resend->channel, 0);
    EXPECT_EQ(resend->blockId, 1);
    EXPECT_EQ(resend->firstPacket, 2u);
    EXPECT_EQ(resend->lastPacket, 3u);
}

// Packets that a decoder must refuse.
struct Hostile {
    const char* name;
    Bytes bytes;
};

class BadCommand : public testing::TestWithParam<Hostile> {};

TEST_P(BadCommand, IsRefused) {
    const Bytes bytes = GetParam().bytes;
    EXPECT_FALSE(DecodeCommand(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, BadCommand,
    testing::Values(Hostile{"Empty", {}}, Hostile{"SevenBytes", {0x42, 1, 0, 2, 0, 0, 0}},
                    Hostile{"WrongKey", {0x43, 1, 0, 2, 0, 0, 0, 1}},
                    Hostile{"LengthBeyondPacket", {0x42, 1, 0, 0x84, 0, 8, 0, 1, 0, 0, 0, 0}},
                    Hostile{"LengthShortOfPacket", {0x42, 1, 0, 0x84, 0, 0, 0, 1, 0, 0, 0, 0}},
                    Hostile{"LengthAtMaximum",
                            Concat({{0x42, 1, 0, 0x86, 0xFF, 0xFF, 0, 1}, Bytes(100, 0)})}),
    [](const auto& info) { return std::string(info.param.name); });

class BadAck : public testing::TestWithParam<Hostile> {};

TEST_P(BadAck, IsRefused) {
    const Bytes bytes = GetParam().bytes;
    EXPECT_FALSE(DecodeAck(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, BadAck,
    testing::Values(Hostile{"Empty", {}}, Hostile{"HalfAHeader", {0, 0, 0, 0x85}},
                    Hostile{"SevenBytes", {0, 0, 0, 0x81, 0, 0, 0}},
                    Hostile{"LengthBeyondPacket", {0, 0, 0, 0x81, 0, 8, 0, 1, 1, 2, 3, 4}},
                    Hostile{"LengthAtMaximum", {0, 0, 0, 0x85, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AckDecoder, KeepsThePayloadItsLengthNamesAndIgnoresTheRest) {
    const Bytes packet = {0x80, 0x06, 0, 0x83, 0, 4, 0x12, 0x34, 0, 0, 0, 1, 0xEE, 0xEE};
    auto a = DecodeAck(packet);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header.status, GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(a->header.answer, kWriteRegAck);
    EXPECT_EQ(a->header.ackId, 0x1234);
    ASSERT_EQ(a->payload.size(), 4u);
    EXPECT_EQ(a->payload.data(), packet.data() + kHeaderSize);
    const Bytes bare = {0, 0, 0, 0x05, 0, 0, 0, 9};
    auto b = DecodeAck(bare);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->payload.empty());
}

TEST(PayloadDecoders, RefuseShortPayloads) {
    EXPECT_FALSE(DecodeForceIp(Bytes(55, 0)));
    EXPECT_TRUE(DecodeForceIp(Bytes(56, 0)));
    EXPECT_FALSE(DecodeResend(Bytes(11, 0)));
    EXPECT_TRUE(DecodeResend(Bytes(12, 0)));
    EXPECT_FALSE(DecodeDiscoveryAck(Bytes(kDiscoveryAckSize - 1, 0)));
    EXPECT_TRUE(DecodeDiscoveryAck(Bytes(kDiscoveryAckSize, 0)));
}

DiscoveryInfo SampleInfo() {
    DiscoveryInfo d;
    d.specMajor = 2;
    d.specMinor = 1;
    d.deviceMode = 0x80000001;
    std::copy_n(kMac, 6, d.mac);
    d.ipConfigOptions = 0x80000007;
    d.ipConfigCurrent = 0x80000004;
    d.ip = 0x7F000001;
    d.subnet = 0xFF000000;
    d.gateway = 0x7F0000FE;
    d.manufacturer = "Orvane";
    d.model = "GX-2448";
    d.version = "1.2.3";
    d.manufacturerInfo = "factory line 4";
    d.serial = "SN0042";
    d.userName = "left";
    return d;
}

TEST(DiscoveryAck, RoundTripsAtItsOffsets) {
    const Bytes payload = EncodeDiscoveryAck(SampleInfo());
    ASSERT_EQ(payload.size(), kDiscoveryAckSize);
    // Fixed offsets of the standard: MAC at 10, address at 36, model at 104, serial at 216.
    EXPECT_EQ(payload[10], 0x00);
    EXPECT_EQ(payload[15], 0x55);
    EXPECT_EQ(payload[36], 0x7F);
    EXPECT_EQ(payload[39], 0x01);
    EXPECT_EQ(payload[52], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&payload[104])), "GX-2448");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&payload[216])), "SN0042");
    auto d = DecodeDiscoveryAck(payload);
    ASSERT_TRUE(d);
    const DiscoveryInfo e = SampleInfo();
    EXPECT_EQ(d->specMajor, e.specMajor);
    EXPECT_EQ(d->specMinor, e.specMinor);
    EXPECT_EQ(d->deviceMode, e.deviceMode);
    EXPECT_TRUE(std::equal(e.mac, e.mac + 6, d->mac));
    EXPECT_EQ(d->ipConfigOptions, e.ipConfigOptions);
    EXPECT_EQ(d->ipConfigCurrent, e.ipConfigCurrent);
    EXPECT_EQ(d->ip, e.ip);
    EXPECT_EQ(d->subnet, e.subnet);
    EXPECT_EQ(d->gateway, e.gateway);
    EXPECT_EQ(d->manufacturer, e.manufacturer);
    EXPECT_EQ(d->model, e.model);
    EXPECT_EQ(d->version, e.version);
    EXPECT_EQ(d->manufacturerInfo, e.manufacturerInfo);
    EXPECT_EQ(d->serial, e.serial);
    EXPECT_EQ(d->userName, e.userName);
}

// A device may fill a text field to its last byte without a NUL: the text stops at the field.
TEST(DiscoveryAck, TextsThatFillTheirFieldStopAtItsEnd) {
    Bytes payload(kDiscoveryAckSize, 'A');
    auto d = DecodeDiscoveryAck(payload);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->manufacturer, std::string(32, 'A'));
    EXPECT_EQ(d->manufacturerInfo, std::string(48, 'A'));
    EXPECT_EQ(d->userName, std::string(16, 'A'));
    // And the encoder always leaves room for the NUL.
    DiscoveryInfo longNames;
    longNames.serial = std::string(40, 'S');
    auto back = DecodeDiscoveryAck(EncodeDiscoveryAck(longNames));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serial, std::string(15, 'S'));
    EXPECT_EQ(back->userName, "");
}

TEST(Gvsp, HeaderRoundTripsAndRefusesWhatWeDoNotSpeak) {
    GvspHeader h{GEV_STATUS_PACKET_RESEND, 0xABCD, PacketFormat::Payload, 0x123456};
    Bytes out(kGvspHeaderSize);
    EncodeGvspHeader(h, out);
    EXPECT_EQ(out, (Bytes{0x01, 0x00, 0xAB, 0xCD, 0x03, 0x12, 0x34, 0x56}));
    auto back = DecodeGvspHeader(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, h.status);
    EXPECT_EQ(back->blockId, h.blockId);
    EXPECT_EQ(back->format, h.format);
    EXPECT_EQ(back->packetId, h.packetId);

    Bytes small(kGvspHeaderSize - 1, 0xEE);
    EncodeGvspHeader(h, small); // too small: left alone
    EXPECT_EQ(small, Bytes(kGvspHeaderSize - 1, 0xEE));
    EXPECT_FALSE(DecodeGvspHeader(std::span(out).first(7)));
    for (int format = 0; format < 16; ++format) {
        Bytes p = out;
        p[4] = static_cast<uint8_t>(format);
        EXPECT_EQ(DecodeGvspHeader(p).has_value(), format >= 1 && format <= 3) << format;
        p[4] = static_cast<uint8_t>(0x80 | format); // extended ids
        EXPECT_FALSE(DecodeGvspHeader(p)) << format;
    }
}

TEST(Gvsp, LeaderAndTrailerRoundTrip) {
    ImageLeader l;
    l.timestamp = 0x0102030405060708ull;
    l.pixelFormat = 0x01080001;
    l.sizeX = 2448;
    l.sizeY = 2048;
    l.offsetX = 16;
    l.offsetY = 8;
    l.paddingX = 2;
    l.paddingY = 1;
    const Bytes leader = EncodeLeader({0, 77, PacketFormat::Payload, 0}, l);
    ASSERT_EQ(leader.size(), kGvspHeaderSize + kImageLeaderSize);
    auto h = DecodeGvspHeader(leader);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format, PacketFormat::Leader); // whatever the header passed in said
    EXPECT_EQ(h->blockId, 77);
    EXPECT_EQ(leader[8 + 4], 0x01); // time stamp high word first
    EXPECT_EQ(leader[8 + 11], 0x08);
    auto back = DecodeLeader(std::span(leader).subspan(kGvspHeaderSize));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->payloadType, kPayloadTypeImage);
    EXPECT_EQ(back->timestamp, l.timestamp);
    EXPECT_EQ(back->pixelFormat, l.pixelFormat);
    EXPECT_EQ(back->sizeX, l.sizeX);
    EXPECT_EQ(back->sizeY, l.sizeY);
    EXPECT_EQ(back->offsetX, l.offsetX);
    EXPECT_EQ(back->offsetY, l.offsetY);
    EXPECT_EQ(back->paddingX, l.paddingX);
    EXPECT_EQ(back->paddingY, l.paddingY);

    const Bytes trailer =
        EncodeTrailer({0, 77, PacketFormat::Payload, 9}, {kPayloadTypeImage, 2047});
    ASSERT_EQ(trailer.size(), kGvspHeaderSize + kImageTrailerSize);
    EXPECT_EQ(DecodeGvspHeader(trailer)->format, PacketFormat::Trailer);
    auto t = DecodeTrailer(std::span(trailer).subspan(kGvspHeaderSize));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->payloadType, kPayloadTypeImage);
    EXPECT_EQ(t->sizeY, 2047u);
}

TEST(Gvsp, ShortBodiesAndOtherPayloadTypes) {
    ImageLeader l;
    l.sizeX = 5;
    const Bytes full = EncodeLeader({}, l);
    const auto body = std::span(full).subspan(kGvspHeaderSize);
    // An image leader cut anywhere short of its 36 bytes is refused.
    for (size_t n = 0; n < kImageLeaderSize; ++n) {
        const Bytes cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(DecodeLeader(cut)) << n;
    }
    // Another payload type needs only the generic part and reports nothing beyond it.
    ImageLeader other;
    other.payloadType = 0x0003; // data file
    other.timestamp = 99;
    const Bytes otherFull = EncodeLeader({}, other);
    const Bytes generic(otherFull.begin() + kGvspHeaderSize,
                        otherFull.begin() + kGvspHeaderSize + 12);
    auto o = DecodeLeader(generic);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->payloadType, 0x0003);
    EXPECT_EQ(o->timestamp, 99u);
    EXPECT_EQ(o->sizeX, 0u);
    EXPECT_FALSE(DecodeLeader(Bytes(generic.begin(), generic.end() - 1)));

    EXPECT_FALSE(DecodeTrailer(Bytes{0, 0, 0}));
    auto t = DecodeTrailer(Bytes{0, 0, 0, 1}); // image trailer without its size field
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sizeY, 0u);
    auto u = DecodeTrailer(Bytes{0, 0, 0, 1, 0, 0, 1}); // size field cut short
    ASSERT_TRUE(u);
    EXPECT_EQ(u->sizeY, 0u);
}

// The first URL in the forms devices write, and texts that name no readable file.
struct UrlCase {
    const char* name;
    std::string text;
    bool valid;
    Url::Kind kind = Url::Kind::Unknown;
    std::string fileName;
    uint32_t address = 0, length = 0;
    bool zipped = false;
};

class FirstUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(FirstUrl, Parses) {
    const UrlCase& c = GetParam();
    auto url = ParseUrl(c.text);
    ASSERT_EQ(url.has_value(), c.valid) << c.text;
    if (!url) return;
    EXPECT_EQ(url->kind, c.kind);
    EXPECT_EQ(url->fileName, c.fileName);
    EXPECT_EQ(url->address, c.address);
    EXPECT_EQ(url->length, c.length);
    EXPECT_EQ(url->zipped, c.zipped);
}

using K = Url::Kind;
UrlCase Refused(const char* name, std::string text) {
    return UrlCase{name, std::move(text), false, K::Unknown, "", 0, 0, false};
}
INSTANTIATE_TEST_SUITE_P(
    Texts, FirstUrl,
    testing::Values(
        UrlCase{"LocalXml", "Local:camera.xml;10000;1F40", true, K::Local, "camera.xml", 0x10000,
                0x1F40},
        UrlCase{"LocalZipLowerCase", "local:Cam_v2.ZIP;0x8000000;3a2b", true, K::Local,
                "Cam_v2.ZIP", 0x8000000, 0x3A2B, true},
        UrlCase{"LocalWithSlashesAndSchema", "Local:///a.zip;c0000000;FFFF?SchemaVersion=1.1.0",
                true, K::Local, "a.zip", 0xC0000000, 0xFFFF, true},
        UrlCase{"RegisterTextEndsAtNul", std::string("Local:x.xml;0;4\0junk;;", 23), true, K::Local,
                "x.xml", 0, 4},
        UrlCase{"SurroundingBlanks", "  Local:x.xml;10;20 \r\n", true, K::Local, "x.xml", 0x10,
                0x20},
        UrlCase{"File", "File:///C:/cameras/x.zip?SchemaVersion=1.0.0", true, K::File,
                "C:/cameras/x.zip", 0, 0, true},
        UrlCase{"Http", "http://www.example.com/cam.xml", true, K::Http,
                "//www.example.com/cam.xml", 0, 0},
        UrlCase{"OtherScheme", "ftp:cam.xml", true, K::Unknown, "cam.xml", 0, 0},
        Refused("Empty", ""), Refused("AllNul", std::string(512, '\0')),
        Refused("NoScheme", "camera.xml;100;200"), Refused("LeadingColon", ":x"),
        Refused("LocalWithoutLength", "Local:camera.xml;10000"),
        Refused("LocalWithoutAddress", "Local:camera.xml"),
        Refused("LocalEmptyName", "Local:;10;20"), Refused("LocalEmptyLength", "Local:x.xml;10;"),
        Refused("LocalBareHexPrefix", "Local:x.xml;0x;10"),
        Refused("LocalNotHex", "Local:x.xml;10;2G"), Refused("LocalNegative", "Local:x.xml;10;-5"),
        Refused("LocalAddressBeyond32Bits", "Local:x.xml;100000000;10"),
        Refused("LocalLengthBeyond32Bits", "Local:x.xml;0;FFFFFFFFFF"),
        UrlCase{"LocalLongZeroPadding", "Local:x.xml;0000000000000010;20", true, K::Local, "x.xml",
                0x10, 0x20}),
    [](const auto& info) { return std::string(info.param.name); });

// Every status gev.h defines has its own name, and nothing else has one.
TEST(StatusNames, EveryDefinedStatusIsNamed) {
    std::ifstream header(GEV_HEADER);
    ASSERT_TRUE(header) << GEV_HEADER;
    std::stringstream text;
    text << header.rdbuf();
    const std::string s = text.str();
    const std::regex define(R"(#define (GEV_STATUS_[A-Z_]+) (0x[0-9A-Fa-f]+))");
    std::set<unsigned> values;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), define); it != std::sregex_iterator();
         ++it) {
        const auto value = static_cast<GEV_STATUS>(std::stoul((*it)[2].str(), nullptr, 16));
        const char* name = GEV_StatusName(value);
        ASSERT_NE(name, nullptr) << (*it)[1];
        EXPECT_EQ(std::string(name), (*it)[1].str());
        values.insert(value);
    }
    EXPECT_GE(values.size(), 30u);
    for (unsigned v = 0; v <= 0xFFFF; ++v) {
        if (values.count(v)) continue;
        EXPECT_EQ(GEV_StatusName(static_cast<GEV_STATUS>(v)), nullptr) << v;
    }
}

} // namespace
