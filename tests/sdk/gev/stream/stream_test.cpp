// The stream over real sockets on 127.0.0.1: packet-size negotiation, images from a hand-made
// sender, resends answered or not, foreign and hostile datagrams, and the waits' endings.
#include "fake_device.h"
#include "gvsp.h"

#include "sdk/gev/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using gvsp::FakeDevice;
using gvsp::Frame;
using gvsp::GuardedBuffers;
using gvsp::Packet;
namespace reg = gev::proto::reg;

constexpr uint32_t kWaitMs = 3000; // bound of every wait for an image that is on its way

class StreamTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(gev::Stream::Open(device_, 0, 0, 0, &stream_), GEV_STATUS_SUCCESS);
    }
    void TearDown() override {
        if (stream_) EXPECT_EQ(stream_->Stop(), GEV_STATUS_SUCCESS);
        if (memory_) memory_->ExpectGuardsIntact();
    }
    // Set-up at the device's packet size, `buffers` buffers of the frame's size, start.
    void Start(const Frame& f, size_t buffers = 3, uint32_t timeoutMs = 2000, bool resend = true) {
        device_.Set(reg::Scps0, f.packetSize);
        uint32_t size = 0;
        ASSERT_EQ(stream_->Setup(&size, timeoutMs, 1024, resend ? 1 : 0), GEV_STATUS_SUCCESS);
        ASSERT_EQ(size, f.packetSize);
        memory_ = std::make_unique<GuardedBuffers>(buffers, f.Bytes());
        for (size_t i = 0; i < buffers; ++i)
            ASSERT_EQ(stream_->RegisterBuffer(static_cast<uint16_t>(i), memory_->Buffer(i),
                                              memory_->Capacity()),
                      GEV_STATUS_SUCCESS);
        ASSERT_EQ(stream_->Start(0, static_cast<uint32_t>(f.Bytes())), GEV_STATUS_SUCCESS);
        EXPECT_EQ(device_.Get(reg::Scda0), gvsp::kLoopback);
        ASSERT_NE(device_.Get(reg::Scp0), 0u);
    }
    void SendAll(const std::vector<Packet>& packets) {
        for (const Packet& p : packets)
            device_.Send(p);
    }
    // The next image is block `f` with `pixels` in its buffer.
    void ExpectImage(const Frame& f, const std::vector<uint8_t>& pixels) {
        GEV_IMAGE_INFO info{};
        uint8_t index = 0xFF;
        ASSERT_EQ(stream_->WaitImage(&info, &index, kWaitMs), GEV_STATUS_SUCCESS)
            << "block " << f.blockId;
        EXPECT_EQ(info.frameNumber, f.blockId);
        EXPECT_EQ(info.sizeX, f.width);
        EXPECT_EQ(info.sizeY, f.height);
        EXPECT_EQ(info.pixelFormat, f.pixelFormat);
        ASSERT_EQ(info.payloadSize, pixels.size());
        EXPECT_EQ(memory_->Contents(index, pixels.size()), pixels) << "block " << f.blockId;
    }
    GEV_STREAM_STATISTICS Statistics() {
        GEV_STREAM_STATISTICS s{};
        EXPECT_EQ(stream_->Statistics(&s), GEV_STATUS_SUCCESS);
        return s;
    }
    static Frame Block(Frame f, uint16_t blockId) {
        f.blockId = blockId;
        return f;
    }

    FakeDevice device_;
    std::unique_ptr<gev::Stream> stream_;
    std::unique_ptr<GuardedBuffers> memory_;
};

// Packet size: forced by the environment, the device's own when its test packet arrives, the
// largest candidate that arrives, or the device's own with a warning when none ever does.
struct Negotiation {
    const char* name;
    const char* forced; // TARSEL_GEV_PACKET_SIZE, or null
    uint32_t deviceSize, mtu;
    bool testPackets;
    uint32_t expected;
    const char* message; // part of a message that must be logged, or null
};

class NegotiationTest : public StreamTest, public testing::WithParamInterface<Negotiation> {
protected:
    void TearDown() override {
        unsetenv("TARSEL_GEV_PACKET_SIZE");
        StreamTest::TearDown();
    }
};

