// grabacap.cti's entry points: which port identifiers a board serves, the stream's board and
// configuration, the ring of the caller's buffers as the board's slots, the frame-end event and
// the start failure report.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "grabber_stream.h"
#include "hostdir.h"
#include "hwproducer.h"
#include "sdk/grabber/acap/acap.h"
#include "sdk/grabber/board.h"

namespace {

using namespace std::chrono_literals;
using testsupport::GrabberStream;
using testsupport::PushBuffers;

constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kWidth = 64, kHeight = 8, kFrame = kWidth * kHeight;

// A camera that never sends: only events a test injects reach the plug-in.
class SilentCable final : public grabber::Cable {
public:
    std::optional<grabber::CameraFrame> Receive(std::chrono::steady_clock::time_point deadline,
                                                std::span<uint8_t>) override {
        std::unique_lock lock(mutex_);
        const uint64_t generation = generation_;
        wake_.wait_until(lock, deadline, [&] { return generation_ != generation; });
        return std::nullopt;
    }
    void Interrupt() override {
        std::lock_guard lock(mutex_);
        ++generation_;
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t generation_ = 0;
};

grabber::BoardInfo Board(uint32_t channels, std::shared_ptr<grabber::Cable> cable) {
    grabber::BoardInfo board;
    board.name = "AVALDATA board";
    board.channels = channels;
    board.cable = std::move(cable);
    return board;
}

void SetBoards(std::vector<grabber::BoardInfo> boards) {
    grabber::testing::SetBoards(grabber::Vendor::Acap, std::move(boards));
}

uint64_t Info(HwStream& stream, int32_t number, int slot = 0) {
    uint64_t value = ~uint64_t{0};
    EXPECT_TRUE(acap::GetInfo(stream.producerHandle, 1, number, &value, slot)) << number;
    return value;
}

class GrabacapTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetBoards({Board(1, grabber::testing::PatternCable(20ms)),
                   Board(1, grabber::testing::PatternCable(20ms))});
        dir.write("small.ini", "[Image]\nWidth=64\nHeight=8\nBitsPerPixel=8\n");
        config = dir.path() + "/small.ini";
    }
    void TearDown() override {
        grabber::testing::ResetBoards();
        EXPECT_EQ(acap::testing::OpenBoards(), 0) << "a board was left open";
    }
    static int Pop(GrabberStream& stream, HwEventRecord& record, uint32_t timeoutMs = 5000) {
        size_t size = sizeof record;
        return HWEventGetData(&stream, &record, &size, timeoutMs);
    }
    // Opens board `index` with the small configuration, announces n buffers of one frame and
    // starts; the caller sets running.
    void StartStream(GrabberStream& stream,
                     std::vector<std::unique_ptr<testsupport::GrabberBuffer>>& buffers, int n,
                     int index = 0) {
        ASSERT_EQ(HWDevOpenDataStream(&stream, index, config.c_str(), nullptr, nullptr), 0);
        buffers = PushBuffers(stream, n, kFrame);
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
        ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
    }

    testsupport::TempDir dir;
    std::string config;
};

TEST_F(GrabacapTest, RegisterPathIsOneStubAndDiscoveryIsNotImplemented) {
    testsupport::ExpectRegisterPathStub();
}

struct EnsureCase {
    const char* name;
    std::vector<uint32_t> channels; // one board per entry
    int index;
    int expected;
};

class EnsureGrabberServerTest : public GrabacapTest,
                                public ::testing::WithParamInterface<EnsureCase> {};

TEST_P(EnsureGrabberServerTest, BoardIndexMustOpenOnChannelOne) {
    std::vector<grabber::BoardInfo> boards;
    for (uint32_t channels : GetParam().channels)
        boards.push_back(Board(channels, grabber::testing::PatternCable(20ms)));
    SetBoards(boards);
    // The identifier is not examined: one naming nothing of the board still matches.
    char identifier[] = "Tarsel simulated serial#unrelated 0";
    EXPECT_EQ(HWEnsureGrabberServer(GetParam().index, identifier), GetParam().expected);
    EXPECT_EQ(acap::testing::OpenBoards(), 0) << "the board is closed again";
}

