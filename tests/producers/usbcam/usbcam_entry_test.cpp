// The USB3 plug-in's entry points over a recording stand-in for the USB3 Vision library: the
// calls made and their arguments, the results, the log lines and the status names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fake_u3v.h"
#include "hwcommon.h"
#include "hwproducer.h"
#include "status_names.h"

namespace {

using fakeu3v::Calls;
using fakeu3v::CallsOf;
using fakeu3v::Scripted;

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto& c : Calls())
        names.push_back(c.name);
    return names;
}

class UsbcamTest : public ::testing::Test {
protected:
    void SetUp() override { fakeu3v::Reset(); }
    void StartCapture() { testing::internal::CaptureStdout(); }
    std::string Captured() { return testing::internal::GetCapturedStdout(); }
};

// A stream record as Tarsel hands it out, with its counter lock.
struct Stream : HwStream {
    Stream() { counterLock = &counter; }
    ~Stream() override { counterLock = nullptr; }
    HwCriticalSection counter;
};

void SetText(char (&field)[sizeof(U3V_DEVICE_INFO::modelName)], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

// --- status names -------------------------------------------------------------------------

TEST(StatusNames, EveryRowOfTheTable) {
    const struct {
        uint16_t status;
        const char* name;
    } rows[] = {
        {0x0000, "GENCP_SUCCESS"},
        {0x8001, "GENCP_NOT_IMPLEMENTED"},
        {0x8002, "GENCP_INVALID_PARAMETER"},
        {0x8003, "GENCP_INVALID_ADDRESS"},
        {0x8004, "GENCP_WRITE_PROTECT"},
        {0x8005, "GENCP_BAD_ALIGNMENT"},
        {0x8006, "GENCP_ACCESS_DENIED"},
        {0x8007, "GENCP_BUSY"},
        {0x800B, "GENCP_MSG_TIMEOUT"},
        {0x800E, "GENCP_INVALID_HEADER"},
        {0x800F, "GENCP_WRONG_CONFIG"},
        {0x8FFF, "GENCP_ERROR"},
        {0xA001, "U3V_STATUS_RESEND_NOT_SUPPORTED"},
        {0xA002, "U3V_STATUS_DSI_ENDPOINT_HALTED"},
        {0xA003, "U3V_STATUS_SI_PAYLOAD_SIZE_NOT_ALIGNED"},
        {0xA004, "U3V_STATUS_SI_REGISTERS_INCONSISTENT"},
        {0xA100, "U3V_STATUS_DATA_DISCARDED"},
    };
    // The library's own codes run from 0xC001 in this order.
    const char* library[] = {"DS_STATUS_ERROR_USB_OPEN",
                             "DS_STATUS_ERROR_CONFIG_DESCRIPTOR",
                             "DS_STATUS_NO_INTERFACES",
                             "DS_STATUS_ERROR_GET_DESCRIPTOR",
                             "DS_STATUS_ERROR_STRING_DESCRIPTOR",
                             "DS_STATUS_ERROR_OPEN_CONTROL_INTERFACE",
                             "DS_STATUS_CONTROL_INTERFACE_NOT_OPEN",
                             "DS_STATUS_WRONG_CONTROL_PREFIX",
                             "DS_STATUS_WRONG_ACK",
                             "DS_STATUS_WRONG_REQUEST_ID",
                             "DS_STATUS_XML_SIZE_IS_0",
                             "DS_STATUS_XML_READ_MEM_ERROR",
                             "DS_STATUS_ERROR_OPEN_XML_FILE",
                             "DS_STATUS_XML_WRITE_MEM_ERROR",
                             "DS_STATUS_WRITE_MANTFEST_TABLE_ERROR",
                             "DS_STATUS_NO_EVENT_INTERFACE_AVAILABLE",
                             "DS_STATUS_ERROR_OPEN_EVENT_INTERFACE",
                             "DS_STATUS_EVENT_INTERFACE_NOT_OPEN",
                             "DS_STATUS_NO_EVENT_SUPPORTED",
                             "DS_STATUS_NO_STREAM_INTERFACE_AVAILABLE",
                             "DS_STATUS_ERROR_OPEN_STREAM_INTERFACE",
                             "DS_STATUS_STREAM_INTERFACE_NOT_OPEN",
                             "DS_STATUS_NO_IMAGE_AVAILABLE",
                             "DS_STATUS_IMAGE_TIMEOUT",
                             "DS_STATUS_IMAGE_MISSING_PACKETS",
                             "DS_STATUS_INVALID_HANDLE",
                             "DS_STATUS_ERROR_CALL_FUNCTION",
                             "DS_STATUS_DEVICE_NOT_FOUND",
                             "DS_STATUS_XML_UNZIP_ERROR"};
    ASSERT_EQ(std::size(rows) + std::size(library), 46u);
    auto check = [](uint16_t status, const char* name) {
        testing::internal::CaptureStdout();
        char out[64];
        usbcam::StatusName(status, out, sizeof out);
        EXPECT_STREQ(out, name) << std::hex << status;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << std::hex << status;
    };
    for (const auto& row : rows)
        check(row.status, row.name);
    for (size_t i = 0; i < std::size(library); ++i)
        check(static_cast<uint16_t>(0xC001 + i), library[i]);
}

TEST(StatusNames, ValuesWithoutANameAreUnknownAndPrinted) {
    for (const uint16_t status : {0x1234, 0x0001, 0x8008, 0xA000, 0xC000, 0xC01E, 0xFFFF}) {
        testing::internal::CaptureStdout();
        char out[64];
        usbcam::StatusName(status, out, sizeof out);
        EXPECT_STREQ(out, "UNKNOWN");
        char line[32];
        std::snprintf(line, sizeof line, "error: %X\n", status);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    }
}

TEST(StatusNames, ANameIsCutToTheCallersBuffer) {
    char out[6];
    usbcam::StatusName(0xC018, out, sizeof out);
    EXPECT_STREQ(out, "DS_ST");
}

TEST(StatusNames, LibraryMessagesByLevel) {
    const struct {
        uint32_t level;
        const char* line;
    } cases[] = {{1, "[INFO] - hello\n"},
                 {2, "[WARNING] - hello\n"},
                 {4, "[ERROR] - hello\n"},
                 {3, "\n"},
                 {0, "\n"},
                 {8, "\n"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        usbcam::LogMessage(c.level, "hello");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.level;
    }
}

// --- discovery ----------------------------------------------------------------------------

TEST_F(UsbcamTest, DiscoveryWithoutDevicesLeavesTheCountAlone) {
    int count = 7;
    StartCapture();
    EXPECT_EQ(HWDiscoveryDevices(&count), -1002);
    EXPECT_EQ(Captured(),
              "[INFO] - Discovery\n[INFO] - Found 0 devices\n[INFO] - No device found\n");
    EXPECT_EQ(count, 7);
}

TEST_F(UsbcamTest, DiscoveryStoresTheCount) {
    Scripted().deviceCount = 3;
    int count = 0;
    StartCapture();
    EXPECT_EQ(HWDiscoveryDevices(&count), 0);
    EXPECT_EQ(Captured(), "[INFO] - Discovery\n[INFO] - Found 3 devices\n");
    EXPECT_EQ(count, 3);
}

TEST_F(UsbcamTest, DiscoveryFailureNamesTheStatus) {
    const struct {
        uint16_t status;
        const char* out;
    } cases[] = {
        {0xC018, "[Error] - U3V_DiscoveryDevices: DS_STATUS_IMAGE_TIMEOUT\n"},
        {0x1234, "error: 1234\n[Error] - U3V_DiscoveryDevices: UNKNOWN\n"},
    };
    for (const auto& c : cases) {
        Scripted().discovery = c.status;
        Scripted().deviceCount = 2;
        int count = 5;
        StartCapture();
        EXPECT_EQ(HWDiscoveryDevices(&count), -1019);
        EXPECT_EQ(Captured(), c.out);
        EXPECT_EQ(count, 5);
    }
}

// --- describing and opening ---------------------------------------------------------------

TEST_F(UsbcamTest, DescriptionJoinsModelAndSerial) {
    SetText(Scripted().info.modelName, "OVS-2448M");
    SetText(Scripted().info.serialNumber, "SN42");
    char text[512] = {};
    EXPECT_EQ(HWEnsureGrabberServer(2, text), 0);
    EXPECT_STREQ(text, "OVS-2448M;SN42");
    ASSERT_EQ(CallsOf("GetDeviceInfo").size(), 1u);
    EXPECT_EQ(CallsOf("GetDeviceInfo")[0].address, 3u); // numbered from 1
}

TEST_F(UsbcamTest, FullLengthFieldsFitTheCallersText) {
    U3V_DEVICE_INFO& info = Scripted().info;
    std::memset(info.modelName, 'M', sizeof info.modelName); // not even terminated
    std::memset(info.serialNumber, 'S', sizeof info.serialNumber);
    char text[512 + 16];
    std::memset(text, 0x7E, sizeof text);
    EXPECT_EQ(HWEnsureGrabberServer(0, text), 0);
    const std::string expected = std::string(sizeof info.modelName - 1, 'M') + ";" +
                                 std::string(sizeof info.serialNumber - 1, 'S');
    ASSERT_LT(expected.size(), 512u);
    EXPECT_EQ(std::string(text), expected);
    for (size_t i = expected.size() + 1; i < sizeof text; ++i)
        ASSERT_EQ(text[i], 0x7E) << "wrote past the text at " << i;
}

TEST_F(UsbcamTest, DescriptionOfAMissingDevice) {
    Scripted().deviceInfo = DS_STATUS_DEVICE_NOT_FOUND;
    char text[512] = {};
    StartCapture();
    EXPECT_EQ(HWEnsureGrabberServer(0, text), -1017);
    EXPECT_EQ(Captured(), "[ERROR] - U3V_GetDeviceInfo: DS_STATUS_DEVICE_NOT_FOUND\n");
    EXPECT_STREQ(text, "");
    EXPECT_EQ(HWEnsureGrabberServer(-1, text), -1017);
    EXPECT_EQ(HWEnsureGrabberServer(0, nullptr), -1002);
}

TEST_F(UsbcamTest, OpenGivesDeviceAndControlAndLogsThePath) {
    std::strcpy(Scripted().info.devicePath, "usb3-2-7");
    Scripted().openMessageLevel = 2;
    Scripted().openMessage = "slow link";
    void* device = nullptr;
    void* control = nullptr;
    StartCapture();
    EXPECT_EQ(HWOpenDevice(1, &device, &control), 0);
    EXPECT_EQ(Captured(), "[WARNING] - slow link\n[INFO] - Init device usb3-2-7\n");
    EXPECT_EQ(device, fakeu3v::DeviceHandle());
    EXPECT_EQ(control, fakeu3v::ControlHandle());
    EXPECT_EQ(CallNames(),
              (std::vector<std::string>{"GetDeviceInfo", "OpenDevice", "OpenControl"}));
    const auto open = CallsOf("OpenDevice").at(0);
    EXPECT_EQ(std::string(open.data.begin(), open.data.end()), "usb3-2-7");
    EXPECT_EQ(open.length, 7u); // info, warning and error messages
    EXPECT_EQ(CallsOf("GetDeviceInfo").at(0).address, 2u);
}

TEST_F(UsbcamTest, OpenFailures) {
    const struct {
        const char* what;
        U3V_STATUS deviceInfo, openDevice, openControl;
        int result;
        const char* out;
        std::vector<std::string> calls;
    } cases[] = {
        {"no record",
         DS_STATUS_DEVICE_NOT_FOUND,
         0,
         0,
         -1017,
         "[ERROR] - U3V_GetDeviceInfo: DS_STATUS_DEVICE_NOT_FOUND\n",
         {"GetDeviceInfo"}},
        {"device",
         0,
         DS_STATUS_ERROR_USB_OPEN,
         0,
         -1006,
         "[ERROR] - Open U3V_OpenDevice: DS_STATUS_ERROR_USB_OPEN\n",
         {"GetDeviceInfo", "OpenDevice"}},
        {"control",
         0,
         0,
         DS_STATUS_ERROR_OPEN_CONTROL_INTERFACE,
         -1006,
         "[INFO] - Init device p\n[ERROR] - OpenDeviceControl: "
         "DS_STATUS_ERROR_OPEN_CONTROL_INTERFACE\n",
         {"GetDeviceInfo", "OpenDevice", "OpenControl", "CloseDevice"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakeu3v::Reset();
        std::strcpy(Scripted().info.devicePath, "p");
        Scripted().deviceInfo = c.deviceInfo;
        Scripted().openDevice = c.openDevice;
        Scripted().openControl = c.openControl;
        void* device = reinterpret_cast<void*>(1);
        void* control = reinterpret_cast<void*>(1);
        StartCapture();
        EXPECT_EQ(HWOpenDevice(0, &device, &control), c.result);
        EXPECT_EQ(Captured(), c.out);
        EXPECT_EQ(CallNames(), c.calls);
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(control, nullptr);
    }
}

TEST_F(UsbcamTest, CloseReleasesControlThenDevice) {
    EXPECT_EQ(HWDevClose(fakeu3v::DeviceHandle(), fakeu3v::ControlHandle()), 0);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"CloseControl", "CloseDevice"}));
    fakeu3v::Reset();
    EXPECT_EQ(HWDevClose(nullptr, nullptr), 0);
    EXPECT_TRUE(Calls().empty());
}

// The text stays the library's: the pointer is handed out, nothing is copied.
TEST_F(UsbcamTest, DescriptionIsHandedOutByPointer) {
    Scripted().xml = "<RegisterDescription/>";
    char* text = nullptr;
    size_t size = 0;
    EXPECT_EQ(HWGetXml(fakeu3v::ControlHandle(), &text, &size), 0);
    EXPECT_EQ(text, Scripted().xml.c_str());
    EXPECT_EQ(size, Scripted().xml.size());
    ASSERT_EQ(CallsOf("ReadXml").size(), 1u);
    EXPECT_EQ(CallsOf("ReadXml")[0].value, 0u); // the first description file

    Scripted().readXml = DS_STATUS_XML_READ_MEM_ERROR;
    EXPECT_EQ(HWGetXml(fakeu3v::ControlHandle(), &text, &size), -1006);
    EXPECT_EQ(HWGetXml(nullptr, &text, &size), -1006);
}

// --- the stream -----------------------------------------------------------------------------

TEST_F(UsbcamTest, OpeningTheStreamRaisesTheTransferSizeAndStarts) {
    const struct {
        uint32_t before;
        bool raised;
    } cases[] = {{0x10000, true}, {0x3FFFF, true}, {0x40000, false}, {0x100000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        fakeu3v::Reset();
        Scripted().transferSize = c.before;
        Stream stream;
        EXPECT_EQ(
            HWDevOpenDataStream(&stream, 0, "", fakeu3v::DeviceHandle(), fakeu3v::ControlHandle()),
            0);
        EXPECT_EQ(stream.producerHandle, fakeu3v::StreamHandle());
        std::vector<std::string> expected{"OpenStream", "GetTransferSize"};
        if (c.raised) expected.push_back("SetTransferSize");
        expected.push_back("AcquisitionStart");
        EXPECT_EQ(CallNames(), expected);
        EXPECT_EQ(Scripted().transferSize, c.raised ? 0x40000u : c.before);
        EXPECT_EQ(CallsOf("OpenStream").at(0).value, 1000u);
        EXPECT_EQ(CallsOf("AcquisitionStart").at(0).value, 0xFFFFFFFFu);
        EXPECT_EQ(HWDSClose(&stream), 0);
    }
}

TEST_F(UsbcamTest, AStreamThatDoesNotOpenLeavesTheDeviceOpen) {
    Scripted().openStream = DS_STATUS_ERROR_OPEN_STREAM_INTERFACE;
    Stream stream;
    StartCapture();
    EXPECT_EQ(
        HWDevOpenDataStream(&stream, 0, "", fakeu3v::DeviceHandle(), fakeu3v::ControlHandle()),
        -1006);
    EXPECT_EQ(Captured(), "[ERROR] - U3V_OpenStream: DS_STATUS_ERROR_OPEN_STREAM_INTERFACE\n");
    EXPECT_EQ(stream.producerHandle, nullptr);
    EXPECT_EQ(CallNames(), std::vector<std::string>{"OpenStream"});
    // Closing the stream then has nothing to release.
    EXPECT_EQ(HWDSClose(&stream), 0);
    EXPECT_EQ(CallNames(), std::vector<std::string>{"OpenStream"});
}

// A start the library refuses is not reported as success; the stream is still released.
TEST_F(UsbcamTest, AFailedStartIsReportedAndTheStreamStillClosed) {
    Scripted().acquisitionStart = DS_STATUS_STREAM_INTERFACE_NOT_OPEN;
    Stream stream;
    EXPECT_EQ(
        HWDevOpenDataStream(&stream, 0, "", fakeu3v::DeviceHandle(), fakeu3v::ControlHandle()),
        -1006);
    EXPECT_EQ(HWDSClose(&stream), 0);
    EXPECT_EQ(CallsOf("CloseStream").size(), 1u);
}

TEST_F(UsbcamTest, CloseStopsAndReleasesTheStream) {
    Stream stream;
    ASSERT_EQ(HWDevOpenDataStream(&stream, 0, "", nullptr, nullptr), 0);
    stream.running = 1;
    fakeu3v::Calls().clear();
    EXPECT_EQ(HWDSClose(&stream), 0);
    EXPECT_EQ(stream.running, 0);
    EXPECT_EQ(stream.producerHandle, nullptr);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"AcquisitionStop", "CloseStream"}));
    EXPECT_EQ(HWDSClose(nullptr), -1002);
}

