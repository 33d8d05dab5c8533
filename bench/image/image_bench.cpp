// MB/s of pixel data written per format on 2048 x 2048 Mono8, Mono16 and BGR8 images: our
// writers beside a peer doing the same work on the same input. RAW is held against a plain
// fwrite of the same bytes, the other formats against OpenCV's imwrite with its default
// settings. OpenCV's BMP and JPEG coders take 8 bits only, so for 16-bit images its side
// converts the samples to 8 bits (convertTo, scale 1/256, as our files keep the high byte)
// inside its timed loop, as a caller of OpenCV would have to.
//
//   image_bench [--rounds=N] [--filter=TEXT]
//
// Each case runs ours and the peer in alternating rounds (ours, peer, peer, ours, ...), so that
// load from elsewhere on the machine falls on both alike, and compares the medians. Files go to
// /dev/shm when it is a writable directory (tmpfs: the coders' speed rather than the disk's),
// otherwise to the temporary directory; each is removed, outside the timing, after it is
// written. The output ends with one line per goal: "goal NAME: RATIO (target T) met|missed".
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/image/imagewriter.h"
#include "core/image/writers.h"
#include "figures.h"

namespace {

constexpr int kSize = 2048;

struct Kind {
    const char* name; // also the goal's suffix, in lower case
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
std::vector<uint8_t> MakePixels(const Kind& kind) {
    const size_t sampleBytes = kind.bits == 8 ? 1 : 2;
    std::vector<uint8_t> bytes(sampleBytes * kSize * kSize * kind.channels);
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

std::filesystem::path OutputDirectory() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

using WriteOnce = std::function<bool(const std::string& path)>;

// Seconds of one write, or a negative value when it failed.
double TimeOnce(const WriteOnce& write, const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    bool ok = write(path);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::remove(path.c_str());
    return ok ? seconds : -1;
}

struct Case {
    std::string format; // raw, bmp, tif, png, jpg
    const Kind* kind;
    std::string peerName;
    WriteOnce ours;
    WriteOnce peer;
    double target; // 0: shown for information, no goal
};

struct Result {
    double ours = 0; // MB/s of pixel data, medians
    double peer = 0;
};

// One warm-up write each, then `rounds` rounds; the order within a round alternates.
bool Measure(const Case& c, const std::filesystem::path& dir, int rounds, size_t bytes,
             Result* result) {
    const std::string stem = (dir / ("image_bench_" + std::to_string(getpid()))).string();
    const std::string oursPath = stem + "_ours." + c.format;
    const std::string peerPath = stem + "_peer." + c.format;
    if (TimeOnce(c.ours, oursPath) < 0 || TimeOnce(c.peer, peerPath) < 0) return false;
    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
        double a = 0, b = 0;
        if (r % 2 == 0) {
            a = TimeOnce(c.ours, oursPath);
            b = TimeOnce(c.peer, peerPath);
        } else {
            b = TimeOnce(c.peer, peerPath);
            a = TimeOnce(c.ours, oursPath);
        }
        if (a < 0 || b < 0) return false;
        ours.push_back(a);
        peer.push_back(b);
    }
    result->ours = static_cast<double>(bytes) / bench::Median(ours) / 1e6;
    result->peer = static_cast<double>(bytes) / bench::Median(peer) / 1e6;
    return true;
}

std::string Lower(std::string text) {
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Targets: RAW 0.9 of fwrite; BMP and TIFF 1.0 of OpenCV; PNG 1.1; JPEG 0.95 from 8-bit data
// and 1.0 from 16-bit data (where OpenCV converts too).
double TargetOf(const std::string& format, const Kind& kind) {
    if (format == "raw") return 0.9;
    if (format == "png") return 1.1;
    if (format == "jpg") return kind.bits > 8 ? 1.0 : 0.95;
    return 1.0;
}

std::vector<Case> MakeCases(const std::vector<std::vector<uint8_t>>& pixels) {
    std::vector<Case> cases;
    const char* const formats[] = {"raw", "bmp", "tif", "png", "jpg"};
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        const Kind& kind = kKinds[k];
        const std::vector<uint8_t>& bytes = pixels[k];
        WriteOnce ours = [&kind, &bytes](const std::string& path) {
            return tarsel::image::SaveImageFile(bytes.data(), kSize, kSize, kind.pixelFormat,
                                                path.c_str()) == 0;
        };
        const int wideType = CV_MAKETYPE(kind.bits == 8 ? CV_8U : CV_16U, kind.channels);
        cv::Mat image(kSize, kSize, wideType, const_cast<uint8_t*>(bytes.data()));
        for (const char* format : formats) {
            std::string f = format;
            Case c{f, &kind, "opencv", ours, nullptr, TargetOf(f, kind)};
            if (f == "raw") {
                c.peerName = "fwrite";
                c.peer = [&bytes](const std::string& path) {
                    FILE* file = std::fopen(path.c_str(), "wb");
                    if (!file) return false;
                    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
                    return std::fclose(file) == 0 && ok;
                };
            } else if (kind.bits > 8 && (f == "bmp" || f == "jpg")) {
                c.peerName = "opencv+convertTo";
                const int narrow = CV_MAKETYPE(CV_8U, kind.channels);
                c.peer = [image, narrow](const std::string& path) {
                    cv::Mat eight;
                    image.convertTo(eight, narrow, 1.0 / 256.0);
                    return cv::imwrite(path, eight);
                };
            } else {
                c.peer = [image](const std::string& path) { return cv::imwrite(path, image); };
            }
            cases.push_back(std::move(c));
            if (f == "png") {
                // The PNG writer compresses on several threads; this row shows what one gives.
                WriteOnce single = [&kind, &bytes](const std::string& path) {
                    tarsel::image::ImageDescription d;
                    d.width = kSize;
                    d.height = kSize;
                    d.bitsPerChannel = static_cast<uint8_t>(kind.bits);
                    d.channels = static_cast<uint8_t>(kind.channels);
                    d.stride = bytes.size() / kSize;
                    d.pixels = bytes.data();
                    return tarsel::image::PngWriter(1).Write(d, path.c_str()) == 0;
                };
                cases.push_back({"png", &kind, "opencv, 1 thread", single, cases.back().peer, 0});
            }
        }
    }
    return cases;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--filter=", 0) == 0) {
            filter = arg.substr(9);
        } else {
            std::fprintf(stderr, "usage: image_bench [--rounds=N] [--filter=TEXT]\n");
            return 1;
        }
    }
    tarsel::image::LinkWriters();
    const std::filesystem::path dir = OutputDirectory();
    std::vector<std::vector<uint8_t>> pixels;
    for (const Kind& kind : kKinds)
        pixels.push_back(MakePixels(kind));
    std::vector<Case> cases = MakeCases(pixels);

