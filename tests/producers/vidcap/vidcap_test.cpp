// vidcap.cti's entry points: the port list's rules, the 13-byte register frames on a serial line
// whose other end is the test, the description name from the identification register, and the
// queue model fed by the capture device's preview function.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gentl_codes.h"
#include "grabber_stream.h"
#include "hwproducer.h"
#include "platform/debug.h"
#include "sdiserial.h"
#include "vidcap.h"

extern "C" {
int HWGetXml(void* controlHandle, void* xml, size_t* size);
int HWReadPort(void* controlHandle, uint64_t address, void* buffer, size_t* length);
int HWWritePort(void* controlHandle, uint64_t address, const void* buffer, size_t* length);
int HWDevClose(void* deviceHandle, void* controlHandle);
int HWDSAnnounceBuffer(HwStream* stream, uint64_t pixelFormat, uint64_t width, uint64_t height);
int HWDSQueueBuffer(HwStream* stream, HwBuffer* buffer);
int HWEventGetData(HwStream* stream, void* record, size_t* size, uint32_t timeoutMs);
int HWDSClose(HwStream* stream);
}

namespace {

using testsupport::GrabberBuffer;
using testsupport::GrabberStream;
using testsupport::PushBuffers;
using vidcap::Frame;

using Bytes = std::vector<uint8_t>;

// The camera end of a serial line: answers each 13-byte request with what `reply` gives. An
// empty reply hangs the line up after the bytes of `partial`.
class FakeCamera {
public:
    using Reply = std::function<Bytes(const Frame& request)>;

    explicit FakeCamera(Reply reply) : reply_(std::move(reply)) {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
        path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeCamera() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    // The control handle HWOpenDevice would give for this line.
    void* Open() {
        auto* object = new vidcap::SerialObject;
        std::string error;
        EXPECT_TRUE(object->Open(path_.substr(std::strlen("/dev/")), &error)) << error;
        return object;
    }
    std::vector<Frame> Requests() {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

private:
    void Serve() {
        Bytes pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            uint8_t chunk[64];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) continue;
            pending.insert(pending.end(), chunk, chunk + n);
            while (pending.size() >= vidcap::kFrameBytes) {
                Frame request;
                std::copy_n(pending.begin(), request.size(), request.begin());
                pending.erase(pending.begin(), pending.begin() + vidcap::kFrameBytes);
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    requests_.push_back(request);
                }
                const Bytes answer = reply_(request);
                if (write(master_, answer.data(), answer.size()) < 0) return;
                if (answer.size() < vidcap::kFrameBytes) {
                    // A short reply: the line goes dead, so the host's read ends at once.
                    close(master_);
                    master_ = -1;
                    return;
                }
            }
        }
    }

    Reply reply_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Frame> requests_;
    std::thread thread_;
};

// A reply that carries `data` in bytes 6 onwards.
Bytes ReplyWith(const Frame& request, Bytes data) {
    Bytes reply(request.begin(), request.end());
    std::copy(data.begin(), data.end(), reply.begin() + 6);
    return reply;
}

Frame ToFrame(std::initializer_list<uint8_t> bytes) {
    Frame frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return frame;
}

// Collects the debug output while alive.
class DebugLines {
public:
    DebugLines() {
        previous_ = platform::SetDebugSink([this](std::string_view text) {
            std::lock_guard<std::mutex> guard(mutex_);
            text_ += text;
        });
    }
    ~DebugLines() { platform::SetDebugSink(previous_); }
    std::string Text() {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }

private:
    platform::DebugSink previous_;
    std::mutex mutex_;
    std::string text_;
};

TEST(VidcapPortList, FriendlyNamesGiveThePortNameAndTheDescription) {
    struct Case {
        vidcap::SystemPort in;
        std::string portName, friendlyName, description;
    };
    const Case cases[] = {
        {{"/dev/ttyUSB0", "ttyUSB0", "USB Serial Port (COM7)", "", true},
         "COM7",
         "USB Serial Port (COM7)",
         "USB Serial Port"},
        {{"/dev/ttyUSB1", "ttyUSB1", "FT232R USB UART (ttyUSB1)", "FT232R USB UART", true},
         "ttyUSB1",
         "FT232R USB UART (ttyUSB1)",
         "FT232R USB UART"},
        // No parentheses: the system's own port name; an empty friendly name becomes it.
        {{"/dev/ttyS0", "ttyS0", "", "", false}, "ttyS0", "ttyS0", "ttyS0"},
        {{"/dev/ttyS1", "ttyS1", "Port", "", false}, "ttyS1", "Port", "Port"},
        // " (" at the start is not cut.
        {{"/dev/ttyS2", "ttyS2", " (ttyS2)", "", false}, "ttyS2", " (ttyS2)", " (ttyS2)"},
    };
    std::vector<vidcap::SystemPort> in;
    for (const Case& c : cases)
        in.push_back(c.in);
    const std::vector<vidcap::SerInfo> list = vidcap::BuildPortList(in);
    ASSERT_EQ(list.size(), std::size(cases));
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(cases[i].in.friendlyName);
        EXPECT_EQ(list[i].portName, cases[i].portName);
        EXPECT_EQ(list[i].friendlyName, cases[i].friendlyName);
        EXPECT_EQ(list[i].portDescription, cases[i].description);
        EXPECT_EQ(list[i].devicePath, cases[i].in.devicePath);
        EXPECT_EQ(list[i].usbDevice, cases[i].in.usb ? 1u : 0u);
    }
}

