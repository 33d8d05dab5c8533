// The tarsel subcommands features, get, set and xml against the register producer, run from a
// directory laid out like a deployment (bin/ with the tool, the library and vidcap.cti;
// Config/ with the description); and the tool on the simulated USB3 camera (usbcam.cti).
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
        dir_->installTool(TARSEL_TOOL, TARSEL_LIBRARY);
        dir_->write("Config/.keep", "");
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
    EXPECT_TRUE(has("Register\tLUTReg\tLUTReg\tRW\tBeginner\t8 bytes: 00 00 00 00 00 00 00 00"));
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
        {{"set", "0", "Width", "500"},
         1,
         "",
         "set Width: value 500 outside the feature's range 4 to 200 in steps of 8"},
        {{"set", "0", "Width", "-0x10"},
         1,
         "",
         "value -0x10 outside the feature's range 4 to 200 in steps of 8"},
        {{"set", "0", "Width", "wide"}, 1, "", "not a value"},
        {{"set", "0", "Gain", "2.25"}, 0, "2.25\n", ""},
        {{"set", "0", "Gain", "3.5"}, 1, "", "value 3.5 outside the feature's range 0 to 3\n"},
        {{"set", "0", "Height", "0"}, 1, "", "value 0 outside the feature's range 1 to 100000\n"},
        {{"set", "0", "ReverseX", "true"}, 0, "true\n", ""},
        {{"set", "0", "PixelFormat", "Mono 12"}, 0, "Mono 12\n", ""},
        {{"set", "0", "PixelFormat", "mono10"}, 0, "Mono 10\n", ""},
        {{"set", "0", "PixelFormat", "4"}, 0, "BGR 8\n", ""},
        {{"set", "0", "PixelFormat", "5"}, 1, "", "invalid parameter"},
        {{"set", "0", "DeviceUserID", "hello"}, 0, "hello\n", ""},
        {{"set", "0", "DeviceUserID", "a text of twenty bytes"}, 1, "", "too long"},
        {{"set", "0", "LUTReg", "0102"}, 0, "8 bytes: 01 02 00 00 00 00 00 00\n", ""},
        {{"set", "--full", "0", "LUTReg", "0102"}, 0, "0102000000000000\n", ""},
        {{"get", "0", "LUTReg"}, 0, "8 bytes: 00 00 00 00 00 00 00 00\n", ""},
        {{"get", "0", "LUTReg", "--full"}, 0, "0000000000000000\n", ""},
        {{"get", "0", "UserSetLoad"}, 0, "(command)\n", ""},
        {{"set", "0", "UserSetLoad"}, 0, "(command)\n", ""},
        {{"set", "0", "UserSetLoad", "execute"}, 0, "(command)\n", ""},
        {{"set", "0", "StuckCommand"}, 1, "", "timed out"},
        {{"set", "0", "DeviceTemperature", "3"},
         1,
         "",
         "set DeviceTemperature: access denied: the feature is not writable now (access mode "
         "RO)"},
        // Several features in one run, in order, each read back after the last write.
        {{"set", "0", "Width", "107", "UserSetLoad", "PixelFormat", "mono10", "--full", "LUTReg",
          "01", "UserSetLoad", "execute", "Gain", "0.5"},
         0,
         "Width\t100\nUserSetLoad\t(command)\nPixelFormat\tMono 10\nLUTReg\t0100000000000000\n"
         "UserSetLoad\t(command)\nGain\t0.5\n",
         ""},
        // The writes stop at the first refusal, which names the feature and what was not
        // written; what was written is shown.
        {{"set", "0", "Gain", "2.5", "Width", "500", "ReverseX", "true", "UserSetLoad"},
         1,
         "Gain\t2.5\n",
         "set Width: value 500 outside the feature's range 4 to 200 in steps of 8; not written: "
         "ReverseX UserSetLoad\n"},
        // A name or a value that is wrong anywhere on the line writes nothing.
        {{"set", "0", "Gain", "2.5", "Width", "wide"}, 1, "", "set Width: 'wide' is not a value"},
        {{"set", "0", "Gain", "2.5", "Nothing", "1"}, 1, "", "no feature 'Nothing'"},
        {{"set", "0", "Gain", "2.5", "Width"}, 1, "", "set Width: a value is needed"},
        {{"set", "0"}, 1, "", "usage"},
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

