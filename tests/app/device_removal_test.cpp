// The main window on the simulated USB3 camera, unplugged while it streams (TARSEL_SIM_UNPLUG
// names a file that unplugs every simulated USB3 camera while it exists): "device lost" is
// shown, acquisition stops, the grid and the camera's tools are greyed out and the program
// keeps answering; a reconnect while it is away fails and the watch goes on; once the camera is
// back, Reconnect is offered, and taken it brings the grid back with values and lets Grab
// start again.
#include "acquisition/grab_stream.h"
#include "acquisition/tarsel_streams.h"
#include "connection/dlg_splash.h"
#include "connection/tarsel_library.h"
#include "features/properties_wnd.h"
#include "gui_support.h"
#include "shell/main_frame.h"
#include "shell/output_wnd.h"
#include "tools/dlg_dev_selector.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vyn {
namespace {

using namespace std::chrono_literals;

class DeviceRemovalShell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        unplugFile = dir.filePath("unplugged").toStdString();
        ::setenv("TARSEL_SIM_UNPLUG", unplugFile.c_str(), 1);
        test::ensureApplication();
        if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
        DlgSplash::resetEnumerateOnce();
        frame = std::make_unique<CMainFrame>(library, 0, nullptr, &streams);
        frame->resize(1200, 800);
        frame->newDocument();
        frame->show();
        ASSERT_TRUE(test::waitFor([&] { return frame->isVisible(); }));
        ASSERT_NE(frame->featurePane()->device(), nullptr);
    }
    void TearDown() override {
        frame.reset();
        plug();
    }

    void unplug() const {
        if (FILE* f = std::fopen(unplugFile.c_str(), "w")) std::fclose(f);
    }
    void plug() const { std::remove(unplugFile.c_str()); }

    CDlgDevSelector* selector() const {
        return dynamic_cast<CDlgDevSelector*>(frame->featurePane()->capturePanel());
    }
    void startGrab() {
        frame->grabStream()->setTimings(20ms, 2000ms);
        ASSERT_NE(selector(), nullptr);
        ASSERT_TRUE(selector()->grabButton()->isEnabled());
        selector()->grabButton()->click();
        ASSERT_TRUE(test::waitFor([&] { return frame->grabStream()->workerRunning(); }));
    }
    bool cameraListHas(const QString& part) const {
        const COutputList* list = frame->outputPane()->cameraList();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().contains(part)) return true;
        return false;
    }

    QTemporaryDir dir;
    std::string unplugFile;
    TarselLibrary library;
    TarselStreams streams;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(DeviceRemovalShell, LostCameraStopsGrabAndIsReconnectedWhenBack) {
    CPropertiesWnd* pane = frame->featurePane();
    startGrab();
    HwDevice* lostDevice = pane->device();

    unplug();
    ASSERT_TRUE(test::waitFor([&] { return pane->isDeviceLost(); }, 10s)) << "no loss noticed";
    EXPECT_TRUE(frame->statusBar()->currentMessage().startsWith("device lost: "))
        << frame->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(cameraListHas("device lost: "));
    EXPECT_TRUE(test::waitFor([&] { return !frame->grabStream()->isRunning(); }, 10s))
        << "acquisition did not stop";
    EXPECT_FALSE(pane->grid()->isEnabled());
    for (CommandId id : {CommandId::LookupTable, CommandId::Upgrade, CommandId::ExportXml})
        EXPECT_FALSE(frame->action(id)->isEnabled()) << static_cast<int>(id);
    EXPECT_FALSE(selector()->isEnabled());
    EXPECT_FALSE(frame->action(CommandId::Reconnect)->isEnabled()) << "the camera is away";
    EXPECT_FALSE(frame->reconnectButton()->isVisible());
    // The program keeps answering: a queued call runs, the menu command is there.
    bool ran = false;
    QTimer::singleShot(0, frame.get(), [&] { ran = true; });
    EXPECT_TRUE(test::waitFor([&] { return ran; }));
#ifdef VYN_PICTURE_PATH
    frame->grab().save(VYN_PICTURE_PATH);
#endif

    // A reconnect while the camera is still away says so and keeps watching.
    EXPECT_NE(pane->reconnect(), 0);
    EXPECT_TRUE(cameraListHas("Could not reconnect"));
    EXPECT_TRUE(pane->isDeviceLost());
    EXPECT_EQ(pane->device(), nullptr);

    plug();
    ASSERT_TRUE(test::waitFor([&] { return frame->reconnectButton()->isVisible(); }, 10s))
        << "no reconnect offered";
    EXPECT_TRUE(frame->action(CommandId::Reconnect)->isEnabled());
    QTest::mouseClick(frame->reconnectButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return !pane->isDeviceLost(); }));
    ASSERT_NE(pane->device(), nullptr);
    EXPECT_NE(pane->device(), lostDevice);
    EXPECT_TRUE(cameraListHas("Reconnected"));
    EXPECT_TRUE(pane->grid()->isEnabled());
    EXPECT_FALSE(frame->reconnectButton()->isVisible());
    EXPECT_FALSE(frame->action(CommandId::Reconnect)->isEnabled());
    EXPECT_TRUE(frame->action(CommandId::LookupTable)->isEnabled());
    GridProperty* width = pane->grid()->findByLabel("Width");
    ASSERT_NE(width, nullptr) << "the grid was not rebuilt";
    EXPECT_GT(width->value().toInt(), 0);
    // The search box filters the rebuilt grid.
    auto* search = pane->findChild<QLineEdit*>("featureSearch");
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, "Width");
    EXPECT_TRUE(width->isShownByFilter());
    GridProperty* gain = pane->grid()->findByLabel("Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_FALSE(gain->isShownByFilter()) << "the search box still filters the old grid";
    search->clear();
    EXPECT_TRUE(gain->isShownByFilter());
    EXPECT_FALSE(frame->grabStream()->isRunning()) << "acquisition restarted on its own";
    startGrab();
}

} // namespace
} // namespace vyn
