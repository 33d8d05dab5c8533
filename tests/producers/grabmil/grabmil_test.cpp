// grabmil.cti's entry points: matching of port identifiers to boards, the stream's library
// objects, images copied into the caller's buffers in ring order, and their release.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>
#include <vector>

#include "grabber_stream.h"
#include "hwproducer.h"
#include "mil_fixture.h"

namespace {

using miltest::BoardCase;
using miltest::Entry;
using miltest::MilBoards;
using testsupport::GrabberStream;
using testsupport::PushBuffers;

// Handed to the announcement and expected back in each record's pixelFormat.
constexpr uint64_t kMono8 = 0x01080001;

// Leaves the record to the caller and returns only the status, so tests of timeouts can use it as
// well. The size passed is that of a whole record.
int Pop(GrabberStream& stream, HwEventRecord& record, uint32_t timeoutMs = 5000) {
    size_t size = sizeof record;
    return HWEventGetData(&stream, &record, &size, timeoutMs);
}

// As the core sets it: the frame thread reads the flag without a lock.
void SetRunning(HwStream& stream, bool on) {
    std::atomic_ref<uint8_t>(stream.running).store(on ? 1 : 0, std::memory_order_release);
}

mil::Id DigitizerOf(const HwStream& stream) {
    // producerHandle points to the digitizer's id. It is null before an open and after a close,
    // and kNone stands for that.
    return stream.producerHandle ? *static_cast<const mil::Id*>(stream.producerHandle) : mil::kNone;
}

// The library image a buffer's handle names.
mil::Id ImageOf(const HwBuffer& buffer) {
    // The handle is the address of a slot that holds the image's id, not the id itself. The slots
    // go with the close, so use this only while the stream is open and announced.
    return *reinterpret_cast<const mil::Id*>(buffer.handle);
}

// --- matching -------------------------------------------------------------------------------

struct MatchCase {
    const char* name;
    // Each entry gives a board's name, its COM port and, where needed, its number of channels; a
    // COM port of 0 means that there is none.
    std::vector<BoardCase> boards;
    const char* identifier;
    int expected;
};

class GrabmilMatch : public MilBoards, public ::testing::WithParamInterface<MatchCase> {};

// An identifier is accepted if it names the COM port of some board with a channel or if it
// contains the vendor mark. The index passed is 0 in every case, yet the second board's COM7 is
// found, so the index does not pick the board.
TEST_P(GrabmilMatch, IdentifierNamesAChannelByComPortOrVendor) {
    miltest::SetBoards(GetParam().boards);
    std::string identifier = GetParam().identifier;
    EXPECT_EQ(HWEnsureGrabberServer(0, identifier.data()), GetParam().expected);
    EXPECT_EQ(identifier, GetParam().identifier) << "read only";
}

// One board on COM3, shared by the cases that vary only the identifier.
const std::vector<BoardCase> kComPort3 = {{"Matrox board 0", 3}};

// "COM31" contains "COM3", so the number must be compared whole and not as a part of the text. A
// matching port does not help a board with 0 channels, and without a system the vendor mark is not
// enough either: that case has a code of its own, -1003.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, GrabmilMatch,
    ::testing::Values(
        MatchCase{"ComPort", kComPort3, "Tarsel simulated serial#Port#COM3", 0},
        MatchCase{"ComPortOfTheSecondBoard", {{"A", 3}, {"B", 7}}, "serial#Port#COM7", 0},
        MatchCase{"VendorMark", kComPort3, "Tarsel simulated serial#Matrox board 0 port 0", 0},
        MatchCase{"VendorMarkWithoutComPort", {{"A", 0}}, "serial#Matrox board 0 port 0", 0},
        MatchCase{"OtherComPort", kComPort3, "Tarsel simulated serial#Port#COM4", -1002},
        MatchCase{"LongerComPort", kComPort3, "Tarsel simulated serial#Port#COM31", -1002},
        MatchCase{"NoComPortMatchesNothing", {{"A", 0}}, "serial#DALSA board 0 serial 0", -1002},
        MatchCase{"VendorMarkIsCaseSensitive", kComPort3, "serial#MATROX board 0", -1002},
        MatchCase{"BoardWithoutChannels", {{"A", 3, 0}}, "serial#Port#COM3", -1002},
        MatchCase{"NoSystems", {}, "Tarsel simulated serial#Matrox board 0 port 0", -1003}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MilBoards, RegisterPathIsOneStubAndDiscoveryIsNotImplemented) {
    testsupport::ExpectRegisterPathStub();
    char identifier[] = "serial#Port#COM1";
    // The null identifier is refused before matching; the next line shows that the fixture's own
    // board answers to COM1.
    EXPECT_EQ(HWEnsureGrabberServer(0, nullptr), -1002);
    EXPECT_EQ(HWEnsureGrabberServer(0, identifier), 0);
}

// --- stream objects -------------------------------------------------------------------------

TEST_F(MilBoards, StreamOpensTheDefaultSystemsDigitizerWithTheConfigurationFile) {
    GrabberStream stream;
    const std::string file = std::string(TARSEL_CONFIG_DIR) + "/am45M_Full8_Matrox.dcf";
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, file.c_str(), nullptr, nullptr), 0);
    // The application, the system and the digitizer are made by the open, while the images need
    // the buffers and wait for the announcement.
    EXPECT_NE(stream.producerSlot0, nullptr) << "application";
    EXPECT_NE(stream.producerSlot1, nullptr) << "system";
    EXPECT_EQ(stream.producerSlot2, nullptr) << "no images before announce";
    const auto digitizer = mil::testing::DescribeDigitizer(DigitizerOf(stream));
    ASSERT_TRUE(digitizer);
    EXPECT_EQ(digitizer->board, 0u);
    EXPECT_EQ(digitizer->channel, 0u);
    EXPECT_EQ(digitizer->configuration, file);
    // The test sets no size, so these numbers can only come from the configuration file.
    EXPECT_EQ(digitizer->width, 2448u);
    EXPECT_EQ(digitizer->height, 2048u);
    const auto inquire = Entry<mil::InquireFn>(mil::kDigitizerInquire);
    // The value comes back as the function's result, so no place to store it has to be passed.
    EXPECT_EQ(inquire(DigitizerOf(stream), 4016, nullptr), 2);
    EXPECT_EQ(HWDSClose(&stream), 0);
    // All three are checked for null, because a pointer left here would be taken for a live object
    // by a second close.
    EXPECT_EQ(stream.producerHandle, nullptr);
    EXPECT_EQ(stream.producerSlot0, nullptr);
    EXPECT_EQ(stream.producerSlot1, nullptr);
}

