// The shell against an in-memory camera library: start-up order, the single-instance lock,
// the device selector and splash, the main frame's commands, panes and help guide.
#include "common/camera_log.h"
#include "connection/device_list.h"
#include "connection/dlg_splash.h"
#include "connection/tarsel_library.h"
#include "fake_tarsel.h"
#include "features/properties_wnd.h"
#include "gui_support.h"
#include "shell/about_dlg.h"
#include "shell/child_frame.h"
#include "shell/instance_lock.h"
#include "shell/main_frame.h"
#include "shell/output_wnd.h"
#include "common/settings.h"
#include "shell/vyn_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QDialogButtonBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>

#include <thread>

namespace vyn {
namespace {

std::vector<QWidget*> visibleTopLevels() {
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) out.push_back(w);
    return out;
}

// Answers the next modal dialog from inside its event loop.
void whenModal(std::function<void(QDialog*)> act) {
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act]() {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        DlgSplash::resetEnumerateOnce();
        setSelectedDeviceIndex(-1);
        test::addStandardFeatures(fake);
    }
    void TearDown() override { ui::setSaveFileHandler({}); }

    test::FakeTarsel fake;
    test::MessageRecorder recorder;
};

TEST_F(ShellTest, SelectorListsDevicesInDiscoveryOrderWithTheFirstSelected) {
    fake.devices = {"U3V Cam 3", "U3V Cam 1", "GigE Cam 2"};
    DlgSplash selector(fake);
    EXPECT_EQ(selector.windowTitle(), "Device Selector");
    QComboBox* list = selector.deviceList();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->itemText(0), "U3V Cam 3");
    EXPECT_EQ(list->itemText(1), "U3V Cam 1");
    EXPECT_EQ(list->itemText(2), "GigE Cam 2");
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(selector.findChild<QPushButton*>("gigeConfig")->text(), "GigE Config");

    list->setCurrentIndex(2);
    selector.show();
    selector.findChild<QPushButton*>("probeDevice")->click();
    EXPECT_EQ(selector.result(), QDialog::Accepted);
    EXPECT_EQ(selectedDeviceIndex(), 2);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ShellTest, EmptyDeviceListGivesAnErrorAndTheSelectorStays) {
    DlgSplash selector(fake);
    selector.show();
    QPushButton* probe = selector.findChild<QPushButton*>("probeDevice");
    ASSERT_EQ(probe->text(), "Probe Device");
    probe->click();
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "Invalid, or unsupported option was used.");
    EXPECT_EQ(recorder.messages[0].caption, "Error");
    EXPECT_TRUE(selector.isVisible());
    EXPECT_NE(selector.result(), QDialog::Accepted);
    EXPECT_LT(selectedDeviceIndex(), 0);
}

TEST_F(ShellTest, OnlyTheFirstSelectorEnumeratesAndSplashDrawsItsText) {
    fake.devices = {"cam"};
    DlgSplash selector(fake);
    DlgSplash splash(fake);
    EXPECT_EQ(fake.enumCalls, 1);
    EXPECT_EQ(splash.deviceList()->count(), 0);

    splash.showSplash("Probing Device...");
    EXPECT_TRUE(splash.isSplash());
    EXPECT_EQ(splash.size(), QSize(726, 473));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.splashText(), "Probing Device...");
    EXPECT_EQ(DlgSplash::splashTextOrigin(splash.size()), QPoint(290, 354));

    // The text is drawn in RGB(245, 245, 245) right of and below its origin.
    auto textPixels = [&]() {
        const QImage image = splash.grab().toImage();
        int count = 0;
        for (int y = 354; y < 354 + 20; ++y)
            for (int x = 290; x < 290 + 150; ++x)
                if (image.pixelColor(x, y) == QColor(245, 245, 245)) ++count;
        return count;
    };
    EXPECT_GT(textPixels(), 20);
    EXPECT_TRUE(splash.grab().save(VYN_SPLASH_PATH));
    splash.showSplash("Loading XML File...");
    EXPECT_EQ(splash.splashText(), "Loading XML File...");
    EXPECT_GT(textPixels(), 20);
}

