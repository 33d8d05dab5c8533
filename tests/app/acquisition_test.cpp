// Acquisition, the capture panel and the live view in the main window, against an in-memory
// camera (fake_tarsel) and frame source (fake_streams) on the offscreen platform.
#include "acquisition/grab_stream.h"
#include "common/camera_log.h"
#include "common/settings.h"
#include "fake_streams.h"
#include "fake_tarsel.h"
#include "features/properties_wnd.h"
#include "gui_support.h"
#include "platform/debug.h"
#include "shell/main_frame.h"
#include "tools/dlg_dev_selector.h"
#include "view/dlg_display_setting.h"
#include "view/vyn_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

namespace vyn {
namespace {

using namespace std::chrono_literals;

// Collects the debug texts written while it lives.
class DebugRecorder {
public:
    DebugRecorder() {
        previous_ = platform::SetDebugSink([this](std::string_view text) {
            std::lock_guard lock(lock_);
            texts_.emplace_back(text);
        });
    }
    ~DebugRecorder() { platform::SetDebugSink(previous_); }
    bool saw(const std::string& text) const {
        std::lock_guard lock(lock_);
        return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    }
    bool sawStart(const std::string& start) const {
        std::lock_guard lock(lock_);
        for (const auto& t : texts_)
            if (t.rfind(start, 0) == 0) return true;
        return false;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
    platform::DebugSink previous_;
};

// Collects the camera-log events posted while it lives.
class LogRecorder {
public:
    LogRecorder() {
        connection_ = QObject::connect(&CameraLog::instance(), &CameraLog::event,
                                       [this](const QString& text) { events << text; });
    }
    ~LogRecorder() { QObject::disconnect(connection_); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;
    bool saw(const QString& text) const { return events.contains(text); }
    QStringList events;

private:
    QMetaObject::Connection connection_;
};

class LiveWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        // Each test starts with the panel's defaults, whatever an earlier one typed.
        settingsStore().remove("Capture");
        fake.devices = {"FakeCam"};
        fake.add(test::integerFeature("Width", 64));
        fake.add(test::integerFeature("Height", 48));
        test::FakeFeature format = test::integerFeature("PixelFormat", 0x01080001);
        format.type = 9;
        format.entries = {"Mono8"};
        fake.add(format);
        streams.sample = [](int64_t x, int64_t y, uint64_t) {
            return static_cast<uint16_t>((x + 2 * y) & 0xFF);
        };
    }
    void TearDown() override { frame.reset(); }

    void open() {
        frame = std::make_unique<CMainFrame>(fake, 0, nullptr, &streams);
        frame->resize(1400, 800);
        frame->newDocument();
        frame->show();
        ASSERT_TRUE(test::waitFor([&] { return frame->isVisible(); }));
        grab()->setTimings(20ms, 2000ms);
        view()->resize(640, 480);
        ASSERT_TRUE(folder.isValid());
        panel()->folderEdit()->setText(folder.path());
    }

    CDlgDevSelector* panel() const {
        return dynamic_cast<CDlgDevSelector*>(frame->featurePane()->capturePanel());
    }
    CGrabStream* grab() const { return frame->grabStream(); }
    CVynView* view() const { return frame->liveView(); }
    bool viewHasFrame() {
        tarsel::MutexLocker lock(view()->display().lock);
        return view()->display().pixels != nullptr;
    }
    int64_t shownWidth() {
        tarsel::MutexLocker lock(view()->display().lock);
        return view()->display().width;
    }
    void startGrab() {
        panel()->grabButton()->click();
        ASSERT_TRUE(test::waitFor([&] { return grab()->workerRunning(); }));
    }
    void stopGrab() {
        panel()->grabButton()->click();
        ASSERT_TRUE(test::waitFor([&] { return !grab()->isRunning(); }, 30s));
    }
    QStringList rawFiles() const {
        return QDir(folder.path()).entryList({"*.raw"}, QDir::Files, QDir::Name);
    }

