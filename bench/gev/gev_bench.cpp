// GigE Vision throughput: frames per second, MB/s and CPU time per frame through Tarsel and
// ethcam.cti, printed beside the same figures from an aravis client on the same camera in the
// same run, interleaved. Cameras: Debian's fake GigE camera, our emulated camera
// ("tarsel simulate gige") and our emulated camera losing one packet in a hundred; Mono8 at
// 640 x 480, 1024 x 1024 and 2048 x 2048 with 1400- and 8192-byte packets. Everything runs on
// 127.0.0.1.
//
// Each camera runs in a process of its own (its CPU time is not ours) and each camera's phase
// runs in a child of this program, so that the device list is discovered afresh; as root the
// child drops to an unprivileged user, so the figures are those of an ordinary socket.
//
// Goals: every frame without loss, at no more CPU per frame than aravis; with one percent loss
// on our emulated camera, every frame.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "aravis_stream.h"
#include "tarsel.h"

extern char** environ;

namespace {

// Frame rates where the camera takes one: about 100 MB/s each, a 1 Gbit/s camera's load, the
// same for both clients.
struct Size {
    int width, height, frames;
    double rate;
};
constexpr Size kSizes[] = {{640, 480, 300, 300.0}, {1024, 1024, 150, 95.0}, {2048, 2048, 60, 24.0}};
constexpr int kPacketSizes[] = {1400, 8192};
constexpr int kRounds = 2;
constexpr int kBuffers = 16;
constexpr int kFrameTimeoutMs = 3000;

double Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
    uint64_t frames = 0, complete = 0;
    double seconds = 0, cpuSeconds = 0, bytes = 0;
    void Add(const Figures& o) {
        frames += o.frames;
        complete += o.complete;
        seconds += o.seconds;
        cpuSeconds += o.cpuSeconds;
        bytes += o.bytes;
    }
    double Fps() const { return seconds > 0 && frames > 1 ? (frames - 1) / seconds : 0; }
    double MBps() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
    double CpuMsPerFrame() const { return frames > 1 ? cpuSeconds * 1e3 / (frames - 1) : 0; }
};

// --- Tarsel side -------------------------------------------------------------------------

HwFeature* Feature(HwDevice* device, const char* name) {
    HwFeature* feature = nullptr;
    return GetFeature(device, &feature, name) == 0 ? feature : nullptr;
}

bool SetInt(HwDevice* device, const char* name, int64_t value) {
    HwFeature* feature = Feature(device, name);
    size_t size = sizeof value;
    return feature && SetPropertyInfo(feature, TARSEL_PROP_VALUE, &value, &size) == 0;
}

int64_t GetInt(HwDevice* device, const char* name) {
    HwFeature* feature = Feature(device, name);
    int64_t value = -1;
    size_t size = sizeof value;
    int type = 0;
    return feature && GetPropertyInfo(feature, TARSEL_PROP_VALUE, &type, &value, &size) == 0 ? value
                                                                                             : -1;
}

// Selects the enumeration entry `entry`.
bool SetEnum(HwDevice* device, const char* name, std::string_view entry) {
    HwFeature* feature = Feature(device, name);
    if (!feature) return false;
    int64_t last = -1;
    size_t size = sizeof last;
    int type = 0;
    if (GetPropertyInfo(feature, TARSEL_PROP_MAXIMUM, &type, &last, &size) != 0) return false;
    for (int64_t position = 0; position <= last; ++position) {
        char text[128] = {};
        size_t length = sizeof text;
        int64_t in = position;
        if (GetPropertyInfo(feature, TARSEL_PROP_ENTRY_DISPLAY_NAME, reinterpret_cast<int*>(&in),
                            text, &length) != 0)
            continue;
        // Entries without a display name show their node name, "EnumEntry_<feature>_<entry>".
        const std::string_view shown = text;
        const std::string qualified = std::string("EnumEntry_") + name + "_" + std::string(entry);
        if (shown != entry && shown != qualified) continue;
        size = sizeof position;
        return SetPropertyInfo(feature, TARSEL_PROP_VALUE, &position, &size) == 0;
    }
    return false;
}

// The first GigE Vision camera of the device list.
std::string GigECamera() {
    int count = 0;
    EnumDevices(&count);
    for (int i = 0; i < count; ++i) {
        int32_t portClass = 0;
        size_t size = sizeof portClass;
        int type = 0;
        if (GetDeviceInfo(i, TARSEL_DEVICE_INFO_PORT_CLASS, &type, &portClass, &size) != 0 ||
            portClass != TARSEL_PORT_GIGE)
            continue;
        char name[512] = {};
        size = sizeof name;
        if (GetDeviceInfo(i, TARSEL_DEVICE_INFO_NAME, &type, name, &size) == 0) return name;
    }
    return {};
}