TEST_F(UsbcamTest, EntryPointsWithoutWork) {
    Stream stream;
    for (auto entry : {HWDSGetBufferInfo, HWDSStartAcquisition, HWDSStopAcquisition}) {
        EXPECT_EQ(entry(&stream), 0);
        EXPECT_EQ(entry(nullptr), -1002);
    }
    EXPECT_TRUE(Calls().empty());
}

// A stream with three announced buffers of 64 bytes and the library's stream open.
class UsbcamPopTest : public UsbcamTest {
protected:
    void SetUp() override {
        UsbcamTest::SetUp();
        ASSERT_EQ(HWDevOpenDataStream(&stream, 0, "", nullptr, nullptr), 0);
        for (auto& b : buffers) {
            b.external = 1;
            b.size = kSize;
            b.data = memory[&b - buffers];
            hwcommon::Append(stream.announced, &b);
        }
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, 0x01080001, 8, 8), 0);
        fakeu3v::Calls().clear();
    }
    void TearDown() override {
        HWDSClose(&stream);
        while (hwcommon::RemoveFirst(stream.queued)) {
        }
    }
    std::vector<HwBuffer*> Queued() {
        std::vector<HwBuffer*> out;
        for (auto* n = stream.queued.sentinel.next; n != &stream.queued.sentinel; n = n->next)
            out.push_back(n->value);
        return out;
    }
    int Pop(HwEventRecord* record, uint32_t timeoutMs = 500) {
        size_t size = sizeof *record;
        return HWEventGetData(&stream, record, &size, timeoutMs);
    }

    static constexpr uint64_t kSize = 64;
    Stream stream;
    HwBuffer buffers[3];
    uint8_t memory[3][kSize] = {};
};

