// Vyn end to end on the real library. With TARSEL_SIMULATE=usb3 or gige (set by the test's
// environment) the library offers the simulated USB3 or GigE camera; without a camera every
// test skips.
#include "acquisition/grab_stream.h"
#include "acquisition/tarsel_streams.h"
#include "common/settings.h"
#include "connection/device_list.h"
#include "connection/dlg_splash.h"
#include "connection/feature_access.h"
#include "connection/tarsel_library.h"
#include "features/properties_wnd.h"
#include "gui_support.h"
#include "shell/main_frame.h"
#include "common/ui_seams.h"
#include "tools/dlg_dev_selector.h"
#include "view/vyn_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStatusBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace vyn {
namespace {

using namespace std::chrono_literals;

// The real writer for everything but the sequence files, which find the disk full.
class FullDiskStreams : public StreamApi {
public:
    explicit FullDiskStreams(StreamApi& real) : real_(real) {}
    HwStream* streamNew(void* c, void* u, HwDevice* d) override { return real_.streamNew(c, u, d); }
    int streamRun(HwStream* s) override { return real_.streamRun(s); }
    int streamStop(HwStream* s) override { return real_.streamStop(s); }
    int streamDelete(HwStream* s) override { return real_.streamDelete(s); }
    HwBuffer* bufferNew(int size, void* data) override { return real_.bufferNew(size, data); }
    HwBuffer* bufferPop(HwStream* s, uint64_t t) override { return real_.bufferPop(s, t); }
    int bufferPush(HwStream* s, HwBuffer* b) override { return real_.bufferPush(s, b); }
    void* bufferData(HwBuffer* b, size_t* size) override { return real_.bufferData(b, size); }
    int getBufferInfo(HwBuffer* b, int c, int* t, void* v, size_t* s) override {
        return real_.getBufferInfo(b, c, t, v, s);
    }
    int streamGetStatistics(HwStream* s, TarselStreamStatistics* out) override {
        return real_.streamGetStatistics(s, out);
    }
    int saveImage(void*, int, int, int, const char*) override {
        ++attempts;
        return GC_ERR_OUT_OF_MEMORY;
    }
    std::atomic<int> attempts{0};

private:
    StreamApi& real_;
};

class LiveCamera : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApplication();
        settingsStore().remove("Capture"); // the panel's defaults, whatever a test typed before
        if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
        DlgSplash::resetEnumerateOnce();
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override { frame.reset(); }

    void open(StreamApi& api, std::chrono::milliseconds settle = 50ms) {
        frame = std::make_unique<CMainFrame>(library, 0, nullptr, &api);
        frame->resize(1280, 800);
        frame->newDocument();
        frame->show();
        ASSERT_TRUE(test::waitFor([&] { return frame->isVisible(); }));
        ASSERT_NE(frame->featurePane()->device(), nullptr);
        grab()->setTimings(settle, 2000ms);
        panel()->folderEdit()->setText(folder.path());
    }
    // Writes an integer or enumeration index through the feature interface.
    void setFeature(const char* name, int64_t value) {
        HwFeature* feature = nullptr;
        ASSERT_EQ(library.getFeature(frame->featurePane()->device(), &feature, name), 0) << name;
        EXPECT_EQ(FeatureAccess(library).writeInt64(feature, value), 0) << name;
    }

