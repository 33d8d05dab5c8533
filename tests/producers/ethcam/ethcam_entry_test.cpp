// The GigE plug-in's entry points over a recording stand-in for the GigE Vision library: the
// calls made and their arguments, the results, the byte order of register values, the ring of
// buffers and the log lines.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_gev.h"
#include "hwcommon.h"
#include "hwproducer.h"
#include "platform/debug.h"
#include "tarsel.h"

namespace {

using fakegev::CallNames;
using fakegev::CallsOf;
using fakegev::Scripted;

constexpr uint32_t kMono8 = 0x01080001;

// Captures the debug texts for the life of the object.
class DebugCapture {
public:
    DebugCapture() {
        previous_ = platform::SetDebugSink([this](std::string_view text) { text_ += text; });
    }
    ~DebugCapture() { platform::SetDebugSink(previous_); }
    const std::string& text() const { return text_; }

private:
    platform::DebugSink previous_;
    std::string text_;
};

// A stream record as Tarsel hands it out, with its counter lock. Its buffers are the test's:
// they leave the lists before the record goes.
struct Stream : HwStream {
    Stream() { counterLock = &counter; }
    ~Stream() override {
        while (hwcommon::RemoveFirst(announced)) {
        }
        while (hwcommon::RemoveFirst(queued)) {
        }
        counterLock = nullptr;
    }
    HwCriticalSection counter;
};

// A buffer over memory of the test's own.
struct Buffer {
    explicit Buffer(uint64_t size) : memory(size) {
        record.size = size;
        record.external = 1;
        record.data = memory.data();
    }
    std::vector<uint8_t> memory;
    HwBuffer record;
};

// The device found at index 0 (device number 1), opened.
class EthcamTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakegev::Reset();
        Scripted().devices = {fakegev::Entry("Model SN1", 0x7F000001, "127.0.0.1"),
                              fakegev::Entry("Model SN2", 0x7F000001, "127.0.0.1:40001")};
        int count = 0;
        ASSERT_EQ(HWDiscoveryDevices(&count), 0);
        ASSERT_EQ(count, 2);
    }
    void TearDown() override {
        if (device || control) HWDevClose(device, control);
    }
    void Open(int index = 0) {
        ASSERT_EQ(HWOpenDevice(index, &device, &control), 0);
        fakegev::Calls().clear();
    }

    void* device = nullptr;
    void* control = nullptr;
};

// --- discovery --------------------------------------------------------------------------------

