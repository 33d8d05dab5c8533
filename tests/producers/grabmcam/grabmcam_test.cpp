// grabmcam.cti's entry points over the board driver and the board engine: matching port
// identifiers, the channel's settings, the surfaces of the ring, frames in ring order, restarts
// after failure signals and a close that gives everything back.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "gentl_codes.h"
#include "grabber_stream.h"
#include "hostdir.h"
#include "hwproducer.h"
#include "sdk/grabber/board.h"
#include "sdk/grabber/mcam/mcam.h"
#include "sdk/grabber/mcam/mcam_testing.h"

namespace mcam::testing {
// Each get_if yields null unless the variant holds that type, so one value is printed in its own
// form. A failed comparison of write lists then reads like 0x3c000 = 2, and the quotes keep the
// text "2" apart from the number 2.
void PrintTo(const Write& write, std::ostream* os) {
    *os << std::hex << "0x" << write.param << std::dec << " = ";
    if (const auto* number = std::get_if<int64_t>(&write.value)) *os << *number;
    if (const auto* text = std::get_if<std::string>(&write.value)) *os << '"' << *text << '"';
    if (const auto* pointer = std::get_if<const void*>(&write.value)) *os << *pointer;
}
// Sits in mcam::testing, the namespace of Live, because googletest finds PrintTo by
// argument-dependent lookup. Without it a failed count would be shown as raw bytes.
void PrintTo(const Live& live, std::ostream* os) {
    *os << "{driver " << live.driverReferences << ", channels " << live.channels << ", surfaces "
        << live.surfaces << "}";
}
} // namespace mcam::testing

