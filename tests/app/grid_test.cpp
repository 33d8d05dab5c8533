// The feature pane against an in-memory camera library: grid contents, write-back, refresh
// on change notifications, opening and closing the device, description export.
#include "fake_tarsel.h"
#include "features/properties_wnd.h"
#include "features/xml_export.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <thread>

namespace vyn {
namespace {

using Kind = GridProperty::Kind;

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

    test::FakeTarsel fake;
    std::unique_ptr<CPropertiesWnd> pane; // destroyed before the fake it uses
};

TEST_F(GridTest, ShowsVisibleFeaturesGroupedByCategory) {
    open();
    ASSERT_EQ(fake.openedName, "FakeCam #1");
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

TEST_F(GridTest, IntegerEditedThroughItsSpinControl) {
    open();
    pane->show();
    GridProperty* offset = prop("Offset X");
    pane->grid()->setCurrentProperty(offset);
    QTreeWidget* tree = pane->grid()->tree();
    QTreeWidgetItem* item = tree->currentItem();
    tree->setCurrentItem(item, 1);
    tree->editItem(item, 1);
    auto* spin = tree->findChild<QSpinBox*>("integerEditor");
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->maximum(), 4095);
    EXPECT_EQ(spin->value(), 32);
    spin->setValue(33);
    QTest::keyClick(spin, Qt::Key_Return);
    // The editor commits through a queued call.
    ASSERT_TRUE(test::waitFor([&] { return !fake.find("OffsetX")->written.empty(); }));
    EXPECT_EQ(fake.find("OffsetX")->written, std::vector<int64_t>{48});
    EXPECT_EQ(offset->value().toInt(), 48);
    EXPECT_EQ(item->text(1), "48");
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
    pane->grid()->setCurrentProperty(format);
    QTreeWidget* tree = pane->grid()->tree();
    tree->setCurrentItem(tree->currentItem(), 1);
    tree->editItem(tree->currentItem(), 1);
    auto* combo = tree->findChild<QComboBox*>("enumerationEditor");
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
    // Rejected by the camera (above its maximum): the camera's value comes back.
    pane->grid()->commitUserValue(exposure, 2e6);
    EXPECT_DOUBLE_EQ(exposure->value().toDouble(), 2500.5);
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
        fake.find("OffsetX")->access = 3;
    };
    pane->grid()->commitUserValue(prop("Width"), 2048);
    // The notifications are queued to the GUI thread.
    ASSERT_TRUE(
        test::waitFor([&] { return prop("Payload Size")->value().toInt() == 2048 * 1024; }));
    ASSERT_TRUE(test::waitFor([&] { return !prop("Offset X")->isEnabled(); }));
    EXPECT_EQ(prop("Offset X")->description(), "OffsetXmin:0, max:6144, inc:16\n");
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
