// The tarsel subcommands features, get, set and xml against the register producer, run from a
// directory laid out like a deployment (bin/ with the tool, the library and vidcap.cti;
// Config/ with the description).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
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

} // namespace