namespace {

using namespace std::chrono_literals;
using mcam::testing::Live;
using mcam::testing::Write;
using testsupport::GrabberBuffer;
using testsupport::GrabberStream;
using testsupport::PushBuffers;

// Handed to HWDSAnnounceBuffer and expected back in the pixelFormat of every announced record.
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint64_t kWidth = 64;
constexpr uint64_t kHeight = 8;
// 64 * 8 = 512 bytes, one byte per pixel, which has to agree with the geometry SetUp writes into
// small.cam.
constexpr uint64_t kBufferBytes = kWidth * kHeight;
// Bound of every wait for a frame that is due; waits that must end empty are short.
constexpr uint32_t kFrameWaitMs = 5000;
// A passing test spends this time in full, since it waits for a frame that must not come.
constexpr uint32_t kNoFrameWaitMs = 20;

// The signed 64-bit parameter also takes the unsigned kWidth and kHeight, so expected lists can
// name them directly.
Write Int(uint32_t param, int64_t value) {
    return {param, value};
}
// Takes a std::string because a bare literal handed to the variant could convert to its const
// void* alternative, and the comparison would then be of addresses instead of characters.
Write Text(uint32_t param, std::string value) {
    return {param, std::move(value)};
}

// A camera that sends one frame per Send(), with the pattern camera's bytes (id & 0xFF) and
// time stamps ((id + 1) * 1000 ns), so that each pop sees exactly one completion.
class SteppedCable final : public grabber::Cable {
public:
    // Blocks until a permit is there, then uses it up and fills the whole of dst. An empty result
    // means that the deadline passed or that Interrupt was called during the wait; neither costs a
    // permit or an id.
    std::optional<grabber::CameraFrame> Receive(std::chrono::steady_clock::time_point deadline,
                                                std::span<uint8_t> dst) override {
        std::unique_lock lock(mutex_);
        // Taken under the lock, so only an Interrupt that comes after this point ends the call.
        // Comparing with a remembered number needs no flag that somebody would have to reset
        // before the next Receive.
        const uint64_t generation = generation_;
        const bool woken = wake_.wait_until(
            lock, deadline, [&] { return permits_ > 0 || generation_ != generation; });
        // An interrupt wins over a permit that is there at the same time: the permit stays counted
        // and goes to the next Receive.
        if (!woken || generation_ != generation) return std::nullopt;
        --permits_;
        const uint64_t id = next_++;
        // The fill needs no shared state, so Send and Interrupt need not wait for the copying.
        lock.unlock();
        std::memset(dst.data(), static_cast<int>(id & 0xFF), dst.size());
        // Frame 0 is stamped 1000 ns and frame 6 is stamped 7000 ns, which the tests compare with
        // (k + 1) * 1000.
        return grabber::CameraFrame{id, (id + 1) * 1000, dst.size()};
    }
    // Ends the waits in progress and leaves permits_ and next_ alone, so a channel that is started
    // again goes on with the next id instead of with frame 0.
    void Interrupt() override {
        std::lock_guard lock(mutex_);
        ++generation_;
        wake_.notify_all();
    }
    // Permits are counted, so a Send that comes before the channel waits in Receive is not lost.
    void Send() {
        std::lock_guard lock(mutex_);
        ++permits_;
        wake_.notify_all();
    }

private:
    // Guards the three counters below, which the test's thread and the thread calling Receive both
    // change.
    std::mutex mutex_;
    std::condition_variable wake_;
    // Frames sent and not yet received.
    uint64_t permits_ = 0;
    // Id of the next frame. It runs on over restarts, so the third frame of a test carries bytes
    // of value 2 even after a failure signal.
    uint64_t next_ = 0;
    // Raised by each Interrupt; a Receive that sees it change during its wait returns empty.
    uint64_t generation_ = 0;
};

// The remaining fields keep their defaults. A null cable makes a board without a camera, enough
// for tests that only match names.
grabber::BoardInfo Board(std::string name, std::shared_ptr<grabber::Cable> cable) {
    grabber::BoardInfo board;
    board.name = std::move(name);
    board.cable = std::move(cable);
    return board;
}

// The stream's producerHandle points to the channel's handle and is not the handle itself. It is
// null before a successful open and after a close, so call this only in between.
MCAM_HANDLE ChannelOf(const GrabberStream& stream) {
    return *static_cast<const MCAM_HANDLE*>(stream.producerHandle);
}

// A failed read is reported but does not end the test; -12345 then appears in the caller's
// comparison as a sign that nothing was stored.
int64_t IntOf(MCAM_HANDLE object, uint32_t param) {
    int64_t value = -12345;
    EXPECT_EQ(MCAM_GetInt(object, param, &value), MCAM_OK) << std::hex << param;
    return value;
}

// Pops one buffer; the record's handle is the buffer's.
int Pop(GrabberStream& stream, HwBuffer** buffer, uint32_t timeoutMs = kFrameWaitMs) {
    HwEventRecord record{};
    // The size goes in as the room the caller has; a value too small for the record is refused, as
    // EventRecordAndTimeOut checks.
    size_t size = sizeof record;
    const int status = HWEventGetData(&stream, &record, &size, timeoutMs);
    *buffer = status == 0 ? record.buffer : nullptr;
    // The handle is compared only after a successful pop, because on a timeout the zeroed record
    // has no buffer to look into.
    if (status == 0) {
        EXPECT_EQ(record.handle, record.buffer->handle);
    }
    return status;
}

// What the core does once the run has started, while the frame thread may be reading the flag
// (GrabberStream::SetRunning writes it plainly, a race with a callback already running).
void SetRunning(GrabberStream& stream, bool on) {
    // The release store makes what the test wrote before it visible to a frame thread that reads
    // the flag with acquire order.
    std::atomic_ref<uint8_t>(stream.running).store(on ? 1 : 0, std::memory_order_release);
}

// Returns true for a buffer of size 0, so it says something only about buffers that have memory,
// as the announced ones of kBufferBytes do.
bool AllBytesAre(const HwBuffer& buffer, uint8_t value) {
    const auto* bytes = static_cast<const uint8_t*>(buffer.data);
    for (uint64_t i = 0; i < buffer.size; ++i)
        if (bytes[i] != value) return false;
    return true;
}

// One board with a stepped camera; a configuration file of 64 x 8 pixels of 8 bits. Streams
// and buffers outlive the test body, so that a failing test still closes its streams before
// the buffers go.
class GrabmcamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so objects left by an earlier test cannot
        // blur the counts this one compares.
        ASSERT_EQ(mcam::testing::Count(), Live{});
        dir.write("small.cam", "Width=64\nHeight=8\nBitsPerPixel=8\n");
        smallFile = dir.path() + "/small.cam";
        // One board with the stepped camera. Tests that need other boards call SetBoards again
        // before they open a stream.
        grabber::testing::SetBoards(grabber::Vendor::MultiCam,
                                    {Board("EURESYS_BOARD 0 PORT_A", camera)});
    }
    void TearDown() override {
        // Both streams are closed whether or not the test opened them: closing a stream that holds
        // nothing returns 0. This comes before ResetBoards, so that no channel is still acquiring
        // when its board is taken away, and before the count, which must be back to nothing.
        HWDSClose(&stream);
        HWDSClose(&other);
        grabber::testing::ResetBoards();
        EXPECT_EQ(mcam::testing::Count(), Live{});
    }

    // An ASSERT in a helper returns from the helper only, so after a failed open the test body
    // still goes on; the failure is recorded all the same.
    void Open(GrabberStream& s, int board = 0) {
        ASSERT_EQ(HWDevOpenDataStream(&s, board, smallFile.c_str(), nullptr, nullptr), 0);
        ASSERT_NE(s.producerHandle, nullptr);
    }
    // Open, n buffers announced, started and running.
    void Run(GrabberStream& s, std::vector<std::unique_ptr<GrabberBuffer>>& into, int n) {
        Open(s);
        into = PushBuffers(s, n, kBufferBytes);
        // The order matters: buffers are pushed first because announcing an empty list is refused,
        // and announced before the start because a channel without surfaces cannot start.
        ASSERT_EQ(HWDSAnnounceBuffer(&s, kMono8, kWidth, kHeight), 0);
        ASSERT_EQ(HWDSStartAcquisition(&s), 0);
        // Frames that come before this are neither counted nor signalled. With the stepped camera
        // none is lost, as nothing is sent until the test calls Send.
        SetRunning(s, true);
    }

    testsupport::TempDir dir;
    std::string smallFile;
    // Shared with the board, so that the test can call Send on the same object the channel
    // receives from.
    std::shared_ptr<SteppedCable> camera = std::make_shared<SteppedCable>();
    GrabberStream stream;
    GrabberStream other;
    // Declared after the streams and therefore destroyed before them. The surfaces point into this
    // memory, so TearDown must have closed the streams by then.
    std::vector<std::unique_ptr<GrabberBuffer>> buffers;
    std::vector<std::unique_ptr<GrabberBuffer>> otherBuffers;
};