TEST_F(EthcamTest, DiscoveryWithoutCamerasFindsNone) {
    Scripted().devices.clear();
    DebugCapture log;
    int count = 5;
    EXPECT_EQ(HWDiscoveryDevices(&count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(log.text(), "find gige 0 devices.\n");
    char text[512] = {};
    EXPECT_EQ(HWEnsureGrabberServer(0, text), -1017);
}

TEST_F(EthcamTest, DiscoveryAsksTheLibraryOnceFor200Ms) {
    DebugCapture log;
    int count = 0;
    fakegev::Calls().clear();
    EXPECT_EQ(HWDiscoveryDevices(&count), 0);
    ASSERT_EQ(CallNames(), std::vector<std::string>{"Discovery"});
    EXPECT_EQ(CallsOf("Discovery")[0].values, (std::vector<uint64_t>{0, 200, 1}));
    EXPECT_EQ(log.text(), "find gige 2 devices.\n");
}

// A failed discovery leaves no stale devices behind.
TEST_F(EthcamTest, AFailedDiscoveryFindsNone) {
    Scripted().discovery = GEV_STATUS_SOCKET_ERROR;
    int count = 5;
    EXPECT_EQ(HWDiscoveryDevices(&count), 0);
    EXPECT_EQ(count, 0);
    void* d = nullptr;
    void* c = nullptr;
    EXPECT_EQ(HWOpenDevice(0, &d, &c), -1017);
}

TEST_F(EthcamTest, DevicesAreNamedByTheirNameAndIndex) {
    // A name that fills its 64-byte field without a zero is cut at the field's end.
    Scripted().devices.push_back(fakegev::Entry(std::string(70, 'x'), 0x7F000001, "127.0.0.1"));
    int count = 0;
    ASSERT_EQ(HWDiscoveryDevices(&count), 0);
    ASSERT_EQ(count, 3);
    const std::string expected[] = {"Model SN1;0", "Model SN2;1", std::string(64, 'x') + ";2"};
    for (int i = 0; i < count; ++i) {
        char text[512];
        std::memset(text, 0, sizeof text);
        ASSERT_EQ(HWEnsureGrabberServer(i, text), 0);
        EXPECT_EQ(std::string(text), expected[i]);
    }
    char text[512] = {};
    EXPECT_EQ(HWEnsureGrabberServer(3, text), -1017);
    EXPECT_EQ(HWEnsureGrabberServer(-1, text), -1017);
}

// --- open and close ---------------------------------------------------------------------------

TEST_F(EthcamTest, OpenBuildsTheRecordFromTheTableEntry) {
    Scripted().devices[1].ipAddress = 0x0A000002;
    Scripted().devices[1].hostAddress = 0x0A000001;
    Scripted().devices[1].hostMask = 0xFFFFFF00;
    int count = 0;
    ASSERT_EQ(HWDiscoveryDevices(&count), 0);
    fakegev::Calls().clear();
    ASSERT_EQ(HWOpenDevice(1, &device, &control), 0);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"OpenDevice", "SetMessageMask"}));
    const fakegev::Call open = CallsOf("OpenDevice")[0];
    EXPECT_EQ(open.number, 2) << "device number = index + 1";
    EXPECT_EQ(open.values, (std::vector<uint64_t>{0, 1, 1})) << "flags 0, access 1, a function";
    EXPECT_EQ(open.pointer, device);
    GEV_DEVICE_RECORD record;
    ASSERT_EQ(open.data.size(), sizeof record);
    std::memcpy(&record, open.data.data(), sizeof record);
    EXPECT_EQ(record.ipAddress, 0x0A000002u);
    EXPECT_EQ(record.port, 0);
    EXPECT_EQ(record.hostAddress, 0x0A000001u);
    EXPECT_EQ(record.hostMask, 0xFFFFFF00u);
    EXPECT_STREQ(record.endpoint, "127.0.0.1:40001");
    const fakegev::Call mask = CallsOf("SetMessageMask")[0];
    EXPECT_EQ(mask.number, 2);
    EXPECT_EQ(mask.length, 15u);
    EXPECT_EQ(*static_cast<uint8_t*>(control), 2) << "the control handle holds the number";

    fakegev::Calls().clear();
    EXPECT_EQ(HWDevClose(device, control), 0);
    device = control = nullptr;
    ASSERT_EQ(CallNames(), std::vector<std::string>{"CloseDevice"});
    EXPECT_EQ(CallsOf("CloseDevice")[0].number, 2);
}

TEST_F(EthcamTest, AFailedOpenIsLoggedAndGivesNoHandles) {
    Scripted().open = GEV_STATUS_ACCESS_REFUSED;
    DebugCapture log;
    EXPECT_EQ(HWOpenDevice(0, &device, &control), -1002);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(control, nullptr);
    EXPECT_EQ(log.text(), "gevdevice init =" + std::to_string(GEV_STATUS_ACCESS_REFUSED) + " .\n");
    EXPECT_TRUE(CallsOf("SetMessageMask").empty());
    EXPECT_EQ(HWOpenDevice(2, &device, &control), -1017);
}

TEST_F(EthcamTest, LibraryMessagesAreLoggedWithTheirLevel) {
    Scripted().openMessageLevel = 2;
    Scripted().openMessage = "heartbeat 3000 ms";
    DebugCapture log;
    Open();
    EXPECT_EQ(log.text(), "[2:heartbeat 3000 ms]\n");
}

// --- description ------------------------------------------------------------------------------

TEST_F(EthcamTest, TheDescriptionGoesIntoTheCallersBuffer) {
    Scripted().description = "<RegisterDescription/>";
    const size_t length = Scripted().description.size();
    Open();

    size_t size = 0;
    EXPECT_EQ(HWGetXml(control, nullptr, &size), -1016);
    EXPECT_EQ(size, length);
    std::vector<char> small(length - 1, '#');
    size = small.size();
    EXPECT_EQ(HWGetXml(control, small.data(), &size), -1016);
    EXPECT_EQ(size, length);
    EXPECT_TRUE(CallsOf("GetXml").empty());

    // Room for the text and its zero.
    std::vector<char> room(length + 2, '#');
    size = room.size();
    EXPECT_EQ(HWGetXml(control, room.data(), &size), 0);
    EXPECT_EQ(size, length);
    EXPECT_EQ(std::string(room.data()), Scripted().description);
    EXPECT_EQ(room[length + 1], '#');
    // Room for the text alone: nothing is written past it.
    std::vector<char> exact(length + 1, '#');
    size = length;
    EXPECT_EQ(HWGetXml(control, exact.data(), &size), 0);
    EXPECT_EQ(std::string(exact.data(), length), Scripted().description);
    EXPECT_EQ(exact[length], '#');
    for (const fakegev::Call& c : CallsOf("GetXml"))
        EXPECT_EQ(c.length, length);
    EXPECT_TRUE(CallsOf("CloseDevice").empty());
}

