// Images over the emulated transport: placement into the caller's memory, the information
// reported, and every stream fault bounded in memory and time.
#include "fixture.h"

#include "sim/camera.h"
#include "sim/pixel_formats.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using u3v::emu::StreamFaults;

constexpr size_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xA5;

class StreamTest : public U3vFixture {
protected:
    void Start(uint32_t width, uint32_t height, uint32_t format, uint32_t frames = 0xFFFFFFFF,
               bool paced = false) {
        ASSERT_EQ(WriteU32(sim::reg::Width, width), GENCP_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::Height, height), GENCP_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::PixelFormat, format), GENCP_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionFrameRateEnable, paced ? 1 : 0), GENCP_SUCCESS);
        uint32_t payload = 0;
        ASSERT_EQ(ReadU32(sim::reg::PayloadSize, payload), GENCP_SUCCESS);
        payload_ = payload;
        ASSERT_EQ(U3V_OpenStream(device_, control_, &stream_, 1000), GENCP_SUCCESS);
        ASSERT_EQ(U3V_SetTransferSize(stream_, 0x40000), GENCP_SUCCESS);
        ASSERT_EQ(U3V_AcquisitionStart(stream_, frames), GENCP_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::TLParamsLocked, 1), GENCP_SUCCESS);
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionStart, 1), GENCP_SUCCESS);
        memory_.assign(payload_ + 2 * kGuard, kGuardByte);
    }
    uint8_t* Payload() { return memory_.data() + kGuard; }
    void ExpectGuardsIntact() {
        for (size_t i = 0; i < kGuard; ++i) {
            ASSERT_EQ(memory_[i], kGuardByte) << "wrote before the buffer at " << i;
            ASSERT_EQ(memory_[kGuard + payload_ + i], kGuardByte)
                << "wrote past the buffer at " << i;
        }
    }
    // The frame the sensor model renders for `blockId`.
    std::vector<uint8_t> Expected(uint64_t blockId) {
        auto source = emulated_->Camera().CurrentSource();
        std::vector<uint8_t> frame(source->PayloadSize());
        source->Render(blockId, 0, frame);
        return frame;
    }
    U3V_STATUS Get(U3V_IMAGE_INFO* info = nullptr, uint32_t timeoutMs = 1000) {
        U3V_IMAGE_INFO local;
        return U3V_GetImage(stream_, Payload(), timeoutMs, info ? info : &local);
    }

    uint64_t payload_ = 0;
    std::vector<uint8_t> memory_;
};

struct Geometry {
    uint32_t width, height, format;
};

class StreamGeometryTest : public StreamTest, public testing::WithParamInterface<Geometry> {};

TEST_P(StreamGeometryTest, ImagesLandInTheCallersMemory) {
    const auto& g = GetParam();
    Start(g.width, g.height, g.format);
    uint64_t lastId = 0, lastTime = 0;
    for (int i = 0; i < 3; ++i) {
        U3V_IMAGE_INFO info{};
        ASSERT_EQ(Get(&info), GENCP_SUCCESS) << "image " << i;
        EXPECT_EQ(info.sizeX, g.width);
        EXPECT_EQ(info.sizeY, g.height);
        EXPECT_EQ(info.pixelFormat, g.format);
        EXPECT_EQ(info.payloadSize, payload_);
        if (i > 0) {
            EXPECT_GT(info.blockId, lastId);
            EXPECT_GT(info.timestamp, lastTime);
        }
        // The producer takes the time stamp from the second 64-bit word.
        uint64_t words[2];
        std::memcpy(words, &info, sizeof words);
        EXPECT_EQ(words[1], info.timestamp);
        lastId = info.blockId;
        lastTime = info.timestamp;
        ASSERT_TRUE(std::equal(Payload(), Payload() + payload_, Expected(info.blockId).begin()))
            << "image " << i;
        ExpectGuardsIntact();
    }
    uint32_t delivered = 0, lost = 99;
    EXPECT_EQ(U3V_AcquisitionStop(stream_, &delivered, &lost), GENCP_SUCCESS);
    EXPECT_EQ(delivered, 3u);
    EXPECT_EQ(lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamGeometryTest,
    testing::Values(Geometry{640, 480, sim::pfnc::Mono8}, Geometry{2048, 2048, sim::pfnc::Mono8},
                    Geometry{1000, 10, sim::pfnc::Mono12}, // payload not a packet multiple
                    Geometry{16, 2, sim::pfnc::Mono10}, Geometry{320, 240, sim::pfnc::BayerGB8}));

TEST_F(StreamTest, TransferSizeIsKeptAndChecked) {
    ASSERT_EQ(U3V_OpenStream(device_, control_, &stream_, 1000), GENCP_SUCCESS);
    uint32_t size = 0;
    ASSERT_EQ(U3V_GetTransferSize(stream_, &size), GENCP_SUCCESS);
    EXPECT_LT(size, 0x40000u); // the producer raises it
    ASSERT_EQ(U3V_SetTransferSize(stream_, 0x40000), GENCP_SUCCESS);
    ASSERT_EQ(U3V_GetTransferSize(stream_, &size), GENCP_SUCCESS);
    EXPECT_EQ(size, 0x40000u);
    EXPECT_EQ(U3V_SetTransferSize(stream_, 0), GENCP_INVALID_PARAMETER);
}

TEST_F(StreamTest, NoImageBeforeTheStartAndNoneWithoutAcquisition) {
    ASSERT_EQ(U3V_OpenStream(device_, control_, &stream_, 1000), GENCP_SUCCESS);
    std::vector<uint8_t> buffer(16);
    U3V_IMAGE_INFO info;
    EXPECT_EQ(U3V_GetImage(stream_, buffer.data(), 100, &info),
              DS_STATUS_STREAM_INTERFACE_NOT_OPEN);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), GENCP_SUCCESS);
    memory_.assign(emulated_->Camera().PayloadSize(), 0);
    auto start = Clock::now();
    EXPECT_EQ(U3V_GetImage(stream_, memory_.data(), 200, &info), DS_STATUS_IMAGE_TIMEOUT);
    auto took = Clock::now() - start;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 1500ms);
}