// --- matching port identifiers ------------------------------------------------------------------

struct MatchCase {
    const char* name;
    // Board names in the order of their device indices.
    std::vector<std::string> boards;
    int index;
    std::string identifier;
    // 0 when the board at index is named in the identifier, otherwise the error code.
    int expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds on the fixture for its driver counts and for the reset of the boards that each case
// replaces.
class MatchTest : public GrabmcamTest, public ::testing::WithParamInterface<MatchCase> {};

// The cases describe this rule: the board's name is cut at its last underscore, the underscores
// left become blanks, and the result must occur in the upper-cased identifier. "EURESYS_BOARD 0
// PORT_A" gives "EURESYS BOARD 0 PORT", which kPort0 contains and kPort1 does not.
TEST_P(MatchTest, BoardNameInTheUpperCasedIdentifier) {
    const MatchCase& c = GetParam();
    std::vector<grabber::BoardInfo> boards;
    for (const std::string& name : c.boards)
        boards.push_back(Board(name, nullptr));
    grabber::testing::SetBoards(grabber::Vendor::MultiCam, boards);
    std::string identifier = c.identifier;
    // The identifier goes over as a mutable char*, and matching ignores its case, so upper-casing
    // it in place would be possible; the comparison after the call shows that the caller's text is
    // left as it was.
    EXPECT_EQ(HWEnsureGrabberServer(c.index, identifier.data()), c.expected);
    EXPECT_EQ(identifier, c.identifier);       // read only
    EXPECT_EQ(mcam::testing::Count(), Live{}); // the driver was given back
}

const std::vector<std::string> kTwoBoards = {"EURESYS_BOARD 0 PORT_A", "EURESYS_BOARD 1 PORT_A"};
// Has blanks where the board names have underscores, so it matches only after the underscores were
// replaced.
const std::string kPort0 = "TARSEL SIMULATED SERIAL#EURESYS BOARD 0 PORT A";
const std::string kPort1 = "TARSEL SIMULATED SERIAL#EURESYS BOARD 1 PORT A";
// Longer than 40 characters: only its first 40 are the name, whose last "_" is the one after
// "0"; the whole text cut at its own last "_" would not occur in the identifier.
const std::string kLongName = "EURESYS_BOARD 0_" + std::string(30, 'X') + "_TAIL";

// In kLongName the first 40 characters are "EURESYS_BOARD 0_" (16) and 24 of the X; the cut leaves
// "EURESYS_BOARD 0", which kPort0 contains. "_PORT" is cut to an empty text, which occurs in every
// identifier, so it has to be refused explicitly.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, MatchTest,
    ::testing::Values(
        MatchCase{"Board0", kTwoBoards, 0, kPort0, 0},
        MatchCase{"Board1", kTwoBoards, 1, kPort1, 0},
        MatchCase{"LowerCase", kTwoBoards, 0, "tarsel simulated serial#euresys board 0 port a", 0},
        MatchCase{"OtherBoardsPort", kTwoBoards, 0, kPort1, GC_ERR_INVALID_VALUE},
        MatchCase{"IndexAtCount", kTwoBoards, 2, kPort0, GC_ERR_INVALID_VALUE},
        MatchCase{"NegativeIndex", kTwoBoards, -1, kPort0, GC_ERR_INVALID_VALUE},
        MatchCase{"NoBoards", {}, 0, kPort0, GC_ERR_INVALID_VALUE},
        MatchCase{"NotContained", kTwoBoards, 0, "TARSEL SIMULATED SERIAL#DALSA 0",
                  GC_ERR_INVALID_VALUE},
        MatchCase{"CutAtLastUnderscore", {"EURESYS_BOARD 7_GRABLINK"}, 0, "A EURESYS BOARD 7 B", 0},
        MatchCase{"NameOf40Characters", {kLongName}, 0, kPort0, 0},
        MatchCase{"EmptyNameNamesNothing", {"_PORT"}, 0, kPort0, GC_ERR_INVALID_VALUE}),
    [](const auto& info) { return std::string(info.param.name); });

