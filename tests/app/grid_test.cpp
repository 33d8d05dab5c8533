// The feature pane against an in-memory camera library: grid contents, write-back, refresh
// on change notifications, opening and closing the device, description export.
#include "common/camera_log.h"
#include "fake_tarsel.h"
#include "features/properties_wnd.h"
#include "features/xml_export.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

namespace vyn {
namespace {

using Kind = GridProperty::Kind;

// The in-memory library, plus the tool tips and units it does not keep, and writes it refuses
// with a status of the test's choice.
class GridFake : public test::FakeTarsel {
public:
    std::map<std::string, std::string> toolTips, units;
    std::map<std::string, int> refusals; // feature name -> status of every write

    int getPropertyInfo(HwFeature* feature, int property, int* type, void* buffer,
                        size_t* size) override {
        if (property == TARSEL_PROP_TOOLTIP || property == TARSEL_PROP_UNIT) {
            const auto& texts = property == TARSEL_PROP_TOOLTIP ? toolTips : units;
            const auto it = texts.find(nameOf(feature));
            const std::string text = it == texts.end() ? std::string() : it->second;
            *type = INFO_DATATYPE_STRING;
            if (!buffer) {
                *size = text.size() + 1;
                return GC_ERR_INVALID_BUFFER;
            }
            if (*size < text.size() + 1) return GC_ERR_BUFFER_TOO_SMALL;
            std::memcpy(buffer, text.c_str(), text.size() + 1);
            return 0;
        }
        return FakeTarsel::getPropertyInfo(feature, property, type, buffer, size);
    }

    int setPropertyInfo(HwFeature* feature, int property, const void* value,
                        size_t* size) override {
        const auto it = refusals.find(nameOf(feature));
        if (it != refusals.end()) return it->second;
        return FakeTarsel::setPropertyInfo(feature, property, value, size);
    }

private:
    std::string nameOf(HwFeature* feature) {
        char name[128] = {};
        size_t size = sizeof name;
        int type = 0;
        FakeTarsel::getPropertyInfo(feature, TARSEL_PROP_NAME, &type, name, &size);
        return name;
    }
};

// Every event the pane posts to the camera log while it lives.
struct LogRecorder {
    LogRecorder() {
        connection = QObject::connect(&CameraLog::instance(), &CameraLog::event,
                                      [this](const QString& text) { events << text; });
    }
    ~LogRecorder() { QObject::disconnect(connection); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;
    QStringList events;
    QMetaObject::Connection connection;
};

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        test::addStandardFeatures(fake);
        fake.devices = {"FakeCam #1"};
    }

    CPropertiesWnd& open() {
        pane = std::make_unique<CPropertiesWnd>(fake, 0, nullptr);
        pane->resize(320, 600);
        return *pane;
    }

    GridProperty* prop(const char* label) const { return pane->grid()->findByLabel(label); }

    std::vector<std::string> labels(const GridProperty* group) const {
        std::vector<std::string> out;
        for (const auto& child : group->children())
            out.push_back(child->label().toStdString());
        return out;
    }

    GridFake fake;
    LogRecorder log;
    std::unique_ptr<CPropertiesWnd> pane; // destroyed before the fake it uses
};

TEST_F(GridTest, ShowsVisibleFeaturesGroupedByCategory) {
    open();
    ASSERT_EQ(fake.openedName, "FakeCam #1");
    EXPECT_EQ(log.events, QStringList{"Opened \"FakeCam #1\""});
    const auto& groups = pane->grid()->groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]->label(), "General");
    EXPECT_EQ(groups[1]->label(), "Image Format Control");
    EXPECT_EQ(groups[2]->label(), "Acquisition Control");
    EXPECT_EQ(labels(groups[0].get()), (std::vector<std::string>{"DeviceUserTag"}));
    EXPECT_EQ(labels(groups[1].get()),
              (std::vector<std::string>{"Offset X", "Width", "Payload Size", "Pixel Format"}));
    EXPECT_EQ(labels(groups[2].get()),
              (std::vector<std::string>{"Acquisition Start", "Exposure Time", "Reverse X",
                                        "Device Temperature", "Device Model Name"}));
    // The invisible feature is nowhere, and no group nests another.
    EXPECT_EQ(prop("SensorTapGeometry"), nullptr);
    for (const auto& group : groups) {
        EXPECT_EQ(group->kind(), Kind::Group);
        EXPECT_FALSE(group->isExpanded());
        EXPECT_FALSE(group->isEnabled());
        for (const auto& child : group->children())
            EXPECT_NE(child->kind(), Kind::Group);
    }
}

