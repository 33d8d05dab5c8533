// The serial-library registry over fake libraries in temporary folders. The registry is built
// once per process, so this program sets CLSERIALPATH before its first use and every test here
// sees the same libraries.
#include "genicam/clprotocol/clprotocol.h"
#include "genicam/clprotocol/serial_library.h"
#include "genicam/exceptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using clprotocol::CCLPort;

namespace {

const std::string kTemplate =
    std::string("/opt/cl/drivers/") + clprotocol::kGenCpDriverFileName + "#####";

fs::path gRoot;

class Folders : public ::testing::Environment {
public:
    void SetUp() override {
        gRoot = fs::temp_directory_path() / ("clprotocol-registry-" + std::to_string(getpid()));
        fs::create_directories(gRoot / "a");
        fs::create_directories(gRoot / "b");
        fs::copy_file(FAKE_OK, gRoot / "a" / "clserfake.so");
        fs::copy_file(FAKE_NO_WRITE, gRoot / "a" / "clserbroken.so");
        fs::copy_file(FAKE_BAD_PORT, gRoot / "a" / "clserbadport.so");
        fs::copy_file(FAKE_OK, gRoot / "a" / "libclserother.so"); // not a serial library name
        fs::copy_file(FAKE_LONG, gRoot / "b" / "clserlong.so");
        const std::string path = ":" + (gRoot / "b").string() + "::" + (gRoot / "a").string() +
                                 ":" + (gRoot / "a").string();
        setenv("CLSERIALPATH", path.c_str(), 1);
        unsetenv("TARSEL_SIMULATE");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(gRoot, ec);
    }
};

const auto* const gFolders = ::testing::AddGlobalTestEnvironment(new Folders);

const std::string kLongMaker(200, 'L');

TEST(RegistryTest, PortsInFolderAndNameOrderWithoutFailingLibraries) {
    const std::vector<std::string> expected = {
        kLongMaker + "#port0",   // folder b first
        "Fakeco Grabbers#port0", // a/clserfake.so; clserbroken and clserbadport give nothing
        "Fakeco Grabbers#port1",
    };
    EXPECT_EQ(CCLPort::GetPortIDs(), expected);
}

TEST(RegistryTest, ProbesThroughTheLibraries) {
    const std::string expected = std::string("/opt/cl/drivers/") +
                                 clprotocol::kGenCpDriverFileName + "#Fakeco#FC#FC-1#2.0#SN42";
    EXPECT_EQ(CCLPort::ProbeDevice("Fakeco Grabbers#port1", kTemplate, 200), expected);
    // This library has no byte count: the line reads one byte at a time.
    EXPECT_EQ(CCLPort::ProbeDevice(kLongMaker + "#port0", kTemplate, 200), expected);
    EXPECT_THROW(CCLPort::ProbeDevice("Fakeco Grabbers#port7", kTemplate, 200),
                 genicam::InvalidArgumentException);
}

TEST(RegistryTest, APortInUseIsAClearErrorUntilItIsClosed) {
    const std::string port = "Fakeco Grabbers#port0";
    const std::string id = CCLPort::ProbeDevice(port, kTemplate, 200);
    ASSERT_NE(id, "");
    {
        CCLPort connected;
        connected.Connect(port, id);
        uint8_t b[4];
        connected.Read(b, 0x01CC, 4);
        try {
            CCLPort::ProbeDevice(port, kTemplate, 200);
            ADD_FAILURE() << "no error";
        } catch (const genicam::RuntimeException& e) {
            EXPECT_NE(e.GetDescription().find("in use"), std::string::npos) << e.GetDescription();
        }
    }
    EXPECT_EQ(CCLPort::ProbeDevice(port, kTemplate, 200), id) << "closed with its port";
}

TEST(SerialLibraryFilesTest, SimulatedLibraryJoinsOnceAfterThePath) {
    const fs::path a = gRoot / "a";
    const auto files = clprotocol::SerialLibraryFiles(a.c_str(), (a / "clserfake.so").string());
    const std::vector<std::string> expected = {(a / "clserbadport.so").string(),
                                               (a / "clserbroken.so").string(),
                                               (a / "clserfake.so").string()};
    EXPECT_EQ(files, expected);
    const auto sim = clprotocol::SerialLibraryFiles(nullptr, (a / "clserfake.so").string());
    EXPECT_EQ(sim, std::vector<std::string>{(a / "clserfake.so").string()});
    EXPECT_TRUE(clprotocol::SerialLibraryFiles("", (a / "absent.so").string()).empty());
}

struct SimulateCase {
    const char* value;
    bool namesCl;
};

class SimulateTest : public ::testing::TestWithParam<SimulateCase> {};

TEST_P(SimulateTest, NamesCl) {
    EXPECT_EQ(clprotocol::SimulateNamesCl(GetParam().value), GetParam().namesCl)
        << (GetParam().value ? GetParam().value : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(Values, SimulateTest,
                         ::testing::Values(SimulateCase{nullptr, false}, SimulateCase{"", false},
                                           SimulateCase{"cl", true}, SimulateCase{"CL", true},
                                           SimulateCase{"usb3:2,cl:3", true},
                                           SimulateCase{"usb3 cl", true},
                                           SimulateCase{"cl:0", false}, SimulateCase{"cl:x", false},
                                           SimulateCase{"clx,usb3", false},
                                           SimulateCase{"gige", false}));

} // namespace