// --- open
// -----------------------------------------------------------------------------------------

TEST_F(GrabmcamTest, OpenMakesTheChannelsSettingsInOrder) {
    const std::string file = std::string(TARSEL_CONFIG_DIR) + "/am45M_Full8_Euresys.cam";
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, file.c_str(), nullptr, nullptr), 0);
    // Writes are listed per object, so the two comparisons fix the order within the configuration
    // and within the channel, not between them.
    EXPECT_EQ(mcam::testing::Writes(MCAM_CONFIGURATION),
              (std::vector<Write>{Int(0xC4000, 2), Text(0x144000, "error.log")}));
    // The lists are compared whole, so an extra, missing or reordered setting fails. The first
    // entry carries the board index, here 0, and the configuration file's path follows as text.
    EXPECT_EQ(mcam::testing::Writes(ChannelOf(stream)),
              (std::vector<Write>{Int(0x0, 0), Text(0xAA8000, "M"), Text(0x2C000, file),
                                  Int(0x353C000, -1), Int(0x60001, 5), Int(0x60007, 5),
                                  Int(0x60008, 5), Int(0x6000C, 5)}));
    // One driver reference and one channel; surfaces come only with the announcement.
    EXPECT_EQ(mcam::testing::Count(), (Live{1, 1, 0}));
}

// The channel acquires from the board that matched the device's port: here board 0 has no
// camera, so a channel on it could not start.
TEST_F(GrabmcamTest, TheChannelUsesTheBoardOfTheDeviceIndex) {
    // Replaces the boards of SetUp and moves the camera to board 1, so a frame can only come if
    // the channel was made for the device index 1.
    grabber::testing::SetBoards(
        grabber::Vendor::MultiCam,
        {Board("EURESYS_BOARD 0 PORT_A", nullptr), Board("EURESYS_BOARD 1 PORT_A", camera)});
    ASSERT_EQ(HWDevOpenDataStream(&stream, 1, smallFile.c_str(), nullptr, nullptr), 0);
    // Parameter 0x0 takes the board index and is the first one written on the channel.
    EXPECT_EQ(mcam::testing::Writes(ChannelOf(stream)).front(), Int(0x0, 1));
    buffers = PushBuffers(stream, 2, kBufferBytes);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
    ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
    SetRunning(stream, true);
    // Sent after the running flag is set, since an earlier frame would be filled but not handed
    // out.
    camera->Send();
    HwBuffer* buffer = nullptr;
    ASSERT_EQ(Pop(stream, &buffer), 0);
    // A started ring begins at slot 0, which belongs to the buffer pushed first.
    EXPECT_EQ(buffer, &buffers[0]->record);
}

struct OpenFailure {
    const char* name;
    // Checked against the single board of SetUp, so 0 is the only valid index.
    int deviceIndex;
    const char* file; // relative to the test's folder; null: a null name
    // A bad file or name gives one code and a bad board index another, so each case also shows
    // which of the two was refused.
    int expected;
};

void PrintTo(const OpenFailure& c, std::ostream* os) {
    *os << c.name;
}

class OpenFailureTest : public GrabmcamTest, public ::testing::WithParamInterface<OpenFailure> {};

// Nothing stays open, and the stream without a channel only times out.
TEST_P(OpenFailureTest, LeavesNothingOpen) {
    const OpenFailure& c = GetParam();
    // This file can be read but names no width and height, so the open fails on its contents and
    // not because it is absent.
    dir.write("nogeometry.cam", "BitsPerPixel=8\n");
    const std::string file = c.file ? dir.path() + "/" + c.file : std::string();
    // The NullName case passes a null pointer, not the empty string that file holds then.
    EXPECT_EQ(HWDevOpenDataStream(&stream, c.deviceIndex, c.file ? file.c_str() : nullptr, nullptr,
                                  nullptr),
              c.expected);
    EXPECT_EQ(stream.producerHandle, nullptr);
    EXPECT_EQ(mcam::testing::Count(), Live{});
    // Buffers are there, so the refusals that follow come from the missing channel and not from an
    // empty list.
    buffers = PushBuffers(stream, 2, kBufferBytes);
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSStartAcquisition(&stream), GC_ERR_NOT_INITIALIZED);
    stream.ready.Set(); // even when woken, there is no buffer to hand out
    HwBuffer* buffer = nullptr;
    EXPECT_EQ(Pop(stream, &buffer, kNoFrameWaitMs), GC_ERR_TIMEOUT);
    // Closing a stream that never got a channel succeeds, which TearDown depends on when it closes
    // the stream once more.
    EXPECT_EQ(HWDSClose(&stream), 0);
}

