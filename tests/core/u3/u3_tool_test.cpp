// The tarsel tool on simulated USB3 cameras, from a directory laid out like a deployment
// (bin/ with the tool, the library and usbcam.cti).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "hostdir.h"

using testsupport::RunResult;
using testsupport::TempDir;

namespace {

class U3Tool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        dir_->installTool(TARSEL_TOOL, TARSEL_LIBRARY);
        dir_->copyIn(USBCAM_PRODUCER, "bin/usbcam.cti");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static RunResult Tool(const std::vector<std::string>& args,
                          const std::string& simulate = "usb3:2") {
        return testsupport::Run(
            dir_->path() + "/bin/tarsel", args,
            {{"TARSEL_SIMULATE", simulate}, {"TARSEL_DEBUG", ""}, {"TARSEL_ENABLE_PRODUCERS", ""}},
            60000);
    }
    static bool HasLine(const std::string& text, const std::string& line) {
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l))
            if (l == line) return true;
        return false;
    }

    static TempDir* dir_;
};

TempDir* U3Tool::dir_ = nullptr;

TEST_F(U3Tool, ListShowsEachCameraByThePluginsName) {
    const RunResult r = Tool({"list"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("[INFO] - Discovery\n[INFO] - Found 2 devices\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(HasLine(r.out, "0\tOVS-2448M Simulated;SIM00001\t0x1001\t8")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "1\tOVS-2448M Simulated;SIM00002\t0x1001\t8")) << r.out;
}

TEST_F(U3Tool, ListWithoutCameras) {
    const RunResult r = Tool({"list"}, "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(
        r.err.find("[INFO] - Discovery\n[INFO] - Found 0 devices\n[INFO] - No device found\n"),
        std::string::npos)
        << r.err;
}

TEST_F(U3Tool, FeaturesGetAndSet) {
    RunResult r = Tool({"features", "0"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, "Integer\tWidth\tWidth\tRW\tBeginner\t2448")) << r.out;
    EXPECT_TRUE(
        HasLine(r.out, "String\tDeviceSerialNumber\tDeviceSerialNumber\tRO\tBeginner\tSIM00001"))
        << r.out;

    r = Tool({"get", "OVS-2448M Simulated;SIM00002", "DeviceSerialNumber"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("SIM00002"), std::string::npos) << r.out;

    r = Tool({"set", "0", "Width", "1000"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out.rfind("1000", 0), 0u) << r.out;
}

TEST_F(U3Tool, GrabReceivesEveryFrame) {
    const RunResult r = Tool({"grab", "0", "--count", "20"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, "frames received: 20")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "time-outs: 0")) << r.out;
}

} // namespace