TEST_F(ShellTest, SecondLockInTheSameSessionIsRefused) {
    InstanceLock first;
    ASSERT_TRUE(first.acquire());
    EXPECT_TRUE(QFileInfo(InstanceLock::lockFilePath()).fileName() == "Orvane Mutex.lock");
    EXPECT_TRUE(InstanceLock::lockFilePath().startsWith(test::scratchFolder()))
        << "tests never share the session's lock";

    CVynApp second(fake);
    EXPECT_EQ(second.initInstance(), CVynApp::StartResult::AlreadyRunning);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].text, "Already exists!");
    EXPECT_EQ(second.mainFrame(), nullptr);
    EXPECT_EQ(fake.enumCalls, 0) << "refused before the selector";
    first.release();

    InstanceLock again;
    EXPECT_TRUE(again.acquire()) << "a copy started after the first has ended starts";
}

// Holds the lock in a child process (started by the test below).
TEST(LockHolder, HoldsTheLockUntilStdinCloses) {
    if (qEnvironmentVariable("VYN_TEST_HOLD_LOCK") != "1") GTEST_SKIP() << "helper process only";
    test::ensureApplication();
    InstanceLock lock;
    ASSERT_TRUE(lock.acquire());
    std::fputs("locked\n", stdout);
    std::fflush(stdout);
    char buffer[16];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
}

TEST_F(ShellTest, LockHeldByAnotherProcessRefusesUntilThatProcessEnds) {
    QProcess holder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VYN_TEST_HOLD_LOCK", "1");
    env.insert("VYN_LOCK_DIR", QFileInfo(InstanceLock::lockFilePath()).path());
    holder.setProcessEnvironment(env);
    holder.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=LockHolder.HoldsTheLockUntilStdinCloses"});
    ASSERT_TRUE(holder.waitForStarted(5000));
    QByteArray output;
    ASSERT_TRUE(test::waitFor(
        [&] {
            holder.waitForReadyRead(20);
            output += holder.readAllStandardOutput();
            return output.contains("locked");
        },
        std::chrono::seconds(10)));

    InstanceLock mine;
    EXPECT_FALSE(mine.acquire());
    // Ended without cleaning up, as a crash would: the lock goes with the process.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(5000));
    EXPECT_TRUE(mine.acquire());
}

TEST_F(ShellTest, ClosingTheSelectorEndsStartUpWithNoWindow) {
    fake.devices = {"cam"};
    CVynApp app(fake);
    whenModal([](QDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(app.initInstance(), CVynApp::StartResult::SelectorClosed);
    EXPECT_EQ(app.mainFrame(), nullptr);
    EXPECT_TRUE(visibleTopLevels().empty());
    EXPECT_EQ(fake.opens, 0);
    InstanceLock after;
    EXPECT_TRUE(after.acquire()) << "the lock is not kept by a program that ended";
}

// A started program: selector accepted with the second device, main frame up.
class RunningShell : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        fake.devices = {"FakeCam #1", "FakeCam #2"};
        app = std::make_unique<CVynApp>(fake);
        whenModal([](QDialog* dialog) {
            dialog->findChild<QComboBox*>("deviceList")->setCurrentIndex(1);
            dialog->findChild<QPushButton*>("probeDevice")->click();
        });
        ASSERT_EQ(app->initInstance(), CVynApp::StartResult::Running);
        frame = app->mainFrame();
        ASSERT_NE(frame, nullptr);
        frame->resize(1100, 700);
        ASSERT_TRUE(test::waitFor([&] { return frame->isVisible(); }));
    }
    void TearDown() override {
        app.reset();
        ShellTest::TearDown();
    }

    QMenu* menu(const char* name) const { return frame->menuBar()->findChild<QMenu*>(name); }

    std::unique_ptr<CVynApp> app;
    CMainFrame* frame = nullptr;
};