TEST_F(MilBoards, AStreamWithoutADigitizerOnlyTimesOut) {
    // Can be read but gives a width of 0, so the open fails on the contents, unlike with the
    // missing file.
    dir.write("empty.dcf", "[Image]\nWidth=0\n");
    // The bytes FF and FE do not occur in valid UTF-8, so this name cannot be converted as such
    // text.
    const std::string invalid = "/tmp/\xff\xfe.dcf";
    for (const std::string& file :
         {dir.path() + "/missing.dcf", dir.path() + "/empty.dcf", invalid, std::string(300, 'a')}) {
        // Cut to 40 characters, so that the name of 300 letters does not flood a failure message.
        SCOPED_TRACE(file.substr(0, 40));
        GrabberStream stream;
        EXPECT_EQ(HWDevOpenDataStream(&stream, 0, file.c_str(), nullptr, nullptr), -1002);
        EXPECT_EQ(stream.producerHandle, nullptr);
        auto buffers = PushBuffers(stream, 2, kFrame);
        // Two buffers are pushed, so the refusal comes from the missing digitizer and not from an
        // empty list.
        EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), -1002);
        EXPECT_EQ(HWDSStartAcquisition(&stream), -1002);
        HwEventRecord record{};
        EXPECT_EQ(Pop(stream, record, 10), -1011);
        EXPECT_EQ(HWDSClose(&stream), 0);
        // The open fails late, at the digitizer, so this shows that the system allocated on the
        // way is not left behind.
        EXPECT_EQ(mil::testing::Live().systems, 0u);
    }
    GrabberStream stream;
    // The file is valid here; only the device index 1 is out of range.
    EXPECT_EQ(HWDevOpenDataStream(&stream, 1, config.c_str(), nullptr, nullptr), -1002)
        << "board 0 has one channel";
    EXPECT_EQ(HWDSClose(&stream), 0);
}

