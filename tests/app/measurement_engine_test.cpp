// The factory panel's measurement engine: against an in-memory camera library (fake_tarsel)
// with frames handed over one at a time by the test, which plays the acquisition worker; and
// end to end on the real library with the simulated USB3 camera streaming.
#include "acquisition/grab_stream.h"
#include "acquisition/tarsel_streams.h"
#include "factory/measurement_engine.h"
#include "fake_tarsel.h"
#include "gui_support.h"
#include "opened_camera.h"

#include <platform/debug.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace vyn {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kMono12 = 0x01100005;

// A frame as a buffer of the stand-in below: rows without gaps, 16-bit samples little-endian.
struct TestFrame {
    int64_t width = 0, height = 0;
    uint64_t format = kMono8;
    std::vector<uint8_t> bytes;
};

// Calls value once per pixel, row by row, and stores the result unscaled. A value must fit the
// sample, because the 8-bit branch keeps just the low byte: 300 would be stored as 44.
TestFrame picture(int64_t width, int64_t height, uint64_t format,
                  const std::function<int(int64_t x, int64_t y)>& value) {
    TestFrame frame{width, height, format, {}};
    // Any format but kMono8 gets two bytes per pixel, so a 3 by 2 frame takes 6 bytes in kMono8
    // and 12 in kMono12.
    const bool wide = format != kMono8;
    frame.bytes.resize(static_cast<size_t>(width * height * (wide ? 2 : 1)));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const int v = value(x, y);
            const size_t i = static_cast<size_t>(y * width + x);
            if (wide) {
                // Low byte first: 1001 is 0x03E9 and is stored as E9 03.
                frame.bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
                frame.bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                frame.bytes[i] = static_cast<uint8_t>(v);
            }
        }
    return frame;
}

TestFrame flat(int64_t width, int64_t height, int value, uint64_t format = kMono8) {
    return picture(width, height, format, [value](int64_t, int64_t) { return value; });
}

// Buffers are TestFrames; only the buffer calls answer.
class FrameStand : public StreamApi {
public:
    HwStream* streamNew(void*, void*, HwDevice*) override { return nullptr; }
    int streamRun(HwStream*) override { return GC_ERR_NOT_IMPLEMENTED; }
    int streamStop(HwStream*) override { return GC_ERR_NOT_IMPLEMENTED; }
    int streamDelete(HwStream*) override { return GC_ERR_NOT_IMPLEMENTED; }
    HwBuffer* bufferNew(int, void*) override { return nullptr; }
    HwBuffer* bufferPop(HwStream*, uint64_t) override { return nullptr; }
    int bufferPush(HwStream*, HwBuffer*) override { return GC_ERR_NOT_IMPLEMENTED; }
    // Hands out the frame's own storage, not a copy. The pointer holds while the TestFrame lives
    // and its bytes are not resized.
    void* bufferData(HwBuffer* buffer, size_t* size) override {
        auto* frame = reinterpret_cast<TestFrame*>(buffer);
        *size = frame->bytes.size();
        return frame->bytes.data();
    }
    // Answers width, height and pixel format as 64-bit values and refuses other commands. On
    // success it also reports the type and the size written, and on failure it leaves the caller's
    // variables untouched.
    int getBufferInfo(HwBuffer* buffer, int command, int* type, void* value,
                      size_t* size) override {
        auto* frame = reinterpret_cast<TestFrame*>(buffer);
        uint64_t v = 0;
        switch (command) {
        case TARSEL_BUFFER_INFO_WIDTH:
            v = static_cast<uint64_t>(frame->width);
            break;
        case TARSEL_BUFFER_INFO_HEIGHT:
            v = static_cast<uint64_t>(frame->height);
            break;
        case TARSEL_BUFFER_INFO_PIXEL_FORMAT:
            v = frame->format;
            break;
        default:
            return GC_ERR_NOT_IMPLEMENTED;
        }
        // Checked before the copy, so a caller's variable of fewer than eight bytes is not
        // overrun.
        if (*size < sizeof v) return GC_ERR_BUFFER_TOO_SMALL;
        *type = INFO_DATATYPE_UINT64;
        std::memcpy(value, &v, sizeof v);
        *size = sizeof v;
        return 0;
    }
    int saveImage(void*, int, int, int, const char*) override { return GC_ERR_NOT_IMPLEMENTED; }
    int streamGetStatistics(HwStream*, TarselStreamStatistics*) override {
        return GC_ERR_NOT_IMPLEMENTED;
    }
};

// The handle is simply the address of the TestFrame, which FrameStand casts back. The frame must
// therefore outlive each use of the handle, and such a handle means nothing to the real library.
HwBuffer* bufferOf(TestFrame& frame) {
    return reinterpret_cast<HwBuffer*>(&frame);
}

// Leaves the axis without a device. plan() fills it in for the in-memory camera, and the live test
// sets it by hand.
PeriodAxis axis(const char* feature, int64_t start, int64_t end, int64_t step = 1) {
    PeriodAxis a;
    a.step = step;
    a.start = start;
    a.end = end;
    a.feature = feature;
    return a;
}

