// The tarsel subcommands features, get, set and xml against the register producer, run from a
// directory laid out like a deployment (bin/ with the tool, the library and vidcap.cti;
// Config/ with the description).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostdir.h"

using testsupport::RunResult;
using testsupport::TempDir;

namespace {

class ToolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        dir_->write("bin/.keep", "");
        dir_->write("Config/.keep", "");
        dir_->copyIn(TARSEL_TOOL, "bin/tarsel");
        dir_->copyIn(TARSEL_LIBRARY, "bin/libTarsel.so");
        dir_->copyIn(REGISTER_PRODUCER, "bin/vidcap.cti");
        dir_->copyIn(FIXTURE_DIR "/TestCam.xml", "Config/TestCam.xml");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static RunResult Tool(const std::vector<std::string>& args) {
        return testsupport::Run(dir_->path() + "/bin/tarsel", args,
                                {{"TARSEL_ENABLE_PRODUCERS", "vidcap.cti"},
                                 {"TARSEL_DEBUG", ""},
                                 {"TARSEL_SIMULATE", ""}});
    }

    static TempDir* dir_;
};

TempDir* ToolTest::dir_ = nullptr;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

TEST_F(ToolTest, FeaturesListsTheWalkWithoutLibraryTraces) {
    const RunResult r = Tool({"features", "regcam-0"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Category\tRoot\tRoot\tRO\tBeginner\t");
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("Integer\tWidth\tWidth\tRW\tBeginner\t64"));
    EXPECT_TRUE(has("Integer\tHeight\tHeight\tRW\tBeginner\t0x30"));
    EXPECT_TRUE(has("Enumeration\tPixelFormat\tPixel Format\tRW\tBeginner\tMono 8"));
    EXPECT_TRUE(has("Float\tGain\tGain\tRW\tBeginner\t1"));
    EXPECT_TRUE(has("Boolean\tReverseX\tReverseX\tRW\tBeginner\tfalse"));
    EXPECT_TRUE(has("String\tDeviceUserID\tDevice User ID\tRW\tBeginner\tcam"));
    EXPECT_TRUE(has("Integer\tDeviceTemperature\tDevice Temperature\tRO\tExpert\t40"));
    EXPECT_TRUE(has("Register\tLUTReg\tLUTReg\tRW\tBeginner\t0000000000000000"));
    EXPECT_TRUE(has("Command\tUserSetLoad\tUserSetLoad\tRW\tBeginner\t(command)"));
    EXPECT_TRUE(has("Integer\tTLParamsLocked\tTLParamsLocked\tRW\tInvisible\t0"));
    EXPECT_EQ(r.out.find("destroy feature"), std::string::npos);
    EXPECT_EQ(r.out.find("CxpValue"), std::string::npos);
}

TEST_F(ToolTest, GetAndSet) {
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        std::string out;
        std::string err; // part of standard error
    };
    const std::vector<Case> cases = {
        {{"get", "0", "Gain"}, 0, "1\n", ""},
        {{"get", "regcam-1", "PixelFormat"}, 0, "Mono 8\n", ""},
        {{"set", "0", "Width", "107"}, 0, "100\n", ""},
        {{"set", "0", "Width", "0x20"}, 0, "28\n", ""},
        {{"set", "0", "Width", "500"}, 1, "", "outside the feature's range"},
        {{"set", "0", "Width", "wide"}, 1, "", "not a value"},
        {{"set", "0", "Gain", "2.25"}, 0, "2.25\n", ""},
        {{"set", "0", "Gain", "3.5"}, 1, "", "outside the feature's range"},
        {{"set", "0", "ReverseX", "true"}, 0, "true\n", ""},
        {{"set", "0", "PixelFormat", "Mono 12"}, 0, "Mono 12\n", ""},
        {{"set", "0", "PixelFormat", "mono10"}, 0, "Mono 10\n", ""},
        {{"set", "0", "PixelFormat", "4"}, 0, "BGR 8\n", ""},
        {{"set", "0", "PixelFormat", "5"}, 1, "", "invalid parameter"},
        {{"set", "0", "DeviceUserID", "hello"}, 0, "hello\n", ""},
        {{"set", "0", "DeviceUserID", "a text of twenty bytes"}, 1, "", "too long"},
        {{"set", "0", "LUTReg", "0102"}, 0, "0102000000000000\n", ""},
        {{"set", "0", "UserSetLoad"}, 0, "", ""},
        {{"set", "0", "StuckCommand"}, 1, "", "timed out"},
        {{"set", "0", "DeviceTemperature", "3"}, 1, "", "access denied"},
        {{"get", "0", "NoSuchFeature"}, 1, "", "no feature 'NoSuchFeature'"},
        {{"get", "9", "Width"}, 1, "", "no device with index 9"},
        {{"get", "regcam", "Width"}, 1, "", "no such device"},
        {{"get", "0"}, 1, "", "usage"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const RunResult r = Tool(c.args);
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(ToolTest, XmlPrintsTheDescription) {
    std::ifstream in(FIXTURE_DIR "/TestCam.xml", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string expected;
    for (char c : s.str())
        if (c != '\r' && c != '\n') expected += c;
    const RunResult r = Tool({"xml", "0"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, expected + "\n");
}

// Text from a device with tabs, line breaks and other control characters in it: in names (the
// device list), display names, string values and enumeration entries (the description).
class DeviceTextTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        dir_->write("bin/.keep", "");
        dir_->copyIn(TARSEL_TOOL, "bin/tarsel");
        dir_->copyIn(TARSEL_LIBRARY, "bin/libTarsel.so");
        dir_->copyIn(REGISTER_PRODUCER, "bin/vidcap.cti");
        dir_->copyIn(SCRIPTED_PRODUCER, "bin/usbcam.cti");
        std::ifstream in(FIXTURE_DIR "/TestCam.xml", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string xml = text.str();
        const std::pair<std::string, std::string> forgeries[] = {
            {"<DisplayName>Device User ID</DisplayName>",
             "<DisplayName>Device\tUser&#10;ID</DisplayName>"},
            {"<DisplayName>Mono 8</DisplayName>", "<DisplayName>Mono&#13;8&#27;[2J</DisplayName>"},
            {"<pFeature>FanSpeed</pFeature>",
             "<pFeature>FanSpeed</pFeature><pFeature>Forged</pFeature>"},
            {"</RegisterDescription>",
             "<String Name=\"Forged\"><Value>a&#9;b&#10;Integer&#9;Fake&#127;</Value></String>"
             "</RegisterDescription>"},
        };
        for (const auto& [from, to] : forgeries) {
            const size_t at = xml.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            xml.replace(at, from.size(), to);
        }
        dir_->write("Config/TestCam.xml", xml);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static RunResult Tool(const std::vector<std::string>& args) {
        return testsupport::Run(dir_->path() + "/bin/tarsel", args,
                                {{"TARSEL_ENABLE_PRODUCERS", "vidcap.cti"},
                                 {"TARSEL_DEBUG", ""},
                                 {"TARSEL_SIMULATE", ""},
                                 {"SCRIPT_usbcam_cti", "count=1 name=Cam%09Name%0A9%09forged%1B"}});
    }
    static size_t Tabs(const std::string& line) {
        return static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
    }

    static TempDir* dir_;
};

TempDir* DeviceTextTool::dir_ = nullptr;

TEST_F(DeviceTextTool, ListKeepsOneRowPerDevice) {
    const RunResult r = Tool({"list"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0\tCam?Name?9?forged?\t0x1001\t8"),
              lines.end())
        << r.out;
    for (const std::string& line : lines) {
        if (Tabs(line) > 0) {
            EXPECT_EQ(Tabs(line), 3u) << line;
        }
    }
}

TEST_F(DeviceTextTool, FeaturesGetAndSetKeepTheirColumnsAndLines) {
    RunResult r = Tool({"features", "regcam-0"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("String\tDeviceUserID\tDevice?User?ID\tRW\tBeginner\tcam")) << r.out;
    EXPECT_TRUE(has("Enumeration\tPixelFormat\tPixel Format\tRW\tBeginner\tMono?8?[2J")) << r.out;
    EXPECT_TRUE(has("String\tForged\tForged\tRW\tBeginner\ta?b?Integer?Fake?")) << r.out;
    for (const std::string& line : lines)
        EXPECT_EQ(Tabs(line), 5u) << line;

    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"get", "regcam-0", "Forged"}, "a?b?Integer?Fake?\n"},
        {{"get", "regcam-0", "PixelFormat"}, "Mono?8?[2J\n"},
        {{"set", "regcam-0", "DeviceUserID", "x\ty\nz\x7F"}, "x?y?z?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        r = Tool(c.args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(DeviceTextTool, XmlPrintsTheDescriptionAsItIs) {
    const RunResult r = Tool({"xml", "regcam-0"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("<DisplayName>Device\tUser&#10;ID</DisplayName>"), std::string::npos);
}

} // namespace