TEST_F(GridTest, PropertiesTakeTheKindValueAndStateOfTheirFeature) {
    open();
    GridProperty* offset = prop("Offset X");
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(offset->kind(), Kind::Integer);
    EXPECT_EQ(offset->value().toInt(), 32);
    EXPECT_TRUE(offset->hasSpin());
    EXPECT_EQ(offset->spinMinimum(), 0);
    EXPECT_EQ(offset->spinMaximum(), 4095);
    EXPECT_EQ(offset->description(), "OffsetX\nmin:0, max:4095, inc:16\n");
    EXPECT_TRUE(offset->isEnabled());

    GridProperty* payload = prop("Payload Size");
    EXPECT_FALSE(payload->hasSpin()) << "maximum 4294967295 has no spin control";
    EXPECT_FALSE(payload->isEnabled()) << "read-only";

    GridProperty* format = prop("Pixel Format");
    EXPECT_EQ(format->kind(), Kind::Enumeration);
    EXPECT_EQ(format->options(), (QStringList{"Mono8", "Mono10", "Mono12", "BayerRG8"}));
    EXPECT_EQ(format->value().toString(), "Mono8");
    EXPECT_EQ(format->description(), "PixelFormat");

    GridProperty* start = prop("Acquisition Start");
    EXPECT_EQ(start->kind(), Kind::Button);
    EXPECT_EQ(start->valueText(), "Press ...");
    EXPECT_TRUE(start->isEnabled()) << "write-only commands are enabled";

    GridProperty* exposure = prop("Exposure Time");
    EXPECT_EQ(exposure->kind(), Kind::Float);
    EXPECT_DOUBLE_EQ(exposure->value().toDouble(), 1000.0);
    EXPECT_EQ(exposure->description(), "ExposureTime\nmin:10.00, max:100000.00\n");

    GridProperty* tag = prop("DeviceUserTag");
    EXPECT_EQ(tag->kind(), Kind::String);
    EXPECT_EQ(tag->value().toString(), "bench");
    EXPECT_EQ(tag->description(), "bench");

    EXPECT_FALSE(prop("Device Temperature")->isEnabled());
    EXPECT_FALSE(pane->grid()->tree()->topLevelItem(1)->child(2)->flags() & Qt::ItemIsEnabled);
}

TEST_F(GridTest, DescriptionAreaShowsTheCurrentProperty) {
    open();
    pane->grid()->setCurrentProperty(prop("Offset X"));
    EXPECT_EQ(pane->grid()->descriptionTitle(), "Offset X");
    EXPECT_EQ(pane->grid()->descriptionText(), "OffsetX\nmin:0, max:4095, inc:16\n");
}

struct IntegerCase {
    int typed;
    int64_t sent;
    int shown;
};

class IntegerExample : public GridTest, public ::testing::WithParamInterface<IntegerCase> {};

// Minimum 0, maximum 4095, increment 16, value 32.
TEST_P(IntegerExample, SendsRoundedValueAndShowsWhatTheCameraKept) {
    open();
    GridProperty* offset = prop("Offset X");
    pane->grid()->commitUserValue(offset, GetParam().typed);
    const test::FakeFeature* feature = fake.find("OffsetX");
    ASSERT_EQ(feature->written.size(), 1u);
    EXPECT_EQ(feature->written[0], GetParam().sent);
    EXPECT_EQ(offset->value().toInt(), GetParam().shown);
    EXPECT_EQ(offset->originalValue().toInt(), GetParam().shown);
    EXPECT_TRUE(offset->description().endsWith("\nmin:0, max:4095, inc:16\n"));
}