// The engine on the in-memory camera. "Channel" (0 to 3) and "Gain" (0 to 1) keep the value
// last written where the frame source can read it; one frame settles each change and two are
// averaged per step.
class Engine : public ::testing::Test {
protected:
    // runSteps() sends one settling frame per step whatever this says, so a different value needs
    // a change there too.
    static constexpr int kSettle = 1;
    static constexpr int kPerStep = 2;
    static constexpr int kPoison = 250; // what a settling frame shows: it must not be measured

    void SetUp() override {
        test::ensureApplication();
        fake.devices = {"FakeCam"};
        addRange("Channel", 0, 3, channel);
        addRange("Gain", 0, 1, gain);
        ASSERT_EQ(fake.deviceOpen(&device, nullptr, nullptr, "FakeCam"), 0);
        engine.setTiming(kSettle, kPerStep);
        // The receiver and the test body may run on different threads, so results is touched under
        // resultsLock.
        engine.setReceiver([this](RunResult result) {
            std::lock_guard lock(resultsLock);
            results.push_back(std::move(result));
        });
    }
    // Detaches the receiver before the fixture is torn down, so a late result is not pushed into
    // results.
    void TearDown() override { engine.setReceiver({}); }

    // Adds an integer feature with the given limits and mirrors each value it takes into seen. The
    // callback keeps references to the feature and to seen, so both must live as long as the
    // camera can be written.
    void addRange(const char* name, int64_t minimum, int64_t maximum, std::atomic<int64_t>& seen) {
        test::FakeFeature& f = fake.add(test::integerFeature(name, minimum));
        f.minimum = minimum;
        f.maximum = maximum;
        f.onWrite = [&f, &seen] { seen = f.value; };
    }

    // Builds a run on the fixture's device and points every axis at it. With no axes the sweep
    // stays unarmed, and the run takes a single measurement with the camera as it stands.
    RunPlan plan(RunMode mode, std::vector<PeriodAxis> axes = {}) {
        RunPlan p;
        p.mode = mode;
        p.device = device;
        for (PeriodAxis& a : axes)
            a.device = device;
        if (!axes.empty()) p.sweep.arm(std::move(axes));
        return p;
    }

    // Hands one frame over as the acquisition worker would and waits until the engine took it.
    bool deliver(TestFrame frame) {
        // The count is read before the frame is offered, so a higher count can only come from this
        // frame or a later one. The offer is repeated because the engine may refuse frames while
        // it prepares a step. Waiting for the count also keeps the local frame alive until the
        // engine has taken it.
        const uint64_t before = engine.framesTaken();
        if (!test::waitFor([&] { return engine.frame(bufferOf(frame), device); }, 5s)) return false;
        return test::waitFor([&] { return engine.framesTaken() > before; }, 5s);
    }
    // Each step: one settling frame of kPoison, then kPerStep frames from `measured`, made
    // once the camera holds the step's settings.
    void runSteps(int steps, const std::function<TestFrame(int frameInStep)>& measured,
                  int64_t width = 3, int64_t height = 2, uint64_t format = kMono8) {
        // measured is called after the settling frame was taken, when the step's settings are
        // already written, so it can read channel and gain for its picture. A failed ASSERT here
        // leaves runSteps() alone, and the calling test carries on.
        for (int s = 0; s < steps; ++s) {
            ASSERT_TRUE(deliver(flat(width, height, kPoison, format))) << "step " << s;
            for (int k = 0; k < kPerStep; ++k)
                ASSERT_TRUE(deliver(measured(k))) << "step " << s << " frame " << k;
        }
    }
    // Returns the first result of the test, even when later runs have reported. After a timeout
    // the test is marked failed and an empty RunResult comes back, since ASSERT cannot be used in
    // a function that returns a value.
    RunResult waitResult() {
        EXPECT_TRUE(test::waitFor([&] { return resultCount() > 0; }, 10s)) << "no result";
        std::lock_guard lock(resultsLock);
        return results.empty() ? RunResult{} : results.front();
    }
    // Takes resultsLock itself, so it must not be called with the lock held: the mutex is not
    // recursive.
    size_t resultCount() {
        std::lock_guard lock(resultsLock);
        return results.size();
    }
    // The values written to the feature, in order and including refused ones. The name must exist,
    // because the result of find() is used unchecked.
    std::vector<int64_t> written(const char* name) { return fake.find(name)->written; }

    test::FakeTarsel fake;
    FrameStand frames;
    HwDevice* device = nullptr;
    // Set by the features' write callbacks and read when a frame is made. They are atomic because
    // the write may happen on the engine's thread while the test runs on its own.
    std::atomic<int64_t> channel{0}, gain{0};
    std::mutex resultsLock;
    std::vector<RunResult> results;
    MeasurementEngine engine{fake, frames}; // last: gone before what its thread uses
};

