// Vyn on the real library. With TARSEL_SIMULATE=usb3 (set by the test's environment) the
// library offers the simulated USB3 camera; without any camera every test skips.
#include "connection/device_list.h"
#include "connection/dlg_splash.h"
#include "connection/feature_access.h"
#include "connection/tarsel_library.h"
#include "features/properties_wnd.h"
#include "features/xml_export.h"
#include "gui_support.h"
#include "shell/main_frame.h"
#include "shell/vyn_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <set>

namespace vyn {
namespace {

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
        DlgSplash::resetEnumerateOnce();
    }

    // The features a grid must show: visible, of a kind the grid shows, not categories.
    std::set<std::string> visibleFeatures(HwDevice* device) {
        FeatureAccess access(library);
        std::set<std::string> names;
        HwFeature* feature = nullptr;
        if (library.getFeature(device, &feature, "Root") != 0) return names;
        HwFeature* next = nullptr;
        while (library.getFeatureNext(feature, &next) == 0 && next) {
            feature = next;
            const int type = access.code(feature, TARSEL_PROP_INTERFACE_TYPE);
            if (access.code(feature, TARSEL_PROP_VISIBILITY, 3) > 2 ||
                type == TARSEL_INTERFACE_CATEGORY)
                continue;
            if (type == 2 || type == 3 || type == 4 || type == 5 || type == 6 || type == 9)
                names.insert(access.text(feature, TARSEL_PROP_DISPLAY_NAME));
        }
        return names;
    }

    TarselLibrary library;
    test::MessageRecorder recorder;
};