    test::FakeTarsel fake;
    test::FakeStreams streams;
    test::MessageRecorder messages;
    LogRecorder log;
    QTemporaryDir folder;
    std::unique_ptr<CMainFrame> frame;
};

// --- Start and stop ------------------------------------------------------------------------

TEST_F(LiveWindow, GrabTwiceStartsAndStopsWithoutFreezingTheWindow) {
    open();
    DebugRecorder debug;
    grab()->setTimings(1000ms, 2000ms); // the real pauses
    startGrab();
    EXPECT_TRUE(panel()->showsRunningPicture());
    EXPECT_EQ(grab()->bufferCount(), 3);
    EXPECT_EQ(grab()->payload(), 64 * 48);
    EXPECT_TRUE(debug.sawStart("malloc counts:3, payloadsize:3072, hstream:"));
    EXPECT_FALSE(frame->action(CommandId::LookupTable)->isEnabled());
    ASSERT_TRUE(test::waitFor([&] { return viewHasFrame(); }));

    // The stop takes about three seconds; the event loop keeps running meanwhile.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    panel()->grabButton()->click();
    EXPECT_FALSE(panel()->grabButton()->isEnabled()) << "Grab waits for the stop";
    EXPECT_TRUE(grab()->isRunning()) << "tools stay disabled while the stop runs";
    EXPECT_FALSE(frame->action(CommandId::Upgrade)->isEnabled());
    ASSERT_TRUE(test::waitFor([&] { return !grab()->isRunning(); }, 10s));
    EXPECT_GT(ticks, 50);

    EXPECT_EQ(grab()->stream(), nullptr);
    EXPECT_EQ(grab()->worker(), nullptr);
    EXPECT_EQ(streams.liveStreams(), 0);
    EXPECT_EQ(streams.count("StreamStop"), 2);
    EXPECT_EQ(streams.count("StreamDelete"), 1);
    EXPECT_EQ(streams.log().back(), "StreamDelete");
    EXPECT_TRUE(panel()->grabButton()->isEnabled());
    EXPECT_FALSE(panel()->showsRunningPicture());
    EXPECT_TRUE(frame->action(CommandId::LookupTable)->isEnabled());

    // The next Grab builds a new stream.
    startGrab();
    EXPECT_EQ(streams.count("StreamNew"), 2);
    stopGrab();
    EXPECT_EQ(streams.liveStreams(), 0);
}

TEST_F(LiveWindow, StartIssuesTheLibraryCallsInOrderWithThreeBuffers) {
    open();
    startGrab();
    const std::vector<std::string> log = streams.log();
    const std::vector<std::string> start(log.begin(), log.begin() + 8);
    EXPECT_EQ(start,
              (std::vector<std::string>{"StreamNew", "BufferNew", "BufferPush", "BufferNew",
                                        "BufferPush", "BufferNew", "BufferPush", "StreamRun"}));
    // Every popped buffer is queued again after the receivers ran.
    ASSERT_TRUE(test::waitFor([&] { return streams.framesDelivered() >= 5; }));
    stopGrab();
    EXPECT_EQ(streams.count("BufferPush"), 3 + static_cast<int>(streams.framesDelivered()));
}

TEST_F(LiveWindow, AFailedRunLeavesItsStreamUntilTheNextStartDeletesItFirst) {
    open();
    streams.runResult = GC_ERR_ERROR;
    panel()->grabButton()->click();
    EXPECT_TRUE(panel()->showsRunningPicture()) << "the picture does not follow the status";
    EXPECT_EQ(grab()->worker(), nullptr);
    EXPECT_NE(grab()->stream(), nullptr);

    streams.runResult = 0;
    panel()->grabButton()->click(); // no worker runs: this is a start again
    ASSERT_TRUE(test::waitFor([&] { return grab()->workerRunning(); }));
    EXPECT_FALSE(streams.memoryReused());
    const std::vector<std::string> log = streams.log();
    const auto second = std::find(log.begin() + 1, log.end(), "StreamNew");
    ASSERT_NE(second, log.end());
    EXPECT_EQ(*(second - 2), "StreamStop");
    EXPECT_EQ(*(second - 1), "StreamDelete");
    EXPECT_EQ(streams.liveStreams(), 1);
    stopGrab();
}

TEST_F(LiveWindow, WithoutPayloadSizeTheBuffersFollowTheImageFormat) {
    fake.find("Width")->value = 2048;
    fake.find("Height")->value = 1024;
    streams.width = 2048;
    streams.height = 1024;
    open();
    startGrab();
    EXPECT_EQ(grab()->payload(), 2097152);
    EXPECT_EQ(grab()->memoryBytes(), 2097153u);
    EXPECT_EQ(grab()->bufferCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(grab()->memory(i), nullptr);
    stopGrab();
    EXPECT_EQ(grab()->memory(0), nullptr) << "the memory goes once the stream has stopped";
}

TEST_F(LiveWindow, NoStreamOrNoBufferStartsNothing) {
    open();
    DebugRecorder debug;
    streams.failStreamNew = true;
    EXPECT_EQ(grab()->start(), GC_ERR_NOT_INITIALIZED);
    EXPECT_TRUE(debug.saw("Stream not initialized\n"));
    EXPECT_EQ(grab()->worker(), nullptr);

    streams.failStreamNew = false;
    fake.find("Width")->value = 0; // no payload
    EXPECT_EQ(grab()->start(), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(debug.saw("buffer too smallL\n"));
    EXPECT_EQ(grab()->worker(), nullptr);
    EXPECT_EQ(streams.count("StreamRun"), 0);
}

TEST_F(LiveWindow, AWorkerStuckInAReceiverIsLeftWithItsMemory) {
    open();
    grab()->setTimings(10ms, 100ms);
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, release = false;
    std::vector<uint8_t> seen;
    frame->featurePane()->addFrameSink([&](HwBuffer* buffer, HwDevice*) {
        std::unique_lock guard(lock);
        inside = true;
        changed.notify_all();
        changed.wait_for(guard, 10s, [&] { return release; });
        // The buffer's memory is still ours to read after the stop gave up on us.
        size_t size = 0;
        auto* data = static_cast<uint8_t*>(streams.bufferData(buffer, &size));
        seen.assign(data, data + size);
    });
    startGrab();
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 5s, [&] { return inside; }));
    }
    stopGrab();
    EXPECT_EQ(grab()->worker(), nullptr);
    EXPECT_EQ(grab()->stream(), nullptr);
    EXPECT_EQ(streams.count("StreamStop"), 0) << "the stream it uses is left alone";
    EXPECT_EQ(streams.count("StreamDelete"), 0);
    const int pushes = streams.count("BufferPush");
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard guard(lock);
        return !seen.empty();
    }));
    QTest::qWait(100);
    EXPECT_EQ(streams.count("BufferPush"), pushes) << "an abandoned worker queues nothing";
    std::lock_guard guard(lock);
    EXPECT_EQ(seen[1], 1);
}

