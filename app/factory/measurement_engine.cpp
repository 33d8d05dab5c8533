// measurement_engine.cpp - the engine thread, the hand-off of frames and the measurement of
// each kind of run.
#include "factory/measurement_engine.h"

#include "factory/pe_statistics.h"

#include <defect_mask.h>
#include <platform/debug.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <utility>

namespace vyn {

// The frames' 16-bit samples are little-endian and are measured in place.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr const char* kNoMemory = "Not enough memory for the run.";

// DSNU statistics end with 2, PRNU statistics with 3; every other run with its mode.
int completionCode(RunMode mode) {
    switch (mode) {
    case RunMode::DsnuStatistics:
        return 2;
    case RunMode::PrnuStatistics:
        return 3;
    default:
        return static_cast<int>(mode);
    }
}

bool isStatistics(RunMode mode) {
    return mode == RunMode::DsnuStatistics || mode == RunMode::PrnuStatistics;
}

bool isDefectRun(RunMode mode) {
    return mode == RunMode::LightField || mode == RunMode::DarkField ||
           mode == RunMode::DefectStatistics;
}

// Effective bits per sample of a PFNC code; a bare 8 stands for Mono8.
int sampleBits(uint64_t format) {
    return format == 8 ? 8 : static_cast<int>((format >> 16) & 0xFF);
}

cv::Mat wrap(const MeasurementEngine::Frame& frame) {
    return cv::Mat(frame.height, frame.width, frame.sampleBytes == 1 ? CV_8UC1 : CV_16UC1,
                   const_cast<uint8_t*>(frame.bytes.data()));
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Opens, appends and closes, so the file can be read at any time during the run.
bool appendText(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

double populationDeviation(const std::vector<double>& values) {
    if (values.size() < 2) return 0.0;
    const double n = static_cast<double>(values.size());
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
    double squares = 0.0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    return std::sqrt(squares / n);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One run, on the engine thread only. Each operation returns the run's result once it has
// ended (finished or failed), nothing while it goes on.

class MeasurementEngine::Run {
public:
    Run(const FeatureAccess& access, RunPlan plan, int settleFrames, int framesPerStep)
        : access_(access), plan_(std::move(plan)), settleFrames_(settleFrames),
          framesPerStep_(plan_.mode == RunMode::Photoelectric ? 1 : framesPerStep) {}

    // Allocates the results and sets every axis to its start value.
    std::optional<RunResult> start();
    std::optional<RunResult> take(const Frame& frame);
    // Drops the step being measured; it is measured again after settling.
    void restartStep() {
        averaged_ = 0;
        settleLeft_ = settleFrames_;
    }
    RunResult failure(std::string error) const {
        RunResult result;
        result.mode = plan_.mode;
        result.code = 0;
        result.error = std::move(error);
        return result;
    }

private:
    // Writes the axes `indices` (those with a feature) to the camera; sets `wrote` when any was.
    std::optional<RunResult> writeAxes(const std::vector<size_t>& indices, bool* wrote);
    std::optional<RunResult> nextStep();
    std::optional<RunResult> photoelectric(const cv::Mat& image);
    void storeLine(const cv::Mat& average);
    void addDefects(const cv::Mat& average);
    RunResult done();

    const FeatureAccess& access_;
    RunPlan plan_;
    const int settleFrames_;
    const int framesPerStep_;
    int64_t steps_ = 1;
    int64_t step_ = 0;
    int settleLeft_ = 0;
    int averaged_ = 0;
    cv::Mat sum_; // CV_64F, the frames of the step so far
    bool haveGeometry_ = false;
    int width_ = 0, height_ = 0, sampleBytes_ = 1;
    std::vector<uint8_t> statistics_;
    std::vector<uint32_t> defects_; // ascending, without duplicates
    std::vector<double> means_;
    std::vector<uint16_t> peAccumulator_;
};

std::optional<RunResult> MeasurementEngine::Run::start() {
    // The sweep starts from its first step whatever position it was handed over at.
    std::vector<PeriodAxis> axes = plan_.sweep.axes();
    plan_.sweep.arm(std::move(axes));
    // A sweep of no steps (a camera with a single channel) is one step at the current settings.
    const int64_t total = plan_.sweep.total();
    steps_ = total > 0 ? total : 1;
    // The temporal variance of a point needs two images at least.
    if (plan_.mode == RunMode::Photoelectric && plan_.imagesPerPoint < 2)
        return failure("A photoelectric run needs at least two images per point.");
    if (isStatistics(plan_.mode))
        statistics_.assign(static_cast<size_t>(std::max(plan_.statisticsBytes, 0)), 0);
    settleLeft_ = settleFrames_;
    if (total <= 0) return std::nullopt;
    std::vector<size_t> all(plan_.sweep.axes().size());
    std::iota(all.begin(), all.end(), size_t{0});
    bool wrote = false;
    return writeAxes(all, &wrote);
}

std::optional<RunResult> MeasurementEngine::Run::writeAxes(const std::vector<size_t>& indices,
                                                           bool* wrote) {
    for (size_t index : indices) {
        const PeriodAxis& axis = plan_.sweep.axes()[index];
        if (axis.feature.empty()) continue;
        HwFeature* feature =
            access_.find(axis.device ? axis.device : plan_.device, axis.feature.c_str());
        const bool real = axis.feature == "ExposureTime" && plan_.exposureType == 5;
        int status = GC_ERR_NOT_AVAILABLE;
        if (feature)
            status = real ? access_.writeDouble(feature, static_cast<double>(axis.current))
                          : access_.writeInt64(feature, axis.current);
        if (status != 0)
            return failure("Could not set " + axis.feature + " to " + std::to_string(axis.current) +
                           ".");
        *wrote = true;
    }
    return std::nullopt;
}

std::optional<RunResult> MeasurementEngine::Run::take(const Frame& frame) {
    if (!haveGeometry_) {
        if (frame.bits > 16)
            return failure(
                platform::Format("Frames of %d bits per pixel cannot be measured.", frame.bits));
        haveGeometry_ = true;
        width_ = frame.width;
        height_ = frame.height;
        sampleBytes_ = frame.sampleBytes;
    } else if (frame.width != width_ || frame.height != height_ ||
               frame.sampleBytes != sampleBytes_) {
        return failure(platform::Format(
            "The frame size changed during the run (%dx%d with %d-byte samples, then %dx%d "
            "with %d-byte samples).",
            width_, height_, sampleBytes_, frame.width, frame.height, frame.sampleBytes));
    }
    if (settleLeft_ > 0) {
        --settleLeft_;
        return std::nullopt;
    }

    const cv::Mat image = wrap(frame);
    if (plan_.mode == RunMode::Photoelectric) return photoelectric(image);

    if (averaged_ == 0) sum_ = cv::Mat::zeros(height_, width_, CV_64FC1);
    cv::accumulate(image, sum_);
    if (++averaged_ < framesPerStep_) return std::nullopt;
    cv::Mat average;
    sum_.convertTo(average, CV_64F, 1.0 / averaged_);
    averaged_ = 0;

    if (isStatistics(plan_.mode))
        storeLine(average);
    else if (isDefectRun(plan_.mode))
        addDefects(average);
    else if (plan_.mode == RunMode::ChannelTest)
        means_.push_back(cv::mean(average)[0]);
    return nextStep();
}

std::optional<RunResult> MeasurementEngine::Run::nextStep() {
    if (++step_ >= steps_) return done();
    bool wrote = false;
    if (auto failed = writeAxes(plan_.sweep.advance(), &wrote)) return failed;
    // Frames already on their way show the old settings; the images within one point of a
    // photoelectric series change nothing on the camera and follow one another directly.
    settleLeft_ = wrote ? settleFrames_ : 0;
    return std::nullopt;
}

// One statistics line at step * lineBytes: Row, the mean of each column over the rows; Col,
// the mean of each row over the columns; Frame, every pixel. Rounded and saturated to the
// line's samples; a short line leaves the rest 0, a long one is cut.
void MeasurementEngine::Run::storeLine(const cv::Mat& average) {
    cv::Mat line;
    switch (plan_.lineMode) {
    case LineMode::Row:
        cv::reduce(average, line, 0, cv::REDUCE_AVG, CV_64F);
        break;
    case LineMode::Col:
        cv::reduce(average, line, 1, cv::REDUCE_AVG, CV_64F);
        break;
    case LineMode::Frame:
        line = average;
        break;
    }
    if (plan_.lineBytes <= 0) return;
    const size_t offset = static_cast<size_t>(step_) * static_cast<size_t>(plan_.lineBytes);
    if (offset >= statistics_.size()) return;
    const size_t bytesPerSample = plan_.bytesPerPixel == 2 ? 2 : 1;
    const long maxValue = bytesPerSample == 1 ? 0xFF : 0xFFFF;
    const size_t room = std::min(static_cast<size_t>(plan_.lineBytes), statistics_.size() - offset);
    const size_t count = std::min(line.total(), room / bytesPerSample);
    const double* values = line.ptr<double>();
    uint8_t* out = statistics_.data() + offset;
    for (size_t i = 0; i < count; ++i) {
        const long v = std::clamp(std::lround(values[i]), 0L, maxValue);
        out[i * bytesPerSample] = static_cast<uint8_t>(v & 0xFF);
        if (bytesPerSample == 2) out[i * bytesPerSample + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// Light field (and each step of the defect statistics): the defect mask of the averaged
// image. Dark field: every pixel above the dark level, except (0, 0), whose position word 0
// would read as an empty entry.
void MeasurementEngine::Run::addDefects(const cv::Mat& average) {
    cv::Mat image;
    average.convertTo(image, sampleBytes_ == 1 ? CV_8U : CV_16U);
    std::vector<uint32_t> found;
    if (plan_.mode == RunMode::DarkField) {
        cv::Mat above;
        cv::compare(image, cv::Scalar(plan_.darkValue), above, cv::CMP_GT);
        above.at<uint8_t>(0, 0) = 0;
        image = above;
    } else {
        image = jx::BuildDefectMask(image, plan_.dpcPercent);
    }
    found.reserve(static_cast<size_t>(cv::countNonZero(image)));
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* row = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x)
            if (row[x])
                found.push_back(defectPosition(static_cast<uint32_t>(y), static_cast<uint32_t>(x)));
    }
    std::sort(found.begin(), found.end());
    std::vector<uint32_t> merged;
    merged.reserve(defects_.size() + found.size());
    std::set_union(defects_.begin(), defects_.end(), found.begin(), found.end(),
                   std::back_inserter(merged));
    defects_.swap(merged);
}

// One image per step, no averaging: kept as a TIFF when asked, added to the point's
// statistics, whose result line goes into the result file once the point is complete.
std::optional<RunResult> MeasurementEngine::Run::photoelectric(const cv::Mat& image) {
    const int number = static_cast<int>(step_);
    if (plan_.saveImages) {
        const std::string path = plan_.peFolder + peImageName(plan_.lightField, number);
        bool saved = false;
        try {
            saved = cv::imwrite(path, image);
        } catch (const cv::Exception&) {
            saved = false;
        }
        if (!saved) return failure("Could not save the image " + path + ".");
    }
    cv::Mat image16 = image;
    if (image.depth() != CV_16U) image.convertTo(image16, CV_16U);
    if (peAccumulator_.empty()) {
        const size_t samples = peAccumulatorSamples(image16, plan_.imagesPerPoint);
        if (samples == SIZE_MAX) return failure(kNoMemory);
        peAccumulator_.assign(samples, 0);
    }
    const std::string line = computePointStatistics(
        image16, peAccumulator_, number, plan_.imagesPerPoint, folderOf(plan_.resultFile));
    if (!line.empty() && !appendText(plan_.resultFile, line))
        return failure("Could not write the result file " + plan_.resultFile + ".");
    return nextStep();
}

RunResult MeasurementEngine::Run::done() {
    RunResult result;
    result.mode = plan_.mode;
    result.code = completionCode(plan_.mode);
    if (isStatistics(plan_.mode)) result.statistics = std::move(statistics_);
    if (isDefectRun(plan_.mode)) {
        result.defectsFound = static_cast<int64_t>(defects_.size());
        const size_t kept = std::min(defects_.size(), kDefectEntries);
        result.defects.assign(defects_.begin(), defects_.begin() + static_cast<ptrdiff_t>(kept));
    }
    if (plan_.mode == RunMode::ChannelTest) result.value = populationDeviation(means_);
    return result;
}

// ---------------------------------------------------------------------------------------------
// The engine

MeasurementEngine::MeasurementEngine(TarselApi& api, StreamApi& streams)
    : access_(api), streams_(streams), thread_([this] { threadMain(); }) {}

MeasurementEngine::~MeasurementEngine() {
    shutdown();
}

void MeasurementEngine::shutdown() {
    {
        tarsel::MutexLocker lock(lock_);
        quit_ = true;
        wantFrames_ = false;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void MeasurementEngine::arm(RunPlan plan) {
    if (plan.mode == RunMode::Idle) {
        cancel();
        return;
    }
    uint64_t generation = 0;
    {
        tarsel::MutexLocker lock(receiverLock_);
        generation = ++generation_;
    }
    {
        tarsel::MutexLocker lock(lock_);
        if (quit_) return; // shut down: nothing runs any more
        planDevice_ = plan.device;
        device_ = plan.device;
        pendingPlan_ = Pending{std::move(plan), generation};
        slotFull_ = false; // a frame meant for the run replaced
        slotOutOfMemory_ = false;
        stopPending_ = false;
        framesTaken_ = 0;
        wantFrames_ = true;
    }
    wake_.notify_one();
}

void MeasurementEngine::cancel() {
    {
        tarsel::MutexLocker lock(receiverLock_);
        ++generation_;
    }
    {
        tarsel::MutexLocker lock(lock_);
        pendingPlan_.reset();
        cancelPending_ = true;
        runActive_ = false;
        slotFull_ = false;
        wantFrames_ = false;
    }
    wake_.notify_one();
}

void MeasurementEngine::setReceiver(Receiver receiver) {
    tarsel::MutexLocker lock(receiverLock_);
    receiver_ = std::move(receiver);
}

void MeasurementEngine::setTiming(int settleFrames, int framesPerStep) {
    tarsel::MutexLocker lock(lock_);
    settleFrames_ = std::max(settleFrames, 0);
    framesPerStep_ = std::max(framesPerStep, 1);
}

bool MeasurementEngine::busy() const {
    tarsel::MutexLocker lock(lock_);
    return pendingPlan_.has_value() || runActive_;
}

void MeasurementEngine::acquisitionChanged(bool running) {
    if (running) return; // frames simply come back; the run settles on them first
    {
        tarsel::MutexLocker lock(lock_);
        stopPending_ = true;
        slotFull_ = false;
    }
    wake_.notify_one();
}

bool MeasurementEngine::frame(HwBuffer* buffer, HwDevice* device) {
    if (!buffer || !wantFrames_.load() || device != device_.load()) return false;
    const uint64_t width = streams_.bufferInfo(buffer, TARSEL_BUFFER_INFO_WIDTH);
    const uint64_t height = streams_.bufferInfo(buffer, TARSEL_BUFFER_INFO_HEIGHT);
    const uint64_t format = streams_.bufferInfo(buffer, TARSEL_BUFFER_INFO_PIXEL_FORMAT);
    size_t size = 0;
    const void* data = streams_.bufferData(buffer, &size);
    const int bits = sampleBits(format);
    const uint64_t sampleBytes = bits <= 8 ? 1 : 2;
    // A size that does not fit the data given is no frame to copy.
    if (!data || width == 0 || height == 0 || width > INT_MAX || height > INT_MAX ||
        width > size / sampleBytes / height)
        return false;
    const size_t bytes = static_cast<size_t>(width * height * sampleBytes);

    if (!lock_.try_lock()) return false;
    bool taken = false;
    if (wantFrames_.load() && device == planDevice_) {
        try {
            slot_.bytes.resize(bytes);
            std::memcpy(slot_.bytes.data(), data, bytes);
            slot_.width = static_cast<int>(width);
            slot_.height = static_cast<int>(height);
            slot_.bits = bits;
            slot_.sampleBytes = static_cast<int>(sampleBytes);
            slotFull_ = true;
            taken = true;
        } catch (const std::bad_alloc&) {
            slotFull_ = false;
            slotOutOfMemory_ = true;
        }
    }
    lock_.unlock();
    wake_.notify_one();
    return taken;
}

void MeasurementEngine::finish(RunResult result, uint64_t generation) {
    {
        tarsel::MutexLocker lock(lock_);
        if (!pendingPlan_) {
            runActive_ = false;
            wantFrames_ = false;
        }
    }
    tarsel::MutexLocker lock(receiverLock_);
    if (generation_.load() == generation && receiver_) receiver_(std::move(result));
}

namespace {

// Runs one step of a run; what it throws ends the run with a clear error.
template <typename Step>
std::optional<RunResult> guarded(const std::function<RunResult(std::string)>& failure,
                                 Step&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return failure(kNoMemory);
    } catch (const cv::Exception& error) {
        if (error.code == cv::Error::StsNoMem) return failure(kNoMemory);
        return failure(std::string("The measurement failed: ") + error.what());
    } catch (const std::exception& error) {
        return failure(std::string("The measurement failed: ") + error.what());
    }
}

} // namespace

void MeasurementEngine::threadMain() {
    std::unique_ptr<Run> run;
    uint64_t runGeneration = 0;
    Frame work; // swapped with the slot, so neither side allocates once both have grown
    for (;;) {
        std::optional<Pending> plan;
        bool cancelled = false, stopped = false, haveFrame = false, outOfMemory = false;
        int settleFrames = 0, framesPerStep = 1;
        {
            tarsel::MutexLocker lock(lock_);
            while (!quit_ && !pendingPlan_ && !cancelPending_ && !stopPending_ && !slotFull_ &&
                   !slotOutOfMemory_)
                wake_.wait(lock);
            if (quit_) return;
            cancelled = std::exchange(cancelPending_, false);
            if (pendingPlan_) {
                plan = std::move(pendingPlan_);
                pendingPlan_.reset();
                runActive_ = true;
            }
            stopped = std::exchange(stopPending_, false);
            outOfMemory = std::exchange(slotOutOfMemory_, false);
            if (slotFull_) {
                std::swap(work, slot_);
                slotFull_ = false;
                haveFrame = runActive_;
                if (haveFrame) ++framesTaken_;
            }
            settleFrames = settleFrames_;
            framesPerStep = framesPerStep_;
        }

        if (cancelled) run.reset();
        if (plan) {
            run =
                std::make_unique<Run>(access_, std::move(plan->plan), settleFrames, framesPerStep);
            runGeneration = plan->generation;
            Run& current = *run;
            auto failure = [&current](std::string error) {
                return current.failure(std::move(error));
            };
            if (auto ended = guarded(failure, [&current] { return current.start(); })) {
                run.reset();
                finish(std::move(*ended), runGeneration);
                continue; // a frame taken with it belonged to the failed run
            }
        }
        if (!run) continue;
        if (stopped) run->restartStep();
        std::optional<RunResult> ended;
        Run& current = *run;
        auto failure = [&current](std::string error) { return current.failure(std::move(error)); };
        if (outOfMemory)
            ended = failure(kNoMemory);
        else if (haveFrame)
            ended = guarded(failure, [&current, &work] { return current.take(work); });
        if (ended) {
            run.reset();
            finish(std::move(*ended), runGeneration);
        }
    }
}

} // namespace vyn
