// The "Histogram" window in the main frame: against an in-memory camera (fake_tarsel) and
// frame source (fake_streams), and end to end on the real library with the simulated USB3
// camera. The window computes once a second, so each case waits a few seconds at most.
#include "acquisition/grab_stream.h"
#include "acquisition/tarsel_streams.h"
#include "connection/dlg_splash.h"
#include "connection/tarsel_library.h"
#include "fake_streams.h"
#include "fake_tarsel.h"
#include "features/properties_wnd.h"
#include "gui_support.h"
#include "shell/main_frame.h"
#include "tools/dlg_dev_selector.h"
#include "tools/dlg_histo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <map>

namespace vyn {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kMono12 = 0x01100005;

// What the histogram tests share: the window, its controls by name, typing with Enter, and
// the updates counted per view.
class HistogramFixture : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApplication(); }
    void TearDown() override { frame.reset(); }

    CGrabStream* grab() const { return frame->grabStream(); }
    CDlgHisto* histo() const { return qobject_cast<CDlgHisto*>(frame->featurePane()->histogram()); }
    QLineEdit* edit(const char* name) const {
        auto* found = histo()->findChild<QLineEdit*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QComboBox* viewList() const { return histo()->findChild<QComboBox*>("viewList"); }
    QStringList xLabels() const {
        QStringList texts;
        for (const char* name : {"rangeMinEdit", "xLabel1", "xLabel2", "xLabel3", "rangeMaxEdit"})
            texts << edit(name)->text();
        return texts;
    }
    QString yLabel(int k) const {
        return histo()->findChild<QLabel*>(QString("yLabel%1").arg(k))->text();
    }
    // Replaces the text of `name`, then presses Enter there.
    void typeWithEnter(const char* name, const QString& text) {
        QLineEdit* target = edit(name);
        target->setFocus();
        target->selectAll();
        QTest::keyClicks(target, text);
        QTest::keyClick(target, Qt::Key_Return);
    }
    bool statisticsRead(const QString& prefix, const QStringList& expected) const {
        const char* rows[] = {"Minimum", "Maximum", "Mean", "Deviation"};
        for (int i = 0; i < 4; ++i)
            if (edit((prefix + rows[i]).toLatin1().constData())->text() != expected[i])
                return false;
        return true;
    }
    // Builds the main frame with a document, starts Grab and shows the window through the
    // Histogram command; waits for its first update of the Image view.
    void openAndShow(StreamApi& streams, TarselApi& api) {
        frame = std::make_unique<CMainFrame>(api, 0, nullptr, &streams);
        frame->resize(1200, 800);
        frame->newDocument();
        frame->show();
        ASSERT_TRUE(test::waitFor([&] { return frame->isVisible(); }));
        ASSERT_NE(histo(), nullptr);
        EXPECT_FALSE(histo()->isVisible()) << "created hidden";
        grab()->setTimings(20ms, 2000ms);
        auto* panel = dynamic_cast<CDlgDevSelector*>(frame->featurePane()->capturePanel());
        panel->grabButton()->click();
        ASSERT_TRUE(test::waitFor([&] { return grab()->workerRunning(); }));
        QObject::connect(histo(), &CDlgHisto::updated, histo(),
                         [this](int view) { ++updates[view]; });
        frame->action(CommandId::Histogram)->trigger();
        ASSERT_TRUE(histo()->isVisible());
        ASSERT_TRUE(test::waitFor([&] { return updates[CDlgHisto::ImageView] > 0; }, 10s));
    }

    test::MessageRecorder messages;
    std::unique_ptr<CMainFrame> frame;
    std::map<int, int> updates;
};

// Over the in-memory camera: frames of a chosen size, format and samples.
class HistogramWindow : public HistogramFixture {
protected:
    void open(int64_t width, int64_t height, uint64_t format,
              std::function<uint16_t(int64_t x, int64_t y)> sample) {
        fake.devices = {"FakeCam"};
        fake.add(test::integerFeature("Width", width));
        fake.add(test::integerFeature("Height", height));
        fake.add(test::integerFeature("PayloadSize", width * height * 2));
        streams.width = width;
        streams.height = height;
        streams.pixelFormat = format;
        streams.sample = [sample](int64_t x, int64_t y, uint64_t) { return sample(x, y); };
        openAndShow(streams, fake);
    }

