// The GenCP driver and CCLPort against a fake camera on an in-process serial line.
#include "fake_line.h"

#include "genicam/clprotocol/clprotocol.h"
#include "genicam/exceptions.h"
#include "genicam/zipmem/zip_memory.h"
#include "sdk/clserial/clserial.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <thread>

namespace {

using clprotocol::CCLPort;
using clprotocol::CDeviceID;
using fakecam::LineState;
namespace gs = gencp::serial;

const std::string kTemplate =
    std::string("/opt/cl/drivers/") + clprotocol::kGenCpDriverFileName + "#####";
const std::string kDeviceId =
    std::string("/opt/cl/drivers/") + clprotocol::kGenCpDriverFileName + "#Fakeco#FC#FC-1#2.0#SN42";

const char kXml[] = "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"FC-1\"/>";

std::vector<uint8_t> Zip(const std::string& name, const std::string& text) {
    zipmem::MemoryFile file;
    zlib_filefunc64_def io = file.Functions();
    zipFile zf = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &io);
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zf, text.data(), static_cast<unsigned>(text.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
    return file.Take();
}

class ClPortTest : public ::testing::Test {
protected:
    std::shared_ptr<LineState> state = std::make_shared<LineState>();

    std::unique_ptr<clprotocol::SerialLine> Line() {
        return std::make_unique<fakecam::FakeLine>(state);
    }
    fakecam::Camera& Camera() { return state->camera; }
    // Connected, with a short time-out so that the fault cases end quickly.
    void Connect(CCLPort& port, uint32_t timeoutMs = 40) {
        port.Connect(Line(), kDeviceId);
        port.SetSerialTimeOut(timeoutMs);
        std::lock_guard lock(state->mutex);
        Camera().commands.clear();
    }
    std::vector<fakecam::Command> Commands() {
        std::lock_guard lock(state->mutex);
        return Camera().commands;
    }
    uint32_t ReadU32(CCLPort& port, uint64_t address) {
        uint8_t b[4];
        port.Read(b, static_cast<int64_t>(address), 4);
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    }
};

// ---- probe -----------------------------------------------------------------------------------

TEST_F(ClPortTest, ProbeFindsTheCameraAtNineThousandSixHundredBaud) {
    state->lineBaud = CL_BAUDRATE_115200; // left fast by an earlier user
    EXPECT_EQ(CCLPort::ProbeDevice(Line(), kTemplate, 100), kDeviceId);
    EXPECT_EQ(state->baudSets, std::vector<uint32_t>{CL_BAUDRATE_9600});
    EXPECT_FALSE(state->open) << "the probe closes the line";
}

TEST_F(ClPortTest, ProbeCutsCameraTextsAtTheirZeroAndAtSixtyFourBytes) {
    Camera().SetString(0x0004, std::string(64, 'M'));       // no terminator at all
    Camera().SetString(0x0144, std::string("S1\0junk", 7)); // text after the zero
    const std::string id = CCLPort::ProbeDevice(Line(), kTemplate, 100);
    CDeviceID parsed;
    ASSERT_TRUE(parsed.FromString(id));
    EXPECT_EQ(parsed.GetCameraManufacturer(), std::string(64, 'M'));
    EXPECT_EQ(parsed.GetCameraSerialNumber(), "S1");
}

struct ProbeFault {
    const char* name;
    void (*apply)(fakecam::Faults&);
};

class ProbeNothingTest : public ClPortTest, public ::testing::WithParamInterface<ProbeFault> {};

TEST_P(ProbeNothingTest, GivesAnEmptyIdentifier) {
    GetParam().apply(Camera().faults);
    EXPECT_EQ(CCLPort::ProbeDevice(Line(), kTemplate, 20), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProbeNothingTest,
    ::testing::Values(ProbeFault{"silent", [](fakecam::Faults& f) { f.silent = true; }},
                      ProbeFault{"garbage", [](fakecam::Faults& f) { f.garbage = true; }},
                      ProbeFault{"damaged", [](fakecam::Faults& f) { f.corruptReplies = 100; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClPortTest, ProbeRejectsTemplatesOfOtherDrivers) {
    EXPECT_THROW(CCLPort::ProbeDevice(Line(), "/opt/cl/drivers/OtherDriver#####", 100),
                 genicam::InvalidArgumentException);
    EXPECT_THROW(CCLPort::ProbeDevice(Line(), "not a template", 100),
                 genicam::InvalidArgumentException);
    EXPECT_THROW(CCLPort::ProbeDevice("nobody#nothing", kTemplate, 100),
                 genicam::InvalidArgumentException);
}

// ---- connect and register access ---------------------------------------------------------------

TEST_F(ClPortTest, ConnectsReadsAndWritesThroughThePort) {
    CCLPort port;
    EXPECT_EQ(port.GetAccessMode(), genicam::NA);
    uint8_t b[4];
    EXPECT_THROW(port.Read(b, fakecam::kScratch, 4), genicam::GenericException);
    port.Connect(Line(), kDeviceId);
    EXPECT_EQ(port.GetAccessMode(), genicam::RW);
    EXPECT_EQ(port.GetSerialTimeOut(), 250u) << "the camera's maximum response time";
    EXPECT_EQ(state->baudSets, std::vector<uint32_t>{CL_BAUDRATE_9600});

    const uint8_t value[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    port.Write(value, fakecam::kScratch + 8, 4);
    EXPECT_EQ(Camera().Get(fakecam::kScratch + 8, 4), 0xDEADBEEFu);
    EXPECT_EQ(ReadU32(port, fakecam::kScratch + 8), 0xDEADBEEFu);
}

TEST_F(ClPortTest, ConnectDefaultsAZeroResponseTimeToOneSecond) {
    Camera().Put(0x01CC, 0, 4);
    CCLPort port;
    port.Connect(Line(), kDeviceId);
    EXPECT_EQ(port.GetSerialTimeOut(), 1000u);
}

TEST_F(ClPortTest, ConnectRefusesAnotherCamera) {
    Camera().SetString(0x0144, "SN43");
    CCLPort port;
    EXPECT_THROW(port.Connect(Line(), kDeviceId), genicam::RuntimeException);
    EXPECT_EQ(port.GetAccessMode(), genicam::NA);
    EXPECT_THROW(port.Connect(Line(), kTemplate), genicam::RuntimeException)
        << "a template names no camera";
}

TEST_F(ClPortTest, LargeTransfersAreSplitWithRisingRequestIds) {
    CCLPort port;
    Connect(port);
    std::vector<uint8_t> data(1100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    port.Write(data.data(), fakecam::kScratch, static_cast<int64_t>(data.size()));
    std::vector<uint8_t> back(data.size());
    port.Read(back.data(), fakecam::kScratch, static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, data);

    const auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 6u);
    const size_t lengths[] = {512, 512, 76};
    for (size_t i = 0; i < cmds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cmds[i].id, i < 3 ? gs::kWriteMemCmd : gs::kReadMemCmd);
        EXPECT_EQ(cmds[i].address, fakecam::kScratch + 512 * (i % 3));
        EXPECT_EQ(cmds[i].length, lengths[i % 3]);
        if (i > 0) {
            EXPECT_EQ(cmds[i].requestId, static_cast<uint16_t>(cmds[i - 1].requestId + 1));
        }
    }
}

TEST_F(ClPortTest, CallersOfTwoThreadsEachGetTheirOwnAnswer) {
    CCLPort port;
    Connect(port, 1000);
    Camera().Put(fakecam::kScratch, 0x11111111, 4);
    Camera().Put(fakecam::kScratch + 4, 0x22222222, 4);
    auto reader = [&](uint64_t address, uint32_t expected, int* wrong) {
        for (int i = 0; i < 50; ++i)
            if (ReadU32(port, address) != expected) ++*wrong;
    };
    int wrongA = 0, wrongB = 0;
    std::thread a(reader, fakecam::kScratch, 0x11111111u, &wrongA);
    std::thread b(reader, fakecam::kScratch + 4, 0x22222222u, &wrongB);
    a.join();
    b.join();
    EXPECT_EQ(wrongA + wrongB, 0);
}

// ---- faults on the line ----------------------------------------------------------------------

TEST_F(ClPortTest, DamagedAndCutRepliesAreResentWithTheSameRequestId) {
    CCLPort port;
    Connect(port);
    Camera().Put(fakecam::kScratch, 0x01020304, 4);
    Camera().faults.corruptReplies = 1;
    Camera().faults.cutReplies = 1; // the resend's reply
    EXPECT_EQ(ReadU32(port, fakecam::kScratch), 0x01020304u);
    const auto cmds = Commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_FALSE(cmds[0].flags & gs::kFlagResend);
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(cmds[i].flags & gs::kFlagResend);
        EXPECT_EQ(cmds[i].requestId, cmds[0].requestId);
    }
}

TEST_F(ClPortTest, StaleRepliesAndPendingAcknowledgesAreWaitedThrough) {
    CCLPort port;
    Connect(port);
    Camera().Put(fakecam::kScratch, 0xCAFEF00D, 4);
    Camera().faults.staleFirst = 1;
    // The answer comes well after the time-out, announced by pending acknowledges.
    Camera().faults.pendingAcks = 2;
    Camera().faults.pendingMs = 120;
    EXPECT_EQ(ReadU32(port, fakecam::kScratch), 0xCAFEF00Du);
    EXPECT_EQ(Commands().size(), 1u) << "no resend while the camera is busy";
}

struct LineFault {
    const char* name;
    void (*apply)(fakecam::Faults&);
    enum Kind { Timeout, Runtime, Access } kind;
    size_t commands;  // the camera sees this many commands
    const char* text; // the error names this
};

class LineFaultTest : public ClPortTest, public ::testing::WithParamInterface<LineFault> {};

TEST_P(LineFaultTest, EndsInAClearError) {
    CCLPort port;
    Connect(port);
    GetParam().apply(Camera().faults);
    uint8_t b[4];
    try {
        port.Read(b, fakecam::kScratch, 4);
        ADD_FAILURE() << "no error";
    } catch (const genicam::GenericException& e) {
        EXPECT_NE(e.GetDescription().find(GetParam().text), std::string::npos)
            << e.GetDescription();
        switch (GetParam().kind) {
        case LineFault::Timeout:
            EXPECT_NE(dynamic_cast<const genicam::TimeoutException*>(&e), nullptr);
            break;
        case LineFault::Runtime:
            EXPECT_NE(dynamic_cast<const genicam::RuntimeException*>(&e), nullptr);
            break;
        case LineFault::Access:
            EXPECT_NE(dynamic_cast<const genicam::AccessException*>(&e), nullptr);
            break;
        }
    }
    EXPECT_EQ(Commands().size(), GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LineFaultTest,
    ::testing::Values(LineFault{"silent", [](fakecam::Faults& f) { f.silent = true; },
                                LineFault::Timeout, 3, "did not answer"},
                      LineFault{"alwaysCut", [](fakecam::Faults& f) { f.cutReplies = 100; },
                                LineFault::Timeout, 3, "did not answer"},
                      LineFault{"alwaysDamaged", [](fakecam::Faults& f) { f.corruptReplies = 100; },
                                LineFault::Runtime, 3, "damaged"},
                      LineFault{"pendingForever",
                                [](fakecam::Faults& f) {
                                    f.pendingForever = true;
                                    f.pendingMs = 30;
                                },
                                LineFault::Timeout, 1, "did not answer"},
                      LineFault{"longReply", [](fakecam::Faults& f) { f.longReply = true; },
                                LineFault::Runtime, 1, "answered with 5"},
                      LineFault{"garbage", [](fakecam::Faults& f) { f.garbage = true; },
                                LineFault::Runtime, 3, "damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClPortTest, CameraRefusalsNameTheGenCpStatus) {
    CCLPort port;
    Connect(port);
    uint8_t b[4];
    try {
        port.Read(b, fakecam::kMemorySize, 4);
        ADD_FAILURE() << "no error";
    } catch (const genicam::AccessException& e) {
        EXPECT_NE(e.GetDescription().find("GENCP_INVALID_ADDRESS"), std::string::npos)
            << e.GetDescription();
    }
}

TEST_F(ClPortTest, AShortWriteIsAnError) {
    CCLPort port;
    Connect(port);
    Camera().faults.shortWrite = true;
    const uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_THROW(port.Write(b, fakecam::kScratch, 4), genicam::RuntimeException);
}

// ---- descriptions ------------------------------------------------------------------------------

TEST_F(ClPortTest, DescriptionsPlainAndZipped) {
    const std::string text = kXml;
    Camera().AddFile(Zip("camera.xml", text), 0x01020003, true);
    Camera().AddFile(std::vector<uint8_t>(text.begin(), text.end()), 0x04050006, false);
    CCLPort port;
    Connect(port, 1000);
    const auto ids = port.GetXMLIDs();
    ASSERT_EQ(ids, (std::vector<std::string>{"Fakeco_FC-1_1_2_3", "Fakeco_FC-1_4_5_6"}));
    EXPECT_EQ(port.GetXML(ids[0]), text);
    EXPECT_EQ(port.GetXML(ids[1]), text);
    EXPECT_THROW(port.GetXML("Fakeco_FC-1_9_9_9"), genicam::InvalidArgumentException);
}

TEST_F(ClPortTest, ADescriptionOfImplausibleSizeIsAnError) {
    Camera().AddFile({'<', 'x', '/', '>'}, 0x01000000, false, uint64_t{1} << 40);
    Camera().AddFile({'<', 'x', '/', '>'}, 0x02000000, false, uint64_t{1} << 63);
    CCLPort port;
    Connect(port);
    for (const std::string& id : port.GetXMLIDs())
        EXPECT_THROW(port.GetXML(id), genicam::RuntimeException) << id;
}

// ---- baud rates --------------------------------------------------------------------------------

// A camera whose protocol-endianness register says little-endian has its bootstrap values,
// manifest and baud-rate registers read and written in that order.
TEST_F(ClPortTest, LittleEndianRegisterValuesAreHonoured) {
    Camera().MakeLittleEndian();
    const std::string text = kXml;
    Camera().AddFile(std::vector<uint8_t>(text.begin(), text.end()), 0x01020003, false);
    CCLPort port;
    port.Connect(Line(), kDeviceId);
    EXPECT_EQ(port.GetSerialTimeOut(), 250u);
    const auto ids = port.GetXMLIDs();
    ASSERT_EQ(ids, std::vector<std::string>{"Fakeco_FC-1_1_2_3"});
    EXPECT_EQ(port.GetXML(ids[0]), text);
    EXPECT_EQ(port.SupportedBaudrates(), 0x3Fu);
    port.SetDeviceBauderate(CL_BAUDRATE_57600);
    EXPECT_EQ(Camera().baud, CL_BAUDRATE_57600);
}

TEST_F(ClPortTest, BaudRateSwitchesTheCameraFirstThenTheLine) {
    state->lineMask = 0x1F;
    Camera().supportedBaud = 0x35;
    Camera().Put(fakecam::kSbrm, 0x35, 4);
    CCLPort port;
    Connect(port, 1000);
    EXPECT_EQ(port.SupportedBaudrates(), 0x15u);
    port.SetDeviceBauderate(CL_BAUDRATE_115200);
    EXPECT_EQ(port.GetDeviceBauderate(), CL_BAUDRATE_115200);
    EXPECT_EQ(Camera().baud, CL_BAUDRATE_115200);
    EXPECT_EQ(state->baudSets.back(), CL_BAUDRATE_115200);
    EXPECT_EQ(ReadU32(port, fakecam::kSbrm + 4), CL_BAUDRATE_115200) << "talks at the new rate";
}

TEST_F(ClPortTest, ARefusedBaudRateChangesNothing) {
    CCLPort port;
    Connect(port, 1000);
    Camera().faults.refuseBaud = true;
    EXPECT_THROW(port.SetDeviceBauderate(CL_BAUDRATE_57600), genicam::AccessException);
    state->lineMask = 0x0F;
    EXPECT_THROW(port.SetDeviceBauderate(CL_BAUDRATE_115200), genicam::RuntimeException)
        << "the line cannot follow";
    for (uint32_t bad : {0u, 3u, 0x100u})
        EXPECT_THROW(port.SetDeviceBauderate(bad), genicam::InvalidArgumentException) << bad;
    EXPECT_EQ(port.GetDeviceBauderate(), CL_BAUDRATE_9600);
    EXPECT_EQ(Camera().baud, CL_BAUDRATE_9600);
    EXPECT_EQ(state->lineBaud, CL_BAUDRATE_9600);
    EXPECT_EQ(ReadU32(port, fakecam::kSbrm + 4), CL_BAUDRATE_9600);
}

TEST_F(ClPortTest, APortThatNamesNoStandardRateIsTried) {
    state->lineMask = 0x100;
    CCLPort port;
    Connect(port, 1000);
    port.SetDeviceBauderate(CL_BAUDRATE_230400);
    EXPECT_EQ(Camera().baud, CL_BAUDRATE_230400);
    EXPECT_EQ(state->lineBaud, CL_BAUDRATE_230400);
    // and 9600, which every port runs at, is never refused by the check
    state->lineMask = 0x0E;
    port.SetDeviceBauderate(CL_BAUDRATE_9600);
    EXPECT_EQ(Camera().baud, CL_BAUDRATE_9600);
}

// ---- identifiers -------------------------------------------------------------------------------

TEST(DeviceIdTest, RoundTripAndParts) {
    CDeviceID id;
    ASSERT_TRUE(id.FromString("/a/b/drivers/Drv#Maker#Fam#Model#1.0#SN 7"));
    EXPECT_EQ(id.GetDriverDirectory(), "/a/b/drivers");
    EXPECT_EQ(id.GetDriverFileName(), "Drv");
    EXPECT_EQ(id.GetDriverPath(), "/a/b/drivers/Drv");
    EXPECT_EQ(id.GetCameraManufacturer(), "Maker");
    EXPECT_EQ(id.GetCameraFamily(), "Fam");
    EXPECT_EQ(id.GetCameraModel(), "Model");
    EXPECT_EQ(id.GetCameraVersion(), "1.0");
    EXPECT_EQ(id.GetCameraSerialNumber(), "SN 7");
    EXPECT_EQ(id.ToString(), "/a/b/drivers/Drv#Maker#Fam#Model#1.0#SN 7");

    CDeviceID built;
    built.SetDriver("/d", "Drv");
    built.SetCamera("M", "F", "Mo", "V", "S");
    EXPECT_EQ(built.ToString(), "/d/Drv#M#F#Mo#V#S");
}

TEST(DeviceIdTest, TheTemplateHasEmptyCameraFields) {
    const auto templates = CCLPort::GetDeviceIDTemplates();
    ASSERT_EQ(templates.size(), 1u);
    CDeviceID id;
    ASSERT_TRUE(id.FromString(templates[0]));
    EXPECT_EQ(id.GetDriverFileName(), clprotocol::kGenCpDriverFileName);
    EXPECT_EQ(id.ToString(), templates[0]);
    EXPECT_EQ(id.GetCameraManufacturer() + id.GetCameraFamily() + id.GetCameraModel() +
                  id.GetCameraVersion() + id.GetCameraSerialNumber(),
              "");
}

class MalformedDeviceIdTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedDeviceIdTest, IsRefusedAndChangesNothing) {
    CDeviceID id;
    ASSERT_TRUE(id.FromString("/d/Drv#M#F#Mo#V#S"));
    EXPECT_FALSE(id.FromString(GetParam()));
    EXPECT_EQ(id.ToString(), "/d/Drv#M#F#Mo#V#S");
}

INSTANTIATE_TEST_SUITE_P(Ids, MalformedDeviceIdTest,
                         ::testing::Values("", "/d/Drv", "/d/Drv#M#F#Mo#V",
                                           "/d/Drv#M#F#Mo#V#S#extra", "Drv#M#F#Mo#V#S",
                                           "/d/#M#F#Mo#V#S", "######"));

} // namespace
