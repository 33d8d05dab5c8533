#include "sdk/u3v/protocol.h"
#include "sdk/u3v/unzip_memory.h"
#include "sim/zip_archive.h"

#include <gtest/gtest.h>

namespace {

using namespace u3v::proto;

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    return {v.begin(), v.end()};
}

TEST(ControlCodec, ReadMemCommandLayout) {
    auto cmd = BuildReadMem(0x1234, 0x0102030405060708ull, 0x0200);
    EXPECT_EQ(cmd, Bytes({0x55, 0x33, 0x56, 0x43, 0x00, 0x40,
                          0x00, 0x08, 0x0C, 0x00, 0x34, 0x12, // header
                          0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
                          0x02, 0x01, 0x00, 0x00, 0x00, 0x02})); // address, length
    Command parsed;
    ASSERT_EQ(ParseCommand(cmd, parsed), ParseError::None);
    EXPECT_EQ(parsed.header.commandId, kReadMemCmd);
    EXPECT_EQ(parsed.header.requestId, 0x1234);
    EXPECT_EQ(parsed.data.size(), 12u);
}

TEST(ControlCodec, AckRoundTripAndPending) {
    uint8_t data[4] = {0, 0, 0xE8, 0x03};
    auto ack = BuildAck({0, kPendingAck, 4, 7}, data);
    Ack parsed;
    ASSERT_EQ(ParseAck(ack, parsed), ParseError::None);
    EXPECT_EQ(parsed.header.requestId, 7);
    EXPECT_EQ(ParsePendingTimeout(parsed), 1000);
    EXPECT_EQ(ParseWriteLength(parsed), 1000);
}

struct BadAck {
    const char* what;
    std::vector<uint8_t> bytes;
    ParseError expected;
};

class BadAckTest : public testing::TestWithParam<BadAck> {};

