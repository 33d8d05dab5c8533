// The USB3 plug-in over the real USB3 Vision layer and the emulated transport, with two
// simulated cameras (TARSEL_SIMULATE=usb3:2): discovery names, the description, register
// pieces as the device receives them, and images taken one by one into the caller's buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "hwcommon.h"
#include "hwproducer.h"
#include "sdk/u3v/emulated.h"
#include "sdk/u3v/u3v.h"
#include "sim/registers.h"
#include "tarsel.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stream : HwStream {
    Stream() { counterLock = &counter; }
    ~Stream() override {
        while (hwcommon::RemoveFirst(queued)) {
        }
        counterLock = nullptr;
    }
    HwCriticalSection counter;
};

class UsbcamSimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int count = 0;
        testing::internal::CaptureStdout();
        const int status = HWDiscoveryDevices(&count);
        discovery_ = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0);
        ASSERT_EQ(count, 2);
    }
    void SetUp() override {
        ASSERT_EQ(HWOpenDevice(0, &device_, &control_), 0);
        emulated_ = u3v::emu::Devices().at(0);
    }
    void TearDown() override {
        if (stream_) HWDSClose(stream_.get());
        stream_.reset();
        HWDevClose(device_, control_);
    }
    int WriteU32(uint64_t address, uint32_t value) {
        uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        size_t length = 4;
        return HWWritePort(control_, address, b, &length);
    }
    uint32_t ReadU32(uint64_t address) {
        uint8_t b[4] = {};
        size_t length = 4;
        EXPECT_EQ(HWReadPort(control_, address, b, &length), 0);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
    }
    // Opens the stream at 64 x 48 Mono8, free-running, with three buffers announced.
    void OpenStream() {
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), 0);
        ASSERT_EQ(WriteU32(sim::reg::TLParamsLocked, 0), 0);
        ASSERT_EQ(WriteU32(sim::reg::Width, 64), 0);
        ASSERT_EQ(WriteU32(sim::reg::Height, 48), 0);
        ASSERT_EQ(WriteU32(sim::reg::PixelFormat, 0x01080001), 0);
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionFrameRateEnable, 0), 0);
        payload_ = ReadU32(sim::reg::PayloadSize);
        ASSERT_EQ(payload_, 64u * 48u);
        stream_ = std::make_unique<Stream>();
        ASSERT_EQ(HWDevOpenDataStream(stream_.get(), 0, "", device_, control_), 0);
        for (auto& b : buffers_) {
            b.external = 1;
            b.size = payload_ + 1; // as the capture program allocates
            memory_[&b - buffers_].assign(payload_ + 1, 0);
            b.data = memory_[&b - buffers_].data();
            hwcommon::Append(stream_->announced, &b);
        }
        ASSERT_EQ(HWDSAnnounceBuffer(stream_.get(), 0x01080001, 64, 48), 0);
    }
    int Pop(HwEventRecord* record, uint32_t timeoutMs) {
        size_t size = sizeof *record;
        return HWEventGetData(stream_.get(), record, &size, timeoutMs);
    }
    std::vector<HwBuffer*> Queued() {
        std::vector<HwBuffer*> out;
        for (auto* n = stream_->queued.sentinel.next; n != &stream_->queued.sentinel; n = n->next)
            out.push_back(n->value);
        return out;
    }
    // The frame the camera renders as its image `blockId` at the current settings.
    std::vector<uint8_t> Rendered(uint64_t blockId) {
        auto source = emulated_->Camera().CurrentSource();
        std::vector<uint8_t> frame(source->PayloadSize());
        source->Render(blockId, 0, frame);
        return frame;
    }

    static std::string discovery_;
    void* device_ = nullptr;
    void* control_ = nullptr;
    std::shared_ptr<u3v::emu::EmulatedDevice> emulated_;
    std::unique_ptr<Stream> stream_;
    HwBuffer buffers_[3];
    std::vector<uint8_t> memory_[3];
    uint32_t payload_ = 0;
};