// The picture of step frames: scale * channel + gain + xScale * x + 2y, one frame 1 below and
// one 1 above, so only their average gives the step's values.
std::function<TestFrame(int)> stepPicture(const std::atomic<int64_t>& channel,
                                          const std::atomic<int64_t>& gain, int scale, int xScale,
                                          uint64_t format = kMono8, int64_t width = 3,
                                          int64_t height = 2) {
    // The atomics are captured by reference and read when a frame is made, not when the function
    // is built, so one function serves all steps of a sweep.
    return [&channel, &gain, scale, xScale, format, width, height](int k) {
        // Read once per frame, so all its pixels agree. With scale 10, channel 2 and gain 1 the
        // base is 21; pixel (0,0) is 20 in the first frame and 22 in the second, and averages to
        // 21.
        const int base = scale * static_cast<int>(channel) + static_cast<int>(gain);
        return picture(width, height, format, [=](int64_t x, int64_t y) {
            return base + xScale * static_cast<int>(x) + 2 * static_cast<int>(y) + (k ? 1 : -1);
        });
    };
}

// Three channels times two gains make six steps. For channel 1 and gain 0 the averaged rows are 10
// 11 12 and 12 13 14, and their mean per column is the first line, 11 12 13. If a settling frame
// of 250 were measured, the values would be far off.
TEST_F(Engine, DsnuRowsFollowTheSweepFirstAxisFastestWithSettlingFramesDiscarded) {
    RunPlan p = plan(RunMode::DsnuStatistics, {axis("Channel", 1, 3), axis("Gain", 0, 1)});
    p.lineMode = LineMode::Row;
    p.lineBytes = 3;
    p.bytesPerPixel = 1;
    // Six steps of one 3-byte line each.
    p.statisticsBytes = 18;
    engine.arm(p);
    EXPECT_TRUE(engine.busy());
    runSteps(6, stepPicture(channel, gain, 10, 1));

    const RunResult r = waitResult();
    EXPECT_EQ(r.mode, RunMode::DsnuStatistics);
    // A finished run reports a nonzero code that goes with its mode, here 2, and a failed run
    // reports 0 with a text in error. The text is printed to explain a mismatch.
    EXPECT_EQ(r.code, 2) << r.error;
    // Per column: 10 * channel + gain + x + 1, in the order (1,0) (2,0) (3,0) (1,1) (2,1) (3,1).
    EXPECT_EQ(r.statistics, (std::vector<uint8_t>{11, 12, 13, 21, 22, 23, 31, 32, 33, 12, 13, 14,
                                                  22, 23, 24, 32, 33, 34}));
    EXPECT_EQ(written("Channel"), (std::vector<int64_t>{1, 2, 3, 1, 2, 3}));
    // The slower axis is written only when its value changes, so Gain gets two writes while
    // Channel gets six.
    EXPECT_EQ(written("Gain"), (std::vector<int64_t>{0, 1}));
    EXPECT_FALSE(engine.busy());
}

// One shape of statistics line. The test measures 3 by 2 pixel frames for channels 1 and 2, so
// expected must hold exactly two lines of lineBytes bytes.
struct LineCase {
    const char* name;
    RunMode mode;
    LineMode lineMode;
    uint64_t format;
    int bytesPerPixel;
    int lineBytes;
    int scale, xScale; // of the step picture
    std::vector<uint8_t> expected;
    int code;
};

// GoogleTest picks this up to show the case by name in its messages instead of dumping the bytes
// of the struct.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// Engine is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class EngineLines : public Engine, public ::testing::WithParamInterface<LineCase> {};

TEST_P(EngineLines, EachStepFillsItsLine) {
    const LineCase& c = GetParam();
    RunPlan p = plan(c.mode, {axis("Channel", 1, 2)});
    p.lineMode = c.lineMode;
    p.lineBytes = c.lineBytes;
    p.bytesPerPixel = c.bytesPerPixel;
    // The size of the statistics follows from the expected bytes, so a new case needs no separate
    // total.
    p.statisticsBytes = static_cast<int>(c.expected.size());
    engine.arm(p);
    runSteps(2, stepPicture(channel, gain, c.scale, c.xScale, c.format), 3, 2, c.format);
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, c.code) << r.error;
    EXPECT_EQ(r.statistics, c.expected);
}