// --- The view ------------------------------------------------------------------------------

// --- Transport counters in the status bar ----------------------------------------------------

// The frame count of the counters text, or -1 when the text is not the counters line: Vyn's
// own frames and MB/s, then `rest` (the plug-in's counters, or nothing).
int64_t countedFrames(const QString& text, const QString& rest) {
    const QString dot = QString::fromUtf8(" \u00b7 ");
    const QRegularExpression line(
        "^Frames (\\d+)" + QRegularExpression::escape(dot) + "MB/s \\d+\\.\\d" +
        QRegularExpression::escape(rest.isEmpty() ? rest : dot + rest) + "$");
    const QRegularExpressionMatch match = line.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

TEST_F(LiveWindow, TransportCountersShowWhileGrabbingAndGoWhenTheStopBegins) {
    streams.counters = {0, 2, 17, 15, 3, 1, 4};
    const QString rest =
        QString::fromUtf8("incomplete 2 \u00b7 lost frames 4 \u00b7 resent packets 15 "
                          "\u00b7 lost packets 3 \u00b7 overruns 1");
    open();
    QLabel* field = frame->statisticsField();
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(field->isVisible());
    EXPECT_EQ(frame->statusBar()->findChild<QLabel*>("streamStatistics"), field);

    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return field->isVisible(); }));
    ASSERT_GE(countedFrames(field->text(), rest), 0) << field->text().toStdString();
    // Read again while grabbing: the count follows the stream.
    const int64_t first = countedFrames(field->text(), rest);
    ASSERT_TRUE(test::waitFor([&] { return countedFrames(field->text(), rest) > first; }));
    // A command prompt does not cover it.
    frame->statusBar()->showMessage("Zoom in the image");
    EXPECT_TRUE(field->isVisible());

    panel()->grabButton()->click();
    EXPECT_TRUE(grab()->isRunning()) << "the stop is still under way";
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(test::waitFor([&] { return !grab()->isRunning(); }, 30s));
    // Nothing asks a stream that is gone, however long the window stays.
    const int calls = streams.statisticsCalls();
    test::waitFor([] { return false; }, 1500ms);
    EXPECT_EQ(streams.statisticsCalls(), calls);
    EXPECT_FALSE(field->isVisible());

    // The next acquisition shows its own stream's counters, and closing the window while it
    // runs reads nothing after the stream's deletion.
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return field->isVisible(); }));
    frame.reset();
    EXPECT_FALSE(streams.statisticsOfDeletedStream());
}

TEST_F(LiveWindow, LostFramesArePostedWithTheCountSinceTheLastReport) {
    streams.counters = {0, 2, 17, 15, 3, 1, 4};
    open();
    startGrab();
    ASSERT_TRUE(test::waitFor([&] {
        return log.saw("Frames lost: 2 incomplete, 1 dropped without a free buffer, 4 never came");
    })) << log.events.join('|').toStdString();
    // Only what is new since then, in one event.
    streams.counters.incomplete = 5;
    ASSERT_TRUE(test::waitFor([&] { return log.saw("Frames lost: 3 incomplete"); }))
        << log.events.join('|').toStdString();
    stopGrab();
    EXPECT_EQ(log.events.filter("Frames lost").size(), 2) << log.events.join('|').toStdString();
    EXPECT_EQ(CGrabStream::lossText(0, 0, 0, 0), "");
    EXPECT_EQ(CGrabStream::lossText(0, 0, 0, 2), "No frame came for 500 ms (2 times)");
}