// The stream interface is laid out for one payload size; the device keeps it from changing.
TEST_F(StreamTest, ImageFormatIsLockedWhileTheStreamIsConfigured) {
    ASSERT_EQ(U3V_OpenStream(device_, control_, &stream_, 1000), GENCP_SUCCESS);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), GENCP_SUCCESS);
    EXPECT_EQ(WriteU32(sim::reg::Width, 640), GENCP_ACCESS_DENIED);
    ASSERT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), GENCP_SUCCESS);
    EXPECT_EQ(WriteU32(sim::reg::Width, 640), GENCP_SUCCESS);
}

TEST_F(StreamTest, FrameBudgetEndsWithNoImageAvailable) {
    Start(64, 8, sim::pfnc::Mono8, 2);
    EXPECT_EQ(Get(), GENCP_SUCCESS);
    EXPECT_EQ(Get(), GENCP_SUCCESS);
    EXPECT_EQ(Get(), DS_STATUS_NO_IMAGE_AVAILABLE);
}

TEST_F(StreamTest, ImageLargerThanTheBufferIsDiscardedWithoutOverrun) {
    Start(640, 480, sim::pfnc::Mono8);
    const uint64_t small = payload_ / 2 + 123;
    std::memset(Payload() + small, kGuardByte, payload_ - small);
    U3V_IMAGE_INFO info;
    EXPECT_EQ(U3V_GetImageBounded(stream_, Payload(), small, 1000, &info),
              U3V_STATUS_DATA_DISCARDED);
    for (uint64_t i = small; i < payload_; ++i)
        ASSERT_EQ(Payload()[i], kGuardByte) << "wrote past the given capacity at " << i;
    EXPECT_EQ(Get(), GENCP_SUCCESS); // still in step
    EXPECT_EQ(U3V_GetImageBounded(stream_, nullptr, 0, 1000, &info), U3V_STATUS_DATA_DISCARDED);
    EXPECT_EQ(Get(), GENCP_SUCCESS);
}

struct StreamFaultCase {
    const char* name;
    StreamFaults faults;
    U3V_STATUS expected;
};

class StreamFaultTest : public StreamTest, public testing::WithParamInterface<StreamFaultCase> {};

// A bad block gives its status, writes nothing outside the buffer, ends within the time-out,
// and the next image comes through intact.
TEST_P(StreamFaultTest, GivesItsStatusAndTheNextImageIsGood) {
    Start(640, 480, sim::pfnc::Mono8);
    emulated_->SetStreamFaults(GetParam().faults);
    auto start = Clock::now();
    EXPECT_EQ(Get(nullptr, 500), GetParam().expected);
    EXPECT_LT(Clock::now() - start, 1500ms);
    ExpectGuardsIntact();
    U3V_IMAGE_INFO info{};
    ASSERT_EQ(Get(&info), GENCP_SUCCESS);
    EXPECT_TRUE(std::equal(Payload(), Payload() + payload_, Expected(info.blockId).begin()));
    ExpectGuardsIntact();
}

StreamFaults One(int StreamFaults::*field) {
    StreamFaults f;
    f.*field = 1;
    return f;
}

