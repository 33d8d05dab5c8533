// The live view's conversions on 2048 x 2048 frames beside OpenCV doing the same job.
//
// Mono12To8_*: the 12-to-8-bit mono rule beside convertTo with a scale and a memcpy of the
// frame's bytes. Argument 0 runs with OpenCV's thread pool (which the conversions also use),
// 1 on one thread.
//
// Demosaic table: the bilinear demosaic of 8-bit and 16-bit (12-bit data) mosaics of all four
// Bayer codes into 8-bit BGR, ours beside cvtColor (for 16-bit, cvtColor and then convertTo 8
// bits, the same work as ours), on one thread and on the pool with the same thread count on
// both sides, in alternating rounds, medians. It ends with one goal line per depth and thread
// setting: OpenCV's time over ours for the slowest code.
//
// LiveRate_SequenceCapture: the rate at which frames reach the live view of the main window
// (in-memory frame source, real acquisition, capture panel and view), in windows without a
// recording interleaved with windows in which a 50-frame memory-mode run records and writes
// its files to a temporary folder. It ends with the goal line for the ratio of the two.
//
//   vyn_bench [--demosaic_only | --no_demosaic] [--benchmark_filter=LiveRate]
#include "acquisition/conversion.h"
#include "acquisition/grab_stream.h"
#include "common/ui_seams.h"
#include "fake_streams.h"
#include "fake_tarsel.h"
#include "features/properties_wnd.h"
#include "figures.h"
#include "gui_support.h"
#include "shell/main_frame.h"
#include "tools/dlg_dev_selector.h"
#include "view/vyn_view.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 2048;

// Argument 0: OpenCV's thread pool as configured (both sides use it); 1: one thread.
struct Threads {
    explicit Threads(const benchmark::State& state) : previous(cv::getNumThreads()) {
        if (state.range(0) == 1) cv::setNumThreads(1);
    }
    ~Threads() { cv::setNumThreads(previous); }
    int previous;
};

void setRate(benchmark::State& state, size_t bytesPerFrame) {
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytesPerFrame));
}

cv::Mat mono12() {
    cv::Mat frame(kSize, kSize, CV_16UC1);
    cv::randu(frame, 0, 4096);
    return frame;
}

void Mono12To8_Vyn(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat frame = mono12();
    std::vector<uint8_t> display(kSize * kSize + 1);
    const vyn::convert::Frame in{frame.data, frame.total() * 2, kSize, kSize, 0x01100005};
    for (auto _ : state) {
        vyn::convert::convertFrame(in, 1, 1, 0, display.data());
        benchmark::DoNotOptimize(display.data());
    }
    setRate(state, frame.total() * 2);
}

void Mono12To8_OpenCvConvertTo(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat frame = mono12();
    cv::Mat display(kSize, kSize, CV_8UC1);
    for (auto _ : state) {
        frame.convertTo(display, CV_8U, 1.0 / 16.0);
        benchmark::DoNotOptimize(display.data);
    }
    setRate(state, frame.total() * 2);
}

void Mono12_Memcpy(benchmark::State& state) {
    const cv::Mat frame = mono12();
    std::vector<uint8_t> copy(frame.total() * 2);
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data, copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    setRate(state, copy.size());
}

// --- Demosaic beside OpenCV -------------------------------------------------------------

constexpr double kDemosaicGoal = 1.30;
constexpr int kDemosaicRounds = 41;
constexpr int kBitsShift = 4; // 12-bit samples in 16-bit words, "Bit Range" bits 4-11

struct DemosaicRow {
    int bits;
    int code;
    bool oneThread;
    double ours = 0, peer = 0, cvtColor16 = 0; // median milliseconds
    double ratio() const { return ours > 0 ? peer / ours : 0; }
};

double millisecondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return spent.count();
}