TEST_F(RunningShell, OpensTheChosenDeviceBehindTheSplashAndShowsTheFrame) {
    EXPECT_EQ(fake.openedName, "FakeCam #2");
    EXPECT_NE(frame->featurePane()->device(), nullptr);
    EXPECT_EQ(frame->splash(), nullptr) << "the splash is gone once the frame is built";
    EXPECT_EQ(frame->windowTitle(), "Orvane Capture");
    EXPECT_EQ(frame->mdiArea()->subWindowList().size(), 1);
    EXPECT_EQ(frame->mdiArea()->viewMode(), QMdiArea::TabbedView);
    EXPECT_EQ(frame->mdiArea()->subWindowList()[0]->windowTitle(), "image");
    EXPECT_EQ(frame->featurePane()->windowTitle(), "Devices");
    EXPECT_EQ(frame->outputPane()->windowTitle(), "Output");
    EXPECT_EQ(frame->dockWidgetArea(frame->featurePane()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(frame->dockWidgetArea(frame->outputPane()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(settingsStore().value("ApplicationLook").toInt(), 205);
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(RunningShell, MenusToolbarAndStatusBarCarryTheCommandTable) {
    struct Item {
        const char* menu;
        std::vector<std::pair<QString, QKeySequence>> items;
    } const expected[] = {
        {"menuCamera",
         {{"&Save Single Image", QKeySequence("Ctrl+S")},
          {"Export XML", {}},
          {"Save Camera Settings...", {}},
          {"Load Camera Settings...", {}},
          {"&Reconnect", {}},
          {"E&xit", {}}}},
        {"menuZoom",
         {{"Zoom In", QKeySequence("Ctrl+Up")},
          {"Zoom Out", QKeySequence("Ctrl+Down")},
          {"Zoom Recover", QKeySequence("Ctrl+Left")}}},
        {"menuDialog",
         {{"Histogram", {}},
          {"Lookup Table", {}},
          {"Flat Field Correction", {}},
          {"Upgrade", {}},
          {"Options", {}}}},
        {"menuHelp", {{"&Status Bar", {}}, {"Contents", {}}, {"&About ...", {}}}},
    };
    for (const Item& item : expected) {
        QMenu* m = menu(item.menu);
        ASSERT_NE(m, nullptr) << item.menu;
        std::vector<std::pair<QString, QKeySequence>> actual;
        for (QAction* a : m->actions())
            if (!a->isSeparator()) actual.emplace_back(a->text(), a->shortcut());
        EXPECT_EQ(actual, item.items) << item.menu;
    }
    ASSERT_NE(menu("menuView"), nullptr);

    QStringList toolbar;
    for (QAction* a : frame->toolBar()->actions())
        toolbar << (a->isSeparator() ? QString("|") : a->text());
    EXPECT_EQ(toolbar, (QStringList{"&Save Single Image", "|", "Zoom In", "Zoom Out",
                                    "Zoom Recover", "|", "Histogram", "Contents"}));
    EXPECT_EQ(frame->action(CommandId::ZoomIn)->toolTip(), "Zoom up");
    EXPECT_EQ(frame->action(CommandId::ZoomIn)->statusTip(), "Zoom in the image");
    EXPECT_EQ(frame->action(CommandId::SaveSingleImage)->toolTip(), "Save");
    // The opening's event shows first; the idle prompt comes back after it.
    frame->statusBar()->clearMessage();
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Ready");
    frame->statusBar()->showMessage("Zoom in the image");
    frame->statusBar()->clearMessage();
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Ready");

    // The status bar command toggles the bar.
    frame->action(CommandId::StatusBar)->trigger();
    EXPECT_FALSE(frame->statusBar()->isVisible());
    frame->action(CommandId::StatusBar)->trigger();
    EXPECT_TRUE(frame->statusBar()->isVisible());
}

class FakeAcquisition : public AcquisitionControl {
public:
    bool isRunning() const override { return running; }
    void stop() override { running = false; }
    bool running = false;
};

TEST_F(RunningShell, DeviceToolsAreDisabledExactlyWhileAcquisitionRuns) {
    auto owned = std::make_unique<FakeAcquisition>();
    FakeAcquisition* acquisition = owned.get();
    frame->featurePane()->setAcquisition(std::move(owned));
    const CommandId tools[] = {CommandId::LookupTable, CommandId::FlatFieldCorrection,
                               CommandId::Upgrade};
    for (CommandId id : tools)
        EXPECT_TRUE(frame->action(id)->isEnabled());
    acquisition->running = true;
    frame->featurePane()->notifyAcquisitionState();
    for (CommandId id : tools)
        EXPECT_FALSE(frame->action(id)->isEnabled());
    EXPECT_TRUE(frame->action(CommandId::Options)->isEnabled());
    EXPECT_TRUE(frame->action(CommandId::Histogram)->isEnabled());
    acquisition->running = false;
    frame->featurePane()->notifyAcquisitionState();
    for (CommandId id : tools)
        EXPECT_TRUE(frame->action(id)->isEnabled());
}

TEST_F(RunningShell, FrameToolsOpenTheirDialogsAndOptionsSaysItHasNone) {
    std::vector<CommandId> requested;
    QObject::connect(frame, &CMainFrame::toolCommand,
                     [&](CommandId id) { requested.push_back(id); });
    QStringList dialogs;
    ui::setModalHook([&](QDialog& dialog) {
        dialogs << dialog.windowTitle();
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.done(QDialog::Rejected); });
    });
    frame->action(CommandId::LookupTable)->trigger();
    frame->action(CommandId::Upgrade)->trigger();
    frame->action(CommandId::Options)->trigger();
    ui::setModalHook({});
    EXPECT_EQ(requested, (std::vector<CommandId>{CommandId::LookupTable, CommandId::Upgrade}));
    EXPECT_EQ(dialogs, (QStringList{"LUT", "Upgrade"}));
    EXPECT_FALSE(frame->action(CommandId::Options)->isChecked());
    ASSERT_EQ(recorder.messages.size(), 1u) << "only Options has nothing to open";
    EXPECT_EQ(recorder.messages[0].text, "Vyn has no options to set yet.");
    EXPECT_EQ(visibleTopLevels().size(), 1u);
}

// Started as RunningShell, but the chosen device refuses to open.
class ShellWithoutCamera : public RunningShell {
protected:
    void SetUp() override {
        fake.openResult = GC_ERR_IO;
        RunningShell::SetUp();
    }
};

TEST_F(ShellWithoutCamera, CommandsThatNeedACameraSayWhy) {
    ASSERT_EQ(frame->featurePane()->device(), nullptr);
    std::vector<CommandId> requested;
    QObject::connect(frame, &CMainFrame::toolCommand,
                     [&](CommandId id) { requested.push_back(id); });
    int saveAsked = 0;
    ui::setSaveFileHandler([&](const ui::SaveFileRequest&) {
        ++saveAsked;
        return QString();
    });
    struct Case {
        CommandId id;
        const char* says;
    } const cases[] = {
        {CommandId::ExportXml, "No camera is open."},
        {CommandId::LookupTable, "No camera is open."},
        {CommandId::Upgrade, "No camera is open."},
        {CommandId::Contents, "A camera must be open to find its guide."},
        {CommandId::Options, "Vyn has no options to set yet."},
    };
    for (const Case& c : cases) {
        recorder.messages.clear();
        frame->action(c.id)->trigger();
        const std::string command = frame->action(c.id)->text().toStdString();
        ASSERT_EQ(recorder.messages.size(), 1u) << command;
        EXPECT_EQ(recorder.messages[0].text, c.says) << command;
        EXPECT_EQ(recorder.messages[0].parent, frame) << command;
    }
    EXPECT_TRUE(requested.empty());
    EXPECT_EQ(saveAsked, 0);
    EXPECT_EQ(visibleTopLevels().size(), 1u);
}

TEST_F(RunningShell, CameraEventsGoToTheStatusBarAndTheCameraList) {
    COutputList* list = frame->outputPane()->cameraList();
    list->clear();
    const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d  (.*)$");
    auto lineText = [&](int row) {
        const QRegularExpressionMatch m = stamped.match(list->item(row)->text());
        return m.hasMatch() ? m.captured(1) : QString("unstamped: ") + list->item(row)->text();
    };

    CameraLog::post("Opened FakeCam #2");
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Opened FakeCam #2");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(lineText(0), "Opened FakeCam #2");

    // From a worker thread the event arrives on the GUI thread, after the earlier ones.
    std::thread worker([] { CameraLog::post("Lost 3 frames"); });
    worker.join();
    ASSERT_TRUE(test::waitFor([&] { return list->count() == 2; }));
    EXPECT_EQ(lineText(1), "Lost 3 frames");
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Lost 3 frames");

    // The idle prompt comes back once the event's time is over (as after any message).
    frame->statusBar()->clearMessage();
    EXPECT_EQ(frame->statusBar()->currentMessage(), "Ready");
}

// The feature pane reports the opening while the main frame is being built, before the
// Output pane exists.
TEST_F(ShellTest, EventsPostedWhileTheDeviceOpensAreShown) {
    test::FakeTarsel fake;
    test::addStandardFeatures(fake);
    fake.devices = {"FakeCam #1"};
    CMainFrame frame(fake, 0);
    ASSERT_TRUE(fake.isOpen());
    EXPECT_EQ(frame.statusBar()->currentMessage(), "Opened \"FakeCam #1\"");
    COutputList* list = frame.outputPane()->cameraList();
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().endsWith("  Opened \"FakeCam #1\""));
}

TEST_F(RunningShell, CameraListKeepsTheNewestLinesAndShowsTheLast) {
    COutputList* list = frame->outputPane()->cameraList();
    list->clear();
    const int posted = COutputList::kMaxLines + 5;
    for (int i = 0; i < posted; ++i)
        CameraLog::post(QString("event %1").arg(i));
    ASSERT_EQ(list->count(), COutputList::kMaxLines);
    EXPECT_TRUE(list->item(0)->text().endsWith("  event 5")) << list->item(0)->text().toStdString();
    EXPECT_TRUE(
        list->item(list->count() - 1)->text().endsWith(QString("  event %1").arg(posted - 1)));
    QScrollBar* bar = list->verticalScrollBar();
    EXPECT_TRUE(test::waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum();
}

TEST_F(RunningShell, AFrameThatIsGoneNoLongerShowsEventsAndTheNextOneDoes) {
    app.reset();
    CameraLog::post("after the first frame");
    DlgSplash::resetEnumerateOnce();
    app = std::make_unique<CVynApp>(fake);
    whenModal([](QDialog* dialog) { dialog->findChild<QPushButton*>("probeDevice")->click(); });
    ASSERT_EQ(app->initInstance(), CVynApp::StartResult::Running);
    frame = app->mainFrame();
    COutputList* list = frame->outputPane()->cameraList();
    list->clear();
    CameraLog::post("second frame");
    ASSERT_EQ(list->count(), 1) << "each event once";
    EXPECT_TRUE(list->item(0)->text().endsWith("  second frame"));
}

TEST_F(RunningShell, CtrlNOpensAnotherViewThatBecomesTheLiveView) {
    CVynView* first = frame->liveView();
    ASSERT_NE(first, nullptr);
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame, 5000));
    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(test::waitFor([&] { return frame->mdiArea()->subWindowList().size() == 2; }));
    CVynView* second = frame->liveView();
    EXPECT_NE(second, first);
    EXPECT_EQ(second, frame->activeView());
    EXPECT_EQ(frame->windowTitle(), "Orvane Capture");

    // Closing the newest view hands the live image back to the one left open.
    frame->mdiArea()->activeSubWindow()->close();
    EXPECT_TRUE(test::waitFor([&] { return frame->liveView() == first; }));
    EXPECT_EQ(frame->mdiArea()->subWindowList().size(), 1);
}

TEST_F(RunningShell, F6MovesFocusThroughTheViewAndThePanes) {
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame, 5000));
    QWidget* view = frame->activeView();
    ASSERT_NE(view, nullptr);
    QWidget* grid = frame->featurePane()->grid()->tree();
    QWidget* output = frame->outputPane()->cameraList();
    view->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return view->hasFocus(); }));
    QTest::keyClick(frame, Qt::Key_F6);
    EXPECT_TRUE(test::waitFor([&] { return grid->hasFocus(); }));
    QTest::keyClick(frame, Qt::Key_F6);
    EXPECT_TRUE(test::waitFor([&] { return output->hasFocus(); }));
    QTest::keyClick(frame, Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_TRUE(test::waitFor([&] { return grid->hasFocus(); }));
}