TEST_F(UsbcamPopTest, ImagesLandInTheOldestBufferAndAreCounted) {
    for (uint64_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        HwBuffer* expected = Queued().front();
        HwEventRecord record{};
        ASSERT_EQ(Pop(&record), 0);
        EXPECT_EQ(record.buffer, expected);
        EXPECT_EQ(record.handle, expected->handle);
        EXPECT_EQ(expected->frameId, n);
        EXPECT_EQ(expected->timestamp, fakeu3v::ImageTimestamp(n));
        EXPECT_EQ(static_cast<uint8_t*>(expected->data)[kSize - 1], fakeu3v::ImageByte(n));
        const auto call = CallsOf("GetImage").back();
        EXPECT_EQ(call.pointer, expected->data); // straight into the caller's memory
        EXPECT_EQ(call.length, kSize);
        EXPECT_EQ(call.address, reinterpret_cast<uintptr_t>(fakeu3v::StreamHandle()));
        EXPECT_EQ(HWDSQueueBuffer(&stream, expected), 0);
    }
    EXPECT_EQ(hwcommon::FrameCounter(&stream), 5);
}

TEST_F(UsbcamPopTest, TheWaitIsAlwaysOneSecond) {
    for (uint32_t timeout : {0u, 5u, 500u, 60000u, 0xFFFFFFFFu}) {
        HwEventRecord record{};
        ASSERT_EQ(Pop(&record, timeout), 0);
        EXPECT_EQ(CallsOf("GetImage").back().value, 1000u) << timeout;
        HWDSQueueBuffer(&stream, record.buffer);
    }
}

