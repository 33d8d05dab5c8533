// product_state.h - the run state the factory panel shares with its measurement engine.
//
// The panel arms a run (a mode, a parameter sweep and the sizes of its results) and hands the
// engine a RunPlan; the engine consumes frames of the open camera, steps the sweep on the
// camera and hands back a RunResult, which the panel turns into its buffers and tables and its
// completion message.
#ifndef VYN_FACTORY_PRODUCT_STATE_H
#define VYN_FACTORY_PRODUCT_STATE_H

#include <tarsel.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyn {

// What the panel has armed; 0 is idle.
enum class RunMode : uint8_t {
    Idle = 0,
    PrnuStatistics = 2,
    DsnuStatistics = 3,
    Photoelectric = 4,
    ChannelTest = 5,
    LightField = 6, // light-field defect statistics
    DarkField = 7,  // dark-field defect statistics
    DefectStatistics = 8,
};

// How a statistics line is formed: per column over the rows, per row over the columns, or
// the whole frame.
enum class LineMode : int { Row = 0, Col = 1, Frame = 2 };

struct PeriodAxis {
    int64_t step = 1;
    int64_t start = 0;
    int64_t end = 0;
    int64_t current = 0;        // value now set on the device
    std::string feature;        // feature the axis drives; empty for none
    HwDevice* device = nullptr; // device that owns the feature
};

// Minimum, maximum and increment of an integer feature.
struct IntegerRange {
    int64_t minimum = 0;
    int64_t maximum = 0;
    int64_t increment = 0;
};

// The axis over `range` driving `feature`: from the minimum, or with `skipFirst` from the value
// one increment above it, to the maximum.
PeriodAxis rangeAxis(const IntegerRange& range, const char* feature, HwDevice* device,
                     bool skipFirst);

// The parameter sweep of a run: an ordered table of axes, a position and a step count. The
// first axis varies fastest (the images within a point before the next exposure).
class jxPeriod {
public:
    // Replaces the axes, resets the position to the first step and computes the total, the
    // product over the axes of ((end - start) / step + 1) in integer arithmetic (1 without axes).
    // An axis whose step is not positive counts as one value; a factor below 1 makes the
    // total 0.
    void arm(std::vector<PeriodAxis> axes);

    const std::vector<PeriodAxis>& axes() const { return axes_; }
    int64_t position() const { return position_; }
    int64_t total() const { return total_; }
    bool finished() const { return position_ >= total_; }

    // Number of values of axis `index`.
    int64_t valuesOf(size_t index) const;
    // Value of axis `index` at sweep step `position` (0-based).
    int64_t valueAt(size_t index, int64_t position) const;

    // Moves to the next step and sets each axis's `current` to its value there. Returns the
    // indices of the axes whose value changed; nothing once the sweep is finished.
    std::vector<size_t> advance();

private:
    std::vector<PeriodAxis> axes_;
    int64_t position_ = 0;
    int64_t total_ = 0;
};

inline constexpr size_t kDefectEntries = 512;
inline constexpr size_t kDefectTableBytes = kDefectEntries * 4;
using DefectList = std::array<uint32_t, kDefectEntries>;

// A position word: first coordinate (the row) in the low 16 bits, second (the column) in the
// high 16 bits.
inline uint32_t defectPosition(uint32_t row, uint32_t column) {
    return (row & 0xFFFFu) | ((column & 0xFFFFu) << 16);
}

// Everything the engine needs to carry out one run, fixed when the panel arms it.
struct RunPlan {
    RunMode mode = RunMode::Idle;
    HwDevice* device = nullptr;
    jxPeriod sweep;
    LineMode lineMode = LineMode::Row;
    int lineBytes = 0;       // bytes of one statistics line (statistics runs)
    int bytesPerPixel = 1;   // 1 or 2: sample size of the statistics lines
    int statisticsBytes = 0; // size of the statistics the run delivers
    int dpcPercent = 15;     // light-field defect threshold in percent
    int darkValue = 70;      // dark-field defect level
    // Photoelectric run.
    int imagesPerPoint = 4;
    bool lightField = false; // "l%03d.tif" names and PELight.txt, else "d%03d.tif", PEDark.txt
    bool saveImages = false; // keep each source image in peFolder
    std::string peFolder;    // ends with '/'
    std::string resultFile;  // PELight.txt or PEDark.txt, created empty by the arming
    int exposureType = 0;    // interface type of "ExposureTime": 2 integer, 5 float, 0 none
};

// What a run delivers. `code` is the completion code the panel reports (2 DSNU, 3 PRNU,
// 4 photoelectric, 5 channel test, 6 and 7 light and dark field, 8 defect statistics), or 0
// for a run that ended early, with the reason in `error`.
struct RunResult {
    RunMode mode = RunMode::Idle;
    int code = 0;
    double value = 0.0;              // channel test: the standard deviation of the channel means
    std::vector<uint8_t> statistics; // statistics runs: one line per sweep step
    std::vector<uint32_t> defects;   // defect runs: position words, ascending, at most 512
    int64_t defectsFound = 0;        // defect runs: how many there were before the cap
    std::string error;
};

// The panel's view of its engine, so the panel can be driven without a camera.
class RunEngine {
public:
    using Receiver = std::function<void(RunResult result)>;

    virtual ~RunEngine() = default;
    // Starts `plan`, replacing any run in progress (which then reports nothing). GUI thread.
    virtual void arm(RunPlan plan) = 0;
    // Abandons the run in progress; nothing is reported. GUI thread.
    virtual void cancel() = 0;
    // Where finished runs go; called on a thread of the engine, so the receiver queues. An
    // empty receiver detaches (the panel does so before it goes).
    virtual void setReceiver(Receiver receiver) = 0;
};

} // namespace vyn

#endif
