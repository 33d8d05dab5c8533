// grabsap.cti's entry points: matching of port identifiers to servers, the stream's objects, the
// ring of the caller's buffers and the register-path stub.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "grabber_stream.h"
#include "hostdir.h"
#include "hwproducer.h"
#include "sdk/grabber/board.h"
#include "sdk/grabber/sap/sap.h"

namespace {

using namespace std::chrono_literals;
using testsupport::GrabberStream;
using testsupport::PushBuffers;

// Runs the stream entry points against simulated Sapera boards and a 16 x 4, 8-bit configuration
// file. A stream is opened on a server, given buffers, announced, started, popped and requeued,
// then closed. GrabberStream is the state shared by these calls: the tests read its producer
// slots, together with the count of live acquisitions, to see what a call created or released.
// Other cases check the status codes for missing or unsuitable arguments.
constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kWidth = 16, kHeight = 4, kFrame = kWidth * kHeight;

class GrabsapTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetBoards(2);
        config = dir.path() + "/small.ccf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a test opens it.
        std::ofstream(config) << "[Image]\nWidth=16\nHeight=4\nBitsPerPixel=8\n";
    }
    void TearDown() override { grabber::testing::ResetBoards(); }
    // Replaces the whole set of boards and can be called again within a test. The boards become
    // servers 1 to n, since server 0 is the host itself; n = 0 leaves only the host.
    static void SetBoards(int n) {
        std::vector<grabber::BoardInfo> boards;
        for (int j = 0; j < n; ++j) {
            grabber::BoardInfo board;
            board.name = "DALSA board " + std::to_string(j) + " serial";
            board.cable = grabber::testing::PatternCable(20ms);
            boards.push_back(board);
        }
        grabber::testing::SetBoards(grabber::Vendor::Sapera, boards);
    }
    // Returns the raw status, so callers can expect a timeout (-1011) as well as an event (0).
    int Pop(GrabberStream& stream, HwEventRecord& record, uint32_t timeoutMs = 5000) {
        size_t size = sizeof record;
        return HWEventGetData(&stream, &record, &size, timeoutMs);
    }

    testsupport::TempDir dir;
    std::string config;
};

TEST_F(GrabsapTest, RegisterPathIsOneStubAndDiscoveryIsNotImplemented) {
    testsupport::ExpectRegisterPathStub();
}

TEST_F(GrabsapTest, PortIdentifierMatchesTheServerAfterItsIndex) {
    // The part after '#' is the board's name, "DALSA board 0 serial", followed by an index.
    char board0[] = "Tarsel simulated serial#DALSA board 0 serial 0";
    char board1[] = "Tarsel simulated serial#DALSA board 1 serial 0";
    // The first argument counts from the first board, so j stands for server j + 1: 0 is board 0,
    // 2 would be server 3, and -1 lands on the host. Name and number must agree, hence the failure
    // of board0 with 1.
    EXPECT_EQ(HWEnsureGrabberServer(0, board0), 0);
    EXPECT_EQ(HWEnsureGrabberServer(1, board1), 0);
    EXPECT_EQ(HWEnsureGrabberServer(1, board0), -1019) << "server 2 is board 1";
    EXPECT_EQ(HWEnsureGrabberServer(2, board1), -1019) << "no server 3";
    EXPECT_EQ(HWEnsureGrabberServer(-1, board0), -1019)
        << "the host's own server has no acquisition";
    SetBoards(0);
    EXPECT_EQ(HWEnsureGrabberServer(0, board0), -1019) << "only the host's server";
}

TEST_F(GrabsapTest, AnnouncingWithNothingPushedLeavesTheStreamAlone) {
    GrabberStream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 1, config.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), -1009);
    // Opening has already filled slot 0. The failed announcement must neither undo that nor fill
    // the other two, and closing must still bring the acquisition count back to 0.
    EXPECT_EQ(stream.producerHandle, nullptr);
    EXPECT_EQ(stream.producerSlot2, nullptr);
    EXPECT_NE(stream.producerSlot0, nullptr);
    EXPECT_EQ(HWDSClose(&stream), 0);
    EXPECT_EQ(sap::testing::LiveAcquisitions(), 0);
}

