// The board engine: the configuration files of the installation, the simulated boards, and the
// ring an acquisition fills from its camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hostdir.h"
#include "hwthread.h"
#include "sdk/grabber/board.h"

namespace {

using namespace std::chrono_literals;
using grabber::Acquisition;
using grabber::Completion;
using grabber::Geometry;
using grabber::RingMode;
using grabber::Vendor;
using testsupport::TempDir;

// Exercises the grabber API in three steps: parsing a vendor's configuration file into a Geometry,
// listing the simulated boards, and filling a ring of caller-owned buffers through an Acquisition.
// The ring tests share a fixture that installs one board, opens it and loads a small
// configuration; each test then hands over memory, starts a run and follows it by completions or
// by waiting for an image number. The board table is global to the process, so tests that replace
// it put the defaults back with ResetBoards when they finish.
class ConfigFileTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ConfigFileTest, InstalledFileGivesTheSensorGeometry) {
    Geometry g;
    std::string error;
    // This is an ASSERT because the fields below mean nothing after a failed read.
    ASSERT_TRUE(
        grabber::ReadConfigFile(std::string(TARSEL_CONFIG_DIR) + "/" + GetParam(), &g, &error))
        << error;
    EXPECT_EQ(g.width, 2448u);
    EXPECT_EQ(g.height, 2048u);
    EXPECT_EQ(g.bitsPerPixel, 8u);
    EXPECT_EQ(g.taps, 8u);
    EXPECT_EQ(g.configuration, "Full");
}

INSTANTIATE_TEST_SUITE_P(Installed, ConfigFileTest,
                         ::testing::Values("am45M_Full8_Dalsa.ccf", "am45M_Full8_Euresys.cam",
                                           "am45M_Full8_Silicon.mcf", "am45M_Full8_AVal.ini",
                                           "am45M_Full8_Matrox.dcf", "am45M_Full8_SiliconME4.mcf"));

TEST(ConfigFile, BadFilesAreRefusedWithTheReason) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"[Camera]\nBitsPerPixel=8\n", "names no Width and Height"},
        {"Width=100\nHeight=abc\n", "line 2: \"Height\" is not a number"},
        {"Width=70000\nHeight=10\n", "\"Width\" is not a number up to 65535"},
        {"Width=10\nHeight=10\nBitsPerPixel=0\n", "BitsPerPixel is 0"},
        {"Width = 16;\nHeight = 0;\n", "names no Width and Height"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/bad.cfg";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the file is read. Opening it again truncates it, and each case replaces the one before.
        std::ofstream(path) << c.text;
        Geometry g;
        // No case contains a width of 7, so finding it afterwards shows that nothing was stored,
        // even where Width itself was valid.
        g.width = 7;
        std::string error;
        EXPECT_FALSE(grabber::ReadConfigFile(path, &g, &error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(g.width, 7u) << "a refused file leaves the geometry alone";
    }
    std::string error;
    Geometry g;
    EXPECT_FALSE(grabber::ReadConfigFile(dir.path() + "/missing.ccf", &g, &error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos);
}

TEST(SimulatedBoards, EachVendorHasOneBoardPerCameraNamedAfterItsPort) {
    grabber::testing::ResetBoards();
    // The port identifiers of the simulated serial library, board 1 of two.
    const std::pair<Vendor, std::string> ports[] = {
        {Vendor::Sapera, "DALSA board 1 serial 0"},
        {Vendor::MultiCam, "EURESYS BOARD 1 PORT A"},
        {Vendor::Fglib, "Silicon Software board 1 port 0"},
        {Vendor::Acap, "AVALDATA board 1 port 0"},
        {Vendor::Mil, "Matrox board 1 port 0"},
    };
    for (const auto& [vendor, port] : ports) {
        const auto boards = grabber::Boards(vendor);
        ASSERT_EQ(boards.size(), 2u);
        std::string name = boards[1].name;
        if (vendor == Vendor::MultiCam) { // the board name as the plug-in cuts it
            // Cuts the last underscore and what follows, then turns the first remaining one into a
            // blank: A_1_B becomes "A 1". The name therefore needs at least two underscores.
            name = name.substr(0, name.rfind('_'));
            name[name.find('_')] = ' ';
        }
        EXPECT_NE(port.find(name), std::string::npos) << name;
        // Turns the port of board 1 into that of board 0, such as "DALSA board 0 serial 0". A name
        // without its board number would be found in both texts and fail here.
        EXPECT_EQ(std::string(port).replace(port.find(" 1 "), 3, " 0 ").find(name),
                  std::string::npos)
            << name << " must not name board 0";
        EXPECT_TRUE(boards[1].cable);
    }
    EXPECT_EQ(grabber::Boards(Vendor::Fglib)[0].type, 2609u);
    EXPECT_EQ(grabber::Boards(Vendor::Mil)[0].comPort, 1u);
}

// A board with a pattern camera, a configuration of 16 x 4 pixels and a ring of n elements.
class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        grabber::BoardInfo board;
        board.name = "test board";
        board.cable = grabber::testing::PatternCable(2ms);
        grabber::testing::SetBoards(Vendor::Acap, {board});
        acquisition = Acquisition::Open(Vendor::Acap, 0);
        ASSERT_TRUE(acquisition);
        const std::string path = dir.path() + "/small.ini";
        // The configuration leaves out the pixel depth; the tests expect one byte per pixel, so an
        // image takes 16 * 4 = 64 bytes, the default element size of MakeRing.
        std::ofstream(path) << "Width=16\nHeight=4\n";
        std::string error;
        ASSERT_TRUE(acquisition->LoadConfig(path, &error)) << error;
    }
    void TearDown() override {
        // The ring points into `memory`, which as the later member would be destroyed before the
        // acquisition. Resetting it here ends the acquisition while the buffers still exist.
        acquisition.reset();
        grabber::testing::ResetBoards();
    }
    // Fills the buffers with 0xEE so that bytes no image reached can be recognized. The ring keeps
    // raw pointers, so `memory` must not be resized while a run is using it.
    void MakeRing(int n, uint64_t size = 64) {
        memory.assign(n, std::vector<uint8_t>(size, 0xEE));
        std::vector<grabber::RingElement> ring;
        for (auto& m : memory)
            ring.push_back({m.data(), m.size()});
        ASSERT_TRUE(acquisition->SetRing(ring));
    }
    // Waits for an image numbered above `after`, so 0 asks for the first one. A timeout is
    // recorded as a failure but does not end the test; the caller then gets a default Completion.
    Completion Next(uint64_t after) {
        auto c = acquisition->WaitImage(after, 5s);
        EXPECT_TRUE(c) << "no image after " << after;
        return c.value_or(Completion{});
    }

    TempDir dir;
    std::unique_ptr<Acquisition> acquisition;
    std::vector<std::vector<uint8_t>> memory;
};