TEST_F(RunningShell, ViewAndOutputContextMenus) {
    QMenu* viewMenu = frame->liveView()->createContextMenu(frame);
    QStringList items;
    for (QAction* a : viewMenu->actions()) {
        items << a->text();
        EXPECT_TRUE(a->isEnabled());
        EXPECT_FALSE(a->isChecked());
    }
    EXPECT_EQ(items, (QStringList{"Save Display Image", "Display Setting..."}));
    delete viewMenu;

    COutputWnd* output = frame->outputPane();
    ASSERT_EQ(output->tabs()->count(), 2);
    EXPECT_EQ(output->tabs()->tabText(0), "Camera");
    EXPECT_EQ(output->tabs()->tabText(1), "Image");
    output->cameraList()->addItem("line one");
    output->imageList()->addItem("kept");
    QMenu* outputMenu = output->cameraList()->createContextMenu(frame);
    ASSERT_EQ(outputMenu->actions().size(), 1);
    EXPECT_EQ(outputMenu->actions()[0]->text(), "&Clear");
    outputMenu->actions()[0]->trigger();
    EXPECT_EQ(output->cameraList()->count(), 0);
    EXPECT_EQ(output->imageList()->count(), 1) << "only the list under the menu is cleared";
    delete outputMenu;
}

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(RunningShell, ContentsOpensTheGuideOfTheModelOnlyWhenItExists) {
    UrlRecorder urls;
    QDesktopServices::setUrlHandler("file", &urls, "open");
    const QString guide = QCoreApplication::applicationDirPath() + "/Config/Line-8K-CL Guide" +
                          (QLocale::system().language() == QLocale::Chinese ? "CN.pdf" : "EN.pdf");
    QFile::remove(guide);
    frame->onContents();
    EXPECT_TRUE(urls.urls.isEmpty());
    ASSERT_EQ(recorder.messages.size(), 1u) << "a missing guide is named";
    EXPECT_EQ(recorder.messages[0].text, QString("The guide \"%1\" was not found.").arg(guide));
    recorder.messages.clear();

    QDir().mkpath(QFileInfo(guide).path());
    {
        QFile file(guide);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    frame->onContents();
    ASSERT_EQ(urls.urls.size(), 1);
    EXPECT_EQ(urls.urls[0], QUrl::fromLocalFile(guide));
    EXPECT_TRUE(recorder.messages.empty());

    // A camera that does not tell its model has no guide to look for.
    fake.find("DeviceModelName")->name = "SomethingElse";
    frame->onContents();
    EXPECT_EQ(urls.urls.size(), 1);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_TRUE(recorder.messages[0].text.contains("DeviceModelName"));
    QFile::remove(guide);
    QDesktopServices::unsetUrlHandler("file");
}

TEST_F(RunningShell, ExportXmlProposesTheTimeNameAndWritesTheDescription) {
    fake.xml = "<RegisterDescription/>";
    const QString path = test::scratchFolder() + "/exported.xml";
    ui::SaveFileRequest asked;
    ui::setSaveFileHandler([&](const ui::SaveFileRequest& request) {
        asked = request;
        return path;
    });
    frame->action(CommandId::ExportXml)->trigger();
    EXPECT_TRUE(QRegularExpression("^\\d{1,2}_\\d{1,2}_\\d{1,2}_\\d{1,2}\\.xml$")
                    .match(asked.defaultName)
                    .hasMatch())
        << asked.defaultName.toStdString();
    EXPECT_EQ(asked.defaultSuffix, "xml");
    EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(fake.xml.size() + 1));

    // Cancel writes nothing; a target that cannot be written says so.
    QFile::remove(path);
    ui::setSaveFileHandler([](const ui::SaveFileRequest&) { return QString(); });
    frame->action(CommandId::ExportXml)->trigger();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(recorder.messages.empty());
    ui::setSaveFileHandler([](const ui::SaveFileRequest&) { return test::scratchFolder(); });
    frame->action(CommandId::ExportXml)->trigger();
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].caption, "Error");
}