TEST_F(EthcamTest, AnUnavailableDescriptionClosesTheDevice) {
    for (const bool lengthFails : {true, false}) {
        SCOPED_TRACE(lengthFails);
        fakegev::Calls().clear();
        Scripted().description = "<x/>";
        Scripted().xmlLength = lengthFails ? GEV_STATUS_BAD_URL : GEV_STATUS_SUCCESS;
        Scripted().xml = lengthFails ? GEV_STATUS_SUCCESS : GEV_STATUS_NO_ANSWER;
        Open();
        char buffer[16] = {};
        size_t size = sizeof buffer;
        EXPECT_EQ(HWGetXml(control, buffer, &size), -1003);
        ASSERT_EQ(CallsOf("CloseDevice").size(), 1u);
        EXPECT_EQ(CallsOf("CloseDevice")[0].number, 1);
        HWDevClose(device, control);
        device = control = nullptr;
    }
}

// --- registers --------------------------------------------------------------------------------
//
// The register space holds bytes as they lie in the camera (network order); the library's
// register values are host-order numbers.

TEST_F(EthcamTest, AFourByteReadIsOneRegisterInNetworkOrder) {
    Scripted().registers[0x100] = 0x12345678;
    Open();
    uint8_t bytes[4] = {};
    size_t length = 4;
    EXPECT_EQ(HWReadPort(control, 0x100, bytes, &length), 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4),
              (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    ASSERT_EQ(CallNames(), std::vector<std::string>{"ReadRegister"});
    EXPECT_EQ(CallsOf("ReadRegister")[0].address, 0x100u);
    EXPECT_EQ(CallsOf("ReadRegister")[0].length, 1u);
    EXPECT_EQ(CallsOf("ReadRegister")[0].number, 1);
}

TEST_F(EthcamTest, ShortReadsCopyOnlyTheirBytesOfTheRegister) {
    Scripted().registers[0x100] = 0x12345678;
    Open();
    const struct {
        uint64_t address;
        size_t length;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {0x100, 1, {0x12}},
        {0x100, 3, {0x12, 0x34, 0x56}},
        {0x102, 2, {0x56, 0x78}},
        {0x103, 1, {0x78}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        fakegev::Calls().clear();
        std::vector<uint8_t> buffer(c.length + 4, 0xEE);
        size_t length = c.length;
        EXPECT_EQ(HWReadPort(control, c.address, buffer.data(), &length), 0);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.length), c.bytes);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + c.length, buffer.end()),
                  std::vector<uint8_t>(4, 0xEE))
            << "nothing written past the length";
        ASSERT_EQ(CallsOf("ReadRegister").size(), 1u);
        EXPECT_EQ(CallsOf("ReadRegister")[0].address, 0x100u);
    }
}

TEST_F(EthcamTest, LongerReadsAreOneMemoryBlockAsItLies) {
    Open();
    std::vector<uint8_t> buffer(10);
    size_t length = buffer.size();
    EXPECT_EQ(HWReadPort(control, 0x200, buffer.data(), &length), 0);
    ASSERT_EQ(CallNames(), std::vector<std::string>{"ReadMemory"});
    EXPECT_EQ(CallsOf("ReadMemory")[0].address, 0x200u);
    EXPECT_EQ(CallsOf("ReadMemory")[0].length, 10u);
    for (size_t i = 0; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], fakegev::MemoryByte(0x200 + i)) << i;
}

TEST_F(EthcamTest, AFailedReadReturnsTheLibraryStatus) {
    Open();
    uint8_t bytes[8] = {};
    size_t length = 4;
    Scripted().reads = {GEV_STATUS_INVALID_ADDRESS};
    EXPECT_EQ(HWReadPort(control, 0x100, bytes, &length), GEV_STATUS_INVALID_ADDRESS);
    Scripted().readMemory = GEV_STATUS_NO_ANSWER;
    length = 8;
    EXPECT_EQ(HWReadPort(control, 0x100, bytes, &length), GEV_STATUS_NO_ANSWER);
}

