// The emulated GigE Vision camera driven over real UDP sockets with raw GVCP and GVSP: what a
// host sees of its bootstrap, memory, privilege, FORCEIP, description, stream and faults.
#include "gvcp_client.h"
#include "stream_receiver.h"

#include "genicam/genapi.h"
#include "sdk/gev/emulated.h"
#include "sdk/gev/emulated_description.h"
#include "sim/pixel_formats.h"
#include "sim/registers.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

namespace {

using namespace gevtest;
using namespace std::chrono_literals;
using gev::emu::EmulatedCamera;
namespace reg = proto::reg;

std::vector<uint8_t> LE(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

void SetLE(sim::Camera& camera, uint64_t address, uint32_t value) {
    auto bytes = LE(value);
    ASSERT_EQ(camera.Write(address, bytes), sim::MemStatus::Ok) << std::hex << address;
}

uint32_t GetLE(sim::Camera& camera, uint64_t address) {
    uint8_t b[4] = {};
    EXPECT_EQ(camera.Read(address, b), sim::MemStatus::Ok);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
}

void SetFrameRate(sim::Camera& camera, double rate) {
    uint8_t b[8];
    std::memcpy(b, &rate, 8);
    ASSERT_EQ(camera.Write(sim::reg::AcquisitionFrameRate, b), sim::MemStatus::Ok);
}

class EmulatedCameraTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(camera.Running()); }

    proto::DiscoveryInfo Discover(GvcpClient& client) {
        auto r = client.Transact(proto::EncodeDiscovery(client.NextId(), true));
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->header.answer, proto::kDiscoveryAck);
        auto info = proto::DecodeDiscoveryAck(r->payload);
        EXPECT_TRUE(info);
        return info.value_or(proto::DiscoveryInfo{});
    }
    uint32_t Reg(uint32_t address) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(host.ReadReg(address, &v), GEV_STATUS_SUCCESS) << std::hex << address;
        return v;
    }

    EmulatedCamera camera{0};
    GvcpClient host{camera.Port()};
};

// ---- discovery and bootstrap ------------------------------------------------------------

TEST_F(EmulatedCameraTest, DiscoveryAnswersWithTheCamerasIdentity) {
    for (bool broadcastFlag : {false, true}) {
        auto r = host.Transact(proto::EncodeDiscovery(host.NextId(), broadcastFlag));
        ASSERT_TRUE(r) << "broadcast flag " << broadcastFlag;
        EXPECT_EQ(r->header.status, GEV_STATUS_SUCCESS);
        EXPECT_EQ(r->header.answer, proto::kDiscoveryAck);
        auto info = proto::DecodeDiscoveryAck(r->payload);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->specMajor, 2);
        EXPECT_EQ(info->specMinor, 0);
        EXPECT_EQ(info->deviceMode, 0x80000001u);
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
        EXPECT_EQ(std::memcmp(info->mac, mac, 6), 0);
        EXPECT_EQ(info->ip, kLoopback);
        EXPECT_EQ(info->subnet, 0xFF000000u);
        EXPECT_EQ(info->gateway, 0u);
        EXPECT_TRUE(info->ipConfigCurrent & 0x4) << "link-local is always on";
        EXPECT_EQ(info->manufacturer, "Orvane");
        EXPECT_EQ(info->model, "OVS-2448M Simulated");
        EXPECT_EQ(info->serial, "SIM00001");
    }
    // Another index: another MAC and serial number.
    EmulatedCamera sixth(5);
    GvcpClient other(sixth.Port());
    auto info = Discover(other);
    EXPECT_EQ(info.mac[5], 6);
    EXPECT_EQ(info.serial, "SIM00006");
}

TEST_F(EmulatedCameraTest, BootstrapRegistersDescribeTheDevice) {
    struct Expected {
        uint32_t address, value;
    };
    const Expected table[] = {
        {reg::Version, 0x00020000},
        {reg::DeviceMode, 0x80000001},
        {reg::MacHigh, 0x0200},
        {reg::MacLow, 0x00000001},
        {reg::CurrentIp, kLoopback},
        {reg::CurrentSubnet, 0xFF000000},
        {reg::NumberOfStreamChannels, 1},
        {reg::NumberOfMessageChannels, 0},
        {reg::HeartbeatTimeout, 3000},
        {reg::TimestampTickHigh, 0},
        {reg::TimestampTickLow, 1000000000},
        {reg::Ccp, 0},
        {reg::Scp0, 0},
        {reg::Scps0, 1500},
    };
    for (const Expected& e : table)
        EXPECT_EQ(Reg(e.address), e.value) << "register 0x" << std::hex << e.address;
    const uint32_t capability = Reg(reg::GvcpCapability);
    EXPECT_TRUE(capability & 0x4) << "PACKETRESEND";
    EXPECT_TRUE(capability & 0x2) << "WRITEMEM";
    const uint32_t scsp = Reg(reg::Scsp0);
    EXPECT_NE(scsp, 0u);
    EXPECT_NE(scsp, camera.Port());
    EXPECT_EQ(host.ReadText(reg::ManufacturerName, 32), "Orvane");
    EXPECT_EQ(host.ReadText(reg::ModelName, 32), "OVS-2448M Simulated");
    EXPECT_EQ(host.ReadText(reg::SerialNumber, 16), "SIM00001");

    // Several registers in one READREG come back in order.
    const uint32_t addresses[] = {reg::Version, reg::Scps0, reg::HeartbeatTimeout};
    auto r = host.Transact(proto::EncodeReadReg(host.NextId(), addresses));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->payload.size(), 12u);
    EXPECT_EQ(GvcpClient::Be32(&r->payload[0]), 0x00020000u);
    EXPECT_EQ(GvcpClient::Be32(&r->payload[4]), 1500u);
    EXPECT_EQ(GvcpClient::Be32(&r->payload[8]), 3000u);
}