// Ours and OpenCV on the same mosaic in alternating rounds; each side's median. For 16-bit
// mosaics OpenCV's side is cvtColor and then convertTo 8 bits with the same shift, the work of
// ours; cvtColor alone is timed beside them for information.
void timeDemosaic(DemosaicRow& row) {
    const int previousThreads = cv::getNumThreads();
    if (row.oneThread) cv::setNumThreads(1);
    const bool wide = row.bits == 16;
    cv::Mat mosaic(kSize, kSize, wide ? CV_16UC1 : CV_8UC1);
    cv::randu(mosaic, 0, wide ? (1 << 12) : 256);
    std::vector<uint8_t> display(static_cast<size_t>(kSize) * kSize * 3 + 1);
    cv::Mat wideBgr(kSize, kSize, CV_16UC3), bgr(kSize, kSize, CV_8UC3);
    const auto ours = [&] {
        if (wide)
            vyn::convert::demosaic16(mosaic.ptr<uint16_t>(), display.data(), kSize, kSize, row.code,
                                     kBitsShift);
        else
            vyn::convert::demosaic8(mosaic.ptr<uint8_t>(), display.data(), kSize, kSize, row.code);
        benchmark::DoNotOptimize(display.data());
    };
    const auto peer = [&] {
        if (wide) {
            cv::cvtColor(mosaic, wideBgr, row.code);
            wideBgr.convertTo(bgr, CV_8U, 1.0 / (1 << kBitsShift));
        } else {
            cv::cvtColor(mosaic, bgr, row.code);
        }
        benchmark::DoNotOptimize(bgr.data);
    };
    const auto peerCvtColorOnly = [&] {
        cv::cvtColor(mosaic, wideBgr, row.code);
        benchmark::DoNotOptimize(wideBgr.data);
    };
    for (int warm = 0; warm < 3; ++warm) {
        ours();
        peer();
    }
    std::vector<double> oursMs, peerMs, cvtMs;
    for (int round = 0; round < kDemosaicRounds; ++round) {
        oursMs.push_back(millisecondsOf(ours));
        peerMs.push_back(millisecondsOf(peer));
        if (wide) cvtMs.push_back(millisecondsOf(peerCvtColorOnly));
    }
    row.ours = bench::Median(oursMs);
    row.peer = bench::Median(peerMs);
    row.cvtColor16 = wide ? bench::Median(cvtMs) : 0;
    cv::setNumThreads(previousThreads);
}

const char* bayerName(int code) {
    switch (code) {
    case 46:
        return "BG";
    case 47:
        return "GB";
    case 48:
        return "RG";
    default:
        return "GR";
    }
}

// Every code at both depths, on one thread and on the pool; prints the table and returns the
// goal lines (the lowest ratio over the codes of each depth and thread setting).
std::vector<std::string> demosaicTable() {
    std::vector<DemosaicRow> rows;
    for (const bool oneThread : {true, false})
        for (const int bits : {8, 16})
            for (int code = 46; code <= 49; ++code)
                rows.push_back({bits, code, oneThread});
    for (DemosaicRow& row : rows)
        timeDemosaic(row);

    std::printf("\nDemosaic %d x %d to 8-bit BGR, median of %d interleaved rounds; OpenCV pool: "
                "%d threads\n",
                kSize, kSize, kDemosaicRounds, cv::getNumThreads());
    std::printf("%-10s %-6s %-11s %10s %12s %8s %14s\n", "mosaic", "code", "threads", "ours ms",
                "OpenCV ms", "ratio", "cvtColor16 ms");
    for (const DemosaicRow& row : rows) {
        char extra[32] = "";
        if (row.bits == 16) std::snprintf(extra, sizeof extra, "%.3f", row.cvtColor16);
        std::printf("%-10s %-6s %-11s %10.3f %12.3f %8.2f %14s\n",
                    row.bits == 8 ? "8-bit" : "16-bit", bayerName(row.code),
                    row.oneThread ? "one" : "pool", row.ours, row.peer, row.ratio(), extra);
    }
    std::printf("(16-bit: OpenCV's side is cvtColor then convertTo 8 bits with a shift of %d; "
                "cvtColor16 is cvtColor alone)\n\n",
                kBitsShift);

    std::vector<std::string> goals;
    for (const int bits : {8, 16})
        for (const bool oneThread : {true, false}) {
            double lowest = 1e9;
            for (const DemosaicRow& row : rows)
                if (row.bits == bits && row.oneThread == oneThread)
                    lowest = std::min(lowest, row.ratio());
            goals.push_back(bench::GoalLine("demosaic" + std::to_string(bits) +
                                                (oneThread ? "_one_thread" : "_pool"),
                                            lowest, kDemosaicGoal));
        }
    return goals;
}

// --- Live rate while a sequence capture runs ---------------------------------------------

constexpr int kLiveWidth = 640, kLiveHeight = 480;
constexpr int kLiveRounds = 4;
constexpr double kRecordingGoal = 0.95;
std::optional<double> g_recordingRatio;

// Stands in the view's place as the frame receiver: hands every frame on to the view and
// counts it.
struct ViewCounter {
    vyn::CVynView* view = nullptr;
    std::atomic<uint64_t> frames{0};
    static void frameFunction(HwBuffer* buffer, void* context) {
        auto* counter = static_cast<ViewCounter*>(context);
        vyn::CVynView::frameFunction(buffer, counter->view);
        ++counter->frames;
    }
};

