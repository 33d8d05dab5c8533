// grab_stream.h - acquisition on the open device: the stream, its three buffers and the
// worker that hands every frame to the feature pane and then to the live view.
#ifndef VYN_ACQUISITION_GRAB_STREAM_H
#define VYN_ACQUISITION_GRAB_STREAM_H

#include "acquisition/stream_api.h"
#include "features/acquisition_control.h"

#include <hwthread.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vyn {

class TarselApi;

// A frame receiver: called on the acquisition worker with the popped buffer. Whatever it
// keeps of the frame it copies; the buffer is queued again once it returns.
using FrameCallback = void (*)(HwBuffer* buffer, void* context);

// The receivers of one acquisition record, shared with its workers so that a worker never
// calls a receiver that has been removed: each slot's lock is held while its callback runs,
// so removing a receiver waits for a call in progress.
struct FrameReceivers {
    tarsel::Mutex paneLock;
    FrameCallback paneCallback TARSEL_GUARDED_BY(paneLock) = nullptr;
    void* paneContext TARSEL_GUARDED_BY(paneLock) = nullptr;
    tarsel::Mutex viewLock;
    FrameCallback viewCallback TARSEL_GUARDED_BY(viewLock) = nullptr;
    void* viewContext TARSEL_GUARDED_BY(viewLock) = nullptr;
};

// The acquisition worker: pops with a 500 ms limit, calls the receivers, queues the buffer
// again and pauses 10 ms, while its running flag is set.
class CWorkerThread {
public:
    CWorkerThread(StreamApi& streams, HwStream* stream, std::shared_ptr<FrameReceivers> receivers);
    // Joins an ended thread; a thread that was abandoned keeps running on its own state.
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    void start();
    bool isRunning() const { return state_->running.load(); }
    void requestStop() { state_->running = false; }
    bool hasEnded() const { return state_->ended.load(); }
    // Pauses in delivery: pops that waited their whole limit right after a frame had come. A
    // pause counts once however long it lasts, and a stream that waits for its first frame
    // (a triggered camera) counts none.
    uint64_t gaps() const { return state_->gaps.load(); }
    // Frames the worker received and their bytes (`frameBytes` each); read from any thread.
    void setFrameBytes(uint64_t bytes) { state_->frameBytes = bytes; }
    uint64_t frames() const { return state_->frames.load(std::memory_order_relaxed); }
    uint64_t bytes() const { return state_->bytes.load(std::memory_order_relaxed); }
    // Waits up to `limit` for the thread to end; true when it has.
    bool waitEnded(std::chrono::milliseconds limit);
    // Gives up on a thread that did not end in time: it is detached and never touches the
    // stream again once its current call returns; its state lives until it ends.
    void abandon();
    bool abandoned() const { return state_->abandoned.load(); }

private:
    struct State {
        StreamApi* streams = nullptr;
        HwStream* stream = nullptr;
        std::shared_ptr<FrameReceivers> receivers;
        std::atomic<bool> running{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> abandoned{false};
        std::atomic<uint64_t> gaps{0};
        uint64_t frameBytes = 0; // set before the thread starts
        std::atomic<uint64_t> frames{0};
        std::atomic<uint64_t> bytes{0};
        tarsel::Mutex endLock; // orders the end notification after `ended`
        tarsel::ConditionVariable endSignal;
    };
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

class CGrabStream : public QObject, public AcquisitionControl {
    Q_OBJECT
public:
    CGrabStream(StreamApi& streams, TarselApi& api, HwDevice* device, QObject* parent = nullptr);
    // Stops and deletes the stream (waiting on this thread) and removes the receivers.
    ~CGrabStream() override;

    StreamApi& streams() const { return streams_; }
    TarselApi& api() const { return api_; }
    HwDevice* device() const { return device_; }
    // The device the next start() streams from, after the pane re-opened its camera; only
    // while no stream exists (a lost device's stream is stopped and deleted first).
    bool setDevice(HwDevice* device);

    // Bytes of one frame: "PayloadSize", or the size from "Width", "Height", "PixelFormat".
    // 0 when neither is known.
    static int64_t payloadSize(TarselApi& api, HwDevice* device);