    test::FakeTarsel fake;
    test::FakeStreams streams;
};

uint16_t constant100(int64_t, int64_t) {
    return 100;
}
uint16_t diagonal(int64_t x, int64_t y) {
    return static_cast<uint16_t>(x + y);
}

struct StatisticsCase {
    const char* name;
    std::function<uint16_t(int64_t, int64_t)> sample;
    int view;
    const char* positionEdit; // where the row or column is typed; null for the Image view
    const char* position;
    const char* prefix; // the statistics column
    QStringList expected;
};

class HistogramStatistics : public HistogramWindow,
                            public ::testing::WithParamInterface<StatisticsCase> {};

TEST_P(HistogramStatistics, EachViewFillsItsOwnColumn) {
    const StatisticsCase& c = GetParam();
    open(64, 48, kMono8, c.sample);
    if (c.positionEdit) {
        viewList()->setCurrentIndex(c.view);
        typeWithEnter(c.positionEdit, c.position);
    }
    // Line and Column cover the whole row or column once the view's range is laid out.
    const bool shown = test::waitFor([&] { return statisticsRead(c.prefix, c.expected); }, 5s);
    EXPECT_TRUE(shown);
    for (const char* row : {"Minimum", "Maximum", "Mean", "Deviation"})
        std::printf("%s%s: %s\n", c.prefix, row,
                    edit((QString(c.prefix) + row).toLatin1().constData())->text().toUtf8().data());
}

INSTANTIATE_TEST_SUITE_P(
    Views, HistogramStatistics,
    ::testing::Values(StatisticsCase{"ConstantImage",
                                     constant100,
                                     CDlgHisto::ImageView,
                                     nullptr,
                                     nullptr,
                                     "image",
                                     {"100", "100", "100.00", "0.0000"}},
                      // Row 5 holds 5 ... 68, column 3 holds 3 ... 50 (population deviations).
                      StatisticsCase{"Row",
                                     diagonal,
                                     CDlgHisto::LineView,
                                     "lineEdit",
                                     "5",
                                     "line",
                                     {"5", "68", "36.50", "18.4730"}},
                      StatisticsCase{"Column",
                                     diagonal,
                                     CDlgHisto::ColumnView,
                                     "columnEdit",
                                     "3",
                                     "column",
                                     {"3", "50", "26.50", "13.8534"}}),
    [](const ::testing::TestParamInfo<StatisticsCase>& info) { return info.param.name; });

struct AxisCase {
    const char* name;
    uint64_t format;
    const char* typedMaximum; // null: the range as the frame's depth lays it out
    QStringList labels;
};

class HistogramAxis : public HistogramWindow, public ::testing::WithParamInterface<AxisCase> {};

