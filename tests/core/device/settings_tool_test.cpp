// tarsel save-settings and load-settings through the installed tool on the simulated USB3 camera
// (each run is a new process, so a new camera at its defaults).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostdir.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// The suite shares one directory and each Tool call is a process of its own, so files are what
// passes from one run to the next. The tests therefore use separate file names, and none of them
// may create missing.tcs or the folder no/such.
class SettingsTool : public ::testing::Test {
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
    static std::string File(const std::string& name) { return dir_->path() + "/" + name; }

    static TempDir* dir_;
};

TempDir* SettingsTool::dir_ = nullptr;

TEST_F(SettingsTool, SavedFileLoadsBackWithEverythingApplied) {
    const RunResult saved = Tool({"save-settings", "0", File("camera.tcs")});
    ASSERT_EQ(saved.exitStatus, 0) << saved.err;
    // rfind with start 0 can match at index 0 or not at all, so this is a prefix test.
    EXPECT_EQ(saved.out.rfind("saved ", 0), 0u) << saved.out;
    EXPECT_NE(saved.out.find(" features ("), std::string::npos) << saved.out;
    const std::string text = dir_->read("camera.tcs");
    // The line break and tab around the name and the line break after the number pin a whole line:
    // neither a longer name ending in Width nor 24480 would match.
    EXPECT_NE(text.find("\nWidth\t2448\n"), std::string::npos) << text;

    const RunResult loaded = Tool({"load-settings", "0", File("camera.tcs")});
    EXPECT_EQ(loaded.exitStatus, 0) << loaded.out << loaded.err;
    // A value that was not applied is reported as "Name: reason", so a summary without a colon
    // means that nothing was reported.
    EXPECT_EQ(loaded.out.find(':'), std::string::npos) << "no report lines: " << loaded.out;
    EXPECT_NE(loaded.out.find("applied "), std::string::npos) << loaded.out;
    EXPECT_EQ(loaded.out.find("destroy feature"), std::string::npos) << "traces stay on stderr";
}

TEST_F(SettingsTool, ReportsEveryValueNotAppliedAndFailsTheRun) {
    // OffsetX comes first although its maximum is the sensor width less Width, which is 2448 -
    // 2448 = 0 until Width has shrunk. It still has to end up applied: with Width at 1000 the
    // limit is 1448, and 400 fits. OffsetX and Gain are the 2 of 5.
    dir_->write("edited.tcs", "# Tarsel camera settings 1\n"
                              "OffsetX\t400\nWidth\t1001\nHeight\t99999\nNoSuchFeature\t1\n"
                              "Gain\t3\n");
    const RunResult r = Tool({"load-settings", "0", File("edited.tcs")});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    // The text is compared whole, so the order counts too: Height stands before NoSuchFeature in
    // the file but is reported after it.
    EXPECT_EQ(r.out, "Width: wanted 1001, camera has 1000\n"
                     "NoSuchFeature: not a feature of this camera\n"
                     "Height: refused (GC_ERR_INVALID_VALUE -1019): now 2048\n"
                     "applied 2 of 5 values\n");
}

TEST_F(SettingsTool, UnusableFilesAndArgumentsFailWithAReason) {
    // The line has the form of a saved value; what the file lacks is the heading "# Tarsel camera
    // settings 1" that edited.tcs starts with.
    dir_->write("notes.txt", "Width\t640\n");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"load-settings", "0", File("missing.tcs")}, "cannot read"},
        {{"load-settings", "0", File("notes.txt")}, "is not a camera settings file"},
        {{"save-settings", "0", File("no/such/folder.tcs")}, "cannot write"},
        {{"save-settings", "0"}, "usage: tarsel save-settings DEVICE FILE"},
    };
    for (const auto& c : cases) {
        const RunResult r = Tool(c.args);
        EXPECT_EQ(r.exitStatus, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
}

} // namespace
