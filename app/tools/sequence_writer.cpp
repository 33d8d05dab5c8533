#include "tools/sequence_writer.h"

#include <tarsel.h>

namespace vyn::sequence {

Writer::Writer(WriteFunction write, EndFunction ended)
    : write_(std::move(write)), ended_(std::move(ended)) {
    thread_ = std::thread(&Writer::run, this);
}

Writer::~Writer() {
    {
        tarsel::MutexLocker lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Writer::push(FrameJob frame) {
    {
        tarsel::MutexLocker lock(lock_);
        queue_.push_back({std::move(frame), false});
        ++pending_;
    }
    wake_.notify_one();
}

void Writer::endRun(uint64_t run) {
    {
        tarsel::MutexLocker lock(lock_);
        Item item;
        item.frame.run = run;
        item.end = true;
        queue_.push_back(std::move(item));
    }
    wake_.notify_one();
}

size_t Writer::pending() const {
    return pending_.load();
}

RunOutcome& Writer::outcomeOf(uint64_t run) {
    // Runs follow one another: a frame of a new run means the previous one is over.
    if (run != countedRun_) {
        countedRun_ = run;
        outcome_ = RunOutcome();
    }
    return outcome_;
}

void Writer::run() {
    // The run whose write found the disk full: what is left of it is not written.
    uint64_t fullRun = 0;
    for (;;) {
        Item item;
        {
            tarsel::MutexLocker lock(lock_);
            while (!stopping_ && queue_.empty())
                wake_.wait(lock);
            // A stop still writes what was handed over.
            if (queue_.empty()) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        const uint64_t run = item.frame.run;
        RunOutcome& outcome = outcomeOf(run);
        if (item.end) {
            if (run != fullRun) ended_(run, outcome);
            continue;
        }
        if (run != fullRun) {
            const int rc = write_(item.frame);
            if (rc == GC_ERR_OUT_OF_MEMORY) {
                fullRun = run;
                outcome.diskFull = true;
                ended_(run, outcome);
            } else if (rc < 0) {
                ++outcome.failed;
                outcome.lastError = rc;
            } else {
                ++outcome.written;
            }
        }
        item.frame.data.reset();
        --pending_;
    }
}

} // namespace vyn::sequence