TEST_P(HistogramAxis, RangeFollowsTheFrameDepthAndTheTypedMaximum) {
    const AxisCase& c = GetParam();
    open(64, 48, c.format, diagonal);
    if (c.typedMaximum) typeWithEnter("rangeMaxEdit", c.typedMaximum);
    EXPECT_TRUE(test::waitFor([&] { return xLabels() == c.labels; }, 5s))
        << xLabels().join(' ').toStdString();

    // The read-out under the mouse: 200 pixels into the curve of the 0 ... 256 range.
    if (c.format == kMono8) {
        QWidget* graph = histo()->graph();
        const QPointF at(CDlgHisto::kGraphLeft + 200, 150);
        QMouseEvent move(QEvent::MouseMove, at, graph->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(graph, &move);
        EXPECT_EQ(edit("selectXEdit")->text(), "99");
        EXPECT_FALSE(edit("yValueEdit")->text().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, HistogramAxis,
    ::testing::Values(
        // From 0 ... 4095 at start: a Mono8 frame limits the range to V = 256.
        AxisCase{"Mono8", kMono8, nullptr, {"0", "64", "128", "192", "256"}},
        AxisCase{"Mono12", kMono12, "4096", {"0", "1024", "2048", "3072", "4096"}}),
    [](const ::testing::TestParamInfo<AxisCase>& info) { return info.param.name; });

TEST_F(HistogramWindow, LineBeyondTheImageIsPulledToTheLastRowOnTheNextSecond) {
    open(32, 2048, kMono8, diagonal);
    viewList()->setCurrentIndex(CDlgHisto::LineView);
    ASSERT_TRUE(edit("lineEdit")->isEnabled());
    ASSERT_FALSE(edit("columnEdit")->isEnabled());
    // 5000 is taken in by Enter on another control, which leaves it as typed ...
    QLineEdit* line = edit("lineEdit");
    line->selectAll();
    QTest::keyClicks(line, "5000");
    typeWithEnter("rangeMinEdit", "0");
    EXPECT_EQ(line->text(), "5000");
    // ... and choosing the Line view lays it out anew at the next computation.
    viewList()->setCurrentIndex(CDlgHisto::ImageView);
    viewList()->setCurrentIndex(CDlgHisto::LineView);
    testing::internal::CaptureStdout();
    const bool pulled = test::waitFor([&] { return line->text() == "2047"; }, 5s);
    const int before = updates[CDlgHisto::LineView];
    EXPECT_TRUE(test::waitFor([&] { return updates[CDlgHisto::LineView] > before; }, 5s));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pulled) << line->text().toStdString();
    EXPECT_EQ(out.find("exception caught"), std::string::npos) << out;
    // Row 2047 holds 2047 ... 2078, which an 8-bit image stores modulo 256.
    EXPECT_EQ(edit("lineMinimum")->text(), "0");
    EXPECT_EQ(edit("lineMaximum")->text(), "255");
}

TEST_F(HistogramWindow, EscapeKeepsItOpenTheCloseBoxHidesItAndTheCommandShowsItAgain) {
    open(64, 48, kMono8, diagonal);
    CDlgHisto* window = histo();
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(edit("rangeMinEdit"), Qt::Key_Escape);
    QTest::keyClick(viewList(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());

    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->acceptsFrames());
    EXPECT_EQ(histo(), window) << "closing only hides it";

    frame->action(CommandId::Histogram)->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->acceptsFrames());
}

TEST_F(HistogramWindow, AnEmptyRangeReportsTheOpenCvErrorAndTheNextSecondRecovers) {
    open(64, 48, kMono12, diagonal);
    // Past the layout that the first frame's depth brings.
    const int first = updates[CDlgHisto::ImageView];
    ASSERT_TRUE(test::waitFor([&] { return updates[CDlgHisto::ImageView] > first; }, 5s));
    typeWithEnter("rangeMaxEdit", "100");
    testing::internal::CaptureStdout();
    typeWithEnter("rangeMinEdit", "200"); // above the maximum: no bins to take
    EXPECT_EQ(edit("rangeMinEdit")->text(), "200");
    // The range is laid out anew after the error, over the whole 12-bit extent.
    const bool recovered = test::waitFor(
        [&] {
            return xLabels() == QStringList{"0", "1024", "2048", "3072", "4096"};
        },
        5s);
    const int before = updates[CDlgHisto::ImageView];
    EXPECT_TRUE(test::waitFor([&] { return updates[CDlgHisto::ImageView] > before; }, 5s));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(recovered) << xLabels().join(' ').toStdString();
    EXPECT_NE(out.find("exception caught: "), std::string::npos) << out;
    EXPECT_EQ(edit("imageMaximum")->text(), "110"); // 63 + 47
    EXPECT_TRUE(messages.messages.empty());
}

TEST_F(HistogramWindow, BadNumbersAreRefusedWithAMessageAndChangeNothing) {
    open(64, 48, kMono8, diagonal);
    viewList()->setCurrentIndex(CDlgHisto::LineView);
    typeWithEnter("lineEdit", "70000");
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, "Enter a line from 0 to 65535.");
    // Nothing was taken in: the Line view shows row 0 (0 ... 63).
    EXPECT_TRUE(test::waitFor(
        [&] {
            return statisticsRead("line", {"0", "63", "31.50", "18.4730"});
        },
        5s));
}