TEST_P(BadAckTest, IsRejected) {
    Ack ack;
    EXPECT_EQ(ParseAck(GetParam().bytes, ack), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadAckTest,
    testing::Values(BadAck{"empty", {}, ParseError::Short},
                    BadAck{"half a header", Bytes({0x55, 0x33, 0x56, 0x43, 0, 0}),
                           ParseError::Short},
                    BadAck{"wrong prefix", Bytes({0x55, 0x33, 0x56, 0x4C, 0, 0, 1, 8, 0, 0, 1, 0}),
                           ParseError::WrongPrefix},
                    BadAck{"length beyond the transfer",
                           Bytes({0x55, 0x33, 0x56, 0x43, 0, 0, 1, 8, 0x10, 0, 1, 0, 1, 2}),
                           ParseError::LengthMismatch}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(StreamCodec, LeaderAndTrailerRoundTrip) {
    Leader l;
    l.leaderSize = kImageLeaderSize;
    l.blockId = 0x1122334455667788ull;
    l.payloadType = kPayloadTypeImage;
    l.timestamp = 987654321;
    l.pixelFormat = 0x01080001;
    l.sizeX = 640;
    l.sizeY = 480;
    l.offsetX = 8;
    l.offsetY = 2;
    std::vector<uint8_t> buf(kImageLeaderSize);
    BuildLeader(l, buf);
    EXPECT_EQ(GetLE(buf, 0, 4), kLeaderPrefix);
    Leader back;
    ASSERT_EQ(ParseLeader(buf, back), StreamParseError::None);
    EXPECT_EQ(back.blockId, l.blockId);
    EXPECT_EQ(back.timestamp, l.timestamp);
    EXPECT_EQ(back.sizeX, 640u);
    EXPECT_EQ(back.offsetY, 2u);

    Trailer t{kImageTrailerSize, 5, 0, 307200, 480};
    std::vector<uint8_t> tb(kImageTrailerSize);
    BuildTrailer(t, tb);
    Trailer tback;
    ASSERT_EQ(ParseTrailer(tb, tback), StreamParseError::None);
    EXPECT_EQ(tback.validPayloadSize, 307200u);
    EXPECT_EQ(tback.sizeY, 480u);
}

TEST(StreamCodec, InconsistentLeadersAreRejected) {
    Leader l;
    l.leaderSize = kImageLeaderSize;
    l.payloadType = kPayloadTypeImage;
    std::vector<uint8_t> good(kImageLeaderSize);
    BuildLeader(l, good);
    Leader out;
    auto with = [&](size_t at, uint64_t v, int n) {
        auto b = good;
        PutLE(b, at, v, n);
        return b;
    };
    EXPECT_EQ(ParseLeader(std::span(good).first(20), out),
              StreamParseError::BadSize); // size field beyond the transfer
    EXPECT_EQ(ParseLeader(with(6, 0xFFFF, 2), out), StreamParseError::BadSize);
    EXPECT_EQ(ParseLeader(with(6, 16, 2), out), StreamParseError::BadSize);
    EXPECT_EQ(ParseLeader(with(0, kTrailerPrefix, 4), out), StreamParseError::WrongPrefix);
    // A size field that covers the transfer but not the generic fields (found by fuzzing).
    auto tiny = with(6, 13, 2);
    EXPECT_EQ(ParseLeader(std::span(tiny).first(13), out), StreamParseError::BadSize);
    EXPECT_EQ(ParseLeader(with(18, 0x4000, 2), out), StreamParseError::UnsupportedPayloadType);
    Trailer t;
    std::vector<uint8_t> tb(kImageTrailerSize);
    BuildTrailer({kImageTrailerSize, 1, 0, 10, 1}, tb);
    PutLE(tb, 6, 8, 2);
    EXPECT_EQ(ParseTrailer(tb, t), StreamParseError::BadSize);
}

TEST(ManifestCodec, EntryFieldsAndFormats) {
    ManifestEntry e;
    e.versionMajor = 2;
    e.versionMinor = 3;
    e.versionSubminor = 400;
    e.schemaMajor = 1;
    e.schemaMinor = 1;
    e.format = FileFormat::Zip;
    e.address = 0x400000;
    e.size = 12345;
    auto bytes = BuildManifestEntry(e);
    ASSERT_EQ(bytes.size(), kManifestEntrySize);
    auto back = ParseManifestEntry(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->versionSubminor, 400);
    EXPECT_EQ(back->format, FileFormat::Zip);
    EXPECT_EQ(back->address, 0x400000u);
    EXPECT_EQ(back->size, 12345u);
    EXPECT_FALSE(ParseManifestEntry(std::span(bytes).first(63)));
    PutLE(bytes, 4, 5u << 10, 4);
    EXPECT_EQ(ParseManifestEntry(bytes)->format, FileFormat::Unknown);
}

struct PlanCase {
    uint64_t payload;
    uint32_t transfer, alignment;
    TransferPlan expected;
};

class PlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, CoversThePayload) {
    const auto& c = GetParam();
    auto p = PlanTransfers(c.payload, c.transfer, c.alignment);
    EXPECT_EQ(p.transferSize, c.expected.transferSize);
    EXPECT_EQ(p.count, c.expected.count);
    EXPECT_EQ(p.final1, c.expected.final1);
    EXPECT_EQ(p.final2, c.expected.final2);
    EXPECT_GE(uint64_t{p.transferSize} * p.count + p.final1 + p.final2, c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanTest,
    testing::Values(PlanCase{4194304, 262144, 1024, {262144, 16, 0, 0}},
                    PlanCase{307200, 262144, 1024, {262144, 1, 45056, 0}},
                    PlanCase{307201, 262144, 1024, {262144, 1, 45056, 1024}},
                    PlanCase{100, 262144, 1024, {262144, 0, 0, 1024}},
                    PlanCase{5000, 1000, 1024, {1024, 4, 0, 1024}}, // size rounded to alignment
                    PlanCase{0, 65536, 1024, {65536, 0, 0, 0}}));

TEST(Unzip, UnpacksAndRejectsDamage) {
    std::string text(20000, 'x');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 23);
    auto zip = sim::ZipSingleFile(
        "a.xml", std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_FALSE(zip.empty());
    std::string out;
    ASSERT_TRUE(u3v::UnzipFirstFile(zip, 1 << 20, out));
    EXPECT_EQ(out, text);
    EXPECT_FALSE(u3v::UnzipFirstFile(zip, 1000, out)) << "limit not enforced";
    EXPECT_TRUE(out.empty());
    auto damaged = zip;
    for (size_t i = 40; i < damaged.size() / 2; i += 5)
        damaged[i] ^= 0x33;
    EXPECT_FALSE(u3v::UnzipFirstFile(damaged, 1 << 20, out));
    EXPECT_FALSE(u3v::UnzipFirstFile(std::span(zip).first(zip.size() / 2), 1 << 20, out));
    EXPECT_FALSE(u3v::UnzipFirstFile({}, 1 << 20, out));
}

} // namespace