    std::printf("image_bench: %d x %d, %d rounds per case, files in %s%s\n", kSize, kSize, rounds,
                dir.c_str(), dir == "/dev/shm" ? " (tmpfs)" : "");
    std::printf("MB/s of pixel data, medians of interleaved rounds\n");
    std::printf("%-7s %-4s %9s %9s  %-17s %6s %7s\n", "image", "fmt", "ours", "peer", "peer is",
                "ratio", "target");
    std::vector<std::string> goals;
    bool failed = false;
    for (const Case& c : cases) {
        const std::string name = c.format + "_" + Lower(c.kind->name);
        if (!filter.empty() && name.find(filter) == std::string::npos) continue;
        Result result;
        const size_t bytes = pixels[static_cast<size_t>(c.kind - kKinds)].size();
        if (!Measure(c, dir, rounds, bytes, &result)) {
            std::printf("%-7s %-4s write failed\n", c.kind->name, c.format.c_str());
            failed = true;
            continue;
        }
        const double ratio = result.ours / result.peer;
        if (c.target <= 0) {
            std::printf("%-7s %-4s %9.1f %9.1f  %-17s %6.2f %7s\n", c.kind->name, c.format.c_str(),
                        result.ours, result.peer, c.peerName.c_str(), ratio, "-");
            std::fflush(stdout);
            continue;
        }
        std::printf("%-7s %-4s %9.1f %9.1f  %-17s %6.2f %7.2f\n", c.kind->name, c.format.c_str(),
                    result.ours, result.peer, c.peerName.c_str(), ratio, c.target);
        std::fflush(stdout);
        goals.push_back(bench::GoalLine(name, ratio, c.target));
    }
    std::printf("(\"1 thread\": our PNG writer held to one thread, for information; no goal)\n\n");
    for (const std::string& goal : goals)
        std::printf("%s\n", goal.c_str());
    return failed ? 1 : 0;
}