INSTANTIATE_TEST_SUITE_P(Boards, EnsureGrabberServerTest,
                         ::testing::Values(EnsureCase{"NoBoards", {}, 0, -1002},
                                           EnsureCase{"FirstBoard", {1, 2}, 0, 0},
                                           EnsureCase{"SecondBoard", {1, 2}, 1, 0},
                                           EnsureCase{"PastTheLastBoard", {1, 2}, 2, -1002},
                                           EnsureCase{"NegativeIndex", {1}, -1, -1002},
                                           EnsureCase{"BoardWithoutChannels", {0}, 0, -1002}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrabacapTest, AnnouncingWithNothingPushedLeavesTheBoardAlone) {
    GrabberStream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), -1009);
    EXPECT_EQ(Info(stream, acap::kInfoRingSize), 0u);
    EXPECT_EQ(HWDSClose(&stream), 0);
}

struct OpenCase {
    const char* name;
    const char* file; // in the temp dir; "@" is the repository's configuration file
    const char* text; // written to `file` unless null
    int index;
    int expected;
    uint64_t width, height; // the geometry the board then reports (open cases only)
};

class OpenDataStreamTest : public GrabacapTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenDataStreamTest, BoardAndConfigurationFile) {
    const OpenCase& c = GetParam();
    std::string path = dir.path() + "/" + c.file;
    if (std::string(c.file) == "@") path = std::string(TARSEL_CONFIG_DIR) + "/am45M_Full8_AVal.ini";
    if (c.text) dir.write(c.file, c.text);
    GrabberStream stream;
    EXPECT_EQ(HWDevOpenDataStream(&stream, c.index, path.c_str(), nullptr, nullptr), c.expected);
    if (c.expected == -1002) {
        EXPECT_EQ(stream.producerHandle, nullptr);
        EXPECT_EQ(acap::testing::OpenBoards(), 0);
    } else {
        ASSERT_NE(stream.producerHandle, nullptr) << "the board stays open until the close";
        EXPECT_EQ(stream.producerSlot1, reinterpret_cast<void*>(1)) << "the channel number";
        if (c.expected == 0) {
            EXPECT_EQ(Info(stream, acap::kInfoWidth), c.width);
            EXPECT_EQ(Info(stream, acap::kInfoHeight), c.height);
            EXPECT_EQ(Info(stream, acap::kInfoBitsPerPixel), 8u);
        }
        // Without a configuration the board never grabs.
        auto buffers = PushBuffers(stream, 2, kFrame);
        EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), c.expected ? -1009 : 0);
    }
    EXPECT_EQ(HWDSClose(&stream), 0);
    EXPECT_EQ(stream.producerHandle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenDataStreamTest,
    ::testing::Values(
        OpenCase{"RepositoryFile", "@", nullptr, 0, 0, 2448, 2048},
        OpenCase{"SmallFileOnTheSecondBoard", "small.ini", "Width=64\nHeight=8\n", 1, 0, 64, 8},
        OpenCase{"MissingFile", "missing.ini", nullptr, 0, -1004, 0, 0},
        OpenCase{"FileWithoutHeight", "bad.ini", "Width=64\n", 0, -1004, 0, 0},
        OpenCase{"NoSuchBoard", "small.ini", "Width=64\nHeight=8\n", 2, -1002, 0, 0},
        OpenCase{"NegativeBoard", "small.ini", "Width=64\nHeight=8\n", -1, -1002, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrabacapTest, FramesArriveInRingOrderWithCountingFrameIds) {
    constexpr int n = 4;
    for (int round = 0; round < 2; ++round) { // a second stream on the same board after close
        SCOPED_TRACE(round);
        GrabberStream stream;
        ASSERT_EQ(HWDevOpenDataStream(&stream, 1, config.c_str(), nullptr, nullptr), 0);
        auto buffers = PushBuffers(stream, n, kFrame);
        for (auto& b : buffers)
            std::fill(b->memory.begin(), b->memory.end(), 0xEE);
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
        // What the board was given: the ring in slots 1 ... n and the window of the arguments.
        EXPECT_EQ(Info(stream, acap::kInfoRingSize), uint64_t{n});
        for (int i = 0; i < n; ++i) {
            const HwBuffer& record = buffers[i]->record;
            EXPECT_EQ(record.index, i);
            EXPECT_EQ(record.handle, reinterpret_cast<uintptr_t>(&record.index));
            EXPECT_EQ(record.width, kWidth);
            EXPECT_EQ(record.height, kHeight);
            EXPECT_EQ(record.pixelFormat, kMono8);
            EXPECT_EQ(Info(stream, acap::kInfoBufferAddress, i + 1),
                      reinterpret_cast<uintptr_t>(record.data));
        }
        const std::pair<int32_t, uint64_t> window[] = {
            {acap::kInfoWidth, kWidth},       {acap::kInfoHeight, kHeight},
            {acap::kInfoOffsetX, 0},          {acap::kInfoOffsetY, 0},
            {acap::kInfoBufferWidth, kWidth}, {acap::kInfoBufferHeight, kHeight}};
        for (const auto& [number, value] : window)
            EXPECT_EQ(Info(stream, number), value) << number;

        ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
        stream.SetRunning(true);
        uint64_t previous = 0;
        for (int k = 0; k < 2 * n + 1; ++k) {
            HwEventRecord record{};
            ASSERT_EQ(Pop(stream, record), 0);
            HwBuffer* buffer = record.buffer;
            EXPECT_EQ(record.handle, buffer->handle);
            EXPECT_GT(buffer->frameId, previous) << "the board's frame count";
            EXPECT_EQ(buffer->index, static_cast<int64_t>((buffer->frameId - 1) % n));
            EXPECT_EQ(buffer->timestamp, 0u);
            const auto* bytes = static_cast<const uint8_t*>(buffer->data);
            EXPECT_NE(bytes[0], 0xEE) << "the frame was written";
            EXPECT_EQ(std::count(bytes, bytes + kFrame, bytes[0]), static_cast<long>(kFrame))
                << "every byte of the frame is the camera's";
            EXPECT_EQ(HWDSQueueBuffer(&stream, buffer), 0);
            previous = buffer->frameId;
        }
        // As the core stops: the close comes while frames still arrive, running is cleared
        // after it.
        EXPECT_EQ(HWDSClose(&stream), 0);
        stream.SetRunning(false);
        EXPECT_EQ(stream.producerHandle, nullptr);
        EXPECT_EQ(stream.producerSlot1, nullptr);
        EXPECT_EQ(acap::testing::SlotsAtLastClose(), std::vector<uint64_t>(n, 0))
            << "the buffer addresses are cleared before the board closes";
        EXPECT_EQ(acap::testing::OpenBoards(), 0);
    }
}

TEST_F(GrabacapTest, BufferNumberNamesTheRingSlotAndZeroTheLast) {
    SetBoards({Board(1, std::make_shared<SilentCable>())});
    constexpr int n = 3;
    GrabberStream stream;
    std::vector<std::unique_ptr<testsupport::GrabberBuffer>> buffers;
    StartStream(stream, buffers, n);
    stream.SetRunning(true);
    struct Case {
        int32_t bufferNumber;
        int expectedIndex; // -1: no such buffer, the pop times out
    };
    const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {0, n - 1}, {4, -1}, {-1, -1}};
    uint64_t frameCount = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferNumber);
        ++frameCount;
        ASSERT_TRUE(acap::testing::InjectEvent(stream.producerHandle, 1, acap::kEventFrameEnd,
                                               frameCount, c.bufferNumber));
        HwEventRecord record{};
        if (c.expectedIndex < 0) {
            EXPECT_EQ(Pop(stream, record), -1011);
            continue;
        }
        ASSERT_EQ(Pop(stream, record), 0);
        EXPECT_EQ(record.buffer, &buffers[c.expectedIndex]->record);
        EXPECT_EQ(record.buffer->frameId, frameCount) << "frameId is the board's frame count";
    }
    // A frame-start event and frame ends while not running leave the stream as it was.
    ASSERT_TRUE(
        acap::testing::InjectEvent(stream.producerHandle, 1, acap::kEventFrameStart, 99, 1));
    stream.SetRunning(false);
    ASSERT_TRUE(acap::testing::InjectEvent(stream.producerHandle, 1, acap::kEventFrameEnd, 99, 1));
    HwEventRecord record{};
    EXPECT_EQ(Pop(stream, record, 50), -1011);
    EXPECT_EQ(hwcommon::FrameCounter(&stream), static_cast<int64_t>(frameCount));
    EXPECT_EQ(HWDSClose(&stream), 0);
}

