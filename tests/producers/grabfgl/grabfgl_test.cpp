// grabfgl.cti's entry points over the board library and virtual boards with pattern cameras.
// Entry points put in front of the library's own record what the plug-in asked of it (the file
// it opened, how long it waited, what it re-queued) or make a call fail.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grabber_stream.h"
#include "hostdir.h"
#include "hwproducer.h"
#include "sdk/grabber/board.h"
#include "sdk/grabber/fgl/fgl.h"

namespace {

using namespace std::chrono_literals;
using testsupport::GrabberBuffer;
using testsupport::GrabberStream;
using testsupport::TempDir;

// Drives the plug-in's C entry points the way a host would: open, push buffers, announce, start,
// pop and re-queue, stop, close. SetUp puts recording functions in front of the library's open and
// re-queue entries, and single tests swap in others that fail or time out. What they record lands
// in the one global gSeen, shared by the test thread and any popping thread and guarded by its
// mutex. TearDown restores the entries, resets the boards and empties the record, so a test starts
// from one known board and no recorded calls.
constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kWidth = 64;
constexpr uint64_t kHeight = 8;
// Mono8 takes one byte per pixel, so a 64 x 8 frame is 512 bytes, the size of each buffer the
// tests push.
constexpr uint64_t kFrameBytes = kWidth * kHeight;
constexpr uint32_t kPopTimeoutMs = 3000; // the plug-in waits 3 s for each image
// Fill value for buffer memory before the announce, so that bytes the camera did not write differ
// from a fresh buffer's zeros.
constexpr uint8_t kUntouched = 0xEE;

// --- what reached the library -----------------------------------------------------------------

struct WaitCall {
    // The arguments are kept exactly as the plug-in passed them. The head is only compared by
    // address, so a record may outlive the head it names.
    int command;
    int64_t image;
    uint32_t port;
    int seconds;
    fgl::MemoryHead* head;
};

struct RequeueCall {
    int64_t index;
    int mode;
    fgl::MemoryHead* head;
};

struct Seen {
    // Guards the three vectors, because a popping thread can re-queue while the test thread reads
    // or clears them.
    std::mutex lock;
    std::vector<std::string> opened;
    std::vector<WaitCall> waits;
    std::vector<RequeueCall> requeues;
};
Seen gSeen;

// The library's own functions, saved by SetUp from what ReplaceOrdinal returns. The recorders
// forward to them, so both must be set before the plug-in opens or re-queues anything.
fgl::OpenGrabberFn gOwnOpen = nullptr;
fgl::RequeueSubBufferFn gOwnRequeue = nullptr;

// Notes the name before forwarding, so an open that fails is on record too. The inner block drops
// the lock first, which keeps the library from running under the test's mutex.
fgl::Grabber* RecordOpen(const char* name, int board) {
    {
        std::lock_guard guard(gSeen.lock);
        gSeen.opened.emplace_back(name);
    }
    return gOwnOpen(name, board);
}

// Works like RecordOpen: the call is logged, the lock released, and the library's result handed
// back unchanged, so the ring behaves as it would without the recorder.
int RecordRequeue(fgl::Grabber* g, uint32_t port, int64_t index, int mode, fgl::MemoryHead* head) {
    {
        std::lock_guard guard(gSeen.lock);
        gSeen.requeues.push_back({index, mode, head});
    }
    return gOwnRequeue(g, port, index, mode, head);
}

// A wait that records its arguments and times out at once.
int64_t RecordWaitTimingOut(fgl::Grabber*, int command, int64_t image, uint32_t port, int seconds,
                            fgl::MemoryHead* head) {
    // Nothing is forwarded here, so no board or running acquisition is needed and the test does
    // not sleep for the seconds it asks about.
    std::lock_guard guard(gSeen.lock);
    gSeen.waits.push_back({command, image, port, seconds, head});
    return fgl::kErrTimeout;
}

int FailingBoardInfo(int, int, char*, uint32_t*) {
    return fgl::kErrBadArgument;
}

// Reports success but writes text that is no number, so the plug-in gets past the status check and
// has to fail on reading the count. snprintf keeps within the caller's size, terminator included.
int WordyBoardInfo(int, int, char* text, uint32_t* size) {
    std::snprintf(text, *size, "two");
    return fgl::kOk;
}

fgl::MemoryHead* FailingAllocHead(fgl::Grabber*, uint64_t, int64_t) {
    return nullptr;
}

int FailingGetParameter(fgl::Grabber*, int, uint64_t*, uint32_t) {
    return fgl::kErrNoParameter;
}

// Takes the function type from the ordinal's Entry, so a replacement with the wrong signature does
// not compile; the cast to Proc would otherwise hide the mismatch. The previous function is
// dropped, and RestoreOrdinals brings it back.
template <int Ordinal> void Replace(typename fgl::Entry<Ordinal>::Fn fn) {
    fgl::testing::ReplaceOrdinal(Ordinal, reinterpret_cast<fgl::Proc>(fn));
}

// --- stream records ---------------------------------------------------------------------------

// A stream record that closes its data stream before it goes, as Tarsel's stop does.
struct Stream : GrabberStream {
    // Runs for streams that were never opened and for ones a test has already closed, so HWDSClose
    // has to cope with a stream that holds no grabber.
    ~Stream() override { HWDSClose(this); }
    // The plug-in keeps its grabber in producerHandle and its memory head in producerSlot2. The
    // tests read both to see what an entry point created or released; null means none.
    fgl::Grabber* grabber() const { return static_cast<fgl::Grabber*>(producerHandle); }
    fgl::MemoryHead* head() const { return static_cast<fgl::MemoryHead*>(producerSlot2); }
};

// Buffers and the stream that uses them; the stream goes first.
struct Rig {
    // Members are destroyed in reverse order, so declaring the buffers first keeps their memory
    // alive until the stream has closed. Swapping the two would free memory the library may still
    // be writing.
    std::vector<std::unique_ptr<GrabberBuffer>> buffers;
    Stream stream;
};

// Goes through Resolve and therefore sees replaced entries as well; a test that makes
// kOrdGetParameter fail must restore it before reading here. A failed read is reported and does
// not stop the test.
uint64_t Parameter(fgl::Grabber* g, int parameter) {
    uint64_t value = 0;
    EXPECT_EQ(fgl::Resolve<fgl::kOrdGetParameter>()(g, parameter, &value, 0), fgl::kOk);
    return value;
}

// The assertion leaves only this helper when it fails; the calling test carries on with the
// failure recorded.
void SetParameter(fgl::Grabber* g, int parameter, uint64_t value) {
    ASSERT_EQ(fgl::Resolve<fgl::kOrdSetParameter>()(g, parameter, value, 0), fgl::kOk);
}

// The type decides which grabber file the plug-in opens. Without a camera the cable stays unset,
// so the board still opens but acquisition cannot start.
grabber::BoardInfo Board(uint32_t type, bool camera = true) {
    grabber::BoardInfo board;
    board.name = "board";
    board.type = type;
    if (camera) board.cable = grabber::testing::PatternCable(2ms);
    return board;
}

// One ME4 board with a pattern camera, and a configuration of 64 x 8 Mono8 in a directory of
// the test's own: "cam.mcf" names the grabber file "camME4.mcf".
class GrabfglTest : public ::testing::Test {
protected:
    // The boards and the file must exist before a test opens a stream. ReplaceOrdinal hands back
    // the function it displaces, which is how the recorders learn where to forward.
    void SetUp() override {
        grabber::testing::SetBoards(grabber::Vendor::Fglib, {Board(2609)});
        dir.write("camME4.mcf", "[Image]\nWidth=64\nHeight=8\nBitsPerPixel=8\n");
        gOwnOpen = reinterpret_cast<fgl::OpenGrabberFn>(fgl::testing::ReplaceOrdinal(
            fgl::kOrdOpenGrabber, reinterpret_cast<fgl::Proc>(RecordOpen)));
        gOwnRequeue = reinterpret_cast<fgl::RequeueSubBufferFn>(fgl::testing::ReplaceOrdinal(
            fgl::kOrdRequeueSubBuffer, reinterpret_cast<fgl::Proc>(RecordRequeue)));
    }
    // The streams local to a test are gone by now, so their closing calls ran against the test's
    // boards and replacements. Restoring earlier would pull those away from a live stream.
    void TearDown() override {
        fgl::testing::RestoreOrdinals();
        grabber::testing::ResetBoards();
        ForgetCalls();
    }
    // Tests with several cases call this between them, because they compare the whole record and
    // not just its last entry.
    static void ForgetCalls() {
        std::lock_guard guard(gSeen.lock);
        gSeen.opened.clear();
        gSeen.waits.clear();
        gSeen.requeues.clear();
    }

