// The board SDK layer under grabacap.cti: handles and channels, the information numbers and
// their ring slots, what applying needs, and the buffer numbers its frame-end events carry.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "hostdir.h"
#include "sdk/grabber/acap/acap.h"
#include "sdk/grabber/board.h"

namespace {

using namespace std::chrono_literals;

uint32_t LastCommon() {
    acap::ErrorInfo error;
    acap::GetLastError(&error);
    return error.common;
}

class AcapTest : public ::testing::Test {
protected:
    void SetUp() override {
        grabber::BoardInfo info;
        info.name = "AVALDATA board 0";
        info.channels = 2;
        info.cable = grabber::testing::PatternCable(1ms);
        grabber::testing::SetBoards(grabber::Vendor::Acap, {info});
        dir.write("small.ini", "Width=16\nHeight=2\n");
        config = dir.path() + "/small.ini";
        board = acap::OpenBoard("AVALDATA board 0", 0, 1);
        ASSERT_NE(board, nullptr);
    }
    void TearDown() override {
        if (board) {
            EXPECT_TRUE(acap::CloseBoard(board));
        }
        grabber::testing::ResetBoards();
        EXPECT_EQ(acap::testing::OpenBoards(), 0);
    }
    // A configured channel with a ring of n slots over `memory`.
    void Ring(size_t n) {
        ASSERT_TRUE(acap::SelectConfigFile(board, 1, config.c_str()));
        memory.assign(n, std::vector<uint8_t>(32));
        ASSERT_TRUE(acap::SetInfo(board, 1, acap::kInfoRingSize, n));
        for (size_t s = 1; s <= n; ++s)
            ASSERT_TRUE(acap::SetInfo(board, 1, acap::kInfoBufferAddress,
                                      reinterpret_cast<uintptr_t>(memory[s - 1].data()),
                                      static_cast<int>(s)));
    }

    testsupport::TempDir dir;
    std::string config;
    acap::Board board = nullptr;
    std::vector<std::vector<uint8_t>> memory;
};

TEST_F(AcapTest, BoardsOpenByIndexNameAndChannelFromOne) {
    acap::BoardInfo info;
    ASSERT_TRUE(acap::GetBoardInfo(&info));
    ASSERT_EQ(info.count, 1);
    EXPECT_STREQ(info.boards[0].name, "AVALDATA board 0");
    EXPECT_EQ(info.boards[0].channels, 2);
    struct Case {
        const char* name;
        int index, channel;
        uint32_t common; // 0: opens
    };
    const Case cases[] = {{nullptr, 0, 2, 0},
                          {"AVALDATA board 0", 0, 0, acap::kErrInvalidChannel},
                          {"AVALDATA board 0", 0, 3, acap::kErrInvalidChannel},
                          {"another board", 0, 1, acap::kErrNoBoard},
                          {nullptr, 1, 1, acap::kErrNoBoard}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "/" << c.channel);
        acap::Board other = acap::OpenBoard(c.name, c.index, c.channel);
        EXPECT_EQ(other != nullptr, c.common == 0);
        if (other) {
            EXPECT_TRUE(acap::CloseBoard(other));
        } else {
            EXPECT_EQ(LastCommon(), c.common);
        }
    }
    uint64_t value = 0;
    EXPECT_FALSE(acap::GetInfo(board, 2, acap::kInfoWidth, &value)) << "opened on channel 1";
    EXPECT_EQ(LastCommon(), acap::kErrInvalidChannel);
    ASSERT_TRUE(acap::CloseBoard(board));
    EXPECT_FALSE(acap::GetInfo(board, 1, acap::kInfoWidth, &value)) << "a closed handle";
    EXPECT_EQ(LastCommon(), acap::kErrInvalidHandle);
    EXPECT_FALSE(acap::CloseBoard(board));
    board = nullptr;
}

