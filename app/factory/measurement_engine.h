// measurement_engine.h - the factory panel's measurement engine: carries out an armed run on
// the frames of the open camera.
//
// A run steps its parameter sweep on the camera (each axis's feature), discards a few frames
// after every change so the camera settles, then measures: statistics lines for the sensor
// correction, defect positions on light- or dark-field images, the spread of the channel
// means, or the photoelectric series. All of that happens on the engine's own thread; the
// acquisition worker only hands frames over.
#ifndef VYN_FACTORY_MEASUREMENT_ENGINE_H
#define VYN_FACTORY_MEASUREMENT_ENGINE_H

#include "acquisition/stream_api.h"
#include "connection/feature_access.h"
#include "factory/product_state.h"

#include <hwthread.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace vyn {

class MeasurementEngine final : public RunEngine {
public:
    // `api` and `streams` must outlive the engine. Starts the engine thread, which idles until
    // a run is armed.
    MeasurementEngine(TarselApi& api, StreamApi& streams);
    // Ends and joins the engine thread (shutdown()).
    ~MeasurementEngine() override;
    // Ends the run in progress without a report and joins the engine thread, so nothing
    // touches the camera any more (its owner calls this before closing the device). frame()
    // takes nothing and arm() does nothing afterwards.
    void shutdown();
    MeasurementEngine(const MeasurementEngine&) = delete;
    MeasurementEngine& operator=(const MeasurementEngine&) = delete;

    // GUI thread. Starts `plan`, replacing a run in progress, which then reports nothing. A
    // plan whose mode is Idle only cancels.
    void arm(RunPlan plan) override;
    // GUI thread. Abandons the run in progress without a report.
    void cancel() override;
    // Any thread. The receiver is called on the engine thread, under a lock that this call
    // also takes: once setReceiver({}) has returned, the old receiver is never called again.
    // The receiver must only hand the result on (queue it); it must not call the engine.
    void setReceiver(Receiver receiver) override;

    // Acquisition worker, every frame of `device`. Returns at once when no run wants a frame;
    // otherwise copies the frame into the hand-off slot (replacing one not yet taken) and
    // wakes the engine thread. A frame of another device, one whose size does not fit its
    // data, or one met while the slot is busy is not taken. Returns whether it was taken.
    bool frame(HwBuffer* buffer, HwDevice* device);
    // GUI thread, when acquisition starts or stops. A stop drops the step being measured; the
    // run stays armed and measures that step again (after settling) when frames return.
    void acquisitionChanged(bool running);
    // Frames discarded after each change of the camera's settings, and frames averaged per
    // step (defaults 2 and 8). Values below 0 (settling) or 1 (averaging) are raised to them.
    // Taken by the next arming.
    void setTiming(int settleFrames, int framesPerStep);
    // A run is armed and has not ended.
    bool busy() const;
    // Frames the engine thread has taken from the hand-off slot for the current run (settling
    // frames included); 0 at each arming.
    uint64_t framesTaken() const { return framesTaken_.load(); }

    // One frame as the hand-off slot holds it: rows without gaps, samples of 1 byte, or 2
    // bytes little-endian.
    struct Frame {
        int width = 0;
        int height = 0;
        int bits = 8; // effective bits per sample from the pixel format
        int sampleBytes = 1;
        std::vector<uint8_t> bytes;
    };

private:
    class Run;
    void threadMain();
    // Ends the run: no more frames wanted (unless a new plan waits), then the report, unless
    // the run was replaced or cancelled in the meantime.
    void finish(RunResult result, uint64_t generation);

    FeatureAccess access_;
    StreamApi& streams_;

    // Fast checks of the acquisition worker, written under lock_.
    std::atomic<bool> wantFrames_{false};
    std::atomic<HwDevice*> device_{nullptr};
    std::atomic<uint64_t> framesTaken_{0};

    // Guards the commands for the engine thread and the hand-off slot. Held only to exchange
    // them, never while a frame is measured or the camera is written.
    mutable tarsel::Mutex lock_;
    tarsel::ConditionVariable wake_;
    struct Pending {
        RunPlan plan;
        uint64_t generation = 0;
    };
    std::optional<Pending> pendingPlan_ TARSEL_GUARDED_BY(lock_);
    bool cancelPending_ TARSEL_GUARDED_BY(lock_) = false;
    bool stopPending_ TARSEL_GUARDED_BY(lock_) = false; // acquisition stopped
    bool quit_ TARSEL_GUARDED_BY(lock_) = false;
    bool runActive_ TARSEL_GUARDED_BY(lock_) = false;
    HwDevice* planDevice_ TARSEL_GUARDED_BY(lock_) = nullptr;
    int settleFrames_ TARSEL_GUARDED_BY(lock_) = 2;
    int framesPerStep_ TARSEL_GUARDED_BY(lock_) = 8;
    Frame slot_ TARSEL_GUARDED_BY(lock_);
    bool slotFull_ TARSEL_GUARDED_BY(lock_) = false;
    bool slotOutOfMemory_ TARSEL_GUARDED_BY(lock_) = false;

    // Guards the receiver. arm() and cancel() step the generation under it, so a report
    // checked against the generation here cannot slip past a replacement.
    tarsel::Mutex receiverLock_;
    Receiver receiver_ TARSEL_GUARDED_BY(receiverLock_);
    std::atomic<uint64_t> generation_{0};

    std::thread thread_; // last: starts once everything above exists
};

} // namespace vyn

#endif