TEST_F(MilBoards, EveryStreamEntryPointTestsTheStreamFirst) {
    HwEventRecord record{};
    size_t size = sizeof record;
    HwBuffer buffer;
    // The other arguments are valid, so the null stream is the only reason to refuse.
    EXPECT_EQ(HWDevOpenDataStream(nullptr, 0, config.c_str(), nullptr, nullptr), -1002);
    EXPECT_EQ(HWDSClose(nullptr), -1002);
    EXPECT_EQ(HWDSAnnounceBuffer(nullptr, kMono8, kWidth, kHeight), -1002);
    EXPECT_EQ(HWDSGetBufferInfo(nullptr), -1002);
    EXPECT_EQ(HWDSStartAcquisition(nullptr), -1002);
    EXPECT_EQ(HWDSStopAcquisition(nullptr), -1002);
    EXPECT_EQ(HWEventGetData(nullptr, &record, &size, 0), -1002);
    EXPECT_EQ(HWDSQueueBuffer(nullptr, &buffer), -1002);
    GrabberStream stream;
    EXPECT_EQ(HWDSGetBufferInfo(&stream), 0);
}

// --- announce -------------------------------------------------------------------------------

TEST_F(MilBoards, AnnouncingWithNothingPushedAllocatesNothing) {
    GrabberStream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), -1009);
    // Refused before the array of image slots is allocated, so the close has nothing of that kind
    // to free.
    EXPECT_EQ(stream.producerSlot2, nullptr);
    EXPECT_EQ(mil::testing::Live().images, 0u);
    EXPECT_EQ(HWDSStartAcquisition(&stream), -1009) << "nothing to grab into";
    EXPECT_EQ(HWDSClose(&stream), 0);
}

TEST_F(MilBoards, AnnounceAllocatesOneImagePerBufferOfTheFirstBuffersDepth) {
    // The depth follows from whole bytes per pixel: kFrame / kFrame = 1 gives 8 bits, and (2 *
    // kFrame + 1) / kFrame = 2 with the odd byte dropped gives 16.
    struct Case {
        uint64_t size;
        int64_t bits;
    };
    for (const Case& c : {Case{kFrame, 8}, Case{2 * kFrame + 1, 16}}) {
        GrabberStream stream;
        ASSERT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
        auto buffers = PushBuffers(stream, 3, c.size);
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
        EXPECT_NE(stream.producerSlot2, nullptr);
        EXPECT_EQ(mil::testing::Live().images, 3u);
        for (int i = 0; i < 3; ++i) {
            const HwBuffer& b = buffers[i]->record;
            EXPECT_EQ(b.index, i);
            EXPECT_EQ(b.width, kWidth);
            EXPECT_EQ(b.height, kHeight);
            EXPECT_EQ(b.pixelFormat, kMono8);
            ASSERT_NE(b.handle, 0u);
            // Looking the id up shows that the slot names an image that exists, not merely that
            // the handle is not zero.
            const auto image = mil::testing::DescribeImage(ImageOf(b));
            ASSERT_TRUE(image) << "the handle is the slot of a live image";
            EXPECT_EQ(image->width, static_cast<int64_t>(kWidth));
            EXPECT_EQ(image->height, static_cast<int64_t>(kHeight));
            EXPECT_EQ(image->bits, c.bits);
            EXPECT_EQ(image->bands, 1);
            EXPECT_EQ(image->attribute, 28);
        }
        EXPECT_EQ(HWDSClose(&stream), 0);
        EXPECT_EQ(stream.producerSlot2, nullptr);
        EXPECT_EQ(mil::testing::Live().images, 0u);
        // The buffers belong to the caller and outlive the stream. Their handles pointed into
        // slots that the close frees, so they must be reset to 0.
        for (auto& b : buffers)
            EXPECT_EQ(b->record.handle, 0u) << "no handle into the freed slots";
    }
}