INSTANTIATE_TEST_SUITE_P(Table, IntegerExample,
                         ::testing::Values(IntegerCase{33, 48, 48}, IntegerCase{20, 20, 16},
                                           IntegerCase{5000, 4095, 4080}));

// Opens the value editor of `property` as a click on its value cell does.
QWidget* openValueEditor(CPropertyGrid& grid, GridProperty* property, const char* objectName) {
    grid.setCurrentProperty(property);
    QTreeWidget* tree = grid.tree();
    tree->setCurrentItem(tree->currentItem(), 1); // opens the editor, as a click does
    if (!grid.openEditor(property)) tree->editItem(tree->currentItem(), 1);
    return tree->findChild<QWidget*>(objectName);
}

struct TypedCase {
    const char* feature;
    const char* label;
    const char* typed;
    int64_t sent;
    int shown;
};

// What the user types reaches the write-back whole: the editor does not clip keystrokes at
// the feature's range, the write-back limits the number.
TEST_F(GridTest, TypedIntegersAreLimitedByTheWriteBackNotByTheEditor) {
    const TypedCase cases[] = {
        // 0..4095, increment 16, at 32: growing rounds up to the next step,
        {"OffsetX", "Offset X", "33", 48, 48},
        // and above the maximum is the maximum, which the camera snaps to its step.
        {"OffsetX", "Offset X", "5000", 4095, 4080},
        {"Width", "Width", "3", 16, 16}, // below the minimum (16): the minimum
        {"Width", "Width", "-40", 16, 16},
    };
    open();
    pane->show();
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " <- " + c.typed);
        GridProperty* property = prop(c.label);
        test::FakeFeature* feature = fake.find(c.feature);
        feature->written.clear();
        auto* editor =
            qobject_cast<QSpinBox*>(openValueEditor(*pane->grid(), property, "integerEditor"));
        ASSERT_NE(editor, nullptr);
        // The view selected the old text; typing replaces it.
        QTest::keyClicks(editor, c.typed);
        EXPECT_EQ(editor->text(), c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(test::waitFor([&] { return !feature->written.empty(); }));
        EXPECT_EQ(feature->written, std::vector<int64_t>{c.sent});
        EXPECT_EQ(property->value().toInt(), c.shown);
        ASSERT_TRUE(test::waitFor([&] {
            return pane->grid()->tree()->findChild<QSpinBox*>("integerEditor") == nullptr;
        }));
    }
}

TEST_F(GridTest, IntegerArrowsStepByTheIncrementWithinTheRange) {
    fake.find("OffsetX")->value = 4064;
    open();
    pane->show();
    GridProperty* offset = prop("Offset X");
    auto* editor = qobject_cast<QSpinBox*>(openValueEditor(*pane->grid(), offset, "integerEditor"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(editor->value(), 4080);
    QTest::keyClick(editor, Qt::Key_Up); // 4096 is past the maximum; 4080 is the last step
    EXPECT_EQ(editor->value(), 4080);
    QTest::keyClick(editor, Qt::Key_Down);
    EXPECT_EQ(editor->value(), 4064);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return pane->grid()->openEditor(offset) == nullptr; }));
    EXPECT_TRUE(fake.find("OffsetX")->written.empty()) << "back where it was: nothing to write";

    // Without a spin control (maximum 4294967295) the editor still takes numbers, no arrows.
    fake.find("PayloadSize")->access = 4;
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, "PayloadSize");
    auto* payload = qobject_cast<QSpinBox*>(
        openValueEditor(*pane->grid(), prop("Payload Size"), "integerEditor"));
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->buttonSymbols(), QAbstractSpinBox::NoButtons);
    QTest::keyClick(payload, Qt::Key_Up);
    EXPECT_EQ(payload->value(), 4096 * 1024);
}