TEST(VidcapSerial, RequestsAreTheThirteenByteFrames) {
    FakeCamera camera([](const Frame& request) { return ReplyWith(request, {}); });
    void* control = camera.Open();
    DebugLines log;

    uint8_t value[4] = {};
    size_t length = sizeof value;
    EXPECT_EQ(HWReadPort(control, 0x0123, value, &length), 0);
    const uint8_t data[2] = {0x01, 0x02};
    length = sizeof data;
    EXPECT_EQ(HWWritePort(control, 0x0010, data, &length), 0);
    // Only the low 16 bits of an address travel.
    length = sizeof data;
    EXPECT_EQ(HWWritePort(control, 0x7FFF0010, data, &length), 0);

    const std::vector<Frame> sent = camera.Requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], ToFrame({0xEB, 0x90, 0xFF, 0x08, 0x23, 0x02, 0, 0, 0, 0, 0, 0, 0x2C}));
    EXPECT_EQ(sent[1], ToFrame({0xEB, 0x90, 0xFF, 0x08, 0x10, 0x00, 1, 2, 0, 0, 0, 0, 0x1A}));
    EXPECT_EQ(sent[2], sent[1]);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Read buffer:eb90ff08 2302 000000000000 2c\n"), std::string::npos) << text;
    EXPECT_NE(text.find("recv Read:eb90ff08 2302 000000000000 2c\n"), std::string::npos);
    EXPECT_NE(text.find("write buffer:eb90ff08 1000 010200000000 1a\n"), std::string::npos);
    EXPECT_NE(text.find("recv write:eb90ff08 1000 010200000000 1a\n"), std::string::npos);
    EXPECT_EQ(HWDevClose(nullptr, control), 0);
}