TEST_F(UsbcamPopTest, ABufferWithoutAnImageGoesBackToTheEnd) {
    const std::vector<HwBuffer*> before = Queued();
    Scripted().images = {DS_STATUS_IMAGE_TIMEOUT};
    HwEventRecord record{};
    EXPECT_EQ(Pop(&record), -1011);
    EXPECT_EQ(record.buffer, nullptr);
    EXPECT_EQ(Queued(), (std::vector<HwBuffer*>{before[1], before[2], before[0]}));
    EXPECT_EQ(hwcommon::FrameCounter(&stream), 0);
    // The next image goes to the buffer that is now oldest.
    ASSERT_EQ(Pop(&record), 0);
    EXPECT_EQ(record.buffer, before[1]);
    EXPECT_EQ(before[1]->frameId, 0u);
}

TEST_F(UsbcamPopTest, NothingQueuedReturnsAtOnce) {
    HwEventRecord record{};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Pop(&record), 0);
    fakeu3v::Calls().clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Pop(&record), -1012);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(CallsOf("GetImage").empty());
}

TEST_F(UsbcamPopTest, BadArguments) {
    HwEventRecord record{};
    const struct {
        size_t size;
        int result;
    } sizes[] = {{0, -1002}, {8, -1002}, {15, -1002}, {16, 0}, {23, 0}, {24, 0}, {32, -1002}};
    uint8_t big[32] = {};
    for (const auto& s : sizes) {
        size_t size = s.size;
        EXPECT_EQ(HWEventGetData(&stream, big, &size, 100), s.result) << s.size;
        if (s.result == 0) HWDSQueueBuffer(&stream, reinterpret_cast<HwEventRecord*>(big)->buffer);
    }
    size_t size = 16;
    EXPECT_EQ(HWEventGetData(nullptr, &record, &size, 100), -1002);
    EXPECT_EQ(HWEventGetData(&stream, nullptr, &size, 100), -1002);
    EXPECT_EQ(HWEventGetData(&stream, &record, nullptr, 100), -1002);
    EXPECT_EQ(Queued().size(), 3u);
}