TEST_F(CameraTest, SelectorListsTheLibrarysDevices) {
    DlgSplash selector(library);
    const std::vector<std::string> names = enumerateDeviceNames(library);
    ASSERT_EQ(selector.deviceList()->count(), static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(selector.deviceList()->itemText(static_cast<int>(i)).toStdString(), names[i]);
    EXPECT_EQ(selector.deviceList()->currentIndex(), 0);
}

TEST_F(CameraTest, GridShowsTheCamerasVisibleFeaturesAndWritesThem) {
    CPropertiesWnd pane(library, 0, nullptr);
    ASSERT_NE(pane.device(), nullptr) << "the first device opens";
    ASSERT_FALSE(pane.grid()->groups().empty());

    std::set<std::string> shown;
    for (const auto& group : pane.grid()->groups())
        for (const auto& child : group->children())
            shown.insert(child->label().toStdString());
    EXPECT_EQ(shown, visibleFeatures(pane.device()));

    // An integer with a grid step: growing by one lands on the next step the camera keeps.
    FeatureAccess access(library);
    bool triedInteger = false;
    for (const auto& group : pane.grid()->groups()) {
        for (const auto& child : group->children()) {
            GridProperty* property = child.get();
            HwFeature* feature = pane.featureFor(property);
            if (triedInteger || property->kind() != GridProperty::Kind::Integer ||
                !property->isEnabled() ||
                access.code(feature, TARSEL_PROP_INTERFACE_TYPE) != TARSEL_INTERFACE_INTEGER)
                continue;
            const int64_t inc = access.int64(feature, TARSEL_PROP_INCREMENT);
            const int64_t min = access.int64(feature, TARSEL_PROP_MINIMUM);
            const int64_t max = access.int64(feature, TARSEL_PROP_MAXIMUM);
            const int original = property->value().toInt();
            if (inc < 2 || max - min < 2 * inc) continue;
            triedInteger = true;
            const std::string label = property->label().toStdString();
            // The camera snaps down to min + k * inc.
            auto snapped = [&](int64_t v) { return min + ((v - min) / inc) * inc; };
            // Down to the minimum: sent as typed.
            pane.grid()->commitUserValue(property, static_cast<int>(min));
            EXPECT_EQ(access.int64(feature, TARSEL_PROP_VALUE), min) << label;
            // Growing by one must reach the next step, not fall back.
            pane.grid()->commitUserValue(property, static_cast<int>(min + 1));
            const int64_t kept = access.int64(feature, TARSEL_PROP_VALUE);
            EXPECT_EQ(kept, min + inc) << label;
            EXPECT_EQ(property->value().toInt(), kept) << label;
            // Back up to where it was: growing again rounds up to a step.
            pane.grid()->commitUserValue(property, original);
            const int64_t restored = snapped(std::min<int64_t>(original + inc - 1, max));
            EXPECT_EQ(access.int64(feature, TARSEL_PROP_VALUE), restored) << label;
            EXPECT_EQ(property->value().toInt(), restored) << label;
        }
    }
    if (!triedInteger) ADD_FAILURE() << "the camera offers no writable stepped integer";
}

// The most used features, typed into their editors: where a selector's entries carry the
// same names (the register camera's description defines such a selector first), the grid
// still shows and writes the features themselves.
TEST_F(CameraTest, WidthGainAndExposureTimeEditThroughTheirEditors) {
    CPropertiesWnd pane(library, 0, nullptr);
    ASSERT_NE(pane.device(), nullptr);
    pane.resize(360, 700);
    pane.show();
    FeatureAccess access(library);
    for (const char* name : {"Width", "Gain", "ExposureTime"}) {
        SCOPED_TRACE(name);
        HwFeature* feature = nullptr;
        ASSERT_EQ(library.getFeature(pane.device(), &feature, name), 0);
        const int type = access.code(feature, TARSEL_PROP_INTERFACE_TYPE);
        ASSERT_TRUE(type == TARSEL_INTERFACE_INTEGER || type == TARSEL_INTERFACE_FLOAT)
            << "type " << type;
        GridProperty* property = nullptr;
        for (const auto& group : pane.grid()->groups())
            for (const auto& child : group->children())
                if (pane.featureFor(child.get()) == feature) property = child.get();
        ASSERT_NE(property, nullptr) << "not in the grid";
        ASSERT_TRUE(property->isEnabled());

        pane.grid()->setCurrentProperty(property);
        QTreeWidget* tree = pane.grid()->tree();
        tree->setCurrentItem(tree->currentItem(), 1);
        tree->editItem(tree->currentItem(), 1);
        QWidget* editor = nullptr;
        if (type == TARSEL_INTERFACE_INTEGER) {
            const int64_t min = access.int64(feature, TARSEL_PROP_MINIMUM);
            const int64_t inc = std::max<int64_t>(1, access.int64(feature, TARSEL_PROP_INCREMENT));
            const int64_t wanted = min + inc;
            editor = tree->findChild<QWidget*>("integerEditor");
            ASSERT_NE(editor, nullptr);
            if (auto* spin = qobject_cast<QSpinBox*>(editor))
                spin->setValue(static_cast<int>(wanted));
            else
                static_cast<QLineEdit*>(editor)->setText(QString::number(wanted));
            QTest::keyClick(editor, Qt::Key_Return);
            ASSERT_TRUE(
                test::waitFor([&] { return access.int64(feature, TARSEL_PROP_VALUE) == wanted; }));
        } else {
            const double wanted = (access.real(feature, TARSEL_PROP_MINIMUM) +
                                   access.real(feature, TARSEL_PROP_MAXIMUM)) /
                                  4;
            auto* edit = tree->findChild<QLineEdit*>("floatEditor");
            ASSERT_NE(edit, nullptr);
            edit->setText(QString::number(wanted, 'f', 2));
            QTest::keyClick(edit, Qt::Key_Return);
            const double kept = QString::number(wanted, 'f', 2).toDouble();
            ASSERT_TRUE(test::waitFor(
                [&] { return std::abs(access.real(feature, TARSEL_PROP_VALUE) - kept) < 1e-6; }));
        }
    }
}

TEST_F(CameraTest, ExportWritesTheDescriptionPlusItsZero) {
    CPropertiesWnd pane(library, 0, nullptr);
    ASSERT_NE(pane.device(), nullptr);
    size_t size = 0;
    library.getXml(pane.device(), nullptr, &size);
    ASSERT_GT(size, 1u);
    const QString path = test::scratchFolder() + "/camera.xml";
    EXPECT_EQ(writeDeviceXml(library, pane.device(), path), "");
    EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(size));
}

TEST_F(CameraTest, ProgramStartsOnTheCamera) {
    CVynApp app(library);
    QTimer::singleShot(50, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->findChild<QPushButton*>("probeDevice")->click();
    });
    ASSERT_EQ(app.initInstance(), CVynApp::StartResult::Running);
    CMainFrame* frame = app.mainFrame();
    ASSERT_NE(frame->featurePane()->device(), nullptr);
    EXPECT_FALSE(frame->featurePane()->grid()->groups().empty());
    EXPECT_TRUE(recorder.messages.empty());
    frame->resize(1100, 700);
    const auto& groups = frame->featurePane()->grid()->groups();
    frame->featurePane()->grid()->setExpanded(groups.front().get(), true);
    QApplication::processEvents();
    EXPECT_TRUE(frame->grab().save(VYN_SCREENSHOT_PATH));
}

} // namespace
} // namespace vyn
