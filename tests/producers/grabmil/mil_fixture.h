// Boards of the Matrox vendor for the tests, and the facade's entry points by ordinal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hostdir.h"
#include "sdk/grabber/board.h"
#include "sdk/grabber/mil/mil.h"

namespace miltest {

using namespace std::chrono_literals;

template <typename Fn> Fn Entry(int ordinal) {
    return reinterpret_cast<Fn>(mil::ResolveOrdinal(ordinal));
}

struct BoardCase {
    std::string name;
    uint32_t comPort = 0;
    uint32_t channels = 1;
};

inline void SetBoards(const std::vector<BoardCase>& cases) {
    std::vector<grabber::BoardInfo> boards;
    for (const BoardCase& c : cases) {
        grabber::BoardInfo board;
        board.name = c.name;
        board.comPort = c.comPort;
        board.channels = c.channels;
        board.cable = grabber::testing::PatternCable(10ms);
        boards.push_back(board);
    }
    grabber::testing::SetBoards(grabber::Vendor::Mil, boards);
}

// Two boards with a pattern camera each and a 64 x 8, 8-bit configuration file. Every test ends
// with nothing of the facade left allocated.
class MilBoards : public ::testing::Test {
protected:
    static constexpr uint64_t kWidth = 64, kHeight = 8, kFrame = kWidth * kHeight;

    void SetUp() override {
        SetBoards({{"Matrox board 0", 1, 1}, {"Matrox board 1", 2, 2}});
        dir.write("small.dcf", "[Image]\nWidth=64\nHeight=8\nBitsPerPixel=8\n");
        config = dir.path() + "/small.dcf";
    }
    void TearDown() override {
        const mil::testing::LiveCount live = mil::testing::Live();
        EXPECT_EQ(live.applications, 0u);
        EXPECT_EQ(live.systems, 0u);
        EXPECT_EQ(live.digitizers, 0u);
        EXPECT_EQ(live.images, 0u);
        grabber::testing::ResetBoards();
    }

    testsupport::TempDir dir;
    std::string config;
};

} // namespace miltest