struct StartFailure {
    const char* name;
    bool announce;
    bool failRegister, failStart;
    const char* printed;
};

class StartFailureTest : public GrabacapTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, PrintsTheBoardsLastErrorAndReturns1009) {
    const StartFailure& c = GetParam();
    GrabberStream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
    auto buffers = PushBuffers(stream, 2, kFrame);
    if (c.announce) {
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
    }
    if (c.failRegister) acap::testing::FailNext(acap::testing::Call::RegisterEvent);
    if (c.failStart) acap::testing::FailNext(acap::testing::Call::StartGrab);
    testing::internal::CaptureStdout();
    const int status = HWDSStartAcquisition(&stream);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(status, -1009);
    EXPECT_EQ(HWDSClose(&stream), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(
        StartFailure{"RegisterRefused", true, true, false,
                     "RegisterEvent(the board refused the event)\nChannel=1\nCommon=00000009\n"
                     "Board=00000001\nExtend=00000003\n"},
        StartFailure{"StartRefused", true, false, true,
                     "StartGrab(the board refused to start)\nChannel=1\nCommon=00000009\n"
                     "Board=00000001\nExtend=00000000\n"},
        StartFailure{"NothingAnnounced", false, false, false,
                     "StartGrab(the parameters have not been applied)\nChannel=1\n"
                     "Common=00000008\nBoard=00000000\nExtend=00000000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrabacapTest, StopEndsGrabbingAndUnregistersEvenWhenTheStopFails) {
    SetBoards({Board(1, std::make_shared<SilentCable>())});
    for (bool failStop : {false, true}) {
        SCOPED_TRACE(failStop);
        GrabberStream stream;
        std::vector<std::unique_ptr<testsupport::GrabberBuffer>> buffers;
        StartStream(stream, buffers, 2);
        if (failStop) acap::testing::FailNext(acap::testing::Call::StopGrab);
        EXPECT_EQ(HWDSStopAcquisition(&stream), failStop ? -1009 : 0);
        EXPECT_FALSE(
            acap::testing::InjectEvent(stream.producerHandle, 1, acap::kEventFrameEnd, 1, 1))
            << "the callback is unregistered";
        EXPECT_EQ(HWDSClose(&stream), 0);
    }
    GrabberStream unopened;
    EXPECT_EQ(HWDSStopAcquisition(&unopened), -1009) << "no board";
    EXPECT_EQ(HWDSClose(&unopened), 0);
}

TEST_F(GrabacapTest, BuffersSmallerThanTheBoardWritesAreRefused) {
    // Sixteen-bit pixels: a frame of 64 x 8 is 1024 bytes, whatever the pixel format says.
    dir.write("wide.ini", "Width=64\nHeight=8\nBitsPerPixel=16\n");
    GrabberStream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, (dir.path() + "/wide.ini").c_str(), nullptr, nullptr),
              0);
    auto buffers = PushBuffers(stream, 2, kFrame);
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), -1009);
    testing::internal::CaptureStdout();
    EXPECT_EQ(HWDSStartAcquisition(&stream), -1009) << "nothing was applied";
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(HWDSClose(&stream), 0);
}