// Worked for channel 1. In the first case row 0 holds 1000, 1001 and 1002, whose mean 1001 is
// stored as E9 03. In the saturated case the column means are 101, 201 and 301; the last becomes
// 255 and two zeros fill the line of five.
INSTANTIATE_TEST_SUITE_P(
    Shapes, EngineLines,
    ::testing::Values(
        // Per row the mean over the columns: 1000 * channel + 1 + 2y, 16-bit little-endian.
        LineCase{"PrnuColumnsOf16BitSamples",
                 RunMode::PrnuStatistics,
                 LineMode::Col,
                 kMono12,
                 2,
                 4,
                 1000,
                 1,
                 {0xE9, 0x03, 0xEB, 0x03, 0xD1, 0x07, 0xD3, 0x07},
                 3},
        // Every pixel: 10 * channel + x + 2y.
        LineCase{"DsnuWholeFrame",
                 RunMode::DsnuStatistics,
                 LineMode::Frame,
                 kMono8,
                 1,
                 6,
                 10,
                 1,
                 {10, 11, 12, 12, 13, 14, 20, 21, 22, 22, 23, 24},
                 2},
        // 100 * channel + 100 x + 1 from 12-bit frames into 8-bit samples: saturated at 255,
        // and a line longer than the frame's three columns keeps 0 in the rest.
        LineCase{"SaturatedAndPadded",
                 RunMode::DsnuStatistics,
                 LineMode::Row,
                 kMono12,
                 1,
                 5,
                 100,
                 100,
                 {101, 201, 255, 0, 0, 201, 255, 255, 0, 0},
                 2},
        // Six pixels into a line of four: the rest is cut.
        LineCase{"CutToTheLine",
                 RunMode::PrnuStatistics,
                 LineMode::Frame,
                 kMono8,
                 1,
                 4,
                 10,
                 1,
                 {10, 11, 12, 12, 20, 21, 22, 22},
                 3}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// level is the background of the picture and hot the value of the planted bright pixel, both in
// the sample range of format.
struct LightCase {
    const char* name;
    uint64_t format;
    int level, hot;
};

void PrintTo(const LightCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineLightField : public Engine, public ::testing::WithParamInterface<LightCase> {};

TEST_P(EngineLightField, FindsPlantedHotAndDeadPixelsButNoneOnTheBorder) {
    const LightCase& c = GetParam();
    engine.arm(plan(RunMode::LightField));
    const auto frame = [&c](int) {
        // The callback gets x first, while defectPosition() takes the row first: the pixel at x 5,
        // y 3 is defectPosition(3, 5).
        return picture(16, 12, c.format, [&c](int64_t x, int64_t y) {
            if (y == 3 && x == 5) return c.hot;
            if (y == 7 && x == 10) return 0;
            if (y == 0 && x == 4) return c.hot; // the mask never reaches the border
            // The background varies by up to 2, for example 100 to 102, so the test also shows
            // that small unevenness is not listed as a defect.
            return c.level + static_cast<int>((x + y) % 3);
        });
    };
    // The settling frame is given the size and format of the measured ones, since a change of
    // frame size ends a run.
    runSteps(1, frame, 16, 12, c.format);
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, 6) << r.error;
    // A position word holds the row in its low 16 bits and the column above them, so row 3, column
    // 5 is 0x00050003 and sorts before row 7, column 10, which is 0x000A0007.
    EXPECT_EQ(r.defects, (std::vector<uint32_t>{defectPosition(3, 5), defectPosition(7, 10)}));
    EXPECT_EQ(r.defectsFound, 2);
    EXPECT_TRUE(written("Channel").empty()) << "a run without a sweep writes nothing";
}

INSTANTIATE_TEST_SUITE_P(Depths, EngineLightField,
                         ::testing::Values(LightCase{"Mono8", kMono8, 100, 255},
                                           LightCase{"Mono12", kMono12, 2000, 4095}),
                         [](const ::testing::TestParamInfo<LightCase>& info) {
                             return info.param.name;
                         });

TEST_F(Engine, DarkFieldListsTheAveragedPixelsAboveTheDarkLevel) {
    RunPlan p = plan(RunMode::DarkField);
    // The comparison is strict: 71 is listed, while a steady 70 and a pixel averaging 70 from 60
    // and 80 are not.
    p.darkValue = 70;
    engine.arm(p);
    const auto frame = [](int k) {
        return picture(8, 6, kMono8, [k](int64_t x, int64_t y) {
            if (y == 2 && x == 3) return 71;
            if (y == 4 && x == 1) return 200;
            if (y == 0 && x == 0) return 255;         // would read as an empty entry
            if (y == 1 && x == 1) return k ? 80 : 60; // averages to the level itself
            if (y == 5 && x == 7) return 70;
            return 10;
        });
    };
    runSteps(1, frame, 8, 6);
    const RunResult r = waitResult();
    // Row 4, column 1 is 0x00010004 and row 2, column 3 is 0x00030002, so the lower row comes
    // second here.
    EXPECT_EQ(r.code, 7) << r.error;
    // Ascending position words: column first, then row.
    EXPECT_EQ(r.defects, (std::vector<uint32_t>{defectPosition(4, 1), defectPosition(2, 3)}));
    EXPECT_EQ(r.defectsFound, 2);
}

TEST_F(Engine, DefectListKeepsTheLowest512AndCountsAll) {
    RunPlan p = plan(RunMode::DarkField);
    p.darkValue = 70;
    engine.arm(p);
    // Each pixel averages 100, above the level of 70, so the whole frame qualifies and the list
    // must overflow.
    runSteps(
        1, [](int) { return flat(40, 30, 100); }, 40, 30);
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, 7) << r.error;
    // The pixel at row 0, column 0 is neither listed nor counted, because its position word is 0.
    // That leaves 1199 of the 1200 pixels, although the list itself stops at its limit.
    EXPECT_EQ(r.defectsFound, 40 * 30 - 1);
    ASSERT_EQ(r.defects.size(), kDefectEntries);
    EXPECT_TRUE(std::is_sorted(r.defects.begin(), r.defects.end()));
    // Column 0 from row 1 (29), columns 1 to 16 (480), then rows 0 to 2 of column 17.
    EXPECT_EQ(r.defects.front(), defectPosition(1, 0));
    EXPECT_EQ(r.defects.back(), defectPosition(2, 17));
}

TEST_F(Engine, DefectStatisticsJoinTheDefectsOfEveryChannel) {
    engine.arm(plan(RunMode::DefectStatistics, {axis("Channel", 1, 2)}));
    const auto frame = [this](int) {
        // Read as the frame is made, after the step's settling frame, so it reflects the channel
        // being measured.
        const bool second = channel == 2;
        return picture(16, 12, kMono8, [second](int64_t x, int64_t y) {
            if (y == 3 && x == 5) return 255;
            if (second && y == 6 && x == 8) return 255;
            return 100;
        });
    };
    runSteps(2, frame, 16, 12);
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, 8) << r.error;
    EXPECT_EQ(r.defects, (std::vector<uint32_t>{defectPosition(3, 5), defectPosition(6, 8)}));
    // The pixel at row 3, column 5 is bad in both channels but counts once, so the total is of
    // distinct positions and not of finds per channel.
    EXPECT_EQ(r.defectsFound, 2);
    EXPECT_EQ(written("Channel"), (std::vector<int64_t>{1, 2}));
}