// small.cam is valid, so the two cases that use it can fail only because of their board index.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenFailureTest,
    ::testing::Values(OpenFailure{"MissingFile", 0, "missing.cam", GC_ERR_INVALID_PARAMETER},
                      OpenFailure{"NoGeometry", 0, "nogeometry.cam", GC_ERR_INVALID_PARAMETER},
                      OpenFailure{"NullName", 0, nullptr, GC_ERR_INVALID_PARAMETER},
                      OpenFailure{"NoSuchBoard", 3, "small.cam", GC_ERR_INVALID_INDEX},
                      OpenFailure{"NegativeIndex", -1, "small.cam", GC_ERR_INVALID_INDEX}),
    [](const auto& info) { return std::string(info.param.name); });

// --- announce -----------------------------------------------------------------------------------

TEST_F(GrabmcamTest, AnnounceWithNothingPushedCreatesNoSurface) {
    Open(stream);
    // Kept to show that the refusal comes before the channel is touched: the list must be the same
    // afterwards.
    const std::vector<Write> before = mcam::testing::Writes(ChannelOf(stream));
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(mcam::testing::Count(), (Live{1, 1, 0}));
    EXPECT_EQ(mcam::testing::Writes(ChannelOf(stream)), before);
}

TEST_F(GrabmcamTest, AnnounceWithoutLinesIsRefused) {
    Open(stream);
    buffers = PushBuffers(stream, 2, kBufferBytes);
    // A surface's line pitch is the buffer's size divided by the lines, 512 / 8 = 64 in the normal
    // case, so 0 lines have to be refused before that division and before a surface is created.
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(mcam::testing::Count(), (Live{1, 1, 0}));
}

TEST_F(GrabmcamTest, AnnounceGivesEachBufferASurfaceInItsClusterSlot) {
    Open(stream);
    buffers = PushBuffers(stream, 3, kBufferBytes);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
    const MCAM_HANDLE channel = ChannelOf(stream);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const HwBuffer& buffer = buffers[i]->record;
        EXPECT_EQ(buffer.index, i);
        EXPECT_EQ(buffer.width, kWidth);
        EXPECT_EQ(buffer.height, kHeight);
        EXPECT_EQ(buffer.pixelFormat, kMono8);
        // The record's handle is the surface's handle itself, and Pop expects the same value in
        // the event record.
        const auto surface = static_cast<MCAM_HANDLE>(buffer.handle);
        // Slot i of the cluster is parameter 0x30000 + i, so the third buffer's surface is read
        // back from 0x30002.
        EXPECT_EQ(IntOf(channel, 0x30000 + i), int64_t{surface});
        void* address = nullptr;
        EXPECT_EQ(MCAM_GetPointer(surface, 0x70000, &address), MCAM_OK);
        // The surface refers to the caller's memory itself, so that memory must stay valid until
        // the surface is deleted.
        EXPECT_EQ(address, buffer.data);
        // 512 / 8 = 64 bytes per line here, and the whole 512 bytes as the surface's size below.
        EXPECT_EQ(IntOf(surface, 0x74000), static_cast<int64_t>(kBufferBytes / kHeight));
        EXPECT_EQ(IntOf(surface, 0x6C000), static_cast<int64_t>(kBufferBytes));
    }
    const std::vector<Write> writes = mcam::testing::Writes(channel);
    // Without three entries, end() - 3 would point before the list, which is undefined behaviour.
    ASSERT_GE(writes.size(), 3u);
    // The geometry and the idle state (0x3C000 = 1) are written after the slots are filled, with
    // the state last.
    EXPECT_EQ(std::vector<Write>(writes.end() - 3, writes.end()),
              (std::vector<Write>{Int(0xB18000, kHeight), Int(0xFF4000, kWidth), Int(0x3C000, 1)}));
    EXPECT_EQ(mcam::testing::Count(), (Live{1, 1, 3}));
}

// --- frames -------------------------------------------------------------------------------------

