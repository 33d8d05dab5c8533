// The factory panel: its controls and fields, the sensor-calibration handlers, the end of runs
// and the file merge, against an in-memory camera of a chosen shape and against the real
// library with the simulated USB3 camera; and the "Product" pane in the main window.
#include "factory/calibration_math.h"
#include "factory/dlg_product.h"
#include "factory/product_wnd.h"
#include "fake_tarsel.h"
#include "forwarding_api.h"
#include "gui_support.h"
#include "opened_camera.h"
#include "shell/main_frame.h"

#include <platform/debug.h>

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace vyn {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using test::FakeFeature;

// Records the plans it is given; a test plays the engine's thread through `receiver`.
class FakeEngine final : public RunEngine {
public:
    // Keeps the plan and starts nothing; the run ends when the test calls `receiver` with a result
    // that it made up.
    void arm(RunPlan plan) override { plans.push_back(std::move(plan)); }
    void cancel() override {}
    void setReceiver(Receiver r) override { receiver = std::move(r); }

    std::vector<RunPlan> plans;
    // The callback that the panel installs through setEngine(). It is empty until then, so some
    // tests assert it before calling it.
    Receiver receiver;
};

// Passes calls on to another library and logs them by feature name. In-memory registers can
// be added (found before the inner library's features) and features hidden.
class PanelApi final : public test::ForwardingApi {
public:
    explicit PanelApi(TarselApi& inner) : ForwardingApi(inner) {}

    // The register starts with all bytes 0. Four bytes is the size of the big-endian values that
    // be32() builds.
    void addRegister(const std::string& name, size_t length = 4) {
        registers_.push_back({name, Bytes(length)});
    }
    // Returns a copy, or an empty vector for an unknown name, which no comparison with a four-byte
    // value can match.
    Bytes registerBytes(const std::string& name) const {
        for (const Register& r : registers_)
            if (r.name == name) return r.bytes;
        return {};
    }

    struct Write {
        std::string feature;
        Bytes bytes;
        // The defaulted comparison covers name and bytes, so whole write logs can be compared in
        // order with EXPECT_EQ.
        bool operator==(const Write&) const = default;
    };
    // Names listed here are reported as not implemented, even if a register was added under the
    // same name, because getFeature() checks this set first.
    std::set<std::string> hidden;
    std::vector<Write> writes;      // value writes in order
    std::vector<std::string> calls; // "find X", "read X", "write X" in order

    int getFeature(HwDevice* device, HwFeature** feature, const char* name) override {
        // Logged before the lookup, so a search for a hidden or absent feature leaves a trace too.
        calls.push_back(std::string("find ") + name);
        if (hidden.count(name)) return GC_ERR_NOT_IMPLEMENTED;
        for (Register& r : registers_)
            if (r.name == name) {
                *feature = handleOf(r);
                // Later property calls carry the handle alone, so the name is remembered here for
                // the log.
                names_[*feature] = name;
                return 0;
            }
        const int rc = ForwardingApi::getFeature(device, feature, name);
        if (rc == 0) names_[*feature] = name;
        return rc;
    }
    int getPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                        size_t* size) override {
        // Asking for the length of a value counts as a read as well, so one read by the panel can
        // leave two "read X" entries.
        if (property == TARSEL_PROP_VALUE) calls.push_back("read " + names_[feature]);
        Register* r = registerOf(feature);
        if (!r) return ForwardingApi::getPropertyInfo(feature, property, type, buffer, size);
        if (property == TARSEL_PROP_INTERFACE_TYPE && buffer && *size >= 4) {
            const int32_t kind = TARSEL_INTERFACE_REGISTER;
            std::memcpy(buffer, &kind, 4);
            return 0;
        }
        if (property != TARSEL_PROP_VALUE) return GC_ERR_NOT_IMPLEMENTED;
        // The usual two-step read: a call without a buffer reports the length, and a second call
        // with a buffer of that length fetches the bytes.
        if (!buffer) {
            *size = r->bytes.size();
            return GC_ERR_INVALID_BUFFER;
        }
        if (*size < r->bytes.size()) return GC_ERR_BUFFER_TOO_SMALL;
        std::memcpy(buffer, r->bytes.data(), r->bytes.size());
        *size = r->bytes.size();
        return 0;
    }
    int setPropertyInfo(HwFeature* feature, int property, const void* value,
                        size_t* size) override {
        // The bytes are copied before the write is passed on, so the log also holds writes that
        // the inner library refuses.
        if (property == TARSEL_PROP_VALUE && value) {
            calls.push_back("write " + names_[feature]);
            const auto* bytes = static_cast<const uint8_t*>(value);
            writes.push_back({names_[feature], Bytes(bytes, bytes + *size)});
        }
        Register* r = registerOf(feature);
        if (!r) return ForwardingApi::setPropertyInfo(feature, property, value, size);
        // Copies no more than the register holds; a shorter value replaces the first bytes and
        // leaves the rest as they were.
        std::memcpy(r->bytes.data(), value, std::min(*size, r->bytes.size()));
        return 0;
    }

    // Registers and remembered names survive: the panel may go on using handles that it found
    // before the log was cleared.
    void clearLog() {
        writes.clear();
        calls.clear();
    }

private:
    struct Register {
        std::string name;
        Bytes bytes;
    };
    // The register's own address serves as its handle. It is only compared, never followed as an
    // HwFeature.
    static HwFeature* handleOf(Register& r) { return reinterpret_cast<HwFeature*>(&r); }
    // Finds the register by address. Null means that the handle belongs to the inner library, and
    // the caller then forwards the call.
    Register* registerOf(HwFeature* feature) {
        for (Register& r : registers_)
            if (handleOf(r) == feature) return &r;
        return nullptr;
    }

    // A deque, because push_back leaves existing elements where they are. With a vector, adding a
    // register could move the others and make their handles stale.
    std::deque<Register> registers_;
    // Filled by getFeature(). A handle that was not obtained through it would be logged with an
    // empty name.
    std::map<HwFeature*, std::string> names_;
};

// Everything written to the debug output while it lives.
class DebugCapture {
public:
    DebugCapture() {
        // Installing the sink returns the one before it, which the destructor puts back, so
        // captures may be nested if they end in reverse order.
        previous_ = platform::SetDebugSink([this](std::string_view text) {
            // Debug text may come from another thread than the one calling text(), so both sides
            // take the lock.
            const std::lock_guard lock(mutex_);
            text_ += text;
        });
    }
    ~DebugCapture() { platform::SetDebugSink(previous_); }
    std::string text() {
        const std::lock_guard lock(mutex_);
        return text_;
    }

private:
    platform::DebugSink previous_;
    std::mutex mutex_;
    std::string text_;
};

