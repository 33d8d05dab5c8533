// Camera settings files: the selector loop and the retried, selector-bound load on a small
// description of our own, then save and load through the exported functions on the simulated
// USB3 camera (TARSEL_SIMULATE=usb3, usbcam.cti beside this program).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/device/settings.h"
#include "feature_access.h"
#include "genicam/genapi.h"
#include "genicam/memoryport.h"
#include "genicam/nodemapref.h"
#include "genicam/walk.h"
#include "tarsel.h"

namespace {

namespace fs = std::filesystem;
using tarsel::settings::Line;

// Gain is selected by GainSelector and listed before it; its maximum is the feature Limit.
// Reset (a command) and Blob (a register) are never settings.
constexpr const char* kSelectorBody = R"(
<Category Name="Root">
  <pFeature>Gain</pFeature><pFeature>GainSelector</pFeature><pFeature>Limit</pFeature>
  <pFeature>Name</pFeature><pFeature>Reset</pFeature><pFeature>Blob</pFeature>
  <pFeature>Forged&#10;Width</pFeature>
</Category>
<Integer Name="Forged&#10;Width"><Value>7</Value></Integer>
<Enumeration Name="GainSelector">
  <EnumEntry Name="All"><Value>0</Value></EnumEntry>
  <EnumEntry Name="Red"><Value>1</Value></EnumEntry>
  <EnumEntry Name="Blue"><Value>2</Value></EnumEntry>
  <pValue>GainSelectorReg</pValue>
  <pSelected>Gain</pSelected>
</Enumeration>
<IntReg Name="GainSelectorReg"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Gain"><pValue>GainReg</pValue><Min>0</Min><pMax>Limit</pMax></Integer>
<IntReg Name="GainReg"><Address>0x100</Address><pIndex Offset="4">GainSelectorReg</pIndex>
  <Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>
  <Endianess>LittleEndian</Endianess></IntReg>
<Integer Name="Limit"><pValue>LimitReg</pValue><Min>0</Min><Max>100000</Max></Integer>
<IntReg Name="LimitReg"><Address>0x10</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Cachable>NoCache</Cachable><Endianess>LittleEndian</Endianess></IntReg>
<StringReg Name="Name"><Address>0x200</Address><Length>32</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Cachable>NoCache</Cachable></StringReg>
<Command Name="Reset"><pValue>LimitReg</pValue><CommandValue>1</CommandValue></Command>
<Register Name="Blob"><Address>0x300</Address><Length>8</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort></Register>
)";