TEST_F(GrabsapTest, StreamOpenNeedsAServerWithAResourceAndAReadableFile) {
    GrabberStream stream;
    EXPECT_EQ(
        HWDevOpenDataStream(&stream, 1, (dir.path() + "/missing.ccf").c_str(), nullptr, nullptr),
        -1003);
    // The failed open leaves the slot empty, and the same stream object is opened again below.
    EXPECT_EQ(stream.producerSlot0, nullptr);
    // A server without acquisition resources: nothing is created, and pops time out.
    EXPECT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(stream.producerSlot0, nullptr);
    HwEventRecord record{};
    // Nothing can arrive on this stream, so a wait of 10 ms is enough to see the timeout.
    EXPECT_EQ(Pop(stream, record, 10), -1011);
    EXPECT_EQ(sap::testing::LiveAcquisitions(), 0);
    EXPECT_EQ(HWDSClose(nullptr), -1002);
    EXPECT_EQ(HWDSStartAcquisition(nullptr), -1002);
    EXPECT_EQ(HWDSGetBufferInfo(nullptr), -1002);
    EXPECT_EQ(HWDSGetBufferInfo(&stream), 0);
}

TEST_F(GrabsapTest, FramesArriveInRingOrderWithCountingFrameIds) {
    constexpr int n = 3;
    for (int round = 0; round < 2; ++round) { // a second stream on the same board after close
        GrabberStream stream;
        // Server 2 is the second board.
        ASSERT_EQ(HWDevOpenDataStream(&stream, 2, config.c_str(), nullptr, nullptr), 0);
        auto buffers = PushBuffers(stream, n, kFrame);
        // The marker lets the loop below tell a written frame from an untouched buffer.
        for (auto& b : buffers)
            std::fill(b->memory.begin(), b->memory.end(), 0xEE);
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(buffers[i]->record.index, i);
            // Announcing gives each buffer its position as index, and the address of that index
            // field as handle, which makes handles unique and nonzero.
            EXPECT_EQ(buffers[i]->record.handle,
                      reinterpret_cast<uintptr_t>(&buffers[i]->record.index));
            EXPECT_EQ(buffers[i]->record.width, kWidth);
            EXPECT_EQ(buffers[i]->record.pixelFormat, kMono8);
        }
        // The core sets running before it starts the camera; this camera sends at once.
        stream.SetRunning(true);
        ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
        uint64_t previous = 0;
        // Seven pops on three buffers go round the ring twice, which works only because each
        // buffer is queued again.
        for (int k = 0; k < 2 * n + 1; ++k) {
            HwEventRecord record{};
            ASSERT_EQ(Pop(stream, record), 0);
            HwBuffer* buffer = record.buffer;
            EXPECT_EQ(record.handle, buffer->handle);
            EXPECT_GT(buffer->frameId, previous);
            // Frame ids start at 1: ids 1, 2, 3 belong to buffers 0, 1, 2, and id 4 to (4 - 1) % 3
            // = 0. The rule also holds when ids skip, which the check above allows.
            EXPECT_EQ(buffer->index, static_cast<int64_t>((buffer->frameId - 1) % n));
            const auto* bytes = static_cast<const uint8_t*>(buffer->data);
            EXPECT_NE(bytes[0], 0xEE) << "the frame was written";
            EXPECT_EQ(bytes[kFrame - 1], bytes[0]) << "the whole frame";
            EXPECT_EQ(HWDSQueueBuffer(&stream, buffer), 0);
            previous = buffer->frameId;
        }
        stream.SetRunning(false);
        EXPECT_EQ(HWDSClose(&stream), 0);
        EXPECT_EQ(stream.producerHandle, nullptr);
        EXPECT_EQ(stream.producerSlot2, nullptr);
        EXPECT_EQ(sap::testing::LiveAcquisitions(), 0);
    }
}

TEST_F(GrabsapTest, BuffersSmallerThanAFrameAreRefused) {
    GrabberStream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 1, config.c_str(), nullptr, nullptr), 0);
    // 63 bytes for a frame of 64: a single missing byte is enough for the refusal.
    auto buffers = PushBuffers(stream, 2, kFrame - 1);
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), -1009);
    EXPECT_EQ(stream.producerHandle, nullptr);
    EXPECT_EQ(HWDSClose(&stream), 0);
}

TEST_F(GrabsapTest, PushesOnlyCheckTheBuffer) {
    GrabberStream stream;
    HwBuffer fresh;
    EXPECT_EQ(HWDSQueueBuffer(&stream, nullptr), 0);
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh), 0) << "never announced";
    // With a handle set the buffer counts as announced, and its index is then checked; -1 is out
    // of range.
    fresh.handle = 1;
    fresh.index = -1;
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh), -1009);
    // The buffer is still the bad one here, so -1002 shows that the stream is checked first.
    EXPECT_EQ(HWDSQueueBuffer(nullptr, &fresh), -1002);
}

} // namespace