    std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
    static int Open(HwStream& stream, const std::string& config, int board = 0) {
        return HWDevOpenDataStream(&stream, board, config.c_str(), nullptr, nullptr);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    static std::vector<std::string> Opened() {
        std::lock_guard guard(gSeen.lock);
        return gSeen.opened;
    }

    // Opens board 0 with cam.mcf, pushes n buffers of one frame each (memory kUntouched) and
    // announces them; `start` also starts and sets running.
    void Prepare(Rig& rig, int n, bool start = true) {
        // The order is fixed: the announce needs an open grabber and at least one pushed buffer,
        // and the start needs the ring the announce builds. A failed assertion returns from
        // Prepare only, not from the test that called it.
        ASSERT_EQ(Open(rig.stream, Path("cam.mcf")), 0);
        rig.buffers = testsupport::PushBuffers(rig.stream, n, kFrameBytes);
        for (auto& b : rig.buffers)
            std::memset(b->memory.data(), kUntouched, b->memory.size());
        ASSERT_EQ(HWDSAnnounceBuffer(&rig.stream, kMono8, kWidth, kHeight), 0);
        if (!start) return;
        ASSERT_EQ(HWDSStartAcquisition(&rig.stream), 0);
        rig.stream.SetRunning(true);
    }

    TempDir dir;
};

// The next buffer HWEventGetData hands out, or null.
HwBuffer* Pop(HwStream& stream, int* status = nullptr) {
    HwEventRecord record{0, nullptr};
    size_t size = sizeof record;
    const int result = HWEventGetData(&stream, &record, &size, kPopTimeoutMs);
    if (status) *status = result;
    if (result != 0) return nullptr;
    EXPECT_EQ(record.handle, record.buffer->handle);
    return record.buffer;
}

// The pattern camera's frame id behind a buffer's time stamp ((id + 1) * 1000 ns); the buffer
// holds that frame when every byte equals the id's low byte.
uint64_t CameraFrame(const HwBuffer& buffer) {
    // A stamp below 1000 would make the subtraction wrap to a huge id, so it is reported first.
    EXPECT_GE(buffer.timestamp, 1000u);
    const uint64_t id = buffer.timestamp / 1000 - 1;
    const auto* bytes = static_cast<const uint8_t*>(buffer.data);
    for (uint64_t i = 0; i < buffer.size; ++i)
        if (bytes[i] != (id & 0xFF)) {
            // One mismatch is enough; without the break a wrong frame would report up to 512
            // failures.
            ADD_FAILURE() << "byte " << i << " is " << int(bytes[i]) << ", frame " << id;
            break;
        }
    return id;
}

// --- fixed results ----------------------------------------------------------------------------

TEST_F(GrabfglTest, EntryPointsWithoutWorkGiveFixedResults) {
    // HWDSGetBufferInfo gives 0 even for a null stream, unlike the entry points in the next test,
    // which answer -1002.
    testsupport::ExpectRegisterPathStub();
    EXPECT_EQ(HWDSGetBufferInfo(nullptr), 0);
    Stream stream;
    EXPECT_EQ(HWDSGetBufferInfo(&stream), 0);
}

TEST_F(GrabfglTest, EveryStreamEntryPointRefusesANullStream) {
    HwEventRecord record{};
    size_t size = sizeof record;
    HwBuffer buffer;
    EXPECT_EQ(HWDevOpenDataStream(nullptr, 0, Path("cam.mcf").c_str(), nullptr, nullptr), -1002);
    EXPECT_EQ(HWDSClose(nullptr), -1002);
    EXPECT_EQ(HWDSAnnounceBuffer(nullptr, kMono8, kWidth, kHeight), -1002);
    EXPECT_EQ(HWDSStartAcquisition(nullptr), -1002);
    EXPECT_EQ(HWDSStopAcquisition(nullptr), -1002);
    EXPECT_EQ(HWEventGetData(nullptr, &record, &size, 0), -1002);
    EXPECT_EQ(HWDSQueueBuffer(nullptr, &buffer), -1002);
    Stream stream;
    EXPECT_EQ(HWEventGetData(&stream, nullptr, &size, 0), -1002);
    // The record holds a handle and a buffer pointer, so 8 bytes cannot take both, and the call is
    // refused before any wait.
    size = 8;
    EXPECT_EQ(HWEventGetData(&stream, &record, &size, 0), -1002) << "a record of one word";
}

TEST_F(GrabfglTest, AStreamWithoutAGrabberTimesOutThroughItsEventSoPopsDoNotSpin) {
    Stream stream;
    // The event is signalled beforehand so that the later Wait(0) can tell whether the pop
    // consumed it. A pop that returned at once without touching the event would leave it set, and
    // a polling host would loop at full speed.
    stream.readyEvent->Set();
    HwEventRecord record{};
    size_t size = sizeof record;
    EXPECT_EQ(HWEventGetData(&stream, &record, &size, 10), -1011);
    EXPECT_FALSE(stream.readyEvent->Wait(0)) << "the pop waited on the event, taking its signal";
}

// --- matching a port identifier ---------------------------------------------------------------

TEST_F(GrabfglTest, EveryIndexBelowTheBoardCountMatchesWhateverTheIdentifier) {
    // With two boards the valid indices are 0 and 1, so the cases probe one step outside at each
    // end. A wrong identifier and a null one must give the same status as each other.
    grabber::testing::SetBoards(grabber::Vendor::Fglib, {Board(2609), Board(1872)});
    const struct {
        int index;
        int status;
    } cases[] = {{-1, -1009}, {0, 0}, {1, 0}, {2, -1009}};
    for (const auto& c : cases) {
        char identifier[] = "not a board name";
        EXPECT_EQ(HWEnsureGrabberServer(c.index, identifier), c.status) << c.index;
        EXPECT_EQ(HWEnsureGrabberServer(c.index, nullptr), c.status) << c.index;
    }
    grabber::testing::SetBoards(grabber::Vendor::Fglib, {});
    EXPECT_EQ(HWEnsureGrabberServer(0, nullptr), -1009) << "no boards";
}

TEST_F(GrabfglTest, ABoardCountThatCannotBeReadIsAnInvalidValue) {
    // The count can fail in two ways: the call reports an error, or it succeeds with text that is
    // no number. Both give -1019, and the empty open record shows that the count is checked before
    // any file is tried.
    for (fgl::BoardInfoFn info : {FailingBoardInfo, WordyBoardInfo}) {
        Replace<fgl::kOrdBoardInfo>(info);
        EXPECT_EQ(HWEnsureGrabberServer(0, nullptr), -1019);
        Stream stream;
        EXPECT_EQ(Open(stream, Path("cam.mcf")), -1019);
        EXPECT_TRUE(Opened().empty());
    }
}

// --- opening a board --------------------------------------------------------------------------

struct AppletCase {
    uint32_t type;
    const char* applet; // null: no applet for the type
};

class AppletTest : public GrabfglTest, public ::testing::WithParamInterface<AppletCase> {};

// Both grabber files exist for each type, so a wrong choice would still open; the recorded path is
// what shows which one was taken. For a type without an applet nothing may be opened at all.
TEST_P(AppletTest, BoardTypeChoosesTheGrabberFile) {
    const AppletCase& c = GetParam();
    grabber::testing::SetBoards(grabber::Vendor::Fglib, {Board(c.type)});
    for (const char* applet : {"ME4.mcf", "ME5.mcf"})
        dir.write(std::string("lm8k_8_Silicon") + applet, "Width=64\nHeight=8\n");
    Stream stream;
    const int status = Open(stream, Path("lm8k_8_Silicon.mcf"));
    if (!c.applet) {
        EXPECT_EQ(status, -1019);
        EXPECT_TRUE(Opened().empty());
        EXPECT_EQ(stream.grabber(), nullptr);
        return;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Opened(), std::vector<std::string>{Path(std::string("lm8k_8_Silicon") + c.applet)});
    EXPECT_NE(stream.grabber(), nullptr);
}

// 2627 lies between the accepted 2626 and 2628, so a check by range instead of by exact type would
// fail here.
INSTANTIATE_TEST_SUITE_P(Types, AppletTest,
                         ::testing::Values(AppletCase{163, "ME4.mcf"}, AppletCase{2609, "ME4.mcf"},
                                           AppletCase{2624, "ME4.mcf"}, AppletCase{2625, "ME4.mcf"},
                                           AppletCase{2626, "ME4.mcf"}, AppletCase{2628, "ME4.mcf"},
                                           AppletCase{2629, "ME4.mcf"}, AppletCase{1872, "ME5.mcf"},
                                           AppletCase{1873, "ME5.mcf"}, AppletCase{1876, "ME5.mcf"},
                                           AppletCase{2648, "ME5.mcf"}, AppletCase{2650, "ME5.mcf"},
                                           AppletCase{29968, "ME5.mcf"},
                                           AppletCase{29969, "ME5.mcf"},
                                           AppletCase{30016, "ME5.mcf"},
                                           AppletCase{30017, "ME5.mcf"}, AppletCase{1234, nullptr},
                                           AppletCase{2627, nullptr}, AppletCase{0, nullptr}));

// "cam.mcf.old" is cut at ".mcf" to "cam", and a board of type 2609 appends "ME4.mcf", giving
// "camME4.mcf". The last two cases reach the library's open and fail there, so their names are
// recorded although no grabber results.
TEST_F(GrabfglTest, GrabberFileIsTheNameUpToItsMcfAndTheApplet) {
    dir.write("badME4.mcf", "[Camera]\nBitsPerPixel=8\n");
    const struct {
        const char* config;
        const char* opened;
        int status;
    } cases[] = {
        {"cam.mcf", "camME4.mcf", 0},
        {"cam", "camME4.mcf", 0},         // no ".mcf": the whole name
        {"cam.mcf.old", "camME4.mcf", 0}, // everything after ".mcf" goes too
        {"missing.mcf", "missingME4.mcf", -1002},
        {"bad.mcf", "badME4.mcf", -1002}, // no geometry: no grabber
    };
    for (const auto& c : cases) {
        ForgetCalls();
        Stream stream;
        EXPECT_EQ(Open(stream, Path(c.config)), c.status) << c.config;
        EXPECT_EQ(Opened(), std::vector<std::string>{Path(c.opened)}) << c.config;
        EXPECT_EQ(stream.grabber() != nullptr, c.status == 0) << c.config;
    }
}

TEST_F(GrabfglTest, ConfigurationNamesLongerThanTarselHandsOverAreRefused) {
    // Names of 255 and 256 characters, neither of which exists.
    const std::string stem = Path("");
    // The directory, the run of 'a' and the four characters of ".mcf" add up to 255. This needs a
    // directory path of at most 251 characters, since the unsigned subtraction would wrap beyond
    // that.
    const std::string longest = stem + std::string(255 - stem.size() - 4, 'a') + ".mcf";
    ASSERT_EQ(longest.size(), 255u);
    Stream stream;
    EXPECT_EQ(Open(stream, longest), -1002) << "opened, but there is no such file";
    EXPECT_EQ(Opened().size(), 1u);
    // One character more makes 256, and the unchanged record shows the refusal comes before the
    // open. The limit is on the name passed in: the 255-character one became a 258-character
    // grabber file name and was still tried.
    EXPECT_EQ(Open(stream, "x" + longest), -1009);
    EXPECT_EQ(Opened().size(), 1u) << "a longer name is not opened";
    EXPECT_EQ(HWDevOpenDataStream(&stream, 0, nullptr, nullptr, nullptr), -1002);
}

TEST_F(GrabfglTest, TheInstalledConfigurationSetsTheSensorGeometry) {
    Stream stream;
    // Uses the configuration directory set by the build instead of the test's own, so the shipped
    // file itself has to yield 2448 x 2048.
    ASSERT_EQ(Open(stream, std::string(TARSEL_CONFIG_DIR) + "/am45M_Full8_Silicon.mcf"), 0);
    EXPECT_EQ(Parameter(stream.grabber(), fgl::kParamWidth), 2448u);
    EXPECT_EQ(Parameter(stream.grabber(), fgl::kParamHeight), 2048u);
}

TEST_F(GrabfglTest, OnlyBoardsBelowTheCountOpen) {
    // SetUp installs a single board, so index 1 equals the count and is the first one out of
    // range.
    for (int index : {-1, 1}) {
        Stream stream;
        EXPECT_EQ(Open(stream, Path("cam.mcf"), index), -1009) << index;
    }
    EXPECT_TRUE(Opened().empty());
}

// --- announce ---------------------------------------------------------------------------------

TEST_F(GrabfglTest, AnnounceWithNothingPushedIsRefusedAndCreatesNothing) {
    // A stream without a grabber and an open one without buffers get the same -1009. In the second
    // case the grabber survives, so the refusal costs the host nothing it had opened.
    Stream closed;
    EXPECT_EQ(HWDSAnnounceBuffer(&closed, kMono8, kWidth, kHeight), -1009);
    Stream stream;
    ASSERT_EQ(Open(stream, Path("cam.mcf")), 0);
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), -1009);
    EXPECT_EQ(stream.head(), nullptr);
    EXPECT_NE(stream.grabber(), nullptr);
}