TEST_F(GrabmcamTest, FramesArriveInRingOrderWithCountingFrameIds) {
    Run(stream, buffers, 3);
    const MCAM_HANDLE channel = ChannelOf(stream);
    std::vector<Write> writes = mcam::testing::Writes(channel);
    // A start writes 0x44000 = 0 and then makes the channel active with 0x3C000 = 2. The restart
    // after a failure signal repeats the same pair.
    EXPECT_EQ(std::vector<Write>(writes.end() - 2, writes.end()),
              (std::vector<Write>{Int(0x44000, 0), Int(0x3C000, 2)}));
    ASSERT_EQ(HWDSStartAcquisition(&stream), 0); // already active: nothing is written
    EXPECT_EQ(mcam::testing::Writes(channel).size(), writes.size());
    // Seven frames over three buffers go round the ring twice and begin a third turn. At k = 6 the
    // buffer is number 0 again, with frame id 7, time stamp 7000 and bytes of value 6.
    for (uint64_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        // One frame per turn: the next is sent only after this one was checked, so a buffer is not
        // refilled while its bytes are compared.
        camera->Send();
        HwBuffer* buffer = nullptr;
        ASSERT_EQ(Pop(stream, &buffer), 0);
        EXPECT_EQ(buffer, &buffers[k % 3]->record);
        EXPECT_EQ(buffer->frameId, k + 1);
        EXPECT_EQ(buffer->timestamp, (k + 1) * 1000);
        EXPECT_TRUE(AllBytesAre(*buffer, static_cast<uint8_t>(k)));
    }
}

TEST_F(GrabmcamTest, EventRecordAndTimeOut) {
    Run(stream, buffers, 2);
    // Two records, so that anything written beyond the first would show up in the second.
    HwEventRecord record[2]{};
    // Too small for the record of two 8-byte fields, hence refused with an error and not with a
    // timeout.
    size_t size = 8;
    EXPECT_EQ(HWEventGetData(&stream, record, &size, kNoFrameWaitMs), GC_ERR_NOT_INITIALIZED);
    // Exactly one record. The size is accepted, and the call runs into its timeout because no
    // frame was sent yet.
    size = 16;
    EXPECT_EQ(HWEventGetData(&stream, record, &size, kNoFrameWaitMs), GC_ERR_TIMEOUT);
    camera->Send();
    size = 24; // accepted; only the first 16 bytes are written
    ASSERT_EQ(HWEventGetData(&stream, record, &size, kFrameWaitMs), 0);
    EXPECT_EQ(record[0].buffer, &buffers[0]->record);
    EXPECT_EQ(record[1].buffer, nullptr);
}

TEST_F(GrabmcamTest, StopLeavesTheChannelIdleAndStartBeginsAgainAtSlotZero) {
    Run(stream, buffers, 3);
    const MCAM_HANDLE channel = ChannelOf(stream);
    camera->Send();
    HwBuffer* buffer = nullptr;
    ASSERT_EQ(Pop(stream, &buffer), 0);
    ASSERT_EQ(HWDSStopAcquisition(&stream), 0);
    // 1 is the idle state and 2 the active one, so the channel still exists after a stop and can
    // be started again.
    EXPECT_EQ(IntOf(channel, 0x3C000), 1);
    EXPECT_EQ(mcam::testing::Writes(channel).back(), Int(0x3C000, 1));
    ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
    camera->Send();
    ASSERT_EQ(Pop(stream, &buffer), 0);
    EXPECT_EQ(buffer, &buffers[0]->record);
    // The frame counter goes on over a stop and a start, although the ring begins again at slot 0.
    EXPECT_EQ(buffer->frameId, 2u);
}

// The parameter is the number of the signal to raise.
class FailureSignalTest : public GrabmcamTest, public ::testing::WithParamInterface<int32_t> {};

// The failure leaves the channel idle; the plug-in starts it again from slot 0 and the frames
// go on counting.
TEST_P(FailureSignalTest, RestartsTheChannelAndAcquisitionGoesOn) {
    Run(stream, buffers, 3);
    const MCAM_HANDLE channel = ChannelOf(stream);
    HwBuffer* buffer = nullptr;
    // After two frames the ring stands at slot 2. A channel that merely went on would fill buffer
    // 2 next, so getting buffer 0 proves that it was started again.
    for (int k = 0; k < 2; ++k) {
        camera->Send();
        ASSERT_EQ(Pop(stream, &buffer), 0);
    }
    // The channel's writes are read right after this, so the test counts on the callback having
    // finished when RaiseSignal returns.
    ASSERT_TRUE(mcam::testing::RaiseSignal(channel, GetParam()));
    const std::vector<Write> writes = mcam::testing::Writes(channel);
    EXPECT_EQ(std::vector<Write>(writes.end() - 2, writes.end()),
              (std::vector<Write>{Int(0x44000, 0), Int(0x3C000, 2)}));
    EXPECT_EQ(IntOf(channel, 0x3C000), 2);
    camera->Send();
    ASSERT_EQ(Pop(stream, &buffer), 0);
    EXPECT_EQ(buffer, &buffers[0]->record);
    EXPECT_EQ(buffer->frameId, 3u);
    // The camera's third frame has id 2: the failure neither used up a frame nor set the camera
    // back.
    EXPECT_TRUE(AllBytesAre(*buffer, 2));
}

// Each value runs the test once with a fresh stream.
INSTANTIATE_TEST_SUITE_P(Signals, FailureSignalTest, ::testing::Values(4, 7, 8));

