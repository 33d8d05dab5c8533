// Camera Link cameras end to end over the simulated serial library: discovery of its ports by
// the grabber rows, the Camera Link port (probe, GenCP connection, baud rate, serial time-out,
// description cache), feature access through the exported functions, and the frame-grabber
// configuration file the stream hands to the grabber's plug-in.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/clportids.h"
#include "core/device/grabberfile.h"
#include "core/device/hwdevicebase.h"
#include "core/system/hwsystem.h"
#include "feature_access.h"
#include "hostdir.h"
#include "platform/debug.h"
#include "sdk/clserial/sim/clsersim.h"
#include "tarsel.h"

namespace fs = std::filesystem;
using testsupport::GetInt;
using testsupport::SetInt;
using testsupport::TempDir;

namespace {

constexpr int kPerVendor = 2; // TARSEL_SIMULATE=cl:2
const std::string kManufacturer = "Tarsel simulated serial#";

std::string port(int vendor, int board) {
    static const char* const kFormats[] = {"DALSA board %d serial 0", "EURESYS board %d port A",
                                           "Silicon Software board %d port 0",
                                           "AVALDATA board %d port 0", "Matrox board %d port 0"};
    char text[64];
    std::snprintf(text, sizeof text, kFormats[vendor], board);
    return kManufacturer + text;
}

uint32_t serialIndex(int vendor, int board) {
    return static_cast<uint32_t>(vendor * kPerVendor + board);
}

// The simulated library's state, from the copy the protocol layer loaded.
ClSimState simState(uint32_t index) {
    void* library = dlopen(CLSERSIM_SO, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(library, nullptr) << "the protocol layer has not loaded " << CLSERSIM_SO;
    ClSimState state{};
    if (!library) return state;
    auto get = reinterpret_cast<int (*)(uint32_t, ClSimState*)>(dlsym(library, "clsersimGetState"));
    EXPECT_NE(get, nullptr);
    if (get) {
        EXPECT_EQ(get(index, &state), 0);
    }
    dlclose(library);
    return state;
}

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class DebugCapture {
public:
    DebugCapture() {
        previous_ = platform::SetDebugSink([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            text_.append(text);
        });
    }
    ~DebugCapture() { platform::SetDebugSink(previous_); }
    std::string Text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    platform::DebugSink previous_;
    std::mutex mutex_;
    std::string text_;
};

// The installation root is the test's host folder, beside the program's "bin": the driver
// directory is its "clprotocol/drivers" (the default without GENICAM_CLPROTOCOL), "clprotocol"
// holds the description cache and "Config" links to the build's grabber files. Every test starts
// with an empty cache.
class ClPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Drivers());
        for (const fs::path& f : CacheFiles())
            fs::remove_all(f);
        int count = 0;
        ASSERT_EQ(EnumDevices(&count), 0);
    }
    void TearDown() override {
        for (HwDevice* d : open_)
            DeviceClose(d);
    }

    static std::string Drivers() { return CL_HOST_ROOT "/clprotocol/drivers"; }
    static std::string CacheDir() { return Drivers() + "/.."; }

    // Opens the device of that name; the status goes to *status.
    HwDevice* Open(const std::string& name, int* status) {
        HwDevice* device = nullptr;
        *status = DeviceOpen(&device, nullptr, nullptr, name.c_str());
        if (*status != 0) {
            DeviceClose(device);
            return nullptr;
        }
        open_.push_back(device);
        return device;
    }
    void Close(HwDevice* device) {
        std::erase(open_, device);
        EXPECT_EQ(DeviceClose(device), 0);
    }

    // Everything in the cache folder but the driver directory.
    static std::vector<fs::path> CacheFiles() {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(CacheDir()))
            if (e.path().filename() != "drivers") files.push_back(e.path());
        return files;
    }

    TempDir scratch_;
    std::vector<HwDevice*> open_;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST_F(ClPortTest, EveryGrabberRowListsItsVendorsSimulatedPorts) {
    struct Row {
        int kind;
        std::vector<std::pair<std::string, int>> entries; // name, index
    };
    std::vector<Row> rows = {
        {0x2001, {{port(0, 0), 1}, {port(0, 1), 2}}},
        {0x2002, {{port(1, 0), 0}, {port(1, 1), 1}}},
        {0x2004, {{port(2, 0), 0}, {port(2, 1), 1}}},
        {0x2005, {{port(3, 0), 0}, {port(3, 1), 1}}},
        {0x2003, {}},
    };
    // The Matrox row accepts every port and keeps index 0.
    for (int v = 0; v < 5; ++v)
        for (int b = 0; b < kPerVendor; ++b)
            rows[4].entries.push_back({port(v, b), 0});

    std::map<int, std::vector<std::pair<std::string, int>>> found;
    for (tarsel::HwDescriptor* d : tarsel::System().devices()) {
        EXPECT_EQ(d->portClass, 4) << d->name;
        found[d->kind].push_back({d->name, d->index});
    }
    for (const Row& row : rows)
        EXPECT_EQ(found[row.kind], row.entries) << std::hex << row.kind;
    EXPECT_NE(tarsel::ClGenCpDeviceIdTemplate().find("GenCP_MD_VC120_v3_1"), std::string::npos);
}