// ---- memory access and its errors ---------------------------------------------------------

struct AccessCase {
    const char* name;
    std::function<std::vector<uint8_t>(uint16_t id)> command;
    uint16_t status;
    uint16_t answer;
};
// Failure messages name the case.
void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> ReadRegOf(uint16_t id, uint32_t address) {
    return proto::EncodeReadReg(id, std::span(&address, 1));
}
std::vector<uint8_t> WriteRegOf(uint16_t id, uint32_t address, uint32_t value) {
    return proto::EncodeWriteReg(id, std::span(&address, 1), std::span(&value, 1));
}

const AccessCase kAccessCases[] = {
    {"ReadRegUnaligned", [](uint16_t id) { return ReadRegOf(id, 0x0002); },
     GEV_STATUS_BAD_ALIGNMENT, proto::kReadRegAck},
    {"ReadRegUnimplementedBootstrap", [](uint16_t id) { return ReadRegOf(id, 0x0B00); },
     GEV_STATUS_INVALID_ADDRESS, proto::kReadRegAck},
    {"ReadRegUnusedMemory", [](uint16_t id) { return ReadRegOf(id, 0x00020000); },
     GEV_STATUS_INVALID_ADDRESS, proto::kReadRegAck},
    {"ReadRegWriteOnlyRegister",
     [](uint16_t id) { return ReadRegOf(id, static_cast<uint32_t>(sim::reg::AcquisitionStart)); },
     GEV_STATUS_ACCESS_DENIED, proto::kReadRegAck},
    {"ReadMemCountNotFourBytes", [](uint16_t id) { return proto::EncodeReadMem(id, 0, 6); },
     GEV_STATUS_INVALID_PARAMETER, proto::kReadMemAck},
    {"ReadMemTooLong", [](uint16_t id) { return proto::EncodeReadMem(id, 0, 540); },
     GEV_STATUS_INVALID_PARAMETER, proto::kReadMemAck},
    {"ReadMemUnaligned", [](uint16_t id) { return proto::EncodeReadMem(id, 0x0002, 4); },
     GEV_STATUS_BAD_ALIGNMENT, proto::kReadMemAck},
    {"ReadMemAcrossTheBootstrapEnd",
     [](uint16_t id) { return proto::EncodeReadMem(id, 0xFFFC, 8); }, GEV_STATUS_INVALID_ADDRESS,
     proto::kReadMemAck},
    {"WriteRegReadOnlyBootstrap", [](uint16_t id) { return WriteRegOf(id, reg::Version, 1); },
     GEV_STATUS_WRITE_PROTECT, proto::kWriteRegAck},
    {"WriteRegReadOnlyCameraRegister",
     [](uint16_t id) {
         return WriteRegOf(id, static_cast<uint32_t>(sim::reg::SensorWidth), 0x00080000);
     },
     GEV_STATUS_WRITE_PROTECT, proto::kWriteRegAck},
    {"WriteRegValueTheCameraRefuses", // Width 7 (the register is little-endian)
     [](uint16_t id) { return WriteRegOf(id, static_cast<uint32_t>(sim::reg::Width), 0x07000000); },
     GEV_STATUS_INVALID_PARAMETER, proto::kWriteRegAck},
    {"WriteRegStreamToAnotherHost",
     [](uint16_t id) { return WriteRegOf(id, reg::Scda0, 0x0A000001); },
     GEV_STATUS_INVALID_PARAMETER, proto::kWriteRegAck},
    {"WriteRegLongBlockIds", [](uint16_t id) { return WriteRegOf(id, 0x0960, 0x40000000); },
     GEV_STATUS_INVALID_PARAMETER, proto::kWriteRegAck},
    {"WriteMemDescription",
     [](uint16_t id) {
         const uint8_t data[4] = {1, 2, 3, 4};
         return proto::EncodeWriteMem(id, gev::emu::kXmlAddress, data);
     },
     GEV_STATUS_WRITE_PROTECT, proto::kWriteMemAck},
    {"WriteMemUnaligned",
     [](uint16_t id) {
         const uint8_t data[4] = {'a', 'b', 'c', 0};
         return proto::EncodeWriteMem(id, reg::UserDefinedName + 1, data);
     },
     GEV_STATUS_BAD_ALIGNMENT, proto::kWriteMemAck},
    {"UnknownCommand",
     [](uint16_t id) {
         return std::vector<uint8_t>{
             0x42, 0x01, 0x12, 0x34, 0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
     },
     GEV_STATUS_NOT_IMPLEMENTED, 0x1235},
    {"LengthFieldDisagrees",
     [](uint16_t id) {
         auto cmd = ReadRegOf(id, reg::Version);
         cmd[5] += 4; // claims a second address that is not there
         return cmd;
     },
     GEV_STATUS_INVALID_HEADER, proto::kReadRegAck},
};

class AccessErrorTest : public EmulatedCameraTest,
                        public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessErrorTest, AnswersWithTheStatusThatNamesTheFault) {
    const AccessCase& c = GetParam();
    auto r = host.Transact(c.command(host.NextId()));
    ASSERT_TRUE(r) << "no acknowledge";
    EXPECT_EQ(r->header.status, c.status) << GEV_StatusName(r->header.status);
    EXPECT_EQ(r->header.answer, c.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessErrorTest, ::testing::ValuesIn(kAccessCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedCameraTest, MemoryWritesReachTheCameraAndStopAtTheFirstError) {
    const auto width = static_cast<uint32_t>(sim::reg::Width);
    auto r = host.Transact(proto::EncodeWriteMem(host.NextId(), width, LE(640)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.status, GEV_STATUS_SUCCESS);
    ASSERT_EQ(r->payload.size(), 4u);
    EXPECT_EQ(r->payload[3], 4) << "bytes written";
    std::vector<uint8_t> back;
    ASSERT_EQ(host.ReadMem(width, 4, &back), GEV_STATUS_SUCCESS);
    EXPECT_EQ(back, LE(640));
    EXPECT_EQ(GetLE(camera.Camera(), sim::reg::Width), 640u);

    // The second of three writes fails: the first is done, the third is not tried.
    const uint32_t addresses[] = {static_cast<uint32_t>(sim::reg::Height),
                                  static_cast<uint32_t>(sim::reg::SensorWidth),
                                  static_cast<uint32_t>(sim::reg::OffsetX)};
    const uint32_t values[] = {0x64000000, 0x10000000, 0x08000000}; // 100, 16, 8 little-endian
    r = host.Transact(proto::EncodeWriteReg(host.NextId(), addresses, values));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.status, GEV_STATUS_WRITE_PROTECT);
    ASSERT_EQ(r->payload.size(), 4u);
    EXPECT_EQ(r->payload[3], 1) << "registers written";
    EXPECT_EQ(GetLE(camera.Camera(), sim::reg::Height), 100u);
    EXPECT_EQ(GetLE(camera.Camera(), sim::reg::OffsetX), 0u);
}

TEST_F(EmulatedCameraTest, UserDefinedNameIsKeptByTheCamera) {
    const char name[8] = "bench-7";
    ASSERT_EQ(
        host.WriteMem(reg::UserDefinedName, std::span(reinterpret_cast<const uint8_t*>(name), 8)),
        GEV_STATUS_SUCCESS);
    EXPECT_EQ(host.ReadText(reg::UserDefinedName, 16), "bench-7");
    EXPECT_EQ(camera.Camera().GetIdentity().userName, "bench-7");
    EXPECT_EQ(Discover(host).userName, "bench-7");
}

// ---- control privilege --------------------------------------------------------------------

TEST_F(EmulatedCameraTest, OnlyTheControllingHostWrites) {
    GvcpClient other(camera.Port());
    ASSERT_EQ(host.WriteReg(reg::Ccp, proto::kCcpControl), GEV_STATUS_SUCCESS);
    EXPECT_EQ(Reg(reg::PrimaryPort), host.LocalPort());
    EXPECT_EQ(Reg(reg::PrimaryAddress), kLoopback);

    uint32_t v = 0;
    EXPECT_EQ(other.ReadReg(reg::Scps0, &v), GEV_STATUS_SUCCESS) << "others may read";
    EXPECT_EQ(other.WriteReg(reg::Scps0, 1000), GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(other.WriteMem(static_cast<uint32_t>(sim::reg::Width), LE(64)),
              GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(other.WriteReg(reg::Ccp, proto::kCcpControl), GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(other.WriteReg(reg::Ccp, 0), GEV_STATUS_ACCESS_DENIED) << "nor release it";
    EXPECT_EQ(host.WriteReg(reg::Scps0, 1000), GEV_STATUS_SUCCESS);

    // Exclusive access keeps others from reading too, but not from discovering the device.
    ASSERT_EQ(host.WriteReg(reg::Ccp, proto::kCcpExclusive), GEV_STATUS_SUCCESS);
    EXPECT_EQ(other.ReadReg(reg::Scps0, &v), GEV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(Discover(other).serial, "SIM00001");

    ASSERT_EQ(host.WriteReg(reg::Ccp, 0), GEV_STATUS_SUCCESS);
    EXPECT_EQ(Reg(reg::PrimaryPort), 0u);
    EXPECT_EQ(other.WriteReg(reg::Scps0, 2000), GEV_STATUS_SUCCESS) << "open access again";
}

TEST_F(EmulatedCameraTest, PrivilegeLapsesWhenTheHostFallsSilent) {
    GvcpClient other(camera.Port());
    ASSERT_EQ(host.WriteReg(reg::HeartbeatTimeout, 100), GEV_STATUS_SUCCESS);
    EXPECT_EQ(Reg(reg::HeartbeatTimeout), 500u) << "the shortest time-out the device keeps";
    ASSERT_EQ(host.WriteReg(reg::Ccp, proto::kCcpControl), GEV_STATUS_SUCCESS);
    UdpSocket receiver;
    ASSERT_EQ(host.WriteReg(reg::Scda0, kLoopback), GEV_STATUS_SUCCESS);
    ASSERT_EQ(host.WriteReg(reg::Scp0, receiver.Port()), GEV_STATUS_SUCCESS);
    SetLE(camera.Camera(), sim::reg::AcquisitionStart, 1);

    // A host that keeps talking keeps control past the time-out.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(100ms);
        uint32_t ccp = 0;
        ASSERT_EQ(host.ReadReg(reg::Ccp, &ccp), GEV_STATUS_SUCCESS);
    }
    EXPECT_EQ(other.WriteReg(reg::Scpd0, 0), GEV_STATUS_ACCESS_DENIED);

    // Silent, it loses control: the device closes the stream channel and stops acquiring.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    uint16_t status = GEV_STATUS_ACCESS_DENIED;
    while (status != GEV_STATUS_SUCCESS && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        status = other.WriteReg(reg::Scpd0, 0);
    }
    ASSERT_EQ(status, GEV_STATUS_SUCCESS) << "privilege never lapsed";
    uint32_t v = 1;
    ASSERT_EQ(other.ReadReg(reg::Ccp, &v), GEV_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(other.ReadReg(reg::Scp0, &v), GEV_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(camera.Camera().Acquiring());
}

// ---- FORCEIP ------------------------------------------------------------------------------

TEST_F(EmulatedCameraTest, ForceIpChangesTheAddressItReports) {
    const uint8_t mine[6] = {0x02, 0, 0, 0, 0, 0x01};
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 0x02};
    const uint32_t ip = 0xC0A80714, mask = 0xFFFFFF00, gateway = 0xC0A80701; // 192.168.7.20/24

    EXPECT_FALSE(host.Transact(proto::EncodeForceIp(host.NextId(), other, ip, mask, gateway), 300))
        << "a FORCEIP for another MAC is not answered";
    EXPECT_EQ(camera.GetCounters().forceIps, 0u);

    auto r = host.Transact(proto::EncodeForceIp(host.NextId(), mine, ip, mask, gateway));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.status, GEV_STATUS_SUCCESS);
    EXPECT_EQ(r->header.answer, proto::kForceIpAck);
    auto info = Discover(host); // still answered on loopback
    EXPECT_EQ(info.ip, ip);
    EXPECT_EQ(info.subnet, mask);
    EXPECT_EQ(info.gateway, gateway);
    EXPECT_EQ(Reg(reg::CurrentIp), ip);
    EXPECT_EQ(Reg(reg::CurrentSubnet), mask);
    EXPECT_EQ(Reg(reg::CurrentGateway), gateway);
    EXPECT_EQ(camera.Address(), ip);
    EXPECT_EQ(camera.GetCounters().forceIps, 1u);

    // Address 0 sends the device back to its own address.
    r = host.Transact(proto::EncodeForceIp(host.NextId(), mine, 0, 0, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(Discover(host).ip, kLoopback);
    EXPECT_EQ(camera.Address(), kLoopback);
}

// ---- the description --------------------------------------------------------------------

// Our engine's port over raw GVCP memory access.
class GvcpPort : public genicam::IPort {
public:
    explicit GvcpPort(GvcpClient& client) : client_(client) {}
    void Read(void* buffer, int64_t address, int64_t length) override {
        std::vector<uint8_t> bytes;
        const uint16_t s =
            client_.ReadBlock(static_cast<uint32_t>(address), static_cast<size_t>(length), &bytes);
        if (s != GEV_STATUS_SUCCESS)
            genicam::Throw<genicam::RuntimeException>(std::string("read: ") + GEV_StatusName(s));
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        const uint16_t s = client_.WriteMem(
            static_cast<uint32_t>(address),
            std::span(static_cast<const uint8_t*>(buffer), static_cast<size_t>(length)));
        if (s != GEV_STATUS_SUCCESS)
            genicam::Throw<genicam::RuntimeException>(std::string("write: ") + GEV_StatusName(s));
    }
    genicam::EAccessMode GetAccessMode() const override { return genicam::RW; }

private:
    GvcpClient& client_;
};

class DescriptionTest : public EmulatedCameraTest {
protected:
    // The file the first URL names, as a host fetches it.
    std::string Fetch(proto::Url* urlOut = nullptr) {
        auto url = proto::ParseUrl(host.ReadText(reg::FirstUrl, 512));
        EXPECT_TRUE(url);
        if (!url) return {};
        EXPECT_EQ(url->kind, proto::Url::Kind::Local);
        if (urlOut) *urlOut = *url;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(host.ReadBlock(url->address, url->length, &bytes), GEV_STATUS_SUCCESS);
        if (!url->zipped) {
            // A plain file is stored with its terminating NUL; the text ends before it.
            EXPECT_FALSE(bytes.empty() || bytes.back() != 0) << "no terminating NUL";
            bytes.resize(strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        return std::string(bytes.begin(), bytes.end());
    }
    template <class T> T* Node(genicam::NodeMapRef& map, const char* name) {
        T* node = map.Get<T>(name);
        EXPECT_TRUE(node) << name;
        return node;
    }
};

TEST_F(DescriptionTest, LoadsInOurEngineAndReachesEveryKindOfRegister) {
    proto::Url url;
    const std::string xml = Fetch(&url);
    EXPECT_EQ(url.fileName, "OVS-2448M-GigE.xml");
    EXPECT_FALSE(url.zipped);
    EXPECT_EQ(url.address, gev::emu::kXmlAddress);
    EXPECT_EQ(xml, gev::emu::GigeDescription());

    genicam::NodeMapRef map;
    ASSERT_NO_THROW(map.LoadFromXml(xml));
    GvcpPort port(host);
    ASSERT_TRUE(map.Connect(&port));
    ASSERT_EQ(host.WriteReg(reg::Ccp, proto::kCcpControl), GEV_STATUS_SUCCESS);

    // Identity strings from the GigE Vision bootstrap.
    EXPECT_EQ(Node<genicam::IString>(map, "DeviceVendorName")->GetValue(), "Orvane");
    EXPECT_EQ(Node<genicam::IString>(map, "DeviceModelName")->GetValue(), "OVS-2448M Simulated");
    EXPECT_EQ(Node<genicam::IString>(map, "DeviceSerialNumber")->GetValue(), "SIM00001");
    // The camera's own (little-endian) registers.
    auto* width = Node<genicam::IInteger>(map, "Width");
    EXPECT_EQ(width->GetValue(), 2448);
    width->SetValue(640);
    EXPECT_EQ(GetLE(camera.Camera(), sim::reg::Width), 640u);
    // The transport category (big-endian bootstrap registers and bit fields).
    auto* packetSize = Node<genicam::IInteger>(map, "GevSCPSPacketSize");
    EXPECT_EQ(packetSize->GetValue(), 1500);
    packetSize->SetValue(8000);
    EXPECT_EQ(Reg(reg::Scps0) & 0xFFFF, 8000u);
    EXPECT_EQ(Node<genicam::IInteger>(map, "GevHeartbeatTimeout")->GetValue(), 3000);
    EXPECT_EQ(Node<genicam::IInteger>(map, "GevTimestampTickFrequency")->GetValue(), 1000000000);
    EXPECT_EQ(Node<genicam::IInteger>(map, "GevSCSP")->GetValue(), int64_t{Reg(reg::Scsp0)});
    EXPECT_EQ(Node<genicam::IInteger>(map, "GevCurrentIPAddress")->GetValue(), int64_t{kLoopback});
    EXPECT_EQ(Node<genicam::IInteger>(map, "GevMACAddress")->GetValue(), 0x020000000001);
    EXPECT_EQ(Node<genicam::IInteger>(map, "GevVersionMajor")->GetValue(), 2);
    EXPECT_EQ(Node<genicam::IInteger>(map, "GevVersionMinor")->GetValue(), 0);
    EXPECT_EQ(Node<genicam::IInteger>(map, "GevPrimaryApplicationSocket")->GetValue(),
              host.LocalPort());
    auto* ccp = Node<genicam::IEnumeration>(map, "GevCCP");
    ASSERT_TRUE(ccp->GetCurrentEntry());
    EXPECT_EQ(ccp->GetCurrentEntry()->GetSymbolic(), "ControlAccess");
    Node<genicam::ICommand>(map, "GevTimestampControlLatch")->Execute();
    EXPECT_GT(Node<genicam::IInteger>(map, "GevTimestampValue")->GetValue(), 0);

    // The test packet bit fires one datagram of the packet size (as an IP datagram).
    UdpSocket receiver;
    Node<genicam::IInteger>(map, "GevSCDA")->SetValue(kLoopback);
    Node<genicam::IInteger>(map, "GevSCPHostPort")->SetValue(receiver.Port());
    Node<genicam::IBoolean>(map, "GevSCPSFireTestPacket")->SetValue(true);
    auto test = receiver.Receive(2000);
    ASSERT_TRUE(test) << "no test packet";
    EXPECT_EQ(test->size(), 8000u - 28);
    EXPECT_FALSE(Node<genicam::IBoolean>(map, "GevSCPSFireTestPacket")->GetValue())
        << "the bit clears itself";
}

struct VariantCase {
    const char* name;
    sim::DescriptionOptions options;
    bool loads;
};
// Failure messages name the case.
void PrintTo(const VariantCase& c, std::ostream* os) {
    *os << c.name;
}

class DescriptionVariantTest : public DescriptionTest,
                               public ::testing::WithParamInterface<VariantCase> {};

TEST_P(DescriptionVariantTest, FirstUrlFollowsTheCamerasDescriptionOptions) {
    camera.Camera().SetDescriptionOptions(GetParam().options);
    proto::Url url;
    const std::string file = Fetch(&url);
    EXPECT_EQ(url.zipped, GetParam().options.zipped);
    EXPECT_EQ(url.address,
              GetParam().options.zipped ? gev::emu::kZipAddress : gev::emu::kXmlAddress);
    genicam::NodeMapRef map;
    if (GetParam().loads) {
        ASSERT_NO_THROW(map.Load(file));
        EXPECT_TRUE(map.Get<genicam::IInteger>("GevSCPSPacketSize"));
    } else {
        EXPECT_THROW(map.Load(file), genicam::GenericException);
    }
}

sim::DescriptionOptions Zipped(bool corrupt) {
    sim::DescriptionOptions o;
    o.zipped = true;
    o.corruptZip = corrupt;
    return o;
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptionVariantTest,
                         ::testing::Values(VariantCase{"Plain", {}, true},
                                           VariantCase{"Zipped", Zipped(false), true},
                                           VariantCase{"CorruptZip", Zipped(true), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DescriptionTest, ManifestOverridesMoveTheFirstUrl) {
    camera.Camera().SetDescriptionOptions(
        {.manifestFileAddress = 0x00020000, .manifestFileSize = 0x40});
    auto url = proto::ParseUrl(host.ReadText(reg::FirstUrl, 512));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->address, 0x00020000u);
    EXPECT_EQ(url->length, 0x40u);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(host.ReadBlock(url->address, url->length, &bytes), GEV_STATUS_INVALID_ADDRESS);
}

TEST_F(EmulatedCameraTest, PacketSizeIsClampedToWhatTheChannelSends) {
    const std::pair<uint32_t, uint32_t> table[] = {{100, 576},
                                                   {20000, 9000},
                                                   {1501, 1500},
                                                   {8000, 8000},
                                                   {0x40000000 | 1400, 0x40000000 | 1400}};
    for (auto [written, read] : table) {
        ASSERT_EQ(host.WriteReg(reg::Scps0, written), GEV_STATUS_SUCCESS);
        EXPECT_EQ(Reg(reg::Scps0), read) << "wrote " << written;
    }
}

// ---- the stream channel --------------------------------------------------------------------

// 256 x 32 Mono8 in packets of 1000 data bytes: payload packets 1..9 (the last 192 bytes),
// the trailer is packet 10.
class StreamTest : public EmulatedCameraTest {
public:
    static constexpr uint32_t kWidth = 256, kHeight = 32, kPacketSize = 1036;
    static constexpr uint32_t kData = kPacketSize - 36;
    static constexpr uint32_t kPayloadPackets = (kWidth * kHeight + kData - 1) / kData;
    static constexpr uint32_t kTrailerId = kPayloadPackets + 1;

protected:
    void SetUp() override {
        EmulatedCameraTest::SetUp();
        SetLE(camera.Camera(), sim::reg::Width, kWidth);
        SetLE(camera.Camera(), sim::reg::Height, kHeight);
        SetFrameRate(camera.Camera(), 100);
        ASSERT_EQ(host.WriteReg(reg::Ccp, proto::kCcpControl), GEV_STATUS_SUCCESS);
        ASSERT_EQ(host.WriteReg(reg::Scda0, kLoopback), GEV_STATUS_SUCCESS);
        ASSERT_EQ(host.WriteReg(reg::Scps0, kPacketSize), GEV_STATUS_SUCCESS);
        ASSERT_EQ(host.WriteReg(reg::Scp0, receiver.Port()), GEV_STATUS_SUCCESS);
    }
    void TearDown() override { SetLE(camera.Camera(), sim::reg::AcquisitionStop, 1); }

    void Start() { SetLE(camera.Camera(), sim::reg::AcquisitionStart, 1); }
    void Stop() {
        SetLE(camera.Camera(), sim::reg::AcquisitionStop, 1);
        std::this_thread::sleep_for(100ms); // the block in flight ends
        receiver.Drain();
    }
    // Packets until one of block `lastBlock` arrives (so earlier blocks are all sent).
    std::vector<Packet> Until(uint16_t lastBlock) {
        auto packets = ReceivePackets(
            receiver, [&](const Packet& p) { return p.header.blockId == lastBlock; }, 5000);
        EXPECT_FALSE(packets.empty());
        EXPECT_EQ(packets.empty() ? 0 : packets.back().header.blockId, lastBlock)
            << "block " << lastBlock << " never came";
        return packets;
    }
    static Assembled Block(const std::vector<Packet>& packets, uint16_t blockId) {
        Assembled a;
        for (const Packet& p : packets)
            if (p.header.blockId == blockId) a.Add(p);
        return a;
    }
    // What block `blockId` must carry: the channel opened before acquisition started, so
    // block n is the camera's frame n - 1.
    std::vector<uint8_t> Expected(uint16_t blockId) {
        auto source = camera.Camera().CurrentSource();
        std::vector<uint8_t> bytes(source->PayloadSize());
        source->Render(blockId - 1u, 0, bytes);
        return bytes;
    }
    std::vector<Packet> Resend(uint16_t blockId, uint32_t first, uint32_t last, size_t expect) {
        host.Socket().SendTo(proto::EncodePacketResend(host.NextId(), 0, blockId, first, last),
                             camera.Port());
        if (expect == 0)
            return ReceivePackets(
                receiver, [](const Packet&) { return false; }, 300);
        size_t n = 0;
        return ReceivePackets(
            receiver, [&](const Packet&) { return ++n == expect; }, 2000);
    }

    UdpSocket receiver;
};

TEST_F(StreamTest, BlocksCarryLeaderPayloadAndTrailerOfEachFrame) {
    Start();
    auto packets = Until(3);
    const uint32_t scsp = Reg(reg::Scsp0);
    for (const Packet& p : packets) {
        EXPECT_EQ(p.fromPort, scsp) << "stream packets leave from the SCSP port";
        EXPECT_EQ(p.header.status, GEV_STATUS_SUCCESS);
    }
    uint64_t lastTimestamp = 0;
    for (uint16_t id : {1, 2}) {
        SCOPED_TRACE("block " + std::to_string(id));
        Assembled b = Block(packets, id);
        ASSERT_TRUE(b.leader);
        EXPECT_EQ(b.leader->payloadType, proto::kPayloadTypeImage);
        EXPECT_EQ(b.leader->pixelFormat, sim::pfnc::Mono8);
        EXPECT_EQ(b.leader->sizeX, kWidth);
        EXPECT_EQ(b.leader->sizeY, kHeight);
        EXPECT_EQ(b.leader->offsetX, 0u);
        EXPECT_GT(b.leader->timestamp, lastTimestamp);
        lastTimestamp = b.leader->timestamp;
        ASSERT_TRUE(b.trailer);
        EXPECT_EQ(b.trailerId, kTrailerId);
        EXPECT_EQ(b.trailer->sizeY, kHeight);
        EXPECT_TRUE(b.Missing(kPayloadPackets).empty());
        EXPECT_EQ(b.payload.size(), kPayloadPackets);
        EXPECT_EQ(b.payload.at(1).size(), kData);
        EXPECT_EQ(b.payload.at(kPayloadPackets).size(), kWidth * kHeight % kData);
        EXPECT_TRUE(b.Bytes() == Expected(id)) << "payload differs from the sensor's frame";
    }
    EXPECT_GE(camera.GetCounters().framesSent, 2u);
}

TEST_F(StreamTest, ResendAnswersCarryTheResentStatus) {
    Start();
    auto packets = Until(2);
    Stop();
    const Assembled first = Block(packets, 1);

    auto resent = Resend(1, 2, 4, 3);
    ASSERT_EQ(resent.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(resent[i].header.status, GEV_STATUS_PACKET_RESEND);
        EXPECT_EQ(resent[i].header.blockId, 1);
        EXPECT_EQ(resent[i].header.packetId, 2 + i);
        EXPECT_TRUE(std::equal(resent[i].Body().begin(), resent[i].Body().end(),
                               first.payload.at(2 + i).begin(), first.payload.at(2 + i).end()));
    }
    auto leader = Resend(1, 0, 0, 1);
    ASSERT_EQ(leader.size(), 1u);
    EXPECT_EQ(leader[0].header.format, proto::PacketFormat::Leader);
    EXPECT_EQ(leader[0].header.status, GEV_STATUS_PACKET_RESEND);
    auto trailer = Resend(1, kTrailerId, 0xFFFFFF, 1); // a range past the end stops at the trailer
    ASSERT_EQ(trailer.size(), 1u);
    EXPECT_EQ(trailer[0].header.format, proto::PacketFormat::Trailer);
    EXPECT_TRUE(Resend(999, 1, 2, 0).empty()) << "no such block";
    const auto c = camera.GetCounters();
    EXPECT_EQ(c.resendRequests, 4u);
    EXPECT_EQ(c.packetsResent, 5u);
}

TEST_F(StreamTest, LossOnFirstSendingIsRecoveredByResends) {
    camera.SetStreamFaults({.lossPercent = 25, .seed = 7});
    Start();
    auto packets = Until(3);
    Stop();
    for (uint16_t id : {1, 2}) {
        SCOPED_TRACE("block " + std::to_string(id));
        Assembled b = Block(packets, id);
        std::vector<uint32_t> missing = b.Missing(kPayloadPackets);
        if (!b.leader) missing.push_back(0);
        if (!b.trailer) missing.push_back(kTrailerId);
        for (uint32_t packetId : missing)
            for (const Packet& p : Resend(id, packetId, packetId, 1))
                b.Add(p);
        EXPECT_TRUE(b.leader);
        EXPECT_TRUE(b.trailer);
        EXPECT_TRUE(b.Missing(kPayloadPackets).empty());
        EXPECT_TRUE(b.Bytes() == Expected(id));
    }
    EXPECT_GT(camera.GetCounters().packetsDropped, 0u);
}

TEST(EmulatedStreamFaults, TheSeedRepeatsTheLosses) {
    // Two cameras with the same seed drop the same packets of their first block.
    auto losses = [](uint32_t seed) {
        EmulatedCamera cam(0);
        GvcpClient client(cam.Port());
        UdpSocket socket;
        SetLE(cam.Camera(), sim::reg::Width, 256);
        SetLE(cam.Camera(), sim::reg::Height, 32);
        cam.SetStreamFaults({.lossPercent = 30, .seed = seed});
        EXPECT_EQ(client.WriteReg(reg::Scda0, kLoopback), GEV_STATUS_SUCCESS);
        EXPECT_EQ(client.WriteReg(reg::Scps0, 576), GEV_STATUS_SUCCESS);
        EXPECT_EQ(client.WriteReg(reg::Scp0, socket.Port()), GEV_STATUS_SUCCESS);
        SetLE(cam.Camera(), sim::reg::AcquisitionStart, 1);
        auto packets = ReceivePackets(
            socket, [](const Packet& p) { return p.header.blockId == 2; }, 5000);
        SetLE(cam.Camera(), sim::reg::AcquisitionStop, 1);
        std::set<uint32_t> seen;
        for (const Packet& p : packets)
            if (p.header.blockId == 1) seen.insert(p.header.packetId);
        return seen;
    };
    const auto a = losses(11), b = losses(11), c = losses(12);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

struct FaultCase {
    const char* name;
    gev::emu::StreamFaults faults;
    // Looks at the packets of blocks 1 and 2 (and the first of block 3).
    std::function<void(const std::vector<Packet>&)> check;
};
// Failure messages name the case.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint32_t> IdsOf(const std::vector<Packet>& packets, uint16_t blockId) {
    std::vector<uint32_t> ids;
    for (const Packet& p : packets)
        if (p.header.blockId == blockId) ids.push_back(p.header.packetId);
    return ids;
}

const FaultCase kFaultCases[] = {
    {"DuplicateEveryPacket",
     {.duplicatePercent = 100},
     [](const std::vector<Packet>& packets) {
         auto ids = IdsOf(packets, 1);
         ASSERT_EQ(ids.size(), 2u * (StreamTest::kTrailerId + 1));
         for (uint32_t id = 0; id <= StreamTest::kTrailerId; ++id)
             EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 2) << "packet " << id;
     }},
    {"ReorderEveryPair",
     {.reorderPercent = 100},
     [](const std::vector<Packet>& packets) {
         auto ids = IdsOf(packets, 1);
         EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()));
         std::sort(ids.begin(), ids.end());
         for (uint32_t id = 0; id <= StreamTest::kTrailerId; ++id)
             EXPECT_EQ(ids.at(id), id) << "every packet comes once";
     }},
    {"DropOneLeader",
     {.dropLeaders = 1},
     [](const std::vector<Packet>& packets) {
         auto first = IdsOf(packets, 1), second = IdsOf(packets, 2);
         EXPECT_EQ(std::count(first.begin(), first.end(), 0u), 0);
         EXPECT_EQ(std::count(second.begin(), second.end(), 0u), 1);
     }},
    {"DropOneTrailer",
     {.dropTrailers = 1},
     [](const std::vector<Packet>& packets) {
         auto first = IdsOf(packets, 1), second = IdsOf(packets, 2);
         EXPECT_EQ(std::count(first.begin(), first.end(), StreamTest::kTrailerId), 0);
         EXPECT_EQ(std::count(second.begin(), second.end(), StreamTest::kTrailerId), 1);
     }},
    {"OversizeOneLeader",
     {.oversizeLeaders = 1},
     [](const std::vector<Packet>& packets) {
         Assembled first, second;
         for (const Packet& p : packets) {
             if (p.header.blockId == 1) first.Add(p);
             if (p.header.blockId == 2) second.Add(p);
         }
         ASSERT_TRUE(first.leader && second.leader);
         EXPECT_GT(first.leader->sizeY, StreamTest::kHeight);
         EXPECT_EQ(first.payload.size(), StreamTest::kPayloadPackets) << "it carries no more";
         EXPECT_EQ(second.leader->sizeY, StreamTest::kHeight);
     }},
    {"StrayPacketsInOneBlock",
     {.strayPackets = 1},
     [](const std::vector<Packet>& packets) {
         int strays = 0;
         for (const Packet& p : packets)
             if (p.header.blockId > 3) ++strays;
         EXPECT_GT(strays, 0);
         EXPECT_EQ(IdsOf(packets, 1).size(), StreamTest::kTrailerId + 1u) << "the block is whole";
     }},
};

class StreamFaultTest : public StreamTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StreamFaultTest, ShapesTheFirstBlocksAsAsked) {
    camera.SetStreamFaults(GetParam().faults);
    Start();
    GetParam().check(Until(3));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, DroppedLeadersAndIgnoredResendsAreNotResent) {
    camera.SetStreamFaults({.dropLeaders = 1});
    Start();
    Until(2);
    Stop();
    EXPECT_TRUE(Resend(1, 0, 0, 0).empty()) << "the lost leader is lost for good";
    EXPECT_EQ(Resend(1, 1, 1, 1).size(), 1u);

    camera.SetStreamFaults({.ignoreResend = true});
    EXPECT_TRUE(Resend(1, 1, 1, 0).empty());
    EXPECT_EQ(camera.GetCounters().resendRequests, 3u) << "ignored requests still count";
}

TEST_F(StreamTest, ClosingTheChannelStopsTheStream) {
    Start();
    Until(1);
    ASSERT_EQ(host.WriteReg(reg::Scp0, 0), GEV_STATUS_SUCCESS);
    std::this_thread::sleep_for(100ms);
    receiver.Drain();
    EXPECT_FALSE(receiver.Receive(300)) << "a packet after the channel closed";
    // Opened again, block ids start over.
    ASSERT_EQ(host.WriteReg(reg::Scp0, receiver.Port()), GEV_STATUS_SUCCESS);
    auto p = ReceivePackets(
        receiver, [](const Packet&) { return true; }, 2000);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].header.blockId, 1);
}

// ---- control faults -----------------------------------------------------------------------

TEST_F(EmulatedCameraTest, ControlFaultsDropDelayAndConfuseAcknowledges) {
    uint32_t v = 0;
    camera.SetControlFaults({.dropAcks = 1});
    EXPECT_FALSE(host.Transact(ReadRegOf(host.NextId(), reg::Version), 300)) << "dropped";
    EXPECT_EQ(host.ReadReg(reg::Version, &v), GEV_STATUS_SUCCESS) << "the next is answered";

    camera.SetControlFaults({.wrongAckIds = 1});
    const uint16_t id = host.NextId();
    host.Socket().SendTo(ReadRegOf(id, reg::Version), camera.Port());
    auto first = host.Socket().Receive(1000), second = host.Socket().Receive(1000);
    ASSERT_TRUE(first && second);
    EXPECT_NE(proto::DecodeAck(*first)->header.ackId, id);
    EXPECT_EQ(proto::DecodeAck(*second)->header.ackId, id);

    camera.SetControlFaults({.pendingAcks = 1});
    auto r = host.Transact(ReadRegOf(host.NextId(), reg::Version));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pendingAcks, 1);
    EXPECT_EQ(r->header.status, GEV_STATUS_SUCCESS);
    EXPECT_EQ(GvcpClient::Be32(r->payload.data()), 0x00020000u);

    camera.SetControlFaults({.silent = true});
    EXPECT_FALSE(host.Transact(proto::EncodeDiscovery(host.NextId(), true), 300));
    EXPECT_EQ(host.ReadReg(reg::Version, &v), GEV_STATUS_NO_ANSWER);
    camera.SetControlFaults({});
    EXPECT_EQ(host.ReadReg(reg::Version, &v), GEV_STATUS_SUCCESS);
}

TEST_F(StreamTest, ASilentCameraSendsNoStream) {
    Start();
    Until(1);
    camera.SetControlFaults({.silent = true});
    std::this_thread::sleep_for(100ms);
    receiver.Drain();
    EXPECT_FALSE(receiver.Receive(300));
}

} // namespace