// --- registers ------------------------------------------------------------------------------

struct Piece {
    uint64_t address;
    uint64_t length;
    bool operator==(const Piece&) const = default;
};

TEST_F(UsbcamTest, WritesGoInPiecesOf512) {
    constexpr uint64_t a = 0x01004000;
    const struct {
        size_t length;
        std::vector<Piece> pieces;
    } cases[] = {
        {1300, {{a, 512}, {a + 512, 512}, {a + 1024, 276}}},
        {4, {{a, 4}}},
        {5, {{a, 5}}},
        {1, {{a, 1}}},
        {512, {{a, 512}}},
        {513, {{a, 512}, {a + 512, 1}}},
        {1024, {{a, 512}, {a + 512, 512}}},
        {0, {}},
    };
    std::vector<uint8_t> data(2048);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        fakeu3v::Reset();
        size_t length = c.length;
        EXPECT_EQ(HWWritePort(fakeu3v::ControlHandle(), a, data.data(), &length), 0);
        std::vector<Piece> pieces;
        std::vector<uint8_t> written;
        for (const auto& call : CallsOf("WriteMem")) {
            pieces.push_back({call.address, call.length});
            EXPECT_EQ(call.pointer, fakeu3v::ControlHandle());
            written.insert(written.end(), call.data.begin(), call.data.end());
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(written, std::vector<uint8_t>(data.begin(), data.begin() + c.length));
    }
}