TEST_F(ClPortTest, OpensOverGenCpAndReadsAndWritesFeatures) {
    DebugCapture debug;
    int status = -1;
    HwDevice* device = Open(port(0, 0), &status);
    ASSERT_EQ(status, 0) << debug.Text();
    EXPECT_NE(debug.Text().find("ProbeDevice.\n"), std::string::npos);

    EXPECT_EQ(GetInt(device, "Width"), 2448);
    ASSERT_EQ(SetInt(device, "Width", 1024), 0);
    EXPECT_EQ(GetInt(device, "Width"), 1024);
    ASSERT_EQ(SetInt(device, "Width", 2448), 0);

    // Both ends at the fastest rate the port and the camera share; the camera's short response
    // time is raised to the floor.
    ClSimState state = simState(serialIndex(0, 0));
    EXPECT_EQ(state.open, 1);
    EXPECT_EQ(state.cameraBaudRate, 0x80u);
    EXPECT_EQ(state.hostBaudRate, 0x80u);
    EXPECT_EQ(state.lastReadTimeoutMs, 1000u);

    // A second open of the same device is refused while the first holds it.
    int second = 0;
    EXPECT_EQ(Open(port(0, 0), &second), nullptr);
    EXPECT_EQ(second, -1004);

    // Closing puts the line back to 9600 baud.
    Close(device);
    state = simState(serialIndex(0, 0));
    EXPECT_EQ(state.open, 0);
    EXPECT_EQ(state.cameraBaudRate, 0x01u);
}

struct RateCase {
    const char* mask;
    uint32_t expected;
};

