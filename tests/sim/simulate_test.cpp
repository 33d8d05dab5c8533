#include "sim/simulate.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct ParseCase {
    const char* text;
    std::vector<std::pair<std::string, int>> expected;
};

class ParseSimulateTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseSimulateTest, ListsTheTransportsAsked) {
    auto parsed = sim::ParseSimulate(GetParam().text);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& t : parsed)
        got.emplace_back(t.name, t.count);
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ParseSimulateTest,
                         testing::Values(ParseCase{"", {}}, ParseCase{"usb3", {{"usb3", 1}}},
                                         ParseCase{"usb3:2", {{"usb3", 2}}},
                                         ParseCase{"usb3:2,cl", {{"usb3", 2}, {"cl", 1}}},
                                         ParseCase{" USB3:3  cl:1 ", {{"usb3", 3}, {"cl", 1}}},
                                         // Malformed counts are skipped rather than guessed.
                                         ParseCase{"usb3:0,usb3:x,usb3:99,usb3:2x,:2", {}},
                                         ParseCase{",,usb3,,", {{"usb3", 1}}}));

TEST(SimulatedDeviceCount, ReadsTheEnvironment) {
    unsetenv("TARSEL_SIMULATE");
    EXPECT_EQ(sim::SimulatedDeviceCount("usb3"), 0);
    setenv("TARSEL_SIMULATE", "cl,usb3:2", 1);
    EXPECT_EQ(sim::SimulatedDeviceCount("usb3"), 2);
    EXPECT_EQ(sim::SimulatedDeviceCount("cl"), 1);
    EXPECT_EQ(sim::SimulatedDeviceCount("gige"), 0);
    setenv("TARSEL_SIMULATE", "usb3:10 usb3:10", 1);
    EXPECT_EQ(sim::SimulatedDeviceCount("usb3"), 16);
    unsetenv("TARSEL_SIMULATE");
}

} // namespace
