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
        dir_ = Deploy(TESTCAM_DEVICE);
        statsDir_ = Deploy(TESTCAM_STATS_DEVICE);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        delete statsDir_;
        statsDir_ = nullptr;
    }
    // The tool, the library and `producer` as vidcap.cti, laid out like a deployment.
    static TempDir* Deploy(const char* producer) {
        auto* dir = new TempDir;
        dir->write("bin/.keep", "");
        dir->write("Config/.keep", "");
        dir->copyIn(TARSEL_TOOL, "bin/tarsel");
        dir->copyIn(TARSEL_LIBRARY, "bin/libTarsel.so");
        dir->copyIn(producer, "bin/vidcap.cti");
        dir->copyIn(FIXTURE_DIR "/TestCam.xml", "Config/TestCam.xml");
        return dir;
    }
    // `pixelFormat`: what the plug-in announces its buffers with (empty: the device's Mono8).
    static RunResult Grab(const std::vector<std::string>& args, const std::string& pixelFormat = "",
                          TempDir* dir = nullptr, const std::string& frames = "") {
        std::vector<std::string> all{"grab"};
        all.insert(all.end(), args.begin(), args.end());
        return testsupport::Run((dir ? dir : dir_)->path() + "/bin/tarsel", all,
                                {{"TARSEL_ENABLE_PRODUCERS", "vidcap.cti"},
                                 {"TARSEL_DEBUG", ""},
                                 {"TARSEL_SIMULATE", ""},
                                 {"TESTCAM_PERIOD_US", "2000"},
                                 {"TESTCAM_PIXEL_FORMAT", pixelFormat},
                                 {"TESTCAM_FRAMES", frames}});
    }
    static bool Exists(const std::string& folder, const char* name) {
        return std::filesystem::exists(std::filesystem::path(folder) / name);
    }
    static TempDir* dir_;
    static TempDir* statsDir_; // the device with transport counters
};

TempDir* GrabTool::dir_ = nullptr;
TempDir* GrabTool::statsDir_ = nullptr;

TEST_F(GrabTool, CountsFramesAndPrintsTheSummary) {
    const RunResult r = Grab({"testcam-0", "--count", "20"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frames received: 20\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames per second: "), std::string::npos);
    EXPECT_NE(r.out.find("MB/s: "), std::string::npos);
    EXPECT_NE(r.out.find("time-outs: 0\n"), std::string::npos) << r.out;
}

// A producer that keeps transport counters has them printed after the summary; one that keeps
// none prints none.
TEST_F(GrabTool, PrintsTheStreamsCountersWhereItsProducerKeepsThem) {
    RunResult r = Grab({"testcam-0", "--count", "20"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("completed frames:"), std::string::npos) << r.out;

    r = Grab({"testcam-0", "--count", "20"}, "", statsDir_);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    const size_t at = r.out.find("time-outs: 0\ncompleted frames: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Every frame the producer delivered by then, the 20 received among them.
    EXPECT_GE(std::stol(r.out.substr(r.out.find(": ", at + 12) + 2)), 20) << r.out;
    EXPECT_NE(r.out.find("\nincomplete frames: 1\nresend requests: 2\nresent packets: 3\n"
                         "lost packets: 4\nlost frames: 6\noverruns: 5\n"),
              std::string::npos)
        << r.out;
}

// A camera that stops sending in the middle of a grab ends it with an error that says so,
// rather than a grab that waits on or passes with fewer frames.
TEST_F(GrabTool, ACameraThatFallsSilentEndsTheGrab) {
    const RunResult r = Grab({"testcam-0", "--count", "20"}, "", dir_, "5");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find("frames received: 5\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("received 5 of 20 frames: no frame for 2 s (the camera stopped sending "
                         "or was disconnected)"),
              std::string::npos)
        << r.err;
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

TEST_F(GrabTool, FrameShorterThanItsFormatNeedsIsNotSaved) {
    // Buffers sized for 64 x 48 Mono8, frames announced as BGR8 (3 bytes a pixel) or as Mono12p
    // (1.5 bytes a pixel).
    struct Case {
        const char* pixelFormat;
        const char* message;
    };
    const Case cases[] = {
        {"0x02180015", "frame 1 holds 3072 bytes, but 64 x 48 pixels of format 0x02180015 "
                       "need 9216;"},
        {"0x010C0047", "frame 1 holds 3072 bytes, but 64 x 48 pixels of format 0x010C0047 "
                       "need 4608;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelFormat);
        const std::string folder = dir_->path() + "/short-" + c.pixelFormat;
        const RunResult r =
            Grab({"0", "--count", "3", "--save", folder, "--format", "png"}, c.pixelFormat);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("3 frames could not be saved"), std::string::npos) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

TEST_F(GrabTool, StopsAtTheFirstFullDisk) {
    const std::string folder = dir_->path() + "/full";
    std::filesystem::create_directories(folder);
    for (const char* name : {"frame_000001.raw", "frame_000002.raw"})
        std::filesystem::create_symlink("/dev/full", std::filesystem::path(folder) / name);
    const RunResult r = Grab({"0", "--count", "10", "--save", folder, "--format", "raw"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("could not write " + folder + "/frame_000001.raw: disk full\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("frames received: 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("frame_000002"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(folder, "frame_000003.raw"));
}

TEST_F(GrabTool, OtherSaveFailuresNameTheStatusAndGoOn) {
    const std::string folder = dir_->path() + "/blocked";
    std::filesystem::create_directories(std::filesystem::path(folder) / "frame_000001.png");
    const RunResult r = Grab({"0", "--count", "2", "--save", folder, "--format", "png"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("could not write " + folder +
                         "/frame_000001.png: GC_ERR_INVALID_PARAMETER (-1009): the file could "
                         "not be created"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 frame could not be saved"), std::string::npos) << r.err;
    EXPECT_TRUE(Exists(folder, "frame_000002.png"));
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