// Without the plug-in's counters the line still has what Vyn counted itself.
TEST_F(LiveWindow, APlugInWithoutCountersShowsVynsOwnCount) {
    streams.statisticsResult = GC_ERR_NOT_IMPLEMENTED;
    open();
    startGrab();
    QLabel* field = frame->statisticsField();
    ASSERT_TRUE(test::waitFor([&] { return countedFrames(field->text(), "") > 0; }))
        << field->text().toStdString();
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(streams.statisticsCalls(), 1) << "the answer holds for the whole stream";
    stopGrab();
    EXPECT_FALSE(field->isVisible());
}

TEST_F(LiveWindow, FramesReachTheViewAndASizeChangeRecoversTheZoom) {
    open();
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return viewHasFrame(); }));
    EXPECT_EQ(shownWidth(), 64);
    view()->handleCommand(CommandId::ZoomIn);
    view()->handleCommand(CommandId::ZoomIn);
    EXPECT_EQ(view()->display().zoom, 4.0f);

    streams.width = 32;
    ASSERT_TRUE(test::waitFor([&] {
        tarsel::MutexLocker lock(view()->display().lock);
        return view()->display().width == 32;
    }));
    ASSERT_TRUE(test::waitFor([&] { return view()->display().zoom == 1.0f; }));
    stopGrab();
}

TEST_F(LiveWindow, ReadOutPaintingAndTheInformationLine) {
    open();
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return viewHasFrame(); }));
    ASSERT_TRUE(test::waitFor([&] { return view()->display().fps > 0; }, 5s));
    stopGrab();
    view()->resize(1280, 480);
    view()->handleCommand(CommandId::ZoomRecover);
    EXPECT_EQ(view()->fitRect(), (view::Rect{0, 0, 640, 480}));
    EXPECT_EQ(view()->display().source, (view::Rect{0, 0, 64, 48}));

    // Window point (105, 305) is image point (10, 30), whose sample is 10 + 60.
    QTest::mouseMove(view(), QPoint(105, 305));
    EXPECT_EQ(view()->display().cursorX, 10);
    EXPECT_EQ(view()->display().cursorY, 30);
    EXPECT_EQ(view()->display().pixelValue, 70);
    const QString line = view()->informationText();
    EXPECT_TRUE(line.startsWith("(X1.00)   64x48x8(bit)@")) << line.toStdString();
    EXPECT_TRUE(line.endsWith("fps   position[x:10 y:30]value=70")) << line.toStdString();

    const QImage shot = view()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(105, 305), QColor(70, 70, 70)) << "camera row 30 is shown at y 30";
    EXPECT_EQ(shot.pixelColor(1000, 300), QColor(Qt::white)) << "right of the image is white";
    // The information line is red on the picture.
    bool red = false;
    for (int x = 0; x < 200 && !red; ++x)
        for (int y = 0; y < 20 && !red; ++y) {
            const QColor c = shot.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_TRUE(red);
}

TEST_F(LiveWindow, WheelZoomsAboutTheCursorAndDraggingPans) {
    open();
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return viewHasFrame(); }));
    stopGrab();
    view()->handleCommand(CommandId::ZoomRecover);
    CImageDisplay& d = view()->display();
    ASSERT_EQ(view()->fitRect(), (view::Rect{0, 0, 640, 480}));

    // The image point under the cursor (image (32, 24) at window (320, 240)) stays there.
    QWheelEvent wheel(QPointF(320, 240), view()->mapToGlobal(QPointF(320, 240)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view(), &wheel);
    EXPECT_EQ(d.zoom, 2.0f);
    EXPECT_EQ(view::imagePointAt(d.source, view()->fitRect(), {320, 240}), (view::Point{32, 24}));

    // Grab image point (32, 24) and drop it at the window's corner.
    QTest::mousePress(view(), Qt::LeftButton, {}, QPoint(320, 240));
    EXPECT_NE(view()->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(view()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(d.source.left, 32);
    EXPECT_EQ(d.source.top, 24);

    for (int i = 0; i < 10; ++i)
        view()->handleCommand(CommandId::ZoomIn);
    EXPECT_EQ(d.zoom, 256.0f);
    for (int i = 0; i < 10; ++i)
        view()->handleCommand(CommandId::ZoomOut);
    EXPECT_EQ(d.zoom, 1.0f);
}

TEST_F(LiveWindow, ColourCamerasSetTheChannelModeAndFourChannelsStayUnconverted) {
    DebugRecorder debug;
    fake.add(test::integerFeature("ColorType", 47));
    open();
    EXPECT_EQ(view()->display().channels, 3);
    EXPECT_EQ(view()->display().colourCode, 49);
    EXPECT_TRUE(debug.saw("\n**********channel:3, colur:49********\n"));
    frame.reset();

    fake.find("ColorType")->value = 4;
    open();
    EXPECT_EQ(view()->display().channels, 4);
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return viewHasFrame(); }));
    stopGrab();
    CImageDisplay& d = view()->display();
    tarsel::MutexLocker lock(d.lock);
    EXPECT_EQ(d.pixelBytes, 64u * 48u * 4u + 1u);
    EXPECT_TRUE(std::all_of(d.pixels.get(), d.pixels.get() + d.pixelBytes,
                            [](uint8_t b) { return b == 0; }));
}