// steps is how many measurements the test feeds, which is not always the length of the sweep: an
// axis from 1 to 0 has no values, yet one measurement is still taken.
struct ChannelCase {
    const char* name;
    int64_t end; // of the Channel axis from 1
    int steps;
    double deviation;
    std::vector<int64_t> writes;
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineChannelTest : public Engine, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(EngineChannelTest, ReportsTheDeviationOfTheChannelMeans) {
    const ChannelCase& c = GetParam();
    engine.arm(plan(RunMode::ChannelTest, {axis("Channel", 1, c.end)}));
    // Flat frames make each step's mean exactly 10 times the channel. For 10, 20 and 30 the
    // squared distances from 20 add up to 200, and dividing by 3 gives a deviation of about 8.165.
    // In the one-channel case channel is still 0, and a single mean has no deviation.
    runSteps(c.steps, [this](int) { return flat(3, 2, 10 * static_cast<int>(channel)); });
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, 5) << r.error;
    EXPECT_NEAR(r.value, c.deviation, 1e-9);
    EXPECT_EQ(written("Channel"), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, EngineChannelTest,
    ::testing::Values(
        // Means 10, 20, 30: population deviation sqrt(200 / 3).
        ChannelCase{"ThreeChannels", 3, 3, std::sqrt(200.0 / 3.0), {1, 2, 3}},
        // A one-channel camera: no step in the sweep, one measurement as the camera stands.
        ChannelCase{"OneChannel", 0, 1, 0.0, {}}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

TEST_F(Engine, AWriteTheCameraRefusesEndsTheRunWithItsName) {
    // The feature's maximum is 3, so channels 2 and 3 can be measured and the write of 4 fails.
    // That is why frames are fed for two steps only.
    RunPlan p = plan(RunMode::DsnuStatistics, {axis("Channel", 2, 4)});
    p.lineBytes = 3;
    p.statisticsBytes = 9;
    engine.arm(p);
    runSteps(2, stepPicture(channel, gain, 10, 1));
    const RunResult r = waitResult();
    EXPECT_EQ(r.mode, RunMode::DsnuStatistics);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.error, "Could not set Channel to 4.");
    // The refused 4 is in the list too, which shows that the engine did try the write before
    // giving up.
    EXPECT_EQ(written("Channel"), (std::vector<int64_t>{2, 3, 4}));
    EXPECT_FALSE(engine.busy());
}

TEST_F(Engine, AFrameOfAnotherSizeEndsTheRun) {
    RunPlan p = plan(RunMode::PrnuStatistics);
    p.lineBytes = 3;
    p.statisticsBytes = 3;
    engine.arm(p);
    // This is the settling frame. Its values are discarded, but its size already counts for the
    // run.
    ASSERT_TRUE(deliver(flat(3, 2, 10)));
    // The frame is accepted by frame() and counted, so deliver() succeeds; the run then ends with
    // an error when it meets the new size.
    ASSERT_TRUE(deliver(flat(4, 2, 10)));
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.error.find("frame size changed"), std::string::npos) << r.error;
    EXPECT_FALSE(engine.busy());
}

TEST_F(Engine, AStopDropsThePartialStepAndTheRunResumesThere) {
    RunPlan p = plan(RunMode::DsnuStatistics, {axis("Channel", 1, 2)});
    p.lineBytes = 3;
    p.statisticsBytes = 6;
    engine.arm(p);
    ASSERT_TRUE(deliver(flat(3, 2, kPoison)));
    ASSERT_TRUE(deliver(flat(3, 2, 200))); // half of the first step, then acquisition stops
    // Stopping must discard the 200 already collected and make the step settle anew. If it were
    // kept, the next frame of 250 would complete the step with a mean of 225.
    engine.acquisitionChanged(false);
    engine.acquisitionChanged(true);
    EXPECT_TRUE(engine.busy());
    // Both steps are fed in full, settling frames included, because the interrupted step starts
    // over.
    runSteps(2, stepPicture(channel, gain, 10, 1));
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, 2) << r.error;
    EXPECT_EQ(r.statistics, (std::vector<uint8_t>{11, 12, 13, 21, 22, 23}));
    EXPECT_EQ(written("Channel"), (std::vector<int64_t>{1, 2})) << "the step was not set again";
}