StreamFaults Delayed() {
    StreamFaults f;
    f.frameDelayMs = 800;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StreamFaultTest,
    testing::Values(StreamFaultCase{"BadLeaderPrefix", One(&StreamFaults::badLeaderPrefix),
                                    DS_STATUS_IMAGE_MISSING_PACKETS},
                    StreamFaultCase{"LeaderSizeTooLarge", One(&StreamFaults::leaderSizeTooLarge),
                                    DS_STATUS_IMAGE_MISSING_PACKETS},
                    StreamFaultCase{"PayloadDropped", One(&StreamFaults::dropPayload),
                                    DS_STATUS_IMAGE_MISSING_PACKETS},
                    StreamFaultCase{"PayloadTooLarge", One(&StreamFaults::oversizePayload),
                                    U3V_STATUS_DATA_DISCARDED},
                    StreamFaultCase{"TrailerBlockId", One(&StreamFaults::trailerBlockIdMismatch),
                                    DS_STATUS_IMAGE_MISSING_PACKETS},
                    StreamFaultCase{"TrailerClaimsMore", One(&StreamFaults::trailerPayloadTooLarge),
                                    DS_STATUS_IMAGE_MISSING_PACKETS},
                    StreamFaultCase{"BadTrailerPrefix", One(&StreamFaults::badTrailerPrefix),
                                    DS_STATUS_IMAGE_MISSING_PACKETS},
                    StreamFaultCase{"Stall", One(&StreamFaults::stall),
                                    U3V_STATUS_DSI_ENDPOINT_HALTED},
                    StreamFaultCase{"FrameLate", Delayed(), DS_STATUS_IMAGE_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

// A block that ends early with a trailer that says so is a shorter image, as with a device that
// sends fewer lines: delivered, with the valid size and lines it reports.
TEST_F(StreamTest, ShortBlockIsDeliveredWithItsValidSize) {
    Start(640, 480, sim::pfnc::Mono8);
    emulated_->SetStreamFaults(One(&StreamFaults::shortPayload));
    U3V_IMAGE_INFO info{};
    ASSERT_EQ(Get(&info), GENCP_SUCCESS);
    EXPECT_EQ(info.payloadSize, payload_ - 1000);
    EXPECT_EQ(info.sizeY, (payload_ - 1000) / 640);
    ExpectGuardsIntact();
    ASSERT_EQ(Get(&info), GENCP_SUCCESS);
    EXPECT_EQ(info.payloadSize, payload_);
}

TEST_F(StreamTest, DroppedFramesAreCountedAsLost) {
    Start(64, 8, sim::pfnc::Mono8);
    ASSERT_EQ(Get(), GENCP_SUCCESS);
    StreamFaults f;
    f.dropFrames = 2;
    emulated_->SetStreamFaults(f);
    ASSERT_EQ(Get(), GENCP_SUCCESS);
    uint32_t delivered = 0, lost = 0;
    ASSERT_EQ(U3V_AcquisitionStop(stream_, &delivered, &lost), GENCP_SUCCESS);
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(lost, 2u);
}

TEST_F(StreamTest, DisconnectIsReportedPromptly) {
    Start(64, 8, sim::pfnc::Mono8);
    ASSERT_EQ(Get(), GENCP_SUCCESS);
    emulated_->SetConnected(false);
    auto start = Clock::now();
    EXPECT_EQ(Get(nullptr, 1000), DS_STATUS_DEVICE_NOT_FOUND);
    EXPECT_LT(Clock::now() - start, 500ms);
    ExpectGuardsIntact();
}

TEST_F(StreamTest, ClosingTheStreamEndsAWaitingGetImage) {
    Start(64, 8, sim::pfnc::Mono8);
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), GENCP_SUCCESS); // nothing will come
    U3V_STATUS result = GENCP_SUCCESS;
    auto start = Clock::now();
    std::thread waiter([&] { result = Get(nullptr, 5000); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(U3V_CloseStream(stream_), GENCP_SUCCESS);
    stream_ = nullptr;
    waiter.join();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(result, DS_STATUS_STREAM_INTERFACE_NOT_OPEN);
}

TEST_F(StreamTest, RestartAfterStopDeliversAgain) {
    Start(64, 8, sim::pfnc::Mono8);
    ASSERT_EQ(Get(), GENCP_SUCCESS);
    ASSERT_EQ(U3V_AcquisitionStop(stream_, nullptr, nullptr), GENCP_SUCCESS);
    EXPECT_EQ(Get(), DS_STATUS_STREAM_INTERFACE_NOT_OPEN);
    ASSERT_EQ(U3V_AcquisitionStart(stream_, 0xFFFFFFFF), GENCP_SUCCESS);
    EXPECT_EQ(Get(), GENCP_SUCCESS);
}

TEST_F(StreamTest, PacedFramesFollowTheFrameRate) {
    ASSERT_EQ(U3V_WriteMem(control_, sim::reg::AcquisitionFrameRate, 8,
                           [] {
                               static uint8_t b[8];
                               double rate = 50.0;
                               std::memcpy(b, &rate, 8);
                               return b;
                           }()),
              GENCP_SUCCESS);
    Start(64, 8, sim::pfnc::Mono8, 0xFFFFFFFF, true);
    U3V_IMAGE_INFO a{}, b{};
    ASSERT_EQ(Get(&a), GENCP_SUCCESS);
    ASSERT_EQ(Get(&b), GENCP_SUCCESS);
    EXPECT_GE(b.timestamp - a.timestamp, 15'000'000u); // 20 ms apart, on the device's clock
}

} // namespace
