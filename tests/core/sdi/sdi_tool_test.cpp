// The tarsel tool on the simulated SDI camera, from a directory laid out like a deployment
// (bin/ with the tool, the library and vidcap.cti; Config/ with the camera's description).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostdir.h"

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

class SdiTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        dir_->installTool(TARSEL_TOOL, TARSEL_LIBRARY);
        dir_->copyIn(VIDCAP_PRODUCER, "bin/vidcap.cti");
        dir_->write("Config/.keep", "");
        dir_->copyIn(SDI_DESCRIPTION, "Config/4F5653444901.xml");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static RunResult Tool(const std::vector<std::string>& args, const std::string& simulate = "sdi",
                          const std::string& enable = "vidcap.cti") {
        return testsupport::Run(dir_->path() + "/bin/tarsel", args,
                                {{"TARSEL_SIMULATE", simulate},
                                 {"TARSEL_ENABLE_PRODUCERS", enable},
                                 {"GENICAM_GENTL64_PATH", ""},
                                 {"TARSEL_DEBUG", ""}},
                                60000);
    }
    // Index and name of the devices of `tarsel list` whose port class is the custom row's.
    static std::vector<std::pair<std::string, std::string>> SdiDevices(const std::string& out) {
        std::vector<std::pair<std::string, std::string>> devices;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> fields;
            std::istringstream l(line);
            for (std::string f; std::getline(l, f, '\t');)
                fields.push_back(f);
            if (fields.size() == 4 && fields[2] == "0x10001" && fields[3] == "32")
                devices.emplace_back(fields[0], fields[1]);
        }
        return devices;
    }
    // The simulated camera's index in the list. The index, not the name, stays the same from one
    // run of the tool to the next: each process gets its own pseudo-terminal.
    static std::string SimulatedCamera(const std::string& out) {
        for (const auto& [index, name] : SdiDevices(out))
            if (name.rfind("Simulated SDI Camera (pts/", 0) == 0 && name.back() == ')')
                return index;
        return {};
    }

    // Static because the suite's setup and teardown are static; the tests share it and see each
    // other's files.
    static TempDir* dir_;
};

TempDir* SdiTool::dir_ = nullptr;

TEST_F(SdiTool, TheProducerRowShowsTheCameraOnlyWhenEnabledAndSimulated) {
    RunResult r = Tool({"list"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_FALSE(SimulatedCamera(r.out).empty()) << r.out;

    r = Tool({"list"}, "sdi", "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Checks for the whole row, not just the simulated camera, since nothing of this producer may
    // appear.
    EXPECT_TRUE(SdiDevices(r.out).empty()) << "the row is off by default\n" << r.out;

    r = Tool({"list"}, "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Checks only for the simulated camera here, because the enabled producer may list other ports
    // of the machine.
    EXPECT_TRUE(SimulatedCamera(r.out).empty()) << r.out;
}

TEST_F(SdiTool, FeaturesAndFramesThroughTheTool) {
    const RunResult list = Tool({"list"});
    const std::string camera = SimulatedCamera(list.out);
    ASSERT_FALSE(camera.empty()) << list.out << list.err;

    RunResult r = Tool({"get", camera, "Width"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The exact text, with its newline, is compared. 1920 is the camera's width before anything is
    // set.
    EXPECT_EQ(r.out, "1920\n");

    fs::create_directory(dir_->path() + "/frames");
    r = Tool(
        {"grab", camera, "--count", "5", "--save", dir_->path() + "/frames", "--format", "raw"});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frames received: 5\n"), std::string::npos) << r.out;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_->path() + "/frames"))
        files.push_back(entry.path().filename().string());
    // Five frames must leave five separate files, so a name used twice would show here.
    ASSERT_EQ(files.size(), 5u);
    // Directory order is unspecified, so this may be any of the five frames; the checks below hold
    // for each.
    const std::string first = dir_->read("frames/" + files.front());
    EXPECT_EQ(first.size(), 1920u * 1080u) << "one luma byte per pixel";
    // Collects the distinct byte values of the first 4096 pixels, a little over two rows. A flat
    // buffer would give one.
    const std::set<char> levels(first.begin(), first.begin() + 4096);
    EXPECT_GT(levels.size(), 16u) << "a picture, not a flat buffer";
}

} // namespace
