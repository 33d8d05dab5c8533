// tarsel grab against the queue-model test plug-in (as vidcap.cti with the TestCam description),
// run from a directory laid out like a deployment.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostdir.h"

using testsupport::RunResult;
using testsupport::TempDir;

namespace {

class GrabTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        dir_->write("bin/.keep", "");
        dir_->write("Config/.keep", "");
        dir_->copyIn(TARSEL_TOOL, "bin/tarsel");
        dir_->copyIn(TARSEL_LIBRARY, "bin/libTarsel.so");
        dir_->copyIn(TESTCAM_DEVICE, "bin/vidcap.cti");
        dir_->copyIn(FIXTURE_DIR "/TestCam.xml", "Config/TestCam.xml");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static RunResult Grab(const std::vector<std::string>& args) {
        std::vector<std::string> all{"grab"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::Run(dir_->path() + "/bin/tarsel", all,
                                {{"TARSEL_ENABLE_PRODUCERS", "vidcap.cti"},
                                 {"TARSEL_DEBUG", ""},
                                 {"TARSEL_SIMULATE", ""},
                                 {"TESTCAM_PERIOD_US", "2000"}});
    }
    static TempDir* dir_;
};

TempDir* GrabTool::dir_ = nullptr;

TEST_F(GrabTool, CountsFramesAndPrintsTheSummary) {
    const RunResult r = Grab({"testcam-0", "--count", "20"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frames received: 20\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames per second: "), std::string::npos);
    EXPECT_NE(r.out.find("MB/s: "), std::string::npos);
    EXPECT_NE(r.out.find("time-outs: 0\n"), std::string::npos) << r.out;
}

TEST_F(GrabTool, SavesEveryFrameInTheChosenFormat) {
    const std::string folder = dir_->path() + "/frames";
    const RunResult r = Grab({"0", "--count", "3", "--save", folder, "--format", "bmp"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char* name : {"frame_000001.bmp", "frame_000002.bmp", "frame_000003.bmp"}) {
        const auto path = std::filesystem::path(folder) / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        EXPECT_GT(std::filesystem::file_size(path), 64u * 48u) << "header and 64 x 48 pixels";
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / "frame_000004.bmp"));
}

TEST_F(GrabTool, RefusesBadArgumentsAndUnknownDevices) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "needs a device"},
        {{"testcam-0", "--count", "0"}, "positive number"},
        {{"testcam-0", "--count"}, "needs a value"},
        {{"testcam-0", "--format", "png"}, "--format needs --save"},
        {{"testcam-0", "--save", "x", "--format", "gif"}, "raw, bmp, tif, png or jpg"},
        {{"testcam-0", "--fast"}, "unknown option"},
        {{"no-such-camera"}, "cannot open no-such-camera"},
    };
    for (const auto& c : cases) {
        const RunResult r = Grab(c.args);
        EXPECT_EQ(r.exitStatus, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