TEST_F(GrabfglTest, AnnounceNumbersTheRingAndSetsTheWindow) {
    Rig rig;
    ASSERT_EQ(Open(rig.stream, Path("cam.mcf")), 0);
    rig.buffers = testsupport::PushBuffers(rig.stream, 3, kFrameBytes);
    // The window is smaller than the 64 x 8 of the configuration, so finding 32 and 4 in the
    // grabber proves that the announce set them.
    ASSERT_EQ(HWDSAnnounceBuffer(&rig.stream, kMono8, 32, 4), 0);
    ASSERT_NE(rig.stream.head(), nullptr);
    for (size_t i = 0; i < rig.buffers.size(); ++i) {
        const HwBuffer& b = rig.buffers[i]->record;
        EXPECT_EQ(b.index, static_cast<int64_t>(i));
        // The handle is the address of the record's own index field, so a record must stay where
        // it is once announced. Holding the buffers by unique_ptr ensures that.
        EXPECT_EQ(b.handle, reinterpret_cast<uintptr_t>(&b.index));
        EXPECT_EQ(b.width, 32u);
        EXPECT_EQ(b.height, 4u);
        EXPECT_EQ(b.pixelFormat, kMono8);
    }
    EXPECT_EQ(Parameter(rig.stream.grabber(), fgl::kParamWidth), 32u);
    EXPECT_EQ(Parameter(rig.stream.grabber(), fgl::kParamHeight), 4u);
}