struct Window {
    uint64_t frames = 0;
    double seconds = 0;
    double rate() const { return seconds > 0 ? frames / seconds : 0; }
    Window& operator+=(const Window& other) {
        frames += other.frames;
        seconds += other.seconds;
        return *this;
    }
};

// Frames counted while the event loop runs until `done` holds (at most `limit`).
Window measure(ViewCounter& counter, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
    const uint64_t first = counter.frames;
    const auto start = std::chrono::steady_clock::now();
    vyn::test::waitFor(done, limit);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return {counter.frames - first, spent.count()};
}

void LiveRate_SequenceCapture(benchmark::State& state) {
    using namespace std::chrono_literals;
    vyn::test::ensureApplication();
    vyn::ui::setMessageHandler([](const vyn::ui::MessageRequest&) { return QMessageBox::Ok; });
    vyn::test::FakeTarsel camera;
    camera.devices = {"FakeCam"};
    for (auto [name, value] : {std::pair<const char*, int64_t>{"Width", kLiveWidth},
                               {"Height", kLiveHeight},
                               {"PixelFormat", 0x01080001}}) {
        vyn::test::FakeFeature feature;
        feature.name = name;
        feature.value = value;
        feature.maximum = INT32_MAX;
        camera.add(feature);
    }
    vyn::test::FakeStreams streams;
    streams.width = kLiveWidth;
    streams.height = kLiveHeight;
    streams.framePeriod = 2ms;
    QTemporaryDir folder;

    Window plain, recording;
    for (auto _ : state) {
        auto frame = std::make_unique<vyn::CMainFrame>(camera, 0, nullptr, &streams);
        frame->newDocument();
        vyn::CGrabStream* grab = frame->grabStream();
        auto* panel = qobject_cast<vyn::CDlgDevSelector*>(frame->featurePane()->capturePanel());
        if (!grab || !panel) {
            state.SkipWithError("no acquisition in the main window");
            break;
        }
        grab->setTimings(20ms, 2000ms);
        ViewCounter counter;
        counter.view = frame->liveView();
        panel->folderEdit()->setText(folder.path());
        panel->countsEdit()->setText("50");
        panel->diskBox()->setChecked(false);
        panel->grabButton()->click();
        grab->setViewReceiver(&ViewCounter::frameFunction, &counter);
        measure(
            counter, [] { return false; }, 200ms); // settle

        // A recording window lasts from Sequence Snap until the run's files are written; a
        // plain window until as many frames have come. The order alternates (ABBA), so that a
        // drift of the machine's speed weighs on both alike.
        uint64_t windowFrames = 51;
        const auto recordOnce = [&] {
            panel->snapButton()->click();
            const Window recorded = measure(
                counter, [&] { return panel->snapButton()->isEnabled(); }, 20s);
            windowFrames = std::max<uint64_t>(recorded.frames, 1);
            recording += recorded;
        };
        const auto watchOnce = [&] {
            const uint64_t until = counter.frames + windowFrames;
            plain += measure(
                counter, [&] { return counter.frames >= until; }, 20s);
        };
        for (int round = 0; round < kLiveRounds; ++round) {
            if (round % 2 == 0) {
                recordOnce();
                watchOnce();
            } else {
                watchOnce();
                recordOnce();
            }
        }
        panel->grabButton()->click();
        vyn::test::waitFor([&] { return !grab->isRunning(); }, 10s);
        grab->clearViewReceiver(&counter);
        frame.reset();
    }
    vyn::ui::setMessageHandler({});
    state.counters["live_fps"] = plain.rate();
    state.counters["recording_fps"] = recording.rate();
    state.counters["files"] = static_cast<double>(streams.count("SaveImage"));
    if (plain.rate() > 0) g_recordingRatio = recording.rate() / plain.rate();
}

} // namespace

BENCHMARK(LiveRate_SequenceCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(Mono12To8_Vyn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mono12To8_OpenCvConvertTo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mono12_Memcpy)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // --demosaic_only: the demosaic table and its goals alone; --no_demosaic: without them.
    bool demosaic = true, others = true;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demosaic_only") == 0)
            others = false;
        else if (std::strcmp(argv[i], "--no_demosaic") == 0)
            demosaic = false;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    if (others) benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::vector<std::string> goals = demosaic ? demosaicTable() : std::vector<std::string>{};
    if (g_recordingRatio)
        bench::PrintGoal("recording_live_rate", *g_recordingRatio, kRecordingGoal);
    for (const std::string& goal : goals)
        std::printf("%s\n", goal.c_str());
    return 0;
}
