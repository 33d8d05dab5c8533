// The control channel against a scripted device on 127.0.0.1: privilege, request ids, retries,
// acknowledges that lie, the split of long accesses, the heartbeat, a device that goes away,
// and the description through the first URL.
#include "responder.h"

#include "sdk/gev/device.h"
#include "sim/zip_archive.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using namespace gevtest;
using gev::Control;

constexpr uint32_t kTestRegister = 0x0D08;    // answered by the script in the fault cases
constexpr uint32_t kFileAddress = 0x00020000; // where the tests put descriptions
constexpr auto kBound = std::chrono::seconds(5);

gev::Endpoint EndpointOf(const Responder& r) {
    return {kLoopback, r.Port(), kLoopback};
}

class ControlTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(responder_.Running());
        Messages::Instance().Clear();
    }
    void Open() {
        ASSERT_EQ(Control::Open(EndpointOf(responder_), 1, Messages::Capture, &control_),
                  GEV_STATUS_SUCCESS)
            << Messages::Instance().All();
        control_->SetMessageMask(GEV_MSG_ERROR | GEV_MSG_WARNING | GEV_MSG_INFO);
    }
    Responder responder_;
    std::unique_ptr<Control> control_;
};

TEST_F(ControlTest, OpenTakesPrivilegeAndCloseReleasesIt) {
    Open();
    EXPECT_EQ(responder_.WithDevice([](MemoryDevice& d) { return d.Word(proto::reg::Ccp); }),
              proto::kCcpControl);
    EXPECT_FALSE(control_->Lost());
    EXPECT_EQ(control_->Peer().devicePort, responder_.Port());
    control_.reset();
    EXPECT_EQ(responder_.WithDevice([](MemoryDevice& d) { return d.Word(proto::reg::Ccp); }), 0u);
    const auto seen = responder_.Commands();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().command, proto::kWriteRegCmd);
}

TEST_F(ControlTest, ExclusiveAccessWritesTheExclusiveBit) {
    ASSERT_EQ(Control::Open(EndpointOf(responder_), 2, Messages::Capture, &control_),
              GEV_STATUS_SUCCESS);
    EXPECT_EQ(responder_.WithDevice([](MemoryDevice& d) { return d.Word(proto::reg::Ccp); }),
              proto::kCcpExclusive);
}

// How a device may refuse or fail an open.
struct OpenCase {
    const char* name;
    uint32_t access;
    Script script;
    GEV_STATUS expected;
};

class OpenRefused : public testing::TestWithParam<OpenCase> {};

bool IsCcpWrite(const proto::Command& c) {
    return c.header.command == proto::kWriteRegCmd && c.payload.size() >= 4 &&
           Get32(c.payload, 0) == proto::reg::Ccp;
}

