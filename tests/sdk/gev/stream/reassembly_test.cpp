// The reassembly without sockets: packets, time and the ring driven by the test, so every
// count and every resend request is exact.
#include "gvsp.h"

#include "sdk/gev/batch.h"
#include "sdk/gev/reassembly.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using gev::Image;
using gev::Reassembly;
using gev::ReassemblyConfig;
using gvsp::Frame;
using gvsp::GuardedBuffers;
using gvsp::Packet;

struct Request {
    uint16_t block;
    uint32_t first, last;
    bool operator==(const Request&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Request& r) {
    return os << "block " << r.block << " packets " << r.first << ".." << r.last;
}

// The owner's side: the ring, the images in the order they were finished, the requests.
class Host : public gev::ReassemblyHost {
public:
    int TakeBuffer() override { return ring.Take(); }
    void Finish(const Image& image) override {
        ring.Finish(image);
        finished.push_back(image);
    }
    void Resend(uint16_t block, uint32_t first, uint32_t last) override {
        requests.push_back({block, first, last});
    }

    gev::Ring ring;
    std::vector<Image> finished;
    std::vector<Request> requests;
};

constexpr uint32_t kTimeoutMs = 400;
constexpr int64_t kIntervalMs = kTimeoutMs / (Reassembly::kResendRounds + 1);

class ReassemblyTest : public testing::Test {
protected:
    void Begin(size_t buffers, size_t capacity, bool resend = true, uint32_t packetSize = 1500,
               uint64_t payloadSize = 0) {
        memory_ = std::make_unique<GuardedBuffers>(buffers, capacity);
        ring_ = memory_->Ring();
        host_.ring.Reset(ring_);
        ReassemblyConfig config;
        config.packetSize = packetSize;
        config.frameTimeoutMs = kTimeoutMs;
        config.resend = resend;
        config.payloadSize = payloadSize;
        reassembly_.Start(config, ring_);
    }
    void Send(const Packet& p) { reassembly_.Packet(p, now_); }
    void SendAll(const std::vector<Packet>& packets) {
        for (const Packet& p : packets)
            Send(p);
    }
    void Advance(int64_t ms) {
        now_ += ms;
        reassembly_.Tick(now_);
    }
    // The next image handed out: its buffer holds `pixels`.
    void ExpectImage(const Frame& f, const std::vector<uint8_t>& pixels,
                     GEV_STATUS status = GEV_STATUS_SUCCESS) {
        Image image;
        ASSERT_TRUE(host_.ring.Pop(&image)) << "no image for block " << f.blockId;
        EXPECT_EQ(image.info.frameNumber, f.blockId);
        ASSERT_EQ(image.status, status) << "block " << f.blockId;
        if (status == GEV_STATUS_SUCCESS) {
            EXPECT_EQ(image.info.payloadSize, pixels.size());
            EXPECT_EQ(image.info.missingPackets, 0u);
            EXPECT_EQ(memory_->Contents(image.index, pixels.size()), pixels)
                << "block " << f.blockId;
        }
    }
    const gev::ReassemblyCounters& Counters() { return reassembly_.Counters(); }