std::string UsbcamSimTest::discovery_;

TEST_F(UsbcamSimTest, TwoCamerasAreTwoEntries) {
    EXPECT_EQ(discovery_, "[INFO] - Discovery\n[INFO] - Found 2 devices\n");
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        char text[512] = {};
        ASSERT_EQ(HWEnsureGrabberServer(i, text), 0);
        names.emplace_back(text);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"OVS-2448M Simulated;SIM00001",
                                               "OVS-2448M Simulated;SIM00002"}));
    char text[512] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(HWEnsureGrabberServer(2, text), -1017);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] - U3V_GetDeviceInfo: DS_STATUS_DEVICE_NOT_FOUND\n");
}

TEST_F(UsbcamSimTest, TheDescriptionIsTheCamerasOwnText) {
    char* text = nullptr;
    size_t size = 0;
    ASSERT_EQ(HWGetXml(control_, &text, &size), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, size), std::string(sim::Camera::Description()));
}

// The device sees one command per piece, at the piece's address.
TEST_F(UsbcamSimTest, LongWritesReachTheDeviceInPieces) {
    const struct {
        size_t length;
        uint64_t commands;
    } cases[] = {{1300, 3}, {512, 1}, {5, 1}, {4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> data(c.length);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13 + c.length);
        const uint64_t before = emulated_->CommandCount();
        size_t length = data.size();
        ASSERT_EQ(HWWritePort(control_, sim::reg::DPNCReg, data.data(), &length), 0);
        EXPECT_EQ(emulated_->CommandCount() - before, c.commands);
        std::vector<uint8_t> back(c.length);
        ASSERT_EQ(HWReadPort(control_, sim::reg::DPNCReg, back.data(), &length), 0);
        EXPECT_EQ(back, data);
    }
}

TEST_F(UsbcamSimTest, AFailedAccessGivesTheDevicesStatus) {
    uint8_t b[4] = {};
    size_t length = 4;
    // Outside every register: the device answers with a GenCP error.
    EXPECT_EQ(HWReadPort(control_, 0x7F000000, b, &length), GENCP_INVALID_ADDRESS);
    EXPECT_EQ(HWWritePort(control_, sim::reg::SensorWidth, b, &length), GENCP_WRITE_PROTECT);
}

// Frames are counted from 0 by the plug-in and carry the pixels the camera rendered; without
// images a pop waits a second whatever was asked and gives its buffer back.
TEST_F(UsbcamSimTest, ImagesLandInTheBuffersAndTimeOutsLoseNone) {
    OpenStream();
    const std::vector<HwBuffer*> order = Queued();
    ASSERT_EQ(order.size(), 3u);

    HwEventRecord record{};
    const auto start = Clock::now();
    EXPECT_EQ(Pop(&record, 10), -1011);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(Queued(), (std::vector<HwBuffer*>{order[1], order[2], order[0]}));

    ASSERT_EQ(WriteU32(sim::reg::TLParamsLocked, 1), 0);
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStart, 1), 0);
    uint64_t block = 0;
    for (uint64_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Pop(&record, 1000), 0);
        HwBuffer* buffer = record.buffer;
        EXPECT_EQ(buffer, order[(n + 1) % 3]);
        EXPECT_EQ(buffer->frameId, n);
        const std::span<const uint8_t> pixels(static_cast<uint8_t*>(buffer->data), payload_);
        if (n == 0) {
            // The camera's own frame number is not handed out: find it once.
            bool found = false;
            for (block = 0; block < 1000 && !found; ++block)
                found = std::equal(pixels.begin(), pixels.end(), Rendered(block).begin());
            ASSERT_TRUE(found) << "no rendered frame matches the first image";
            --block;
        } else {
            const auto expected = Rendered(block + n);
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), expected.begin()))
                << "frame " << n << " is not the camera's next image";
        }
        EXPECT_EQ(static_cast<uint8_t*>(buffer->data)[payload_], 0) << "wrote past the payload";
        ASSERT_EQ(HWDSQueueBuffer(stream_.get(), buffer), 0);
    }
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), 0);
}