TEST_F(MilBoards, AnnounceRefusesAGeometryTheBuffersCannotHold) {
    // In the first case the first buffer is large enough and the second is one byte short, so
    // every size has to be checked and not only the one that sets the depth. With kFrame - 1 bytes
    // alone, the division gives 0 bytes per pixel.
    struct Case {
        const char* name;
        std::vector<uint64_t> sizes;
        uint64_t width, height;
    };
    for (const Case& c :
         {Case{"a later buffer smaller", {kFrame, kFrame - 1}, kWidth, kHeight},
          Case{"smaller than a pixel each", {kFrame - 1}, kWidth, kHeight},
          Case{"no width", {kFrame}, 0, kHeight}, Case{"no height", {kFrame}, kWidth, 0}}) {
        SCOPED_TRACE(c.name);
        GrabberStream stream;
        ASSERT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
        std::vector<std::unique_ptr<testsupport::GrabberBuffer>> buffers;
        for (uint64_t size : c.sizes) {
            buffers.push_back(std::make_unique<testsupport::GrabberBuffer>(size));
            // The stream keeps the record's address. Each buffer is held by a unique_ptr, so the
            // record stays in place when the vector grows.
            stream.Push(&buffers.back()->record);
        }
        // Only the refusal is required here, not a particular code.
        EXPECT_NE(HWDSAnnounceBuffer(&stream, kMono8, c.width, c.height), 0);
        // After a refused announcement there is no image to grab into, so the start fails as if
        // nothing had been pushed.
        EXPECT_EQ(HWDSStartAcquisition(&stream), -1009);
        EXPECT_EQ(HWDSClose(&stream), 0);
        EXPECT_EQ(mil::testing::Live().images, 0u);
    }
}

// --- frames ---------------------------------------------------------------------------------

TEST_F(MilBoards, FramesAreCopiedIntoTheCallersBuffersInRingOrder) {
    constexpr int n = 3;
    // The first stream is stopped before it is closed; the second is closed while running, as
    // the core does; the third finds the board free again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        GrabberStream stream;
        ASSERT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
        auto buffers = PushBuffers(stream, n, kFrame);
        // Fills the memory with 0, 1, 2 and so on, wrapping after 255. Memory that no frame
        // reached therefore fails the test for one single value below.
        for (auto& b : buffers) // no frame of the pattern camera looks like this
            std::iota(b->memory.begin(), b->memory.end(), uint8_t{0});
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
        // Running before the start, so that every image the board stores is counted.
        SetRunning(stream, true);
        ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
        EXPECT_TRUE(mil::testing::DescribeDigitizer(DigitizerOf(stream))->processing);
        const auto inquire = Entry<mil::InquireFn>(mil::kApplicationInquire);
        // The application's id is stored in the slot pointer itself, unlike the digitizer's, which
        // lies behind a pointer.
        EXPECT_EQ(inquire(reinterpret_cast<intptr_t>(stream.producerSlot0), 0x20001, nullptr), 0)
            << "the application's start control is set";
        uint64_t previousId = 0;
        // No byte has this value, so the first frame always counts as new.
        int previousByte = -1;
        // 2 * 3 + 1 = 7 pops, more than two turns of the ring.
        for (int k = 0; k < 2 * n + 1; ++k) {
            HwEventRecord record{};
            ASSERT_EQ(Pop(stream, record), 0);
            HwBuffer* buffer = record.buffer;
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(record.handle, buffer->handle);
            // Greater, not the next number: the camera sends on its own, so images may be stored
            // between two pops and their ids skipped.
            EXPECT_GT(buffer->frameId, previousId);
            // Frame id 5 gives (5 - 1) % 3 = 1, the second buffer. This holds only because the
            // running flag was set before the start: an image stored uncounted would shift the ids
            // against the slots.
            EXPECT_EQ(buffer->index, static_cast<int64_t>((buffer->frameId - 1) % n))
                << "image k of the board went into element (k - 1) mod n";
            EXPECT_EQ(buffer->timestamp, 0u);
            const auto* bytes = static_cast<const uint8_t*>(buffer->data);
            // A frame of the pattern camera has one value throughout, so a buffer mixed from two
            // frames or only partly copied fails here.
            EXPECT_EQ(std::count(bytes, bytes + kFrame, bytes[0]), static_cast<long>(kFrame))
                << "one whole frame";
            EXPECT_NE(bytes[0], previousByte) << "a newer frame";
            EXPECT_EQ(HWDSQueueBuffer(&stream, buffer), 0);
            previousId = buffer->frameId;
            previousByte = bytes[0];
        }
        if (round == 0) {
            EXPECT_EQ(HWDSStopAcquisition(&stream), 0);
        }
        EXPECT_EQ(HWDSClose(&stream), 0);
        // Cleared after the close, so in the last two rounds the callbacks still see a running
        // stream while it is being closed.
        SetRunning(stream, false);
        EXPECT_EQ(stream.producerHandle, nullptr);
        EXPECT_EQ(stream.producerSlot2, nullptr);
        const mil::testing::LiveCount live = mil::testing::Live();
        // The counts are unsigned, so the sum is 0 only if each of them is.
        EXPECT_EQ(live.images + live.digitizers + live.systems + live.applications, 0u);
    }
}