// The factor is bits 24 to 27 of the grabber's pixel format; 0 and 1 leave the alignment alone.
// Otherwise it becomes (factor + width - 1) AND -width, which is a rounding up to the width only
// when the width is a power of two. For factor 2 and width 100, 101 AND -100 gives 4.
TEST_F(GrabfglTest, LineAlignmentFollowsTheFactorInThePixelFormat) {
    // None of the computed alignments equals 77, so finding it again means the announce did not
    // write the parameter.
    constexpr uint64_t kUnchanged = 77;
    const struct {
        uint64_t format; // parameter 300111 before the announce
        uint64_t width;
        uint64_t alignment;
    } cases[] = {
        {0, 64, kUnchanged},
        {1u << 24, 64, kUnchanged}, // a factor of 1 leaves it
        {4u << 24, 64, 64},         // (4 + 63) AND -64
        {15u << 24 | 0xFFFFFF, 64, 64},
        {0xF0u << 24 | 2u << 24, 100, 4}, // only bits 24..27: (2 + 99) AND -100
        {3u << 24, 1, 3},
    };
    for (const auto& c : cases) {
        Rig rig;
        ASSERT_EQ(Open(rig.stream, Path("cam.mcf")), 0);
        // Both parameters must be set after the open and before the announce, which reads the
        // format and may overwrite the alignment.
        SetParameter(rig.stream.grabber(), fgl::kParamPixelFormat, c.format);
        SetParameter(rig.stream.grabber(), fgl::kParamLineAlignment, kUnchanged);
        rig.buffers = testsupport::PushBuffers(rig.stream, 2, kFrameBytes);
        ASSERT_EQ(HWDSAnnounceBuffer(&rig.stream, kMono8, c.width, kHeight), 0);
        EXPECT_EQ(Parameter(rig.stream.grabber(), fgl::kParamLineAlignment), c.alignment)
            << std::hex << c.format << std::dec << " width " << c.width;
    }
    // A format that cannot be read is no factor.
    Replace<fgl::kOrdGetParameter>(FailingGetParameter);
    Rig rig;
    ASSERT_EQ(Open(rig.stream, Path("cam.mcf")), 0);
    SetParameter(rig.stream.grabber(), fgl::kParamLineAlignment, kUnchanged);
    rig.buffers = testsupport::PushBuffers(rig.stream, 2, kFrameBytes);
    EXPECT_EQ(HWDSAnnounceBuffer(&rig.stream, kMono8, kWidth, kHeight), 0);
    // Parameter uses the very entry that was made to fail, so it has to work again before the
    // alignment is read.
    fgl::testing::RestoreOrdinals();
    EXPECT_EQ(Parameter(rig.stream.grabber(), fgl::kParamLineAlignment), kUnchanged);
}