TEST(VidcapSerial, ReadsCopyAtMostSevenReplyBytes) {
    FakeCamera camera([](const Frame& request) {
        return ReplyWith(request, {0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC});
    });
    void* control = camera.Open();
    struct Case {
        size_t length;
        Bytes expected; // the caller's 10-byte buffer afterwards (0xEE: untouched)
    };
    const Case cases[] = {
        {4, {0xA6, 0xA7, 0xA8, 0xA9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {10, {0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        Bytes buffer(10, 0xEE);
        size_t length = c.length;
        EXPECT_EQ(HWReadPort(control, 0x20, buffer.data(), &length), 0);
        EXPECT_EQ(buffer, c.expected) << "length " << c.length;
    }
    HWDevClose(nullptr, control);
}

TEST(VidcapSerial, AShortReplyFailsTheTransaction) {
    FakeCamera camera(
        [](const Frame& request) { return Bytes(request.begin(), request.begin() + 5); });
    void* control = camera.Open();
    uint8_t value[4] = {};
    size_t length = sizeof value;
    EXPECT_EQ(HWReadPort(control, 0x10, value, &length), -1);
    HWDevClose(nullptr, control);
}

TEST(VidcapSerial, AWriteLongerThanARequestHoldsIsRefusedUnsent) {
    FakeCamera camera([](const Frame& request) { return ReplyWith(request, {}); });
    void* control = camera.Open();
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    size_t length = 7;
    EXPECT_EQ(HWWritePort(control, 0x10, data, &length), -1);
    length = 6;
    EXPECT_EQ(HWWritePort(control, 0x10, data, &length), 0);
    const std::vector<Frame> sent = camera.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], ToFrame({0xEB, 0x90, 0xFF, 0x08, 0x10, 0x00, 1, 2, 3, 4, 5, 6, 0x2C}));
    HWDevClose(nullptr, control);
}

TEST(VidcapSerial, WithoutAControlHandleNothingIsSent) {
    uint8_t value[4] = {};
    size_t length = sizeof value;
    EXPECT_EQ(HWReadPort(nullptr, 0x10, value, &length), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(HWWritePort(nullptr, 0x10, value, &length), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(HWDevClose(nullptr, nullptr), 0);
}

TEST(VidcapXml, TheIdentificationRegisterNamesTheDescription) {
    struct Case {
        Bytes identification;
        std::string name;
    };
    // Whatever the bytes, the name is twelve hexadecimal digits: never a path.
    const Case cases[] = {{{0x4F, 0x56, 0x53, 0x44, 0x49, 0x01}, "4F5653444901"},
                          {{'.', '.', '/', '.', '.', '/'}, "2E2E2F2E2E2F"},
                          {{0x00, 0xFF, 0x0A, 0xA0, 0x5C, 0x00}, "00FF0AA05C00"}};
    for (const Case& c : cases) {
        FakeCamera camera([&](const Frame& request) {
            return request[4] == 1 && request[5] == 1 ? ReplyWith(request, c.identification)
                                                      : ReplyWith(request, {});
        });
        void* control = camera.Open();
        char* text = nullptr;
        size_t size = 0;
        EXPECT_EQ(HWGetXml(control, &text, &size), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, 13u);
        char small[12] = {};
        text = small;
        size = sizeof small;
        EXPECT_EQ(HWGetXml(control, &text, &size), GC_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, 13u);
        char name[13];
        std::memset(name, 'x', sizeof name);
        text = name;
        size = sizeof name;
        EXPECT_EQ(HWGetXml(control, &text, &size), 0);
        EXPECT_EQ(std::string(name, 13), c.name + '\0');
        ASSERT_GE(camera.Requests().size(), 1u);
        EXPECT_EQ(camera.Requests()[0],
                  ToFrame({0xEB, 0x90, 0xFF, 0x08, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0x09}));
        HWDevClose(nullptr, control);
    }
}

// The preview function and the queue model, on a stream record of the test's own.
class VidcapFrames : public ::testing::Test {
protected:
    static constexpr uint64_t kWidth = 1920, kHeight = 1080;
    static constexpr uint64_t kBytes = kWidth * kHeight;
    static constexpr uint32_t kMono8 = 0x01080001;

    // Luma sample i of the test frames: below 0xEE, the mark of bytes never written.
    static uint8_t Luma(size_t i, uint8_t seed) { return static_cast<uint8_t>((i + seed) % 200); }
    // A 4:2:2 frame of those luma samples with chroma bytes 0x80.
    static Bytes Yuyv(size_t length, uint8_t seed) {
        Bytes frame(length);
        for (size_t i = 0; i < length; ++i)
            frame[i] = i % 2 ? 0x80 : Luma(i / 2, seed);
        return frame;
    }
    void Send(double sampleTime, Bytes frame) {
        vidcap::OnVideoPreview(sampleTime, frame.data(), frame.size(), &stream_);
    }
    HwBuffer* Pop(uint32_t timeoutMs, int* status = nullptr) {
        HwEventRecord record{};
        size_t size = sizeof record;
        const int result = HWEventGetData(&stream_, &record, &size, timeoutMs);
        if (status) *status = result;
        if (result != 0) return nullptr;
        EXPECT_EQ(record.handle, static_cast<uintptr_t>(record.buffer->index));
        return record.buffer;
    }

    GrabberStream stream_;
};

TEST_F(VidcapFrames, AFullHdFrameGivesItsLumaInTheOldestFreeBuffer) {
    auto buffers = PushBuffers(stream_, 2, kBytes);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream_, kMono8, kWidth, kHeight), 0);
    EXPECT_EQ(buffers[0]->record.index, 0);
    EXPECT_EQ(buffers[1]->record.index, 1);
    stream_.SetRunning(true);

    Send(123456789.0, Yuyv(2 * kBytes, 7)); // 4147200 bytes
    HwBuffer* buffer = Pop(1000);
    ASSERT_EQ(buffer, &buffers[0]->record);
    EXPECT_EQ(buffer->frameId, 0u);
    EXPECT_EQ(buffer->timestamp, 123456789u);
    Bytes expected(kBytes);
    for (size_t i = 0; i < kBytes; ++i)
        expected[i] = Luma(i, 7);
    EXPECT_EQ(buffers[0]->memory, expected) << "2073600 luma bytes";
}

TEST_F(VidcapFrames, FramesAreCutToTheBufferAndOddLengthsRoundUp) {
    struct Case {
        size_t frameBytes;
        uint64_t bufferBytes;
        size_t written;
    };
    const Case cases[] = {{2 * kBytes, 1000, 1000}, {5, 16, 3}, {0, 16, 0}};
    for (const Case& c : cases) {
        GrabberStream stream;
        GrabberBuffer buffer(c.bufferBytes + 8); // room past the buffer's size to see overruns
        buffer.record.size = c.bufferBytes;
        std::fill(buffer.memory.begin(), buffer.memory.end(), 0xEE);
        stream.Push(&buffer.record);
        ASSERT_EQ(HWDSAnnounceBuffer(&stream, kMono8, 0, 0), 0);
        stream.SetRunning(true);
        Bytes frame = Yuyv(c.frameBytes, 0x10);
        vidcap::OnVideoPreview(0, frame.data(), frame.size(), &stream);
        ASSERT_EQ(hwcommon::Count(stream.announced), 1u);
        const size_t touched =
            std::find(buffer.memory.begin(), buffer.memory.end(), 0xEE) - buffer.memory.begin();
        EXPECT_EQ(touched, c.written) << c.frameBytes << " bytes into " << c.bufferBytes;
        hwcommon::RemoveFirst(stream.announced);
    }
}

TEST_F(VidcapFrames, FramesWithoutAFreeBufferOrWhileStoppedAreDropped) {
    auto buffers = PushBuffers(stream_, 1, 64);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream_, kMono8, 8, 8), 0);
    Send(1, Yuyv(128, 0)); // not running
    int status = 0;
    EXPECT_EQ(Pop(20, &status), nullptr);
    EXPECT_EQ(status, GC_ERR_TIMEOUT);

    stream_.SetRunning(true);
    Send(1, Yuyv(128, 0));
    Send(2, Yuyv(128, 1)); // no free buffer: dropped, but counted
    HwBuffer* buffer = Pop(1000);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->frameId, 0u);
    EXPECT_EQ(Pop(20), nullptr);
    ASSERT_EQ(HWDSQueueBuffer(&stream_, buffer), 0);
    Send(3, Yuyv(128, 2));
    buffer = Pop(1000);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->frameId, 2u);
    EXPECT_EQ(buffer->timestamp, 3u);
}