TEST_F(GrabacapTest, PushesOnlyCheckTheBuffer) {
    GrabberStream stream;
    HwBuffer fresh;
    EXPECT_EQ(HWDSQueueBuffer(&stream, nullptr), 0);
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh), 0) << "never announced";
    fresh.handle = 1;
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh), 0);
    fresh.index = -1;
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh), -1009);
    fresh.index = int64_t{1} << 32; // compared as 32-bit: 0
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh), 0);
    EXPECT_EQ(HWDSQueueBuffer(nullptr, &fresh), -1002);
}

TEST_F(GrabacapTest, StreamEntryPointsTestTheStreamAndTheRecordFirst) {
    HwEventRecord record{};
    size_t size = sizeof record;
    EXPECT_EQ(HWDevOpenDataStream(nullptr, 0, config.c_str(), nullptr, nullptr), -1002);
    EXPECT_EQ(HWDSClose(nullptr), -1002);
    EXPECT_EQ(HWDSAnnounceBuffer(nullptr, kMono8, kWidth, kHeight), -1002);
    EXPECT_EQ(HWDSGetBufferInfo(nullptr), -1002);
    EXPECT_EQ(HWDSStartAcquisition(nullptr), -1002);
    EXPECT_EQ(HWDSStopAcquisition(nullptr), -1002);
    EXPECT_EQ(HWEventGetData(nullptr, &record, &size, 0), -1002);
    GrabberStream stream;
    EXPECT_EQ(HWDSGetBufferInfo(&stream), 0);
    EXPECT_EQ(HWEventGetData(&stream, nullptr, &size, 0), -1002);
    size = 8;
    EXPECT_EQ(HWEventGetData(&stream, &record, &size, 0), -1002);
    size = 24;
    EXPECT_EQ(HWEventGetData(&stream, &record, &size, 0), -1011) << "a size of 24 is accepted";
}

} // namespace
