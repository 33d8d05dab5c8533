// The factory panel in the main window on the simulated USB3 camera: runs armed from the
// panel are measured on the live frames of Grab by the main window's engine.
#include "acquisition/grab_stream.h"
#include "acquisition/tarsel_streams.h"
#include "connection/dlg_splash.h"
#include "connection/feature_access.h"
#include "connection/tarsel_library.h"
#include "factory/dlg_product.h"
#include "factory/measurement_engine.h"
#include "factory/product_wnd.h"
#include "features/properties_wnd.h"
#include "gui_support.h"
#include "shell/main_frame.h"
#include "tools/dlg_dev_selector.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace vyn {
namespace {

using namespace std::chrono_literals;

class LiveProduct : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
        DlgSplash::resetEnumerateOnce();
        frame = std::make_unique<CMainFrame>(library, 0, nullptr, &streams);
        frame->resize(1400, 900);
        frame->newDocument();
        frame->show();
        ASSERT_TRUE(test::waitFor([&] { return frame->isVisible(); }));
        ASSERT_NE(frame->measurementEngine(), nullptr);
        // One frame to settle and two to average keep the sweeps short.
        frame->measurementEngine()->setTiming(1, 2);
        pane = frame->productPane();
        // The base folder is set before the panel's first reads run.
        panel = pane->panel();
        panel->edit(1075)->setText(base.path());
        pane->show();
        ASSERT_TRUE(test::waitFor([&] { return !panel->fields().serialText.isEmpty(); }));
    }
    void TearDown() override { frame.reset(); }

    HwDevice* device() const { return frame->featurePane()->device(); }
    int set(const char* name, int64_t value) const {
        return access.writeInt64(access.find(device(), name), value);
    }
    void startGrab() {
        frame->grabStream()->setTimings(20ms, 2000ms);
        auto* selector = dynamic_cast<CDlgDevSelector*>(frame->featurePane()->capturePanel());
        ASSERT_NE(selector, nullptr);
        selector->grabButton()->click();
        ASSERT_TRUE(test::waitFor([&] { return frame->grabStream()->workerRunning(); }));
    }

    TarselLibrary library;
    TarselStreams streams;
    FeatureAccess access{library};
    test::MessageRecorder messages;
    QTemporaryDir base;
    std::unique_ptr<CMainFrame> frame;
    CProductWnd* pane = nullptr;
    DlgProduct* panel = nullptr;
};

TEST_F(LiveProduct, DsnuRunFillsTheStatisticsAndEnablesTheWriteToHardware) {
    // A small region makes the 48 steps (Channel 1 to 3, Gain 0 to 15) quick; the lines still
    // span the sensor's width.
    ASSERT_EQ(set("Width", 256), 0);
    ASSERT_EQ(set("Height", 64), 0);
    startGrab();
    panel->button(1065)->click();
    EXPECT_EQ(panel->state().runMode, RunMode::DsnuStatistics);
    EXPECT_FALSE(panel->button(1044)->isEnabled());
    ASSERT_EQ(panel->state().lineBytes, 2448);
    ASSERT_EQ(panel->state().statisticsBytes, 2448 * 3 * 16);

    ASSERT_TRUE(test::waitFor([&] { return panel->button(1044)->isEnabled(); }, 120s));
    const std::vector<uint8_t>& statistics = *panel->state().statisticsBuffer;
    const std::vector<uint8_t>& correction = *panel->state().correctionBuffer;
    EXPECT_EQ(correction, statistics) << "the end of the run copies the lines";
    for (int step = 0; step < 48; ++step) {
        const auto line = statistics.begin() + step * 2448;
        EXPECT_TRUE(std::any_of(line, line + 256, [](uint8_t v) { return v != 0; })) << step;
        EXPECT_TRUE(std::all_of(line + 256, line + 2448, [](uint8_t v) { return v == 0; }))
            << "columns outside the region stay 0 in step " << step;
    }
    // The end of a DSNU run restores the camera's correction.
    std::vector<uint8_t> enable;
    ASSERT_EQ(access.readBytes(access.find(device(), "NoiseEnableReg"), &enable), 0);
    EXPECT_EQ(enable, (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(LiveProduct, LightFieldRunFindsTheCameraDefectPixels) {
    // The whole sensor (an earlier case may have left a region), as a flat field.
    ASSERT_EQ(set("Width", 2448), 0);
    ASSERT_EQ(set("Height", 2048), 0);
    ASSERT_EQ(set("Gain", 0), 0);        // hot pixels stand out of an unsaturated field
    ASSERT_EQ(set("TestPattern", 0), 0); // "Off"
    startGrab();
    panel->button(1048)->click();
    EXPECT_EQ(panel->state().runMode, RunMode::LightField);
    ASSERT_TRUE(test::waitFor([&] { return panel->state().runMode == RunMode::Idle; }, 60s));
    const DefectList& found = panel->state().lightDefects;
    const auto count = std::count_if(found.begin(), found.end(), [](uint32_t w) { return w; });
    // The sensor has a dozen hot and a dozen dead pixels; a few may sit on the border.
    EXPECT_GE(count, 16);
    EXPECT_LE(count, 24);
    for (uint32_t word : found) {
        if (!word) continue;
        EXPECT_LT(word & 0xFFFF, 2048u) << "row";
        EXPECT_LT(word >> 16, 2448u) << "column";
    }
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(LiveProduct, ARunArmedBeforeGrabWaitsForItsFrames) {
    ASSERT_EQ(set("Width", 256), 0);
    ASSERT_EQ(set("Height", 64), 0);
    panel->button(1074)->click(); // PRNU: Channel 1 to 3
    panel->button(1065)->click();
    ASSERT_EQ(panel->state().runMode, RunMode::PrnuStatistics);
    // Nothing is measured without frames.
    QTest::qWait(300);
    EXPECT_FALSE(panel->button(1044)->isEnabled());
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return panel->button(1044)->isEnabled(); }, 60s));
    EXPECT_TRUE(messages.messages.empty());
}

} // namespace
} // namespace vyn
