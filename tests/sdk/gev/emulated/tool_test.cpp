// `tarsel simulate gige` as a program: what it prints, the cameras it serves, its options and
// its errors. Free ports only; port 3956 belongs to the peer tests.
#include "gvcp_client.h"
#include "process.h"
#include "stream_receiver.h"

#include "sim/registers.h"

#include <gtest/gtest.h>

#include <ostream>

#include <regex>

namespace {

using namespace gevtest;
namespace reg = proto::reg;

const std::string kTool = TARSEL_TOOL;

std::vector<std::string> Simulate(std::vector<std::string> args) {
    args.insert(args.begin(), {kTool, "simulate"});
    return args;
}

// The port in "... on 127.0.0.1:PORT".
int PortIn(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("on 127\\.0\\.0\\.1:([0-9]+)$"))) return -1;
    return std::stoi(m[1]);
}

TEST(SimulateTool, ServesTheCamerasItAnnouncesUntilTerminated) {
    Child tool(Simulate({"gige", "--port", "0", "--count", "2", "--serial", "BENCH"}));
    auto first = tool.ReadLine(10000);
    ASSERT_TRUE(first) << "no output";
    EXPECT_TRUE(std::regex_match(
        *first, std::regex("serving 2 GigE Vision camera\\(s\\) on 127\\.0\\.0\\.1:[0-9]+")))
        << *first;
    const int announced = PortIn(*first);
    std::vector<int> ports;
    for (int i = 0; i < 2; ++i) {
        auto line = tool.ReadLine(2000);
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("BENCH-" + std::to_string(i + 1)), std::string::npos) << *line;
        ports.push_back(PortIn(*line));
    }
    EXPECT_EQ(ports[0], announced);
    for (int i = 0; i < 2; ++i) {
        ASSERT_GT(ports[i], 0);
        GvcpClient host(static_cast<uint16_t>(ports[i]));
        auto r = host.Transact(proto::EncodeDiscovery(host.NextId(), true));
        ASSERT_TRUE(r) << "camera " << i << " does not answer";
        EXPECT_EQ(proto::DecodeDiscoveryAck(r->payload)->serial, "BENCH-" + std::to_string(i + 1));
    }
    EXPECT_EQ(tool.Stop(5000), 0) << "SIGTERM ends it cleanly";
}

TEST(SimulateTool, StreamFaultOptionsReachTheCamera) {
    // With every first sending lost, only resends bring packets.
    Child tool(Simulate({"gige", "--port", "0", "--loss", "100"}));
    auto first = tool.ReadLine(10000);
    ASSERT_TRUE(first);
    const int port = PortIn(*first);
    ASSERT_GT(port, 0);
    GvcpClient host(static_cast<uint16_t>(port));
    UdpSocket receiver;
    const uint8_t width[4] = {0x00, 0x01, 0, 0}, height[4] = {16, 0, 0, 0}, one[4] = {1, 0, 0, 0};
    ASSERT_EQ(host.WriteMem(static_cast<uint32_t>(sim::reg::Width), width), GEV_STATUS_SUCCESS);
    ASSERT_EQ(host.WriteMem(static_cast<uint32_t>(sim::reg::Height), height), GEV_STATUS_SUCCESS);
    ASSERT_EQ(host.WriteReg(reg::Scda0, kLoopback), GEV_STATUS_SUCCESS);
    ASSERT_EQ(host.WriteReg(reg::Scp0, receiver.Port()), GEV_STATUS_SUCCESS);
    ASSERT_EQ(host.WriteMem(static_cast<uint32_t>(sim::reg::AcquisitionStart), one),
              GEV_STATUS_SUCCESS);
    EXPECT_FALSE(receiver.Receive(500)) << "a packet got through a 100% loss";
    host.Socket().SendTo(proto::EncodePacketResend(host.NextId(), 0, 1, 1, 1),
                         static_cast<uint16_t>(port));
    auto resent = receiver.Receive(2000);
    ASSERT_TRUE(resent);
    auto header = proto::DecodeGvspHeader(*resent);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->status, GEV_STATUS_PACKET_RESEND);
    EXPECT_EQ(tool.Stop(5000), 0);
}

struct BadArguments {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};
// Failure messages name the case.
void PrintTo(const BadArguments& c, std::ostream* os) {
    *os << c.name;
}

class SimulateToolErrors : public ::testing::TestWithParam<BadArguments> {};

TEST_P(SimulateToolErrors, ExitWithAMessage) {
    RunResult r = RunProgram(Simulate(GetParam().args), 10000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("usage: tarsel simulate gige"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimulateToolErrors,
    ::testing::Values(
        BadArguments{"NoTransport", {}, "the only transport is 'gige'"},
        BadArguments{"OtherTransport", {"usb3"}, "the only transport is 'gige'"},
        BadArguments{"PortTooLarge", {"gige", "--port", "70000"}, "--port takes"},
        BadArguments{"CountZero", {"gige", "--count", "0"}, "--count takes"},
        BadArguments{"MissingValue", {"gige", "--loss"}, "--loss needs a value"},
        BadArguments{"LossNotANumber", {"gige", "--loss", "x"}, "--loss takes"},
        BadArguments{"SerialTooLong", {"gige", "--serial", "ABCDEFGHIJKLMNOP"}, "--serial takes"},
        BadArguments{"UnknownOption", {"gige", "--speed", "1"}, "unknown option --speed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulateTool, ATakenPortIsAClearError) {
    UdpSocket holder; // binds 127.0.0.1 on a free port, which the tool then cannot have
    RunResult r = RunProgram(Simulate({"gige", "--port", std::to_string(holder.Port())}), 10000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot bind 127.0.0.1:" + std::to_string(holder.Port())),
              std::string::npos)
        << r.output;
}

} // namespace