TEST_F(GrabfglTest, AHeadThatCannotBeMadeReleasesTheGrabber) {
    Replace<fgl::kOrdAllocMemoryHead>(FailingAllocHead);
    Rig rig;
    ASSERT_EQ(Open(rig.stream, Path("cam.mcf")), 0);
    rig.buffers = testsupport::PushBuffers(rig.stream, 2, kFrameBytes);
    // The announce gives up the grabber along with the head and clears both pointers, so the close
    // in the stream's destructor finds nothing left to release.
    EXPECT_EQ(HWDSAnnounceBuffer(&rig.stream, kMono8, kWidth, kHeight), -1012);
    EXPECT_EQ(rig.stream.grabber(), nullptr);
    EXPECT_EQ(rig.stream.head(), nullptr);
}

// --- acquisition ------------------------------------------------------------------------------

TEST_F(GrabfglTest, StartFailsWithoutARingOrACamera) {
    {
        Stream stream;
        ASSERT_EQ(Open(stream, Path("cam.mcf")), 0);
        EXPECT_EQ(HWDSStartAcquisition(&stream), -1002) << "nothing announced";
    }
    // The block above has closed its stream by now, so the board list is not replaced under an
    // open grabber.
    grabber::testing::SetBoards(grabber::Vendor::Fglib, {Board(2609, false)});
    Rig rig;
    Prepare(rig, 2, false);
    EXPECT_EQ(HWDSStartAcquisition(&rig.stream), -1002) << "no camera on the board";
}

