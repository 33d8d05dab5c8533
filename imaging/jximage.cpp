// Exported functions of jxImage. Every export runs its body through Guarded(), so no exception
// leaves the library: a C caller would otherwise be terminated.
#include "jximage.h"

#include "defect_mask.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

static_assert(offsetof(ImageDesc, width) == 4);
static_assert(offsetof(ImageDesc, height) == 8);
static_assert(offsetof(ImageDesc, bitDepth) == 12);
static_assert(offsetof(ImageDesc, channels) == 13);
static_assert(offsetof(ImageDesc, data) == 32);

namespace {

// A caller's mistake that the library can see before touching any memory.
class ArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

void Require(bool condition, const char* reason) {
    if (!condition) throw ArgumentError(reason);
}

void ReportFailure(const char* function, const char* reason) {
    std::fprintf(stderr, "jxImage: %s failed: %s\n", function, reason);
}

template <class Body> int Guarded(const char* function, Body&& body) noexcept {
    try {
        body();
        return JX_OK;
    } catch (const ArgumentError& e) {
        ReportFailure(function, e.what());
        return JX_ERROR_ARGUMENT;
    } catch (const cv::Exception& e) {
        ReportFailure(function, e.what());
        return JX_ERROR_PROCESSING;
    } catch (const std::bad_alloc&) {
        ReportFailure(function, "out of memory");
        return JX_ERROR_PROCESSING;
    } catch (const std::exception& e) {
        ReportFailure(function, e.what());
        return JX_ERROR_PROCESSING;
    } catch (...) {
        ReportFailure(function, "unknown error");
        return JX_ERROR_PROCESSING;
    }
}

// Console text of one call, written to std::cout in blocks: a noisy image can list millions of
// points, and one block per call keeps parallel callers' lines mostly apart.
class ConsoleText {
public:
    ~ConsoleText() {
        Write();
        std::cout.flush();
    }
    ConsoleText& operator<<(std::string_view text) {
        text_.append(text);
        if (text_.size() >= kBlock) Write();
        return *this;
    }
    ConsoleText& operator<<(long long value) { return *this << Number(value, 0); }
    // The value right-aligned in `width` characters.
    ConsoleText& Padded(long long value, int width) { return *this << Number(value, width); }

private:
    static constexpr size_t kBlock = 64 * 1024;

    static std::string Number(long long value, int width) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        const int length = static_cast<int>(end - digits);
        std::string text(width > length ? width - length : 0, ' ');
        text.append(digits, end);
        return text;
    }
    void Write() {
        std::cout.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
    std::string text_;
};

cv::Mat WrapChecked(const void* data, long long width, long long height, int bitDepth,
                    int channels = 1) {
    Require(data != nullptr, "image data is null");
    Require(width > 0 && height > 0, "image width and height must be positive");
    Require(width <= INT_MAX && height <= INT_MAX, "image is too large");
    Require(channels > 0 && channels <= CV_CN_MAX, "channel count out of range");
    return jx::WrapImage(data, static_cast<int>(width), static_cast<int>(height), bitDepth,
                         channels);
}

// Number of set pixels per column (dim 0) or row (dim 1) of a 0/255 mask.
cv::Mat CountSet(const cv::Mat& mask, int dim) {
    cv::Mat sums;
    cv::reduce(mask, sums, dim, cv::REDUCE_SUM, CV_32S);
    return sums / 255;
}

constexpr int kBadLineCount = 100; // a column or row with more defects than this is bad

// First index in [from, end) whose byte is set, or end.
int NextSet(const uint8_t* line, int from, int end) {
    int i = from;
    while (i + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, line + i, sizeof word);
        if (word != 0) break;
        i += 8;
    }
    while (i < end && line[i] == 0)
        ++i;
    return i;
}

// Horizontal runs of a row-major walk: a run starts at a set pixel and ends at the first position
// where that pixel and the next are both clear, so single gaps do not split it. Runs longer than
// one pixel are passed to found(row, start, length); a run still open at the end of a row (the
// walk stops one pixel early, as it looks ahead) is dropped.
template <class Found> void WalkRowRuns(const cv::Mat& mask, Found&& found) {
    const int last = mask.cols - 2;
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t* line = mask.ptr<uint8_t>(y);
        int x = 0;
        while (x <= last) {
            x = NextSet(line, x, last + 1);
            if (x > last) break;
            const int start = x;
            for (++x; x <= last && (line[x] != 0 || line[x + 1] != 0); ++x) {
            }
            if (x > last) break;
            if (x - start > 1) found(y, start, x - start);
            ++x;
        }
    }
}

