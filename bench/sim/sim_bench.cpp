// Frames per second of the simulated sensor at 2048 x 2048: FrameSource::Render beside the
// former per-pixel renderer, on the same configuration and frame ids, into the same memory,
// in interleaved rounds (A, B, B, A, ...), medians per format. Mono8 and Bayer are the
// streaming formats; Mono12 with a LUT covers the 16-bit path.
//
//   sim_bench [rounds]      (default 15 rounds of 8 frames per renderer and format)
//
// The goal is the smallest speed-up over the formats: the sensor must be no bottleneck in
// any of them.
#include "sim/pixel_formats.h"
#include "sim/sensor.h"

#include "figures.h"
#include "former_sensor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFramesPerRound = 8;

struct Format {
    const char* name;
    uint32_t pixelFormat;
    bool lut;
};

const Format kFormats[] = {
    {"Mono8", sim::pfnc::Mono8, false},
    {"BayerBG8", sim::pfnc::BayerBG8, false},
    {"Mono12", sim::pfnc::Mono12, false},
    {"Mono12+LUT", sim::pfnc::Mono12, true},
};

// Seconds per frame over one round.
template <typename Source>
double Round(const Source& source, std::vector<uint8_t>& memory, uint64_t& frameId) {
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerRound; ++i)
        source.Render(frameId++, 0, memory);
    return std::chrono::duration<double>(Clock::now() - start).count() / kFramesPerRound;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::printf("%-12s %14s %14s %12s %12s %9s\n", "format", "former ms/fr", "ours ms/fr",
                "former GB/s", "ours GB/s", "speed-up");
    double worst = 0;
    bool first = true;
    for (const Format& f : kFormats) {
        sim::SensorConfig config;
        config.sensorWidth = config.width = 2048;
        config.sensorHeight = config.height = 2048;
        config.pixelFormat = f.pixelFormat;
        if (f.lut) {
            auto lut = std::make_shared<sim::Lut>();
            for (size_t i = 0; i < lut->size(); ++i)
                (*lut)[i] = static_cast<uint16_t>(4095 - i);
            config.lut = lut;
        }
        const auto ours = sim::FrameSource::Build(config);
        const former::FormerFrameSource theirs(config);
        std::vector<uint8_t> memory(ours->PayloadSize());
        uint64_t idOurs = 0, idTheirs = 0;
        Round(*ours, memory, idOurs); // warm-up: page faults and caches
        Round(theirs, memory, idTheirs);
        std::vector<double> a, b;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                a.push_back(Round(*ours, memory, idOurs));
                b.push_back(Round(theirs, memory, idTheirs));
            } else {
                b.push_back(Round(theirs, memory, idTheirs));
                a.push_back(Round(*ours, memory, idOurs));
            }
        }
        const double ma = bench::Median(a), mb = bench::Median(b);
        const double bytes = static_cast<double>(memory.size());
        const double speedup = mb / ma;
        std::printf("%-12s %14.3f %14.3f %12.2f %12.2f %9.2f\n", f.name, mb * 1e3, ma * 1e3,
                    bytes / mb / 1e9, bytes / ma / 1e9, speedup);
        worst = first ? speedup : std::min(worst, speedup);
        first = false;
    }
    bench::PrintGoal("sensor_render_speedup", worst, 4);
    return 0;
}