// The about box's two version lines, read from its labels.
QStringList aboutLines(const QDialog& about) {
    return {about.findChild<QLabel*>("aboutText")->text(),
            about.findChild<QLabel*>("aboutLibrary")->text()};
}

TEST_F(RunningShell, AboutBoxShowsBothVersionsAndOkClosesIt) {
    QStringList lines;
    bool shown = false;
    ui::setModalHook([&](QDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&] {
            shown = dialog.isVisible();
            EXPECT_EQ(dialog.windowTitle(), "Orvane Capture");
            lines = aboutLines(dialog);
            EXPECT_TRUE(dialog.grab().save(VYN_ABOUT_PATH)) << VYN_ABOUT_PATH;
            auto* buttons = dialog.findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
            ASSERT_NE(ok, nullptr);
            QTest::mouseClick(ok, Qt::LeftButton);
            // Left open by a failed click, it would block the run.
            if (dialog.isVisible()) dialog.reject();
        });
    });
    frame->onAbout();
    ui::setModalHook({});
    EXPECT_TRUE(shown);
    // The in-memory library tells no version.
    EXPECT_EQ(lines, (QStringList{"Orvane Capture, Version " VYN_PROJECT_VERSION,
                                  "Tarsel library unknown"}));
    EXPECT_TRUE(visibleTopLevels().size() == 1u) << "OK closed the box";

    TarselLibrary library;
    CAboutDlg real(library);
    EXPECT_EQ(aboutLines(real), (QStringList{"Orvane Capture, Version " VYN_PROJECT_VERSION,
                                             "Tarsel library " VYN_PROJECT_VERSION}));
}

TEST_F(RunningShell, WindowPicture) {

    // A picture of the main window with a group open, to look at the layout.
    CPropertiesWnd* pane = frame->featurePane();
    GridProperty* offset = pane->grid()->findByLabel("Offset X");
    ASSERT_NE(offset, nullptr);
    pane->grid()->setCurrentProperty(offset);
    CameraLog::post("Opened FakeCam #2");
    QApplication::processEvents();
    const QImage shot = frame->grab().toImage();
    EXPECT_EQ(shot.size(), frame->size());
    EXPECT_TRUE(shot.save(VYN_SCREENSHOT_PATH)) << VYN_SCREENSHOT_PATH;
}

TEST_F(RunningShell, ClosingTheMainWindowClosesTheDevice) {
    EXPECT_TRUE(fake.isOpen());
    frame->close();
    app.reset();
    EXPECT_FALSE(fake.isOpen());
    EXPECT_EQ(fake.closes, 1);
    EXPECT_TRUE(visibleTopLevels().empty());
}

} // namespace
} // namespace vyn

#include "shell_test.moc"