TEST_F(LiveWindow, EveryGrabReadsTheColourArrangementAgainForEveryView) {
    fake.add(test::integerFeature("ColorType", 1));
    open();
    CVynView* first = view();
    frame->newDocument();
    CVynView* second = view();
    ASSERT_NE(first, second);
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return viewHasFrame(); }));
    stopGrab();

    // Same frame size, three times the bytes: the buffer follows the mode, not only the size.
    fake.find("ColorType")->value = 46;
    startGrab();
    for (CVynView* v : {first, second}) {
        EXPECT_EQ(v->display().channels, 3);
        EXPECT_EQ(v->display().colourCode, 48);
    }
    ASSERT_TRUE(test::waitFor([&] {
        tarsel::MutexLocker lock(second->display().lock);
        return second->display().pixelChannels == 3;
    }));
    stopGrab();
    {
        tarsel::MutexLocker lock(second->display().lock);
        EXPECT_EQ(second->display().pixelBytes, 64u * 48u * 3u + 1u);
    }
    second->repaint();

    fake.find("ColorType")->value = 1;
    startGrab();
    EXPECT_EQ(second->display().channels, 1);
    stopGrab();
}

TEST_F(LiveWindow, TheHistogramSaysWhyItCannotOpenWithoutAcquisition) {
    frame = std::make_unique<CMainFrame>(fake, 0, nullptr, nullptr); // no stream functions
    frame->newDocument();
    frame->show();
    ASSERT_EQ(frame->featurePane()->histogram(), nullptr);
    frame->action(CommandId::Histogram)->trigger();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, "The histogram needs an open camera with acquisition.");
}

TEST_F(LiveWindow, SavingTheShownImageGoesThroughTheWriterTopRowFirst) {
    open();
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return viewHasFrame(); }));
    stopGrab();
    ui::SaveFileRequest asked;
    const QString target = folder.path() + "/shot.png";
    ui::setSaveFileHandler([&](const ui::SaveFileRequest& request) {
        asked = request;
        return target;
    });
    view()->handleCommand(CommandId::SaveDisplayImage);
    ui::setSaveFileHandler({});
    EXPECT_TRUE(QRegularExpression("^P\\d{4}\\.tif$").match(asked.defaultName).hasMatch())
        << asked.defaultName.toStdString();
    EXPECT_EQ(asked.filter, "(*.tif);;(*.bmp);;(*.png);;(*.jpg);;(*.raw)");
    EXPECT_EQ(asked.defaultSuffix, "tif");
    const std::vector<test::SavedImage> saved = streams.saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].path, target.toStdString());
    EXPECT_EQ(saved[0].format, 0x01080001);
    EXPECT_EQ(saved[0].width, 64);
    EXPECT_EQ(saved[0].height, 48);
    EXPECT_EQ(saved[0].firstBytes[1], 1) << "camera row 0 comes first again";

    streams.saveResult = GC_ERR_OUT_OF_MEMORY;
    ui::setSaveFileHandler([&](const ui::SaveFileRequest&) { return target; });
    view()->handleCommand(CommandId::SaveSingleImage);
    ui::setSaveFileHandler([&](const ui::SaveFileRequest&) { return QString(); });
    view()->handleCommand(CommandId::SaveSingleImage); // cancelled
    ui::setSaveFileHandler({});
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, "Insufficient disk space!");
    EXPECT_EQ(messages.messages[0].caption, "Error");
    EXPECT_EQ(streams.saved().size(), 2u);
}

