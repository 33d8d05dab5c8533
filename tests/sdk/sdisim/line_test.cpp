// A simulated SDI camera on its pseudo-terminal, driven from the host's end as the SDI plug-in
// drives a serial port: request and reply frames, resynchronisation, requests cut by the line,
// reopening, and a stop while the host is busy.
#include "host_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/pixel_formats.h"
#include "sim/registers.h"

namespace {

using sdisim::Frame;
using sdisimtest::HostLine;
using sdisimtest::Request;

// How long the host listens for a reply that must not come.
constexpr uint32_t kQuietMs = 100;

uint32_t ModelValue(sim::Camera& camera, uint64_t address) {
    uint8_t b[4] = {};
    EXPECT_EQ(camera.Read(address, b), sim::MemStatus::Ok);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

class LineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        device_ = sdisim::Device::Start(0, &error);
        ASSERT_TRUE(device_) << error;
        host_ = std::make_unique<HostLine>(device_->SlavePath());
        ASSERT_TRUE(host_->Opened()) << host_->Error();
    }

    std::unique_ptr<sdisim::Device> device_;
    std::unique_ptr<HostLine> host_;
};

TEST(Device, TerminalIsNamedAndSetAsTheHostExpects) {
    std::string error;
    auto device = sdisim::Device::Start(0, &error);
    ASSERT_TRUE(device) << error;
    EXPECT_EQ(device->SlavePath().rfind("/dev/pts/", 0), 0u) << device->SlavePath();
    EXPECT_EQ("/dev/" + device->PortName(), device->SlavePath());
    // The camera's own settings, before any host has set the line.
    const int fd = open(device->SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// ---- one request, one reply ------------------------------------------------------------

struct FrameCase {
    const char* name;
    Frame request;
    Frame reply;
    uint64_t modelAddress = 0; // a write's register in the model, and what it holds after
    uint32_t modelValue = 0;
};

class FrameTest : public LineTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, ReplyIsTheExpectedFrame) {
    const FrameCase& c = GetParam();
    const Frame reply = host_->Transact(c.request);
    EXPECT_EQ(reply, c.reply);
    if (c.modelAddress) {
        EXPECT_EQ(ModelValue(device_->Camera(), c.modelAddress), c.modelValue);
    }
}

// Literal frames: a fault in the layout, the checksum or the register map changes the bytes.
const FrameCase kFrames[] = {
    {"ReadWidth",
     {0xEB, 0x90, 0xFF, 0x08, 0x18, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20},
     {0xEB, 0x90, 0xFF, 0x08, 0x18, 0x01, 0x80, 0x07, 0x00, 0x00, 0x00, 0x00, 0xA7}},
    {"ReadHeight",
     {0xEB, 0x90, 0xFF, 0x08, 0x1C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24},
     {0xEB, 0x90, 0xFF, 0x08, 0x1C, 0x01, 0x38, 0x04, 0x00, 0x00, 0x00, 0x00, 0x60}},
    {"ReadPixelFormat",
     {0xEB, 0x90, 0xFF, 0x08, 0x28, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30},
     {0xEB, 0x90, 0xFF, 0x08, 0x28, 0x01, 0x01, 0x00, 0x08, 0x01, 0x00, 0x00, 0x3A}},
    {"ReadPayloadSize",
     {0xEB, 0x90, 0xFF, 0x08, 0x2C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34},
     {0xEB, 0x90, 0xFF, 0x08, 0x2C, 0x01, 0x00, 0xA4, 0x1F, 0x00, 0x00, 0x00, 0xF7}},
    {"ReadFrameRateInMillihertz",
     {0xEB, 0x90, 0xFF, 0x08, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48},
     {0xEB, 0x90, 0xFF, 0x08, 0x40, 0x01, 0x30, 0x75, 0x00, 0x00, 0x00, 0x00, 0xED}},
    {"ReadExposureInMicroseconds",
     {0xEB, 0x90, 0xFF, 0x08, 0x44, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4C},
     {0xEB, 0x90, 0xFF, 0x08, 0x44, 0x01, 0x88, 0x13, 0x00, 0x00, 0x00, 0x00, 0xE7}},
    {"ReadIdentificationSixBytes",
     {0xEB, 0x90, 0xFF, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09},
     {0xEB, 0x90, 0xFF, 0x08, 0x01, 0x01, 0x4F, 0x56, 0x53, 0x44, 0x49, 0x01, 0x8F}},
    {"ReadUnknownRegisterGivesZeros",
     {0xEB, 0x90, 0xFF, 0x08, 0x7C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x84},
     {0xEB, 0x90, 0xFF, 0x08, 0x7C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x84}},
    {"ReadWriteOnlyRegisterGivesZeros",
     {0xEB, 0x90, 0xFF, 0x08, 0x34, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C},
     {0xEB, 0x90, 0xFF, 0x08, 0x34, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C}},
    {"WriteGainIsEchoedAndApplied",
     {0xEB, 0x90, 0xFF, 0x08, 0x48, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x54},
     {0xEB, 0x90, 0xFF, 0x08, 0x48, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x54},
     sim::reg::Gain,
     5},
    {"WriteWidthIsEchoedAndApplied",
     {0xEB, 0x90, 0xFF, 0x08, 0x18, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x24},
     {0xEB, 0x90, 0xFF, 0x08, 0x18, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x24},
     sim::reg::Width,
     1280},
    {"WriteUnknownRegisterIsEchoed",
     {0xEB, 0x90, 0xFF, 0x08, 0x7C, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x98},
     {0xEB, 0x90, 0xFF, 0x08, 0x7C, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x98}},
    {"NeitherReadNorWriteGivesZerosAfterTheHeader",
     {0xEB, 0x90, 0xFF, 0x08, 0x18, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21},
     {0xEB, 0x90, 0xFF, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07}},
};

INSTANTIATE_TEST_SUITE_P(Frames, FrameTest, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- how the line's bytes become requests ------------------------------------------------

struct StreamCase {
    const char* name;
    std::vector<std::vector<uint8_t>> writes; // each a separate write of the host
    std::vector<uint8_t> replies;             // everything the host receives, in order
};

class StreamTest : public LineTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamTest, RepliesAnswerEveryWholeRequest) {
    const StreamCase& c = GetParam();
    for (size_t i = 0; i < c.writes.size(); ++i) {
        host_->Send(c.writes[i]);
        // Nothing before the request is whole; the pause also lets the camera take this part
        // alone, as a slow line would deliver it.
        if (i + 1 < c.writes.size()) {
            EXPECT_TRUE(host_->Receive(1, kQuietMs).empty()) << "after write " << i;
        }
    }
    EXPECT_EQ(host_->Receive(c.replies.size()), c.replies);
    EXPECT_TRUE(host_->Receive(1, kQuietMs).empty()) << "a reply too many";
}

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::vector<uint8_t> Part(const Frame& f, size_t from, size_t to) {
    return std::vector<uint8_t>(f.begin() + from, f.begin() + to);
}

const Frame kReadWidth = Request(sdisim::reg::Width, 1);
const Frame kWidthReply = {0xEB, 0x90, 0xFF, 0x08, 0x18, 0x01, 0x80,
                           0x07, 0x00, 0x00, 0x00, 0x00, 0xA7};
const Frame kReadHeight = Request(sdisim::reg::Height, 1);
const Frame kHeightReply = {0xEB, 0x90, 0xFF, 0x08, 0x1C, 0x01, 0x38,
                            0x04, 0x00, 0x00, 0x00, 0x00, 0x60};
const std::vector<uint8_t> kWhole(kReadWidth.begin(), kReadWidth.end());

const StreamCase kStreams[] = {
    {"GarbageBeforeTheHeaderIsSkipped",
     {Bytes({{0x00, 0x11, 0xEB, 0x90, 0x22, 0xEB, 0xEB, 0x90, 0xFF}, kWhole})},
     {kWidthReply.begin(), kWidthReply.end()}},
    {"RequestSplitOverTwoWrites",
     {Part(kReadWidth, 0, 6), Part(kReadWidth, 6, 13)},
     {kWidthReply.begin(), kWidthReply.end()}},
    {"HeaderSplitOverTwoWritesAfterGarbage",
     {{0x55, 0xEB, 0x90}, Part(kReadWidth, 2, 13)},
     {kWidthReply.begin(), kWidthReply.end()}},
    {"RequestInThreeWrites",
     {Part(kReadWidth, 0, 1), Part(kReadWidth, 1, 12), Part(kReadWidth, 12, 13)},
     {kWidthReply.begin(), kWidthReply.end()}},
    {"TwoRequestsInOneWrite",
     {Bytes({kWhole, Part(kReadHeight, 0, 13)})},
     Bytes({Part(kWidthReply, 0, 13), Part(kHeightReply, 0, 13)})},
};

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

// A request whole in the first write is answered before the rest of the next one arrives.
TEST_F(LineTest, ReplyToAWholeRequestDoesNotWaitForTheNextOne) {
    host_->Send(Bytes({kWhole, Part(kReadHeight, 0, 5)}));
    EXPECT_EQ(host_->Receive(13), std::vector<uint8_t>(kWidthReply.begin(), kWidthReply.end()));
    host_->Send(Part(kReadHeight, 5, 13));
    EXPECT_EQ(host_->Receive(13), std::vector<uint8_t>(kHeightReply.begin(), kHeightReply.end()));
}

// ---- the line across the host's opens --------------------------------------------------

// Left set after a host's close, the exclusive-use flag would keep every unprivileged host
// from opening the line again: the host's serial port gives it up as it closes.
TEST_F(LineTest, HostsCloseEndsItsExclusiveUse) {
    EXPECT_TRUE(device_->ExclusiveUse()) << "the host holds the line";
    host_.reset();
    EXPECT_FALSE(device_->ExclusiveUse()) << "the close gave it up";

    HostLine again(device_->SlavePath());
    ASSERT_TRUE(again.Opened()) << again.Error();
    EXPECT_EQ(again.Transact(Request(sdisim::reg::Gain, 0, 9))[6], 9);
    EXPECT_TRUE(device_->ExclusiveUse()) << "the second host holds it in turn";
    EXPECT_EQ(sdisimtest::Value(again.Transact(Request(sdisim::reg::Gain, 1))), 9u);
}

// ---- stopping --------------------------------------------------------------------------

TEST_F(LineTest, StopsWhileTheHostFloodsTheLineAndReadsNothing) {
    // More requests than the terminal holds replies for: the camera ends up waiting for the
    // host to read, and must still stop.
    std::vector<uint8_t> flood;
    for (int i = 0; i < 8000; ++i)
        flood.insert(flood.end(), kReadWidth.begin(), kReadWidth.end());
    flood.insert(flood.end(), kReadWidth.begin(), kReadWidth.begin() + 7); // and half a request
    host_->Port().SetTimeouts(HostLine::kReplyMs, 500);
    const long sent = host_->Port().Write(flood.data(), flood.size());
    EXPECT_GT(sent, 0);
    device_.reset(); // returns: the test's time limit is the bound
    SUCCEED();
}

TEST_F(LineTest, HostThatReadsLateGetsEveryReply) {
    std::vector<uint8_t> flood;
    for (int i = 0; i < 8000; ++i)
        flood.insert(flood.end(), kReadWidth.begin(), kReadWidth.end());
    host_->Port().SetTimeouts(HostLine::kReplyMs, 500);
    const long sent = host_->Port().Write(flood.data(), flood.size());
    ASSERT_GT(sent, 0);
    const size_t whole = static_cast<size_t>(sent) / sdisim::kFrameBytes;
    const std::vector<uint8_t> replies = host_->Receive(whole * sdisim::kFrameBytes, 10000);
    ASSERT_EQ(replies.size(), whole * sdisim::kFrameBytes);
    for (size_t i = 0; i < whole; ++i)
        ASSERT_TRUE(std::equal(kWidthReply.begin(), kWidthReply.end(),
                               replies.begin() + static_cast<ptrdiff_t>(i * 13)))
            << "reply " << i;
}

TEST(Device, StopsWithNoHostEverOpened) {
    std::string error;
    auto device = sdisim::Device::Start(3, &error);
    ASSERT_TRUE(device) << error;
    device.reset();
    SUCCEED();
}

} // namespace