    CDlgDevSelector* panel() const {
        return dynamic_cast<CDlgDevSelector*>(frame->featurePane()->capturePanel());
    }
    CGrabStream* grab() const { return frame->grabStream(); }
    CVynView* view() const { return frame->liveView(); }
    int64_t shownWidth() {
        tarsel::MutexLocker lock(view()->display().lock);
        return shownWidthLocked();
    }
    int64_t shownWidthLocked() TARSEL_NO_THREAD_SAFETY_ANALYSIS {
        return view()->display().pixels ? view()->display().width : 0;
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

    TarselLibrary library;
    TarselStreams streams;
    test::MessageRecorder messages;
    QTemporaryDir folder;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(LiveCamera, GrabShowsLiveVideoAndTheSecondPressLeavesNothingBehind) {
    open(streams, 1000ms);
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return shownWidth() > 0; }, 10s));
    // A second of live video, then the rate the view reached.
    QElapsedTimer timer;
    timer.start();
    test::waitFor([&] { return timer.elapsed() > 2500; }, 4s);
    const float fps = view()->display().fps;
    int64_t shownHeight = 0;
    {
        tarsel::MutexLocker lock(view()->display().lock);
        shownHeight = view()->display().height;
    }
    std::printf("live view: %.2f frames/s at %lldx%lld\n", static_cast<double>(fps),
                static_cast<long long>(shownWidth()), static_cast<long long>(shownHeight));
    EXPECT_GT(fps, 0.0f) << "a rate was measured from the frame ids";
    EXPECT_TRUE(view()->informationText().contains("2448x2048x8(bit)@"))
        << view()->informationText().toStdString();

    const QImage shot = frame->grab().toImage();
    EXPECT_TRUE(shot.save(VYN_LIVE_SCREENSHOT_PATH));
    // The picture is the camera's, not a blank view.
    const QImage picture = view()->grab().toImage();
    std::set<int> greys;
    for (int x = 10; x < picture.width(); x += 37)
        greys.insert(qGray(picture.pixel(x, picture.height() / 2)));
    EXPECT_GT(greys.size(), 3u);

    stopGrab();
    EXPECT_EQ(grab()->stream(), nullptr);
    EXPECT_EQ(grab()->worker(), nullptr);
    EXPECT_TRUE(panel()->grabButton()->isEnabled());
    // And again: a new stream each time.
    startGrab();
    const int64_t before = view()->display().lastFrameId;
    ASSERT_TRUE(test::waitFor([&] { return view()->display().lastFrameId != before; }, 5s));
    stopGrab();
    EXPECT_EQ(grab()->stream(), nullptr);
}

// The status bar has the frames and MB/s Vyn counts, then the plug-in's counters: both the
// USB3 and the GigE plug-in keep them.
TEST_F(LiveCamera, TransportCountersFollowThePlugIn) {
    open(streams);
    setFeature("Width", 640);
    setFeature("Height", 480);
    QLabel* field = frame->statisticsField();
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return shownWidth() == 640; }, 10s));
    const QString dot = QString::fromUtf8(" \u00b7 ");
    const QRegularExpression line("^Frames [1-9]\\d*" + dot + "MB/s (\\d+\\.\\d)" + dot +
                                  "incomplete \\d+" + dot + "lost frames \\d+" + dot +
                                  "resent packets \\d+" + dot + "lost packets \\d+" + dot +
                                  "overruns \\d+$");
    // A rate needs two readings a second apart.
    ASSERT_TRUE(test::waitFor(
        [&] {
            const QRegularExpressionMatch m = line.match(field->text());
            return field->isVisible() && m.hasMatch() && m.captured(1) != "0.0";
        },
        10s))
        << field->text().toStdString();
    EXPECT_TRUE(frame->statusBar()->grab().save(VYN_STATUS_SCREENSHOT_PATH));
    stopGrab();
    EXPECT_FALSE(field->isVisible());
}

TEST_F(LiveCamera, SequencesOnDiskAndInMemory) {
    open(streams);
    setFeature("Width", 640);
    setFeature("Height", 480);
    panel()->countsEdit()->setText("5");
    panel()->prefixEdit()->setText("cam");
    startGrab();
    panel()->snapButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return panel()->snapButton()->isEnabled(); }, 10s));
    QStringList files = rawFiles();
    ASSERT_EQ(files.size(), 5);
    for (const QString& file : files) {
        EXPECT_TRUE(file.startsWith("cam")) << file.toStdString();
        EXPECT_EQ(QFileInfo(folder.path() + '/' + file).size(), 640 * 480);
    }
    for (const QString& file : files)
        QFile::remove(folder.path() + '/' + file);

    panel()->countsEdit()->setText("200");
    panel()->diskBox()->setChecked(false);
    panel()->snapButton()->click();
    EXPECT_EQ(panel()->countsEdit()->text(), "50");
    ASSERT_TRUE(test::waitFor([&] { return panel()->snapButton()->isEnabled(); }, 20s));
    stopGrab();
    EXPECT_EQ(rawFiles().size(), 50);
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(LiveCamera, AFullDiskEndsTheSequenceWithTheMessage) {
    FullDiskStreams full(streams);
    open(full);
    setFeature("Width", 640);
    setFeature("Height", 480);
    panel()->countsEdit()->setText("5");
    startGrab();
    panel()->snapButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return !messages.messages.empty(); }, 10s));
    EXPECT_EQ(messages.messages[0].text, "Insufficient disk space!");
    EXPECT_EQ(messages.messages[0].caption, "Error");
    EXPECT_FALSE(panel()->isActive());
    EXPECT_TRUE(panel()->snapButton()->isEnabled());
    stopGrab();
    EXPECT_EQ(full.attempts.load(), 1);
    EXPECT_TRUE(rawFiles().isEmpty());
}