TEST_F(LiveWindow, DisplaySettingListsTheWindowsOfTheFormatAndActsAtOnce) {
    fake.find("PixelFormat")->value = 0x01100005; // Mono12
    open();
    QStringList entries;
    int selected = -1;
    QObject::connect(view(), &CVynView::displaySettingOpened, [&](CDlgDisplaySetting* dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            for (int i = 0; i < dialog->bitRange()->count(); ++i)
                entries << dialog->bitRange()->itemText(i);
            selected = dialog->bitRange()->currentIndex();
            dialog->bitRange()->setCurrentIndex(4);
            dialog->displayInformation()->setChecked(false);
            dialog->reject(); // closing from the frame keeps what was chosen
        });
    });
    view()->handleCommand(CommandId::DisplaySetting);
    EXPECT_EQ(entries, CDlgDisplaySetting::bitRanges(12));
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(view()->display().bitWindow.load(), 4);
    EXPECT_FALSE(view()->display().showInfo.load());
    EXPECT_TRUE(view()->informationText().isEmpty());

    // Mono8 offers one entry, selected, whatever the stored window.
    fake.find("PixelFormat")->value = 0x01080001;
    QObject::disconnect(view(), &CVynView::displaySettingOpened, nullptr, nullptr);
    QObject::connect(view(), &CVynView::displaySettingOpened, [&](CDlgDisplaySetting* dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            entries = {};
            for (int i = 0; i < dialog->bitRange()->count(); ++i)
                entries << dialog->bitRange()->itemText(i);
            selected = dialog->bitRange()->currentIndex();
            dialog->accept();
        });
    });
    view()->handleCommand(CommandId::DisplaySetting);
    EXPECT_EQ(entries, QStringList{"0-7 bit"});
    EXPECT_EQ(selected, 0);
}

// --- The capture panel ---------------------------------------------------------------------

TEST_F(LiveWindow, PanelStartsWithItsDefaults) {
    frame = std::make_unique<CMainFrame>(fake, 0, nullptr, &streams);
    CDlgDevSelector* p = panel();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->grabButton()->text(), "Grab");
    EXPECT_FALSE(p->grabButton()->icon().isNull());
    EXPECT_EQ(p->countsEdit()->text(), "1");
    EXPECT_TRUE(p->diskBox()->isChecked());
    EXPECT_EQ(p->diskBox()->text(), "Disk");
    EXPECT_EQ(p->prefixEdit()->text(), "Prefixion");
    EXPECT_EQ(p->snapButton()->text(), "Sequence  Snap");
    EXPECT_EQ(p->folderEdit()->text(),
              QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    EXPECT_FALSE(p->isActive());
}