// Handling one event may queue another, as the panel does with its read-backs, so a single pass
// may not be enough. The count is fixed, so a test can also use this to show that nothing happens.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Check boxes and radio buttons take clicks on their indicator and text, not their whole width.
void click(QAbstractButton* control) {
    ASSERT_NE(control, nullptr);
    const bool pushButton = qobject_cast<QPushButton*>(control) != nullptr;
    // A push button is hit in its centre. For the others, 6 pixels from the left at half height
    // lies on the indicator, even when the widget is much wider than its caption.
    const QPoint at = pushButton ? control->rect().center() : QPoint(6, control->height() / 2);
    QTest::mouseClick(control, Qt::LeftButton, {}, at);
}

// Clears the text directly and then types by key events, so the edit handles the new text as user
// input.
void type(QLineEdit* control, const QString& text) {
    ASSERT_NE(control, nullptr);
    control->clear();
    QTest::keyClicks(control, text);
}

// Most significant byte first: 300 becomes 00 00 01 2C.
Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// Takes the low `size` bytes of the value, which is right on a little-endian host alone; `size`
// must not exceed 8. hostBytes(1, 8) gives 01 followed by seven zero bytes.
Bytes hostBytes(int64_t value, size_t size) {
    Bytes out(size);
    std::memcpy(out.data(), &value, size); // little-endian host
    return out;
}

// ---------------------------------------------------------------------------------------------
// The panel on an in-memory camera

constexpr int64_t kMono10 = 0x01100003;

// The fixture stacks a logging layer on an in-memory library. Features go into `fake` and raw
// registers into `api`; the panel sees both through `api`. Tests add what they need before
// makePanel(), which opens the panel and then empties the log.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        fake.devices = {"cam"};
        ASSERT_EQ(fake.deviceOpen(&device, nullptr, nullptr, "cam"), 0);
        for (const char* name :
             {"Shift", "ExposureTicksReg", "NoiseEnableReg", "NoiseOffsetReg", "PRNUEnableReg"})
            api.addRegister(name);
    }
    void TearDown() override {
        // The panel goes first, while the library, the device and the engine it uses are still
        // there.
        panel.reset();
        // The dialog handlers outlive the fixture unless they are cleared, and those set by tests
        // may refer to objects that are gone by the next test.
        ui::setOpenFileHandler({});
        ui::setSaveFileHandler({});
    }

    // The camera of the arming examples: width 4096, Channel 0..3 and Gain 0..1 by 1.
    void addSweepFeatures(int64_t pixelFormat) {
        FakeFeature channel = test::integerFeature("Channel", 0);
        channel.maximum = 3;
        fake.add(channel);
        FakeFeature gain = test::integerFeature("Gain", 0);
        gain.maximum = 1;
        fake.add(gain);
        fake.add(test::integerFeature("SensorWidth", 4096));
        fake.add(test::integerFeature("SensorHeight", 2));
        FakeFeature format;
        format.name = "PixelFormat";
        format.type = TARSEL_INTERFACE_ENUMERATION;
        format.entries = {"Mono8", "Mono10"};
        // The test sets the numeric format code directly; pixelDepth() is checked against this
        // number.
        format.value = pixelFormat;
        fake.add(format);
    }

    void makePanel(bool withDevice = true) {
        // The panel asks for the device through this function at the time of use. Returning null
        // makes it behave as if no camera were open, although the fixture has one.
        panel = std::make_unique<DlgProduct>(
            api, [this, withDevice]() { return withDevice ? device : nullptr; });
        // The first serial-number read makes the device folder in the base folder.
        panel->edit(1075)->setText(base.path());
        panel->setEngine(&engine);
        panel->setWaitPolicy({10ms, 2000ms});
        panel->resize(700, 800);
        panel->QWidget::show();
        // Uses up the queued start-up reads, so that a test sees the calls of its own clicks and
        // nothing else.
        settle(); // the first reads
        api.clearLog();
    }

    FakeFeature* featureNamed(const char* name) { return fake.find(name); }

    QTemporaryDir base;
    test::FakeTarsel fake;
    // Declared after `fake`, which its constructor takes; members are built in the order of
    // declaration.
    PanelApi api{fake};
    HwDevice* device = nullptr;
    FakeEngine engine;
    test::MessageRecorder recorder;
    // Declared last, so it would be destroyed before everything it refers to, even without the
    // reset in TearDown().
    std::unique_ptr<DlgProduct> panel;
};

