// Streams and buffers through the exported functions, over the two test plug-ins (queue model
// and ring model) and a fake device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "fake_device.h"
#include "tarsel.h"

using namespace std::chrono_literals;
using streamtest::FakeDevice;
using streamtest::Producer;
using streamtest::ScopedEnv;

namespace {

struct Model {
    const char* name;
    const char* path;
};

std::string lines(const std::string& log) {
    return "\n" + log;
}

// The payload pattern of the test plug-ins: consecutive byte values from the first.
bool holdsOneFrame(const uint8_t* data, size_t size) {
    for (size_t i = 1; i < size; ++i)
        if (data[i] != static_cast<uint8_t>(data[0] + i)) return false;
    return size > 0;
}

uint64_t info64(HwBuffer* buffer, int command, int* type) {
    uint64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(GetBufferInfo(buffer, command, type, &value, &size), 0) << "command " << command;
    return value;
}

class StreamContract : public ::testing::TestWithParam<Model> {
protected:
    void SetUp() override {
        producer = std::make_unique<Producer>(GetParam().path);
        ASSERT_TRUE(producer->loaded()) << GetParam().path;
        producer->resetLog();
        device = std::make_unique<FakeDevice>(producer->calls(), TARSEL_PORT_CUSTOM);
    }

    // Three buffers over memory of payload + 1 bytes, as the capture program makes them.
    void makeBuffers(HwStream* stream, size_t payload = 64 * 16) {
        for (auto& block : memory) {
            block.assign(payload + 1, 0);
            HwBuffer* buffer = BufferNew(static_cast<int>(payload), block.data());
            ASSERT_NE(buffer, nullptr);
            ASSERT_EQ(BufferPush(stream, buffer), 0);
        }
    }
    bool ownMemory(const void* p) const {
        return std::any_of(std::begin(memory), std::end(memory),
                           [p](const std::vector<uint8_t>& b) { return b.data() == p; });
    }

