// Frames per second of the live view's conversions on 2048 x 2048 frames: the 12-to-8-bit
// mono rule and the 8-bit Bayer demosaic, beside OpenCV doing the nearest job (convertTo with a
// scale, cvtColor with the matching Bayer code) and a memcpy of the frame's bytes. Argument 0
// runs with OpenCV's thread pool (which the conversions also use), 1 on one thread.
//
// LiveRate_SequenceCapture: the rate at which frames reach the live view of the main window
// (in-memory frame source, real acquisition, capture panel and view), in windows without a
// recording interleaved with windows in which a 50-frame memory-mode run records and writes
// its files to a temporary folder. It ends with the goal line for the ratio of the two.
//
//   vyn_bench [--benchmark_filter=Demosaic]
#include "acquisition/conversion.h"
#include "acquisition/grab_stream.h"
#include "common/ui_seams.h"
#include "fake_streams.h"
#include "fake_tarsel.h"
#include "features/properties_wnd.h"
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

cv::Mat bayer8() {
    cv::Mat frame(kSize, kSize, CV_8UC1);
    cv::randu(frame, 0, 256);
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

void Demosaic8_Vyn(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat frame = bayer8();
    std::vector<uint8_t> display(kSize * kSize * 3 + 1);
    const vyn::convert::Frame in{frame.data, frame.total(), kSize, kSize, 0x0108000B};
    for (auto _ : state) {
        vyn::convert::convertFrame(in, 3, 48, 0, display.data());
        benchmark::DoNotOptimize(display.data());
    }
    setRate(state, frame.total());
}

void Demosaic8_OpenCvCvtColor(benchmark::State& state) {
    const Threads threads(state);
    const cv::Mat frame = bayer8();
    cv::Mat display(kSize, kSize, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(frame, display, cv::COLOR_BayerRG2BGR);
        benchmark::DoNotOptimize(display.data);
    }
    setRate(state, frame.total());
}

void Demosaic8_Memcpy(benchmark::State& state) {
    const cv::Mat frame = bayer8();
    std::vector<uint8_t> copy(frame.total());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data, copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    setRate(state, copy.size());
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
BENCHMARK(Demosaic8_Vyn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Demosaic8_OpenCvCvtColor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Demosaic8_Memcpy)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_recordingRatio)
        std::printf("goal recording_live_rate: %.3f (target %.2f) %s\n", *g_recordingRatio,
                    kRecordingGoal, *g_recordingRatio >= kRecordingGoal ? "met" : "missed");
    return 0;
}
