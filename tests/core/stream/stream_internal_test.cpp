// Stream internals: the state table, the list layout and moves, the shared plug-in helpers of both
// buffer models, and the event record of the test plug-ins.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/stream/hwbuffer.h"
#include "core/stream/hwstream.h"
#include "fake_device.h"
#include "hwcommon.h"

using streamtest::FakeDevice;
using streamtest::Producer;

namespace {

using Custom = HwStreamCustom<tarsel::CustomPort>;

TEST(StreamState, OneCheckForEveryTransition) {
    using S = Custom::State;
    using O = Custom::Op;
    const struct {
        S state;
        O op;
        int status;
    } cases[] = {
        {S::Idle, O::Run, 0},
        {S::Running, O::Run, GC_ERR_RESOURCE_IN_USE},
        {S::Closed, O::Run, GC_ERR_NOT_INITIALIZED}, // a stopped producer stream never runs again
        {S::Idle, O::Stop, GC_ERR_RESOURCE_IN_USE},
        {S::Running, O::Stop, 0},
        {S::Closed, O::Stop, GC_ERR_RESOURCE_IN_USE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Custom::Check(c.state, c.op), c.status)
            << static_cast<int>(c.state) << "/" << static_cast<int>(c.op);
}

// A stream record to run the plug-in helpers on (a stream without a source touches nothing).
struct Lists {
    FakeDevice device{nullptr, TARSEL_PORT_PRODUCTER};
    std::unique_ptr<HwStream> stream{tarsel::NewStream(&device, nullptr, nullptr)};
    std::vector<std::unique_ptr<HwBuffer>> buffers;

    HwBuffer* make() {
        buffers.push_back(std::make_unique<HwBuffer>());
        buffers.back()->external = 1; // no payload
        return buffers.back().get();
    }
    // The lists are emptied before the stream goes, so that it frees nothing owned here.
    ~Lists() {
        while (hwcommon::RemoveFirst(stream->queued)) {
        }
        while (hwcommon::RemoveFirst(stream->announced)) {
        }
    }
    static std::vector<HwBuffer*> contents(HwDList<HwBuffer*>& list) {
        std::vector<HwBuffer*> out;
        for (auto* n = list.sentinel.next; n != &list.sentinel; n = n->next)
            out.push_back(n->value);
        return out;
    }
};

TEST(BufferList, NodeLayoutAndMovesOfBothSides) {
    static_assert(sizeof(HwDListNode<HwBuffer*>) == 24);
    Lists l;
    auto& list = l.stream->announced;
    EXPECT_EQ(list.sentinel.next, &list.sentinel);
    EXPECT_EQ(list.sentinel.prev, &list.sentinel);
    EXPECT_EQ(list.front(), nullptr);
    EXPECT_EQ(hwcommon::RemoveFirst(list), nullptr);
    EXPECT_EQ(hwlist::RemoveFirst(list), nullptr);

    HwBuffer *a = l.make(), *b = l.make(), *c = l.make();
    hwlist::Append(list, a);   // as the core calls it
    hwcommon::Append(list, b); // as the plug-ins spell it
    hwlist::Append(list, c);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.front(), a);
    EXPECT_EQ(list.back(), c);
    EXPECT_EQ(list.sentinel.next->next->value, b);
    EXPECT_EQ(list.sentinel.prev->prev->value, b);
    EXPECT_TRUE(hwlist::Contains(list, b));

    EXPECT_EQ(hwcommon::RemoveFirst(list), a);
    EXPECT_EQ(hwlist::RemoveFirst(list), b);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.sentinel.next, list.sentinel.prev);
    EXPECT_FALSE(hwlist::Contains(list, a));
}