TEST_F(GrabfglTest, ImagesArriveInRingOrderWithCountingFrameIds) {
    constexpr int n = 3;
    Rig rig;
    Prepare(rig, n);
    uint64_t previous = 0;
    // Ten images go round the ring of three more than three times, so the expected index k % 3
    // ends at 0 for k = 9.
    for (int k = 0; k < 3 * n + 1; ++k) {
        HwBuffer* buffer = Pop(rig.stream);
        ASSERT_NE(buffer, nullptr) << "image " << k;
        EXPECT_EQ(buffer, &rig.buffers[k % n]->record);
        EXPECT_EQ(buffer->frameId, static_cast<uint64_t>(k));
        EXPECT_EQ(hwcommon::LastIndex(&rig.stream), k % n);
        const uint64_t frame = CameraFrame(*buffer);
        if (k) {
            // The camera may produce frames that nobody receives, so its ids need only grow, while
            // the stream's own frameId must count without gaps.
            EXPECT_GT(frame, previous);
        }
        previous = frame;
        // Each buffer goes back at once; without this the ring would run dry after three images.
        EXPECT_EQ(HWDSQueueBuffer(&rig.stream, buffer), 0);
    }
    EXPECT_EQ(hwcommon::FrameCounter(&rig.stream), 3 * n + 1);
    // Closes without a stop first, so the close has to end a running acquisition. The destructor
    // then closes the same stream a second time.
    EXPECT_EQ(HWDSClose(&rig.stream), 0);
    EXPECT_EQ(rig.stream.grabber(), nullptr);
    EXPECT_EQ(rig.stream.head(), nullptr);
}