TEST_F(Engine, ReplacedCancelledAndUnheardRunsReportNothing) {
    RunPlan dark = plan(RunMode::DarkField);
    RunPlan dsnu = plan(RunMode::DsnuStatistics, {axis("Channel", 1, 3)});
    dsnu.lineBytes = 3;
    dsnu.statisticsBytes = 9;
    const auto darkFrames = [](int) { return flat(3, 2, 10); };

    engine.arm(dsnu);
    // A frame is taken first, so the run is really under way when it is replaced.
    ASSERT_TRUE(deliver(flat(3, 2, 10)));
    engine.arm(dark); // replaces the statistics run
    runSteps(1, darkFrames);
    // The first result is the dark field's, so the replaced statistics run did not report ahead of
    // it.
    ASSERT_EQ(waitResult().mode, RunMode::DarkField);

    engine.arm(dsnu);
    ASSERT_TRUE(deliver(flat(3, 2, 10)));
    engine.cancel();
    EXPECT_FALSE(engine.busy());
    TestFrame late = flat(3, 2, 10);
    EXPECT_FALSE(engine.frame(bufferOf(late), device)) << "no run wants frames";

    // Results come in order, so a report of either abandoned run would come before this one.
    engine.arm(dark);
    runSteps(1, darkFrames);
    ASSERT_TRUE(test::waitFor([&] { return resultCount() == 2; }, 10s));
    {
        std::lock_guard lock(resultsLock);
        EXPECT_EQ(results[1].mode, RunMode::DarkField);
    }

    engine.setReceiver({});
    engine.arm(dark);
    runSteps(1, darkFrames);
    // With no receiver there is no result to wait for, so the end of the run is seen from busy().
    ASSERT_TRUE(test::waitFor([&] { return !engine.busy(); }, 10s));
    EXPECT_EQ(resultCount(), 2u) << "a detached receiver is not called";
}

TEST_F(Engine, FramesTheRunCannotUseAreNotTaken) {
    TestFrame good = flat(3, 2, 10);
    EXPECT_FALSE(engine.frame(bufferOf(good), device)) << "idle";
    engine.arm(plan(RunMode::DarkField));
    // Its address merely serves as a device pointer that differs from the opened one.
    int otherDevice = 0;
    EXPECT_FALSE(engine.frame(bufferOf(good), reinterpret_cast<HwDevice*>(&otherDevice)));
    TestFrame tooLarge = flat(3, 2, 10);
    tooLarge.width = 300; // more columns than its six bytes hold
    EXPECT_FALSE(engine.frame(bufferOf(tooLarge), device));
    TestFrame empty = flat(3, 2, 10);
    empty.height = 0;
    EXPECT_FALSE(engine.frame(bufferOf(empty), device));
    // The frame refused while idle is now taken, so the refusals above neither ended nor blocked
    // the run. The retry allows for the time the run needs to get ready.
    EXPECT_TRUE(test::waitFor([&] { return engine.frame(bufferOf(good), device); }, 5s));
}

// The photoelectric series: the image axis first (no feature), then "ExposureTime" as a float.
class EnginePhotoelectric : public Engine {
protected:
    // The frames measured per exposure. This run takes its count from imagesPerPoint, not from the
    // kPerStep given to setTiming().
    static constexpr int kImages = 4;

    void SetUp() override {
        Engine::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so the failure has to
        // be checked before building on it.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(folder.isValid());
        test::FakeFeature exposureFeature = test::integerFeature("ExposureTime", 0);
        exposureFeature.type = 5;
        exposureFeature.realMin = 10;
        exposureFeature.realMax = 1000000;
        test::FakeFeature& f = fake.add(exposureFeature);
        // Bound to the feature that add() returned, not to the local one, which is gone when SetUp
        // ends.
        f.onWrite = [&f, this] { exposure = f.real; };
    }
    // path("") ends in a slash. The plan's image folder needs that, because the image names are
    // appended to it directly.
    std::string path(const char* name) const { return (folder.path() + "/" + name).toStdString(); }

    // Two points at 10 and 310 us, images kept in `imageFolder` and lines in `resultFile`.
    RunPlan series(const std::string& imageFolder, const std::string& resultFile) {
        // The image axis covers 0 to 3 and names no feature, so stepping it writes nothing to the
        // camera. As the first axis it runs fastest: all four images are taken before the exposure
        // moves on.
        PeriodAxis images = axis("", 0, kImages - 1);
        RunPlan p = plan(RunMode::Photoelectric, {images, axis("ExposureTime", 10, 310, 300)});
        p.exposureType = 5;
        p.imagesPerPoint = kImages;
        p.lightField = true;
        p.saveImages = true;
        p.peFolder = imageFolder;
        p.resultFile = resultFile;
        return p;
    }
    // Image i of a point at exposure e: flat e / 10 + 2i, 12-bit.
    void deliverSeries() {
        // One settling frame per point is enough, because only a new exposure changes the camera.
        // The levels are 1, 3, 5, 7 at exposure 10 and 31, 33, 35, 37 at 310.
        for (int point = 0; point < 2; ++point) {
            ASSERT_TRUE(deliver(flat(8, 8, kPoison, kMono12))) << "settling of point " << point;
            for (int i = 0; i < kImages; ++i)
                ASSERT_TRUE(deliver(flat(8, 8, static_cast<int>(exposure) / 10 + 2 * i, kMono12)));
        }
    }