TEST_P(OpenRefused, GivesItsStatus) {
    Responder responder;
    ASSERT_TRUE(responder.Running());
    responder.SetScript(GetParam().script);
    std::unique_ptr<Control> control;
    EXPECT_EQ(Control::Open(EndpointOf(responder), GetParam().access, nullptr, &control),
              GetParam().expected);
    EXPECT_EQ(control, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, OpenRefused,
    testing::Values(
        OpenCase{"PrivilegeDenied", 1,
                 [](const proto::Command& c, MemoryDevice&) -> std::optional<std::vector<Packet>> {
                     if (!IsCcpWrite(c)) return std::nullopt;
                     return std::vector<Packet>{{proto::EncodeAck(
                         GEV_STATUS_ACCESS_DENIED, proto::kWriteRegAck, c.header.requestId, {})}};
                 },
                 GEV_STATUS_ACCESS_REFUSED},
        // Some devices ignore a privilege request from a second host instead of refusing it.
        OpenCase{"PrivilegeWriteIgnored", 1,
                 [](const proto::Command& c, MemoryDevice&) -> std::optional<std::vector<Packet>> {
                     if (!IsCcpWrite(c)) return std::nullopt;
                     return std::vector<Packet>{};
                 },
                 GEV_STATUS_ACCESS_REFUSED},
        OpenCase{"NeverAnswers", 1,
                 [](const proto::Command&, MemoryDevice&) -> std::optional<std::vector<Packet>> {
                     return std::vector<Packet>{};
                 },
                 GEV_STATUS_NO_ANSWER},
        OpenCase{
            "AnswersFromAnotherPort", 1,
            [](const proto::Command& c, MemoryDevice& d) -> std::optional<std::vector<Packet>> {
                auto answer = d.Answer(c);
                for (auto& p : answer)
                    p.fromOtherPort = true;
                return answer;
            },
            GEV_STATUS_NO_ANSWER},
        OpenCase{"NoAccessMode", 0, nullptr, GEV_STATUS_INVALID_ARGUMENT},
        OpenCase{"UnknownAccessMode", 3, nullptr, GEV_STATUS_INVALID_ARGUMENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControlOpen, NoDeviceAtTheAddress) {
    // A port nothing listens on: the kernel's refusals count as no answer.
    uint16_t port;
    {
        Responder closed;
        port = closed.Port();
    }
    std::unique_ptr<Control> control;
    EXPECT_EQ(Control::Open({kLoopback, port, kLoopback}, 1, nullptr, &control),
              GEV_STATUS_NO_ANSWER);
    EXPECT_EQ(Control::Open({kLoopback, port, 0x0A0B0C0D}, 1, nullptr, &control),
              GEV_STATUS_SOCKET_ERROR); // not an address of this host
    EXPECT_EQ(Control::Open({0, port, kLoopback}, 1, nullptr, &control),
              GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(Control::Open({kLoopback, port, kLoopback}, 1, nullptr, nullptr),
              GEV_STATUS_INVALID_ARGUMENT);
}

// Acknowledges that a read must not accept, and ones it must wait through.
struct AnswerCase {
    const char* name;
    bool memoryRead; // READMEM of 4 bytes at kTestRegister, else READREG of it
    std::function<std::vector<Packet>(const proto::Command&, MemoryDevice&)> answer;
    GEV_STATUS expected;
};

class Answers : public ControlTest, public testing::WithParamInterface<AnswerCase> {};

bool TouchesTestRegister(const proto::Command& c) {
    return (c.header.command == proto::kReadRegCmd || c.header.command == proto::kReadMemCmd) &&
           c.payload.size() >= 4 && Get32(c.payload, 0) == kTestRegister;
}

TEST_P(Answers, AreJudged) {
    Open();
    responder_.WithDevice([](MemoryDevice& d) {
        d.SetWord(kTestRegister, 0x12345678);
        return 0;
    });
    auto answer = GetParam().answer;
    responder_.SetScript(
        [answer](const proto::Command& c, MemoryDevice& d) -> std::optional<std::vector<Packet>> {
            if (!TouchesTestRegister(c)) return std::nullopt;
            return answer(c, d);
        });
    uint32_t value = 0;
    uint8_t bytes[4] = {};
    const GEV_STATUS s = GetParam().memoryRead ? control_->ReadMemory(kTestRegister, 4, bytes)
                                               : control_->ReadRegisters(kTestRegister, 1, &value);
    EXPECT_EQ(s, GetParam().expected) << Messages::Instance().All();
    if (s == GEV_STATUS_SUCCESS) {
        if (GetParam().memoryRead) value = Get32(bytes, 0);
        EXPECT_EQ(value, 0x12345678u);
    }
    // A device that stopped answering is lost: later commands fail at once, unsent.
    if (s == GEV_STATUS_NO_ANSWER) {
        EXPECT_TRUE(control_->Lost());
        EXPECT_TRUE(Messages::Instance().HasError("lost"));
        const size_t sent = responder_.Commands().size();
        EXPECT_EQ(control_->ReadRegisters(proto::reg::Ccp, 1, &value), GEV_STATUS_DEVICE_LOST);
        EXPECT_EQ(control_->WriteMemory(kFileAddress, 4, bytes), GEV_STATUS_DEVICE_LOST);
        EXPECT_EQ(responder_.Commands().size(), sent);
    } else {
        EXPECT_FALSE(control_->Lost());
    }
}

Bytes WithId(uint16_t status, uint16_t answer, uint16_t id, Bytes payload) {
    return proto::EncodeAck(status, answer, id, payload);
}

Bytes Value(uint32_t v) {
    Bytes b(4);
    Put32(b, 0, v);
    return b;
}

Bytes MemoryAnswer(uint32_t address, const Bytes& data) {
    Bytes b(4 + data.size());
    Put32(b, 0, address);
    std::copy(data.begin(), data.end(), b.begin() + 4);
    return b;
}

using Cmd = const proto::Command&;
using Dev = MemoryDevice&;

INSTANTIATE_TEST_SUITE_P(
    Acknowledges, Answers,
    testing::Values(
        AnswerCase{"Good", false, [](Cmd c, Dev d) { return d.Answer(c); }, GEV_STATUS_SUCCESS},
        AnswerCase{"ShortAck", false,
                   [](Cmd, Dev) {
                       return std::vector<Packet>{{Bytes{0, 0, 0, 0x81, 0, 4}}};
                   },
                   GEV_STATUS_WRONG_ACK},
        AnswerCase{"LengthBeyondTheBytes", false,
                   [](Cmd c, Dev) {
                       Bytes b = WithId(0, proto::kReadRegAck, c.header.requestId, Value(1));
                       b[5] = 8; // claims two values, carries one
                       return std::vector<Packet>{{b}};
                   },
                   GEV_STATUS_WRONG_ACK},
        AnswerCase{"WrongAnswerCode", false,
                   [](Cmd c, Dev) {
                       return std::vector<Packet>{
                           {WithId(0, proto::kWriteRegAck, c.header.requestId, Value(1))}};
                   },
                   GEV_STATUS_WRONG_ACK},
        AnswerCase{"NoValues", false,
                   [](Cmd c, Dev) {
                       return std::vector<Packet>{
                           {WithId(0, proto::kReadRegAck, c.header.requestId, {})}};
                   },
                   GEV_STATUS_WRONG_ACK},
        AnswerCase{"OversizeDatagram", false,
                   [](Cmd c, Dev) {
                       Bytes b = WithId(0, proto::kReadRegAck, c.header.requestId, Bytes(4000));
                       return std::vector<Packet>{{b}};
                   },
                   GEV_STATUS_WRONG_ACK},
        AnswerCase{"DeviceError", false,
                   [](Cmd c, Dev) {
                       return std::vector<Packet>{
                           {WithId(GEV_STATUS_INVALID_ADDRESS, proto::kReadRegAck,
                                   c.header.requestId, {})}};
                   },
                   GEV_STATUS_INVALID_ADDRESS},
        AnswerCase{"OtherIdsPassedOver", false,
                   [](Cmd c, Dev d) {
                       const uint16_t id = c.header.requestId;
                       std::vector<Packet> p{
                           {WithId(0, proto::kReadRegAck, static_cast<uint16_t>(id - 1), Value(7))},
                           {WithId(0, proto::kReadRegAck, static_cast<uint16_t>(id + 1), Value(8))},
                           {Bytes{0x80, 0x06, 0, 0x81, 0xFF, 0xFF,
                                  static_cast<uint8_t>((id + 9) >> 8),
                                  static_cast<uint8_t>(id + 9)}}}; // malformed, another id
                       for (auto& a : d.Answer(c))
                           p.push_back(a);
                       return p;
                   },
                   GEV_STATUS_SUCCESS},
        AnswerCase{"OnlyOtherIds", false,
                   [](Cmd c, Dev) {
                       return std::vector<Packet>{
                           {WithId(0, proto::kReadRegAck,
                                   static_cast<uint16_t>(c.header.requestId + 1), Value(1))}};
                   },
                   GEV_STATUS_NO_ANSWER},
        AnswerCase{"FromAnotherPort", false,
                   [](Cmd c, Dev d) {
                       auto a = d.Answer(c);
                       a[0].fromOtherPort = true;
                       return a;
                   },
                   GEV_STATUS_NO_ANSWER},
        AnswerCase{"Silent", false, [](Cmd, Dev) { return std::vector<Packet>{}; },
                   GEV_STATUS_NO_ANSWER},
        // The device asks for more time: the host keeps waiting past its usual time-out
        // without sending the command again (Retries below counts the commands).
        AnswerCase{"PendingThenAnswer", false,
                   [](Cmd c, Dev d) {
                       std::vector<Packet> p{{WithId(0, proto::kPendingAck, c.header.requestId,
                                                     Bytes{0, 0, 0x01, 0x90})}}; // 400 ms
                       auto a = d.Answer(c);
                       a[0].delayMs = 350;
                       p.push_back(a[0]);
                       return p;
                   },
                   GEV_STATUS_SUCCESS},
        AnswerCase{"PendingWithoutTime", false,
                   [](Cmd c, Dev) {
                       return std::vector<Packet>{
                           {WithId(0, proto::kPendingAck, c.header.requestId, Bytes{0, 0})}};
                   },
                   GEV_STATUS_WRONG_ACK},
        AnswerCase{"MemoryGood", true, [](Cmd c, Dev d) { return d.Answer(c); },
                   GEV_STATUS_SUCCESS},
        AnswerCase{"MemoryMoreBytesThanAsked", true,
                   [](Cmd c, Dev) {
                       return std::vector<Packet>{
                           {WithId(0, proto::kReadMemAck, c.header.requestId,
                                   MemoryAnswer(kTestRegister, Bytes{0x12, 0x34, 0x56, 0x78, 0}))}};
                   },
                   GEV_STATUS_WRONG_ACK},
        AnswerCase{"MemoryFewerBytesThanAsked", true,
                   [](Cmd c, Dev) {
                       return std::vector<Packet>{
                           {WithId(0, proto::kReadMemAck, c.header.requestId,
                                   MemoryAnswer(kTestRegister, Bytes{0x12, 0x34}))}};
                   },
                   GEV_STATUS_WRONG_ACK},
        AnswerCase{"MemoryOtherAddress", true,
                   [](Cmd c, Dev) {
                       return std::vector<Packet>{{WithId(
                           0, proto::kReadMemAck, c.header.requestId,
                           MemoryAnswer(kTestRegister + 4, Bytes{0x12, 0x34, 0x56, 0x78}))}};
                   },
                   GEV_STATUS_WRONG_ACK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlTest, PendingAcknowledgesAreBounded) {
    Open();
    // "Pending" for a minute, again and again: the command still ends.
    responder_.SetScript([](Cmd c, Dev) -> std::optional<std::vector<Packet>> {
        if (!TouchesTestRegister(c)) return std::nullopt;
        return std::vector<Packet>{
            {WithId(0, proto::kPendingAck, c.header.requestId, Bytes{0, 0, 0xEA, 0x60})}};
    });
    uint32_t value;
    EXPECT_EQ(control_->ReadRegisters(kTestRegister, 1, &value), GEV_STATUS_NO_ANSWER);
}

TEST_F(ControlTest, RetriesKeepTheRequestIdAndIdsNeverRepeatOrReachZero) {
    Open();
    responder_.ClearCommands();
    // The first try of every command is lost on the way.
    responder_.SetScript([seen = std::make_shared<std::set<uint16_t>>()](
                             Cmd c, Dev) -> std::optional<std::vector<Packet>> {
        if (!TouchesTestRegister(c)) return std::nullopt;
        if (seen->insert(c.header.requestId).second) return std::vector<Packet>{};
        return std::nullopt;
    });
    uint32_t value;
    ASSERT_EQ(control_->ReadRegisters(kTestRegister, 1, &value), GEV_STATUS_SUCCESS);
    ASSERT_EQ(control_->ReadRegisters(kTestRegister, 1, &value), GEV_STATUS_SUCCESS);
    std::vector<uint16_t> ids;
    for (const Seen& s : responder_.Commands())
        if (s.command == proto::kReadRegCmd && Get32(s.payload, 0) == kTestRegister)
            ids.push_back(s.requestId);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[2], ids[3]);
    EXPECT_NE(ids[0], ids[2]);

    // Past 65535 the ids go on at 1.
    responder_.SetScript(nullptr);
    responder_.ClearCommands();
    std::vector<uint32_t> block(67 * 1000);
    for (int i = 0; i < 66; ++i)
        ASSERT_EQ(control_->ReadRegisters(0, static_cast<uint32_t>(block.size()), block.data()),
                  GEV_STATUS_SUCCESS);
    const auto seen = responder_.Commands();
    bool wrapped = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_NE(seen[i].requestId, 0) << i;
        if (i == 0) continue;
        const uint16_t expected =
            seen[i - 1].requestId == 0xFFFF ? 1 : static_cast<uint16_t>(seen[i - 1].requestId + 1);
        if (seen[i - 1].requestId == 0xFFFF) wrapped = true;
        ASSERT_EQ(seen[i].requestId, expected) << i;
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(ControlTest, RegisterAccessIsSplitIntoCommandsOfAtMost67) {
    Open();
    responder_.ClearCommands();
    std::vector<uint32_t> values(150);
    for (uint32_t i = 0; i < values.size(); ++i)
        values[i] = 0xA0000000 + i;
    ASSERT_EQ(control_->WriteRegisters(0x4000, 150, values.data()), GEV_STATUS_SUCCESS);
    std::vector<uint32_t> back(150);
    ASSERT_EQ(control_->ReadRegisters(0x4000, 150, back.data()), GEV_STATUS_SUCCESS);
    EXPECT_EQ(back, values);
    std::vector<size_t> writes, reads;
    for (const Seen& s : responder_.Commands()) {
        if (s.command == proto::kWriteRegCmd) writes.push_back(s.payload.size() / 8);
        if (s.command == proto::kReadRegCmd && Get32(s.payload, 0) >= 0x4000)
            reads.push_back(s.payload.size() / 4);
    }
    EXPECT_EQ(writes, (std::vector<size_t>{67, 67, 16}));
    EXPECT_EQ(reads, (std::vector<size_t>{67, 67, 16}));
    EXPECT_EQ(responder_.WithDevice([](Dev d) { return d.Word(0x4000 + 4 * 149); }), 0xA0000095);

    uint32_t v;
    EXPECT_EQ(control_->ReadRegisters(0x4002, 1, &v), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(control_->ReadRegisters(0x4000, 0, &v), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(control_->WriteRegisters(0x4000, 1, nullptr), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(control_->ReadRegisters(0xFFFFFFFC, 2, values.data()), GEV_STATUS_INVALID_ARGUMENT);
}

// Memory access at any address and length: every command the device sees is aligned and at
// most 536 bytes, the caller gets exactly its bytes, and a write leaves its neighbours alone.
struct Range {
    uint32_t offset;
    uint32_t length;
};

class MemoryRanges : public ControlTest, public testing::WithParamInterface<Range> {};

TEST_P(MemoryRanges, ReadAndWriteExactlyTheirBytes) {
    Open();
    const uint32_t base = 0x8000 + GetParam().offset;
    const uint32_t length = GetParam().length;
    responder_.WithDevice([](Dev d) {
        for (uint32_t i = 0; i < 0x2000; ++i)
            d.memory[0x8000 - 16 + i] = static_cast<uint8_t>(i * 7 + 1);
        return 0;
    });
    const Bytes before = responder_.WithDevice([](Dev d) { return d.memory; });
    responder_.ClearCommands();

    Bytes read(length + 2, 0xEE); // one guard byte on each side
    ASSERT_EQ(control_->ReadMemory(base, length, read.data() + 1), GEV_STATUS_SUCCESS);
    EXPECT_EQ(read.front(), 0xEE);
    EXPECT_EQ(read.back(), 0xEE);
    EXPECT_TRUE(std::equal(read.begin() + 1, read.end() - 1, before.begin() + base));

    Bytes data(length);
    for (uint32_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(0x80 ^ i);
    ASSERT_EQ(control_->WriteMemory(base, length, data.data()), GEV_STATUS_SUCCESS);
    const Bytes after = responder_.WithDevice([](Dev d) { return d.memory; });
    EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + base));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + base, after.begin()));
    EXPECT_TRUE(
        std::equal(before.begin() + base + length, before.end(), after.begin() + base + length));

    for (const Seen& s : responder_.Commands()) {
        if (s.command == proto::kReadMemCmd) {
            const uint32_t count = (uint32_t{s.payload[6]} << 8) | s.payload[7];
            EXPECT_EQ(Get32(s.payload, 0) % 4, 0u);
            EXPECT_EQ(count % 4, 0u);
            EXPECT_LE(count, proto::kMaxReadMem);
        }
        if (s.command == proto::kWriteMemCmd) {
            EXPECT_EQ(Get32(s.payload, 0) % 4, 0u);
            EXPECT_EQ((s.payload.size() - 4) % 4, 0u);
            EXPECT_LE(s.payload.size() - 4, proto::kMaxReadMem);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, MemoryRanges,
                         testing::Values(Range{0, 4}, Range{0, 1}, Range{1, 1}, Range{3, 2},
                                         Range{1, 2}, Range{2, 7}, Range{0, 536}, Range{0, 537},
                                         Range{1, 536}, Range{3, 1100}, Range{4, 1072},
                                         Range{2, 2000}),
                         [](const auto& info) {
                             return "At" + std::to_string(info.param.offset) + "Length" +
                                    std::to_string(info.param.length);
                         });

TEST_F(ControlTest, MemoryArgumentsAreChecked) {
    Open();
    uint8_t b[8];
    EXPECT_EQ(control_->ReadMemory(0x8000, 0, b), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(control_->ReadMemory(0x8000, 4, nullptr), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(control_->WriteMemory(0xFFFFFFFE, 4, b), GEV_STATUS_INVALID_ARGUMENT);
    // The device's refusal comes back as it is.
    EXPECT_EQ(control_->ReadMemory(0x00F00000 + 1, 6, b), GEV_STATUS_INVALID_ADDRESS);
    EXPECT_EQ(control_->WriteMemory(0x00F00000 + 1, 6, b), GEV_STATUS_INVALID_ADDRESS);
}

// The scripted device drops privilege when no command came within its heartbeat time-out.
void EnforceHeartbeat(Responder& r) {
    r.WithDevice([](Dev d) {
        d.enforceHeartbeat = true;
        return 0;
    });
}

bool Expired(Responder& r) {
    return r.WithDevice([](Dev d) { return d.heartbeatExpired; });
}

TEST_F(ControlTest, HeartbeatKeepsPrivilege) {
    responder_.WithDevice([](Dev d) {
        d.SetWord(proto::reg::HeartbeatTimeout, 600);
        return 0;
    });
    Open();
    EnforceHeartbeat(responder_);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // several time-outs
    uint32_t ccp = 0;
    ASSERT_EQ(control_->ReadRegisters(proto::reg::Ccp, 1, &ccp), GEV_STATUS_SUCCESS);
    EXPECT_EQ(ccp, proto::kCcpControl);
    EXPECT_FALSE(Expired(responder_));
}

// A time-out written through the channel, as a register or as memory, takes effect at once.
class NewHeartbeatTimeout : public ControlTest, public testing::WithParamInterface<bool> {};

TEST_P(NewHeartbeatTimeout, IsFollowed) {
    Open(); // the device's 3000 ms: a beat each second
    const uint32_t shorter = 600;
    if (GetParam()) {
        ASSERT_EQ(control_->WriteRegisters(proto::reg::HeartbeatTimeout, 1, &shorter),
                  GEV_STATUS_SUCCESS);
    } else {
        Bytes around(12); // the register with its neighbours, from an unaligned start
        ASSERT_EQ(control_->ReadMemory(proto::reg::HeartbeatTimeout - 5, 12, around.data()),
                  GEV_STATUS_SUCCESS);
        Put32(around, 5, shorter);
        ASSERT_EQ(control_->WriteMemory(proto::reg::HeartbeatTimeout - 5, 12, around.data()),
                  GEV_STATUS_SUCCESS);
    }
    EXPECT_EQ(responder_.WithDevice([](Dev d) { return d.Word(proto::reg::HeartbeatTimeout); }),
              shorter);
    EnforceHeartbeat(responder_);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(Expired(responder_));
}

INSTANTIATE_TEST_SUITE_P(Writes, NewHeartbeatTimeout, testing::Bool(),
                         [](const auto& info) { return info.param ? "Register" : "Memory"; });

TEST_F(ControlTest, ADeviceThatStopsAnsweringIsLostThroughTheHeartbeat) {
    responder_.WithDevice([](Dev d) {
        d.SetWord(proto::reg::HeartbeatTimeout, 300);
        return 0;
    });
    Open();
    responder_.SetScript([](Cmd, Dev) { return std::optional(std::vector<Packet>{}); });
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (!control_->Lost() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(control_->Lost());
    EXPECT_TRUE(Messages::Instance().HasError("lost")) << Messages::Instance().All();
    uint32_t value;
    EXPECT_EQ(control_->ReadRegisters(kTestRegister, 1, &value), GEV_STATUS_DEVICE_LOST);
    // Nothing more goes out, not even the release of privilege.
    const size_t sent = responder_.Commands().size();
    control_.reset();
    EXPECT_EQ(responder_.Commands().size(), sent);
}

// The first URL and what it names.
struct UrlCase {
    const char* name;
    std::string url;
    Bytes file; // at kFileAddress
    GEV_STATUS expected;
    std::string text;    // the description on success
    std::string message; // part of the error message otherwise
};

const std::string kXml = "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"T\"/>";

Bytes AsBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Zipped(const std::string& name, const std::string& text) {
    return sim::ZipSingleFile(
        name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Hex(size_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "%zX", n);
    return b;
}

std::string LocalUrl(const std::string& name, const Bytes& file) {
    return "Local:" + name + ";" + Hex(kFileAddress) + ";" + Hex(file.size());
}

UrlCase Local(const char* name, const std::string& file, Bytes bytes, GEV_STATUS expected,
              std::string text, std::string message = "") {
    const std::string url = LocalUrl(file, bytes);
    return UrlCase{name, url, std::move(bytes), expected, std::move(text), std::move(message)};
}

Bytes Cut(Bytes bytes, size_t n) {
    bytes.resize(std::min(n, bytes.size()));
    return bytes;
}

Bytes Corrupt(Bytes zip) {
    // Damage the deflated data (behind the 30-byte local header and the name).
    for (size_t i = 40; i < 60 && i < zip.size(); ++i)
        zip[i] ^= 0x5A;
    return zip;
}

class Descriptions : public ControlTest, public testing::WithParamInterface<UrlCase> {};

TEST_P(Descriptions, AreReadThroughTheFirstUrl) {
    const UrlCase& c = GetParam();
    responder_.WithDevice([&](Dev d) {
        std::memcpy(d.memory.data() + proto::reg::FirstUrl, c.url.data(),
                    std::min<size_t>(c.url.size(), proto::reg::UrlSize));
        std::copy(c.file.begin(), c.file.end(), d.memory.begin() + kFileAddress);
        return 0;
    });
    Open();
    const std::string* text = nullptr;
    const GEV_STATUS s = control_->Description(&text);
    ASSERT_EQ(s, c.expected) << Messages::Instance().All();
    if (s == GEV_STATUS_SUCCESS) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, c.text);
        // Kept: a second call reads nothing more.
        auto memoryReads = [&] {
            size_t n = 0;
            for (const Seen& seen : responder_.Commands())
                n += seen.command == proto::kReadMemCmd;
            return n;
        };
        const size_t reads = memoryReads();
        const std::string* again = nullptr;
        ASSERT_EQ(control_->Description(&again), GEV_STATUS_SUCCESS);
        EXPECT_EQ(again, text);
        EXPECT_EQ(memoryReads(), reads);
    } else {
        EXPECT_TRUE(Messages::Instance().HasError(c.message)) << Messages::Instance().All();
    }
}

INSTANTIATE_TEST_SUITE_P(
    FirstUrl, Descriptions,
    testing::Values(
        Local("PlainXml", "camera.xml", AsBytes(kXml), GEV_STATUS_SUCCESS, kXml),
        Local("XmlWithTerminatingNul", "camera.xml", AsBytes(kXml + std::string(3, '\0')),
              GEV_STATUS_SUCCESS, kXml),
        Local("Zipped", "camera.zip", Zipped("camera.xml", kXml), GEV_STATUS_SUCCESS, kXml),
        Local("ZippedUnderAnXmlName", "camera.xml", Zipped("inner.XML", kXml), GEV_STATUS_SUCCESS,
              kXml),
        Local("CorruptZip", "camera.zip", Corrupt(Zipped("camera.xml", kXml + kXml + kXml)),
              GEV_STATUS_XML_UNZIP_ERROR, "", "camera.zip"),
        Local("CutZip", "camera.zip", Cut(Zipped("camera.xml", kXml), 40),
              GEV_STATUS_XML_UNZIP_ERROR, "", "does not unpack"),
        Local("ZipWithoutXml", "camera.zip", Zipped("readme.txt", kXml), GEV_STATUS_XML_UNZIP_ERROR,
              "", "no .xml"),
        Local("NotAZipAtAll", "camera.zip", AsBytes(kXml), GEV_STATUS_XML_UNZIP_ERROR, "",
              "camera.zip"),
        Local("OnlyNul", "camera.xml", Bytes(8, 0), GEV_STATUS_BAD_URL, "", "empty"),
        UrlCase{"FileUrl",
                "File:///opt/cameras/t.xml",
                {},
                GEV_STATUS_BAD_URL,
                "",
                "File:///opt/cameras/t.xml"},
        UrlCase{"HttpUrl",
                "http://example.com/t.zip",
                {},
                GEV_STATUS_BAD_URL,
                "",
                "http://example.com/t.zip"},
        UrlCase{"NoUrl", "", {}, GEV_STATUS_BAD_URL, "", "first URL"},
        UrlCase{"Garbage", "\x01\x02\xFFLocal", {}, GEV_STATUS_BAD_URL, "", "??"},
        UrlCase{"LocalWithoutLength",
                "Local:t.xml;20000",
                {},
                GEV_STATUS_BAD_URL,
                "",
                "Local:t.xml;20000"},
        UrlCase{"Beyond64MiB", "Local:t.xml;20000;4000001", {}, GEV_STATUS_BAD_URL, "", "64 MiB"},
        UrlCase{"ZeroLength", "Local:t.xml;20000;0", {}, GEV_STATUS_BAD_URL, "", "0 bytes"},
        UrlCase{"BeyondTheAddressSpace",
                "Local:t.xml;FFFFFF00;200",
                {},
                GEV_STATUS_BAD_URL,
                "",
                "0xFFFFFF00"},
        UrlCase{"OutsideDeviceMemory",
                "Local:t.xml;F00000;100",
                {},
                GEV_STATUS_INVALID_ADDRESS,
                "",
                "reading the description"}),
    [](const auto& info) { return std::string(info.param.name); });

// The endpoint of a record: the text's address and port, the port field above both.
struct EndpointCase {
    const char* name;
    uint32_t ipAddress;
    uint16_t port;
    const char* endpoint;
    uint32_t expectedAddress;
    uint16_t expectedPort;
};

class Endpoints : public testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoints, ComeFromTheRecord) {
    GEV_DEVICE_RECORD r{};
    r.ipAddress = GetParam().ipAddress;
    r.port = GetParam().port;
    r.hostAddress = 0x0A000001;
    std::snprintf(r.endpoint, sizeof r.endpoint, "%s", GetParam().endpoint);
    const gev::Endpoint e = gev::EndpointOf(r);
    EXPECT_EQ(e.deviceAddress, GetParam().expectedAddress);
    EXPECT_EQ(e.devicePort, GetParam().expectedPort);
    EXPECT_EQ(e.hostAddress, 0x0A000001u);
}

INSTANTIATE_TEST_SUITE_P(
    Records, Endpoints,
    testing::Values(
        EndpointCase{"AddressOnly", 0x0A000002, 0, "10.0.0.2", 0x0A000002, 3956},
        EndpointCase{"WithPort", 0x0A000002, 0, "127.0.0.1:40001", kLoopback, 40001},
        EndpointCase{"PortField", 0x0A000002, 5000, "127.0.0.1:40001", kLoopback, 5000},
        EndpointCase{"EmptyText", 0x0A000002, 0, "", 0x0A000002, 3956},
        EndpointCase{"BadAddress", 0x0A000002, 0, "10.0.0:1", 0x0A000002, 3956},
        EndpointCase{"PortZero", 0x0A000002, 0, "127.0.0.1:0", 0x0A000002, 3956},
        EndpointCase{"PortTooLarge", 0x0A000002, 0, "127.0.0.1:65536", 0x0A000002, 3956},
        EndpointCase{"PortNotANumber", 0x0A000002, 0, "127.0.0.1:12x", 0x0A000002, 3956}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
