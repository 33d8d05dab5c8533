// The tarsel tool on simulated Camera Link cameras: each vendor's serial port is a device of its
// grabber's plug-in, and images stream through every plug-in from the camera whose registers the
// tool reaches over that port.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostdir.h"

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

constexpr uint64_t kFrameBytes = 2448ull * 2048; // Mono8 at the camera's full size

class ClGrabTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        dir_->write("bin/.keep", "");
        dir_->write("clprotocol/drivers/.keep", "");
        dir_->copyIn(TARSEL_TOOL, "bin/tarsel");
        dir_->copyIn(TARSEL_LIBRARY, "bin/libTarsel.so");
        dir_->copyIn(CLSERSIM_SO, "bin/clsersim.so");
        std::istringstream plugins(GRABBER_PLUGINS);
        for (std::string file; std::getline(plugins, file, ':');)
            dir_->copyIn(file, "bin/" + fs::path(file).filename().string());
        fs::create_directory(dir_->path() + "/Config");
        for (const auto& entry : fs::directory_iterator(TARSEL_CONFIG_DIR))
            dir_->copyIn(entry.path().string(), "Config/" + entry.path().filename().string());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static RunResult Tool(const std::vector<std::string>& args, const std::string& simulate) {
        return testsupport::Run(dir_->path() + "/bin/tarsel", args,
                                {{"TARSEL_SIMULATE", simulate},
                                 {"SAPERADIR", "/opt/sapera"},
                                 {"MIL_Path", "/opt/mil"},
                                 {"SISODIR5", "/opt/siso"},
                                 {"AVALDATA", "/opt/avaldata"},
                                 {"CLSERIALPATH", ""},
                                 {"GENICAM_CLPROTOCOL", ""},
                                 {"GENICAM_GENTL64_PATH", ""},
                                 {"TARSEL_ENABLE_PRODUCERS", ""},
                                 {"TARSEL_DEBUG", ""}},
                                120000);
    }
    // The device lines of `tarsel list`: index, name, kind, port class.
    static std::vector<std::vector<std::string>> Devices(const std::string& out) {
        std::vector<std::vector<std::string>> devices;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream l(line);
            for (std::string f; std::getline(l, f, '\t');)
                fields.push_back(f);
            if (fields.size() == 4) devices.push_back(fields);
        }
        return devices;
    }

    static TempDir* dir_;
};

TempDir* ClGrabTool::dir_ = nullptr;

TEST_F(ClGrabTool, ListShowsOneDevicePerVendorPort) {
    const RunResult r = Tool({"list"}, "cl:2");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::multiset<std::string> seen;
    for (const auto& d : Devices(r.out)) {
        EXPECT_EQ(d[3], "4") << d[1];
        seen.insert(d[2] + " " + d[1]);
    }
    const std::string m = "Tarsel simulated serial#";
    const std::multiset<std::string> expected = {"0x2001 " + m + "DALSA board 0 serial 0",
                                                 "0x2001 " + m + "DALSA board 1 serial 0",
                                                 "0x2002 " + m + "EURESYS board 0 port A",
                                                 "0x2002 " + m + "EURESYS board 1 port A",
                                                 "0x2004 " + m + "Silicon Software board 0 port 0",
                                                 "0x2004 " + m + "Silicon Software board 1 port 0",
                                                 "0x2005 " + m + "AVALDATA board 0 port 0",
                                                 "0x2005 " + m + "AVALDATA board 1 port 0",
                                                 "0x2003 " + m + "Matrox board 0 port 0",
                                                 "0x2003 " + m + "Matrox board 1 port 0"};
    EXPECT_EQ(seen, expected) << r.out;
}

TEST_F(ClGrabTool, WithoutSimulationThereAreNoCameraLinkDevices) {
    const RunResult r = Tool({"list"}, "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Devices(r.out).empty()) << r.out;
}

TEST_F(ClGrabTool, EveryPluginStreamsItsCamera) {
    const RunResult list = Tool({"list"}, "cl");
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    const auto devices = Devices(list.out);
    ASSERT_EQ(devices.size(), 5u) << list.out;
    for (const auto& d : devices) {
        SCOPED_TRACE(d[1] + " (" + d[2] + ")");
        const std::string save = "frames_" + d[2];
        fs::create_directory(dir_->path() + "/" + save);
        const RunResult r = Tool(
            {"grab", d[1], "--count", "8", "--save", dir_->path() + "/" + save, "--format", "raw"},
            "cl");
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("frames received: 8\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("time-outs: 0\n"), std::string::npos) << r.out;
        // Frames carry the sensor's picture (a moving ramp with noise), one file per frame id.
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir_->path() + "/" + save))
            files.push_back(entry.path().filename().string());
        ASSERT_EQ(files.size(), 8u);
        std::sort(files.begin(), files.end());
        const std::string first = dir_->read(save + "/" + files.front());
        ASSERT_EQ(first.size(), kFrameBytes);
        const std::set<char> levels(first.begin(), first.begin() + 4096);
        EXPECT_GT(levels.size(), 16u) << "a picture, not a flat buffer";
        EXPECT_NE(dir_->read(save + "/" + files.back()), first) << "the picture moves";
    }
}

} // namespace