    Host host_;
    Reassembly reassembly_{host_};
    std::unique_ptr<GuardedBuffers> memory_;
    std::vector<gev::RingBuffer> ring_;
    int64_t now_ = 1000;
};

// A frame whose last packet is short, one that fills its packets exactly, one in one packet,
// and jumbo packets.
struct Shape {
    const char* name;
    uint32_t packetSize, width, height, pixelFormat;
};

class FrameShapeTest : public ReassemblyTest, public testing::WithParamInterface<Shape> {};

TEST_P(FrameShapeTest, CompletesWithEveryByteInPlace) {
    const Shape& s = GetParam();
    Frame f{.blockId = 7,
            .packetSize = s.packetSize,
            .width = s.width,
            .height = s.height,
            .pixelFormat = s.pixelFormat};
    Begin(2, f.Bytes(), true, s.packetSize);
    const auto pixels = gvsp::Pixels(f);
    SendAll(gvsp::Packets(f, pixels));
    Image image;
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_EQ(image.status, GEV_STATUS_SUCCESS);
    EXPECT_EQ(image.info.frameNumber, 7u);
    EXPECT_EQ(image.info.sizeX, s.width);
    EXPECT_EQ(image.info.sizeY, s.height);
    EXPECT_EQ(image.info.pixelFormat, s.pixelFormat);
    EXPECT_EQ(image.info.offsetX, 2u);
    EXPECT_EQ(image.info.offsetY, 3u);
    EXPECT_EQ(image.info.timestamp, f.timestamp);
    EXPECT_EQ(image.info.payloadType, gev::proto::kPayloadTypeImage);
    EXPECT_EQ(image.info.payloadSize, pixels.size());
    EXPECT_EQ(memory_->Contents(image.index, pixels.size()), pixels);
    EXPECT_EQ(Counters().completed, 1u);
    EXPECT_EQ(Counters().bytes, pixels.size());
    EXPECT_TRUE(host_.requests.empty());
    memory_->ExpectGuardsIntact();
}

INSTANTIATE_TEST_SUITE_P(Shapes, FrameShapeTest,
                         testing::Values(Shape{"ShortLastPacket", 1500, 640, 48, gvsp::kMono8},
                                         Shape{"ExactPackets", 1500, 1464, 10, gvsp::kMono8},
                                         Shape{"OnePacket", 1500, 16, 8, gvsp::kMono16},
                                         Shape{"Jumbo", 9000, 1000, 100, gvsp::kMono16},
                                         Shape{"SmallestPackets", 576, 300, 20, gvsp::kMono8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReassemblyTest, ReorderedAndDuplicatedPacketsComplete) {
    Frame f{.blockId = 3, .width = 640, .height = 40};
    Begin(2, f.Bytes(), false);
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    // Payload in a shuffled order, every fourth packet twice; leader first, trailer last.
    std::vector<Packet> middle(packets.begin() + 1, packets.end() - 1);
    std::mt19937 random(42);
    std::shuffle(middle.begin(), middle.end(), random);
    std::vector<Packet> sent{packets.front()};
    for (size_t i = 0; i < middle.size(); ++i) {
        sent.push_back(middle[i]);
        if (i % 4 == 0) sent.push_back(middle[i]);
    }
    sent.push_back(packets.front()); // a second leader
    sent.push_back(packets.back());
    SendAll(sent);
    ExpectImage(f, pixels);
    EXPECT_EQ(Counters().duplicates, (middle.size() + 3) / 4 + 1);
    EXPECT_EQ(Counters().bytes, pixels.size());
    memory_->ExpectGuardsIntact();
}

TEST_F(ReassemblyTest, LostPacketIsAskedForAndRecovered) {
    Frame f{.blockId = 10, .width = 640, .height = 40};
    Begin(2, f.Bytes());
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    for (size_t id = 0; id < packets.size(); ++id)
        if (id != 5) Send(packets[id]);
    ASSERT_EQ(host_.requests, (std::vector<Request>{{10, 5, 5}})); // at the gap, at once
    EXPECT_TRUE(host_.finished.empty());
    Send(gvsp::Resent(packets[5]));
    ExpectImage(f, pixels);
    EXPECT_EQ(Counters().resendRequests, 1u);
    EXPECT_EQ(Counters().resentPackets, 1u);
    EXPECT_EQ(Counters().completed, 1u);
    Advance(kTimeoutMs * 2); // nothing more is asked for a finished block
    EXPECT_EQ(host_.requests.size(), 1u);
}

TEST_F(ReassemblyTest, UnansweredResendsGiveUpAfterTheTimeoutAndTheStreamGoesOn) {
    Frame f{.blockId = 20, .width = 640, .height = 40};
    Begin(3, f.Bytes());
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    packets.erase(packets.begin() + 4, packets.begin() + 6); // packets 4 and 5
    SendAll(packets);
    ASSERT_EQ(host_.requests, (std::vector<Request>{{20, 4, 5}}));
    // Repeated every interval, a bounded number of times.
    for (uint32_t round = 1; round <= Reassembly::kResendRounds; ++round) {
        Advance(kIntervalMs);
        ASSERT_EQ(host_.requests.size(), 1 + round);
        EXPECT_EQ(host_.requests.back(), (Request{20, 4, 5}));
    }
    EXPECT_TRUE(host_.finished.empty());
    Advance(kTimeoutMs - Reassembly::kResendRounds * kIntervalMs);
    Image image;
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_EQ(image.status, GEV_STATUS_IMAGE_INCOMPLETE);
    EXPECT_EQ(image.info.missingPackets, 2u);
    EXPECT_EQ(image.info.frameNumber, 20u);
    EXPECT_EQ(image.info.sizeX, 640u);
    EXPECT_EQ(image.info.payloadSize, pixels.size()); // the last packet came
    EXPECT_EQ(host_.requests.size(), 1 + Reassembly::kResendRounds);
    // The next frames complete.
    for (uint16_t b = 21; b <= 23; ++b) {
        Frame next = f;
        next.blockId = b;
        const auto p = gvsp::Pixels(next);
        SendAll(gvsp::Packets(next, p));
        ExpectImage(next, p);
    }
    const auto& c = Counters();
    EXPECT_EQ(c.incomplete, 1u);
    EXPECT_EQ(c.lostPackets, 2u);
    EXPECT_EQ(c.completed, 3u);
    EXPECT_EQ(c.resendRequests, 1 + Reassembly::kResendRounds);
    EXPECT_EQ(c.resentPackets, 0u);
}

TEST_F(ReassemblyTest, LostTrailerIsAskedForWhenTheNextBlockBegins) {
    Frame f{.blockId = 30, .width = 640, .height = 40};
    Begin(3, f.Bytes(), true, 1500, f.Bytes());
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    packets.pop_back();
    SendAll(packets);
    EXPECT_TRUE(host_.requests.empty());
    Frame next = f;
    next.blockId = 31;
    const auto nextPixels = gvsp::Pixels(next);
    Send(gvsp::Leader(next));
    ASSERT_EQ(host_.requests, (std::vector<Request>{{30, f.TrailerId(), f.TrailerId()}}));
    Send(gvsp::Resent(gvsp::Trailer(f)));
    ExpectImage(f, pixels);
    auto rest = gvsp::Packets(next, nextPixels);
    rest.erase(rest.begin());
    SendAll(rest);
    ExpectImage(next, nextPixels);
}

TEST_F(ReassemblyTest, LostTrailerOfTheLastBlockIsAskedForOnceItGoesQuiet) {
    Frame f{.blockId = 35, .width = 640, .height = 40};
    Begin(2, f.Bytes(), true, 1500, f.Bytes());
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    packets.pop_back();
    SendAll(packets);
    Advance(kIntervalMs);
    ASSERT_EQ(host_.requests, (std::vector<Request>{{35, f.TrailerId(), f.TrailerId()}}));
    Send(gvsp::Resent(gvsp::Trailer(f)));
    ExpectImage(f, pixels);
}

TEST_F(ReassemblyTest, LostLeaderIsAskedForAndTheBlockKept) {
    Frame first{.blockId = 39, .width = 640, .height = 40};
    Begin(2, first.Bytes());
    const auto firstPixels = gvsp::Pixels(first);
    SendAll(gvsp::Packets(first, firstPixels));
    ExpectImage(first, firstPixels);
    Frame f = first;
    f.blockId = 40;
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    for (size_t id = 1; id < packets.size(); ++id)
        Send(packets[id]);
    ASSERT_EQ(host_.requests, (std::vector<Request>{{40, 0, 0}}));
    Send(gvsp::Resent(packets[0]));
    ExpectImage(f, pixels);
}

TEST_F(ReassemblyTest, RestOfABlockSentBeforeTheStartIsPassedOver) {
    Frame f{.blockId = 45, .width = 640, .height = 40};
    Begin(2, f.Bytes());
    auto early = gvsp::Packets(f, gvsp::Pixels(f));
    early.erase(early.begin(), early.begin() + 5); // we listen from packet 5 on
    SendAll(early);
    Frame next = f;
    next.blockId = 46;
    const auto pixels = gvsp::Pixels(next);
    SendAll(gvsp::Packets(next, pixels));
    ExpectImage(next, pixels);
    Image image;
    EXPECT_FALSE(host_.ring.Pop(&image)) << "only the block begun after the start";
    EXPECT_TRUE(host_.requests.empty()) << "nothing is asked for a block begun before the start";
    EXPECT_EQ(Counters().stale, early.size());
}

TEST_F(ReassemblyTest, BlocksAreHandedOutInBlockOrder) {
    Frame a{.blockId = 50, .width = 640, .height = 40};
    Frame b = a;
    b.blockId = 51;
    Begin(3, a.Bytes());
    const auto pa = gvsp::Pixels(a), pb = gvsp::Pixels(b);
    auto packetsA = gvsp::Packets(a, pa);
    const Packet lost = packetsA[3];
    packetsA.erase(packetsA.begin() + 3);
    SendAll(packetsA);
    SendAll(gvsp::Packets(b, pb));
    EXPECT_TRUE(host_.finished.empty()) << "block 51 must wait for block 50";
    Send(gvsp::Resent(lost));
    ExpectImage(a, pa);
    ExpectImage(b, pb);
}

TEST_F(ReassemblyTest, BlockOvertakenByTooManyNewerOnesIsGivenUp) {
    constexpr size_t kBuffers = Reassembly::kMaxInFlight + 2;
    Frame f{.blockId = 60, .width = 100, .height = 10};
    Begin(kBuffers, f.Bytes());
    auto packets = gvsp::Packets(f, gvsp::Pixels(f));
    packets.erase(packets.begin() + 1);
    SendAll(packets);
    for (uint16_t b = 61; b < 60 + Reassembly::kMaxInFlight; ++b) {
        Frame n = f;
        n.blockId = b;
        SendAll(gvsp::Packets(n, gvsp::Pixels(n)));
    }
    EXPECT_TRUE(host_.finished.empty());
    Frame far = f;
    far.blockId = static_cast<uint16_t>(60 + Reassembly::kMaxInFlight);
    Send(gvsp::Leader(far));
    ASSERT_EQ(host_.finished.size(), Reassembly::kMaxInFlight);
    EXPECT_EQ(host_.finished[0].status, GEV_STATUS_IMAGE_INCOMPLETE);
    EXPECT_EQ(host_.finished[0].info.missingPackets, 1u);
    for (size_t i = 1; i < host_.finished.size(); ++i)
        EXPECT_EQ(host_.finished[i].status, GEV_STATUS_SUCCESS);
}

TEST_F(ReassemblyTest, OverdueBlockBehindALiveOneWaitsWithoutKeepingTheClockBusy) {
    Frame a{.blockId = 80, .width = 640, .height = 40};
    Frame b = a;
    b.blockId = 81;
    Begin(3, a.Bytes());
    auto packetsA = gvsp::Packets(a, gvsp::Pixels(a));
    auto packetsB = gvsp::Packets(b, gvsp::Pixels(b));
    for (size_t id = 0; id < packetsA.size(); ++id)
        if (id != 2 && id != 4) Send(packetsA[id]);
    packetsB.erase(packetsB.begin() + 1);
    SendAll(packetsB);
    Advance(kTimeoutMs - 10);
    Send(gvsp::Resent(packetsA[2])); // block 80 lives on; block 81 is overdue behind it
    Advance(20);
    EXPECT_TRUE(host_.finished.empty());
    EXPECT_GT(reassembly_.NextDeadline(), now_)
        << "a deadline in the past keeps the receiver spinning";
    Advance(kTimeoutMs);
    ASSERT_EQ(host_.finished.size(), 2u);
    EXPECT_EQ(host_.finished[0].info.frameNumber, 80u);
    EXPECT_EQ(host_.finished[1].info.frameNumber, 81u);
}

TEST_F(ReassemblyTest, WithoutResendAGapEndsWhenANewerBlockIsWhole) {
    Frame f{.blockId = 70, .width = 640, .height = 40};
    Begin(3, f.Bytes(), false);
    auto packets = gvsp::Packets(f, gvsp::Pixels(f));
    packets.erase(packets.begin() + 2);
    SendAll(packets);
    Frame next = f;
    next.blockId = 71;
    const auto pixels = gvsp::Pixels(next);
    SendAll(gvsp::Packets(next, pixels));
    Image image;
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_EQ(image.status, GEV_STATUS_IMAGE_INCOMPLETE);
    EXPECT_EQ(image.info.missingPackets, 1u);
    ExpectImage(next, pixels);
    EXPECT_TRUE(host_.requests.empty());
}

TEST_F(ReassemblyTest, RingWrapsOverHandedOutBuffersAndSkipsWaitingOnes) {
    Frame f{.width = 100, .height = 10};
    Begin(3, f.Bytes());
    auto frame = [&](uint16_t block) {
        Frame n = f;
        n.blockId = block;
        SendAll(gvsp::Packets(n, gvsp::Pixels(n)));
        return n;
    };
    Image image;
    frame(1);
    frame(2);
    ASSERT_TRUE(host_.ring.Pop(&image)); // block 1 in buffer 0, held by the caller
    EXPECT_EQ(image.index, 0);
    frame(3); // buffer 2
    frame(4); // buffer 0 again: handed out, taken when the ring comes round
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_EQ(image.info.frameNumber, 2u);
    EXPECT_EQ(image.index, 1);
    frame(5); // buffer 1: buffer 2 (block 3) still waits
    std::vector<std::pair<uint64_t, uint8_t>> order;
    while (host_.ring.Pop(&image))
        order.emplace_back(image.info.frameNumber, image.index);
    EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint8_t>>{{3, 2}, {4, 0}, {5, 1}}));
    memory_->ExpectGuardsIntact();
}

TEST_F(ReassemblyTest, ReleasedBufferIsFreeAtOnce) {
    Frame f{.width = 100, .height = 10};
    Begin(2, f.Bytes());
    Image image;
    for (uint16_t b = 1; b <= 2; ++b) {
        Frame n = f;
        n.blockId = b;
        SendAll(gvsp::Packets(n, gvsp::Pixels(n)));
    }
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_TRUE(host_.ring.Release(image.index));
    EXPECT_FALSE(host_.ring.Release(image.index)); // not handed out any more
    EXPECT_EQ(host_.ring.StateOf(image.index), gev::Ring::State::Free);
}

TEST_F(ReassemblyTest, FullRingDropsTheBlockAsAnOverrun) {
    Frame f{.width = 100, .height = 10};
    Begin(2, f.Bytes());
    auto frame = [&](uint16_t block) {
        Frame n = f;
        n.blockId = block;
        SendAll(gvsp::Packets(n, gvsp::Pixels(n)));
        return n;
    };
    frame(1);
    frame(2);
    frame(3); // both buffers wait to be handed out
    EXPECT_EQ(Counters().overruns, 1u);
    EXPECT_EQ(Counters().completed, 2u);
    Image image;
    ASSERT_TRUE(host_.ring.Pop(&image));
    const Frame four = frame(4);
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_EQ(image.info.frameNumber, 2u);
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_EQ(image.info.frameNumber, four.blockId);
    EXPECT_EQ(image.status, GEV_STATUS_SUCCESS);
    EXPECT_EQ(Counters().overruns, 1u);
    memory_->ExpectGuardsIntact();
}

TEST_F(ReassemblyTest, BlockIdsWrapAndSkipZero) {
    Frame f{.width = 100, .height = 10};
    Begin(3, f.Bytes());
    for (uint16_t b : {65534, 65535, 1, 2}) {
        Frame n = f;
        n.blockId = b;
        const auto p = gvsp::Pixels(n);
        SendAll(gvsp::Packets(n, p));
        ExpectImage(n, p);
    }
    EXPECT_EQ(Counters().completed, 4u);
}

TEST_F(ReassemblyTest, DeviceThatCountsAnewIsFollowed) {
    Frame f{.width = 100, .height = 10};
    Begin(3, f.Bytes());
    for (uint16_t b : {500, 501, 1, 2}) {
        Frame n = f;
        n.blockId = b;
        const auto p = gvsp::Pixels(n);
        SendAll(gvsp::Packets(n, p));
        ExpectImage(n, p);
    }
}

TEST_F(ReassemblyTest, FrameLimitIgnoresLaterBlocks) {
    Frame f{.width = 100, .height = 10};
    memory_ = std::make_unique<GuardedBuffers>(4, f.Bytes());
    ring_ = memory_->Ring();
    host_.ring.Reset(ring_);
    ReassemblyConfig config;
    config.frames = 2;
    reassembly_.Start(config, ring_);
    for (uint16_t b = 1; b <= 4; ++b) {
        Frame n = f;
        n.blockId = b;
        SendAll(gvsp::Packets(n, gvsp::Pixels(n)));
    }
    EXPECT_EQ(Counters().completed, 2u);
    EXPECT_EQ(host_.ring.Waiting(), 2u);
}

// Block ids the device skipped are frames lost whole: counted apart from incomplete ones and
// overruns, across the wrap (which skips 0) and not when the device counts anew.
TEST_F(ReassemblyTest, SkippedBlockIdsAreLostFrames) {
    struct Case {
        const char* name;
        std::vector<uint16_t> ids;
        uint64_t lost;
    };
    const Case cases[] = {
        {"in order", {1, 2, 3}, 0},           {"gaps", {1, 3, 7}, 4},
        {"wrap", {65534, 65535, 1, 2}, 0},    {"gap over the wrap", {65533, 2}, 3},
        {"counts anew", {500, 501, 1, 2}, 0},
    };
    Frame f{.width = 100, .height = 10};
    for (const Case& c : cases) {
        Reassembly reassembly{host_};
        Begin(3, f.Bytes());
        ReassemblyConfig config;
        config.frameTimeoutMs = kTimeoutMs;
        reassembly.Start(config, ring_);
        for (uint16_t b : c.ids) {
            Frame n = f;
            n.blockId = b;
            for (const Packet& p : gvsp::Packets(n, gvsp::Pixels(n)))
                reassembly.Packet(p, now_);
            Image image;
            ASSERT_TRUE(host_.ring.Pop(&image)) << c.name << ": block " << b;
            host_.ring.Release(image.index);
        }
        EXPECT_EQ(reassembly.Counters().lostFrames, c.lost) << c.name;
        EXPECT_EQ(reassembly.Counters().completed, c.ids.size()) << c.name;
    }
}

// Hostile packets amid a good frame. Each is dropped (the frame completes) or reported (the
// frame is handed out incomplete); nothing lands outside a buffer.
struct Hostile {
    const char* name;
    std::function<std::vector<Packet>(const Frame&, const std::vector<uint8_t>&)> make;
    GEV_STATUS frame;                           // what becomes of the good frame
    uint64_t gev::ReassemblyCounters::*counter; // the counter that saw it
};

class HostileTest : public ReassemblyTest, public testing::WithParamInterface<Hostile> {};

TEST_P(HostileTest, NothingIsWrittenOutsideTheBuffers) {
    const Hostile& h = GetParam();
    Frame f{.blockId = 9, .width = 640, .height = 40};
    Begin(2, f.Bytes(), false);
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    const auto bad = h.make(f, pixels);
    // The hostile packets after the leader and again just before the trailer.
    std::vector<Packet> sent{packets.front()};
    sent.insert(sent.end(), bad.begin(), bad.end());
    sent.insert(sent.end(), packets.begin() + 1, packets.end() - 1);
    sent.insert(sent.end(), bad.begin(), bad.end());
    sent.push_back(packets.back());
    SendAll(sent);
    memory_->ExpectGuardsIntact();
    Advance(kTimeoutMs);
    Image image;
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_EQ(image.status, h.frame);
    EXPECT_LE(image.info.payloadSize, memory_->Capacity());
    if (h.frame == GEV_STATUS_SUCCESS) {
        EXPECT_EQ(memory_->Contents(image.index, pixels.size()), pixels);
    }
    EXPECT_GT(Counters().*(h.counter), 0u);
    // The stream goes on.
    Frame next = f;
    next.blockId = 10;
    const auto p = gvsp::Pixels(next);
    SendAll(gvsp::Packets(next, p));
    ExpectImage(next, p);
    memory_->ExpectGuardsIntact();
}

using C = gev::ReassemblyCounters;
const Hostile kHostile[] = {
    {"Short",
     [](const Frame&, const auto&) {
         return std::vector<Packet>{{0, 0, 0, 9}, {}};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"ShortLeader",
     [](const Frame& f, const auto&) {
         Packet p = gvsp::Leader(f);
         p.resize(20);
         return std::vector<Packet>{p};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"ShortTrailer",
     [](const Frame& f, const auto&) {
         Packet p = gvsp::Trailer(f);
         p.resize(10);
         return std::vector<Packet>{p};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"Oversize",
     [](const Frame& f, const auto&) {
         return std::vector<Packet>{gvsp::Payload(f.blockId, 2, Packet(f.BodySize() + 1, 0xEE))};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"EmptyPayload",
     [](const Frame& f, const auto&) {
         return std::vector<Packet>{gvsp::Payload(f.blockId, 2, Packet{})};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"ExtendedId",
     [](const Frame& f, const auto& pixels) {
         Packet p = gvsp::Payload(f, pixels, 2);
         p[4] |= 0x80;
         return std::vector<Packet>{p};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"UnknownFormat",
     [](const Frame& f, const auto& pixels) {
         Packet p = gvsp::Payload(f, pixels, 2);
         p[4] = 0x05;
         return std::vector<Packet>{p};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"PayloadIdZero",
     [](const Frame& f, const auto&) {
         return std::vector<Packet>{gvsp::Payload(f.blockId, 0, Packet(100, 0xEE))};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"LeaderWithPacketId",
     [](const Frame& f, const auto&) {
         Packet p = gvsp::Leader(f);
         p[7] = 3;
         return std::vector<Packet>{p};
     },
     GEV_STATUS_SUCCESS, &C::malformed},
    {"WrongBlockFarAhead",
     [](const Frame& f, const auto&) {
         return std::vector<Packet>{
             gvsp::Payload(static_cast<uint16_t>(f.blockId + 1000), 2, Packet(100, 0xEE))};
     },
     GEV_STATUS_SUCCESS, &C::stale},
    {"WrongBlockBehind",
     [](const Frame& f, const auto&) {
         return std::vector<Packet>{
             gvsp::Payload(static_cast<uint16_t>(f.blockId - 3), 2, Packet(100, 0xEE))};
     },
     GEV_STATUS_SUCCESS, &C::stale},
    {"PayloadPastTheBuffer",
     [](const Frame& f, const auto&) {
         return std::vector<Packet>{
             gvsp::Payload(f.blockId, f.PayloadPackets() + 1, Packet(f.BodySize(), 0xEE))};
     },
     GEV_STATUS_IMAGE_INCOMPLETE, &C::beyondBuffer},
    {"PayloadAcrossTheBufferEnd",
     [](const Frame& f, const auto&) {
         // The last packet, one byte longer than what is left of the buffer.
         const size_t left = f.Bytes() - (f.PayloadPackets() - 1) * f.BodySize();
         return std::vector<Packet>{
             gvsp::Payload(f.blockId, f.PayloadPackets(), Packet(left + 1, 0xEE))};
     },
     GEV_STATUS_IMAGE_INCOMPLETE, &C::beyondBuffer},
    {"LargestPacketId",
     [](const Frame& f, const auto&) {
         return std::vector<Packet>{gvsp::Payload(f.blockId, 0xFFFFFF, Packet(f.BodySize(), 0xEE))};
     },
     GEV_STATUS_IMAGE_INCOMPLETE, &C::beyondBuffer},
    {"LeaderLargerThanTheBuffer",
     [](const Frame& f, const auto&) {
         Frame big = f;
         big.height = f.height + 1;
         // Comes after the good leader: a duplicate leader changes nothing.
         return std::vector<Packet>{gvsp::Leader(big)};
     },
     GEV_STATUS_SUCCESS, &C::duplicates},
};

INSTANTIATE_TEST_SUITE_P(Packets, HostileTest, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReassemblyTest, LeaderAnnouncingMoreThanTheBufferIsReportedIncomplete) {
    Frame f{.blockId = 4, .width = 640, .height = 40};
    Begin(2, f.Bytes() / 2);
    const auto pixels = gvsp::Pixels(f);
    SendAll(gvsp::Packets(f, pixels));
    memory_->ExpectGuardsIntact();
    Image image;
    ASSERT_TRUE(host_.ring.Pop(&image));
    EXPECT_EQ(image.status, GEV_STATUS_IMAGE_INCOMPLETE);
    EXPECT_LE(image.info.payloadSize, memory_->Capacity());
    EXPECT_GT(image.info.missingPackets, 0u);
    EXPECT_GT(Counters().beyondBuffer, 0u);
    // What fits is there.
    EXPECT_EQ(memory_->Contents(image.index, image.info.payloadSize),
              std::vector<uint8_t>(pixels.begin(), pixels.begin() + image.info.payloadSize));
}

TEST_F(ReassemblyTest, PayloadAfterTheTrailerIsDropped) {
    Frame f{.blockId = 4, .width = 640, .height = 40};
    Begin(2, f.Bytes() * 2);
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    Send(packets.front());
    Send(packets.back()); // trailer early: packets missing still
    Send(gvsp::Payload(f.blockId, f.TrailerId() + 1, Packet(100, 0xEE)));
    for (size_t id = 1; id + 1 < packets.size(); ++id)
        Send(packets[id]);
    ExpectImage(f, pixels);
    EXPECT_EQ(Counters().malformed, 1u);
}

// The receiver's batch: bodies are let into the places the reassembly expects; a body that
// lands in the place of another packet is moved before anything is placed.
class BatchTest : public ReassemblyTest {
protected:
    void Receive(const std::vector<Packet>& packets, in_addr_t from) {
        for (size_t start = 0; start < packets.size(); start += gev::PacketBatch::kMessages) {
            batch_.Aim(reassembly_);
            const size_t n = std::min(packets.size() - start, gev::PacketBatch::kMessages);
            for (size_t i = 0; i < n; ++i)
                batch_.Land(i, packets[start + i], from);
            batch_.Deliver(reassembly_, n, device_, now_, &foreign_);
        }
    }
    gev::PacketBatch batch_;
    in_addr_t device_ = htonl(0x7F000001);
    uint64_t foreign_ = 0;
};

TEST_F(BatchTest, ScatteredBodiesEndInPlaceWhateverTheOrder) {
    Frame f{.blockId = 12, .width = 1000, .height = 100};
    Begin(2, f.Bytes());
    batch_.Allocate(reassembly_.BodySize());
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    // First batch: leader and a few in order, so the next batch is aimed at the buffer. Then
    // swaps of neighbours, a duplicate, a packet from far ahead and one from another host.
    std::vector<Packet> sent(packets.begin(), packets.begin() + 5);
    Receive(sent, device_);
    sent.clear();
    for (size_t id = 5; id + 1 < packets.size(); id += 2) {
        if (id + 1 < packets.size() - 1) sent.push_back(packets[id + 1]);
        sent.push_back(packets[id]);
        if (id % 10 == 1) sent.push_back(packets[id]);
    }
    Receive(sent, device_);
    Receive({gvsp::Payload(f.blockId, 30, Packet(f.BodySize(), 0xEE))}, htonl(0x7F000002));
    Receive({packets.back()}, device_);
    ExpectImage(f, pixels);
    EXPECT_EQ(foreign_, 1u);
    EXPECT_GT(Counters().duplicates, 0u);
    memory_->ExpectGuardsIntact();
}

TEST_F(BatchTest, PacketsInOrderLandInPlace) {
    Frame f{.blockId = 14, .width = 1500, .height = 200};
    Begin(2, f.Bytes());
    batch_.Allocate(reassembly_.BodySize());
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    Receive({packets.front()}, device_);
    Receive(std::vector<Packet>(packets.begin() + 1, packets.end()), device_);
    ExpectImage(f, pixels);
    EXPECT_EQ(batch_.InPlace(), f.PayloadPackets()) << "every payload body where it belongs";
}

TEST_F(BatchTest, OversizeDatagramIsCutAndDropped) {
    Frame f{.blockId = 12, .width = 1000, .height = 20};
    Begin(2, f.Bytes());
    batch_.Allocate(reassembly_.BodySize());
    const auto pixels = gvsp::Pixels(f);
    auto packets = gvsp::Packets(f, pixels);
    Receive({packets[0], packets[1]}, device_);
    // Aimed at packet 2's place: far more than a body, it must not spill past the slot.
    Receive({gvsp::Payload(f.blockId, 2, Packet(20000, 0xEE))}, device_);
    memory_->ExpectGuardsIntact();
    std::vector<Packet> rest(packets.begin() + 2, packets.end());
    Receive(rest, device_);
    ExpectImage(f, pixels);
    EXPECT_EQ(Counters().malformed, 1u);
}

} // namespace