    QTemporaryDir folder;
    std::atomic<double> exposure{0};
};

TEST_F(EnginePhotoelectric, SavesEveryImageAndAppendsALinePerPoint) {
    const std::string results = path("PELight.txt");
    engine.arm(series(path(""), results));
    deliverSeries();
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, 4) << r.error;
    // One write per point, although four images are taken at each.
    EXPECT_EQ(fake.find("ExposureTime")->writtenReal, (std::vector<double>{10, 310}));

    // Image n = point * 4 + i, each as it came (12 bits in 16-bit samples).
    for (int n = 0; n < 2 * kImages; ++n) {
        const std::string name = path(platform::Format("l%03d.tif", n).c_str());
        // Without this flag imread would convert the image to 8 bits, and the check of its depth
        // would fail.
        const cv::Mat image = cv::imread(name, cv::IMREAD_ANYDEPTH);
        ASSERT_FALSE(image.empty()) << name;
        EXPECT_EQ(image.depth(), CV_16U);
        // The images are flat, so one pixel stands for the whole. Image 5 is the second of the
        // second point: 31 + 2 = 33.
        EXPECT_EQ(image.at<uint16_t>(4, 4), (n < kImages ? 1 : 31) + 2 * (n % kImages)) << name;
    }
    // Images 1, 3, 5, 7 and then 31 ... 37: means 4 and 34, unbiased variance 20 / 3.
    QFile file(QString::fromStdString(results));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    // rfind() from position 0 tests for a prefix, so the file must begin with this text. What
    // follows "Noise=" is left open.
    EXPECT_EQ(text.rfind("\n1, 4.000, 6.6667, 0.0000. Noise=", 0), 0u) << text;
    EXPECT_NE(text.find("\n\n2, 34.000, 6.6667, 0.0000\n"), std::string::npos) << text;
}

struct PeFailureCase {
    const char* name;
    bool missingImageFolder; // else the result file's folder is missing
    const char* named;       // the file the error names
};