// The seconds are the milliseconds divided by 1000, rounded down, and then raised to at least 2:
// 5999 gives 5, while 1999 gives 1 and becomes 2.
TEST_F(GrabfglTest, WaitsTheTimeOutInWholeSecondsButAtLeastTwo) {
    Rig rig;
    Prepare(rig, 2, false);
    Replace<fgl::kOrdWaitImage>(RecordWaitTimingOut);
    const struct {
        uint32_t timeoutMs;
        int seconds;
    } cases[] = {{0, 2}, {500, 2}, {1999, 2}, {2999, 2}, {5000, 5}, {5999, 5}, {60000, 60}};
    for (const auto& c : cases) {
        HwEventRecord record{};
        size_t size = sizeof record;
        EXPECT_EQ(HWEventGetData(&rig.stream, &record, &size, c.timeoutMs), -1011);
        // Taken only after the pop has returned, because RecordWaitTimingOut locks the same mutex
        // and would deadlock otherwise.
        std::lock_guard guard(gSeen.lock);
        ASSERT_FALSE(gSeen.waits.empty());
        const WaitCall w = gSeen.waits.back();
        EXPECT_EQ(w.seconds, c.seconds) << c.timeoutMs << " ms";
        EXPECT_EQ(w.command, fgl::kWaitNextImage);
        EXPECT_EQ(w.image, 0);
        EXPECT_EQ(w.port, 0u);
        EXPECT_EQ(w.head, rig.stream.head());
    }
    EXPECT_EQ(hwcommon::FrameCounter(&rig.stream), 0) << "a time-out hands nothing out";
}