TEST_F(EthcamTest, AFourByteWriteIsConvertedToTheLibrarysValue) {
    Open();
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    size_t length = 4;
    EXPECT_EQ(HWWritePort(control, 0x100, bytes, &length), 0);
    ASSERT_EQ(CallNames(), std::vector<std::string>{"WriteRegister"});
    const fakegev::Call c = CallsOf("WriteRegister")[0];
    EXPECT_EQ(c.number, 1);
    EXPECT_EQ(c.address, 0x100u);
    EXPECT_EQ(c.length, 1u);
    EXPECT_EQ(c.value, 0x12345678u);
}

// Every word is converted, as the 4-byte write is: 64-bit and string registers reach the camera
// in their own byte order.
TEST_F(EthcamTest, AnEightByteWriteIsTwoRegisterWrites) {
    Open();
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    size_t length = 8;
    EXPECT_EQ(HWWritePort(control, 0x100, bytes, &length), 0);
    const std::vector<fakegev::Call> writes = CallsOf("WriteRegister");
    ASSERT_EQ(CallNames(), (std::vector<std::string>{"WriteRegister", "WriteRegister"}));
    EXPECT_EQ(writes[0].address, 0x100u);
    EXPECT_EQ(writes[0].value, 0x01020304u);
    EXPECT_EQ(writes[1].address, 0x104u);
    EXPECT_EQ(writes[1].value, 0x05060708u);
}

// A word the buffer covers only in part keeps the register's other bytes, and no byte past the
// caller's buffer is read.
TEST_F(EthcamTest, PartialWordsAreMergedWithTheRegister) {
    const struct {
        const char* name;
        uint64_t address;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<uint32_t, uint32_t>> writes; // address, value
    } cases[] = {
        {"one byte", 0x100, {0x11}, {{0x100, 0x11BBCCDD}}},
        {"three bytes", 0x100, {0x11, 0x22, 0x33}, {{0x100, 0x112233DD}}},
        {"two bytes inside", 0x101, {0x11, 0x22}, {{0x100, 0xAA1122DD}}},
        {"trailing part", 0x100, {1, 2, 3, 4, 5, 6}, {{0x100, 0x01020304}, {0x104, 0x0506CCDD}}},
        {"across a word", 0x102, {1, 2, 3, 4}, {{0x100, 0xAABB0102}, {0x104, 0x0304CCDD}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakegev::Calls().clear();
        Scripted().registers[0x100] = 0xAABBCCDD;
        Scripted().registers[0x104] = 0xAABBCCDD;
        Open();
        // The caller's bytes end exactly where its buffer does.
        auto buffer = std::make_unique<uint8_t[]>(c.bytes.size());
        std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
        size_t length = c.bytes.size();
        EXPECT_EQ(HWWritePort(control, c.address, buffer.get(), &length), 0);
        const std::vector<fakegev::Call> writes = CallsOf("WriteRegister");
        ASSERT_EQ(writes.size(), c.writes.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].address, c.writes[i].first) << i;
            EXPECT_EQ(writes[i].value, c.writes[i].second) << std::hex << writes[i].value;
        }
        HWDevClose(device, control);
        device = control = nullptr;
    }
}

TEST_F(EthcamTest, AWriteStopsAtTheFirstFailingWord) {
    Open();
    const uint8_t bytes[12] = {};
    size_t length = sizeof bytes;
    Scripted().writes = {GEV_STATUS_SUCCESS, GEV_STATUS_WRITE_PROTECT};
    EXPECT_EQ(HWWritePort(control, 0x100, bytes, &length), GEV_STATUS_WRITE_PROTECT);
    EXPECT_EQ(CallsOf("WriteRegister").size(), 2u);
    // A partial word whose register cannot be read is not written.
    fakegev::Calls().clear();
    Scripted().reads = {GEV_STATUS_NO_ANSWER};
    length = 2;
    EXPECT_EQ(HWWritePort(control, 0x100, bytes, &length), GEV_STATUS_NO_ANSWER);
    EXPECT_TRUE(CallsOf("WriteRegister").empty());
}