TEST_F(LiveWindow, PanelFieldsComeBackInTheNextPanel) {
    {
        CDlgDevSelector typed(nullptr, streams, fake);
        typed.show();
        const std::pair<QLineEdit*, QString> fields[] = {{typed.countsEdit(), "12"},
                                                         {typed.folderEdit(), "/data/runs"},
                                                         {typed.prefixEdit(), "cam"}};
        for (const auto& [edit, text] : fields) {
            edit->selectAll();
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(typed.diskBox(), Qt::LeftButton);
        EXPECT_FALSE(typed.diskBox()->isChecked());
    }
    CDlgDevSelector next(nullptr, streams, fake);
    EXPECT_EQ(next.countsEdit()->text(), "12");
    EXPECT_FALSE(next.diskBox()->isChecked());
    EXPECT_EQ(next.folderEdit()->text(), "/data/runs");
    EXPECT_EQ(next.prefixEdit()->text(), "cam");
}

// The pictures folder of a new account is made when the first recording needs it.
TEST_F(LiveWindow, TheDefaultFolderIsMadeOnFirstUse) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    frame = std::make_unique<CMainFrame>(fake, 0, nullptr, &streams);
    qputenv("HOME", oldHome);
    grab()->setTimings(20ms, 2000ms);
    ASSERT_TRUE(pictures.startsWith(home.path())) << pictures.toStdString();
    ASSERT_FALSE(QFileInfo::exists(pictures));
    EXPECT_EQ(panel()->folderEdit()->text(), pictures);

    startGrab();
    panel()->snapButton()->click();
    EXPECT_TRUE(QFileInfo(pictures).isDir());
    ASSERT_TRUE(test::waitFor([&] { return panel()->snapButton()->isEnabled(); }));
    stopGrab();
    EXPECT_EQ(QDir(pictures).entryList({"*.raw"}, QDir::Files).size(), 1);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(LiveWindow, DiskSequenceWritesEachFrameAndEndsOnTheFrameAfterTheLast) {
    streams.framePeriod = 50ms; // slow enough for the status bar to show the run under way
    open();
    panel()->countsEdit()->setText("5");
    panel()->prefixEdit()->setText("cam");
    QStringList shown;
    QObject::connect(frame->statusBar(), &QStatusBar::messageChanged,
                     [&](const QString& text) { shown << text; });
    startGrab();
    uint64_t deliveredAtEnd = 0;
    QObject::connect(panel(), &CDlgDevSelector::runEnded,
                     [&] { deliveredAtEnd = streams.framesDelivered(); });
    const uint64_t before = streams.framesDelivered();
    panel()->snapButton()->click();
    EXPECT_FALSE(panel()->snapButton()->isEnabled());
    EXPECT_TRUE(panel()->isActive());
    ASSERT_TRUE(test::waitFor([&] { return panel()->snapButton()->isEnabled(); }));
    stopGrab();

    EXPECT_FALSE(panel()->isActive());
    EXPECT_EQ(panel()->captured(), 0u);
    EXPECT_GE(deliveredAtEnd, before + 6) << "the sixth frame ends the run";
    const QStringList files = rawFiles();
    ASSERT_EQ(files.size(), 5) << files.join(' ').toStdString();
    const QRegularExpression name("^cam\\d{4}\\d{2}\\d{2}\\d{2}\\d{2}\\d{3}(_\\d+)?\\.raw$");
    for (const QString& file : files) {
        EXPECT_TRUE(name.match(file).hasMatch()) << file.toStdString();
        EXPECT_EQ(QFileInfo(folder.path() + '/' + file).size(), 64 * 48);
    }
    for (const test::SavedImage& image : streams.saved())
        EXPECT_EQ(image.format, 0x00080000);

    // The status bar followed the run, and its end names the folder and the count written.
    EXPECT_TRUE(shown.contains("Recording 0 / 5")) << shown.join('|').toStdString();
    EXPECT_FALSE(shown.filter(QRegularExpression("^Recording [1-5] / 5$")).isEmpty())
        << shown.join('|').toStdString();
    const QString done = "Recorded 5 frames to " + folder.path();
    EXPECT_TRUE(shown.contains(done)) << shown.join('|').toStdString();
    EXPECT_TRUE(log.saw(done)) << log.events.join('|').toStdString();
}

TEST_F(LiveWindow, MemorySequenceKeepsAtMostFiftyAndWritesThemAtTheEnd) {
    fake.find("PixelFormat")->value = 0x01100005; // 12-bit frames of 2 bytes per pixel
    streams.pixelFormat = 0x01100005;
    open();
    panel()->countsEdit()->setText("200");
    panel()->diskBox()->setChecked(false);
    startGrab();
    panel()->snapButton()->click();
    EXPECT_EQ(panel()->countsEdit()->text(), "50");
    ASSERT_TRUE(test::waitFor([&] { return panel()->captured() >= 20; }));
    EXPECT_TRUE(rawFiles().isEmpty()) << "nothing is written before the run completes";
    ASSERT_TRUE(test::waitFor([&] { return panel()->snapButton()->isEnabled(); }, 10s));
    stopGrab();
    EXPECT_EQ(rawFiles().size(), 50);
    EXPECT_EQ(streams.saved().size(), 50u);
    EXPECT_EQ(streams.saved().front().format, 0x000C0000);
    EXPECT_EQ(QFileInfo(folder.path() + '/' + rawFiles().front()).size(), 64 * 48 * 2);
    EXPECT_TRUE(log.saw("Memory mode keeps at most 50 frames: recording 50 of 200"));
    EXPECT_TRUE(log.saw("Recorded 50 frames to " + folder.path()));
}

TEST_F(LiveWindow, AFullDiskShowsTheMessageAndEndsTheRun) {
    open();
    streams.saveResult = GC_ERR_OUT_OF_MEMORY;
    panel()->countsEdit()->setText("5");
    startGrab();
    panel()->snapButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return !messages.messages.empty(); }));
    EXPECT_EQ(messages.messages[0].text, "Insufficient disk space!");
    EXPECT_EQ(messages.messages[0].caption, "Error");
    EXPECT_FALSE(panel()->isActive());
    EXPECT_TRUE(panel()->snapButton()->isEnabled());
    stopGrab();
    EXPECT_EQ(streams.count("SaveImage"), 1);
    EXPECT_TRUE(
        log.saw("Recording stopped, the disk is full: 0 of 5 frames written to " + folder.path()))
        << log.events.join('|').toStdString();
}

TEST_F(LiveWindow, AFullDiskInMemoryModeStopsAtTheFirstFailedWrite) {
    open();
    streams.saveResult = GC_ERR_OUT_OF_MEMORY;
    panel()->countsEdit()->setText("5");
    panel()->diskBox()->setChecked(false);
    startGrab();
    panel()->snapButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return panel()->snapButton()->isEnabled(); }));
    stopGrab();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, "Insufficient disk space!");
    EXPECT_FALSE(panel()->isActive());
    EXPECT_EQ(streams.count("SaveImage"), 1) << "the kept frames after the failure are not written";
}

