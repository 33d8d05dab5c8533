// The feature pane's and the shell's rules that need no window and no camera.
#include "connection/device_list.h"
#include "connection/feature_access.h"
#include "fake_tarsel.h"
#include "features/feature_rules.h"
#include "common/commands.h"
#include "shell/help_guide.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace vyn {
namespace {

struct WriteBackCase {
    // Printed when a case fails. It contains spaces, which a test name may not, so the suite names
    // its cases by index.
    const char* what;
    // The value typed by the user and the value before the edit. Their order decides whether the
    // increment is added.
    int32_t entered, base;
    // The limits are 64-bit because a camera's range can exceed what the 32-bit entry holds.
    int64_t minimum, maximum, increment;
    int64_t expected;
};

class IntegerWriteBack : public ::testing::TestWithParam<WriteBackCase> {};

// A value that grew gets increment - 1 added, then the result is limited to the range; a smaller
// or equal value is limited without the addition.
TEST_P(IntegerWriteBack, SendsTheRoundedAndLimitedValue) {
    const WriteBackCase& c = GetParam();
    EXPECT_EQ(integerWriteValue(c.entered, c.base, c.minimum, c.maximum, c.increment), c.expected)
        << c.what;
}

// Typing 33 over 32 with increment 16 sends 33 + 15 = 48, and 4090 + 15 = 4105 is cut to 4095.
// Increment 0 needs its own treatment, since adding 0 - 1 would turn 33 into 32. The last case has
// a minimum of 10 above a maximum of 8 and expects 10, so the minimum must be applied last;
// std::clamp is no substitute, as its behaviour is undefined for such limits.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerWriteBack,
    ::testing::Values(WriteBackCase{"growing adds increment - 1", 33, 32, 0, 4095, 16, 48},
                      WriteBackCase{"shrinking is sent as typed", 20, 32, 0, 4095, 16, 20},
                      WriteBackCase{"above the maximum is limited", 5000, 32, 0, 4095, 16, 4095},
                      WriteBackCase{"below the minimum is limited", -7, 32, 0, 4095, 16, 0},
                      WriteBackCase{"unchanged value is not rounded", 32, 32, 0, 4095, 16, 32},
                      WriteBackCase{"increment 1 adds nothing", 33, 32, 0, 100, 1, 33},
                      WriteBackCase{"increment 0 adds nothing", 33, 32, 0, 100, 0, 33},
                      WriteBackCase{"rounding may reach the maximum", 4090, 32, 0, 4095, 16, 4095},
                      WriteBackCase{"minimum wins over a smaller maximum", 5, 0, 10, 8, 1, 10}),
    [](const auto& info) { return std::to_string(info.index); });

// Any non-zero entry, negative ones included, is written as exactly 1.
TEST(BooleanWriteBack, WritesTheEnteredTruthValue) {
    EXPECT_EQ(booleanWriteValue(0), 0);
    EXPECT_EQ(booleanWriteValue(1), 1);
    EXPECT_EQ(booleanWriteValue(-3), 1);
}

// Line breaks and spacing are part of the expected text. Floats have two decimals and no exponent,
// so 1e5 reads 100000.00. Integers are cut to 32 bits for display: 4294967295 has all 32 low bits
// set and reads -1.
TEST(Descriptions, TextsAreExact) {
    EXPECT_EQ(integerDescription("OffsetX", 0, 4095, 16), "OffsetX\nmin:0, max:4095, inc:16\n");
    // The re-read text has no line break after the name.
    EXPECT_EQ(integerRefreshDescription("OffsetX", 0, 4095, 16),
              "OffsetXmin:0, max:4095, inc:16\n");
    EXPECT_EQ(floatDescription("ExposureTime", 10, 1e5),
              "ExposureTime\nmin:10.00, max:100000.00\n");
    // Values are shown as 32-bit numbers.
    EXPECT_EQ(integerDescription("PayloadSize", 0, 4294967295LL, 1),
              "PayloadSize\nmin:0, max:-1, inc:1\n");
}

