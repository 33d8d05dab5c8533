// MB/s of pixel data written per format on 2048 x 2048 Mono8, Mono16 and BGR8 images: our
// writers, OpenCV's imwrite of the same image, and a plain fwrite of the same bytes (the limit
// of the disk and page cache). Files go to the temporary directory and are deleted.
//
//   image_bench [--benchmark_filter=png]
//
// The closing summary sets each figure against its baseline: RAW against fwrite, the others
// against OpenCV (for 16-bit BMP and JPEG, OpenCV coding the same 8-bit picture).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/image/imagewriter.h"

namespace {

constexpr int kSize = 2048;

struct Kind {
    const char* name;
    int pixelFormat;
    int channels;
    int bits;
};

const Kind kKinds[] = {
    {"Mono8", 0x01080001, 1, 8},
    {"Mono16", 0x01100007, 1, 16},
    {"BGR8", 0x02180015, 3, 8},
};

// Camera-like content: shading with a little noise, so the coders have something to do that
// resembles real frames (neither constant nor pure noise).
const std::vector<uint8_t>& Pixels(const Kind& kind) {
    static std::map<int, std::vector<uint8_t>> cache;
    std::vector<uint8_t>& bytes = cache[kind.pixelFormat];
    if (!bytes.empty()) return bytes;
    const size_t sampleBytes = kind.bits == 8 ? 1 : 2;
    bytes.resize(sampleBytes * kSize * kSize * kind.channels);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 2.0);
    const double top = (1u << kind.bits) - 1;
    size_t at = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            for (int c = 0; c < kind.channels; ++c) {
                double v = 0.5 + 0.35 * std::sin(x / 97.0 + c) * std::cos(y / 131.0);
                double sample = v * top + noise(random) * top / 255.0;
                unsigned s = static_cast<unsigned>(std::clamp(sample, 0.0, top));
                bytes[at++] = static_cast<uint8_t>(s);
                if (sampleBytes == 2) bytes[at++] = static_cast<uint8_t>(s >> 8);
            }
    return bytes;
}

std::string TempPath(const char* extension) {
    return (std::filesystem::temp_directory_path() /
            ("image_bench_" + std::to_string(getpid()) + "." + extension))
        .string();
}