// The same walk down each column, passing found(column, start, length) in column order. It runs
// row by row over the open runs only, which keeps memory access sequential on large images.
template <class Found> void WalkColumnRuns(const cv::Mat& mask, Found&& found) {
    struct Run {
        int x, start, length;
    };
    std::vector<Run> runs;
    std::vector<int> open;                   // columns inside a run
    std::vector<int> startOf(mask.cols, -1); // start row of a column's open run, or -1
    const int last = mask.rows - 2;
    for (int y = 0; y <= last; ++y) {
        const uint8_t* line = mask.ptr<uint8_t>(y);
        const uint8_t* next = mask.ptr<uint8_t>(y + 1);
        size_t kept = 0;
        for (const int x : open) {
            if (line[x] == 0 && next[x] == 0) {
                if (y - startOf[x] > 1) runs.push_back({x, startOf[x], y - startOf[x]});
                startOf[x] = -1;
            } else {
                open[kept++] = x;
            }
        }
        open.resize(kept);
        for (int x = NextSet(line, 0, mask.cols); x < mask.cols;
             x = NextSet(line, x + 1, mask.cols)) {
            if (startOf[x] < 0) {
                startOf[x] = y;
                open.push_back(x);
            }
        }
    }
    // Runs of one column were found top to bottom, so a stable sort keeps them in order.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.x < b.x; });
    for (const Run& run : runs)
        found(run.x, run.start, run.length);
}

void StorePoint(int32_t* entry, int row, int column) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(row >> 8), static_cast<uint8_t>(row),
                              static_cast<uint8_t>(column >> 8), static_cast<uint8_t>(column)};
    std::memcpy(entry, bytes, sizeof bytes);
}

void FindLightDefects(const cv::Mat& image, int32_t* points, size_t maxPoints,
                      int thresholdPercent) {
    Require(points != nullptr || maxPoints == 0, "point array is null");
    if (maxPoints > 0) std::memset(points, 0, maxPoints * sizeof(int32_t));

    cv::Mat mask = jx::BuildDefectMask(image, thresholdPercent);
    ConsoleText out;

    out << "col:";
    const cv::Mat columnCounts = CountSet(mask, 0);
    for (int x = 0; x < mask.cols; ++x) {
        if (columnCounts.at<int>(0, x) > kBadLineCount) {
            out << x << ", ";
            mask.col(x).setTo(0);
        }
    }

    out << "\nrow:";
    const cv::Mat rowCounts = CountSet(mask, 1);
    for (int y = 0; y < mask.rows; ++y) {
        if (rowCounts.at<int>(y, 0) > kBadLineCount) {
            out << y << ", ";
            mask.row(y).setTo(0);
        }
    }

    out << "\ncluster:";
    WalkRowRuns(mask, [&](int y, int start, int length) {
        out << "[" << start << "," << y << "=" << length << "] , ";
    });
    WalkColumnRuns(mask, [&](int x, int start, int length) {
        out << "[" << x << "," << start << "=" << length << "] , ";
    });

    out << "\npoint:\n";
    long long count = 0;
    for (int y = 0; y < mask.rows; ++y) {
        const uint8_t* line = mask.ptr<uint8_t>(y);
        for (int x = NextSet(line, 0, mask.cols); x < mask.cols;
             x = NextSet(line, x + 1, mask.cols)) {
            out << "[";
            out.Padded(x, 4) << ",";
            out.Padded(y, 4) << "] ";
            if (static_cast<unsigned long long>(count) < maxPoints)
                StorePoint(points + count, y, x);
            ++count;
        }
    }
    out << "point counts:" << count << "\n";
}

// Indices of the lines (columns for dim 0, rows for dim 1) with too many defects, until the
// array is full.
void ListBadLines(ConsoleText& out, const cv::Mat& mask, int dim, int16_t* lines, int capacity) {
    const cv::Mat counts = CountSet(mask, dim);
    const int total = static_cast<int>(counts.total());
    int stored = 0;
    for (int i = 0; i < total && stored < capacity; ++i) {
        if (counts.at<int>(i) > kBadLineCount) {
            out << i << ", ";
            lines[stored++] = static_cast<int16_t>(i);
        }
    }
}

} // namespace