TEST_F(GrabmcamTest, SignalsAreIgnoredWhileNotRunning) {
    Run(stream, buffers, 2);
    SetRunning(stream, false);
    const MCAM_HANDLE channel = ChannelOf(stream);
    camera->Send(); // filled, but neither counted nor signalled
    HwBuffer* buffer = nullptr;
    // The wait also gives the frame time to arrive, so the zero frame counter at the end means
    // that it was ignored.
    EXPECT_EQ(Pop(stream, &buffer, kNoFrameWaitMs), GC_ERR_TIMEOUT);
    const size_t before = mcam::testing::Writes(channel).size();
    ASSERT_TRUE(mcam::testing::RaiseSignal(channel, 4));
    EXPECT_EQ(mcam::testing::Writes(channel).size(), before); // no restart
    // The signal left the channel idle and nothing made it active again, as the restart depends on
    // the running flag.
    EXPECT_EQ(IntOf(channel, 0x3C000), 1);
    EXPECT_EQ(hwcommon::FrameCounter(&stream), 0);
}

// --- queue, null stream, stubs ------------------------------------------------------------------

TEST_F(GrabmcamTest, QueueBufferChecksAndChangesNothing) {
    Open(stream);
    buffers = PushBuffers(stream, 2, kBufferBytes);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
    const std::vector<Write> before = mcam::testing::Writes(ChannelOf(stream));
    GrabberBuffer fresh(kBufferBytes);
    EXPECT_EQ(HWDSQueueBuffer(&stream, nullptr), 0);
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh.record), 0); // never announced
    EXPECT_EQ(HWDSQueueBuffer(&stream, &buffers[1]->record), 0);
    // The record was announced and has a surface handle, so a negative index is an error here,
    // while the record that was never announced passed above.
    buffers[1]->record.index = -1;
    EXPECT_EQ(HWDSQueueBuffer(&stream, &buffers[1]->record), GC_ERR_INVALID_PARAMETER);
    // Queueing writes nothing to the channel: the ring reuses its surfaces by itself, as the seven
    // frames over three buffers show, where none is queued again.
    EXPECT_EQ(mcam::testing::Writes(ChannelOf(stream)), before);
    EXPECT_EQ(hwcommon::Count(stream.queued), 0u);
}