// Wraps a body into a whole description. The registers of the body name Device as their port, and
// it is declared here, so a body must not declare it again.
std::string Description(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"T\" "
           "VendorName=\"T\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n" +
           body + "\n<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

// A node map over plain memory in place of a camera. The selector is at 0x0, Limit at 0x10, and
// Gain at 0x100 plus four times the selector's value, so Red's gain is at 0x104 and Blue's at
// 0x108. Tests go through the nodes and look at the memory with Peek to see what truly arrived, or
// set it with Poke.
class SelectorMap : public ::testing::Test {
protected:
    void SetUp() override {
        map.LoadFromXml(Description(kSelectorBody));
        ASSERT_TRUE(map.Connect(&port));
        // Poke goes past the nodes. They still see the new values because the registers poked in
        // these tests are marked NoCache.
        Poke(0x10, 1000); // Limit
        // Gives All, Red and Blue the gains 10, 20 and 30, so a value read or written under the
        // wrong entry shows.
        for (uint32_t i = 0; i < 3; ++i)
            Poke(0x100 + 4 * i, 10 * (i + 1));
        // Red is neither the first entry nor the last, so a selector left where a loop over the
        // entries began or ended would not pass for a restored one.
        Poke(0x0, 1); // Red
    }
    void Poke(int64_t address, uint32_t value) {
        port.Write(&value, address, 4); // little-endian host
    }
    uint32_t Peek(int64_t address) {
        uint32_t value = 0;
        port.Read(&value, address, 4);
        return value;
    }
    // Gathers the nodes in the order the walk meets them and drops the depth. The pointers belong
    // to the map and are of no use after Destroy.
    std::vector<genicam::INode*> Walk() {
        std::vector<genicam::INode*> nodes;
        genicam::WalkFeatures(*map.GetNodeMap(),
                              [&](int, genicam::INode* node) { nodes.push_back(node); });
        return nodes;
    }
    // Writes with the checks of SetPropertyInfo that matter here: range, then the node.
    tarsel::settings::Target Target() {
        tarsel::settings::Target target;
        // The function captures the fixture, so the target must not be kept beyond the test.
        target.find = [this](const std::string& name) { return map.GetNode(name); };
        // The value arrives as an int64_t for both kinds. For an enumeration it is the position in
        // the entry list and not the entry's own number, hence the way through GetEntries. A node
        // that is neither an enumeration nor an integer makes the reference cast throw, so files
        // applied with this target may hold those two kinds alone.
        target.write = [](genicam::INode& node, const void* value, size_t*) {
            const int64_t v = *static_cast<const int64_t*>(value);
            if (auto* e = dynamic_cast<genicam::IEnumeration*>(&node)) {
                e->SetIntValue(e->GetEntries().at(static_cast<size_t>(v))->GetValue());
                return 0;
            }
            auto& i = dynamic_cast<genicam::IInteger&>(node);
            // Gain takes its maximum from Limit, so this answer changes while a file loads: 5000
            // is refused while Limit is 1000 and accepted once it is 9000.
            if (v < i.GetMin() || v > i.GetMax()) return static_cast<int>(GC_ERR_INVALID_VALUE);
            i.SetValue(v);
            return 0;
        };
        return target;
    }

    // The port is declared before the map so that it is destroyed after it; the map is connected
    // to it by pointer.
    genicam::MemoryPort port;
    genicam::NodeMapRef map;
};

// Each pair is followed by a space, the last too, which is why the expected strings end in one.
std::string Joined(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& l : lines)
        text += l.name + "=" + l.value + " ";
    return text;
}

// Gain is listed before its selector, yet it has to come out behind it, once per entry. The last
// GainSelector=Red puts the saved value back when the file is loaded. Limit and Name are not
// selected and appear once.
TEST_F(SelectorMap, SavesSelectedFeaturesOncePerEntryAndRestoresTheSelector) {
    // The low byte comes first in memory: 0x62, 0x0a, 0x61, 0x09, which is b, line break, a, tab.
    // The zeros that follow end the string.
    Poke(0x200, 0x09610a62); // "b\na\t" : a text with a line break and a tab
    const tarsel::settings::Collected c = tarsel::settings::Collect(Walk());
    EXPECT_EQ(Joined(c.lines), "GainSelector=All Gain=10 GainSelector=Red Gain=20 "
                               "GainSelector=Blue Gain=30 GainSelector=Red Limit=1000 "
                               "Name=b\\na\\t ");
    // Written out as it is, the name "Forged", line break, "Width" would put a line of its own
    // into the file that sets Width.
    EXPECT_EQ(c.leftOut.size(), 1u) << "a name with a line break is refused";
    // Collecting moves the selector on the device itself, so the register is read to see that it
    // was put back.
    EXPECT_EQ(Peek(0x0), 1u) << "the selector has its value back";
}

TEST_F(SelectorMap, OnlyStreamableFeaturesWhenTheDescriptionMarksAny) {
    // The map is emptied and loaded afresh, while the port keeps its memory; Limit still reads
    // 1000.
    map.Destroy();
    std::string body = kSelectorBody;
    const std::string limit = "<Integer Name=\"Limit\">";
    // Puts the mark inside Limit alone. One marked feature is enough to change the rule for the
    // whole description, so Gain, its selector and Name drop out of the result.
    body.replace(body.find(limit), limit.size(), limit + "<Streamable>Yes</Streamable>");
    map.LoadFromXml(Description(body));
    ASSERT_TRUE(map.Connect(&port));
    EXPECT_EQ(Joined(tarsel::settings::Collect(Walk()).lines), "Limit=1000 ");
}