TEST_F(EthcamTest, RegisterAccessChecksItsArguments) {
    Open();
    uint8_t bytes[8] = {};
    size_t length = 4;
    EXPECT_EQ(HWReadPort(nullptr, 0x100, bytes, &length), -1006);
    EXPECT_EQ(HWWritePort(nullptr, 0x100, bytes, &length), -1006);
    EXPECT_EQ(HWReadPort(control, 0x100, bytes, nullptr), -1002);
    EXPECT_EQ(HWReadPort(control, 0x100, nullptr, &length), -1002);
    EXPECT_EQ(HWWritePort(control, 0x100, nullptr, &length), -1002);
    // The camera's address space has 32 bits.
    EXPECT_EQ(HWReadPort(control, 0x100000000ull, bytes, &length), -1009);
    EXPECT_EQ(HWWritePort(control, 0xFFFFFFFCull + 4, bytes, &length), -1009);
    length = 8;
    EXPECT_EQ(HWWritePort(control, 0xFFFFFFFCull, bytes, &length), -1009);
    length = 0;
    EXPECT_EQ(HWReadPort(control, 0x100, bytes, &length), 0);
    EXPECT_EQ(HWWritePort(control, 0x100, bytes, &length), 0);
    EXPECT_TRUE(fakegev::Calls().empty());
}

// --- stream -----------------------------------------------------------------------------------

class EthcamStreamTest : public EthcamTest {
protected:
    void SetUp() override {
        EthcamTest::SetUp();
        Open();
    }
    void OpenStream() {
        ASSERT_EQ(HWDevOpenDataStream(&stream, 0, "", device, control), 0);
        fakegev::Calls().clear();
    }
    // `count` buffers pushed before the first announce, as the core keeps them.
    void Push(size_t count, uint64_t size = 64) {
        for (size_t i = 0; i < count; ++i) {
            buffers.push_back(std::make_unique<Buffer>(size));
            hwcommon::Append(stream.announced, &buffers.back()->record);
        }
    }
    void Announce(size_t count) {
        Push(count);
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, 8, 8), 0);
        fakegev::Calls().clear();
    }
    int Pop(HwEventRecord* record, uint32_t timeoutMs = 500) {
        size_t size = sizeof *record;
        return HWEventGetData(&stream, record, &size, timeoutMs);
    }
    static fakegev::Image Image(uint8_t buffer, uint32_t format = kMono8, uint64_t frame = 7) {
        fakegev::Image image;
        image.buffer = buffer;
        image.info.pixelFormat = format;
        image.info.frameNumber = frame;
        image.info.timestamp = 1000 + frame;
        return image;
    }

    Stream stream;
    std::vector<std::unique_ptr<Buffer>> buffers;
};

TEST_F(EthcamStreamTest, OpeningTheDataStreamSetsUpChannelZero) {
    EXPECT_EQ(HWDevOpenDataStream(&stream, 0, "", device, control), 0);
    EXPECT_EQ(stream.producerHandle, control);
    ASSERT_EQ(CallNames(),
              (std::vector<std::string>{"OpenStreamChannel", "SetPacketDelay", "StreamSetup"}));
    const fakegev::Call channel = CallsOf("OpenStreamChannel")[0];
    EXPECT_EQ(channel.number, 1);
    EXPECT_EQ(channel.value, 0x7F000001u) << "the host address of the table entry";
    EXPECT_EQ(channel.values, (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(CallsOf("SetPacketDelay")[0].value, 0u);
    const fakegev::Call setup = CallsOf("StreamSetup")[0];
    EXPECT_NE(setup.pointer, nullptr);
    EXPECT_EQ(setup.values, (std::vector<uint64_t>{500, 20000, 1}));
}

TEST_F(EthcamStreamTest, ADataStreamThatDoesNotOpenClosesTheDevice) {
    Scripted().openStream = GEV_STATUS_SOCKET_ERROR;
    EXPECT_EQ(HWDevOpenDataStream(&stream, 0, "", device, control), -1002);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"OpenStreamChannel", "CloseDevice"}));
    fakegev::Calls().clear();
    Scripted().openStream = GEV_STATUS_SUCCESS;
    Scripted().setup = GEV_STATUS_PACKET_SIZE_FAILED;
    EXPECT_EQ(HWDevOpenDataStream(&stream, 0, "", device, control), -1009);
    EXPECT_TRUE(CallsOf("CloseDevice").empty());
    EXPECT_EQ(HWDevOpenDataStream(nullptr, 0, "", device, control), -1002);
}

TEST_F(EthcamStreamTest, AnnouncingNothingTouchesNothing) {
    OpenStream();
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, 8, 8), -1009);
    EXPECT_TRUE(fakegev::Calls().empty());
    EXPECT_EQ(HWDSAnnounceBuffer(nullptr, kMono8, 8, 8), -1002);
}