TEST_F(MilBoards, FramesBeforeTheCoreSetsRunningAreIgnored) {
    GrabberStream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
    auto buffers = PushBuffers(stream, 2, kFrame);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
    // The board stores images from here on, but the running flag is still clear.
    ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
    HwEventRecord record{};
    EXPECT_EQ(Pop(stream, record, 100), -1011);
    EXPECT_EQ(hwcommon::FrameCounter(&stream), 0);
    SetRunning(stream, true);
    // The same stream then delivers without a new start, so the flag alone had held the frames
    // back.
    EXPECT_EQ(Pop(stream, record), 0);
    EXPECT_EQ(HWDSClose(&stream), 0);
    SetRunning(stream, false);
}

TEST_F(MilBoards, EventRecordSizeAndQueueRules) {
    GrabberStream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, config.c_str(), nullptr, nullptr), 0);
    auto buffers = PushBuffers(stream, 2, kFrame);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, kWidth, kHeight), 0);
    ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
    SetRunning(stream, true);
    // Three words where the record needs two; the third holds a mark that must survive the call.
    uintptr_t record[3] = {0, 0, 0xABCD};
    size_t size = 8;
    // The long timeout does no harm, because the size and the pointers are tested before any wait.
    EXPECT_EQ(HWEventGetData(&stream, record, &size, 5000), -1002);
    EXPECT_EQ(HWEventGetData(&stream, record, nullptr, 5000), -1002);
    EXPECT_EQ(HWEventGetData(&stream, nullptr, &size, 5000), -1002);
    size = 24;
    ASSERT_EQ(HWEventGetData(&stream, record, &size, 5000), 0);
    // The second word is the buffer's handle, the address of its image slot, and so it is not 0
    // for an announced buffer.
    EXPECT_NE(record[1], 0u);
    EXPECT_EQ(record[2], 0xABCDu) << "only 16 bytes are written";

    HwBuffer fresh;
    EXPECT_EQ(HWDSQueueBuffer(&stream, nullptr), 0);
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh), 0) << "never announced";
    EXPECT_EQ(HWDSQueueBuffer(&stream, &buffers[1]->record), 0);
    // With a handle set the record counts as announced, so its negative index is an error and no
    // longer passed over.
    fresh.handle = 1;
    fresh.index = -1;
    EXPECT_EQ(HWDSQueueBuffer(&stream, &fresh), -1009);
    EXPECT_EQ(HWDSClose(&stream), 0);
    SetRunning(stream, false);
}

} // namespace