TEST_F(GridTest, LaterEditsRoundFromWhatTheCameraKept) {
    open();
    GridProperty* offset = prop("Offset X");
    pane->grid()->commitUserValue(offset, 48); // 48 + 15 snaps back to 48
    pane->grid()->commitUserValue(offset, 40); // below what the camera kept: sent as typed
    EXPECT_EQ(fake.find("OffsetX")->written, (std::vector<int64_t>{63, 40}));
    EXPECT_EQ(offset->value().toInt(), 32);
}

TEST_F(GridTest, BooleanWritesTheEnteredValue) {
    open();
    pane->grid()->commitUserValue(prop("Reverse X"), 1);
    EXPECT_EQ(fake.find("ReverseX")->written, std::vector<int64_t>{1});
    EXPECT_EQ(fake.find("ReverseX")->value, 1);
    EXPECT_EQ(prop("Reverse X")->value().toInt(), 1);
    pane->grid()->commitUserValue(prop("Reverse X"), 0);
    EXPECT_EQ(fake.find("ReverseX")->value, 0);
}

TEST_F(GridTest, EnumerationWritesTheChosenIndex) {
    open();
    GridProperty* format = prop("Pixel Format");
    pane->show();
    auto* combo =
        qobject_cast<QComboBox*>(openValueEditor(*pane->grid(), format, "enumerationEditor"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 4);
    combo->setCurrentIndex(2);
    QTest::keyClick(combo, Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return !fake.find("PixelFormat")->written.empty(); }));
    EXPECT_EQ(fake.find("PixelFormat")->written, std::vector<int64_t>{2});
    EXPECT_EQ(format->value().toString(), "Mono12");
    // A text that is not an option is not an edit.
    pane->grid()->commitUserValue(format, "Mono16");
    EXPECT_EQ(fake.find("PixelFormat")->written.size(), 1u);
}