// Every piece is written even after one fails, and the failure is reported.
TEST_F(UsbcamTest, AFailingPieceIsReported) {
    Scripted().writes = {GENCP_SUCCESS, GENCP_WRITE_PROTECT, GENCP_SUCCESS};
    std::vector<uint8_t> data(1300);
    size_t length = data.size();
    EXPECT_EQ(HWWritePort(fakeu3v::ControlHandle(), 0, data.data(), &length), GENCP_WRITE_PROTECT);
    EXPECT_EQ(CallsOf("WriteMem").size(), 3u);

    fakeu3v::Reset();
    Scripted().writes = {GENCP_ACCESS_DENIED};
    length = 4;
    EXPECT_EQ(HWWritePort(fakeu3v::ControlHandle(), 0, data.data(), &length), GENCP_ACCESS_DENIED);
}

TEST_F(UsbcamTest, RegisterCallsWithoutAControlChannelOrData) {
    uint8_t data[8] = {};
    size_t length = sizeof data;
    EXPECT_EQ(HWWritePort(nullptr, 0, data, &length), -1006);
    EXPECT_EQ(HWReadPort(nullptr, 0, data, &length), -1006);
    EXPECT_EQ(HWWritePort(fakeu3v::ControlHandle(), 0, nullptr, &length), -1002);
    EXPECT_EQ(HWReadPort(fakeu3v::ControlHandle(), 0, nullptr, &length), -1002);
    EXPECT_EQ(HWWritePort(fakeu3v::ControlHandle(), 0, data, nullptr), -1002);
    length = size_t{1} << 32;
    EXPECT_EQ(HWWritePort(fakeu3v::ControlHandle(), 0, data, &length), -1009);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(UsbcamTest, ReadsReturnTheLibraryStatusWithoutSign) {
    uint8_t data[4] = {};
    size_t length = sizeof data;
    EXPECT_EQ(HWReadPort(fakeu3v::ControlHandle(), 0x1C, data, &length), 0);
    EXPECT_EQ(data[3], 0x1C);
    Scripted().reads = {DS_STATUS_INVALID_HANDLE};
    EXPECT_EQ(HWReadPort(fakeu3v::ControlHandle(), 0x1C, data, &length), 0xC01A);
}

// The library takes 16-bit lengths: a long read is split, never cut short.
TEST_F(UsbcamTest, LongReadsAreSplit) {
    std::vector<uint8_t> data(70000);
    size_t length = data.size();
    EXPECT_EQ(HWReadPort(fakeu3v::ControlHandle(), 0x1000, data.data(), &length), 0);
    std::vector<Piece> pieces;
    for (const auto& call : CallsOf("ReadMem"))
        pieces.push_back({call.address, call.length});
    EXPECT_EQ(pieces, (std::vector<Piece>{{0x1000, 32768}, {0x9000, 32768}, {0x11000, 4464}}));
}

} // namespace