bool OursRun(const std::string& camera, const Size& s, int packetSize, bool paced, Figures* out,
             std::string* error) {
    HwDevice* device = nullptr;
    if (DeviceOpen(&device, nullptr, nullptr, camera.c_str()) != 0) {
        if (device) DeviceClose(device);
        *error = "DeviceOpen failed";
        return false;
    }
    SetInt(device, "OffsetX", 0);
    SetInt(device, "OffsetY", 0);
    bool ok = SetInt(device, "Width", s.width) && SetInt(device, "Height", s.height) &&
              SetEnum(device, "PixelFormat", "Mono8");
    // Descriptions without GevSCPSPacketSize (the fake camera's) get the size from the
    // layer's setting, which the stream's set-up reads.
    SetInt(device, "GevSCPSPacketSize", packetSize);
    setenv("TARSEL_GEV_PACKET_SIZE", std::to_string(packetSize).c_str(), 1);
    if (paced) {
        int64_t on = 1;
        double rate = s.rate;
        size_t size = sizeof on;
        if (HwFeature* f = Feature(device, "AcquisitionFrameRateEnable"))
            SetPropertyInfo(f, TARSEL_PROP_VALUE, &on, &size);
        size = sizeof rate;
        if (HwFeature* f = Feature(device, "AcquisitionFrameRate"))
            SetPropertyInfo(f, TARSEL_PROP_VALUE, &rate, &size);
    }
    const int64_t payload = GetInt(device, "PayloadSize");
    if (!ok || payload <= 0) {
        DeviceClose(device);
        *error = "configuring the camera failed";
        return false;
    }
    HwStream* stream = StreamNew(nullptr, nullptr, device);
    std::vector<std::vector<uint8_t>> memory(kBuffers,
                                             std::vector<uint8_t>(static_cast<size_t>(payload)));
    for (auto& m : memory)
        BufferPush(stream, BufferNew(static_cast<int>(payload), m.data()));
    Figures f;
    if (StreamRun(stream) != 0) {
        *error = "StreamRun failed";
    } else {
        double wall0 = 0, cpu0 = 0;
        while (f.frames < static_cast<uint64_t>(s.frames)) {
            HwBuffer* buffer = BufferPop(stream, kFrameTimeoutMs);
            if (!buffer) break;
            if (f.frames == 0) {
                wall0 = Now(CLOCK_MONOTONIC);
                cpu0 = Now(CLOCK_PROCESS_CPUTIME_ID);
            }
            ++f.frames;
            f.bytes += static_cast<double>(payload);
            BufferPush(stream, buffer);
        }
        f.seconds = Now(CLOCK_MONOTONIC) - wall0;
        f.cpuSeconds = Now(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        TarselStreamStatistics stats{};
        if (StreamGetStatistics(stream, &stats) == 0) {
            f.complete = std::min<uint64_t>(f.frames, stats.completed);
        } else {
            f.complete = f.frames;
        }
        if (f.frames < static_cast<uint64_t>(s.frames))
            *error = "no frame for " + std::to_string(kFrameTimeoutMs) + " ms after " +
                     std::to_string(f.frames) + " frames";
    }
    StreamStop(stream);
    StreamDelete(stream);
    DeviceClose(device);
    *out = f;
    return error->empty();
}

bool AravisRun(const Size& s, int packetSize, bool paced, Figures* out, std::string* error) {
    AravisStreamSettings settings{"127.0.0.1",     s.width,  s.height,
                                  packetSize,      s.frames, kBuffers,
                                  kFrameTimeoutMs, 1,        paced ? s.rate : 0.0};
    AravisStreamResult r{};
    const int status = aravis_stream_run(&settings, &r);
    out->frames = r.completed + r.failed;
    out->complete = r.completed;
    out->seconds = r.seconds;
    out->cpuSeconds = r.cpuSeconds;
    out->bytes = static_cast<double>(r.payloadBytes);
    if (status != 0) *error = r.error;
    return status == 0;
}

// One camera's phase: every size and packet size, ours and aravis interleaved. Prints a row
// per setting and one "result" line for the parent.
int Phase(const char* name, bool paced) {
    const std::string camera = GigECamera();
    if (camera.empty()) {
        std::printf("%s: no GigE Vision camera found\n", name);
        std::printf("result %s 0 1 0 0\n", name);
        return 1;
    }
    Figures ours, theirs;
    uint64_t expected = 0;
    for (const Size& s : kSizes) {
        for (int packet : kPacketSizes) {
            Figures o, a;
            std::string oursError, aravisError;
            for (int round = 0; round < kRounds; ++round) {
                Figures fo, fa;
                OursRun(camera, s, packet, paced, &fo, &oursError);
                AravisRun(s, packet, paced, &fa, &aravisError);
                o.Add(fo);
                a.Add(fa);
                expected += static_cast<uint64_t>(s.frames);
            }
            std::printf("%-9s %4dx%-4d %5d B | ours %7.1f fps %7.1f MB/s %6.3f ms cpu/frame "
                        "%4llu/%-4llu complete | aravis %7.1f fps %7.1f MB/s %6.3f ms cpu/frame "
                        "%4llu/%-4llu complete\n",
                        name, s.width, s.height, packet, o.Fps(), o.MBps(), o.CpuMsPerFrame(),
                        static_cast<unsigned long long>(o.complete),
                        static_cast<unsigned long long>(kRounds * s.frames), a.Fps(), a.MBps(),
                        a.CpuMsPerFrame(), static_cast<unsigned long long>(a.complete),
                        static_cast<unsigned long long>(kRounds * s.frames));
            if (!oursError.empty()) std::printf("  ours: %s\n", oursError.c_str());
            if (!aravisError.empty()) std::printf("  aravis: %s\n", aravisError.c_str());
            std::fflush(stdout);
            ours.Add(o);
            theirs.Add(a);
        }
    }
    // complete frames, expected frames, our CPU per frame, aravis's CPU per frame
    std::printf(
        "result %s %llu %llu %.6f %.6f\n", name, static_cast<unsigned long long>(ours.complete),
        static_cast<unsigned long long>(expected), ours.CpuMsPerFrame(), theirs.CpuMsPerFrame());
    return 0;
}

// --- The parent: cameras in processes of their own ---------------------------------------

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits until the camera on 127.0.0.1 answers.
bool Answers() {
    for (int i = 0; i < 50; ++i) {
        int64_t width = 0;
        if (aravis_get_integer("127.0.0.1", "Width", &width) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

struct Result {
    std::string name;
    unsigned long long complete = 0, expected = 1;
    double oursCpu = 0, aravisCpu = 0;
};

bool RunPhase(const std::string& self, const char* name, const std::vector<std::string>& camera,
              Result* result) {
    const pid_t pid = Spawn(camera);
    if (pid <= 0 || !Answers()) {
        std::printf("%s: the camera did not start (%s)\n", name, camera[0].c_str());
        Stop(pid);
        return false;
    }
    std::string command;
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0)
        command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    command += "'" + self + "' --phase " + name;
    FILE* child = popen(command.c_str(), "r");
    bool found = false;
    char line[1024];
    while (child && std::fgets(line, sizeof line, child)) {
        char phase[64] = {};
        if (std::sscanf(line, "result %63s %llu %llu %lf %lf", phase, &result->complete,
                        &result->expected, &result->oursCpu, &result->aravisCpu) == 5) {
            found = true;
            continue;
        }
        // The rows and their notes; the library's own console lines stay out of the table.
        if (std::strncmp(line, name, std::strlen(name)) != 0 && std::strncmp(line, "  ", 2) != 0)
            continue;
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    if (child) pclose(child);
    Stop(pid);
    result->name = name;
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--phase") == 0)
        return Phase(argv[2], std::strcmp(argv[2], "fake") != 0);

    // Read when the library loads: set for the phase children, which inherit them.
    setenv("TARSEL_ENABLE_PRODUCERS", "ethcam.cti", 1);
    setenv("TARSEL_GEV_INTERFACES", "lo", 1);
    unsetenv("TARSEL_SIMULATE");
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    const std::string tarsel = TARSEL_TOOL;
    std::printf("GigE Vision on 127.0.0.1: Tarsel (ethcam.cti) beside aravis, %d rounds each\n",
                kRounds);
    std::vector<Result> results(3);
    const bool fake =
        RunPhase(self, "fake", {"arv-fake-gv-camera-0.8", "-i", "127.0.0.1"}, &results[0]);
    const bool emulated =
        RunPhase(self, "emulated", {tarsel, "simulate", "gige", "--port", "3956"}, &results[1]);
    const bool lossy = RunPhase(
        self, "loss1", {tarsel, "simulate", "gige", "--port", "3956", "--loss", "1"}, &results[2]);

    auto fraction = [](const Result& r) {
        return r.expected ? static_cast<double>(r.complete) / static_cast<double>(r.expected) : 0;
    };
    const double everyFrame =
        fake && emulated ? std::min(fraction(results[0]), fraction(results[1])) : 0;
    double cpuRatio = 0;
    if (fake && emulated && results[0].aravisCpu > 0 && results[1].aravisCpu > 0)
        cpuRatio = std::max(results[0].oursCpu / results[0].aravisCpu,
                            results[1].oursCpu / results[1].aravisCpu);
    const double atLoss = lossy ? fraction(results[2]) : 0;
    std::printf("goal gige_every_frame: %.3f (target 1.00) %s\n", everyFrame,
                everyFrame >= 1.0 ? "met" : "missed");
    std::printf("goal gige_cpu_per_frame_vs_aravis: %.3f (target 1.00) %s\n", cpuRatio,
                cpuRatio > 0 && cpuRatio <= 1.0 ? "met" : "missed");
    std::printf("goal gige_every_frame_at_1pct_loss: %.3f (target 1.00) %s\n", atLoss,
                atLoss >= 1.0 ? "met" : "missed");
    return 0;
}