// A disk that does not answer: SaveImage waits until released (at most 10 s).
class StalledDisk {
public:
    void pass() {
        std::unique_lock guard(lock_);
        ++entered_;
        changed_.notify_all();
        changed_.wait_for(guard, 10s, [&] { return open_; });
    }
    void release() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard guard(lock_);
        return entered_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
};

// Parameter: disk mode (each frame written as it comes) or memory mode (written at the end).
class StalledWriter : public LiveWindow, public ::testing::WithParamInterface<bool> {
protected:
    // The frame number the view shows: every sample of frame n is n & 0xFF.
    int shownFrame() {
        tarsel::MutexLocker lock(view()->display().lock);
        return view()->display().pixels ? view()->display().pixels[0] : -1;
    }
};

TEST_P(StalledWriter, LiveVideoAndTheStopGoOnWhileTheDiskHangsAndNoFrameIsLost) {
    const bool diskMode = GetParam();
    StalledDisk disk;
    streams.sample = [](int64_t, int64_t, uint64_t frame) {
        return static_cast<uint16_t>(frame & 0xFF);
    };
    streams.beforeSave = [&] { disk.pass(); };
    open();
    panel()->countsEdit()->setText("5");
    panel()->diskBox()->setChecked(diskMode);
    startGrab();
    panel()->snapButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return disk.entered() == 1; }));

    // The writer hangs in its first file; the worker still records and the view still moves.
    ASSERT_TRUE(test::waitFor([&] { return panel()->captured() == 5; }));
    const int stalledAt = shownFrame();
    ASSERT_TRUE(test::waitFor([&] { return ((shownFrame() - stalledAt) & 0xFF) >= 5; }));
    EXPECT_EQ(disk.entered(), 1);
    EXPECT_TRUE(rawFiles().isEmpty());
    EXPECT_TRUE(panel()->isActive()) << "the run lasts until its frames are written";
    EXPECT_FALSE(panel()->snapButton()->isEnabled());

    // Stopping does not wait for the disk either.
    stopGrab();
    EXPECT_EQ(disk.entered(), 1);

    // Closing the window writes what was handed over before it returns.
    disk.release();
    frame.reset();
    EXPECT_EQ(rawFiles().size(), 5);
    EXPECT_EQ(streams.count("SaveImage"), 5);
}

INSTANTIATE_TEST_SUITE_P(Modes, StalledWriter, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST_F(LiveWindow, SnapRefusesReadOnlyFoldersAndOnesItCannotMakeAndLimitsTheCount) {
    open();
    QTemporaryDir base;
    QString readOnly = base.path() + "/locked";
    QDir().mkdir(readOnly);
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    if (::access(QFile::encodeName(readOnly).constData(), W_OK) == 0)
        readOnly = "/proc/sys"; // permissions do not bind this user; a read-only tree does
    panel()->folderEdit()->setText(readOnly);
    panel()->snapButton()->click();
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text,
              "The directory is read-only! Applications but cannot write to it or delete it.");
    EXPECT_EQ(messages.messages[0].caption, "Error");
    EXPECT_FALSE(panel()->isActive());

    // A folder that cannot be made says why, in the message and the camera log.
    const QString unmade = readOnly + "/missing";
    panel()->folderEdit()->setText(unmade);
    panel()->snapButton()->click();
    ASSERT_EQ(messages.messages.size(), 2u);
    EXPECT_TRUE(
        messages.messages[1].text.startsWith("The folder " + unmade + " could not be made: "))
        << messages.messages[1].text.toStdString();
    EXPECT_TRUE(log.saw(messages.messages[1].text));
    EXPECT_FALSE(QFileInfo::exists(unmade));
    EXPECT_FALSE(panel()->isActive());

    // 0 becomes 1 after the field's standard message; 1000 in disk mode becomes 999.
    panel()->folderEdit()->setText(folder.path());
    panel()->countsEdit()->setText("0");
    panel()->snapButton()->click();
    ASSERT_EQ(messages.messages.size(), 3u);
    EXPECT_EQ(messages.messages[2].text, "Please enter an integer between 1 and 999.");
    EXPECT_TRUE(panel()->isActive());
    EXPECT_EQ(panel()->count(), 1u);
    EXPECT_EQ(panel()->countsEdit()->text(), "1");
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return panel()->snapButton()->isEnabled(); }));
    EXPECT_EQ(rawFiles().size(), 1);
    panel()->countsEdit()->setText("1000");
    panel()->snapButton()->click();
    EXPECT_EQ(panel()->countsEdit()->text(), "999");
    stopGrab();
    EXPECT_TRUE(panel()->isActive()) << "a stop leaves the run active";
}

} // namespace
} // namespace vyn