void PrintTo(const PeFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class EnginePeFailure : public EnginePhotoelectric,
                        public ::testing::WithParamInterface<PeFailureCase> {};

TEST_P(EnginePeFailure, AFileThatCannotBeWrittenEndsTheRunNamingIt) {
    const PeFailureCase& c = GetParam();
    // This folder is not created, so opening a file in it fails. Each case points just one of the
    // two outputs there and keeps the other writable.
    const std::string missing = path("missing/");
    engine.arm(series(c.missingImageFolder ? missing : path(""),
                      c.missingImageFolder ? path("PELight.txt") : missing + "PELight.txt"));
    ASSERT_TRUE(deliver(flat(8, 8, kPoison, kMono12)));
    // A bad image folder can end the run before all four images are in, and an ended run takes no
    // more frames, so delivery stops once a result has arrived.
    for (int i = 0; i < kImages && resultCount() == 0; ++i)
        ASSERT_TRUE(deliver(flat(8, 8, 100 + i, kMono12)));
    const RunResult r = waitResult();
    EXPECT_EQ(r.code, 0);
    // The error must carry the full path, not just the file name.
    EXPECT_NE(r.error.find(missing + c.named), std::string::npos) << r.error;
    EXPECT_FALSE(engine.busy());
}

INSTANTIATE_TEST_SUITE_P(
    Files, EnginePeFailure,
    ::testing::Values(PeFailureCase{"ImageFolderMissing", true, "l000.tif"},
                      PeFailureCase{"ResultFolderMissing", false, "PELight.txt"}),
    [](const ::testing::TestParamInfo<PeFailureCase>& info) { return info.param.name; });

// End to end: the simulated camera streams through the real library, and the engine gets
// every frame as the Devices pane hands it over.
class LiveEngine : public test::OnFirstCamera {
protected:
    void SetUp() override {
        OnFirstCamera::SetUp();
        // An ASSERT or skip in the base SetUp does not leave this function, and going on would use
        // a camera that is not there.
        if (!ready()) return;
        engine = std::make_unique<MeasurementEngine>(library, streams);
        engine->setReceiver([this](RunResult result) {
            std::lock_guard lock(resultsLock);
            results.push_back(std::move(result));
        });
        grab = std::make_unique<CGrabStream>(streams, library, camera->device);
        grab->setTimings(20ms, 2000ms);
        // The receiver is a static function, so the fixture travels along as its context.
        grab->setPaneReceiver(&LiveEngine::onFrame, this);
    }
    // The stream ends before the engine, and both before the camera closes.
    void TearDown() override {
        // onFrame() uses engine for each frame, so the stream has to be gone first. After a
        // skipped SetUp both pointers are null and the resets do nothing.
        grab.reset();
        engine.reset();
    }

    static void onFrame(HwBuffer* buffer, void* context) {
        auto* self = static_cast<LiveEngine*>(context);
        // The result is ignored: frames that arrive when the run cannot use them are simply passed
        // over.
        self->engine->frame(buffer, self->camera->device);
        // The exchange clears the flag as it reads it, so one request copies at most one frame.
        if (!self->copyNext.exchange(false)) return;
        const auto width =
            static_cast<int>(self->streams.bufferInfo(buffer, TARSEL_BUFFER_INFO_WIDTH));
        const auto height =
            static_cast<int>(self->streams.bufferInfo(buffer, TARSEL_BUFFER_INFO_HEIGHT));
        const uint64_t format = self->streams.bufferInfo(buffer, TARSEL_BUFFER_INFO_PIXEL_FORMAT);
        size_t size = 0;
        void* data = self->streams.bufferData(buffer, &size);
        std::lock_guard lock(self->resultsLock);
        // copyTo makes a deep copy, because the Mat only wraps the stream's buffer. A frame in
        // another format or too short leaves captured empty, and the test waiting for it fails on
        // the timeout.
        if (data && format == kMono8 && size >= static_cast<size_t>(width) * height)
            cv::Mat(height, width, CV_8UC1, data).copyTo(self->captured);
    }

    int64_t value(const char* name) {
        return camera->access().int64(camera->feature(name), TARSEL_PROP_VALUE, -1);
    }
    // Arms the engine before the stream starts, so the run is in place when the first frames
    // arrive. The stream is left running, and TearDown ends it.
    RunResult runToTheEnd(RunPlan plan) {
        engine->arm(std::move(plan));
        EXPECT_EQ(grab->start(), 0);
        EXPECT_TRUE(test::waitFor(
            [&] {
                std::lock_guard lock(resultsLock);
                return !results.empty();
            },
            60s));
        // The lock taken inside the wait is released after each check, so it is taken again to
        // read the result.
        std::lock_guard lock(resultsLock);
        return results.empty() ? RunResult{} : results.front();
    }

    TarselStreams streams;
    std::unique_ptr<MeasurementEngine> engine;
    std::unique_ptr<CGrabStream> grab;
    std::atomic<bool> copyNext{false};
    std::mutex resultsLock; // also guards `captured`
    std::vector<RunResult> results;
    cv::Mat captured;
};

TEST_F(LiveEngine, DsnuRunOverTheChannelsDeliversItsStatistics) {
    if (!ready()) return;
    const int64_t width = value("Width");
    ASSERT_GT(width, 0);
    RunPlan p;
    p.mode = RunMode::DsnuStatistics;
    p.device = camera->device;
    PeriodAxis channels = axis("Channel", 1, 3);
    channels.device = camera->device;
    p.sweep.arm({channels});
    p.lineMode = LineMode::Row;
    p.lineBytes = static_cast<int>(width);
    p.bytesPerPixel = 1;
    // One line of a byte per column for each of the three channels.
    p.statisticsBytes = static_cast<int>(3 * width);

    const RunResult r = runToTheEnd(p);
    EXPECT_EQ(r.code, 2) << r.error;
    ASSERT_EQ(r.statistics.size(), static_cast<size_t>(3 * width));
    // The exact values depend on the simulated picture, so the test just requires that the
    // statistics are not all zero.
    EXPECT_TRUE(std::any_of(r.statistics.begin(), r.statistics.end(), [](uint8_t b) { return b; }));
    EXPECT_EQ(value("Channel"), 3) << "the sweep ends on its last channel";
}

TEST_F(LiveEngine, LightFieldFindsTheCameraDefectPixels) {
    if (!ready()) return;
    ASSERT_EQ(camera->access().writeInt64(camera->feature("TestPattern"), 0), 0); // "Off"
    RunPlan p;
    p.mode = RunMode::LightField;
    p.device = camera->device;
    p.dpcPercent = 15;
    // Set before the stream starts, so the first frame handed over is the one copied.
    copyNext = true;

    const RunResult r = runToTheEnd(p);
    EXPECT_EQ(r.code, 6) << r.error;
    EXPECT_GE(r.defectsFound, 3);
    // defectsFound counts beyond the limit of the list, so the two agree only up to
    // kDefectEntries.
    EXPECT_EQ(r.defects.size(),
              std::min<size_t>(static_cast<size_t>(r.defectsFound), kDefectEntries));
    // The engine gets each frame before onFrame() copies it, so the result alone does not prove
    // that the copy is there.
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard lock(resultsLock);
        return !captured.empty();
    }));
    // On the flat field a hot pixel reads full scale and a dead one 0; nothing else does.
    std::lock_guard lock(resultsLock);
    for (uint32_t position : r.defects) {
        // Undoes the packing of the position word: 0x00050003 is row 3, column 5.
        const int row = static_cast<int>(position & 0xFFFF);
        const int column = static_cast<int>(position >> 16);
        // at() does not check its indices in a release build, so the position is tested against
        // the picture first.
        ASSERT_LT(row, captured.rows);
        ASSERT_LT(column, captured.cols);
        const int v = captured.at<uint8_t>(row, column);
        EXPECT_TRUE(v == 0 || v == 255) << "row " << row << " column " << column << ": " << v;
    }
}

} // namespace
} // namespace vyn