TEST(GrabmcamNull, EveryStreamEntryPointTestsTheStreamFirst) {
    HwBuffer buffer;
    HwEventRecord record{};
    size_t size = sizeof record;
    EXPECT_EQ(HWDevOpenDataStream(nullptr, 0, "x", nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSClose(nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSAnnounceBuffer(nullptr, kMono8, kWidth, kHeight), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSGetBufferInfo(nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSStartAcquisition(nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSStopAcquisition(nullptr), GC_ERR_NOT_INITIALIZED);
    // A zero timeout, and a valid record and size, so the null stream is the only reason to
    // refuse.
    EXPECT_EQ(HWEventGetData(nullptr, &record, &size, 0), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSQueueBuffer(nullptr, &buffer), GC_ERR_NOT_INITIALIZED);
    // Takes no stream; a null identifier gives the same code as a null stream elsewhere.
    EXPECT_EQ(HWEnsureGrabberServer(0, nullptr), GC_ERR_NOT_INITIALIZED);
    GrabberStream stream;
    // The contrast to the null call above: any real stream gives 0, even one that was never
    // opened.
    EXPECT_EQ(HWDSGetBufferInfo(&stream), 0);
    EXPECT_EQ(HWEventGetData(&stream, nullptr, &size, 0), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(mcam::testing::Count(), Live{});
}

TEST(GrabmcamStub, RegisterPathAndDiscoveryAreStubs) {
    testsupport::ExpectRegisterPathStub();
}

// --- close --------------------------------------------------------------------------------------

// Closed while frames come in fast (the callback may be running), the stream gives back all it
// holds, even while another stream keeps the driver open; that stream, on the same board, then
// acquires.
TEST_F(GrabmcamTest, CloseReleasesEverythingAndTheBoardTakesTheNextStream) {
    // This camera sends on its own, without Send, so a frame can arrive at any moment of the
    // close.
    grabber::testing::SetBoards(
        grabber::Vendor::MultiCam,
        {Board("EURESYS_BOARD 0 PORT_A", grabber::testing::PatternCable(200us))});
    // Holds a second driver reference. The last reference deletes whatever is left, so without
    // this stream a surface or channel that the close forgot would not be noticed in the counts.
    Open(other);
    Run(stream, buffers, 4);
    EXPECT_EQ(mcam::testing::Count(), (Live{2, 2, 4}));
    HwBuffer* buffer = nullptr;
    ASSERT_EQ(Pop(stream, &buffer), 0);
    EXPECT_EQ(HWDSClose(&stream), 0);
    EXPECT_EQ(stream.producerHandle, nullptr);
    // What remains is the other stream's reference and channel; the four surfaces and the closed
    // stream's channel are gone.
    EXPECT_EQ(mcam::testing::Count(), (Live{1, 1, 0}));
    EXPECT_EQ(HWDSClose(&stream), 0); // nothing left to release

    otherBuffers = PushBuffers(other, 2, kBufferBytes);
    ASSERT_EQ(HWDSAnnounceBuffer(&other, kMono8, kWidth, kHeight), 0);
    ASSERT_EQ(HWDSStartAcquisition(&other), 0);
    SetRunning(other, true);
    ASSERT_EQ(Pop(other, &buffer), 0);
    // The camera was already sending before the running flag was set, so the first counted frame
    // may lie in either slot.
    EXPECT_TRUE(buffer == &otherBuffers[0]->record || buffer == &otherBuffers[1]->record);
    EXPECT_EQ(HWDSClose(&other), 0);
    EXPECT_EQ(mcam::testing::Count(), Live{});
}

// --- the driver's refusals, which the plug-in relies on -----------------------------------------

TEST_F(GrabmcamTest, DriverRefusesWhatAParameterDoesNotTake) {
    // Comes before MCAM_OpenDriver on purpose: without a driver reference even a valid setting is
    // refused.
    EXPECT_EQ(MCAM_SetInt(MCAM_CONFIGURATION, 0xC4000, 2), MCAM_ERR_NO_DRIVER);
    ASSERT_EQ(MCAM_OpenDriver(), MCAM_OK);
    MCAM_HANDLE channel = 0;
    MCAM_HANDLE surface = 0;
    ASSERT_EQ(MCAM_Create(MCAM_CLASS_CHANNEL, &channel), MCAM_OK);
    ASSERT_EQ(MCAM_Create(MCAM_CLASS_SURFACE, &surface), MCAM_OK);
    char text[8];
    int64_t number = 0;
    // channel is used again below, so a refused Create must leave the handle it was given alone.
    EXPECT_EQ(MCAM_Create(0x1234, &channel), MCAM_ERR_BAD_CLASS);
    EXPECT_EQ(MCAM_SetInt(MCAM_CONFIGURATION, 0xF8000, 3), MCAM_ERR_READ_ONLY);
    EXPECT_EQ(MCAM_SetText(MCAM_BOARD(0), 0xC000, "x"), MCAM_ERR_READ_ONLY);
    EXPECT_EQ(MCAM_GetText(MCAM_BOARD(1), 0xC000, text, sizeof text), MCAM_ERR_BAD_HANDLE);
    // 0x2C000 takes the configuration file's path, a text, so a number is refused by its type
    // before its value matters.
    EXPECT_EQ(MCAM_SetInt(channel, 0x2C000, 1), MCAM_ERR_BAD_TYPE);
    EXPECT_EQ(MCAM_SetInt(channel, 0x12345, 1), MCAM_ERR_BAD_PARAMETER);
    EXPECT_EQ(MCAM_SetInt(channel, 0x3C000, 3), MCAM_ERR_BAD_VALUE);
    EXPECT_EQ(MCAM_SetInt(channel, 0x30000, 0x7777), MCAM_ERR_BAD_VALUE); // no such surface
    EXPECT_EQ(MCAM_SetInt(channel, 0x3C000, 2), MCAM_ERR_START);          // empty cluster
    // Only board 0 exists here, so the board index 1 is refused.
    EXPECT_EQ(MCAM_SetInt(channel, 0x0, 1), MCAM_ERR_NO_BOARD);
    EXPECT_EQ(MCAM_SetInt(surface, 0x6C000, -1), MCAM_ERR_BAD_VALUE);
    EXPECT_EQ(MCAM_GetInt(channel, 0xAA8000, &number), MCAM_ERR_BAD_TYPE);
    // Asked for with the right type, the parameter still has no value, since nothing wrote it on
    // this channel. That gives another code than the wrong type above.
    EXPECT_EQ(MCAM_GetText(channel, 0xAA8000, text, sizeof text), MCAM_ERR_NOT_SET);
    EXPECT_EQ(MCAM_GetText(MCAM_BOARD(0), 0xC000, text, 8), MCAM_OK);
    EXPECT_STREQ(text, "EURESYS"); // bounded: 7 characters and the NUL
    // The refused settings above left no trace, so Writes lists accepted writes only and the other
    // tests can compare whole lists.
    EXPECT_EQ(mcam::testing::Writes(channel), std::vector<Write>{});
    // The last reference deletes what is left.
    ASSERT_EQ(MCAM_CloseDriver(), MCAM_OK);
    EXPECT_EQ(mcam::testing::Count(), Live{});
    EXPECT_EQ(MCAM_CloseDriver(), MCAM_ERR_NO_DRIVER);
}

} // namespace