TEST_F(LiveCamera, SavingTheViewWritesThePictureThroughTheLibrary) {
    open(streams);
    setFeature("Width", 640);
    setFeature("Height", 480);
    startGrab();
    ASSERT_TRUE(test::waitFor([&] { return shownWidth() == 640; }, 10s));
    stopGrab();

    const QString png = folder.path() + "/view.png";
    ui::setSaveFileHandler([&](const ui::SaveFileRequest&) { return png; });
    view()->handleCommand(CommandId::SaveSingleImage);
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    file.close();
    const QImage saved(png);
    EXPECT_EQ(saved.size(), QSize(640, 480));
    // The saved picture is the shown one, top row first: compare a row with the buffer.
    {
        tarsel::MutexLocker lock(view()->display().lock);
        const uint8_t* bottomUp = view()->display().pixels.get();
        for (int x = 0; x < 640; x += 53)
            EXPECT_EQ(qGray(saved.pixel(x, 0)), bottomUp[479 * 640 + x]) << x;
    }

    // A disk that is full says so.
    const QString full = folder.path() + "/full.png";
    ASSERT_TRUE(QFile::link("/dev/full", full));
    ui::setSaveFileHandler([&](const ui::SaveFileRequest&) { return full; });
    view()->handleCommand(CommandId::SaveDisplayImage);
    ui::setSaveFileHandler({});
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, "Insufficient disk space!");
}

// True when some pixel of the middle row of the shown picture is not grey.
bool showsColour(const QImage& picture) {
    for (int x = 5; x < picture.width() - 5; x += 7) {
        const QColor c = picture.pixelColor(x, picture.height() / 2);
        if (c.red() != c.green() || c.green() != c.blue()) return true;
    }
    return false;
}

TEST_F(LiveCamera, APixelFormatChosenWhileStoppedShowsAtTheNextGrab) {
    open(streams);
    setFeature("Width", 640);
    setFeature("Height", 480);
    struct Run {
        int64_t formatIndex;
        int channels;
        int colourCode;
        bool colour;
    };
    // Mono8, BayerBG8, then Mono8 again, all in the one view opened before.
    const std::vector<Run> colourRuns = {{0, 1, 1, false}, {3, 3, 48, true}, {0, 1, 1, false}};
    // The GigE plug-in hands out monochrome frames only: there Mono8, Mono12 (twice the bytes
    // a frame), then Mono8 again.
    const std::vector<Run> monoRuns = {{0, 1, 1, false}, {2, 1, 1, false}, {0, 1, 1, false}};
    HwFeature* packetSize = nullptr; // a GigE transport feature
    const bool gige =
        library.getFeature(frame->featurePane()->device(), &packetSize, "GevSCPSPacketSize") == 0 &&
        packetSize;
    for (const Run& run : gige ? monoRuns : colourRuns) {
        setFeature("PixelFormat", run.formatIndex);
        startGrab();
        EXPECT_EQ(view()->display().channels, run.channels) << run.formatIndex;
        EXPECT_EQ(view()->display().colourCode, run.colourCode) << run.formatIndex;
        // A frame of this run has been converted.
        ASSERT_TRUE(test::waitFor(
            [&] {
                tarsel::MutexLocker lock(view()->display().lock);
                return view()->display().pixelChannels == run.channels && shownWidthLocked() == 640;
            },
            10s));
        stopGrab();
        const QImage picture = view()->grab().toImage();
        EXPECT_EQ(showsColour(picture), run.colour) << run.formatIndex;
        if (run.colour)
            EXPECT_TRUE(
                picture.save(QString(VYN_LIVE_SCREENSHOT_PATH).replace(".png", "-colour.png")));
    }
}

} // namespace
} // namespace vyn