// Moves on one list while another thread holds the other list's lock: each move takes only its
// own list's lock (a move that took both would wait here), and a list without a lock is used
// unguarded.
TEST(BufferList, MovesTakeOnlyTheirOwnListsLock) {
    Lists l;
    HwStream& s = *l.stream;
    HwBuffer *a = l.make(), *b = l.make();
    std::promise<void> held, release;
    std::thread holder([&] {
        std::lock_guard<HwCriticalSection> guard(*s.queued.lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto moves = std::async(std::launch::async, [&] {
        hwlist::Append(s.announced, a);
        hwlist::Append(s.announced, b);
        const bool found = hwlist::Contains(s.announced, b);
        HwBuffer* first = hwlist::RemoveFirst(s.announced);
        return found && first == a && hwlist::Count(s.announced) == 1;
    });
    const bool done = moves.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    holder.join();
    EXPECT_TRUE(done) << "a move on announced waited for queued's lock";
    EXPECT_TRUE(moves.get());

    HwCriticalSection* lock = s.queued.lock;
    s.queued.lock = nullptr;
    hwlist::Append(s.queued, a);
    EXPECT_EQ(hwlist::Count(s.queued), 1u);
    EXPECT_TRUE(hwlist::Contains(s.queued, a));
    EXPECT_EQ(hwlist::RemoveFirst(s.queued), a);
    s.queued.lock = lock;
}

TEST(QueueModel, AnnounceNumbersInPushOrderAndRenumbersAfterHandOut) {
    Lists l;
    HwStream& s = *l.stream;
    {
        HwLockGuard guard(*s.counterLock);
        s.frameCounter = 5;
    }
    EXPECT_EQ(hwcommon::QueueAnnounce(&s, 1, 2, 3), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(hwcommon::FrameCounter(&s), 5) << "a refused announce changes nothing";

    HwBuffer *b0 = l.make(), *b1 = l.make(), *b2 = l.make();
    for (HwBuffer* b : {b0, b1, b2})
        hwcommon::Append(s.announced, b);
    ASSERT_EQ(hwcommon::QueueAnnounce(&s, 0x01080001, 640, 480), 0);
    EXPECT_EQ(hwcommon::FrameCounter(&s), 0);
    EXPECT_TRUE(s.announced.empty());
    ASSERT_EQ(Lists::contents(s.queued), (std::vector<HwBuffer*>{b0, b1, b2}));
    for (int i = 0; i < 3; ++i) {
        HwBuffer* b = Lists::contents(s.queued)[i];
        EXPECT_EQ(b->index, i);
        EXPECT_EQ(b->handle, reinterpret_cast<uintptr_t>(b));
        EXPECT_EQ(b->pixelFormat, 0x01080001u);
        EXPECT_EQ(b->width, 640u);
        EXPECT_EQ(b->height, 480u);
    }

    // Two buffers handed out and pushed back in the other order, and one new push.
    EXPECT_EQ(hwcommon::RemoveFirst(s.queued), b0);
    EXPECT_EQ(hwcommon::RemoveFirst(s.queued), b1);
    EXPECT_EQ(hwcommon::QueueBuffer(&s, b1), 0);
    EXPECT_EQ(hwcommon::QueueBuffer(&s, b0), 0);
    HwBuffer* fresh = l.make();
    hwcommon::Append(s.announced, fresh); // where the core's push keeps a new buffer
    EXPECT_EQ(hwcommon::QueueBuffer(&s, fresh), 0) << "accepted and ignored";
    ASSERT_EQ(Lists::contents(s.queued), (std::vector<HwBuffer*>{b2, b1, b0}));

    ASSERT_EQ(hwcommon::QueueAnnounce(&s, 0x01100003, 8, 4), 0);
    const std::vector<HwBuffer*> order{fresh, b2, b1, b0};
    ASSERT_EQ(Lists::contents(s.queued), order);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(order[i]->index, i);
        EXPECT_EQ(order[i]->pixelFormat, 0x01100003u);
    }
}

TEST(QueueModel, QueueChecks) {
    Lists l;
    HwBuffer* b = l.make();
    EXPECT_EQ(hwcommon::QueueBuffer(nullptr, b), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(hwcommon::QueueBuffer(l.stream.get(), nullptr), 0);
    EXPECT_EQ(hwcommon::QueueBuffer(l.stream.get(), b), 0);
    EXPECT_TRUE(l.stream->queued.empty()) << "a buffer with handle 0 is ignored";
    b->handle = 1;
    b->index = -1;
    EXPECT_EQ(hwcommon::QueueBuffer(l.stream.get(), b), GC_ERR_INVALID_PARAMETER);
    b->index = int64_t{1} << 32; // compared as 32-bit: 0
    EXPECT_EQ(hwcommon::QueueBuffer(l.stream.get(), b), 0);
    EXPECT_EQ(l.stream->queued.size(), 1u);
}

TEST(RingModel, AnnounceNumbersTheRingAndFindWalksIt) {
    Lists l;
    HwStream& s = *l.stream;
    EXPECT_EQ(hwcommon::RingAnnounce(&s, 1, 2, 3), GC_ERR_INVALID_PARAMETER);
    HwBuffer *b0 = l.make(), *b1 = l.make(), *b2 = l.make();
    for (HwBuffer* b : {b0, b1, b2})
        hwcommon::Append(s.announced, b);
    std::vector<std::pair<HwBuffer*, int64_t>> registered;
    ASSERT_EQ(hwcommon::RingAnnounce(&s, 17, 32, 8,
                                     [&](HwBuffer& b, int64_t i) {
                                         b.handle = 1000 + static_cast<uintptr_t>(i);
                                         registered.emplace_back(&b, i);
                                     }),
              0);
    EXPECT_EQ(registered, (std::vector<std::pair<HwBuffer*, int64_t>>{{b0, 0}, {b1, 1}, {b2, 2}}));
    EXPECT_EQ(Lists::contents(s.announced), (std::vector<HwBuffer*>{b0, b1, b2}));
    EXPECT_TRUE(s.queued.empty());
    EXPECT_EQ(b2->handle, 1002u);
    EXPECT_EQ(b1->width, 32u);
    EXPECT_EQ(hwcommon::RingFind(&s, 1), b1);
    EXPECT_EQ(hwcommon::RingFind(&s, (int64_t{1} << 32) | 2), b2) << "compared as 32-bit";
    EXPECT_EQ(hwcommon::RingFind(&s, 3), nullptr);
    EXPECT_EQ(hwcommon::RingFind(&s, -1), nullptr);
}

class ProducerStream : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        producer = std::make_unique<Producer>(GetParam());
        ASSERT_TRUE(producer->loaded());
        device = std::make_unique<FakeDevice>(producer->calls(), TARSEL_PORT_CUSTOM);
        stream.reset(tarsel::NewStream(device.get(), nullptr, nullptr));
        ASSERT_NE(stream, nullptr);
    }
    std::unique_ptr<Producer> producer;
    std::unique_ptr<FakeDevice> device;
    std::unique_ptr<HwStream> stream;
};

TEST_P(ProducerStream, EventRecordSizes) {
    uint8_t memory[64 * 16];
    stream->Push(tarsel::NewBuffer(sizeof memory, memory));
    ASSERT_EQ(stream->Run(), 0);
    auto eventGetData = producer->calls()->HWEventGetData;
    const struct {
        size_t size;
        bool accepted;
    } cases[] = {{0, false}, {8, false}, {15, false}, {16, true}, {24, true}, {32, false}};
    for (const auto& c : cases) {
        uint8_t record[40];
        std::memset(record, 0xAB, sizeof record);
        size_t size = c.size;
        const int status = eventGetData(stream.get(), record, &size, 2000);
        if (!c.accepted) {
            EXPECT_EQ(status, GC_ERR_NOT_INITIALIZED) << c.size;
            continue;
        }
        ASSERT_EQ(status, 0) << c.size;
        HwEventRecord words;
        std::memcpy(&words, record, sizeof words);
        ASSERT_NE(words.buffer, nullptr);
        EXPECT_EQ(words.handle, words.buffer->handle);
        EXPECT_EQ(words.buffer->data, memory);
        for (size_t i = 16; i < sizeof record; ++i)
            ASSERT_EQ(record[i], 0xAB) << "only 16 bytes are written (size " << c.size << ")";
        stream->Push(words.buffer);
    }
    EXPECT_EQ(eventGetData(nullptr, nullptr, nullptr, 0), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(stream->Stop(), 0);
}

TEST_P(ProducerStream, PushKeepsAnUnannouncedBufferOnce) {
    HwBuffer* buffer = tarsel::NewBuffer(8, nullptr);
    stream->Push(buffer);
    stream->Push(buffer);
    EXPECT_EQ(stream->announced.size(), 1u);
    stream->Push(nullptr);
    EXPECT_EQ(stream->announced.size(), 1u);
}

TEST_P(ProducerStream, StopDestroysEveryBufferAndResetsTheCounter) {
    for (int i = 0; i < 3; ++i)
        stream->Push(tarsel::NewBuffer(64 * 16, nullptr));
    ASSERT_EQ(stream->Run(), 0);
    HwBuffer* popped = stream->Pop(2000);
    ASSERT_NE(popped, nullptr);
    stream->Push(popped);
    EXPECT_EQ(stream->Stop(), 0);
    EXPECT_TRUE(stream->queued.empty());
    EXPECT_TRUE(stream->announced.empty());
    EXPECT_EQ(hwcommon::FrameCounter(stream.get()), 0);
    EXPECT_EQ(stream->running, 0);
    EXPECT_EQ(stream->producerHandle, nullptr) << "the plug-in released its objects";
}

INSTANTIATE_TEST_SUITE_P(Models, ProducerStream, ::testing::Values(TESTCAM_QUEUE, TESTCAM_RING));

} // namespace