TEST_F(GrabfglTest, QueueBufferChecksTheIndexAndReQueuesItsSubBuffer) {
    Rig rig;
    Prepare(rig, 2, false);
    GrabberBuffer stranger(kFrameBytes); // pushed after the announce: never announced
    HwBuffer& announced = rig.buffers[1]->record;
    // A null or unannounced buffer is accepted with 0 and ignored. For an announced one the index
    // field decides, not the buffer's place in the list: 1 shifted left by 32 has only zeros in
    // its low 32 bits, so sub-buffer 0 is re-queued although the record belongs to sub-buffer 1.
    const struct {
        HwBuffer* buffer;
        int64_t index;
        int status;
        bool requeued;
    } cases[] = {
        {nullptr, 0, 0, false},
        {&stranger.record, 0, 0, false},
        {&announced, -1, -1009, false},
        {&announced, 2, -1009, false},
        {&announced, int64_t{1} << 32, 0, true}, // compared as 32-bit: index 0
        {&announced, 1, 0, true},
    };
    for (const auto& c : cases) {
        // Overwrites the number the announce gave the buffer, to test what the plug-in does with
        // an index the host has changed.
        if (c.buffer) c.buffer->index = c.index;
        ForgetCalls();
        EXPECT_EQ(HWDSQueueBuffer(&rig.stream, c.buffer), c.status) << c.index;
        std::lock_guard guard(gSeen.lock);
        ASSERT_EQ(gSeen.requeues.size(), c.requeued ? 1u : 0u) << c.index;
        // The entry checked below exists only when a re-queue was expected.
        if (!c.requeued) continue;
        EXPECT_EQ(gSeen.requeues[0].index, static_cast<int32_t>(c.index));
        EXPECT_EQ(gSeen.requeues[0].mode, fgl::kRequeueUnblock);
        EXPECT_EQ(gSeen.requeues[0].head, rig.stream.head());
    }
}

// A handed-out sub-buffer stays out of the ring until it is queued again.
TEST_F(GrabfglTest, AnImageWaitsForItsSubBufferToBeQueuedAgain) {
    Rig rig;
    Prepare(rig, 2);
    // Taking both images without queuing either leaves no free sub-buffer, so the third image can
    // land only in the one that is given back.
    HwBuffer* first = Pop(rig.stream);
    HwBuffer* second = Pop(rig.stream);
    ASSERT_EQ(first, &rig.buffers[0]->record);
    ASSERT_EQ(second, &rig.buffers[1]->record);
    const uint64_t secondFrame = CameraFrame(*second);
    ASSERT_EQ(HWDSQueueBuffer(&rig.stream, first), 0);
    HwBuffer* third = Pop(rig.stream);
    ASSERT_EQ(third, first) << "only sub-buffer 0 was free";
    EXPECT_EQ(third->frameId, 2u);
    // Checking the second buffer again after the third image arrived shows that the camera kept
    // running without touching memory the host still held.
    EXPECT_EQ(CameraFrame(*second), secondFrame) << "the held sub-buffer was not written";
    EXPECT_GT(CameraFrame(*third), secondFrame);
}

// The popping thread is in its wait when the stream stops; then the stream closes, and the board
// serves a second stream.
TEST_F(GrabfglTest, CloseAfterAStopDuringAPopReleasesTheBoard) {
    {
        Rig rig;
        Prepare(rig, 3);
        std::atomic<int> popped{0};
        // Carries the popper's last status and also gives a wait with a limit, which join does not
        // have.
        std::promise<int> ended;
        auto last = ended.get_future();
        std::thread popper([&] {
            int status = 0;
            while (HwBuffer* buffer = Pop(rig.stream, &status)) {
                ++popped;
                HWDSQueueBuffer(&rig.stream, buffer);
            }
            ended.set_value(status);
        });
        // Waits up to about 5 s for three images, so that the stop meets a thread that is really
        // popping.
        for (int i = 0; i < 1000 && popped < 3; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(popped.load(), 3);
        // The order matters: the stop ends the wait, the join makes sure the thread has left the
        // stream, and only then does the close release the grabber and head that the wait was
        // using.
        EXPECT_EQ(HWDSStopAcquisition(&rig.stream), 0);
        const bool returned = last.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(returned) << "a stop ends the wait";
        // Going on would destroy the stream, the promise and a still joinable thread while the
        // popper uses them, so the whole test program ends here.
        if (!returned) std::abort(); // the thread still uses the stream
        popper.join();
        EXPECT_EQ(last.get(), -1011);
        EXPECT_EQ(HWDSClose(&rig.stream), 0);
        rig.stream.SetRunning(false);
        EXPECT_EQ(rig.stream.grabber(), nullptr);
        EXPECT_EQ(rig.stream.head(), nullptr);
    }
    Rig second;
    Prepare(second, 2);
    HwBuffer* buffer = Pop(second.stream);
    ASSERT_NE(buffer, nullptr);
    // Frame ids belong to the stream, so the second one begins at 0 again on the same board.
    EXPECT_EQ(buffer->frameId, 0u);
    // Called for its checks on the time stamp and bytes; the id itself is not needed.
    CameraFrame(*buffer);
}

} // namespace