    // Starts acquisition; returns the status of StreamRun or the failure before it (-1002 no
    // stream, -1004 a worker exists, -1016 no buffer). A stream left from a failed start is
    // deleted first, so no memory it still holds is freed or reused.
    int start();
    // Stops acquisition and deletes the stream without blocking the event loop; `done` runs
    // on this thread once the stream is gone. A second request while one runs only adds its
    // `done`.
    void stopAndDelete(std::function<void()> done = {});
    // Finishes whatever stop is pending and deletes the stream, waiting on this thread.
    void deleteStreamNow();

    // AcquisitionControl: "running" covers a stop in progress, so that the tools stay
    // disabled until the device is free.
    bool isRunning() const override { return workerRunning() || stopping(); }
    void stop() override { deleteStreamNow(); }

    bool workerRunning() const { return worker_ && worker_->isRunning(); }
    bool stopping() const { return !steps_.empty(); }

    void setPaneReceiver(FrameCallback callback, void* context);
    // The view initialised last receives the frames; a view clears only its own entry.
    void setViewReceiver(FrameCallback callback, void* context);
    void clearViewReceiver(void* context);

    HwStream* stream() const { return stream_; }
    // The running acquisition's transport counters: -1002 unless the worker runs and no stop
    // is under way, -1003 when the stream's plug-in keeps none (asked once per stream). Call on
    // this object's thread, which alone makes and deletes the stream, so the stream cannot go
    // while it is read.
    int statistics(TarselStreamStatistics* out) const;
    // What this run's worker received, measured here whatever the plug-in keeps: its frames and
    // the MB/s over the last second (since the first call of the run until one has passed).
    // Call on this object's thread.
    struct Delivery {
        uint64_t frames = 0;
        double megabytesPerSecond = 0;
    };
    Delivery delivery();
    int bufferCount() const { return bufferCount_; }
    const uint8_t* memory(int i) const { return memory_[i].get(); }
    int64_t payload() const { return payload_; }
    // Bytes of each memory block under a buffer: the payload and one spare byte.
    size_t memoryBytes() const { return memoryBytes_; }
    CWorkerThread* worker() const { return worker_.get(); }

    // The pauses after StreamStop (1000 ms each) and the bound on the worker's end (2000 ms).
    void setTimings(std::chrono::milliseconds settle, std::chrono::milliseconds workerLimit);

    // Frames lost since the last report, as one camera-log text; empty when none were.
    // Checked once a second while the worker runs.
    static QString lossText(uint64_t incomplete, uint64_t overruns, uint64_t lostFrames,
                            uint64_t gaps);

signals:
    // Acquisition started, or a stop began or completed.
    void stateChanged();
    // StreamRun succeeded and the worker is about to start: receivers set up for this run's
    // frames here, on this object's thread, before the worker can deliver any of them.
    void runStarting();

private:
    // A step of the stop sequence returns the pause before the next one, or nullopt to be
    // asked again after a short poll.
    using Step = std::function<std::optional<std::chrono::milliseconds>()>;
    void queueStopAcquisition();
    void queueDeleteStream();
    void runSteps();
    void finishSteps();
    void releaseMemory();
    void deleteStaleStream();
    void reportLosses();

    StreamApi& streams_;
    TarselApi& api_;
    HwDevice* device_ = nullptr;
    HwStream* stream_ = nullptr;
    std::unique_ptr<uint8_t[]> memory_[3];
    int bufferCount_ = 0;
    int64_t payload_ = 0;
    size_t memoryBytes_ = 0;
    std::unique_ptr<CWorkerThread> worker_;
    std::shared_ptr<FrameReceivers> receivers_ = std::make_shared<FrameReceivers>();
    std::vector<Step> steps_;
    std::vector<std::function<void()>> stopDone_;
    QTimer stepTimer_;
    std::chrono::steady_clock::time_point stepStarted_;
    std::chrono::milliseconds settle_{1000};
    std::chrono::milliseconds workerLimit_{2000};
    bool destroying_ = false;
    // The plug-in's answer when it keeps no counters for the current stream (-1003), else 0.
    mutable int noCounters_ = 0;
    // Loss reports: what was reported of the current stream so far.
    QTimer lossTimer_;
    uint64_t reportedIncomplete_ = 0;
    uint64_t reportedOverruns_ = 0;
    uint64_t reportedLostFrames_ = 0;
    uint64_t reportedGaps_ = 0;
    // delivery(): the samples of the last second and the one before them.
    struct Sample {
        std::chrono::steady_clock::time_point at;
        uint64_t bytes = 0;
    };
    std::deque<Sample> samples_;
};

} // namespace vyn

#endif