// Both limits have to fit a signed 32-bit integer, and the test must be made before narrowing:
// 4294967296 and -4294967296 both have 32 low bits of zero and would look like valid limits
// afterwards.
TEST(SpinControl, OnlyForRangesThe32BitControlHolds) {
    EXPECT_TRUE(integerHasSpinControl(0, 4095));
    EXPECT_TRUE(integerHasSpinControl(-100, 2147483647));
    EXPECT_FALSE(integerHasSpinControl(0, 4294967295LL));
    EXPECT_FALSE(integerHasSpinControl(0, 4294967296LL));
    EXPECT_FALSE(integerHasSpinControl(-4294967296LL, 0));
}

// The numbers are not padded, so 14:05:09 on the 3rd gives 3_14_5_9; month and year do not appear.
TEST(ExportXml, DefaultNameIsDayHourMinuteSecond) {
    const QDateTime at(QDate(2026, 3, 3), QTime(14, 5, 9));
    EXPECT_EQ(defaultXmlFileName(at), "3_14_5_9.xml");
    EXPECT_EQ(defaultXmlFileName(QDateTime(QDate(2026, 12, 31), QTime(0, 0, 0))), "31_0_0_0.xml");
}

// The model picks the guide and the language its suffix. The four listed names get the line guide;
// anything else, an empty name included, gets the area guide. Chinese in any tested territory
// gives CN, and other languages such as German fall back to EN. The folder is passed with its
// trailing slash.
TEST(HelpGuide, ModelAndLanguageChooseTheFile) {
    struct Case {
        const char* model;
        QLocale locale;
        const char* expected;
    } cases[] = {
        {"OXR-8K4-M-CL", QLocale(QLocale::Chinese, QLocale::China),
         "/opt/vyn/Config/Line-8K-CL GuideCN.pdf"},
        {"OXR8k-2Line-Mono", QLocale(QLocale::Chinese, QLocale::Taiwan),
         "/opt/vyn/Config/Line-8K-CL GuideCN.pdf"},
        {"OXR-8K2-M-CL", QLocale(QLocale::English, QLocale::UnitedStates),
         "/opt/vyn/Config/Line-8K-CL GuideEN.pdf"},
        {"OXR8k-4Line-Mono", QLocale(QLocale::German, QLocale::Germany),
         "/opt/vyn/Config/Line-8K-CL GuideEN.pdf"},
        // Whole-length, case-sensitive match only.
        {"OXR-8K4-M-CL2", QLocale(QLocale::English), "/opt/vyn/Config/Area-45M-CL GuideEN.pdf"},
        {"oxr-8k4-m-cl", QLocale(QLocale::English), "/opt/vyn/Config/Area-45M-CL GuideEN.pdf"},
        {"", QLocale(QLocale::Chinese, QLocale::China), "/opt/vyn/Config/Area-45M-CL GuideCN.pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(helpGuidePath("/opt/vyn/", c.model, c.locale), c.expected) << c.model;
}

// ZoomIn and SaveSingleImage have a separate long and short text. Histogram covers the case where
// both functions return the same one.
TEST(Commands, PromptAndTooltipComeFromOneString) {
    EXPECT_EQ(commandPrompt(CommandId::ZoomIn), "Zoom in the image");
    EXPECT_EQ(commandTooltip(CommandId::ZoomIn), "Zoom up");
    EXPECT_EQ(commandPrompt(CommandId::SaveSingleImage), "Save the active image");
    EXPECT_EQ(commandTooltip(CommandId::SaveSingleImage), "Save");
    EXPECT_EQ(commandPrompt(CommandId::Histogram), "Histogram");
    EXPECT_EQ(commandTooltip(CommandId::Histogram), "Histogram");
}

// Builds an entry whose display name equals its name; visibility 0 is the default, so a test names
// it just where it matters.
FeatureEntry entry(const char* name, int type, int visibility = 0) {
    FeatureEntry e;
    e.name = e.displayName = name;
    e.type = type;
    e.visibility = visibility;
    return e;
}

// Flattens each group into one line so that a whole grouping can be compared, and printed on
// failure, as plain strings.
std::vector<std::string> describe(const std::vector<FeatureGroup>& groups) {
    std::vector<std::string> out;
    for (const FeatureGroup& g : groups) {
        // A null category marks the group of features met before any category; it gets the fixed
        // title.
        std::string line = g.category ? g.category->name : kUngroupedTitle;
        line += ":";
        // The space goes before each name, so a group without features ends at the colon, as in
        // "Analog:".
        for (const FeatureEntry* f : g.features)
            line += " " + f->name;
        out.push_back(line);
    }
    return out;
}

TEST(Grouping, CategoriesStartTopLevelGroupsInWalkOrder) {
    const std::vector<FeatureEntry> walk = {
        entry("DeviceUserTag", TARSEL_INTERFACE_STRING), // before any category
        entry("ImageFormat", TARSEL_INTERFACE_CATEGORY),
        entry("Width", TARSEL_INTERFACE_INTEGER),
        entry("Secret", TARSEL_INTERFACE_INTEGER, TARSEL_VISIBILITY_INVISIBLE), // never shown
        entry("Lut", TARSEL_INTERFACE_REGISTER),    // a kind the grid cannot show
        entry("Analog", TARSEL_INTERFACE_CATEGORY), // right after a category: new top-level group
        entry("Nested", TARSEL_INTERFACE_CATEGORY),
        entry("Gain", TARSEL_INTERFACE_FLOAT, TARSEL_VISIBILITY_GURU),
        entry("HiddenCat", TARSEL_INTERFACE_CATEGORY,
              TARSEL_VISIBILITY_INVISIBLE), // skipped: its features stay above
        entry("Reverse", TARSEL_INTERFACE_BOOLEAN, TARSEL_VISIBILITY_EXPERT),
    };
    // The register and the invisible integer are dropped, while guru and expert features stay.
    // Analog keeps its empty group although another category follows at once. The invisible
    // HiddenCat opens no group, so Reverse joins Gain under Nested.
    EXPECT_EQ(describe(groupByCategory(walk)),
              (std::vector<std::string>{"General: DeviceUserTag", "ImageFormat: Width",
                                        "Analog:", "Nested: Gain Reverse"}));
}

// The ungrouped group is created on demand, so a list that opens with a category has none, and an
// empty list gives no groups at all.
TEST(Grouping, NoUngroupedGroupWhenACategoryComesFirst) {
    const std::vector<FeatureEntry> walk = {entry("Root2", TARSEL_INTERFACE_CATEGORY),
                                            entry("Width", TARSEL_INTERFACE_INTEGER)};
    EXPECT_EQ(describe(groupByCategory(walk)), (std::vector<std::string>{"Root2: Width"}));
    EXPECT_TRUE(groupByCategory({}).empty());
}

// Reads through FeatureAccess, with the fake in place of the camera library. The read functions
// that can fail return a code, 0 for success, and hand the text back through a pointer.
TEST(FeatureAccessOverFake, ReadsTextsCodesAndEntryTexts) {
    test::FakeTarsel fake;
    test::addStandardFeatures(fake);
    fake.devices = {"cam"};
    HwDevice* device = nullptr;
    ASSERT_EQ(fake.deviceOpen(&device, nullptr, nullptr, "cam"), 0);
    FeatureAccess access(fake);
    HwFeature* format = fake.handleOf("PixelFormat");
    EXPECT_EQ(access.text(format, TARSEL_PROP_DISPLAY_NAME), "Pixel Format");
    EXPECT_EQ(access.code(format, TARSEL_PROP_INTERFACE_TYPE), TARSEL_INTERFACE_ENUMERATION);
    std::string text;
    ASSERT_EQ(access.readEntryText(format, 3, &text), 0);
    EXPECT_EQ(text, "BayerRG8");
    // Entry indices start at 0, so index 4 is one past the last entry and has to give the error
    // code.
    EXPECT_EQ(access.readEntryText(format, 4, &text), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(access.int64(fake.handleOf("OffsetX"), TARSEL_PROP_INCREMENT), 16);
}

// The names are deliberately out of alphabetical order, which shows that no sorting takes place;
// an index picks the same device in both functions.
TEST(DeviceList, NamesInDiscoveryOrder) {
    test::FakeTarsel fake;
    fake.devices = {"USB3 cam B", "USB3 cam A", "GigE cam"};
    EXPECT_EQ(enumerateDeviceNames(fake), fake.devices);
    EXPECT_EQ(deviceName(fake, 1), "USB3 cam A");
    // With three devices index 3 is one past the end and gives an empty name rather than an error.
    EXPECT_EQ(deviceName(fake, 3), "");
    fake.devices.clear();
    EXPECT_TRUE(enumerateDeviceNames(fake).empty());
}

} // namespace
} // namespace vyn