TEST_F(HistogramWindow, AFrameLargerThanItsDataIsIgnored) {
    open(64, 48, kMono8, diagonal);
    ASSERT_TRUE(test::waitFor([&] { return edit("imageMaximum")->text() == "110"; }, 5s));
    // The camera now reports 256 columns, which the buffers (64 x 48 x 2 bytes) cannot hold.
    streams.width = 256;
    const int before = updates[CDlgHisto::ImageView];
    ASSERT_TRUE(test::waitFor([&] { return updates[CDlgHisto::ImageView] > before + 1; }, 5s));
    EXPECT_EQ(edit("imageMaximum")->text(), "110") << "the last frame that fitted is kept";
    EXPECT_EQ(edit("imageMean")->text(), "55.00");
}

TEST_F(HistogramWindow, AllZeroBinsDrawAFlatLineOnTheBottomRow) {
    open(64, 48, kMono8, constant100);
    ASSERT_TRUE(test::waitFor([&] { return xLabels().last() == "256"; }, 5s));
    typeWithEnter("rangeMinEdit", "200"); // bins 200 ... 255 hold nothing
    ASSERT_TRUE(test::waitFor([&] { return yLabel(8) == "0"; }, 5s)) << yLabel(8).toStdString();

    const QImage shot = histo()->graph()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(CDlgHisto::kGraphWidth, CDlgHisto::kGraphHeight));
    const int bottom = CDlgHisto::kGraphHeight - 1;
    int bluePixels = 0, onBottom = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y) == QColor(0, 0, 255)) {
                ++bluePixels;
                if (y == bottom && x >= CDlgHisto::kGraphLeft &&
                    x < CDlgHisto::kGraphLeft + CDlgHisto::kPoints)
                    ++onBottom;
            }
    EXPECT_EQ(onBottom, CDlgHisto::kPoints);
    EXPECT_EQ(bluePixels, onBottom) << "nothing drawn off the bottom row";
}

// End to end: Vyn on the simulated camera of the real library.
class LiveHistogram : public HistogramFixture {
protected:
    void SetUp() override {
        HistogramFixture::SetUp();
        if (!test::offersCamera(library)) GTEST_SKIP() << test::kNoCamera;
        DlgSplash::resetEnumerateOnce();
    }
    TarselLibrary library;
    TarselStreams streams;
};

TEST_F(LiveHistogram, GrabAndTheHistogramCommandShowTheCameraStatistics) {
    openAndShow(streams, library);
    ASSERT_TRUE(test::waitFor([&] { return !edit("imageMean")->text().isEmpty(); }, 10s));
    // The camera's 8-bit frames lay the range out over 256 values.
    EXPECT_TRUE(test::waitFor([&] { return xLabels().last() == "256"; }, 5s));
    const int minimum = edit("imageMinimum")->text().toInt();
    const int maximum = edit("imageMaximum")->text().toInt();
    EXPECT_LE(0, minimum);
    EXPECT_LT(minimum, maximum) << "a test pattern has more than one grey value";
    EXPECT_LE(maximum, 255);
    EXPECT_TRUE(edit("imageMean")->text().contains(QRegularExpression("^\\d+\\.\\d\\d$")));
    EXPECT_TRUE(
        edit("imageDeviation")->text().contains(QRegularExpression("^\\d+\\.\\d\\d\\d\\d$")));
    // The axis follows the statistics at the next refresh.
    EXPECT_TRUE(test::waitFor([&] { return yLabel(8) != "0"; }, 5s)) << yLabel(8).toStdString();
    histo()->repaint();
    EXPECT_TRUE(histo()->grab().toImage().save(VYN_PICTURE_PATH));
}

} // namespace
} // namespace vyn