TEST_F(EthcamStreamTest, AnnounceRegistersTheRingInListOrder) {
    OpenStream();
    {
        HwLockGuard guard(stream.counterLock);
        stream.frameCounter = 9;
    }
    Push(3);
    buffers[1]->record.size = 100; // capacity passed as the buffer's size
    EXPECT_EQ(HWDSAnnounceBuffer(&stream, kMono8, 640, 480), 0);
    EXPECT_EQ(hwcommon::FrameCounter(&stream), 0);
    const std::vector<fakegev::Call> registered = CallsOf("RegisterBuffer");
    ASSERT_EQ(registered.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const HwBuffer& b = buffers[i]->record;
        EXPECT_EQ(b.index, static_cast<int64_t>(i));
        EXPECT_EQ(b.handle, reinterpret_cast<uintptr_t>(&b.index));
        EXPECT_EQ(b.pixelFormat, kMono8);
        EXPECT_EQ(b.width, 640u);
        EXPECT_EQ(b.height, 480u);
        EXPECT_EQ(registered[i].number, 1);
        EXPECT_EQ(registered[i].address, i);
        EXPECT_EQ(registered[i].pointer, b.data);
        EXPECT_EQ(registered[i].length, b.size);
    }
    EXPECT_EQ(hwcommon::Count(stream.announced), 3u) << "the ring stays in announced";
}

TEST_F(EthcamStreamTest, StartUsesThePayloadOfTheFirstBuffer) {
    OpenStream();
    Announce(2);
    buffers[0]->record.size = 4096;
    EXPECT_EQ(HWDSStartAcquisition(&stream), 0);
    ASSERT_EQ(CallsOf("StartAcquisition").size(), 1u);
    EXPECT_EQ(CallsOf("StartAcquisition")[0].value, 0u) << "no frame limit";
    EXPECT_EQ(CallsOf("StartAcquisition")[0].length, 4096u);
    Scripted().start = GEV_STATUS_NO_BUFFERS;
    EXPECT_EQ(HWDSStartAcquisition(&stream), GEV_STATUS_NO_BUFFERS);
    Scripted().stop = GEV_STATUS_NO_ANSWER;
    EXPECT_EQ(HWDSStopAcquisition(&stream), GEV_STATUS_NO_ANSWER);
    EXPECT_EQ(HWDSStartAcquisition(nullptr), -1002);
    EXPECT_EQ(HWDSStopAcquisition(nullptr), -1002);
    EXPECT_EQ(HWDSGetBufferInfo(&stream), 0);
    EXPECT_EQ(HWDSGetBufferInfo(nullptr), -1002);
}

TEST_F(EthcamStreamTest, AnImageIsHandedOutInTheBufferItLiesIn) {
    OpenStream();
    Announce(3);
    Scripted().images = {Image(1, kMono8, 41), Image(2, 0x01100007, 42)};
    HwEventRecord record{};
    ASSERT_EQ(Pop(&record, 750), 0);
    EXPECT_EQ(CallsOf("WaitImage")[0].value, 750u) << "the caller's time-out";
    EXPECT_EQ(record.buffer, &buffers[1]->record);
    EXPECT_EQ(record.handle, buffers[1]->record.handle);
    EXPECT_EQ(buffers[1]->record.frameId, 41u);
    EXPECT_EQ(buffers[1]->record.timestamp, 1041u);
    ASSERT_EQ(Pop(&record), 0);
    EXPECT_EQ(record.buffer, &buffers[2]->record);
    EXPECT_TRUE(CallsOf("ReleaseImage").empty()) << "delivered images are not given back";
}

// Whatever is not handed out goes back to the library, so no ring element is lost.
TEST_F(EthcamStreamTest, RejectedImagesAreGivenBack) {
    const struct {
        const char* name;
        GEV_STATUS status;
        uint32_t format;
        uint8_t buffer;
        int result;
    } cases[] = {
        {"time-out", GEV_STATUS_IMAGE_TIMEOUT, kMono8, 1, -1011},
        {"stopped", GEV_STATUS_STREAM_STOPPED, kMono8, 1, -1011},
        {"incomplete", GEV_STATUS_IMAGE_INCOMPLETE, kMono8, 2, -1011},
        {"device lost", GEV_STATUS_DEVICE_LOST, kMono8, 0, -1009},
        {"library error", GEV_STATUS_ERROR, kMono8, 1, -1009},
        {"colour format", GEV_STATUS_SUCCESS, 0x02180014, 2, -1019},
        {"no such buffer", GEV_STATUS_SUCCESS, kMono8, 3, -1011},
    };
    OpenStream();
    Announce(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakegev::Calls().clear();
        fakegev::Image image = Image(c.buffer, c.format);
        image.status = c.status;
        Scripted().images = {image};
        HwEventRecord record{};
        EXPECT_EQ(Pop(&record), c.result);
        EXPECT_EQ(record.buffer, nullptr);
        ASSERT_EQ(CallsOf("ReleaseImage").size(), 1u);
        EXPECT_EQ(CallsOf("ReleaseImage")[0].address, c.buffer);
    }
}

