#include "acquisition/grab_stream.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "acquisition/conversion.h"
#include "common/camera_log.h"
#include "connection/feature_access.h"

#include <platform/debug.h>

#include <QStringList>
#include <QThread>

#include <algorithm>
#include <new>

namespace vyn {

namespace {

constexpr uint64_t kPopTimeoutMs = 500;
constexpr auto kLoopPause = std::chrono::milliseconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr int kBuffers = 3;
// Lost frames are reported at most once a period, with the count since the last report.
constexpr auto kLossPeriod = std::chrono::milliseconds(1000);

unsigned long handleText(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CWorkerThread

CWorkerThread::CWorkerThread(StreamApi& streams, HwStream* stream,
                             std::shared_ptr<FrameReceivers> receivers)
    : state_(std::make_shared<State>()) {
    state_->streams = &streams;
    state_->stream = stream;
    state_->receivers = std::move(receivers);
}

CWorkerThread::~CWorkerThread() {
    if (thread_.joinable()) {
        state_->running = false;
        if (state_->abandoned)
            thread_.detach();
        else
            thread_.join();
    }
}

void CWorkerThread::start() {
    state_->running = true;
    thread_ = std::thread(&CWorkerThread::run, state_);
}

bool CWorkerThread::waitEnded(std::chrono::milliseconds limit) {
    tarsel::MutexLocker lock(state_->endLock);
    return state_->endSignal.wait_for(lock, limit, [this] { return state_->ended.load(); });
}

void CWorkerThread::abandon() {
    state_->abandoned = true;
    state_->running = false;
    if (thread_.joinable()) thread_.detach();
}

void CWorkerThread::run(std::shared_ptr<State> state) {
    StreamApi& streams = *state->streams;
    FrameReceivers& receivers = *state->receivers;
    bool delivering = false;
    while (state->running) {
        const auto popped = std::chrono::steady_clock::now();
        HwBuffer* buffer = streams.bufferPop(state->stream, kPopTimeoutMs);
        if (buffer) {
            delivering = true;
            state->frames.fetch_add(1, std::memory_order_relaxed);
            state->bytes.fetch_add(state->frameBytes, std::memory_order_relaxed);
        } else if (delivering && state->running &&
                   std::chrono::steady_clock::now() - popped >=
                       std::chrono::milliseconds(kPopTimeoutMs)) {
            // Only a pop that waited its whole limit is a pause; an early empty answer is not.
            ++state->gaps;
            delivering = false;
        }
        if (buffer) {
            {
                tarsel::MutexLocker lock(receivers.paneLock);
                if (receivers.paneCallback) receivers.paneCallback(buffer, receivers.paneContext);
            }
            {
                tarsel::MutexLocker lock(receivers.viewLock);
                if (receivers.viewCallback) receivers.viewCallback(buffer, receivers.viewContext);
            }
            // Given up on while a receiver held it: the stream is no longer ours to touch.
            if (state->abandoned) break;
            streams.bufferPush(state->stream, buffer);
        }
        std::this_thread::sleep_for(kLoopPause);
    }
    tarsel::MutexLocker lock(state->endLock);
    state->ended = true;
    state->endSignal.notify_all();
}

// ---------------------------------------------------------------------------------------------
// CGrabStream

CGrabStream::CGrabStream(StreamApi& streams, TarselApi& api, HwDevice* device, QObject* parent)
    : QObject(parent), streams_(streams), api_(api), device_(device) {
    stepTimer_.setSingleShot(true);
    connect(&stepTimer_, &QTimer::timeout, this, &CGrabStream::runSteps);
    lossTimer_.setInterval(kLossPeriod);
    connect(&lossTimer_, &QTimer::timeout, this, &CGrabStream::reportLosses);
}

CGrabStream::~CGrabStream() {
    destroying_ = true;
    deleteStreamNow();
    // An abandoned worker may still be inside a receiver; these wait for it to return.
    setPaneReceiver(nullptr, nullptr);
    setViewReceiver(nullptr, nullptr);
}

int64_t CGrabStream::payloadSize(TarselApi& api, HwDevice* device) {
    FeatureAccess access(api);
    HwFeature* feature = nullptr;
    int64_t value = 0;
    if (api.getFeature(device, &feature, "PayloadSize") == 0 && feature &&
        access.readInt64(feature, TARSEL_PROP_VALUE, &value) == 0 && value > 0)
        return value;

    int64_t width = 0, height = 0;
    HwFeature* widthFeature = nullptr;
    HwFeature* heightFeature = nullptr;
    if (api.getFeature(device, &widthFeature, "Width") != 0 || !widthFeature ||
        access.readInt64(widthFeature, TARSEL_PROP_VALUE, &width) != 0)
        return 0;
    if (api.getFeature(device, &heightFeature, "Height") != 0 || !heightFeature ||
        access.readInt64(heightFeature, TARSEL_PROP_VALUE, &height) != 0)
        return 0;
    std::optional<uint64_t> format;
    HwFeature* formatFeature = nullptr;
    int64_t formatValue = 0;
    if (api.getFeature(device, &formatFeature, "PixelFormat") == 0 && formatFeature &&
        access.readInt64(formatFeature, TARSEL_PROP_ENUM_INT_VALUE, &formatValue) == 0)
        format = static_cast<uint64_t>(formatValue);
    return convert::fallbackPayload(width, height, format).value_or(0);
}

bool CGrabStream::setDevice(HwDevice* device) {
    if (stream_ || worker_ || stopping()) return false;
    device_ = device;
    return true;
}

void CGrabStream::deleteStaleStream() {
    // After a failed run the stream still holds our buffers: it goes first, then the memory.
    streams_.streamStop(stream_);
    streams_.streamDelete(stream_);
    stream_ = nullptr;
    releaseMemory();
}

int CGrabStream::start() {
    if (stopping()) return GC_ERR_RESOURCE_IN_USE;
    if (worker_) return GC_ERR_RESOURCE_IN_USE;
    if (stream_) deleteStaleStream();

    stream_ = streams_.streamNew(nullptr, nullptr, device_);
    if (!stream_) {
        platform::DebugOutput("Stream not initialized\n");
        return GC_ERR_NOT_INITIALIZED;
    }

    payload_ = payloadSize(api_, device_);
    bufferCount_ = 0;
    memoryBytes_ = 0;
    if (payload_ > 0 && payload_ < INT32_MAX) {
        memoryBytes_ = static_cast<size_t>(payload_) + 1;
        for (int i = 0; i < kBuffers; ++i) {
            memory_[i].reset();
            memory_[i].reset(new (std::nothrow) uint8_t[memoryBytes_]);
            if (!memory_[i]) break;
            if (HwBuffer* buffer =
                    streams_.bufferNew(static_cast<int>(payload_), memory_[i].get())) {
                streams_.bufferPush(stream_, buffer);
                ++bufferCount_;
            }
        }
    }
    if (bufferCount_ == 0) {
        platform::DebugOutput("buffer too smallL\n");
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    platform::DebugPrintf(
        "malloc counts:%d, payloadsize:%d, hstream:%08lx\xef\xbc\x8c pthdGrab=%08lx\n",
        bufferCount_, static_cast<int>(payload_), handleText(stream_), handleText(worker_.get()));

    noCounters_ = 0;
    reportedIncomplete_ = reportedOverruns_ = reportedLostFrames_ = reportedGaps_ = 0;
    const int rc = streams_.streamRun(stream_);
    if (rc >= 0 && !worker_) {
        emit runStarting();
        worker_ = std::make_unique<CWorkerThread>(streams_, stream_, receivers_);
        worker_->setFrameBytes(static_cast<uint64_t>(std::max<int64_t>(payload_, 0)));
        samples_.clear();
        worker_->start();
        lossTimer_.start();
        emit stateChanged();
    }
    return rc;
}

void CGrabStream::releaseMemory() {
    for (auto& block : memory_)
        block.reset();
    bufferCount_ = 0;
}

void CGrabStream::queueStopAcquisition() {
    // The worker: its running flag cleared, then up to the bound for it to end.
    steps_.push_back([this]() -> std::optional<std::chrono::milliseconds> {
        if (!worker_) return std::chrono::milliseconds(0);
        if (worker_->isRunning()) {
            worker_->requestStop();
            stepStarted_ = std::chrono::steady_clock::now();
        }
        if (!worker_->hasEnded()) {
            if (std::chrono::steady_clock::now() - stepStarted_ < workerLimit_) return std::nullopt;
            // It may be inside a receiver with one of our buffers: nothing it can reach is
            // freed or stopped under it. Its stream and memory are given up for good.
            platform::DebugOutput("acquisition worker did not end; its stream is left alone\n");
            worker_->abandon();
            worker_.reset();
            for (auto& block : memory_) {
                [[maybe_unused]] void* given = block.release();
#if defined(__SANITIZE_ADDRESS__)
                __lsan_ignore_object(given); // given up on purpose, not lost
#endif
            }
            bufferCount_ = 0;
            stream_ = nullptr;
            return std::chrono::milliseconds(0);
        }
        worker_.reset();
        return std::chrono::milliseconds(0);
    });
    steps_.push_back([this]() -> std::optional<std::chrono::milliseconds> {
        if (!stream_) return std::chrono::milliseconds(0);
        streams_.streamStop(stream_);
        return settle_;
    });
    steps_.push_back([this]() -> std::optional<std::chrono::milliseconds> {
        // The stream destroyed its buffer records at the stop.
        if (stream_) releaseMemory();
        return std::chrono::milliseconds(0);
    });
}

void CGrabStream::queueDeleteStream() {
    queueStopAcquisition();
    steps_.push_back([this]() -> std::optional<std::chrono::milliseconds> {
        return stream_ ? settle_ : std::chrono::milliseconds(0);
    });
    steps_.push_back([this]() -> std::optional<std::chrono::milliseconds> {
        if (stream_) streams_.streamDelete(stream_);
        stream_ = nullptr;
        return std::chrono::milliseconds(0);
    });
}

void CGrabStream::stopAndDelete(std::function<void()> done) {
    if (done) stopDone_.push_back(std::move(done));
    if (stopping()) return;
    lossTimer_.stop();
    queueStopAcquisition();
    queueDeleteStream();
    stepStarted_ = std::chrono::steady_clock::now();
    emit stateChanged();
    runSteps();
}

void CGrabStream::runSteps() {
    while (!steps_.empty()) {
        const std::optional<std::chrono::milliseconds> pause = steps_.front()();
        if (!pause) {
            stepTimer_.start(kPollInterval);
            return;
        }
        steps_.erase(steps_.begin());
        if (pause->count() > 0 && !steps_.empty()) {
            stepTimer_.start(*pause);
            return;
        }
    }
    finishSteps();
}

void CGrabStream::finishSteps() {
    std::vector<std::function<void()>> done;
    done.swap(stopDone_);
    if (!destroying_) emit stateChanged();
    for (auto& callback : done)
        callback();
}

void CGrabStream::deleteStreamNow() {
    stepTimer_.stop();
    lossTimer_.stop();
    const bool pending = stopping();
    if (!pending) {
        if (!stream_ && !worker_) return;
        queueDeleteStream();
        stepStarted_ = std::chrono::steady_clock::now();
    }
    while (!steps_.empty()) {
        std::optional<std::chrono::milliseconds> pause = steps_.front()();
        if (!pause) {
            if (worker_) worker_->waitEnded(kPollInterval);
            continue;
        }
        steps_.erase(steps_.begin());
        if (pause->count() > 0 && !steps_.empty()) std::this_thread::sleep_for(*pause);
    }
    finishSteps();
}

int CGrabStream::statistics(TarselStreamStatistics* out) const {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!out || !stream_ || !workerRunning() || stopping()) return GC_ERR_NOT_INITIALIZED;
    // The answer holds for the whole stream.
    if (noCounters_) return noCounters_;
    const int rc = streams_.streamGetStatistics(stream_, out);
    if (rc == GC_ERR_NOT_IMPLEMENTED) noCounters_ = rc;
    return rc;
}

CGrabStream::Delivery CGrabStream::delivery() {
    Q_ASSERT(QThread::currentThread() == thread());
    Delivery out;
    if (!worker_) return out;
    out.frames = worker_->frames();
    const Sample now{std::chrono::steady_clock::now(), worker_->bytes()};
    // The base is the newest sample at least a second old, else the oldest there is.
    while (samples_.size() > 1 && now.at - samples_[1].at >= std::chrono::seconds(1))
        samples_.pop_front();
    if (!samples_.empty()) {
        const Sample& base = samples_.front();
        const double seconds = std::chrono::duration<double>(now.at - base.at).count();
        if (seconds > 0 && now.bytes >= base.bytes)
            out.megabytesPerSecond = static_cast<double>(now.bytes - base.bytes) / 1e6 / seconds;
    }
    samples_.push_back(now);
    return out;
}

QString CGrabStream::lossText(uint64_t incomplete, uint64_t overruns, uint64_t lostFrames,
                              uint64_t gaps) {
    QStringList lost;
    if (incomplete) lost << QString("%1 incomplete").arg(incomplete);
    if (overruns) lost << QString("%1 dropped without a free buffer").arg(overruns);
    if (lostFrames) lost << QString("%1 never came").arg(lostFrames);
    QStringList parts;
    if (!lost.isEmpty()) parts << "Frames lost: " + lost.join(", ");
    // A long exposure pauses too, so a pause is told as what it is, not as a loss.
    if (gaps)
        parts << QString("No frame came for %1 ms (%2 %3)")
                     .arg(kPopTimeoutMs)
                     .arg(gaps)
                     .arg(gaps == 1 ? "time" : "times");
    return parts.join("; ");
}

void CGrabStream::reportLosses() {
    if (!workerRunning() || stopping()) return;
    uint64_t incomplete = reportedIncomplete_, overruns = reportedOverruns_,
             lostFrames = reportedLostFrames_;
    TarselStreamStatistics counters{};
    if (statistics(&counters) == 0) {
        incomplete = counters.incomplete;
        overruns = counters.overruns;
        lostFrames = counters.lostFrames;
    }
    const uint64_t gaps = worker_->gaps();
    // A stream's counters only grow; one that starts again from 0 is taken at its word.
    const auto since = [](uint64_t now, uint64_t before) {
        return now >= before ? now - before : now;
    };
    const QString text =
        lossText(since(incomplete, reportedIncomplete_), since(overruns, reportedOverruns_),
                 since(lostFrames, reportedLostFrames_), gaps - reportedGaps_);
    reportedIncomplete_ = incomplete;
    reportedOverruns_ = overruns;
    reportedLostFrames_ = lostFrames;
    reportedGaps_ = gaps;
    if (!text.isEmpty()) CameraLog::post(text);
}

void CGrabStream::setPaneReceiver(FrameCallback callback, void* context) {
    tarsel::MutexLocker lock(receivers_->paneLock);
    receivers_->paneCallback = callback;
    receivers_->paneContext = context;
}

void CGrabStream::setViewReceiver(FrameCallback callback, void* context) {
    tarsel::MutexLocker lock(receivers_->viewLock);
    receivers_->viewCallback = callback;
    receivers_->viewContext = context;
}

void CGrabStream::clearViewReceiver(void* context) {
    tarsel::MutexLocker lock(receivers_->viewLock);
    if (receivers_->viewContext != context) return;
    receivers_->viewCallback = nullptr;
    receivers_->viewContext = nullptr;
}

void CGrabStream::setTimings(std::chrono::milliseconds settle,
                             std::chrono::milliseconds workerLimit) {
    settle_ = settle;
    workerLimit_ = workerLimit;
}

} // namespace vyn