TEST_F(RingTest, ImagesFillTheRingInOrderAndStayUntilTheRingWraps) {
    constexpr int n = 3;
    MakeRing(n);
    // The held element keeps its image for one ring cycle: the caller's time to use it.
    std::vector<Completion> seen;
    tarsel::Mutex lock;
    // The callback refers to locals of this body, while the acquisition lives on in the fixture,
    // so the run has to be over before the body returns.
    acquisition->SetCompletion([&](const Completion& c) {
        tarsel::MutexLocker guard(lock);
        seen.push_back(c);
    });
    // The limit of 2 * 3 + 1 = 7 images gives two full cycles and one image more. The run ends by
    // itself, and the loop below allows it about two seconds.
    ASSERT_TRUE(acquisition->Start(RingMode::Overwrite, 2 * n + 1));
    for (int i = 0; i < 200 && acquisition->Running(); ++i)
        std::this_thread::sleep_for(10ms);
    acquisition->Stop();
    tarsel::MutexLocker guard(lock);
    ASSERT_EQ(seen.size(), static_cast<size_t>(2 * n + 1));
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].element, static_cast<int32_t>(k % n));
        EXPECT_EQ(seen[k].imageNumber, k + 1);
        EXPECT_EQ(seen[k].bytes, 64u) << "the window of 16 x 4 bytes";
        if (k) {
            // Frame ids have to rise but may skip values, unlike the image numbers, which count
            // stored images without gaps.
            EXPECT_GT(seen[k].cameraFrameId, seen[k - 1].cameraFrameId);
        }
    }
    // Element 0 holds image 7 (frame id of the last completion), elements 1 and 2 images 5, 6.
    EXPECT_EQ(memory[0][0], seen[6].cameraFrameId & 0xFF);
    // The first byte of a pattern image is the low byte of its frame id, which tells the images
    // apart. seen[4] is image 5, stored in element 4 % 3 = 1.
    EXPECT_EQ(memory[1][0], seen[4].cameraFrameId & 0xFF);
    EXPECT_EQ(memory[2][0], seen[5].cameraFrameId & 0xFF);
}