TEST_F(EthcamStreamTest, EveryMonochromeFormatIsDelivered) {
    OpenStream();
    Announce(1);
    for (uint32_t format : {0x01080001u, 0x01080002u, 0x010C0004u, 0x010C0006u, 0x01100003u,
                            0x01100005u, 0x01100007u, 0x01100025u}) {
        Scripted().images = {Image(0, format)};
        HwEventRecord record{};
        EXPECT_EQ(Pop(&record), 0) << std::hex << format;
    }
    EXPECT_TRUE(CallsOf("ReleaseImage").empty());
}

// A wait that names no buffer gives nothing back: a buffer the caller still holds stays its.
TEST_F(EthcamStreamTest, AWaitThatNamesNoBufferGivesNothingBack) {
    OpenStream();
    Announce(2);
    HwEventRecord record{};
    EXPECT_EQ(Pop(&record), -1011);
    EXPECT_TRUE(CallsOf("ReleaseImage").empty());
}

TEST_F(EthcamStreamTest, TheEventRecordIsChecked) {
    OpenStream();
    Announce(1);
    HwEventRecord record{};
    size_t size = 8;
    EXPECT_EQ(HWEventGetData(&stream, &record, &size, 500), -1002);
    EXPECT_EQ(HWEventGetData(&stream, nullptr, &size, 500), -1002);
    EXPECT_EQ(HWEventGetData(nullptr, &record, &size, 500), -1002);
    EXPECT_TRUE(fakegev::Calls().empty());
    Scripted().images = {Image(0)};
    uintptr_t words[3] = {0, 0, 0xDEAD};
    size = 24;
    EXPECT_EQ(HWEventGetData(&stream, words, &size, 500), 0);
    EXPECT_EQ(words[1], reinterpret_cast<uintptr_t>(&buffers[0]->record));
    EXPECT_EQ(words[2], 0xDEADu) << "only 16 bytes are written";
}

TEST_F(EthcamStreamTest, QueueingOnlyChecksTheBuffer) {
    OpenStream();
    Announce(3);
    Buffer stranger(64);
    EXPECT_EQ(HWDSQueueBuffer(&stream, &stranger.record), 0) << "never announced";
    EXPECT_EQ(HWDSQueueBuffer(&stream, nullptr), 0);
    EXPECT_EQ(HWDSQueueBuffer(nullptr, &buffers[0]->record), -1002);
    stranger.record.handle = 1;
    for (const int64_t index : {-1ll, 3ll, 0x100000000ll - 1}) {
        stranger.record.index = index;
        EXPECT_EQ(HWDSQueueBuffer(&stream, &stranger.record), -1009) << index;
    }
    for (auto& b : buffers)
        EXPECT_EQ(HWDSQueueBuffer(&stream, &b->record), 0);
    EXPECT_TRUE(fakegev::Calls().empty());
    EXPECT_EQ(hwcommon::Count(stream.announced), 3u);
}

TEST_F(EthcamStreamTest, CloseStopsAndTakesTheRingBack) {
    OpenStream();
    Announce(2);
    Buffer stranger(64); // pushed after the announce: never had a handle
    stranger.record.index = 5;
    hwcommon::Append(stream.announced, &stranger.record);
    EXPECT_EQ(HWDSClose(&stream), 0);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"StopAcquisition", "CloseStreamChannel"}));
    for (auto& b : buffers) {
        EXPECT_EQ(b->record.handle, 0u);
        EXPECT_EQ(b->record.index, 0);
    }
    EXPECT_EQ(stranger.record.index, 5);
    EXPECT_EQ(stream.producerHandle, nullptr);
    // Nothing of the closed stream reaches the library again.
    fakegev::Calls().clear();
    HwEventRecord record{};
    EXPECT_EQ(Pop(&record), -1002);
    EXPECT_EQ(HWDSClose(&stream), 0);
    EXPECT_TRUE(fakegev::Calls().empty());
    EXPECT_EQ(HWDSClose(nullptr), -1002);
}