    // Slow enough that the ring does not wrap while a test reads a popped payload.
    ScopedEnv period{"TESTCAM_PERIOD_US", "20000"};
    std::unique_ptr<Producer> producer;
    std::unique_ptr<FakeDevice> device;
    std::vector<uint8_t> memory[3];
};

TEST_P(StreamContract, FullCycleWritesStraightIntoCallerMemory) {
    HwStream* stream = StreamNew(nullptr, nullptr, device.get());
    ASSERT_NE(stream, nullptr);
    makeBuffers(stream);
    ASSERT_EQ(StreamRun(stream), 0);
    EXPECT_EQ(device->feature("TLParamsLocked"), 1);
    EXPECT_EQ(device->events(), (std::vector<std::string>{"TLParamsLocked=1", "AcquisitionStart"}));

    uint64_t lastFrame = 0;
    for (int i = 0; i < 6; ++i) {
        HwBuffer* buffer = BufferPop(stream, 2000);
        ASSERT_NE(buffer, nullptr) << "frame " << i;
        size_t size = 0;
        auto* data = static_cast<uint8_t*>(BufferData(buffer, &size));
        EXPECT_TRUE(ownMemory(data)) << "the payload must be the caller's own block";
        EXPECT_EQ(size, 64u * 16);
        EXPECT_TRUE(holdsOneFrame(data, size));
        int type = 0;
        EXPECT_EQ(info64(buffer, 10, &type), 64u);
        EXPECT_EQ(type, INFO_DATATYPE_SIZET);
        EXPECT_EQ(info64(buffer, 11, &type), 16u);
        EXPECT_EQ(info64(buffer, 20, &type), 0x01080001u);
        EXPECT_EQ(type, INFO_DATATYPE_UINT64);
        const uint64_t frame = info64(buffer, 16, &type);
        EXPECT_GT(frame, lastFrame);
        lastFrame = frame;
        EXPECT_NE(info64(buffer, 3, &type), 0u);
        ASSERT_EQ(BufferPush(stream, buffer), 0);
    }

    ASSERT_EQ(StreamStop(stream), 0);
    EXPECT_EQ(device->feature("TLParamsLocked"), 0);
    EXPECT_EQ(device->events(), (std::vector<std::string>{"TLParamsLocked=1", "AcquisitionStart",
                                                          "AcquisitionStop", "TLParamsLocked=0"}));
    char open[128];
    std::snprintf(open, sizeof open, "open index=0 config= device=%p control=%p",
                  static_cast<void*>(&device->deviceToken_),
                  static_cast<void*>(&device->controlToken_));
    EXPECT_EQ(producer->log(), std::string(open) +
                                   "\nannounce format=17301505 width=64 height=16 -> 0\n"
                                   "start\nclose\n");

    // The stop closed the data stream and destroyed the buffers: a new stream is needed.
    EXPECT_EQ(StreamRun(stream), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(StreamStop(stream), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(StreamDelete(stream), 0);
}

TEST_P(StreamContract, RunWithNothingPushedStartsAndEveryPopTimesOut) {
    HwStream* stream = StreamNew(nullptr, nullptr, device.get());
    ASSERT_EQ(StreamRun(stream), 0);
    EXPECT_NE(lines(producer->log())
                  .find("\nannounce format=17301505 width=64 height=16 -> -1009\n"
                        "start\n"),
              std::string::npos)
        << producer->log();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(BufferPop(stream, 50), nullptr);
    EXPECT_EQ(StreamStop(stream), 0);
    StreamDelete(stream);
}

TEST_P(StreamContract, RunTwiceAndStopBeforeRunAreResourceInUse) {
    HwStream* stream = StreamNew(nullptr, nullptr, device.get());
    makeBuffers(stream);
    EXPECT_EQ(StreamStop(stream), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(device->events().empty());
    ASSERT_EQ(StreamRun(stream), 0);
    EXPECT_EQ(StreamRun(stream), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(device->events().size(), 2u) << "a refused run touches nothing";
    EXPECT_EQ(StreamStop(stream), 0);
    StreamDelete(stream);
}

TEST_P(StreamContract, FailedStartIsReturnedAndLeavesTheStreamIdle) {
    ScopedEnv fail("TESTCAM_START_STATUS", "-1019");
    HwStream* stream = StreamNew(nullptr, nullptr, device.get());
    makeBuffers(stream);
    EXPECT_EQ(StreamRun(stream), GC_ERR_INVALID_VALUE);
    EXPECT_TRUE(device->events().empty()) << "no parameter lock, no camera start";
    EXPECT_EQ(device->feature("TLParamsLocked"), 0);
    EXPECT_EQ(StreamStop(stream), GC_ERR_RESOURCE_IN_USE);
    StreamDelete(stream);
    EXPECT_NE(producer->log().find("close"), std::string::npos)
        << "deleting a stream that never ran still closes its data stream";
}

TEST_P(StreamContract, CameraStartStatusIsTheResultAndTheStreamRuns) {
    device->executeStatus["AcquisitionStart"] = GC_ERR_IO;
    HwStream* stream = StreamNew(nullptr, nullptr, device.get());
    makeBuffers(stream);
    EXPECT_EQ(StreamRun(stream), GC_ERR_IO);
    EXPECT_EQ(StreamRun(stream), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(StreamStop(stream), 0);
    StreamDelete(stream);
}

TEST_P(StreamContract, MissingFeaturesAreSkippedAndAnnouncedAsZero) {
    for (const char* name :
         {"Width", "PixelFormat", "TLParamsLocked", "AcquisitionStart", "AcquisitionStop"})
        device->remove(name);
    HwStream* stream = StreamNew(nullptr, nullptr, device.get());
    makeBuffers(stream);
    EXPECT_EQ(StreamRun(stream), 0);
    EXPECT_NE(producer->log().find("announce format=0 width=0 height=16 -> 0"), std::string::npos);
    EXPECT_EQ(StreamStop(stream), 0);
    EXPECT_TRUE(device->events().empty());
    StreamDelete(stream);
}

TEST_P(StreamContract, DeletingARunningStreamStopsItFirst) {
    HwStream* stream = StreamNew(nullptr, nullptr, device.get());
    makeBuffers(stream);
    ASSERT_EQ(StreamRun(stream), 0);
    HwBuffer* held = BufferPop(stream, 2000);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(BufferPush(stream, held), 0);
    StreamDelete(stream);
    EXPECT_EQ(device->events().back(), "TLParamsLocked=0");
    EXPECT_NE(producer->log().find("close"), std::string::npos);
}

// Frames reach the callback on the stream's own thread, which pushes them back; after the stop
// no callback runs any more.
TEST_P(StreamContract, CallbackThreadDeliversAndStops) {
    struct Seen {
        std::mutex mutex;
        std::condition_variable cond;
        int frames = 0;
        bool otherThread = true;
        std::thread::id caller = std::this_thread::get_id();
    } seen;
    auto callback = [](HwBuffer* buffer, void* context) {
        auto* s = static_cast<Seen*>(context);
        std::lock_guard<std::mutex> guard(s->mutex);
        ++s->frames;
        s->otherThread =
            s->otherThread && std::this_thread::get_id() != s->caller && buffer != nullptr;
        s->cond.notify_all();
    };
    ScopedEnv fast("TESTCAM_PERIOD_US", "2000");
    HwStream* stream = StreamNew(reinterpret_cast<void*>(+static_cast<StreamCallback>(callback)),
                                 &seen, device.get());
    makeBuffers(stream);
    ASSERT_EQ(StreamRun(stream), 0);
    {
        std::unique_lock<std::mutex> guard(seen.mutex);
        ASSERT_TRUE(seen.cond.wait_for(guard, 10s, [&] { return seen.frames >= 10; }))
            << "the callback thread re-pushes buffers, so frames keep coming";
        EXPECT_TRUE(seen.otherThread);
    }
    ASSERT_EQ(StreamStop(stream), 0);
    int afterStop;
    {
        std::lock_guard<std::mutex> guard(seen.mutex);
        afterStop = seen.frames;
    }
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> guard(seen.mutex);
        EXPECT_EQ(seen.frames, afterStop);
    }
    StreamDelete(stream);
}

// A callback that outlives the stop's bound is left to finish; the stop returns and nothing it
// still uses is freed under it.
TEST_P(StreamContract, CallbackBlockingPastTheBoundDoesNotHoldUpTheStop) {
    struct Slow {
        std::atomic<int> calls{0};
        std::atomic<bool> done{false};
    } slow;
    auto callback = [](HwBuffer* buffer, void* context) {
        auto* s = static_cast<Slow*>(context);
        if (s->calls++ == 0) {
            std::this_thread::sleep_for(2500ms);
            size_t size = 0;
            EXPECT_NE(BufferData(buffer, &size), nullptr); // the record is still alive
            s->done = true;
        }
    };
    HwStream* stream = StreamNew(reinterpret_cast<void*>(+static_cast<StreamCallback>(callback)),
                                 &slow, device.get());
    makeBuffers(stream);
    ASSERT_EQ(StreamRun(stream), 0);
    for (int i = 0; i < 500 && slow.calls == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(slow.calls.load(), 0);
    EXPECT_EQ(StreamStop(stream), 0);
    StreamDelete(stream);
    for (int i = 0; i < 500 && !slow.done; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(slow.done);
    std::this_thread::sleep_for(50ms); // let the released thread end
}

// A callback may stop its own stream: the stop cannot wait for the thread it runs on, and the
// loop ends without touching the buffer the stop destroyed.
TEST_P(StreamContract, CallbackMayStopItsOwnStream) {
    struct Self {
        HwStream* stream = nullptr;
        std::atomic<int> calls{0};
        std::atomic<int> status{1};
    } self;
    auto callback = [](HwBuffer*, void* context) {
        auto* s = static_cast<Self*>(context);
        if (s->calls++ == 0) s->status = StreamStop(s->stream);
    };
    self.stream = StreamNew(reinterpret_cast<void*>(+static_cast<StreamCallback>(callback)), &self,
                            device.get());
    makeBuffers(self.stream);
    ASSERT_EQ(StreamRun(self.stream), 0);
    for (int i = 0; i < 500 && self.status == 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(self.status.load(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_EQ(StreamStop(self.stream), GC_ERR_RESOURCE_IN_USE);
    StreamDelete(self.stream);
}

INSTANTIATE_TEST_SUITE_P(Models, StreamContract,
                         ::testing::Values(Model{"Queue", TESTCAM_QUEUE},
                                           Model{"Ring", TESTCAM_RING}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamNew, ChoosesTheClassByPortClass) {
    Producer producer(TESTCAM_QUEUE);
    ASSERT_TRUE(producer.loaded());
    const struct {
        int portClass;
        bool stream;
    } cases[] = {
        {1, true},  {4, true},   {8, true}, {16, true},
        {32, true}, {64, false}, {0, false}}; // 2 (GenTL) needs a GenTL table: tests/core/gentl
    for (const auto& c : cases) {
        FakeDevice device(producer.calls(), c.portClass);
        HwStream* stream = StreamNew(nullptr, nullptr, &device);
        EXPECT_EQ(stream != nullptr, c.stream) << "port class " << c.portClass;
        StreamDelete(stream);
    }
    EXPECT_EQ(StreamNew(nullptr, nullptr, nullptr), nullptr);
}

TEST(StreamNew, OnlyCameraLinkStreamsPassAConfigurationFile) {
    Producer producer(TESTCAM_QUEUE);
    for (int portClass : {TARSEL_PORT_CAMERALINK, TARSEL_PORT_USB3}) {
        producer.resetLog();
        FakeDevice device(producer.calls(), portClass, 3);
        device.configFile = "board0.cfg";
        StreamDelete(StreamNew(nullptr, nullptr, &device));
        const std::string expected = portClass == TARSEL_PORT_CAMERALINK
                                         ? "open index=3 config=board0.cfg "
                                         : "open index=3 config= ";
        EXPECT_EQ(producer.log().rfind(expected, 0), 0u) << producer.log();
    }
}

TEST(StreamProducter, RunsWithoutImagesAndKeepsItsBuffers) {
    FakeDevice device(nullptr, TARSEL_PORT_PRODUCTER);
    HwStream* stream = StreamNew(nullptr, nullptr, &device);
    ASSERT_NE(stream, nullptr);
    HwBuffer* owned = BufferNew(16, nullptr);
    EXPECT_EQ(BufferPush(stream, owned), 0);
    EXPECT_EQ(StreamRun(stream), 0);
    EXPECT_EQ(BufferPop(stream, 20), nullptr);
    EXPECT_EQ(BufferPop(stream, 0), nullptr);
    EXPECT_EQ(StreamStop(stream), 0);
    StreamDelete(stream); // frees the pushed buffer
    EXPECT_TRUE(device.events().empty());
}

TEST(Buffers, NullMemoryGivesAnOwnedBlockOfTheGivenSize) {
    HwBuffer* buffer = BufferNew(16, nullptr);
    ASSERT_NE(buffer, nullptr);
    size_t size = 0;
    auto* data = static_cast<uint8_t*>(BufferData(buffer, &size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 16u);
    std::memset(data, 0x5A, 16); // the whole block is writable
    EXPECT_EQ(BufferData(buffer, nullptr), data);
    // Only a stream frees buffer records.
    FakeDevice device(nullptr, TARSEL_PORT_PRODUCTER);
    HwStream* stream = StreamNew(nullptr, nullptr, &device);
    BufferPush(stream, buffer);
    StreamDelete(stream);

    EXPECT_EQ(BufferNew(-1, nullptr), nullptr);
    uint8_t block[4];
    EXPECT_EQ(BufferNew(-4, block), nullptr);
}

class BufferInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 16; ++i)
            payload[i] = static_cast<uint8_t>(0xA0 + i);
        buffer = BufferNew(16, payload);
        buffer->timestamp = 123456789;
        buffer->width = 640;
        buffer->height = 480;
        buffer->frameId = 42;
        buffer->pixelFormat = 0x01100003;
    }
    void TearDown() override {
        FakeDevice device(nullptr, TARSEL_PORT_PRODUCTER);
        HwStream* stream = StreamNew(nullptr, nullptr, &device);
        BufferPush(stream, buffer);
        StreamDelete(stream);
    }
    uint8_t payload[16];
    HwBuffer* buffer = nullptr;
};

TEST_F(BufferInfoTest, CommandTable) {
    const struct {
        int command;
        int type;
        uint64_t value;
    } cases[] = {{1, INFO_DATATYPE_SIZET, 16},   {3, INFO_DATATYPE_UINT64, 123456789},
                 {10, INFO_DATATYPE_SIZET, 640}, {11, INFO_DATATYPE_SIZET, 480},
                 {16, INFO_DATATYPE_UINT64, 42}, {20, INFO_DATATYPE_UINT64, 0x01100003}};
    for (const auto& c : cases) {
        int type = -1;
        uint64_t value = ~0ull;
        size_t size = sizeof value;
        EXPECT_EQ(GetBufferInfo(buffer, c.command, &type, &value, &size), 0) << c.command;
        EXPECT_EQ(type, c.type) << c.command;
        EXPECT_EQ(value, c.value) << c.command;
        EXPECT_EQ(size, 8u) << c.command;
    }
    for (int command : {2, 4, 9, 12, 21, -1}) {
        int type = -1;
        uint64_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GetBufferInfo(buffer, command, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(type, -1) << "the type is not written for command " << command;
    }
}

TEST_F(BufferInfoTest, TypeIsStoredBeforeTheSizeRules) {
    int type = 0;
    size_t size = 0;
    EXPECT_EQ(GetBufferInfo(buffer, 1, &type, nullptr, &size), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, INFO_DATATYPE_SIZET);

    type = 0;
    uint32_t small = 0xDEADBEEF;
    size = sizeof small;
    EXPECT_EQ(GetBufferInfo(buffer, 1, &type, &small, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(small, 0xDEADBEEFu);
    EXPECT_EQ(type, INFO_DATATYPE_SIZET);
}

TEST_F(BufferInfoTest, CommandZeroCopiesThePayloadItself) {
    int type = 0;
    size_t size = 0;
    EXPECT_EQ(GetBufferInfo(buffer, 0, &type, nullptr, &size), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(size, 16u) << "the payload size, not the size of an address";
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    uint8_t copy[20];
    std::memset(copy, 0xEE, sizeof copy);
    size = sizeof copy;
    EXPECT_EQ(GetBufferInfo(buffer, 0, &type, copy, &size), 0);
    EXPECT_EQ(std::memcmp(copy, payload, 16), 0);
    EXPECT_EQ(copy[16], 0xEE);
    size = 15;
    EXPECT_EQ(GetBufferInfo(buffer, 0, &type, copy, &size), GC_ERR_BUFFER_TOO_SMALL);
}

TEST(NullHandles, AreRefusedWithoutTouchingAnything) {
    EXPECT_EQ(StreamRun(nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(StreamStop(nullptr), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(StreamDelete(nullptr), 0);
    EXPECT_EQ(BufferPop(nullptr, 10), nullptr);
    uint8_t block[8];
    HwBuffer* buffer = BufferNew(8, block);
    EXPECT_EQ(BufferPush(nullptr, buffer), GC_ERR_NOT_INITIALIZED);
    size_t size = 99;
    EXPECT_EQ(BufferData(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    int type = -1;
    uint64_t value = 0;
    size = sizeof value;
    EXPECT_EQ(GetBufferInfo(nullptr, 1, &type, &value, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(type, -1);

    FakeDevice device(nullptr, TARSEL_PORT_PRODUCTER);
    HwStream* stream = StreamNew(nullptr, nullptr, &device);
    EXPECT_EQ(BufferPush(stream, nullptr), GC_ERR_INVALID_HANDLE);
    BufferPush(stream, buffer);
    StreamDelete(stream);
}

} // namespace