TEST_F(RingTest, WindowLimitsWhatIsWrittenIntoEachElement) {
    MakeRing(2, 100);
    // 8 * 2 * 2 = 32 bytes, less than the 64 of the full image and the 100 of the element, so byte
    // 32 stays 0xEE only if the window is respected.
    acquisition->SetWindow(8, 2, 2); // 32 bytes
    ASSERT_TRUE(acquisition->Start(RingMode::Overwrite));
    const Completion c = Next(0);
    acquisition->Stop();
    EXPECT_EQ(c.bytes, 32u);
    EXPECT_EQ(memory[0][31], c.cameraFrameId & 0xFF);
    EXPECT_EQ(memory[0][32], 0xEE) << "nothing past the window";
}

TEST_F(RingTest, BlockingRingDropsFramesWhileTheNextElementIsHeld) {
    constexpr int n = 2;
    MakeRing(n);
    ASSERT_TRUE(acquisition->Start(RingMode::Blocking));
    EXPECT_EQ(Next(0).element, 0);
    EXPECT_EQ(Next(1).element, 1);
    // Both held: the camera's frames are dropped until one is released.
    for (int i = 0; i < 500 && acquisition->Dropped() < 3; ++i)
        std::this_thread::sleep_for(2ms);
    EXPECT_GE(acquisition->Dropped(), 3u);
    EXPECT_EQ(acquisition->Stored(), 2u);
    // Valid elements are 0 and 1, so n is the first index past the ring.
    EXPECT_FALSE(acquisition->Release(n));
    ASSERT_TRUE(acquisition->Release(0));
    const Completion third = Next(2);
    EXPECT_EQ(third.element, 0);
    // Dropped frames use up no image number: after images 1 and 2 the next stored one is 3,
    // however many were lost.
    EXPECT_EQ(third.imageNumber, 3u);
    acquisition->Stop();
}

TEST_F(RingTest, WaitingCallerThatFellBehindGetsTheOldestImageStillHeld) {
    MakeRing(2);
    ASSERT_TRUE(acquisition->Start(RingMode::Overwrite));
    while (acquisition->Stored() < 5)
        ASSERT_TRUE(acquisition->WaitImage(acquisition->Stored(), 5s));
    const uint64_t stored = acquisition->Stored();
    acquisition->Stop();
    const auto c = acquisition->WaitImage(0, 0ms);
    ASSERT_TRUE(c) << "stored images stay readable after a stop";
    // A ring of two holds the last two images. With 5 stored these are 4 and 5, so a caller asking
    // from 0 gets 4.
    EXPECT_EQ(c->imageNumber, stored - 1);
    EXPECT_FALSE(acquisition->WaitImage(stored, 1s)) << "a stopped acquisition wakes waiters";
}

TEST_F(RingTest, StartNeedsARingAndRewindRestartsAtElementZero) {
    EXPECT_FALSE(acquisition->Start(RingMode::Overwrite)) << "no ring";
    MakeRing(3);
    ASSERT_TRUE(acquisition->Start(RingMode::Overwrite));
    EXPECT_FALSE(acquisition->Start(RingMode::Overwrite)) << "already running";
    EXPECT_FALSE(acquisition->SetRing({})) << "the ring is fixed while running";
    EXPECT_EQ(Next(0).element, 0);
    acquisition->Rewind();
    // Without the rewind image 2 would go to element 1. The image count itself goes on, and only a
    // new start sets it back to 1.
    EXPECT_EQ(Next(1).element, 0);
    acquisition->Stop();
    EXPECT_FALSE(acquisition->Running());
    ASSERT_TRUE(acquisition->Start(RingMode::Overwrite)) << "a stopped acquisition starts again";
    EXPECT_EQ(Next(0).imageNumber, 1u);
}

TEST(Acquisition, OnlyExistingChannelsOpen) {
    grabber::BoardInfo board;
    board.channels = 2;
    grabber::testing::SetBoards(Vendor::Mil, {board});
    EXPECT_TRUE(Acquisition::Open(Vendor::Mil, 0, 1));
    // Channels count from 0, so two channels make 2 the first invalid one. The next call fails on
    // the board index instead, as only board 0 exists.
    EXPECT_FALSE(Acquisition::Open(Vendor::Mil, 0, 2));
    EXPECT_FALSE(Acquisition::Open(Vendor::Mil, 1, 0));
    grabber::testing::SetBoards(Vendor::Mil, {});
    EXPECT_FALSE(Acquisition::Open(Vendor::Mil, 0, 0));
    grabber::testing::ResetBoards();
}

} // namespace
