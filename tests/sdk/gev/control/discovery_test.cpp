// Discovery, FORCEIP and the C calls against a scripted device on 127.0.0.1:3956, the port a
// camera answers discovery on (so these tests hold the gvcp3956 lock).
#include "responder.h"

#include "sdk/gev/device.h"
#include "sdk/gev/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace gevtest;

constexpr uint8_t kMac[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
constexpr uint32_t kForeign = 0xC0A80707; // 192.168.7.7, outside the loopback network

proto::DiscoveryInfo Info(std::string model, std::string serial, uint32_t ip = kLoopback) {
    proto::DiscoveryInfo i;
    i.specMajor = 2;
    i.specMinor = 0;
    i.deviceMode = 0x80000001;
    std::copy_n(kMac, 6, i.mac);
    i.ipConfigOptions = 0x80000007;
    i.ipConfigCurrent = 0x80000006;
    i.ip = ip;
    i.subnet = 0xFF000000;
    i.gateway = 0x7F0000FE;
    i.manufacturer = "Orvane";
    i.model = std::move(model);
    i.version = "1.4.2";
    i.manufacturerInfo = "line 3";
    i.serial = std::move(serial);
    i.userName = "left";
    return i;
}

// The responder on the GVCP port; another program may hold the port for a moment (the lock
// only orders the tests of this build), so binding is retried for a while.
std::unique_ptr<Responder> OnGvcpPort() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto r = std::make_unique<Responder>(proto::kGvcpPort);
        if (r->Running() || std::chrono::steady_clock::now() > end) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

class DiscoveryTest : public testing::Test {
protected:
    void SetUp() override {
        responder_ = OnGvcpPort();
        if (!responder_->Running()) GTEST_SKIP() << "another program holds 127.0.0.1:3956";
        SetInfo(Info("GX-2448", "SN0042"));
        Messages::Instance().Clear();
    }
    void TearDown() override {
        for (uint8_t n = 1; n <= 3; ++n)
            GEV_CloseDevice(n);
    }
    void SetInfo(const proto::DiscoveryInfo& info) {
        responder_->WithDevice([&](MemoryDevice& d) {
            d.info = info;
            return 0;
        });
    }
    GEV_STATUS Discover(uint32_t passes = 1) { return GEV_Discovery(table_.get(), 0, 200, passes); }
    // The record as the plug-in builds it: words and text at fixed bytes of the raw entry.
    GEV_DEVICE_RECORD RecordOf(int index) const {
        const auto* raw = reinterpret_cast<const uint8_t*>(&table_->entries[index]);
        GEV_DEVICE_RECORD r{};
        std::memcpy(&r.ipAddress, raw + 0, 4);
        std::memcpy(&r.hostAddress, raw + 100, 4);
        std::memcpy(&r.hostMask, raw + 104, 4);
        std::memcpy(r.endpoint, raw + 124, 32);
        return r;
    }

    std::unique_ptr<Responder> responder_;
    std::unique_ptr<GEV_DEVICE_TABLE> table_ = std::make_unique<GEV_DEVICE_TABLE>();
};

TEST_F(DiscoveryTest, FindsTheDeviceWithEveryField) {
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    ASSERT_EQ(table_->count, 1);
    // A copy at natural alignment: the table packs its entries, and the macros take references.
    alignas(8) const GEV_DEVICE_ENTRY e = table_->entries[0];
    EXPECT_EQ(e.ipAddress, kLoopback);
    EXPECT_EQ(e.subnetMask, 0xFF000000u);
    EXPECT_EQ(e.gateway, 0x7F0000FEu);
    EXPECT_TRUE(std::equal(kMac, kMac + 6, e.mac));
    EXPECT_EQ(e.specMajor, 2);
    EXPECT_EQ(e.specMinor, 0);
    EXPECT_EQ(e.gvcpPort, proto::kGvcpPort);
    EXPECT_EQ(e.deviceMode, 0x80000001u);
    EXPECT_EQ(e.ipConfig, 0x80000006u);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_STREQ(e.name, "GX-2448 SN0042");
    EXPECT_EQ(e.hostAddress, kLoopback);
    EXPECT_EQ(e.hostMask, 0xFF000000u);
    EXPECT_NE(e.hostIndex, 0u);
    EXPECT_STREQ(e.endpoint, "127.0.0.1");
    EXPECT_STREQ(e.interfaceName, "lo");
    EXPECT_STREQ(e.manufacturer, "Orvane");
    EXPECT_STREQ(e.model, "GX-2448");
    EXPECT_STREQ(e.version, "1.4.2");
    EXPECT_STREQ(e.manufacturerInfo, "line 3");
    EXPECT_STREQ(e.serialNumber, "SN0042");
    EXPECT_STREQ(e.userName, "left");
    EXPECT_STREQ(e.macText, "00:11:22:AA:BB:CC");
    // Asked with the broadcast-acknowledge flag and a request id.
    const auto seen = responder_->Commands();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].command, proto::kDiscoveryCmd);
    EXPECT_EQ(seen[0].flags, proto::kFlagAckRequired | proto::kFlagBroadcastAck);
    EXPECT_NE(seen[0].requestId, 0);
}