TEST_F(PanelTest, EveryControlIsRegisteredWithItsCaptionAndTheFieldsShowTheirDefaults) {
    makePanel();
    const std::map<int, QString> captions = {
        {1049, "写入"},       {1050, "读出"},      {1062, "写"},         {1063, "读"},
        {1053, "写"},         {1054, "读"},        {1057, "DPC写入"},    {1048, "明场统计"},
        {1055, "暗场统计"},   {1059, "合并"},      {1064, "DPC统计"},    {1085, "Row"},
        {1086, "Col"},        {1098, "Frame"},     {1071, "DSNU"},       {1074, "PRNU"},
        {1065, "统计均值"},   {1072, "求  差/商"}, {1044, "写入硬件"},   {1046, "DSNU使能"},
        {1087, "PRNU使能"},   {1067, "软生效"},    {1068, "保存源图像"}, {1082, "明    场"},
        {1045, "开始"},       {1066, "生成PE"},    {1105, "图旧PE"},     {1060, "开始"},
        {1104, "导图找同行"}, {1107, "写入XML"},   {1047, "合并文件"},   {1111, "通道测试"},
        {1109, "自动测试.."}, {1110, "Next"},
    };
    // The numeric id, the object name "idc" + id and the lookup by name must all lead to the same
    // widget; other tests find buttons by that name pattern.
    for (const auto& [id, caption] : captions) {
        QAbstractButton* control = panel->button(id);
        ASSERT_NE(control, nullptr) << id;
        EXPECT_EQ(control->text(), caption) << id;
        EXPECT_EQ(control->objectName(), QString("idc%1").arg(id));
        EXPECT_EQ(panel->findChild<QAbstractButton*>(control->objectName()), control);
    }
    // These are the values shown after the start-up reads. The fixture has no gain register, so
    // 1061 still shows its default of 30.
    const std::map<int, QString> shown = {
        {1051, ""},  {1052, "120"}, {1056, "15"},  {1058, "70"},   {1061, "30"},  {1070, "200"},
        {1078, "1"}, {1076, "300"}, {1080, "4"},   {1083, "2047"}, {1091, "300"}, {1106, "0"},
        {1094, "0"}, {1095, "3"},   {1088, "0.8"}, {1090, "2048"},
    };
    for (const auto& [id, text] : shown) {
        ASSERT_NE(panel->edit(id), nullptr) << id;
        EXPECT_EQ(panel->edit(id)->text(), text) << id;
        EXPECT_EQ(panel->edit(id)->objectName(), QString("idc%1").arg(id));
    }
    // The base folder starts as the Documents folder (the fixture moved this panel's).
    const DlgProduct fresh(api, []() -> HwDevice* { return nullptr; });
    EXPECT_EQ(fresh.edit(1075)->text(),
              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_TRUE(panel->button(1071)->isChecked());
    EXPECT_TRUE(panel->button(1085)->isChecked());
    for (int id : {1046, 1067, 1068, 1082, 1087})
        EXPECT_FALSE(panel->button(id)->isChecked()) << id;

#ifdef VYN_PICTURE_PATH
    EXPECT_TRUE(test::saveWidgetPicture(*panel, VYN_PICTURE_PATH));
#endif

    // The browse button asks for a folder from the one shown; cancel keeps it.
    auto* browse = panel->findChild<QPushButton*>("idc1075browse");
    ASSERT_NE(browse, nullptr);
    std::vector<QString> starts;
    // Captured by reference, so changing it between the clicks changes what the next dialog
    // returns. The empty string stands for cancel.
    QString answer = "/data/line3";
    ui::setDirectoryHandler([&](const ui::DirectoryRequest& request) {
        starts.push_back(request.start);
        return answer;
    });
    click(browse);
    answer.clear();
    click(browse);
    // The handler refers to local variables of this test and has to be removed before they go out
    // of scope.
    ui::setDirectoryHandler({});
    // The second request starts from the folder chosen by the first, which shows that the answer
    // was taken over into the edit.
    EXPECT_EQ(starts, (std::vector<QString>{base.path(), "/data/line3"}));
    EXPECT_EQ(panel->edit(1075)->text(), "/data/line3");
}

// A refused value produces one message, keeps its old field value and makes store() return false,
// but does not stop the other edits from being stored. The cases cover limits, text that is no
// number, empty input, a negative value and excess length.
TEST_F(PanelTest, StoreRefusesValuesOutOfRangeAndKeepsStoringTheOthers) {
    makePanel();
    struct Case {
        int id;
        QString typed;
        QString message;
    } const cases[] = {
        {1061, "29", "Please enter an integer between 30 and 45."},
        {1061, "3x", "Please enter an integer between 30 and 45."},
        {1094, "5", "Please enter an integer between -4 and 4."},
        {1076, "0", "Please enter an integer between 1 and 1000000."},
        {1088, "0", "Please enter a number between 0.01 and 1."},
        {1095, "three", "Please enter a number."},
        {1070, "", "Please enter an integer."},
        {1083, "-1", "Please enter a positive integer."},
        {1051, QString(64, 'A'), "Please enter no more than 63 characters."},
    };
    for (const Case& c : cases) {
        // Resets the fields and shows them, so the text refused in the previous case does not
        // cause a second message here.
        panel->fields() = ProductFields{};
        panel->show();
        recorder.messages.clear();
        type(panel->edit(c.id), c.typed);
        type(panel->edit(1052), "100"); // a valid edit beside the refused one
        // Taken after typing and before store(), so it holds the values that the refused edit must
        // keep.
        const ProductFields before = panel->fields();
        EXPECT_FALSE(panel->store()) << c.id;
        ASSERT_EQ(recorder.messages.size(), 1u) << c.id;
        EXPECT_EQ(recorder.messages[0].text, c.message);
        EXPECT_EQ(panel->fields().noiseOffset, 100) << "the other fields are still stored";
        EXPECT_EQ(panel->fields().adGain, before.adGain);
        EXPECT_EQ(panel->fields().peQe, before.peQe);
        EXPECT_EQ(panel->fields().serialText, before.serialText);
    }

    // Accepted values reach their fields; the radio groups map to their fields.
    panel->fields() = ProductFields{};
    panel->show();
    recorder.messages.clear();
    // The accepted values sit on their limits: 45 is the highest gain, 0.01 the lowest factor,
    // 4294967295 the largest 32-bit unsigned number and 63 the longest serial number.
    type(panel->edit(1061), "45");
    type(panel->edit(1088), "0.01");
    type(panel->edit(1083), "4294967295");
    type(panel->edit(1051), QString(63, 'S'));
    // The line buttons Row, Col and Frame map to 0, 1 and 2, so this gives 2; PRNU in the next
    // click gives a correction type of 1.
    click(panel->button(1098));
    click(panel->button(1074)); // a click of the type stores
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(panel->fields().adGain, 45);
    EXPECT_EQ(panel->fields().peQe, 0.01);
    EXPECT_EQ(panel->fields().rateMax, 4294967295u);
    EXPECT_EQ(panel->fields().serialText, QString(63, 'S'));
    EXPECT_EQ(panel->fields().lineMode, 2);
    EXPECT_EQ(panel->fields().correctionType, 1);
}

// One combination of correction type and line mode with all that arming must derive from it.
// `total` is the number of sweep steps, and statisticsBytes is lineBytes times that number.
struct ArmingCase {
    const char* name;
    int typeButton; // 1071 DSNU, 1074 PRNU
    int lineButton; // 1085 Row, 1086 Col, 1098 Frame
    int64_t pixelFormat;
    RunMode mode;
    // Row: 4096 pixels * 1 byte = 4096. Col: 2 rows * 2 bytes = 4. Frame: 4096 * 2 * 2 bytes =
    // 16384.
    int lineBytes;
    int statisticsBytes;
    int bytesPerPixel;
    int64_t total;
    const char* debugLine;
    std::vector<PanelApi::Write> writes;
};

class Arming : public PanelTest, public ::testing::WithParamInterface<ArmingCase> {};

// Arming has to agree in four places: the writes to the camera, the panel's state, the buttons and
// the plan for the engine. The case supplies the expected numbers and the test compares each place
// with them.
TEST_P(Arming, SetsUpTheSweepBuffersAndCamera) {
    const ArmingCase& c = GetParam();
    addSweepFeatures(c.pixelFormat);
    makePanel();
    DebugCapture debug;
    // The line mode is chosen before the type; a click on the type button stores the edits and
    // radio buttons.
    click(panel->button(c.lineButton));
    click(panel->button(c.typeButton));
    // setChecked() changes the box without the click signal. All three start ticked, so it can be
    // seen which ones arming clears.
    panel->button(1046)->setChecked(true);
    panel->button(1087)->setChecked(true);
    panel->button(1067)->setChecked(true);
    api.clearLog();

    click(panel->button(1065));

    EXPECT_EQ(api.writes, c.writes);
    EXPECT_EQ(debug.text(), c.debugLine);
    const ProductState& state = panel->state();
    EXPECT_EQ(state.runMode, c.mode);
    EXPECT_EQ(state.lineBytes, c.lineBytes);
    EXPECT_EQ(state.statisticsBytes, c.statisticsBytes);
    ASSERT_TRUE(state.statisticsBuffer);
    // The statistics must start from 0, whereas the correction buffer is checked for its size
    // alone.
    EXPECT_EQ(*state.statisticsBuffer, Bytes(c.statisticsBytes, 0));
    ASSERT_TRUE(state.correctionBuffer);
    EXPECT_EQ(state.correctionBuffer->size(), size_t(c.statisticsBytes));
    EXPECT_FALSE(panel->button(1044)->isEnabled());
    EXPECT_FALSE(panel->button(1067)->isChecked());
    // Arming switches off the correction that is being measured: the DSNU box for a DSNU run, the
    // PRNU box for a PRNU run. The other one stays as it was.
    const bool dsnu = c.mode == RunMode::DsnuStatistics;
    EXPECT_EQ(panel->button(1046)->isChecked(), !dsnu);
    EXPECT_EQ(panel->button(1087)->isChecked(), dsnu);
    // The sweep starts at channel 1 although the feature begins at 0, and arming already moves the
    // camera there.
    EXPECT_EQ(featureNamed("Channel")->value, 1);
    EXPECT_TRUE(panel->edit(1061)->text() == "30") << "arming does not store or show";

    ASSERT_EQ(engine.plans.size(), 1u);
    const RunPlan& plan = engine.plans[0];
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.device, device);
    EXPECT_EQ(plan.lineBytes, c.lineBytes);
    EXPECT_EQ(plan.statisticsBytes, c.statisticsBytes);
    EXPECT_EQ(plan.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(plan.lineMode, static_cast<LineMode>(panel->fields().lineMode));
    EXPECT_EQ(plan.sweep.total(), c.total);
    // A PRNU run sweeps the channels alone; a DSNU run repeats them for each gain.
    ASSERT_EQ(plan.sweep.axes().size(), dsnu ? 2u : 1u);
    const PeriodAxis& channel = plan.sweep.axes()[0];
    EXPECT_EQ(channel.feature, "Channel");
    EXPECT_EQ(channel.device, device);
    // `current` equals `start`, so the plan is handed over before its first step has been
    // advanced.
    EXPECT_EQ(std::tuple(channel.start, channel.end, channel.step, channel.current),
              std::tuple(int64_t{1}, int64_t{3}, int64_t{1}, int64_t{1}));
    if (dsnu) {
        const PeriodAxis& gain = plan.sweep.axes()[1];
        EXPECT_EQ(gain.feature, "Gain");
        EXPECT_EQ(std::tuple(gain.start, gain.end, gain.step),
                  std::tuple(int64_t{0}, int64_t{1}, int64_t{1}));
    }
}

// What DSNU and PRNU arming write to the camera, in order.
std::vector<PanelApi::Write> dsnuArmingWrites() {
    // The order is part of the check. Channel and Gain are integer features written as 8 and 4
    // bytes in host order. Shift and ExposureTicksReg take the least significant byte first,
    // unlike the big-endian registers written through be32(). The noise correction is switched off
    // before the sweep values are set and once more before the offset is cleared.
    return {{"NoiseEnableReg", be32(0)},        {"Channel", hostBytes(1, 8)},
            {"Gain", hostBytes(0, 4)},          {"Shift", {4, 0, 0, 0}},
            {"ExposureTicksReg", {5, 0, 0, 0}}, {"NoiseEnableReg", be32(0)},
            {"NoiseOffsetReg", be32(0)}};
}
// PRNU has no gain axis and leaves Shift, the exposure and the noise registers alone.
std::vector<PanelApi::Write> prnuArmingWrites() {
    return {{"PRNUEnableReg", be32(0)}, {"Channel", hostBytes(1, 8)}};
}

// Channels 1..3 give 3 steps and with the gains 0..1 give 6. So 4096 * 6 = 24576 for a DSNU row,
// 4096 * 3 = 12288 for a PRNU row, 16384 * 3 = 49152 for the frame and 4 * 6 = 24 for the column.
INSTANTIATE_TEST_SUITE_P(
    Panel, Arming,
    ::testing::Values(
        ArmingCase{"DsnuRowMono8", 1071, 1085, calibration::kMono8, RunMode::DsnuStatistics, 4096,
                   24576, 1, 6, "depth8, bbp:8, step:4096, size:24576\n", dsnuArmingWrites()},
        ArmingCase{"PrnuRowMono8", 1074, 1085, calibration::kMono8, RunMode::PrnuStatistics, 4096,
                   12288, 1, 3, "depth8, bbp:8, step:4096, size:12288\n", prnuArmingWrites()},
        ArmingCase{"PrnuFrameMono10", 1074, 1098, kMono10, RunMode::PrnuStatistics, 4096 * 2 * 2,
                   4096 * 2 * 2 * 3, 2, 3, "depth12, bbp:16, step:16384, size:49152\n",
                   prnuArmingWrites()},
        ArmingCase{"DsnuColMono10", 1071, 1086, kMono10, RunMode::DsnuStatistics, 4, 24, 2, 6,
                   "depth12, bbp:16, step:4, size:24\n", dsnuArmingWrites()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTest, PixelDepthFollowsTheCurrentFormatEntry) {
    makePanel();
    EXPECT_EQ(panel->pixelDepth(), 8) << "without PixelFormat";
    // The feature appears and changes while the panel is open: the depth is read from the camera
    // on each call, not kept from the start.
    addSweepFeatures(kMono10);
    EXPECT_EQ(panel->pixelDepth(), 12);
    featureNamed("PixelFormat")->value = calibration::kMono8;
    EXPECT_EQ(panel->pixelDepth(), 8);
}

// Two edge cases of the buffer size. An empty sweep has a total of 0, but the buffer still gets
// room for one line, 100 * 1 = 100 bytes, and the run is handed over. A size that is too large
// must leave the panel as it was.
TEST_F(PanelTest, ArmingWithoutASweepOrRoomStopsSafely) {
    // One channel only: the sweep after the first channel is empty, the count taken as one.
    FakeFeature channel = test::integerFeature("Channel", 0);
    channel.maximum = 0;
    fake.add(channel);
    fake.add(test::integerFeature("SensorWidth", 100));
    makePanel();
    click(panel->button(1065));
    EXPECT_EQ(panel->state().statisticsBytes, 100);
    EXPECT_EQ(panel->state().period.total(), 0);
    ASSERT_EQ(engine.plans.size(), 1u);

    // A size no buffer can have: nothing armed, nothing disabled, no message.
    fake.find("SensorWidth")->value = int64_t{1} << 40;
    // Undoes by hand what the first arming left behind; otherwise the checks below could not tell
    // a refused arming from the earlier one.
    panel->state().runMode = RunMode::Idle;
    panel->button(1044)->setEnabled(true);
    click(panel->button(1065));
    EXPECT_EQ(panel->state().runMode, RunMode::Idle);
    EXPECT_TRUE(panel->button(1044)->isEnabled());
    EXPECT_EQ(engine.plans.size(), 1u);
    EXPECT_TRUE(recorder.messages.empty());
}

// The end of one statistics run: the code that the engine reports, what the panel then writes back
// to the camera, and one sample traced through to its coefficient.
struct StatisticsEnd {
    const char* name;
    int typeButton;
    int code;
    std::vector<PanelApi::Write> restores;
    uint8_t sample;      // first statistics byte
    uint8_t coefficient; // what 求差/商 makes of it (rateMax 2047, targetDark 10 / 1 for DSNU)
};

class StatisticsRunEnd : public PanelTest, public ::testing::WithParamInterface<StatisticsEnd> {};

// Follows a run from arming to coefficient: the result arrives on another thread, its statistics
// are copied to the correction buffer, button 1044 is enabled again, and 1072 then converts the
// copied samples in place.
TEST_P(StatisticsRunEnd, CopiesTheStatisticsAndEnablesTheWrite) {
    const StatisticsEnd& c = GetParam();
    addSweepFeatures(calibration::kMono8);
    // Four pixels per line keep the buffers small: 4 * 6 = 24 bytes for DSNU and 4 * 3 = 12 for
    // PRNU.
    fake.find("SensorWidth")->value = 4;
    makePanel();
    // Typed before the click on the type button, because that click stores the edits.
    type(panel->edit(1070), "10");
    type(panel->edit(1083), c.code == 2 ? "1" : "2047");
    click(panel->button(c.typeButton));
    click(panel->button(1065));
    ASSERT_EQ(engine.plans.size(), 1u);
    ASSERT_TRUE(engine.receiver);
    // Drops the writes made by arming, so what remains are those that the end of the run causes.
    api.clearLog();

    // The engine reports from its own thread.
    RunResult result;
    result.mode = engine.plans[0].mode;
    result.code = c.code;
    // The size must match the armed buffer; 7 is a filler that differs from both samples used.
    result.statistics = Bytes(size_t(panel->state().statisticsBytes), 7);
    result.statistics[0] = c.sample;
    std::thread worker([&]() { engine.receiver(result); });
    // After the join the result has been handed over, but the panel takes it in on its own thread,
    // so the test must still run the event loop below.
    worker.join();
    ASSERT_TRUE(test::waitFor([&] { return panel->button(1044)->isEnabled(); }));

    EXPECT_EQ(api.writes, c.restores);
    EXPECT_EQ(*panel->state().correctionBuffer, result.statistics);
    EXPECT_EQ(panel->state().runMode, engine.plans[0].mode) << "only codes 5 and 8 end the mode";

    click(panel->button(1072));
    // DSNU: 1 * 10 - 30 = -20, stored as the byte 236. PRNU: 2047 * 4096 / (13 - 10) = 2794837,
    // whose low byte is 85.
    EXPECT_EQ((*panel->state().correctionBuffer)[0], c.coefficient);
}

// The end of a DSNU run switches the noise correction back on, clears Shift and sets the offset to
// 0xAA. A PRNU run changed none of these, so it restores nothing.
INSTANTIATE_TEST_SUITE_P(
    Panel, StatisticsRunEnd,
    ::testing::Values(StatisticsEnd{"DsnuCode2",
                                    1071,
                                    2,
                                    {{"NoiseEnableReg", be32(1)},
                                     {"Shift", be32(0)},
                                     {"NoiseOffsetReg", be32(0xAA)}},
                                    30,
                                    uint8_t(10 - 30)},
                      StatisticsEnd{"PrnuCode3", 1074, 3, {}, 13, uint8_t(2047 * 4096 / 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTest, StaleAndEarlyEndedRunsAreHandled) {
    addSweepFeatures(calibration::kMono8);
    makePanel();
    click(panel->button(1065)); // DSNU
    ASSERT_TRUE(engine.receiver);

    RunResult stale;
    // The mode in the result identifies the run it belongs to; this one differs from the armed
    // DSNU run and must change neither the button nor the mode.
    stale.mode = RunMode::PrnuStatistics;
    stale.code = 3;
    engine.receiver(stale);
    // There is no change to wait for, so the test gives the events some rounds and then checks
    // that the state is the same.
    settle();
    EXPECT_FALSE(panel->button(1044)->isEnabled()) << "a result of another run is ignored";
    EXPECT_EQ(panel->state().runMode, RunMode::DsnuStatistics);

    // No finishing code is set, just the error text. The panel must show it, go back to idle and
    // enable the button, or no further run could be started.
    RunResult early;
    early.mode = RunMode::DsnuStatistics;
    early.error = "The camera stopped sending images.";
    engine.receiver(early);
    ASSERT_TRUE(test::waitFor([&] { return !recorder.messages.empty(); }));
    EXPECT_EQ(recorder.messages[0].text, "The camera stopped sending images.");
    EXPECT_EQ(recorder.messages[0].caption, "Product");
    EXPECT_EQ(panel->state().runMode, RunMode::Idle);
    EXPECT_TRUE(panel->button(1044)->isEnabled());
}

TEST_F(PanelTest, ChannelTestWarnsAboveTheLimit) {
    makePanel();
    struct Case {
        // The limit itself passes: 3.0 gives no message, 3.01 does.
        double value;
        bool warns;
    } const cases[] = {{4.0, true}, {3.0, false}, {3.01, true}};
    for (const Case& c : cases) {
        recorder.messages.clear();
        // The mode is set by hand instead of arming, because a result is accepted only if its mode
        // is the current one.
        panel->state().runMode = RunMode::ChannelTest;
        panel->button(1111)->setEnabled(false);
        RunResult result;
        result.mode = RunMode::ChannelTest;
        result.code = 5;
        result.value = c.value;
        engine.receiver(result);
        ASSERT_TRUE(test::waitFor([&] { return panel->button(1111)->isEnabled(); })) << c.value;
        // The button may be enabled before a message has been recorded, and the case without a
        // warning needs time for an unwanted one to show up.
        settle();
        EXPECT_EQ(panel->state().runMode, RunMode::Idle);
        ASSERT_EQ(recorder.messages.size(), c.warns ? 1u : 0u) << c.value;
        if (c.warns) {
            EXPECT_EQ(recorder.messages[0].text, "通道有问题，标准差大于3");
            EXPECT_EQ(recorder.messages[0].caption, "ERROR");
        }
    }
}

// Codes 6 and 8 fill the light list and code 7 the dark one. Positions that the result does not
// supply must become 0, and all three codes return the mode to idle.
TEST_F(PanelTest, DefectRunsFillTheirLists) {
    makePanel();
    struct Case {
        RunMode mode;
        int code;
        bool light;
        const char* debugLine;
    } const cases[] = {
        {RunMode::LightField, 6, true, "Light-DPC finish: 600 defects\n"},
        {RunMode::DarkField, 7, false, "Dark-DPC finish: 600 defects\n"},
        {RunMode::DefectStatistics, 8, true, ""},
    };
    for (const Case& c : cases) {
        DebugCapture debug;
        // Fills both lists with 9, so entries left over from before would differ from the expected
        // zeros.
        panel->state().lightDefects.fill(9);
        panel->state().darkDefects.fill(9);
        panel->state().runMode = c.mode;
        panel->button(1057)->setEnabled(false);
        RunResult result;
        result.mode = c.mode;
        result.code = c.code;
        result.defects = {defectPosition(1, 2), defectPosition(3, 4)};
        // Far more than the two positions supplied: the debug line must report this number and not
        // the length of the list.
        result.defectsFound = 600;
        engine.receiver(result);
        ASSERT_TRUE(test::waitFor([&] { return panel->state().runMode == RunMode::Idle; }));
        const DefectList& filled =
            c.light ? panel->state().lightDefects : panel->state().darkDefects;
        DefectList expected{};
        expected[0] = defectPosition(1, 2);
        expected[1] = defectPosition(3, 4);
        EXPECT_EQ(filled, expected) << c.code;
        // Just the statistics run with code 8 enables the DPC write button; the other two are
        // recognised by their debug line.
        if (c.code == 8) {
            EXPECT_TRUE(panel->button(1057)->isEnabled());
        } else {
            EXPECT_NE(debug.text().find(c.debugLine), std::string::npos) << debug.text();
        }
    }
}

// The warning depends on whether statistics have been set up and appears on ticking alone. Arming
// clears the box, so the click after it ticks the box again, this time with a buffer in place.
TEST_F(PanelTest, SoftEnableWarnsOnlyWithoutStatistics) {
    addSweepFeatures(calibration::kMono8);
    makePanel();
    click(panel->button(1067));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "先按软件测试,没有数据!!!");
    EXPECT_EQ(recorder.messages[0].caption, "警告");
    EXPECT_EQ(recorder.messages[0].buttons, QMessageBox::Ok);
    click(panel->button(1067)); // unchecked: no question
    click(panel->button(1065));
    recorder.messages.clear();
    click(panel->button(1067));
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_TRUE(api.writes.size() > 0); // the arming wrote; the check box itself writes nothing
    api.clearLog();
    click(panel->button(1067));
    EXPECT_TRUE(api.writes.empty());
}

// The same box writes 1 when ticked and 0 when cleared, at once and to its own register, so three
// clicks make three writes in click order.
TEST_F(PanelTest, EnablesWriteTheirRegisters) {
    makePanel();
    click(panel->button(1046));
    click(panel->button(1087));
    click(panel->button(1046));
    const std::vector<PanelApi::Write> expected = {
        {"NoiseEnableReg", be32(1)}, {"PRNUEnableReg", be32(1)}, {"NoiseEnableReg", be32(0)}};
    EXPECT_EQ(api.writes, expected);
}

// Without a finished status the panel must give up after its wait, report the register in the
// debug output and a message, and return control. The command itself has been written by then.
TEST_F(PanelTest, WriteToHardwareSaysWhenTheCameraNeverFinishes) {
    // Both registers are added before the panel opens; the fixture leaves them out because other
    // tests do not need them.
    api.addRegister("NoiseReg");
    api.addRegister("DevStatusReg"); // stays 0
    makePanel();
    // Shorter than the fixture's limit, because this test always waits until the time is up.
    panel->setWaitPolicy({10ms, 100ms});
    DebugCapture debug;
    click(panel->button(1044));
    EXPECT_EQ(api.registerBytes("NoiseReg"), be32(1));
    EXPECT_EQ(debug.text(), "Ready to write DSNU!\nNoiseReg:no completion reported\n");
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_TRUE(recorder.messages[0].text.contains("NoiseReg"));
}

// Each handler has to check for the device before anything else: no library call, no file dialog,
// no message and no change of state, even though the features exist.
TEST_F(PanelTest, EveryHandlerDoesNothingWithoutADevice) {
    addSweepFeatures(calibration::kMono8);
    makePanel(false);
    int questions = 0;
    ui::setOpenFileHandler([&](const ui::OpenFileRequest&) {
        ++questions;
        return QStringList();
    });
    ui::setSaveFileHandler([&](const ui::SaveFileRequest&) {
        ++questions;
        return QString();
    });
    const ProductState before = panel->state();
    // The pattern takes names of "idc" and digits alone. This leaves out "idc1075browse", which
    // opens a folder dialog and needs no camera.
    for (QAbstractButton* control :
         panel->findChildren<QAbstractButton*>(QRegularExpression("^idc\\d+$"))) {
        click(control);
        settle();
    }
    // The log includes lookups, so even a handler that searched for a feature and then stopped
    // would fail here.
    EXPECT_TRUE(api.calls.empty()) << api.calls.size() << " calls on the library";
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_TRUE(engine.plans.empty());
    EXPECT_EQ(panel->state().runMode, RunMode::Idle);
    EXPECT_FALSE(panel->state().statisticsBuffer);
    EXPECT_TRUE(panel->button(1044)->isEnabled());
    EXPECT_EQ(featureNamed("Channel")->written, std::vector<int64_t>{});
    EXPECT_EQ(before.lineBytes, panel->state().lineBytes);
}

// A host that records the keys that reach it.
class KeyHost : public QDialog {
public:
    std::vector<int> keys;

protected:
    // Records the key and then lets QDialog act on it, so an Escape that got through would also
    // close the host.
    void keyPressEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        QDialog::keyPressEvent(event);
    }
};

TEST_F(PanelTest, EnterAndEscapeNeverLeaveThePanel) {
    KeyHost host;
    auto* layout = new QVBoxLayout(&host);
    // The host owns this panel and deletes it when the test function ends, before the fixture
    // takes down the library that the panel uses.
    auto* hosted = new DlgProduct(
        api, [this]() { return device; }, &host);
    layout->addWidget(hosted);
    host.show();
    ASSERT_TRUE(test::waitFor([&] { return host.isVisible(); }));
    // Covers the panel itself, two edits, a push button and a check box. Key events that a widget
    // does not accept travel up to its parents, so each of them could let a key through to the
    // host.
    QWidget* targets[] = {hosted, hosted->edit(1051), hosted->edit(1075), hosted->button(1065),
                          hosted->button(1046)};
    for (QWidget* target : targets)
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(target, key);
            EXPECT_TRUE(host.keys.empty()) << target->objectName().toStdString() << " " << key;
            EXPECT_TRUE(host.isVisible());
        }
    // Other keys still work in the edits.
    QTest::keyClicks(hosted->edit(1051), "SN1");
    EXPECT_EQ(hosted->edit(1051)->text(), "SN1");
}

// ---------------------------------------------------------------------------------------------
// File merge

class MergeTest : public PanelTest {
protected:
    // Opens the panel on the plain fixture. Merging still needs a device, since without one the
    // handler asks for no files.
    void SetUp() override {
        PanelTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        makePanel();
    }
    QString path(const QString& name) const { return folder.filePath(name); }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Answers the open dialog with `chosen` and the save dialog with `target`.
    void answer(const QStringList& chosen, const QString& target) {
        // The answer is captured by value because the handler runs after answer() has returned;
        // each request is kept for later checks.
        ui::setOpenFileHandler([this, chosen](const ui::OpenFileRequest& request) {
            openRequests.push_back(request);
            return chosen;
        });
        ui::setSaveFileHandler([this, target](const ui::SaveFileRequest& request) {
            saveRequests.push_back(request);
            return target;
        });
    }

    QTemporaryDir folder;
    std::vector<ui::OpenFileRequest> openRequests;
    std::vector<ui::SaveFileRequest> saveRequests;
};

// The files are chosen as b, a and must come out as a, b. Their different lengths, 10 and 5 bytes,
// show both the order and that nothing was lost.
TEST_F(MergeTest, ConcatenatesInSortedOrderUnderTheProposedName) {
    writeFile("b.raw", QByteArray(10, 'b'));
    writeFile("a.raw", QByteArray(5, 'a'));
    answer({path("b.raw"), path("a.raw")}, path("out.raw"));
    DebugCapture debug;
    click(panel->button(1047));

    ASSERT_EQ(openRequests.size(), 1u);
    EXPECT_TRUE(openRequests[0].multiple);
    EXPECT_EQ(openRequests[0].defaultName, "*.*");
    ASSERT_EQ(saveRequests.size(), 1u);
    // The name comes from the current time, so the test checks its shape, minute and second of two
    // digits each, instead of a fixed text.
    EXPECT_TRUE(QRegularExpression("^merge_[0-5]\\d[0-5]\\d\\.raw$")
                    .match(saveRequests[0].defaultName)
                    .hasMatch())
        << saveRequests[0].defaultName.toStdString();
    // Taken from the extension of the chosen files.
    EXPECT_EQ(saveRequests[0].defaultSuffix, "raw");
    QFile out(path("out.raw"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray(5, 'a') + QByteArray(10, 'b'));
    EXPECT_EQ(debug.text(), "save file -> [" + path("out.raw").toStdString() + "]");
    EXPECT_TRUE(recorder.messages.empty());
}

// The sources are checked before the target is asked for, so a bad source never reaches the save
// dialog. One message names the failing path.
TEST_F(MergeTest, FailuresSayWhichPathAndWriteNothing) {
    writeFile("a.raw", QByteArray(5, 'a'));
    // Old contents in the target show that a failed merge neither empties nor overwrites it.
    writeFile("out.raw", QByteArray(3, 'o'));
    QDir(folder.path()).mkdir("sub");
    struct Case {
        const char* name;
        QStringList chosen;
        QString target;
        QString named; // the path the message names
        // True when both sources are readable and the failure comes from opening the target.
        bool asksSave;
    } const cases[] = {
        {"missing file",
         {path("a.raw"), path("gone.raw")},
         path("out.raw"),
         path("gone.raw"),
         false},
        {"folder instead of a file",
         {path("a.raw"), path("sub")},
         path("out.raw"),
         path("sub"),
         false},
        {"target cannot be written",
         {path("a.raw")},
         path("nowhere/out.raw"),
         path("nowhere/out.raw"),
         true},
    };
    for (const Case& c : cases) {
        recorder.messages.clear();
        saveRequests.clear();
        answer(c.chosen, c.target);
        click(panel->button(1047));
        ASSERT_EQ(recorder.messages.size(), 1u) << c.name;
        EXPECT_TRUE(recorder.messages[0].text.contains(c.named))
            << c.name << ": " << recorder.messages[0].text.toStdString();
        EXPECT_EQ(saveRequests.size(), c.asksSave ? 1u : 0u) << c.name;
        QFile out(path("out.raw"));
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_EQ(out.readAll(), QByteArray(3, 'o')) << c.name;
    }
    EXPECT_FALSE(QFile::exists(path("nowhere/out.raw")));

    // Cancel and empty files: nothing asked further, nothing said.
    writeFile("empty.raw", {});
    recorder.messages.clear();
    saveRequests.clear();
    // An empty file leaves nothing to merge, so the handler stops before the save dialog and
    // without a message, just as it does after cancel.
    answer({path("empty.raw")}, path("out.raw"));
    click(panel->button(1047));
    answer({}, path("out.raw"));
    click(panel->button(1047));
    EXPECT_TRUE(saveRequests.empty());
    EXPECT_TRUE(recorder.messages.empty());
}

// ---------------------------------------------------------------------------------------------
// On the simulated camera

class PanelOnCamera : public test::OnFirstCamera {
protected:
    void SetUp() override {
        OnFirstCamera::SetUp();
        // Leaves `api` null without a camera, so each test repeats this check before it uses the
        // fixture.
        if (!ready()) return;
        api = std::make_unique<PanelApi>(library);
    }
    // Unlike the in-memory fixture this does not run the event loop, so a test can watch the
    // start-up reads happen. No engine is set either: these tests use register commands alone.
    void makePanel() {
        panel = std::make_unique<DlgProduct>(*api, [this]() { return camera->device; });
        panel->edit(1075)->setText(base.path());
        panel->setWaitPolicy({50ms, 10000ms});
        panel->resize(700, 800);
        panel->QWidget::show();
    }
    void TearDown() override { panel.reset(); }

    QTemporaryDir base;
    std::unique_ptr<PanelApi> api;
    test::MessageRecorder recorder;
    std::unique_ptr<DlgProduct> panel;
};

// The registers get values other than the defaults before the panel opens, so the fields can match
// only if the start-up reads took place.
TEST_F(PanelOnCamera, FirstReadsFillTheGainAndOffset) {
    if (!ready()) return;
    ASSERT_EQ(camera->write("ADGainReg", be32(41)), 0);
    ASSERT_EQ(camera->write("NoiseOffsetReg", be32(77)), 0);
    makePanel();
    ASSERT_TRUE(test::waitFor([&] { return panel->edit(1061)->text() == "41"; }));
    EXPECT_EQ(panel->fields().adGain, 41);
    ASSERT_TRUE(test::waitFor([&] { return panel->fields().noiseOffset == 77; }));
    // The position of the first matching entry in the log. A call that never happened yields the
    // log's length and so counts as later than the rest.
    const auto first = [&](const char* call) {
        return std::find(api->calls.begin(), api->calls.end(), call) - api->calls.begin();
    };
    EXPECT_LT(first("read ADGainReg"), first("read NoiseOffsetReg")) << "1063 before 1054";
}

// The write happens during the click, while the read back waits in the event queue. Changing the
// register in between therefore shows that the field comes from the camera and not from the typed
// text.
TEST_F(PanelOnCamera, GainAndOffsetWritesGoBigEndianAndAreReadBack) {
    if (!ready()) return;
    makePanel();
    settle();
    // The leading space must be accepted, and the read back then shows the plain number.
    type(panel->edit(1061), " 33");
    click(panel->button(1062));
    EXPECT_EQ(camera->read("ADGainReg"), be32(33));
    // The read back is queued: it shows the value the camera holds.
    ASSERT_TRUE(test::waitFor([&] { return panel->edit(1061)->text() == "33"; }));

    type(panel->edit(1052), "300");
    click(panel->button(1053));
    EXPECT_EQ(camera->read("NoiseOffsetReg"), be32(300));
    // Done before the event loop runs again, so the queued read finds 301 where the panel wrote
    // 300.
    ASSERT_EQ(camera->write("NoiseOffsetReg", be32(301)), 0);
    ASSERT_TRUE(test::waitFor([&] { return panel->fields().noiseOffset == 301; }));
    EXPECT_EQ(panel->edit(1052)->text(), "300") << "the offset read does not show";

    // A queued command runs even with its button disabled.
    panel->button(1063)->setEnabled(false);
    ASSERT_EQ(camera->write("ADGainReg", be32(44)), 0);
    // Goes through the queue and not through a click, which a disabled button would ignore.
    panel->queueCommand(1063);
    ASSERT_TRUE(test::waitFor([&] { return panel->edit(1061)->text() == "44"; }));
}

// Button 1044 writes 1 to the register of the chosen type and then polls DevStatusReg. If the
// camera has no such register, the panel reports the write as finished without waiting.
TEST_F(PanelOnCamera, WriteToHardwareCommandsTheCameraAndWaitsWhenItCan) {
    if (!ready()) return;
    struct Case {
        const char* name;
        int typeButton;
        const char* reg;
        bool hideStatus;
        const char* debugText;
    } const cases[] = {
        {"DSNU, waits for the status", 1071, "NoiseReg", false,
         "Ready to write DSNU!\nNoiseReg:write finish!\n"},
        {"PRNU without a status register", 1074, "PRNUReg", true,
         "Ready to write PRNU!\nPRNUReg:write finish!\n"},
    };
    makePanel();
    settle();
    for (const Case& c : cases) {
        // The set carries over between cases, so it is emptied before a case decides what to hide.
        api->hidden.clear();
        if (c.hideStatus) api->hidden.insert("DevStatusReg");
        click(panel->button(c.typeButton));
        api->clearLog();
        DebugCapture debug;
        click(panel->button(1044));
        EXPECT_EQ(debug.text(), c.debugText) << c.name;
        EXPECT_EQ(api->writes, (std::vector<PanelApi::Write>{{c.reg, be32(1)}})) << c.name;
        const auto write =
            std::find(api->calls.begin(), api->calls.end(), std::string("write ") + c.reg);
        ASSERT_NE(write, api->calls.end());
        // Everything logged after the command shows how the panel waited, whatever it looked up
        // before.
        const std::vector<std::string> after(write + 1, api->calls.end());
        if (c.hideStatus) {
            // One lookup and nothing more: a missing status register means that there is no
            // polling.
            EXPECT_EQ(after, std::vector<std::string>{"find DevStatusReg"}) << c.name;
        } else {
            ASSERT_FALSE(after.empty());
            // The status is the last thing touched, and it holds 100 once the panel has reported
            // the end.
            EXPECT_EQ(after.back(), "read DevStatusReg") << c.name;
            EXPECT_EQ(camera->read("DevStatusReg"), be32(100));
        }
    }
    EXPECT_TRUE(recorder.messages.empty());
}

// ---------------------------------------------------------------------------------------------
// The pane in the main window

TEST(ProductPane, IsListedInTheViewMenuAndShowsThePanel) {
    test::ensureApplication();
    test::FakeTarsel fake;
    test::addStandardFeatures(fake);
    fake.devices = {"FakeCam #1"};
    test::MessageRecorder recorder;
    CMainFrame frame(fake, 0);
    frame.resize(1100, 800);
    frame.show();
    ASSERT_TRUE(test::waitFor([&] { return frame.isVisible(); }));
    CProductWnd* pane = frame.productPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->objectName(), "productPane");
    EXPECT_EQ(pane->windowTitle(), "Product");
    ASSERT_NE(pane->panel(), nullptr);
    // The pane exists from the start but stays hidden until the user asks for it in the View menu.
    EXPECT_FALSE(pane->isVisible());
    EXPECT_EQ(frame.dockWidgetArea(pane), Qt::RightDockWidgetArea);

    auto* view = frame.menuBar()->findChild<QMenu*>("menuView");
    ASSERT_NE(view, nullptr);
    // Emits by hand the signal that Qt sends before a menu opens, so whatever the window prepares
    // at that moment is done without showing a popup.
    emit view->aboutToShow();
    QAction* toggle = nullptr;
    for (QAction* a : view->actions())
        if (a->text() == "Product") toggle = a;
    ASSERT_NE(toggle, nullptr);
    // Triggering the action has the same effect as choosing the menu entry; the pane, and the
    // panel in it, must then become visible.
    toggle->trigger();
    ASSERT_TRUE(test::waitFor([&] { return pane->isVisible(); }));
    EXPECT_TRUE(pane->panel()->isVisible());
}

} // namespace
} // namespace vyn