TEST_P(NegotiationTest, ChoosesThePacketSize) {
    const Negotiation& n = GetParam();
    if (n.forced)
        setenv("TARSEL_GEV_PACKET_SIZE", n.forced, 1);
    else
        unsetenv("TARSEL_GEV_PACKET_SIZE");
    device_.Set(reg::Scps0, gev::proto::kScpsDoNotFragment | n.deviceSize);
    device_.SetPath(n.mtu, n.testPackets);
    uint32_t size = 0;
    ASSERT_EQ(stream_->Setup(&size, 500, 256, 1), GEV_STATUS_SUCCESS);
    EXPECT_EQ(size, n.expected);
    const uint32_t scps = device_.Get(reg::Scps0);
    EXPECT_EQ(scps & gev::proto::kScpsPacketSizeMask, n.expected);
    EXPECT_EQ(scps & ~gev::proto::kScpsPacketSizeMask, gev::proto::kScpsDoNotFragment)
        << "the other bits stay, the test bit is clear";
    EXPECT_EQ(device_.Get(reg::Scp0), 0u) << "the channel stays closed until the start";
    EXPECT_EQ(Statistics().packetSize, n.expected);
    if (n.message) EXPECT_TRUE(device_.Logged(n.message)) << n.message;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NegotiationTest,
    testing::Values(
        Negotiation{"Forced", "4000", 1500, 1500, true, 4000, nullptr},
        Negotiation{"ForcedNonsense", "12x", 1500, 9000, true, 1500, "TARSEL_GEV_PACKET_SIZE"},
        Negotiation{"DevicesOwn", nullptr, 8000, 9000, true, 8000, nullptr},
        Negotiation{"LargestThatArrives", nullptr, 9000, 4500, true, 4000, "do not arrive"},
        Negotiation{"NoTestPackets", nullptr, 1500, 9000, false, 1500, "no test packet"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Shape {
    const char* name;
    uint32_t packetSize, width, height, pixelFormat;
};

class StreamShapeTest : public StreamTest, public testing::WithParamInterface<Shape> {};

TEST_P(StreamShapeTest, FramesCompleteInOrder) {
    const Shape& s = GetParam();
    const Frame f{.packetSize = s.packetSize,
                  .width = s.width,
                  .height = s.height,
                  .pixelFormat = s.pixelFormat};
    Start(f);
    uint64_t bytes = 0;
    for (uint16_t b = 1; b <= 5; ++b) {
        const Frame n = Block(f, b);
        const auto pixels = gvsp::Pixels(n);
        SendAll(gvsp::Packets(n, pixels));
        ExpectImage(n, pixels);
        bytes += pixels.size();
    }
    const auto stats = Statistics();
    EXPECT_EQ(stats.completed, 5u);
    EXPECT_EQ(stats.incomplete, 0u);
    EXPECT_EQ(stats.bytes, bytes);
    EXPECT_EQ(stats.overruns, 0u);
    EXPECT_EQ(stats.packetSize, s.packetSize);
}

INSTANTIATE_TEST_SUITE_P(Shapes, StreamShapeTest,
                         testing::Values(Shape{"Standard", 1500, 640, 60, gvsp::kMono8},
                                         Shape{"Jumbo", 9000, 500, 80, gvsp::kMono16},
                                         Shape{"Smallest", 576, 200, 30, gvsp::kMono8},
                                         Shape{"OnePacket", 1500, 20, 20, gvsp::kMono8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamTest, ReorderedAndDuplicatedPacketsComplete) {
    const Frame f{.blockId = 5, .width = 640, .height = 60};
    Start(f);
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    std::vector<Packet> sent{packets[0]};
    for (size_t id = 1; id + 1 < packets.size(); id += 2) {
        if (id + 1 < packets.size() - 1) sent.push_back(packets[id + 1]);
        sent.push_back(packets[id]);
        sent.push_back(packets[id]);
    }
    sent.push_back(packets.back());
    SendAll(sent);
    ExpectImage(f, pixels);
    EXPECT_EQ(Statistics().bytes, pixels.size());
}

TEST_F(StreamTest, LostPacketIsRecoveredByAResend) {
    const Frame f{.blockId = 8, .width = 640, .height = 60};
    Start(f);
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    device_.Keep(f.blockId, packets);
    device_.Answer(true);
    for (size_t id = 0; id < packets.size(); ++id)
        if (id != 7) device_.Send(packets[id]);
    ExpectImage(f, pixels);
    const auto stats = Statistics();
    EXPECT_EQ(stats.completed, 1u);
    EXPECT_EQ(stats.resentPackets, 1u);
    EXPECT_GE(stats.resendRequests, 1u);
    const auto requests = device_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].blockId, f.blockId);
    EXPECT_EQ(requests[0].firstPacket, 7u);
    EXPECT_EQ(requests[0].lastPacket, 7u);
    EXPECT_EQ(requests[0].channel, 0u);
}

TEST_F(StreamTest, UnansweredLossGivesAnIncompleteImageAndTheStreamGoesOn) {
    const Frame f{.blockId = 100, .width = 640, .height = 60};
    Start(f, 3, 300);
    auto packets = gvsp::Packets(f, gvsp::Pixels(f));
    packets.erase(packets.begin() + 3);
    SendAll(packets);
    GEV_IMAGE_INFO info{};
    uint8_t index = 0;
    ASSERT_EQ(stream_->WaitImage(&info, &index, kWaitMs), GEV_STATUS_IMAGE_INCOMPLETE);
    EXPECT_EQ(info.frameNumber, f.blockId);
    EXPECT_EQ(info.missingPackets, 1u);
    for (uint16_t b = 101; b <= 103; ++b) {
        const Frame n = Block(f, b);
        const auto pixels = gvsp::Pixels(n);
        SendAll(gvsp::Packets(n, pixels));
        ExpectImage(n, pixels);
    }
    const auto stats = Statistics();
    EXPECT_EQ(stats.incomplete, 1u);
    EXPECT_EQ(stats.lostPackets, 1u);
    EXPECT_EQ(stats.completed, 3u);
    EXPECT_GE(stats.resendRequests, 1u);
    EXPECT_LE(stats.resendRequests, 1 + gev::Reassembly::kResendRounds);
    EXPECT_EQ(stats.resendRequests, device_.Requests().size()) << "every request was sent";
    EXPECT_EQ(stats.resentPackets, 0u);
}

TEST_F(StreamTest, PacketsFromAnotherAddressAreDropped) {
    const Frame f{.blockId = 3, .width = 640, .height = 20};
    Start(f);
    const Frame other = Block(f, 2);
    for (const Packet& p : gvsp::Packets(other, std::vector<uint8_t>(other.Bytes(), 0xEE)))
        device_.SendFromElsewhere(p);
    const auto pixels = gvsp::Pixels(f);
    SendAll(gvsp::Packets(f, pixels));
    ExpectImage(f, pixels);
    EXPECT_EQ(Statistics().completed, 1u);
    EXPECT_TRUE(device_.Logged("another address"));
}

TEST_F(StreamTest, HostileDatagramsWriteNothingOutsideTheBuffers) {
    const Frame f{.blockId = 1, .width = 640, .height = 20};
    Start(f, 2, 300, false);
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    device_.Send(packets[0]);
    device_.Send(Packet{1, 2, 3});                                          // short
    device_.Send(gvsp::Payload(f.blockId, 2, Packet(30000, 0xEE)));         // far too long
    device_.Send(gvsp::Payload(f.blockId, 2, Packet(f.BodySize() + 1, 1))); // one byte too long
    device_.Send(gvsp::Payload(f.blockId, f.PayloadPackets() + 1, Packet(f.BodySize(), 0xEE)));
    device_.Send(gvsp::Payload(f.blockId, 0xFFFFFF, Packet(f.BodySize(), 0xEE)));
    for (size_t id = 1; id < packets.size(); ++id)
        device_.Send(packets[id]);
    GEV_IMAGE_INFO info{};
    uint8_t index = 0;
    // Payload past the buffer is reported with the block.
    ASSERT_EQ(stream_->WaitImage(&info, &index, kWaitMs), GEV_STATUS_IMAGE_INCOMPLETE);
    EXPECT_LE(info.payloadSize, memory_->Capacity());
    memory_->ExpectGuardsIntact();
    const Frame next = Block(f, 2);
    const auto nextPixels = gvsp::Pixels(next);
    SendAll(gvsp::Packets(next, nextPixels));
    ExpectImage(next, nextPixels);
    EXPECT_TRUE(device_.Logged("malformed"));
    EXPECT_TRUE(device_.Logged("larger than its buffer"));
}

TEST_F(StreamTest, StartTakesThePacketSizeSetSinceTheSetUp) {
    Frame f{.width = 1000, .height = 30};
    device_.Set(reg::Scps0, 1500);
    uint32_t size = 0;
    ASSERT_EQ(stream_->Setup(&size, 1000, 256, 1), GEV_STATUS_SUCCESS);
    device_.Set(reg::Scps0, 4000); // GevSCPSPacketSize written by the user
    f.packetSize = 4000;
    memory_ = std::make_unique<GuardedBuffers>(2, f.Bytes());
    ASSERT_EQ(stream_->RegisterBuffer(0, memory_->Buffer(0), f.Bytes()), GEV_STATUS_SUCCESS);
    ASSERT_EQ(stream_->RegisterBuffer(1, memory_->Buffer(1), f.Bytes()), GEV_STATUS_SUCCESS);
    ASSERT_EQ(stream_->Start(0, static_cast<uint32_t>(f.Bytes())), GEV_STATUS_SUCCESS);
    const auto pixels = gvsp::Pixels(f);
    SendAll(gvsp::Packets(f, pixels));
    ExpectImage(f, pixels);
    EXPECT_EQ(Statistics().packetSize, 4000u);
}

TEST_F(StreamTest, CallsOutOfTurnAreRefused) {
    GEV_IMAGE_INFO info{};
    uint8_t index = 0;
    EXPECT_EQ(stream_->WaitImage(&info, &index, 10), GEV_STATUS_STREAM_STOPPED);
    EXPECT_EQ(stream_->Start(0, 100), GEV_STATUS_NO_BUFFERS);
    EXPECT_EQ(stream_->RegisterBuffer(256, &index, 1), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(stream_->RegisterBuffer(0, nullptr, 10), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(stream_->ReleaseImage(0), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(stream_->WaitImage(nullptr, &index, 10), GEV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(stream_->Statistics(nullptr), GEV_STATUS_INVALID_ARGUMENT);
    const Frame f{.width = 100, .height = 10};
    Start(f, 2);
    EXPECT_EQ(stream_->RegisterBuffer(2, memory_->Buffer(0), 10), GEV_STATUS_BUSY);
    uint32_t size = 0;
    EXPECT_EQ(stream_->Setup(&size, 100, 0, 1), GEV_STATUS_BUSY);
    EXPECT_EQ(stream_->WaitImage(&info, &index, 10), GEV_STATUS_IMAGE_TIMEOUT);
    EXPECT_EQ(stream_->ReleaseImage(1), GEV_STATUS_SUCCESS);
    EXPECT_EQ(stream_->Stop(), GEV_STATUS_SUCCESS);
    EXPECT_EQ(device_.Get(reg::Scp0), 0u);
    EXPECT_EQ(stream_->WaitImage(&info, &index, 10), GEV_STATUS_STREAM_STOPPED);
}

TEST_F(StreamTest, HeldImagesAreRefilledWhenTheRingComesRound) {
    const Frame f{.width = 100, .height = 10};
    Start(f, 2);
    GEV_IMAGE_INFO info{};
    uint8_t first = 0, index = 0;
    for (uint16_t b = 1; b <= 4; ++b) {
        const Frame n = Block(f, b);
        SendAll(gvsp::Packets(n, gvsp::Pixels(n)));
        ASSERT_EQ(stream_->WaitImage(&info, &index, kWaitMs), GEV_STATUS_SUCCESS);
        EXPECT_EQ(info.frameNumber, b);
        if (b == 1) first = index;
        EXPECT_EQ(index, (first + b - 1) % 2) << "ring order";
    }
    EXPECT_EQ(Statistics().overruns, 0u);
}

TEST_F(StreamTest, StopEndsAWaitingWaitImage) {
    const Frame f{.width = 100, .height = 10};
    Start(f);
    auto waiting = std::async(std::launch::async, [this] {
        GEV_IMAGE_INFO info{};
        uint8_t index = 0;
        return stream_->WaitImage(&info, &index, 60000);
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(stream_->Stop(), GEV_STATUS_SUCCESS);
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), GEV_STATUS_STREAM_STOPPED);
}

TEST_F(StreamTest, LostDeviceEndsAWaitWithDeviceLostWithinTwoSeconds) {
    const Frame f{.width = 100, .height = 10};
    Start(f);
    auto waiting = std::async(std::launch::async, [this] {
        GEV_IMAGE_INFO info{};
        uint8_t index = 0;
        return stream_->WaitImage(&info, &index, 60000);
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    device_.SetLost();
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), GEV_STATUS_DEVICE_LOST);
}

TEST_F(StreamTest, DestroyingTheStreamEndsAWaitOfAnotherThread) {
    const Frame f{.width = 100, .height = 10};
    Start(f);
    gev::Stream* stream = stream_.get();
    auto waiting = std::async(std::launch::async, [stream] {
        GEV_IMAGE_INFO info{};
        uint8_t index = 0;
        return stream->WaitImage(&info, &index, 60000);
    });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    stream_.reset();
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), GEV_STATUS_STREAM_STOPPED);
}

} // namespace