TEST_F(GridTest, CommandButtonWritesOncePerClick) {
    open();
    pane->show();
    auto* button = static_cast<CMFCPGButton*>(prop("Acquisition Start"));
    test::FakeFeature* start = fake.find("AcquisitionStart");
    // A click that arrives while the first is still being handled is ignored.
    bool nestedAccepted = true;
    start->onWrite = [&] { nestedAccepted = button->click(*pane->grid()); };
    EXPECT_TRUE(button->click(*pane->grid()));
    EXPECT_FALSE(nestedAccepted);
    EXPECT_EQ(start->written, std::vector<int64_t>{0});
    EXPECT_FALSE(button->isPressed());
    start->onWrite = nullptr;

    // Clicked with the mouse on its cell.
    pane->grid()->setCurrentProperty(button);
    QTreeWidget* tree = pane->grid()->tree();
    const QRect cell = tree->visualItemRect(tree->currentItem());
    const QPoint at(tree->columnViewportPosition(1) + 10, cell.center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(start->written, (std::vector<int64_t>{0, 0}));
}

TEST_F(GridTest, FloatShowsTheReadBackValue) {
    open();
    GridProperty* exposure = prop("Exposure Time");
    pane->grid()->commitUserValue(exposure, 2500.5);
    EXPECT_EQ(fake.find("ExposureTime")->writtenReal, std::vector<double>{2500.5});
    EXPECT_DOUBLE_EQ(exposure->value().toDouble(), 2500.5);
    // Rejected by the camera (above its maximum): the camera's value comes back, and the log
    // tells why.
    log.events.clear();
    pane->grid()->commitUserValue(exposure, 2e6);
    EXPECT_DOUBLE_EQ(exposure->value().toDouble(), 2500.5);
    EXPECT_EQ(log.events, QStringList{"ExposureTime: the camera refused 2000000 (value outside "
                                      "the range 10 to 100000)"});
    EXPECT_EQ(exposure->description(), "ExposureTime\nmin:10.00, max:100000.00\n");
}

TEST_F(GridTest, StringWritesTheTextWithoutItsZero) {
    open();
    pane->grid()->commitUserValue(prop("DeviceUserTag"), "line 3");
    ASSERT_EQ(fake.find("DeviceUserTag")->writtenText.size(), 1u);
    EXPECT_EQ(fake.find("DeviceUserTag")->writtenText[0], std::string("line 3"));
}

TEST_F(GridTest, WriteRefreshesDependentsReportedByTheLibrary) {
    open();
    test::FakeFeature* width = fake.find("Width");
    width->onWrite = [this] {
        fake.find("PayloadSize")->value = fake.find("Width")->value * 1024;
        fake.find("OffsetX")->maximum = 8192 - fake.find("Width")->value;
    };
    pane->grid()->commitUserValue(prop("Width"), 2048);
    // The notifications are queued to the GUI thread.
    ASSERT_TRUE(
        test::waitFor([&] { return prop("Payload Size")->value().toInt() == 2048 * 1024; }));
    ASSERT_TRUE(test::waitFor([&] { return prop("Offset X")->spinMaximum() == 6144; }));
    EXPECT_EQ(prop("Offset X")->description(), "OffsetXmin:0, max:6144, inc:16\n");
    EXPECT_TRUE(prop("Offset X")->hasSpin());
    EXPECT_EQ(prop("Offset X")->spinStep(), 16);
    // The new maximum is what the write-back now limits to.
    pane->grid()->commitUserValue(prop("Offset X"), 7000);
    EXPECT_EQ(fake.find("OffsetX")->written.back(), 6144);
}

// Event 1 re-reads everything that another write can change: the value, the limits (with the
// spin control they allow), the description and whether the feature can be written.
TEST_F(GridTest, RereadTakesNewLimitsAndAccess) {
    open();
    test::FakeFeature* offset = fake.find("OffsetX");
    GridProperty* property = prop("Offset X");
    struct Step {
        const char* what;
        int64_t value;
        int64_t maximum;
        int access;
        bool enabled;
        bool spin;
    };
    const Step steps[] = {
        {"range without a spin control", 64, 4294967295LL, 4, true, false},
        {"read-only", 80, 1024, 3, false, true},
        {"writable again", 96, 2048, 4, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        offset->maximum = step.maximum;
        offset->access = step.access;
        offset->value = step.value;
        fake.notify(TARSEL_EVENT_REREAD, "OffsetX");
        ASSERT_TRUE(test::waitFor([&] { return property->value().toInt() == step.value; }));
        EXPECT_EQ(property->isEnabled(), step.enabled);
        EXPECT_EQ(property->hasSpin(), step.spin);
        if (step.spin) {
            EXPECT_EQ(property->spinMaximum(), step.maximum);
        }
        EXPECT_EQ(
            property->description(),
            QString("OffsetXmin:0, max:%1, inc:16\n").arg(static_cast<int32_t>(step.maximum)));
        EXPECT_EQ(
            bool(pane->grid()->tree()->topLevelItem(1)->child(0)->flags() & Qt::ItemIsEditable),
            step.enabled);
    }

    // Other kinds: a float's limits and a command that becomes unavailable.
    fake.find("ExposureTime")->realMax = 500.0;
    fake.find("ExposureTime")->real = 250.0;
    fake.find("AcquisitionStart")->access = 1;
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, "ExposureTime");
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, "AcquisitionStart");
    EXPECT_DOUBLE_EQ(prop("Exposure Time")->value().toDouble(), 250.0);
    EXPECT_EQ(prop("Exposure Time")->description(), "ExposureTime\nmin:10.00, max:500.00\n");
    EXPECT_FALSE(prop("Acquisition Start")->isEnabled());
}