class BaudRateChoice : public ClPortTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(BaudRateChoice, HighestSharedStandardRateOrTheFastestWhenNoneIsShared) {
    ScopedEnv mask("CLSERSIM_BAUDRATES", GetParam().mask);
    int status = -1;
    HwDevice* device = Open(port(1, 0), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(simState(serialIndex(1, 0)).cameraBaudRate, GetParam().expected);
    EXPECT_EQ(simState(serialIndex(1, 0)).hostBaudRate, GetParam().expected);
    EXPECT_EQ(GetInt(device, "Width"), 2448); // and the camera still answers at that rate
    Close(device);
    EXPECT_EQ(simState(serialIndex(1, 0)).cameraBaudRate, 0x01u);
}

INSTANTIATE_TEST_SUITE_P(Masks, BaudRateChoice,
                         ::testing::Values(RateCase{"0x0F", 0x08}, RateCase{"0x100", 0x80},
                                           RateCase{"0x01", 0x01}, RateCase{"0x12", 0x10}));

TEST_F(ClPortTest, ALongerCameraResponseTimeIsKept) {
    ScopedEnv response("CLSERSIM_RESPONSE_MS", "2000");
    int status = -1;
    HwDevice* device = Open(port(2, 0), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(GetInt(device, "Height"), 2048);
    EXPECT_EQ(simState(serialIndex(2, 0)).lastReadTimeoutMs, 2000u);
}

TEST_F(ClPortTest, TheSecondOpenReadsTheCachedDescription) {
    const uint32_t serial = serialIndex(3, 0);
    int status = -1;
    const uint64_t before = simState(serial).commands;
    HwDevice* device = Open(port(3, 0), &status);
    ASSERT_EQ(status, 0);
    const uint64_t firstOpen = simState(serial).commands - before;
    std::vector<char> xml(1 << 20);
    size_t size = xml.size();
    ASSERT_EQ(GetXml(device, xml.data(), &size), 0);
    Close(device);

    const std::vector<fs::path> cache = CacheFiles();
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache[0].extension(), ".xml");
    const std::string cached = readFile(cache[0]);
    EXPECT_EQ(cached.find('\r'), std::string::npos);
    EXPECT_GT(cached.size(), 10000u);

    const uint64_t between = simState(serial).commands;
    device = Open(port(3, 0), &status);
    ASSERT_EQ(status, 0);
    const uint64_t secondOpen = simState(serial).commands - between;
    // The description alone takes one command per 512 bytes.
    EXPECT_LT(secondOpen + cached.size() / 512, firstOpen);
    EXPECT_EQ(GetInt(device, "Width"), 2448);
    Close(device);
}

TEST_F(ClPortTest, ADamagedCacheIsReadAgainFromTheCameraAndRewritten) {
    int status = -1;
    HwDevice* device = Open(port(3, 1), &status);
    ASSERT_EQ(status, 0);
    Close(device);
    const std::vector<fs::path> cache = CacheFiles();
    ASSERT_EQ(cache.size(), 1u);
    const std::string good = readFile(cache[0]);
    std::ofstream(cache[0], std::ios::binary | std::ios::trunc) << good.substr(0, good.size() / 2);

    device = Open(port(3, 1), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(GetInt(device, "Width"), 2448);
    Close(device);
    EXPECT_EQ(readFile(cache[0]), good);
}

TEST_F(ClPortTest, ADescriptionIdThatIsNoPlainFileNameIsNotCached) {
    ScopedEnv model("CLSERSIM_MODEL", "../../outside");
    int status = -1;
    HwDevice* device = Open(port(4, 0), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(GetInt(device, "Width"), 2448);
    Close(device);
    EXPECT_TRUE(CacheFiles().empty());
    EXPECT_FALSE(fs::exists(CacheDir() + "/../../outside_1_0_0.xml"));
}

TEST_F(ClPortTest, ACacheThatCannotBeReadFailsTheOpen) {
    // Learn the cache file's name, then put something there that no file read gets through.
    int status = -1;
    HwDevice* device = Open(port(4, 1), &status);
    ASSERT_EQ(status, 0);
    Close(device);
    std::vector<fs::path> cache = CacheFiles();
    ASSERT_EQ(cache.size(), 1u);
    fs::remove(cache[0]);
    fs::create_directory(cache[0]);

    DebugCapture debug;
    EXPECT_EQ(Open(port(4, 1), &status), nullptr);
    EXPECT_EQ(status, -1002);
    EXPECT_NE(debug.Text().find("File open error"), std::string::npos) << debug.Text();
    // The failed open still left the line at 9600 baud for the next one.
    EXPECT_EQ(simState(serialIndex(4, 1)).cameraBaudRate, 0x01u);
    EXPECT_EQ(simState(serialIndex(4, 1)).open, 0);
}

TEST_F(ClPortTest, APortWithoutACameraFailsTheOpen) {
    ScopedEnv silent("CLSERSIM_SILENT", std::to_string(serialIndex(0, 1)));
    DebugCapture debug;
    int status = 0;
    EXPECT_EQ(Open(port(0, 1), &status), nullptr);
    EXPECT_EQ(status, -1002);
    EXPECT_NE(debug.Text().find("ProbeDevice.\n"), std::string::npos);
    EXPECT_EQ(simState(serialIndex(0, 1)).open, 0);
}

TEST_F(ClPortTest, ARefusedBaudRateRestores9600AndFailsTheOpen) {
    {
        ScopedEnv refuse("CLSERSIM_REFUSE_BAUD", "1");
        int status = 0;
        EXPECT_EQ(Open(port(1, 1), &status), nullptr);
        EXPECT_EQ(status, -1002);
        const ClSimState state = simState(serialIndex(1, 1));
        EXPECT_EQ(state.cameraBaudRate, 0x01u);
        EXPECT_EQ(state.open, 0);
    }
    int status = -1;
    HwDevice* device = Open(port(1, 1), &status);
    ASSERT_EQ(status, 0);
    Close(device);
}

// ---- frame-grabber configuration file ------------------------------------------------------

namespace {

// A description with the nodes the configuration rule looks at; values are held in the map.
std::string grabberDescription(int pixelFormat, std::optional<int> configuration, bool lineRate) {
    std::ostringstream x;
    x << R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="ClFixture" VendorName="Orvane" StandardNameSpace="None"
  SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1"
  MinorVersion="0" SubMinorVersion="0" ProductGuid="00000000-0000-0000-0000-000000000001"
  VersionGuid="00000000-0000-0000-0000-000000000002"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>PixelFormat</pFeature>)";
    if (configuration) x << "<pFeature>ClConfiguration</pFeature>";
    if (lineRate) x << "<pFeature>AcquisitionLineRate</pFeature>";
    x << R"(</Category>
  <Enumeration Name="PixelFormat">
    <EnumEntry Name="Mono8"><Value>8</Value></EnumEntry>
    <EnumEntry Name="Mono10"><Value>10</Value></EnumEntry>
    <EnumEntry Name="Mono12"><Value>12</Value></EnumEntry>
    <pValue>PixelFormatValue</pValue>
  </Enumeration>
  <Integer Name="PixelFormatValue"><Value>)"
      << pixelFormat << "</Value></Integer>\n";
    if (configuration) {
        x << R"(  <Enumeration Name="ClConfiguration">
    <EnumEntry Name="Base"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Medium"><Value>1</Value></EnumEntry>
    <EnumEntry Name="Full"><Value>2</Value></EnumEntry>
    <EnumEntry Name="DBase"><Value>3</Value></EnumEntry>
    <EnumEntry Name="Eighty"><Value>4</Value></EnumEntry>
    <EnumEntry Name="Deca"><Value>5</Value></EnumEntry>
    <pValue>ClConfigurationValue</pValue>
  </Enumeration>
  <Integer Name="ClConfigurationValue"><Value>)"
          << *configuration << "</Value></Integer>\n";
    }
    if (lineRate)
        x << R"(  <Float Name="AcquisitionLineRate"><Value>10000</Value></Float>
)";
    x << "  <Port Name=\"Device\"/>\n</RegisterDescription>\n";
    return x.str();
}