// A buffer smaller than the image loses the image; nothing is written past it.
TEST_F(UsbcamSimTest, ABufferTooSmallIsNotOverrun) {
    OpenStream();
    ASSERT_EQ(WriteU32(sim::reg::TLParamsLocked, 1), 0);
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStart, 1), 0);
    for (auto& b : buffers_)
        b.size = payload_ / 2;
    const std::vector<uint8_t> before = memory_[0];
    HwEventRecord record{};
    EXPECT_EQ(Pop(&record, 1000), -1011);
    EXPECT_TRUE(std::equal(memory_[0].begin() + payload_ / 2, memory_[0].end(),
                           before.begin() + payload_ / 2));
    EXPECT_EQ(Queued().size(), 3u);
    ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), 0);
}

// Each kind of bad block shows in the stream's counters once, under the right name, and the
// stream goes on: frames the device never sent are lost frames, broken or short ones are
// incomplete (a short one still reaches its buffer), and no good frame is counted twice.
TEST_F(UsbcamSimTest, StreamFaultsShowInTheCounters) {
    using u3v::emu::StreamFaults;
    struct Case {
        const char* name;
        StreamFaults faults;
        uint64_t incomplete, lostFrames;
        bool delivered; // the bad block still reaches a buffer
    };
    const Case cases[] = {
        {"none", {}, 0, 0, false},
        {"dropped frames", {.dropFrames = 2}, 0, 2, false},
        {"short payload", {.shortPayload = 1}, 1, 0, true},
        {"payload dropped", {.dropPayload = 1}, 1, 0, false},
        {"trailer block id", {.trailerBlockIdMismatch = 1}, 1, 0, false},
        {"bad trailer", {.badTrailerPrefix = 1}, 1, 0, false},
        {"bad leader", {.badLeaderPrefix = 1}, 1, 0, false},
        {"halted endpoint", {.stall = 1}, 1, 0, false},
    };
    constexpr int kGood = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (stream_) {
            ASSERT_EQ(HWDSClose(stream_.get()), 0);
        }
        OpenStream();
        ASSERT_EQ(WriteU32(sim::reg::TLParamsLocked, 1), 0);
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionStart, 1), 0);
        HwEventRecord record{};
        ASSERT_EQ(Pop(&record, 1000), 0);
        ASSERT_EQ(HWDSQueueBuffer(stream_.get(), record.buffer), 0);
        emulated_->SetStreamFaults(c.faults);
        int good = 0;
        for (int pops = 0; good < kGood && pops < 10; ++pops) {
            if (Pop(&record, 1000) != 0) continue;
            ++good;
            ASSERT_EQ(HWDSQueueBuffer(stream_.get(), record.buffer), 0);
        }
        ASSERT_EQ(good, kGood);
        TarselStreamStatistics counters{};
        ASSERT_EQ(HWDSGetStatistics(stream_.get(), &counters), 0);
        const uint64_t whole = 1 + kGood - (c.delivered ? 1 : 0);
        EXPECT_EQ(counters.completed, whole);
        EXPECT_EQ(counters.incomplete, c.incomplete);
        EXPECT_EQ(counters.lostFrames, c.lostFrames);
        EXPECT_EQ(counters.overruns + counters.resendRequests + counters.resentPackets +
                      counters.lostPackets,
                  0u);
        ASSERT_EQ(WriteU32(sim::reg::AcquisitionStop, 1), 0);
    }
    TarselStreamStatistics counters{};
    EXPECT_EQ(HWDSGetStatistics(nullptr, &counters), -1002);
    EXPECT_EQ(HWDSGetStatistics(stream_.get(), nullptr), -1002);
    ASSERT_EQ(HWDSClose(stream_.get()), 0);
    EXPECT_EQ(HWDSGetStatistics(stream_.get(), &counters), -1002);
}

} // namespace