// Results that cannot be written are a failure, not a silent success.
TEST_F(ToolTest, AResultThatCannotBeWrittenFails) {
    const RunResult r = testsupport::Run(
        "/bin/sh", {"-c", dir_->path() + "/bin/tarsel get 0 Gain >/dev/full"},
        {{"TARSEL_ENABLE_PRODUCERS", "vidcap.cti"}, {"TARSEL_DEBUG", ""}, {"TARSEL_SIMULATE", ""}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("tarsel: cannot write the results: "), std::string::npos) << r.err;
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
        dir_->installTool(TARSEL_TOOL, TARSEL_LIBRARY);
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

// The tool on a simulated USB3 camera, whose library traces discovery, producer file names and
// every released feature.
class SimTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        dir_->installTool(TARSEL_TOOL, TARSEL_LIBRARY);
        dir_->copyIn(USBCAM_PRODUCER, "bin/usbcam.cti");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static RunResult Tool(const std::vector<std::string>& args) {
        return testsupport::Run(
            dir_->path() + "/bin/tarsel", args,
            {{"TARSEL_SIMULATE", "usb3"}, {"TARSEL_DEBUG", ""}, {"TARSEL_ENABLE_PRODUCERS", ""}},
            120000);
    }
    // Standard output holds no library trace; standard error has them all.
    static void ExpectTracesOnStandardError(const RunResult& r) {
        for (const char* trace : {"[INFO]", "destroy feature", "usbcam.cti"})
            EXPECT_EQ(r.out.find(trace), std::string::npos) << trace << "\n" << r.out;
        EXPECT_NE(r.err.find("[INFO] - Discovery"), std::string::npos) << r.err;
    }

    static TempDir* dir_;
};

TempDir* SimTool::dir_ = nullptr;

TEST_F(SimTool, GrabPrintsOnlyItsSummary) {
    const RunResult r = Tool({"grab", "0", "--count", "3"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ExpectTracesOnStandardError(r);
    EXPECT_NE(r.err.find("destroy feature: Width\n"), std::string::npos) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], "frames received: 3");
    EXPECT_EQ(lines[1].rfind("frames per second: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("MB/s: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "time-outs: 0");
    // Anything after the summary is a transport counter, "name: number".
    for (size_t i = 4; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find(": "), std::string::npos) << lines[i];
}

TEST_F(SimTool, EveryDeviceCommandKeepsTracesOffStandardOutput) {
    const struct {
        std::vector<std::string> args;
        std::string out; // the first line of standard output
    } cases[] = {
        {{"list"}, "0\tOVS-2448M Simulated;SIM00001\t0x1001\t8"},
        {{"get", "0", "Width"}, "2448"},
        {{"set", "0", "Width", "1000"}, "1000"},
        {{"xml", "0"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const RunResult r = Tool(c.args);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        ExpectTracesOnStandardError(r);
        if (!c.out.empty()) {
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.out) << r.out;
        } else {
            EXPECT_EQ(r.out.rfind("<?xml", 0), 0u) << r.out.substr(0, 200);
        }
    }
}

TEST_F(SimTool, FeaturesShowRegistersShortAndCommandsAsCommands) {
    RunResult r = Tool({"features", "0"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    ExpectTracesOnStandardError(r);
    const std::vector<std::string> lines = Lines(r.out);
    auto line = [&](const std::string& start) {
        for (const std::string& l : lines)
            if (l.rfind(start, 0) == 0) return l;
        return std::string();
    };
    // Commands have no value to read, whether write-only or not available at the moment.
    EXPECT_EQ(line("Command\tUserSetLoad\t"),
              "Command\tUserSetLoad\tUserSetLoad\tWO\tBeginner\t(command)");
    EXPECT_EQ(line("Command\tUserSetSave\t"),
              "Command\tUserSetSave\tUserSetSave\tNA\tBeginner\t(command)");
    // A 4 MiB register: its length and first 16 bytes, not 8 MiB of hex digits.
    std::string preview = "4194304 bytes:";
    for (int i = 0; i < 16; ++i)
        preview += " 00";
    EXPECT_EQ(line("Register\tFirmwareReg\t"),
              "Register\tFirmwareReg\tFirmwareReg\tRW\tGuru\t" + preview + " ...");
    EXPECT_LT(r.out.size(), 100000u);

    r = Tool({"features", "--full", "0"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::string> full = Lines(r.out);
    const auto it = std::find_if(full.begin(), full.end(), [](const std::string& l) {
        return l.rfind("Register\tFirmwareReg\t", 0) == 0;
    });
    ASSERT_NE(it, full.end());
    const std::string value = it->substr(it->rfind('\t') + 1);
    EXPECT_EQ(value.size(), 2u * 4194304u);
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// A user set is saved in the run that selects it; the factory set is not writable.
TEST_F(SimTool, SetWritesSeveralFeaturesInOneRun) {
    RunResult r = Tool({"set", "0", "UserSetSelector", "UserSet1", "UserSetSave"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    ExpectTracesOnStandardError(r);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // The entry as the library names it: its display name, or a node name ending in the entry.
    EXPECT_EQ(lines[0].rfind("UserSetSelector\t", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 8), "UserSet1") << lines[0];
    EXPECT_EQ(lines[1], "UserSetSave\t(command)");

    r = Tool({"set", "0", "UserSetSelector", "Default", "UserSetSave", "execute"});
    EXPECT_EQ(r.exitStatus, 1);
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "Default") << lines[0];
    EXPECT_NE(r.err.find("tarsel: set UserSetSave: access denied: the feature is not writable "
                         "now (access mode NA)\n"),
              std::string::npos)
        << r.err;
}

} // namespace
