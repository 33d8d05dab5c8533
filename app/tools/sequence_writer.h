// sequence_writer.h - the thread that writes a sequence capture's frames to disk.
//
// The acquisition worker only hands finished frames over (a copy it owns, moved into the
// queue) and returns; this thread writes them in order, so live video never waits for the
// disk. The writer holds no lock while it writes.
#ifndef VYN_TOOLS_SEQUENCE_WRITER_H
#define VYN_TOOLS_SEQUENCE_WRITER_H

#include <QString>

#include <hwthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vyn::sequence {

// One frame of run `run`, with what its file needs.
struct FrameJob {
    uint64_t run = 0;
    std::unique_ptr<uint8_t[]> data;
    int width = 0, height = 0;
    int format = 0; // SaveImage's format (rawFormat)
    QString folder, prefix;
};

// How a run's writing went.
struct RunOutcome {
    unsigned written = 0; // files the image writer made
    unsigned failed = 0;  // frames it refused for another reason than a full disk
    int lastError = 0;    // the status of the last refusal
    bool diskFull = false;
};

class Writer {
public:
    // Writes one frame and returns the image writer's status; runs on the writer thread.
    using WriteFunction = std::function<int(const FrameJob& frame)>;
    // A run ended on the writer thread: every frame handed over before its end was written
    // (or refused), or a write reported a full disk (`diskFull`), which ends the run at once:
    // the run's frames still queued are released unwritten, as no further frame of a run is
    // taken once the disk is full.
    using EndFunction = std::function<void(uint64_t run, const RunOutcome& outcome)>;

    Writer(WriteFunction write, EndFunction ended);
    // Writes everything still queued, then joins the thread.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Any thread; never waits for the disk.
    void push(FrameJob frame);
    // Marks the end of `run`: the end is reported once the frames before it are written.
    void endRun(uint64_t run);
    // Frames handed over and not yet written.
    size_t pending() const;

private:
    struct Item {
        FrameJob frame;
        bool end = false;
    };
    void run();
    // The outcome so far of `run`, started afresh for a new run (writer thread only).
    RunOutcome& outcomeOf(uint64_t run);

    WriteFunction write_;
    EndFunction ended_;
    tarsel::Mutex lock_;
    tarsel::ConditionVariable wake_;
    std::deque<Item> queue_ TARSEL_GUARDED_BY(lock_);
    bool stopping_ TARSEL_GUARDED_BY(lock_) = false;
    std::atomic<size_t> pending_{0};
    uint64_t countedRun_ = 0;
    RunOutcome outcome_;
    std::thread thread_;
};

} // namespace vyn::sequence

#endif