TEST_F(GridTest, RereadWhileTheEditorIsOpen) {
    open();
    pane->show();
    test::FakeFeature* offset = fake.find("OffsetX");
    GridProperty* property = prop("Offset X");
    auto* editor =
        qobject_cast<QSpinBox*>(openValueEditor(*pane->grid(), property, "integerEditor"));
    ASSERT_NE(editor, nullptr);
    // New limits reach the open editor's arrows.
    offset->maximum = 40;
    offset->increment = 8;
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, "OffsetX");
    ASSERT_EQ(pane->grid()->openEditor(property), editor);
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(editor->value(), 40);
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(editor->value(), 40);
    // A value the camera reports meanwhile leaves what the user typed alone; the write-back
    // then rounds from the camera's new value.
    editor->selectAll();
    QTest::keyClicks(editor, "30");
    offset->value = 16;
    pane->applyFeatureNotify(TARSEL_EVENT_POLLED, "OffsetX");
    EXPECT_EQ(property->value().toInt(), 16);
    EXPECT_EQ(editor->text(), "30");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return !offset->written.empty(); }));
    EXPECT_EQ(offset->written, std::vector<int64_t>{37}); // 30 + 7 (increment 8)
    EXPECT_EQ(property->value().toInt(), 32);

    editor = qobject_cast<QSpinBox*>(openValueEditor(*pane->grid(), property, "integerEditor"));
    ASSERT_NE(editor, nullptr);
    // A feature that can no longer be written loses its editor, and nothing is written.
    offset->access = 3;
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, "OffsetX");
    ASSERT_TRUE(test::waitFor([&] { return pane->grid()->openEditor(property) == nullptr; }));
    EXPECT_EQ(offset->written.size(), 1u);
    EXPECT_EQ(property->value().toInt(), 32);
}

TEST_F(GridTest, PolledChangeFromAnotherThreadRefreshesTheValue) {
    open();
    fake.find("DeviceTemperature")->real = 55.25;
    fake.find("PixelFormat")->value = 3;
    fake.find("DeviceUserTag")->text = "retagged";
    std::thread poller([this] {
        fake.notify(TARSEL_EVENT_POLLED, "DeviceTemperature");
        fake.notify(TARSEL_EVENT_POLLED, "PixelFormat");
        fake.notify(TARSEL_EVENT_POLLED, "DeviceUserTag");
        fake.notify(TARSEL_EVENT_POLLED, "SensorTapGeometry"); // not in the grid
    });
    poller.join();
    ASSERT_TRUE(
        test::waitFor([&] { return prop("Device Temperature")->value().toDouble() == 55.25; }));
    ASSERT_TRUE(
        test::waitFor([&] { return prop("Pixel Format")->value().toString() == "BayerRG8"; }));
    ASSERT_TRUE(
        test::waitFor([&] { return prop("DeviceUserTag")->value().toString() == "retagged"; }));
    // A polled change leaves the enabled state alone.
    EXPECT_FALSE(prop("Device Temperature")->isEnabled());
}

struct RefusalCase {
    const char* feature;
    const char* label;
    QVariant entered;
    int status;
    const char* logged;
    QVariant shown; // what the camera still holds
};

// A write the camera refuses is told in the camera log; the row goes on showing the camera's
// value, not the refused one.
TEST_F(GridTest, RefusedWritesAreLoggedAndTheRowShowsTheCamerasValue) {
    const RefusalCase cases[] = {
        {"OffsetX", "Offset X", 64, GC_ERR_ACCESS_DENIED,
         "OffsetX: the camera refused 79 (access denied)", 32},
        {"Width", "Width", 4000, GC_ERR_INVALID_VALUE,
         "Width: the camera refused 4000 (value outside the range 16 to 8192)", 4096},
        {"DeviceUserTag", "DeviceUserTag", "far too long", GC_ERR_OUT_OF_MEMORY,
         "DeviceUserTag: the camera refused \"far too long\" (value too long)", "bench"},
        {"PixelFormat", "Pixel Format", "Mono12", GC_ERR_IO,
         "PixelFormat: the camera refused Mono12 (communication error)", "Mono8"},
        {"AcquisitionStart", "Acquisition Start", QVariant(), GC_ERR_TIMEOUT,
         "AcquisitionStart: the camera refused the command (timed out)", 0},
    };
    open();
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.feature);
        fake.refusals[c.feature] = c.status;
        log.events.clear();
        GridProperty* property = prop(c.label);
        if (property->kind() == Kind::Button)
            static_cast<CMFCPGButton*>(property)->click(*pane->grid());
        else
            pane->grid()->commitUserValue(property, c.entered);
        EXPECT_EQ(log.events, QStringList{c.logged});
        EXPECT_EQ(property->value(), c.shown);
        EXPECT_EQ(property->originalValue(), c.shown);
    }
}