TEST_F(VidcapFrames, EveryFilledBufferIsHandedOutThoughTheirSignalsMerged) {
    auto buffers = PushBuffers(stream_, 3, 64);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream_, kMono8, 8, 8), 0);
    stream_.SetRunning(true);
    for (int i = 0; i < 3; ++i)
        Send(i, Yuyv(128, static_cast<uint8_t>(i)));
    // The auto-reset event holds one signal for the three frames.
    for (uint64_t id = 0; id < 3; ++id) {
        HwBuffer* buffer = Pop(1000);
        ASSERT_NE(buffer, nullptr) << "frame " << id;
        EXPECT_EQ(buffer->frameId, id);
        EXPECT_EQ(buffer, &buffers[id]->record) << "oldest first";
    }
    int status = 0;
    EXPECT_EQ(Pop(20, &status), nullptr);
    EXPECT_EQ(status, GC_ERR_TIMEOUT);
}

TEST_F(VidcapFrames, ASignalLeftByABufferTakenEarlierDoesNotEndAWait) {
    auto buffers = PushBuffers(stream_, 2, 64);
    ASSERT_EQ(HWDSAnnounceBuffer(&stream_, kMono8, 8, 8), 0);
    stream_.SetRunning(true);
    Send(1, Yuyv(128, 0));
    Send(2, Yuyv(128, 1));
    ASSERT_NE(Pop(1000), nullptr);
    ASSERT_NE(Pop(1000), nullptr); // taken without a wait: the frames' signal is still set
    std::thread camera([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hwcommon::Append(stream_.queued, &buffers[0]->record);
        Send(3, Yuyv(128, 2));
    });
    int status = 0;
    HwBuffer* buffer = Pop(5000, &status);
    camera.join();
    ASSERT_NE(buffer, nullptr) << "status " << status;
    EXPECT_EQ(buffer->frameId, 2u);
}

TEST_F(VidcapFrames, TheRecordSizeAndTheStreamAreChecked) {
    HwEventRecord record{};
    size_t size = 8;
    EXPECT_EQ(HWEventGetData(&stream_, &record, &size, 0), GC_ERR_NOT_INITIALIZED);
    size = 16;
    EXPECT_EQ(HWEventGetData(nullptr, &record, &size, 0), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWEventGetData(&stream_, nullptr, &size, 0), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSClose(nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(HWDSClose(&stream_), 0) << "no capture device";
}

} // namespace