TEST_F(AcapTest, InformationNumbersAndOneBasedSlots) {
    ASSERT_TRUE(acap::SelectConfigFile(board, 1, config.c_str()));
    ASSERT_TRUE(acap::SetInfo(board, 1, acap::kInfoRingSize, 3));
    struct Case {
        int32_t number;
        uint64_t value;
        int slot;
        uint32_t common; // 0: accepted
    };
    const Case cases[] = {
        {acap::kInfoBufferAddress, 0x1000, 1, 0},
        {acap::kInfoBufferAddress, 0x3000, 3, 0},
        {acap::kInfoBufferAddress, 0x4000, 4, acap::kErrInvalidValue}, // past the ring
        {acap::kInfoBufferAddress, 0x1000, -1, acap::kErrInvalidValue},
        {acap::kInfoBufferAddress, 0x1000, 0, acap::kErrInvalidValue}, // slot 0 only clears
        {acap::kInfoBitsPerPixel, 16, 0, acap::kErrInvalidNumber},     // read only
        {4000, 1, 0, acap::kErrInvalidNumber},
        {acap::kInfoRingSize, acap::kMaxRingSize + 1, 0, acap::kErrInvalidValue},
        {acap::kInfoOffsetX, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " slot " << c.slot);
        EXPECT_EQ(acap::SetInfo(board, 1, c.number, c.value, c.slot), c.common == 0);
        if (c.common) {
            EXPECT_EQ(LastCommon(), c.common);
            continue;
        }
        uint64_t value = 0;
        EXPECT_TRUE(acap::GetInfo(board, 1, c.number, &value, c.slot));
        EXPECT_EQ(value, c.value);
    }
    uint64_t value = 1;
    EXPECT_TRUE(acap::GetInfo(board, 1, acap::kInfoBitsPerPixel, &value));
    EXPECT_EQ(value, 8u) << "the configuration's default depth";
    ASSERT_TRUE(acap::SetInfo(board, 1, acap::kInfoBufferAddress, 0, 0));
    for (int slot = 1; slot <= 3; ++slot) {
        EXPECT_TRUE(acap::GetInfo(board, 1, acap::kInfoBufferAddress, &value, slot));
        EXPECT_EQ(value, 0u) << "slot 0 cleared slot " << slot;
    }
}

TEST_F(AcapTest, ApplyingNeedsAConfigurationAFullRingAndAWindow) {
    EXPECT_FALSE(acap::ApplyParameters(board, 1));
    EXPECT_EQ(LastCommon(), acap::kErrNotReady) << "no configuration";
    Ring(2);
    ASSERT_TRUE(acap::SetInfo(board, 1, acap::kInfoBufferAddress, 0, 2));
    EXPECT_FALSE(acap::ApplyParameters(board, 1));
    acap::ErrorInfo error;
    acap::GetLastError(&error);
    EXPECT_EQ(error.common, acap::kErrNotReady);
    EXPECT_EQ(error.extend, 2u) << "the empty slot";
    EXPECT_STREQ(error.function, "ApplyParameters");
    Ring(2);
    ASSERT_TRUE(acap::SetInfo(board, 1, acap::kInfoWidth, 0));
    EXPECT_FALSE(acap::ApplyParameters(board, 1));
    EXPECT_EQ(LastCommon(), acap::kErrInvalidValue);
    ASSERT_TRUE(acap::SelectConfigFile(board, 1, config.c_str())) << "back to the file's width";
    EXPECT_TRUE(acap::ApplyParameters(board, 1));
}

// Frame ends name the slot just filled, the last slot as 0: with the board's frame count f
// from 1, slot ((f - 1) mod n) + 1, reported as f mod n.
TEST_F(AcapTest, FrameEndsCountFramesAndWrapTheBufferNumberAtTheRingSize) {
    constexpr size_t n = 3;
    constexpr uint64_t frames = 7;
    Ring(n);
    ASSERT_TRUE(acap::ApplyParameters(board, 1));
    struct Seen {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<std::pair<uint64_t, int32_t>> events;
    } seen;
    ASSERT_TRUE(acap::RegisterEvent(
        board, 1, acap::kEventFrameEnd,
        [](acap::Board, int channel, uint32_t event, uint64_t frameCount, int32_t bufferNumber,
           void* context) {
            auto* s = static_cast<Seen*>(context);
            EXPECT_EQ(channel, 1);
            EXPECT_EQ(event, acap::kEventFrameEnd);
            std::lock_guard lock(s->mutex);
            s->events.emplace_back(frameCount, bufferNumber);
            s->done.notify_all();
        },
        &seen));
    ASSERT_TRUE(acap::StartGrab(board, 1, frames));
    {
        std::unique_lock lock(seen.mutex);
        ASSERT_TRUE(seen.done.wait_for(lock, 10s, [&] { return seen.events.size() >= frames; }));
    }
    ASSERT_TRUE(acap::StopGrab(board, 1));
    ASSERT_EQ(seen.events.size(), frames);
    for (uint64_t k = 0; k < frames; ++k) {
        EXPECT_EQ(seen.events[k].first, k + 1);
        EXPECT_EQ(seen.events[k].second, static_cast<int32_t>((k + 1) % n));
    }
    for (size_t s = 0; s < n; ++s)
        EXPECT_EQ(memory[s][0], memory[s][31]) << "slot " << s + 1 << " was written whole";
}

} // namespace