TEST_F(GridTest, RowsShowTheCamerasToolTipDescriptionAndUnit) {
    fake.toolTips = {{"Width", "Width of the image in pixels."},
                     {"OffsetX", "Horizontal offset."},
                     {"ImageFormatControl", "Size and format of the image."}};
    fake.units = {{"Width", "px"}, {"OffsetX", "px"}};
    fake.find("OffsetX")->description = "Offset of the region of interest from the left.";
    fake.find("Width")->description = "Width of the image in pixels."; // the same: said once
    open();
    struct Row {
        const char* label;
        const char* tip;
    };
    const Row rows[] = {
        {"Width", "Width of the image in pixels.\nUnit: px"},
        {"Offset X",
         "Horizontal offset.\nOffset of the region of interest from the left.\nUnit: px"},
        {"Image Format Control", "Size and format of the image."},
        {"Pixel Format", "Pixel Format"}, // nothing from the camera: the label
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        GridProperty* property = prop(row.label);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->toolTip().isEmpty() ? property->label() : property->toolTip(), row.tip);
        pane->grid()->setCurrentProperty(property);
        QTreeWidgetItem* item = pane->grid()->tree()->currentItem();
        EXPECT_EQ(item->toolTip(0), row.tip);
        if (property->kind() != Kind::Group) {
            EXPECT_EQ(item->toolTip(1), row.tip);
        }
    }
    // The description area keeps its own text.
    pane->grid()->setCurrentProperty(prop("Width"));
    EXPECT_EQ(pane->grid()->descriptionText(), "Width\nmin:16, max:8192, inc:16\n");
}

TEST_F(GridTest, CategoriesAreBoldHeaderBandsAcrossTheRow) {
    open();
    pane->resize(360, 500);
    pane->show();
    QTreeWidget* tree = pane->grid()->tree();
    const QColor base = tree->palette().color(QPalette::Base);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = tree->topLevelItem(i);
        SCOPED_TRACE(group->text(0).toStdString());
        EXPECT_TRUE(group->isFirstColumnSpanned());
        EXPECT_TRUE(group->font(0).bold());
        EXPECT_EQ(group->font(0).pointSizeF(), tree->font().pointSizeF());
        const QBrush band = group->background(0);
        EXPECT_EQ(band.style(), Qt::SolidPattern);
        EXPECT_NE(band.color(), base);
        EXPECT_TRUE(group->flags() & Qt::ItemIsEnabled) << "drawn as a header, not greyed";
        EXPECT_FALSE(group->flags() & Qt::ItemIsEditable);
        EXPECT_FALSE(group->child(0)->font(0).bold());
        EXPECT_EQ(group->child(0)->background(0).style(), Qt::NoBrush);
    }
    // The band is what the row shows.
    pane->grid()->setExpanded(prop("Image Format Control"), true);
    QApplication::processEvents();
    const QRect row = tree->visualItemRect(tree->topLevelItem(1));
    const QImage shot = tree->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(tree->viewport()->width() - 4, row.center().y()),
              tree->topLevelItem(1)->background(0).color());
}

TEST_F(GridTest, NameColumnIsResizedThroughTheHeader) {
    open();
    pane->resize(400, 600);
    pane->show();
    QTreeWidget* tree = pane->grid()->tree();
    QHeaderView* header = tree->header();
    ASSERT_TRUE(test::waitFor([&] { return header->isVisible(); }));
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Interactive);
    const int before = tree->columnWidth(0);
    EXPECT_GE(before, 120);
    EXPECT_LE(before, 180);

    // Drag the boundary between the two columns with the mouse.
    auto drag = [&](int dx) {
        QWidget* target = header->viewport();
        const QPoint from(header->sectionViewportPosition(1) - 1, header->height() / 2);
        const QPoint to(std::max(0, from.x() + dx), from.y());
        QMouseEvent press(QEvent::MouseButtonPress, from, target->mapToGlobal(from), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, target->mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    };
    drag(60);
    EXPECT_EQ(tree->columnWidth(0), before + 60);
    EXPECT_EQ(tree->columnWidth(0) + tree->columnWidth(1), tree->viewport()->width())
        << "the value column takes the rest";
    drag(-1000);
    EXPECT_EQ(tree->columnWidth(0), CPropertyGrid::kMinimumLabelWidth);

    pane->grid()->setExpanded(prop("Image Format Control"), true);
    pane->grid()->setExpanded(prop("Acquisition Control"), true);
    drag(110);
    pane->grid()->setCurrentProperty(prop("Offset X"));
    QApplication::processEvents();
    EXPECT_TRUE(pane->grab().save(VYN_GRID_SCREENSHOT_PATH));
}