// The whole ring model: the library fills the ring in turn, the caller pushes each buffer back
// and the next cycle lands in the same buffers.
TEST_F(EthcamStreamTest, TheRingCyclesThroughTheAnnouncedBuffers) {
    OpenStream();
    Announce(3);
    ASSERT_EQ(HWDSStartAcquisition(&stream), 0);
    for (uint8_t n = 0; n < 7; ++n)
        Scripted().images.push_back(Image(n % 3, kMono8, n));
    for (int n = 0; n < 7; ++n) {
        HwEventRecord record{};
        ASSERT_EQ(Pop(&record), 0) << n;
        EXPECT_EQ(record.buffer, &buffers[n % 3]->record);
        EXPECT_EQ(record.buffer->frameId, static_cast<uint64_t>(n));
        EXPECT_EQ(HWDSQueueBuffer(&stream, record.buffer), 0);
    }
    EXPECT_EQ(HWDSClose(&stream), 0);
}

// --- optional entry points --------------------------------------------------------------------

TEST_F(EthcamStreamTest, StatisticsComeFromTheLibrary) {
    OpenStream();
    GEV_STREAM_STATISTICS& s = Scripted().statistics;
    s.completed = 10;
    s.incomplete = 2;
    s.resendRequests = 3;
    s.resentPackets = 4;
    s.lostPackets = 5;
    s.overruns = 6;
    TarselStreamStatistics out{};
    EXPECT_EQ(HWDSGetStatistics(&stream, &out), 0);
    EXPECT_EQ(CallsOf("GetStreamStatistics")[0].number, 1);
    EXPECT_EQ(out.completed, 10u);
    EXPECT_EQ(out.incomplete, 2u);
    EXPECT_EQ(out.resendRequests, 3u);
    EXPECT_EQ(out.resentPackets, 4u);
    EXPECT_EQ(out.lostPackets, 5u);
    EXPECT_EQ(out.overruns, 6u);
    EXPECT_EQ(HWDSGetStatistics(nullptr, &out), -1002);
    EXPECT_EQ(HWDSGetStatistics(&stream, nullptr), -1002);
    Scripted().statisticsStatus = GEV_STATUS_STREAM_NOT_OPEN;
    EXPECT_EQ(HWDSGetStatistics(&stream, &out), -1002);
    Scripted().statisticsStatus = GEV_STATUS_ERROR;
    EXPECT_EQ(HWDSGetStatistics(&stream, &out), -1009);
    HWDSClose(&stream);
    EXPECT_EQ(HWDSGetStatistics(&stream, &out), -1002);
}

TEST_F(EthcamTest, ForceIpUsesTheEntrysMacAndInterface) {
    Scripted().devices[1].hostAddress = 0xC0A80001;
    int count = 0;
    ASSERT_EQ(HWDiscoveryDevices(&count), 0);
    fakegev::Calls().clear();
    EXPECT_EQ(HWForceIp(1, 0xC0A8000A, 0xFFFFFF00, 0xC0A80001), 0);
    ASSERT_EQ(CallsOf("ForceIp").size(), 1u);
    const fakegev::Call c = CallsOf("ForceIp")[0];
    const GEV_DEVICE_ENTRY& entry = Scripted().devices[1];
    EXPECT_EQ(c.data, std::vector<uint8_t>(entry.mac, entry.mac + 6));
    EXPECT_EQ(c.value, 0xC0A80001u);
    EXPECT_EQ(c.values, (std::vector<uint64_t>{0xC0A8000A, 0xFFFFFF00, 0xC0A80001}));

    const struct {
        GEV_STATUS status;
        int result;
    } cases[] = {{GEV_STATUS_NOT_FOUND, -1011},
                 {GEV_STATUS_NO_ANSWER, -1011},
                 {GEV_STATUS_INVALID_ARGUMENT, -1009},
                 {GEV_STATUS_SOCKET_ERROR, -1019}};
    for (const auto& k : cases) {
        Scripted().forceIp = k.status;
        EXPECT_EQ(HWForceIp(0, 1, 2, 3), k.result) << std::hex << k.status;
    }
    EXPECT_EQ(HWForceIp(2, 1, 2, 3), -1017);
}

} // namespace