TEST_F(SelectorMap, RefusedValueIsRetriedUnderItsOwnSelectorAfterTheRest) {
    // Red's gain is above the limit that a later line raises; the file ends on All.
    tarsel::settings::ParsedFile file;
    // In file order, 5000 for Red is refused because Limit is still 1000; then the selector goes
    // to All and Limit to 9000. The retry has to select Red again before it writes, or the 5000
    // would land in All at 0x100. Afterwards the selector must return to All.
    ASSERT_EQ(tarsel::settings::Parse("# Tarsel camera settings 1\nGainSelector\tRed\n"
                                      "Gain\t5000\nGainSelector\tAll\nLimit\t9000\n",
                                      &file),
              0);
    const auto outcome = tarsel::settings::Apply(file, Target(), "");
    EXPECT_TRUE(outcome.reports.empty());
    // The file has four settings, and the retried one counts once.
    EXPECT_EQ(outcome.applied, 4u);
    EXPECT_EQ(Peek(0x104), 5000u) << "written to Red";
    EXPECT_EQ(Peek(0x100), 10u) << "All untouched";
    EXPECT_EQ(Peek(0x0), 0u) << "the file's last selector value stands";
}

TEST(SettingsText, EscapesAndFloatsReadBack) {
    // The last text is a backslash and the letter t, not a tab. It comes back unchanged only if
    // the backslash itself is escaped.
    for (const std::string text : {"", "plain", "tab\there", "a\\b", "line\nbreak\r", "\\t"}) {
        std::string back;
        ASSERT_TRUE(tarsel::settings::Unescape(tarsel::settings::Escape(text), &back)) << text;
        EXPECT_EQ(back, text);
        // A tab parts name from value and a line break ends the entry, so neither may stand raw in
        // an escaped value.
        EXPECT_EQ(tarsel::settings::Escape(text).find_first_of("\t\n\r"), std::string::npos);
    }
    // The comparison is exact: the text must carry enough digits to give the same double back,
    // also for 1/3 and for very small and very large values.
    for (double v : {0.1, 1.0 / 3, 12500.0, -2.5e-300, 1e300}) {
        const std::string text = tarsel::settings::FloatText(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
    // Enough digits is not the whole demand. Seventeen of them would give 0.10000000000000001,
    // which reads back well but is not what a user typed.
    EXPECT_EQ(tarsel::settings::FloatText(0.1), "0.1");
    // A backslash with nothing behind it and an escape with an unknown letter are errors, not text
    // to be taken as it stands.
    for (const char* bad : {"\\", "\\x", "end\\"}) {
        std::string back;
        EXPECT_FALSE(tarsel::settings::Unescape(bad, &back)) << bad;
    }
    // Names are not escaped, so one that would upset the format is refused: an empty name, one
    // that starts like a comment, one with a tab or a line break, and one that is not UTF-8.
    for (const char* name : {"", "#Width", "Wi\tdth", "Wi\ndth", "\xff"})
        EXPECT_FALSE(tarsel::settings::SafeName(name)) << name;
    EXPECT_TRUE(tarsel::settings::SafeName("Width"));
    // What editors do to text files: a byte-order mark and CR LF line ends.
    tarsel::settings::ParsedFile file;
    // The mark stands before the "#" of the first line, which must still be recognised. The CR
    // must go as well, or the value would be "8\r".
    ASSERT_EQ(
        tarsel::settings::Parse("\xEF\xBB\xBF# Tarsel camera settings 1\r\nWidth\t8\r\n", &file),
        0);
    ASSERT_EQ(file.entries.size(), 1u);
    EXPECT_EQ(file.entries[0].value, "8");
}

// --- the simulated camera through the exported functions -----------------------------------

using testsupport::Feature;
using testsupport::GetInt;
using testsupport::SetInt;

// Holds copies of the strings passed to the callback, so the tests do not depend on how long the
// library keeps its own.
struct Reported {
    std::string feature, wanted, got;
    int status;
};

// The callback given to DeviceLoadSettings. The context has to point to a vector of Reported, as
// Load passes it; nothing checks the cast.
void Collect(const char* feature, const char* wanted, const char* got, int status, void* context) {
    static_cast<std::vector<Reported>*>(context)->push_back({feature, wanted, got, status});
}

// Binary mode keeps the line ends as they are in the file. A file that cannot be opened gives an
// empty string, so a comparison with known text still fails if the file is gone.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary and closes at the end of the statement, so the whole text is in the
// file before the function returns. Earlier content is replaced.
void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A failed read is recorded as a failure but does not stop the test; the caller still gets a value
// back.
double GetFloat(HwDevice* device, const char* name) {
    double value = -1;
    size_t size = sizeof value;
    int type = 0;
    EXPECT_EQ(GetPropertyInfo(Feature(device, name), TARSEL_PROP_VALUE, &type, &value, &size), 0);
    return value;
}

int SetFloat(HwDevice* device, const char* name, double value) {
    size_t size = sizeof value;
    return SetPropertyInfo(Feature(device, name), TARSEL_PROP_VALUE, &value, &size);
}

// Opens the first listed camera for each test and gives it a folder of its own. Camera settings
// may carry over from test to test, so the tests set the features they rely on first.
class SimSettings : public ::testing::Test {
protected:
    void SetUp() override {
        int count = 0;
        ASSERT_EQ(EnumDevices(&count), 0);
        // GoogleTest calls TearDown after a skip too; device is then still null and dir empty, and
        // nothing is closed or removed.
        if (count == 0) GTEST_SKIP() << "no simulated camera";
        const std::string name = testsupport::DeviceText(0, TARSEL_DEVICE_INFO_NAME);
        ASSERT_EQ(DeviceOpen(&device, nullptr, nullptr, name.c_str()), 0);
        // mkdtemp writes the name it chose into the array, so the pattern cannot be a constant.
        // dir is set after success, which lets TearDown tell whether there is a folder to remove.
        char pattern[] = "/tmp/settings_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (device) DeviceClose(device);
        if (!dir.empty()) {
            // A test that stopped after taking the write right from the folder would make
            // remove_all fail, so the rights are given back first.
            fs::permissions(dir, fs::perms::owner_all);
            fs::remove_all(dir);
        }
    }
    int Load(const fs::path& path) {
        // The callback appends, so without this the reports of an earlier load would be counted
        // again.
        reports.clear();
        return DeviceLoadSettings(device, path.c_str(), Collect, &reports);
    }
    int LoadText(const std::string& lines) {
        // Adds the first line without which a file is refused. The caller's lines need their own
        // line breaks.
        WriteText(dir / "edited.tcs", "# Tarsel camera settings 1\n" + lines);
        return Load(dir / "edited.tcs");
    }

    HwDevice* device = nullptr;
    fs::path dir;
    std::vector<Reported> reports;
};

TEST_F(SimSettings, SavedValuesComeBackAndTheFileHoldsNoCommandsOrRegisters) {
    ASSERT_EQ(SetInt(device, "Width", 1024), 0);
    ASSERT_EQ(SetFloat(device, "ExposureTime", 12345.5), 0);
    ASSERT_EQ(SetInt(device, "PixelFormat", 2), 0); // Mono12's position
    const fs::path file = dir / "camera.tcs";
    ASSERT_EQ(DeviceSaveSettings(device, file.c_str()), 0);

    const std::string text = ReadText(file);
    EXPECT_EQ(text.rfind("# Tarsel camera settings 1\n", 0), 0u);
    EXPECT_NE(text.find("\n# Model: "), std::string::npos);
    EXPECT_NE(text.find("\nWidth\t1024\n"), std::string::npos);
    EXPECT_NE(text.find("\nExposureTime\t12345.5\n"), std::string::npos);
    EXPECT_NE(text.find("\nPixelFormat\tMono12\n"), std::string::npos);
    // The line break in front ties the search to the start of a line. Most entries also match
    // longer names that begin the same way; "SensorWidth" has its tab and so stands for that name
    // alone.
    for (const char* never : {"AcquisitionStart", "UserSetLoad", "ResetReg", "FirmwareEraseReg",
                              "LUTReg", "TLParamsLocked", "SensorWidth\t", "PayloadSize"})
        EXPECT_EQ(text.find(std::string("\n") + never), std::string::npos) << never;
    // Other users must be able to read the file. A file made by mkstemp starts with rights for its
    // owner alone, so a save that goes through one has to widen them.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::others_read);

    // The three features are moved away from the saved values first, so the checks after the load
    // cannot pass on what was already set.
    ASSERT_EQ(SetInt(device, "Width", 640), 0);
    ASSERT_EQ(SetFloat(device, "ExposureTime", 500), 0);
    ASSERT_EQ(SetInt(device, "PixelFormat", 0), 0);
    EXPECT_EQ(Load(file), 0);
    // The message is built on failure alone, when reports holds an entry, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(reports.empty()) << reports.front().feature;
    EXPECT_EQ(GetInt(device, "Width"), 1024);
    EXPECT_EQ(GetFloat(device, "ExposureTime"), 12345.5);
    EXPECT_EQ(GetInt(device, "PixelFormat"), 2);
}

TEST_F(SimSettings, OffsetBeforeTheWidthThatLimitsItIsRetried) {
    ASSERT_EQ(SetInt(device, "OffsetX", 0), 0);
    ASSERT_EQ(SetInt(device, "Width", 2448), 0); // no room for an offset
    // At width 2448 the offset 400 is refused. Width 1000 then makes room, and the second try
    // succeeds, so the load returns 0 and reports nothing.
    EXPECT_EQ(LoadText("OffsetX\t400\nWidth\t1000\n"), 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(GetInt(device, "OffsetX"), 400);
    EXPECT_EQ(GetInt(device, "Width"), 1000);
}

TEST_F(SimSettings, EveryValueNotAppliedAsWrittenIsReported) {
    ASSERT_EQ(SetInt(device, "OffsetX", 0), 0);
    ASSERT_EQ(SetInt(device, "Width", 640), 0);
    struct Case {
        const char* line;
        const char* feature;
        int status;
        const char* got;
    };
    // The lines go into one file and act on each other: 1001 is taken as 1000, which is the value
    // later reported for the refused 99999. A value the camera rounded is reported with status 0.
    // "got" is the camera's present value where the line names a setting and has one value to
    // apply, and is empty otherwise.
    const Case cases[] = {
        {"Width\t1001", "Width", 0, "1000"}, // rounded down to the increment
        {"Width\t99999", "Width", GC_ERR_INVALID_VALUE, "1000"},
        {"PixelFormat\tMono99", "PixelFormat", GC_ERR_INVALID_PARAMETER, "Mono8"},
        {"NoSuchFeature\t1", "NoSuchFeature", TARSEL_SETTINGS_UNKNOWN_FEATURE, ""},
        {"AcquisitionStart\t1", "AcquisitionStart", TARSEL_SETTINGS_NOT_A_SETTING, ""},
        {"ResetReg\t00", "ResetReg", TARSEL_SETTINGS_NOT_A_SETTING, ""},
        {"Height\tabc", "Height", TARSEL_SETTINGS_BAD_LINE, "480"},
        {"Width", "Width", TARSEL_SETTINGS_BAD_LINE, ""},
        {"Width\t1\t2", "Width", TARSEL_SETTINGS_BAD_LINE, ""},
    };
    // These two fix the "Mono8" and "480" that the table expects after the refused lines.
    ASSERT_EQ(SetInt(device, "PixelFormat", 0), 0);
    ASSERT_EQ(SetInt(device, "Height", 480), 0);
    std::string lines;
    for (const Case& c : cases)
        lines += std::string(c.line) + "\n";
    EXPECT_EQ(LoadText(lines), TARSEL_SETTINGS_NOT_ALL_APPLIED);
    // One report for each line, no more: a refused value that is tried twice must not be reported
    // twice.
    ASSERT_EQ(reports.size(), std::size(cases));
    for (const Case& c : cases) {
        // Searches by feature and status, because a retried line is reported later than its place
        // in the file.
        const auto found = std::find_if(reports.begin(), reports.end(), [&](const Reported& r) {
            return r.feature == c.feature && r.status == c.status;
        });
        ASSERT_NE(found, reports.end()) << c.line;
        EXPECT_EQ(found->got, c.got) << c.line;
    }
    // A refusal comes last: it was retried after the rest.
    EXPECT_EQ(reports.back().status, GC_ERR_INVALID_VALUE);
}

TEST_F(SimSettings, FileFromAnotherModelLoadsWithOneWarning) {
    // The difference in model is told through the callback, but the result stays 0 and the Width
    // line is applied.
    EXPECT_EQ(LoadText("# Model: Other Camera\nWidth\t640\n"), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, TARSEL_SETTINGS_OTHER_MODEL);
    EXPECT_EQ(reports[0].wanted, "Other Camera");
    EXPECT_EQ(GetInt(device, "Width"), 640);
}

// Where a case has a good "Width 800", its defect comes with it in the file, so a loader that
// applied lines while reading would leave 800 behind. The last check of the test wants 640.
TEST_F(SimSettings, UnusableFilesAreRefusedAndChangeNothing) {
    ASSERT_EQ(SetInt(device, "OffsetX", 0), 0);
    ASSERT_EQ(SetInt(device, "Width", 640), 0);
    const std::string header = "# Tarsel camera settings 1\n";
    struct Case {
        const char* what;
        std::string text; // empty name: the path is not a file
        int status;
    };
    // The NUL is added as a string of length one because a literal would end at it. 0xc3 opens a
    // two-byte UTF-8 character, and 0x28 cannot continue it. The long line holds over 70000 bytes,
    // and 5 << 20 is 5242880 bytes, which gets a status of its own.
    const Case cases[] = {
        {"empty", "", GC_ERR_INVALID_VALUE},
        {"no first line", "Width\t800\n", GC_ERR_INVALID_VALUE},
        {"other version", "# Tarsel camera settings 2\nWidth\t800\n", GC_ERR_INVALID_VALUE},
        {"NUL byte", header + "Width\t800\n" + std::string(1, '\0'), GC_ERR_INVALID_VALUE},
        {"not UTF-8", header + "Width\t800\nName\t\xc3\x28\n", GC_ERR_INVALID_VALUE},
        {"long line", header + "Width\t800\nX\t" + std::string(70000, 'x') + "\n",
         GC_ERR_INVALID_VALUE},
        {"too large", header + "Width\t800\n" + std::string(5 << 20, '#'),
         GC_ERR_RESOURCE_EXHAUSTED},
    };
    for (const Case& c : cases) {
        WriteText(dir / "bad.tcs", c.text);
        EXPECT_EQ(Load(dir / "bad.tcs"), c.status) << c.what;
        // The file is refused as a whole, so no single line is reported.
        EXPECT_TRUE(reports.empty()) << c.what;
    }
    EXPECT_EQ(Load(dir / "missing.tcs"), GC_ERR_IO);
    EXPECT_EQ(Load(dir), GC_ERR_IO) << "a folder";
    // Nothing opens the other end. A plain open for reading would wait for a writer and hang the
    // test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(Load(dir / "fifo"), GC_ERR_IO) << "a FIFO with no writer must not block";
    EXPECT_EQ(DeviceLoadSettings(device, nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DeviceLoadSettings(nullptr, "x", nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GetInt(device, "Width"), 640);
}

TEST_F(SimSettings, FailedSaveLeavesNoFileBehind) {
    EXPECT_EQ(DeviceSaveSettings(device, (dir / "no" / "such.tcs").c_str()), GC_ERR_IO);
    EXPECT_EQ(DeviceSaveSettings(device, ""), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DeviceSaveSettings(nullptr, "x.tcs"), GC_ERR_INVALID_HANDLE);

    // A disk that fills up half way: the process may write no more than 100 bytes per file.
    const fs::path kept = dir / "kept.tcs";
    // The target exists beforehand, so the test sees whether a failed save harms the file it was
    // to replace.
    WriteText(kept, "old");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the write
    // fails with an error instead, as on a full disk.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The soft limit alone is lowered. A process without special rights could not raise the hard
    // limit again.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The status is kept and checked after the limit and the signal handler are back, since the
    // limit holds for the whole process, including a log that the test program writes to a file.
    const int status = DeviceSaveSettings(device, kept.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(status, GC_ERR_IO);
    EXPECT_EQ(ReadText(kept), "old");
    // kept.tcs is the one entry allowed: a partly written file must be removed when the save
    // fails.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file left";
    // A folder that cannot be written to (unless the test runs with rights over every folder).
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // Root may write in spite of the mode, and the save would then succeed, so the check runs
    // where the folder truly refuses writing.
    if (access(dir.c_str(), W_OK) != 0) {
        EXPECT_EQ(DeviceSaveSettings(device, kept.c_str()), GC_ERR_IO);
    }
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(ReadText(kept), "old");
}

} // namespace