TEST_F(GridTest, NotificationsForUnknownOrMissingNamesAreIgnored) {
    open();
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, QByteArray());
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, "NoSuchFeature");
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, "SensorTapGeometry");
    pane->applyFeatureNotify(TARSEL_EVENT_REREAD, "ImageFormatControl");
    EXPECT_EQ(prop("Offset X")->value().toInt(), 32);
}

TEST_F(GridTest, DeviceThatFailsToOpenLeavesAnEmptyPane) {
    fake.openResult = GC_ERR_NOT_INITIALIZED;
    open();
    EXPECT_EQ(log.events, QStringList{"Could not open \"FakeCam #1\" (not initialised)"});
    EXPECT_EQ(pane->device(), nullptr);
    EXPECT_TRUE(pane->grid()->groups().empty());
    EXPECT_EQ(fake.closes, 1) << "the handle returned on failure is released";
    pane.reset();
    EXPECT_EQ(fake.closes, 1);
}

class RecordingAcquisition : public AcquisitionControl {
public:
    explicit RecordingAcquisition(std::vector<std::string>& log, test::FakeTarsel& fake)
        : log_(log), fake_(fake) {}
    bool isRunning() const override { return running; }
    void stop() override {
        log_.push_back(fake_.isOpen() ? "stop while open" : "stop after close");
        running = false;
    }
    bool running = true;

private:
    std::vector<std::string>& log_;
    test::FakeTarsel& fake_;
};

TEST_F(GridTest, DestructionStopsAcquisitionThenClosesTheDevice) {
    open();
    std::vector<std::string> log;
    pane->setAcquisition(std::make_unique<RecordingAcquisition>(log, fake));
    EXPECT_TRUE(pane->isAcquisitionRunning());
    pane.reset();
    EXPECT_EQ(log, std::vector<std::string>{"stop while open"});
    EXPECT_EQ(fake.closes, 1);
    EXPECT_FALSE(fake.isOpen());
}

TEST_F(GridTest, CapturePanelSitsAboveTheGrid) {
    open();
    auto* panel = new QWidget();
    panel->setObjectName("testCapturePanel");
    panel->setFixedHeight(80);
    pane->setCapturePanel(panel);
    pane->show();
    ASSERT_TRUE(test::waitFor([&] { return panel->isVisible(); }));
    EXPECT_EQ(pane->capturePanel(), panel);
    EXPECT_LT(panel->geometry().bottom(), pane->grid()->geometry().top());
    EXPECT_EQ(panel->width(), pane->grid()->width());
}

TEST_F(GridTest, ExportWritesTheDescriptionAndItsTerminatingZero) {
    open();
    fake.xml = "<RegisterDescription ModelName=\"Fake\"/>";
    const QString path = test::scratchFolder() + "/export.xml";
    QFile::remove(path);
    {
        QFile old(path); // an older, longer file is truncated
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(500, 'x'));
    }
    EXPECT_EQ(writeDeviceXml(fake, pane->device(), path), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), static_cast<qsizetype>(fake.xml.size() + 1));
    EXPECT_EQ(bytes.left(bytes.size() - 1).toStdString(), fake.xml);
    EXPECT_EQ(bytes.back(), '\0');

    EXPECT_NE(writeDeviceXml(fake, pane->device(), test::scratchFolder()), "")
        << "a folder cannot be written";
    EXPECT_NE(writeDeviceXml(fake, nullptr, path), "");
}

} // namespace
} // namespace vyn