void Report(benchmark::State& state, size_t bytes) {
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(bytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

template <typename WriteOnce>
void Run(benchmark::State& state, const char* extension, size_t bytes, WriteOnce write) {
    const std::string path = TempPath(extension);
    for (auto _ : state) {
        if (!write(path)) {
            state.SkipWithError("write failed");
            break;
        }
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
    }
    std::remove(path.c_str());
    Report(state, bytes);
}

void Ours(benchmark::State& state, const Kind& kind, const char* extension) {
    const auto& pixels = Pixels(kind);
    tarsel::image::LinkWriters();
    Run(state, extension, pixels.size(), [&](const std::string& path) {
        return tarsel::image::SaveImageFile(pixels.data(), kSize, kSize, kind.pixelFormat,
                                            path.c_str()) == 0;
    });
}

void OpenCv(benchmark::State& state, const Kind& kind, const char* extension) {
    const auto& pixels = Pixels(kind);
    int type = CV_MAKETYPE(kind.bits == 8 ? CV_8U : CV_16U, kind.channels);
    cv::Mat image(kSize, kSize, type, const_cast<uint8_t*>(pixels.data()));
    Run(state, extension, pixels.size(),
        [&](const std::string& path) { return cv::imwrite(path, image); });
}

// OpenCV's BMP and JPEG coders take 8 bits only: imwrite saturates 16-bit samples, which
// makes a nearly white picture. This baseline gives OpenCV the high bytes that our files hold
// (converted beforehand, at no cost to it), so both code the same picture.
void OpenCvHighBytes(benchmark::State& state, const Kind& kind, const char* extension) {
    const auto& pixels = Pixels(kind);
    cv::Mat wide(kSize, kSize, CV_MAKETYPE(CV_16U, kind.channels),
                 const_cast<uint8_t*>(pixels.data()));
    cv::Mat image;
    wide.convertTo(image, CV_MAKETYPE(CV_8U, kind.channels), 1.0 / 256.0);
    Run(state, extension, pixels.size(),
        [&](const std::string& path) { return cv::imwrite(path, image); });
}

void PlainFwrite(benchmark::State& state, const Kind& kind) {
    const auto& pixels = Pixels(kind);
    Run(state, "bin", pixels.size(), [&](const std::string& path) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        bool ok = std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
        return std::fclose(file) == 0 && ok;
    });
}

const char* const kFormats[] = {"raw", "bmp", "tif", "png", "jpg"};

// Disk and page-cache figures on a shared machine vary from run to run, and other load only
// ever slows a run down: the summary takes the best of several repetitions ("best" is the
// largest value of each figure, so for MB/s the fastest repetition).
double Largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void Configure(benchmark::internal::Benchmark* b) {
    b->UseRealTime()->MinTime(0.1)->Repetitions(7)->ReportAggregatesOnly(true);
    b->ComputeStatistics("best", Largest);
}

void RegisterAll() {
    for (const Kind& kind : kKinds) {
        std::string k = kind.name;
        benchmark::RegisterBenchmark(("fwrite/" + k).c_str(), PlainFwrite, kind)->Apply(Configure);
        for (const char* format : kFormats) {
            std::string f = format;
            benchmark::RegisterBenchmark(("ours/" + f + "/" + k).c_str(), Ours, kind, format)
                ->Apply(Configure);
            if (f == "raw") continue;
            benchmark::RegisterBenchmark(("opencv/" + f + "/" + k).c_str(), OpenCv, kind, format)
                ->Apply(Configure);
            if (kind.bits > 8 && (f == "bmp" || f == "jpg"))
                benchmark::RegisterBenchmark(("opencv8/" + f + "/" + k).c_str(), OpenCvHighBytes,
                                             kind, format)
                    ->Apply(Configure);
        }
    }
}

// The console table, then one line per format and image with the figure it is held to.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            bool best = run.run_type == Run::RT_Aggregate && run.aggregate_name == "best";
            if (run.run_type == Run::RT_Aggregate && !best) continue;
            auto counter = run.counters.find("MB/s");
            if (counter != run.counters.end())
                figures_[run.run_name.function_name] = counter->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintSummary() const {
        struct Target {
            const char* format;
            const char* against; // "fwrite" or "opencv"
            double ratio;
        };
        const Target targets[] = {{"raw", "fwrite", 0.9},
                                  {"bmp", "opencv", 1.0},
                                  {"tif", "opencv", 1.0},
                                  {"png", "opencv", 1.1},
                                  {"jpg", "opencv", 0.95}};
        std::printf("\nMB/s of pixel data, %d x %d, best of the repetitions\n", kSize, kSize);
        std::printf("%-7s %-4s %9s %9s %9s %7s %7s\n", "image", "fmt", "ours", "baseline", "fwrite",
                    "ratio", "target");
        for (const Kind& kind : kKinds) {
            for (const Target& t : targets) {
                std::string k = kind.name;
                std::string f = t.format;
                double ours = Figure("ours/" + f + "/" + k);
                double fwrite = Figure("fwrite/" + k);
                std::string base = std::string(t.against) == "fwrite"     ? "fwrite/" + k
                                   : Figure("opencv8/" + f + "/" + k) > 0 ? "opencv8/" + f + "/" + k
                                                                          : "opencv/" + f + "/" + k;
                double baseline = Figure(base);
                if (ours <= 0 || baseline <= 0) continue;
                double ratio = ours / baseline;
                std::printf("%-7s %-4s %9.1f %9.1f %9.1f %7.2f %7.2f %s (vs %s)\n", kind.name,
                            t.format, ours, baseline, fwrite, ratio, t.ratio,
                            ratio >= t.ratio ? "met" : "MISSED", base.c_str());
            }
        }
    }

private:
    double Figure(const std::string& name) const {
        auto it = figures_.find(name);
        return it == figures_.end() ? 0 : it->second;
    }
    std::map<std::string, double> figures_;
};

} // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