// The display name: "<model> <serial>" trimmed; outside the interface's subnet the note
// " (needs Force IP)" always fits and the front part is cut.
struct NameCase {
    const char* name;
    std::string model, serial;
    uint32_t ip;
    std::string expected;
};

class Names : public DiscoveryTest, public testing::WithParamInterface<NameCase> {};

TEST_P(Names, FollowTheRule) {
    SetInfo(Info(GetParam().model, GetParam().serial, GetParam().ip));
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    ASSERT_EQ(table_->count, 1);
    // A copy at natural alignment: the table packs its entries, and the macros take references.
    alignas(8) const GEV_DEVICE_ENTRY e = table_->entries[0];
    EXPECT_EQ(std::string(e.name), GetParam().expected);
    EXPECT_LT(strnlen(e.name, sizeof e.name), sizeof e.name);
    EXPECT_EQ((e.flags & GEV_ENTRY_OUTSIDE_SUBNET) != 0, GetParam().ip != kLoopback);
    EXPECT_EQ(e.ipAddress, GetParam().ip);
    EXPECT_STREQ(e.endpoint, "127.0.0.1"); // where it answered
}

const std::string k31(31, 'M');
const std::string k15(15, 'S');

INSTANTIATE_TEST_SUITE_P(
    Devices, Names,
    testing::Values(NameCase{"Plain", "GX-2448", "SN0042", kLoopback, "GX-2448 SN0042"},
                    NameCase{"Blanks", "  GX-2448 ", " SN0042  ", kLoopback, "GX-2448 SN0042"},
                    NameCase{"NoSerial", "GX-2448", "", kLoopback, "GX-2448"},
                    NameCase{"NoModel", "", "SN0042", kLoopback, "SN0042"},
                    NameCase{"Nameless", "", " ", kLoopback, "00:11:22:AA:BB:CC"},
                    NameCase{"LongestFits", k31, k15, kLoopback, k31 + " " + k15},
                    NameCase{"Outside", "GX-2448", "SN0042", kForeign,
                             "GX-2448 SN0042 (needs Force IP)"},
                    NameCase{"OutsideLongIsCut", k31, k15, kForeign,
                             k31 + " " + k15.substr(0, 14) + " (needs Force IP)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, EveryDeviceOnceOverPassesAndRepeatedAnswers) {
    responder_->SetScript(
        [](const proto::Command& c, MemoryDevice& d) -> std::optional<std::vector<Packet>> {
            if (c.header.command != proto::kDiscoveryCmd) return std::nullopt;
            auto a = d.Answer(c);
            a.push_back(a[0]);
            return a;
        });
    ASSERT_EQ(Discover(3), GEV_STATUS_SUCCESS);
    EXPECT_EQ(table_->count, 1);
    size_t asked = 0;
    std::set<uint16_t> ids;
    for (const Seen& s : responder_->Commands())
        if (s.command == proto::kDiscoveryCmd) {
            ++asked;
            ids.insert(s.requestId);
        }
    EXPECT_EQ(asked, 3u);
    EXPECT_EQ(ids.size(), 3u);
}

// Answers that are not a discovery acknowledge for this request leave the table empty.
struct BadAnswer {
    const char* name;
    std::function<Bytes(const proto::Command&, MemoryDevice&)> answer;
};

class BadAnswers : public DiscoveryTest, public testing::WithParamInterface<BadAnswer> {};

TEST_P(BadAnswers, AreIgnored) {
    auto answer = GetParam().answer;
    responder_->SetScript(
        [answer](const proto::Command& c, MemoryDevice& d) -> std::optional<std::vector<Packet>> {
            if (c.header.command != proto::kDiscoveryCmd) return std::nullopt;
            return std::vector<Packet>{{answer(c, d)}};
        });
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    EXPECT_EQ(table_->count, 0);
}

Bytes Payload(MemoryDevice& d) {
    return proto::EncodeDiscoveryAck(d.info);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswers,
    testing::Values(BadAnswer{"OtherRequestId",
                              [](const proto::Command& c, MemoryDevice& d) {
                                  return proto::EncodeAck(
                                      0, proto::kDiscoveryAck,
                                      static_cast<uint16_t>(c.header.requestId + 1), Payload(d));
                              }},
                    BadAnswer{"OtherAnswer",
                              [](const proto::Command& c, MemoryDevice& d) {
                                  return proto::EncodeAck(0, proto::kReadRegAck, c.header.requestId,
                                                          Payload(d));
                              }},
                    BadAnswer{"ErrorStatus",
                              [](const proto::Command& c, MemoryDevice& d) {
                                  return proto::EncodeAck(GEV_STATUS_BUSY, proto::kDiscoveryAck,
                                                          c.header.requestId, Payload(d));
                              }},
                    BadAnswer{"ShortPayload",
                              [](const proto::Command& c, MemoryDevice& d) {
                                  Bytes p = Payload(d);
                                  p.resize(200);
                                  return proto::EncodeAck(0, proto::kDiscoveryAck,
                                                          c.header.requestId, p);
                              }},
                    BadAnswer{"LengthBeyondTheBytes",
                              [](const proto::Command& c, MemoryDevice& d) {
                                  Bytes b = proto::EncodeAck(0, proto::kDiscoveryAck,
                                                             c.header.requestId, Payload(d));
                                  b.resize(100);
                                  return b;
                              }},
                    BadAnswer{"Garbage",
                              [](const proto::Command&, MemoryDevice&) {
                                  return Bytes{1, 2, 3};
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

// The interface limit: with no interface of the host named, nothing is asked at all.
TEST_F(DiscoveryTest, AskOnlyTheInterfacesNamed) {
    const std::string saved =
        std::getenv("TARSEL_GEV_INTERFACES") ? std::getenv("TARSEL_GEV_INTERFACES") : "";
    ASSERT_EQ(saved, "lo"); // the test's environment
    for (const auto& i : gev::DiscoveryInterfaces())
        EXPECT_EQ(i.name, "lo");
    setenv("TARSEL_GEV_INTERFACES", "no-such-interface, lo", 1);
    auto both = gev::DiscoveryInterfaces();
    ASSERT_EQ(both.size(), 1u);
    EXPECT_TRUE(both[0].loopback);
    setenv("TARSEL_GEV_INTERFACES", "no-such-interface", 1);
    EXPECT_TRUE(gev::DiscoveryInterfaces().empty());
    const GEV_STATUS s = Discover();
    setenv("TARSEL_GEV_INTERFACES", saved.c_str(), 1);
    ASSERT_EQ(s, GEV_STATUS_SUCCESS);
    EXPECT_EQ(table_->count, 0);
    EXPECT_TRUE(responder_->Commands().empty());
}

TEST_F(DiscoveryTest, NoDeviceGivesAnEmptyTable) {
    responder_.reset();
    table_->count = 77;
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    EXPECT_EQ(table_->count, 0);
    EXPECT_EQ(GEV_Discovery(nullptr, 0, 200, 1), GEV_STATUS_INVALID_ARGUMENT);
}

TEST_F(DiscoveryTest, ForceIpReachesTheDeviceWithItsMac) {
    std::optional<proto::ForceIp> got;
    auto gotMutex = std::make_shared<std::mutex>();
    responder_->SetScript([&got, gotMutex](const proto::Command& c,
                                           MemoryDevice&) -> std::optional<std::vector<Packet>> {
        if (c.header.command != proto::kForceIpCmd) return std::nullopt;
        auto f = proto::DecodeForceIp(c.payload);
        if (!f || !std::equal(kMac, kMac + 6, f->mac)) return std::vector<Packet>{};
        std::lock_guard lock(*gotMutex);
        got = f;
        return std::vector<Packet>{
            {proto::EncodeAck(0, proto::kForceIpAck, c.header.requestId, {})}};
    });
    EXPECT_EQ(GEV_ForceIp(kMac, kLoopback, 0xC0A80505, 0xFFFFFF00, 0xC0A80501), GEV_STATUS_SUCCESS);
    {
        std::lock_guard lock(*gotMutex);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->ip, 0xC0A80505u);
        EXPECT_EQ(got->mask, 0xFFFFFF00u);
        EXPECT_EQ(got->gateway, 0xC0A80501u);
    }
    const uint8_t other[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCD};
    EXPECT_EQ(GEV_ForceIp(other, kLoopback, 0xC0A80505, 0xFFFFFF00, 0), GEV_STATUS_NOT_FOUND);
    EXPECT_EQ(GEV_ForceIp(kMac, 0x0AC8C8C8, 0xC0A80505, 0xFFFFFF00, 0),
              GEV_STATUS_INVALID_ARGUMENT); // no such interface
    EXPECT_EQ(GEV_ForceIp(nullptr, kLoopback, 1, 2, 3), GEV_STATUS_INVALID_ARGUMENT);
}

TEST_F(DiscoveryTest, ForceIpRefusedByTheDevice) {
    responder_->SetScript([](const proto::Command& c,
                             MemoryDevice&) -> std::optional<std::vector<Packet>> {
        if (c.header.command != proto::kForceIpCmd) return std::nullopt;
        return std::vector<Packet>{{proto::EncodeAck(GEV_STATUS_INVALID_PARAMETER,
                                                     proto::kForceIpAck, c.header.requestId, {})}};
    });
    EXPECT_EQ(GEV_ForceIp(kMac, kLoopback, 0, 0, 0), GEV_STATUS_INVALID_PARAMETER);
}

TEST_F(DiscoveryTest, DeviceNumbersComeFromTheLastDiscovery) {
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    ASSERT_EQ(table_->count, 1);
    const GEV_DEVICE_RECORD record = RecordOf(0);
    EXPECT_EQ(GEV_OpenDevice(0, &record, nullptr, 0, 1), GEV_STATUS_INVALID_DEVICE);
    EXPECT_EQ(GEV_OpenDevice(2, &record, nullptr, 0, 1), GEV_STATUS_INVALID_DEVICE);
    EXPECT_EQ(GEV_OpenDevice(1, nullptr, nullptr, 0, 1), GEV_STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(GEV_OpenDevice(1, &record, Messages::Capture, 0, 1), GEV_STATUS_SUCCESS);
    EXPECT_EQ(GEV_OpenDevice(1, &record, nullptr, 0, 1), GEV_STATUS_ALREADY_OPEN);
    EXPECT_EQ(responder_->WithDevice([](MemoryDevice& d) { return d.Word(proto::reg::Ccp); }),
              proto::kCcpControl);
    ASSERT_EQ(GEV_CloseDevice(1), GEV_STATUS_SUCCESS);
    EXPECT_EQ(responder_->WithDevice([](MemoryDevice& d) { return d.Word(proto::reg::Ccp); }), 0u);
    EXPECT_EQ(GEV_CloseDevice(1), GEV_STATUS_INVALID_DEVICE);

    // A discovery that finds nothing leaves no number to open.
    responder_->SetScript(
        [](const proto::Command& c, MemoryDevice&) -> std::optional<std::vector<Packet>> {
            if (c.header.command == proto::kDiscoveryCmd) return std::vector<Packet>{};
            return std::nullopt;
        });
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    EXPECT_EQ(GEV_OpenDevice(1, &record, nullptr, 0, 1), GEV_STATUS_INVALID_DEVICE);
}

TEST_F(DiscoveryTest, OpenConnectsToTheEndpointTheRecordNames) {
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    ASSERT_EQ(table_->count, 1);
    Responder elsewhere; // an emulated camera's kind of endpoint: a free port
    ASSERT_TRUE(elsewhere.Running());
    GEV_DEVICE_RECORD record = RecordOf(0);
    std::snprintf(record.endpoint, sizeof record.endpoint, "127.0.0.1:%u", elsewhere.Port());
    ASSERT_EQ(GEV_OpenDevice(1, &record, nullptr, 0, 2), GEV_STATUS_SUCCESS);
    EXPECT_EQ(elsewhere.WithDevice([](MemoryDevice& d) { return d.Word(proto::reg::Ccp); }),
              proto::kCcpExclusive);
    EXPECT_EQ(responder_->WithDevice([](MemoryDevice& d) { return d.Word(proto::reg::Ccp); }), 0u);
    EXPECT_EQ(GEV_CloseDevice(1), GEV_STATUS_SUCCESS);
}

TEST_F(DiscoveryTest, OneOpenOfANumberAtATime) {
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    ASSERT_EQ(table_->count, 1);
    const GEV_DEVICE_RECORD record = RecordOf(0);
    GEV_STATUS results[4] = {};
    {
        std::vector<std::thread> threads;
        for (auto& r : results)
            threads.emplace_back([&record, &r] { r = GEV_OpenDevice(1, &record, nullptr, 0, 1); });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(std::count(std::begin(results), std::end(results), GEV_STATUS_SUCCESS), 1);
    EXPECT_EQ(std::count(std::begin(results), std::end(results), GEV_STATUS_ALREADY_OPEN), 3);
}

TEST_F(DiscoveryTest, CallsOnAnOpenDevice) {
    const std::string xml = "<RegisterDescription/>";
    responder_->WithDevice([&](MemoryDevice& d) {
        d.SetText(proto::reg::FirstUrl, "Local:t.xml;30000;16");
        d.SetText(0x30000, xml);
        d.SetWord(0x4000, 0x01020304);
        return 0;
    });
    ASSERT_EQ(Discover(), GEV_STATUS_SUCCESS);
    const GEV_DEVICE_RECORD record = RecordOf(0);
    uint32_t value = 0;
    EXPECT_EQ(GEV_ReadRegister(1, 0x4000, 1, &value), GEV_STATUS_INVALID_DEVICE);
    ASSERT_EQ(GEV_OpenDevice(1, &record, Messages::Capture, 0, 1), GEV_STATUS_SUCCESS);
    EXPECT_EQ(GEV_SetMessageMask(1, 15), GEV_STATUS_SUCCESS);
    EXPECT_EQ(GEV_SetMessageMask(2, 15), GEV_STATUS_INVALID_DEVICE);

    ASSERT_EQ(GEV_ReadRegister(1, 0x4000, 1, &value), GEV_STATUS_SUCCESS);
    EXPECT_EQ(value, 0x01020304u);
    const uint32_t two[2] = {5, 6};
    ASSERT_EQ(GEV_WriteRegister(1, 0x4000, 2, two), GEV_STATUS_SUCCESS);
    uint8_t bytes[8];
    ASSERT_EQ(GEV_ReadMemory(1, 0x4000, 8, bytes), GEV_STATUS_SUCCESS);
    EXPECT_EQ(Get32(bytes, 4), 6u); // as the bytes lie in the device: big-endian
    ASSERT_EQ(GEV_WriteMemory(1, 0x4001, 2, "\xAA\xBB"), GEV_STATUS_SUCCESS);
    EXPECT_EQ(responder_->WithDevice([](MemoryDevice& d) { return d.Word(0x4000); }), 0x00AABB05u);
    EXPECT_EQ(GEV_ReadRegister(1, 0x4000, 1, nullptr), GEV_STATUS_INVALID_ARGUMENT);

    uint32_t length = 0;
    ASSERT_EQ(GEV_GetXmlLength(1, &length), GEV_STATUS_SUCCESS);
    EXPECT_EQ(length, xml.size());
    EXPECT_EQ(GEV_GetXmlLength(1, nullptr), GEV_STATUS_INVALID_ARGUMENT);
    std::string text(length + 1, '#');
    EXPECT_EQ(GEV_GetXml(1, text.data(), length - 1), GEV_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(GEV_GetXml(1, nullptr, length), GEV_STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(GEV_GetXml(1, text.data(), length), GEV_STATUS_SUCCESS);
    EXPECT_EQ(text, xml + "#"); // no NUL added

    // Stream calls before a stream channel is open.
    GEV_IMAGE_INFO info{};
    uint8_t index = 0;
    GEV_STREAM_STATISTICS stats{};
    uint32_t packetSize = 0;
    uint8_t buffer[16];
    EXPECT_EQ(GEV_WaitImage(1, &info, &index, 10), GEV_STATUS_STREAM_NOT_OPEN);
    EXPECT_EQ(GEV_StartAcquisition(1, 0, 16), GEV_STATUS_STREAM_NOT_OPEN);
    EXPECT_EQ(GEV_StopAcquisition(1), GEV_STATUS_STREAM_NOT_OPEN);
    EXPECT_EQ(GEV_ReleaseImage(1, 0), GEV_STATUS_STREAM_NOT_OPEN);
    EXPECT_EQ(GEV_GetStreamStatistics(1, &stats), GEV_STATUS_STREAM_NOT_OPEN);
    EXPECT_EQ(GEV_SetPacketDelay(1, 0), GEV_STATUS_STREAM_NOT_OPEN);
    EXPECT_EQ(GEV_StreamSetup(1, &packetSize, 500, 20000, 1), GEV_STATUS_STREAM_NOT_OPEN);
    EXPECT_EQ(GEV_RegisterBuffer(1, 0, buffer, sizeof buffer), GEV_STATUS_STREAM_NOT_OPEN);
    EXPECT_EQ(GEV_CloseStreamChannel(1), GEV_STATUS_STREAM_NOT_OPEN);

    ASSERT_EQ(GEV_CloseDevice(1), GEV_STATUS_SUCCESS);
    EXPECT_EQ(GEV_ReadRegister(1, 0x4000, 1, &value), GEV_STATUS_INVALID_DEVICE);
    EXPECT_EQ(GEV_GetXmlLength(1, &length), GEV_STATUS_INVALID_DEVICE);
    EXPECT_EQ(GEV_WaitImage(1, &info, &index, 10), GEV_STATUS_INVALID_DEVICE);
    EXPECT_EQ(GEV_OpenStreamChannel(1, kLoopback, 0, 0), GEV_STATUS_INVALID_DEVICE);
    EXPECT_EQ(GEV_CloseStreamChannel(1), GEV_STATUS_INVALID_DEVICE);
}

} // namespace