extern "C" {

int Light_DC(const ImageDesc* desc, int32_t* points, unsigned maxPoints, int thresholdPercent) {
    return Guarded("Light_DC", [&] {
        Require(desc != nullptr, "image descriptor is null");
        const cv::Mat image = WrapChecked(desc->data, desc->width, desc->height, desc->bitDepth);
        FindLightDefects(image, points, maxPoints, thresholdPercent);
    });
}

int jxLightDC(const void* data, const ImageDesc* desc, int32_t* points, int maxPoints,
              int thresholdPercent) {
    return Guarded("jxLightDC", [&] {
        Require(desc != nullptr, "image descriptor is null");
        Require(maxPoints >= 0, "point capacity is negative");
        const cv::Mat image = WrapChecked(data, desc->width, desc->height, desc->bitDepth);
        FindLightDefects(image, points, static_cast<size_t>(maxPoints), thresholdPercent);
    });
}

int getBadColRow(const void* data, int width, int height, int bitDepth, int16_t* badCols,
                 int badColsCapacity, int16_t* badRows, int badRowsCapacity, int thresholdPercent) {
    return Guarded("getBadColRow", [&] {
        const cv::Mat image = WrapChecked(data, width, height, bitDepth);
        Require(badColsCapacity >= 0 && badRowsCapacity >= 0, "capacity is negative");
        Require(badCols != nullptr || badColsCapacity == 0, "column array is null");
        Require(badRows != nullptr || badRowsCapacity == 0, "row array is null");
        if (badColsCapacity > 0) std::memset(badCols, 0, badColsCapacity * sizeof(int16_t));
        if (badRowsCapacity > 0) std::memset(badRows, 0, badRowsCapacity * sizeof(int16_t));

        const cv::Mat mask = jx::BuildDefectMask(image, thresholdPercent);
        ConsoleText out;
        out << "col:";
        ListBadLines(out, mask, 0, badCols, badColsCapacity);
        out << "\nrow:";
        ListBadLines(out, mask, 1, badRows, badRowsCapacity);
    });
}

int getDSNUCol(const void* data, int width, int height, int bitDepth, int32_t* out, int, int target,
               int gain) {
    return Guarded("getDSNUCol", [&] {
        const cv::Mat image = WrapChecked(data, width, height, bitDepth);
        Require(out != nullptr, "output array is null");
        cv::Mat mean;
        cv::reduce(image, mean, 0, cv::REDUCE_AVG, CV_32F);
        // gain * (target - mean) in double, clamped first: the conversion to 32-bit integers
        // rounds but does not saturate (an overflow would come out as INT_MIN).
        cv::Mat corrections;
        mean.convertTo(corrections, CV_64F, -static_cast<double>(gain),
                       static_cast<double>(target) * gain);
        cv::min(corrections, static_cast<double>(INT_MAX), corrections);
        cv::max(corrections, static_cast<double>(INT_MIN), corrections);
        cv::Mat values(1, width, CV_32S, out);
        corrections.convertTo(values, CV_32S);
        CV_Assert(values.data == reinterpret_cast<uchar*>(out));
    });
}

int jxReduce(const void* data, const ImageDesc* desc, void* out, int dim, int reduceOp) {
    return Guarded("jxReduce", [&] {
        Require(desc != nullptr, "image descriptor is null");
        Require(out != nullptr, "output buffer is null");
        Require(dim == 0 || dim == 1, "dim must be 0 (to one row) or 1 (to one column)");
        static constexpr int kOps[] = {cv::REDUCE_SUM, cv::REDUCE_AVG, cv::REDUCE_MAX,
                                       cv::REDUCE_MIN};
        Require(reduceOp >= 0 && reduceOp < 4, "reduceOp must be 0 to 3");
        const int op = kOps[reduceOp];
        const cv::Mat image =
            WrapChecked(data, desc->width, desc->height, desc->bitDepth, desc->channels);

        cv::Mat reduced;
        if (op == cv::REDUCE_SUM || op == cv::REDUCE_AVG) {
            cv::reduce(image, reduced, dim, op, CV_32F);
        } else {
            // Extremes need no accumulation: the sample type gives the same values as float.
            cv::reduce(image, reduced, dim, op);
        }
        cv::Mat result(reduced.rows, reduced.cols, image.type(), out);
        reduced.convertTo(result, image.type());
        CV_Assert(result.data == static_cast<uchar*>(out));
    });
}

namespace {
// Console state: never opened, open, released. Only the first jxOpenConsole opens it.
enum ConsoleState { kConsoleUnused, kConsoleOpen, kConsoleReleased };
std::atomic<int> g_console{kConsoleUnused};
} // namespace

int jxOpenConsole(void) {
    int expected = kConsoleUnused;
    if (!g_console.compare_exchange_strong(expected, kConsoleOpen)) return 0;
    std::cout << "打开控制台成功\n" << std::flush;
    return 1;
}

int jxFreeConsole(void) {
    return g_console.exchange(kConsoleReleased) == kConsoleOpen ? 1 : 0;
}

} // extern "C"