struct GrabberCase {
    const char* label;
    int vendor; // which simulated port, and so which row's kind
    int kind;
    int pixelFormat;
    std::optional<int> configuration;
    bool lineRate;
    const char* model; // null: the simulated camera's own
    int result;
    const char* file; // expected file name when result is 0
};

class GrabberFile : public ClPortTest, public ::testing::WithParamInterface<GrabberCase> {};

} // namespace

TEST_P(GrabberFile, NameFollowsModelConfigurationAndDepth) {
    const GrabberCase& c = GetParam();
    scratch_.write("fixture.xml", grabberDescription(c.pixelFormat, c.configuration, c.lineRate));
    ScopedEnv xml("CLSERSIM_XML", scratch_.path() + "/fixture.xml");
    std::optional<ScopedEnv> model;
    if (c.model) model.emplace("CLSERSIM_MODEL", c.model);

    DebugCapture debug;
    int status = -1;
    HwDevice* device = Open(port(c.vendor, 1), &status);
    ASSERT_EQ(status, 0) << debug.Text();
    auto* base = dynamic_cast<tarsel::HwDeviceBase*>(device);
    ASSERT_NE(base, nullptr);
    char path[256] = "untouched";
    EXPECT_EQ(tarsel::ChooseGrabberFile(base, c.kind, path), c.result);
    if (c.result != 0) {
        EXPECT_STREQ(path, "untouched");
        return;
    }
    const std::string expected = Drivers() + "/../../Config/" + c.file;
    EXPECT_EQ(path, expected);
    EXPECT_NE(debug.Text().find("frameGrabberFile:" + expected + "\n"), std::string::npos);
    EXPECT_NE(debug.Text().find("@@@model:" + std::string(c.model ? c.model : "")),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GrabberFile,
    ::testing::Values(
        GrabberCase{"LineScan12", 0, 0x2001, 12, std::nullopt, true, nullptr, 0,
                    "lm8k_Medium16_Dalsa.ccf"},
        GrabberCase{"DualBase8", 1, 0x2002, 8, 3, false, "OVS-1200-CL", 0,
                    "am45M_DBase8_Euresys.cam"},
        GrabberCase{"Model6500", 2, 0x2004, 10, 0, false, "OXR-6500-M-G-CL", 0,
                    "am65M_Base16_Silicon.mcf"},
        GrabberCase{"Full8WithoutConfiguration", 3, 0x2005, 8, std::nullopt, false, nullptr, 0,
                    "am45M_Full8_AVal.ini"},
        GrabberCase{"Matrox", 4, 0x2003, 12, 4, false, nullptr, 0, "am45M_Eighty16_Matrox.dcf"},
        GrabberCase{"UnknownConfiguration", 0, 0x2001, 8, 5, false, nullptr, -1019, nullptr},
        GrabberCase{"NotAGrabber", 0, 0x1001, 8, std::nullopt, false, nullptr, -1012, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ClPortTest, TheStreamHandsTheSimulatedCamerasFileToEveryGrabber) {
    ScopedEnv log("SCRIPT_STREAM_LOG", scratch_.path() + "/streams.log");
    const std::map<std::string, std::string> files = {{"grabsap.cti", "am45M_Full8_Dalsa.ccf"},
                                                      {"grabmcam.cti", "am45M_Full8_Euresys.cam"},
                                                      {"grabfgl.cti", "am45M_Full8_Silicon.mcf"},
                                                      {"grabacap.cti", "am45M_Full8_AVal.ini"}};
    for (int vendor = 0; vendor < 4; ++vendor) {
        int status = -1;
        HwDevice* device = Open(port(vendor, 0), &status);
        ASSERT_EQ(status, 0);
        HwStream* stream = StreamNew(nullptr, nullptr, device);
        ASSERT_NE(stream, nullptr);
        StreamDelete(stream);
        Close(device);
    }
    std::istringstream lines(scratch_.read("streams.log"));
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string file, index, config;
        std::getline(f, file, '\t');
        std::getline(f, index, '\t');
        std::getline(f, config);
        ASSERT_TRUE(files.count(file)) << line;
        const fs::path chosen(config);
        EXPECT_EQ(chosen.filename(), files.at(file));
        // The installation's Config folder holds the file the rule chose.
        EXPECT_TRUE(fs::exists(chosen)) << config;
        ++seen;
    }
    EXPECT_EQ(seen, 4);
}
