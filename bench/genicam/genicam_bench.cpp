// Speed and memory of the node-map engine, each figure beside the same figure from aravis (when
// built with it).
//   On the largest real description: build time, memory held after the build (total and per
//   node), cached Integer reads, cached IntSwissKnife reads, Integer writes through a memory
//   port, Enumeration reads.
//   On every description of the test data (the zip too: both engines unzip it themselves): load
//   time from the same bytes in memory, in interleaved rounds, and the peak growth of the
//   resident set during one load, each side in a fresh process (the bench runs itself again
//   with --one-load FILE ours|aravis).
// Goals: load time <= 0.35x aravis and load peak memory <= 0.5x aravis on the worst file;
// cached reads >= 10x aravis.
#include "figures.h"
#include "genicam/genapi.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

extern char** environ;

#if GENICAM_BENCH_ARAVIS
#include "aravis_peer.h"
#endif

namespace {

namespace fs = std::filesystem;

// Nodes of the largest file that read from zeroed registers in both engines.
constexpr const char* kInteger = "GainRaw";
constexpr const char* kSwissKnife = "N1166";
constexpr const char* kEnumeration = "AcquisitionMode";

std::string g_path;
std::string g_xml;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void loadLargest() {
    if (const char* env = std::getenv("GENICAM_BENCH_FILE")) g_path = env;
    std::error_code ec;
    if (g_path.empty()) {
        uintmax_t best = 0;
        for (const auto& e : fs::directory_iterator(GENICAM_TESTDATA_DIR, ec)) {
            if (e.path().extension() == ".xml" && e.file_size() > best) {
                best = e.file_size();
                g_path = e.path().string();
            }
        }
    }
    g_xml = readFile(g_path);
}

// Bytes allocated from the heap, including blocks large enough to be mapped on their own.
size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct Ours {
    genicam::NodeMapRef map;
    genicam::MemoryPort port;
    Ours() {
        map.LoadFromXml(g_xml);
        map.Connect(&port);
    }
};

void BM_Build_Ours(benchmark::State& state) {
    size_t held = 0, nodes = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        genicam::NodeMapRef map;
        map.LoadFromXml(g_xml);
        state.PauseTiming();
        held = heapInUse() - before;
        nodes = map.GetNodeMap()->GetNodes().size();
        map.Destroy();
        state.ResumeTiming();
    }
    state.counters["held_MB"] = double(held) / 1e6;
    state.counters["nodes"] = double(nodes);
    state.counters["bytes_per_node"] = nodes ? double(held) / double(nodes) : 0;
}

void BM_CachedIntegerRead_Ours(benchmark::State& state) {
    Ours o;
    auto* n = o.map.Get<genicam::IInteger>(kInteger);
    if (!n) return state.SkipWithError("no such integer");
    n->GetValue();
    for (auto _ : state)
        benchmark::DoNotOptimize(n->GetValue());
    state.SetItemsProcessed(state.iterations());
}

void BM_CachedSwissKnifeRead_Ours(benchmark::State& state) {
    Ours o;
    auto* n = o.map.Get<genicam::IInteger>(kSwissKnife);
    if (!n) return state.SkipWithError("no such swiss knife");
    n->GetValue();
    for (auto _ : state)
        benchmark::DoNotOptimize(n->GetValue());
    state.SetItemsProcessed(state.iterations());
}

void BM_IntegerWrite_Ours(benchmark::State& state) {
    Ours o;
    auto* n = o.map.Get<genicam::IInteger>(kInteger);
    if (!n) return state.SkipWithError("no such integer");
    const int64_t v = n->GetValue();
    for (auto _ : state)
        n->SetValue(v);
    state.SetItemsProcessed(state.iterations());
}

void BM_EnumerationRead_Ours(benchmark::State& state) {
    Ours o;
    auto* n = o.map.Get<genicam::IEnumeration>(kEnumeration);
    if (!n) return state.SkipWithError("no such enumeration");
    n->GetIntValue();
    for (auto _ : state)
        benchmark::DoNotOptimize(n->GetIntValue());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Build_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedIntegerRead_Ours);
BENCHMARK(BM_CachedSwissKnifeRead_Ours);
BENCHMARK(BM_IntegerWrite_Ours);
BENCHMARK(BM_EnumerationRead_Ours);

#if GENICAM_BENCH_ARAVIS
void BM_Build_Aravis(benchmark::State& state) {
    size_t held = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        AravisPeer* peer = aravis_peer_new(g_xml.data(), g_xml.size());
        state.PauseTiming();
        held = heapInUse() - before;
        aravis_peer_free(peer);
        state.ResumeTiming();
    }
    state.counters["held_MB"] = double(held) / 1e6;
}

struct Peer {
    AravisPeer* p = aravis_peer_new(g_xml.data(), g_xml.size());
    ~Peer() { aravis_peer_free(p); }
};

void BM_CachedIntegerRead_Aravis(benchmark::State& state) {
    Peer peer;
    void* n = peer.p ? aravis_peer_integer(peer.p, kInteger) : nullptr;
    if (!n) return state.SkipWithError("no such integer");
    for (auto _ : state)
        benchmark::DoNotOptimize(aravis_integer_get(n));
    state.SetItemsProcessed(state.iterations());
}

void BM_CachedSwissKnifeRead_Aravis(benchmark::State& state) {
    Peer peer;
    void* n = peer.p ? aravis_peer_integer(peer.p, kSwissKnife) : nullptr;
    if (!n) return state.SkipWithError("no such swiss knife");
    for (auto _ : state)
        benchmark::DoNotOptimize(aravis_integer_get(n));
    state.SetItemsProcessed(state.iterations());
}

void BM_IntegerWrite_Aravis(benchmark::State& state) {
    Peer peer;
    void* n = peer.p ? aravis_peer_integer(peer.p, kInteger) : nullptr;
    if (!n) return state.SkipWithError("no such integer");
    const int64_t v = aravis_integer_get(n);
    for (auto _ : state)
        aravis_integer_set(n, v);
    state.SetItemsProcessed(state.iterations());
}

void BM_EnumerationRead_Aravis(benchmark::State& state) {
    Peer peer;
    void* n = peer.p ? aravis_peer_enumeration(peer.p, kEnumeration) : nullptr;
    if (!n) return state.SkipWithError("no such enumeration");
    for (auto _ : state)
        benchmark::DoNotOptimize(aravis_enumeration_get(n));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Build_Aravis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedIntegerRead_Aravis);
BENCHMARK(BM_CachedSwissKnifeRead_Aravis);
BENCHMARK(BM_IntegerWrite_Aravis);
BENCHMARK(BM_EnumerationRead_Aravis);
#endif

// Collects the runs so that the summary can set each figure beside aravis's.
class Collector : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double rate = 0, ms = 0, heldMB = 0, perNode = 0;
    };
    std::map<std::string, Figures> figures;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            Figures& f = figures[r.benchmark_name()];
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) f.rate = it->second;
            f.ms = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1 : 1e-6);
            if (auto h = r.counters.find("held_MB"); h != r.counters.end()) f.heldMB = h->second;
            if (auto p = r.counters.find("bytes_per_node"); p != r.counters.end())
                f.perNode = p->second;
        }
    }
};

struct Goal {
    std::string name;
    double value, target;
    bool higherBetter;
};
std::vector<Goal> g_goals;

void printSummary(const Collector& c) {
    auto get = [&](const std::string& n) {
        auto it = c.figures.find(n);
        return it == c.figures.end() ? Collector::Figures{} : it->second;
    };
    std::printf("\nfile: %s (%zu bytes)\n", g_path.c_str(), g_xml.size());
    std::printf("%-26s %16s %16s %9s %s\n", "figure", "ours", "aravis", "ratio", "target");
    auto row = [](const char* what, double ours, double theirs, bool higherBetter, double target) {
        const double ratio = theirs > 0 ? ours / theirs : 0;
        const bool met = theirs <= 0 || (higherBetter ? ratio >= target : ratio <= target);
        std::printf("%-26s %16.3f %16.3f %9.2f %s%.2fx %s\n", what, ours, theirs, ratio,
                    higherBetter ? ">=" : "<=", target,
                    theirs > 0 ? (met ? "met" : "MISSED") : "(no aravis)");
        return ratio;
    };
    const auto b = get("BM_Build_Ours"), ba = get("BM_Build_Aravis");
    row("build time (ms)", b.ms, ba.ms, false, 0.35);
    row("memory held (MB)", b.heldMB, ba.heldMB, false, 0.5);
    std::printf("%-26s %16.1f\n", "memory per node (bytes)", b.perNode);
    const double M = 1e6;
    const double integer =
        row("cached Integer reads (M/s)", get("BM_CachedIntegerRead_Ours").rate / M,
            get("BM_CachedIntegerRead_Aravis").rate / M, true, 10);
    const double knife =
        row("cached SwissKnife (M/s)", get("BM_CachedSwissKnifeRead_Ours").rate / M,
            get("BM_CachedSwissKnifeRead_Aravis").rate / M, true, 10);
    row("Integer writes (M/s)", get("BM_IntegerWrite_Ours").rate / M,
        get("BM_IntegerWrite_Aravis").rate / M, true, 1);
    row("Enumeration reads (M/s)", get("BM_EnumerationRead_Ours").rate / M,
        get("BM_EnumerationRead_Aravis").rate / M, true, 1);
#if GENICAM_BENCH_ARAVIS
    g_goals.push_back({"genicam_cached_integer_read", integer, 10, true});
    g_goals.push_back({"genicam_cached_swissknife_read", knife, 10, true});
#else
    (void)integer;
    (void)knife;
#endif
}

// ---- every description of the test data ----

bool isZip(const std::string& bytes) {
    return bytes.size() >= 4 && bytes.compare(0, 4, "PK\x03\x04") == 0;
}

// One load on one side; the loaded map is kept until the object goes.
class Loaded {
public:
    Loaded(const std::string& bytes, bool aravis) {
        if (!aravis) {
            ours_.emplace();
            ours_->Load(bytes);
            return;
        }
#if GENICAM_BENCH_ARAVIS
        peer_ = isZip(bytes) ? aravis_peer_new_from_zip(bytes.data(), bytes.size())
                             : aravis_peer_new(bytes.data(), bytes.size());
#endif
    }
    ~Loaded() {
#if GENICAM_BENCH_ARAVIS
        aravis_peer_free(peer_);
#endif
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    bool Ok() const {
        return (ours_ && ours_->IsValid()) || peer_;
    }

private:
    std::optional<genicam::NodeMapRef> ours_;
#if GENICAM_BENCH_ARAVIS
    AravisPeer* peer_ = nullptr;
#else
    void* peer_ = nullptr;
#endif
};

long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    const size_t n = std::strlen(field);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
    }
    return -1;
}

// The child: growth of the resident set (kB) while one description loads. A tiny description is
// loaded first so that what each library sets up once per process is not counted.
int oneLoad(const char* path, const char* side) {
    const bool aravis = std::strcmp(side, "aravis") == 0;
    const std::string bytes = readFile(path);
    const std::string tiny =
        "<?xml version=\"1.0\"?><RegisterDescription><Category Name=\"Root\">"
        "<pFeature>A</pFeature></Category><Integer Name=\"A\"><Value>1</Value></Integer>"
        "</RegisterDescription>";
    { Loaded warm(tiny, aravis); }
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0 || ::write(fd, "5", 1) != 1) {
        std::fprintf(stderr, "genicam_bench: cannot reset the peak resident set\n");
        return 1;
    }
    ::close(fd);
    const long before = statusKb("VmRSS:");
    Loaded loaded(bytes, aravis);
    const long peak = statusKb("VmHWM:");
    if (!loaded.Ok()) return 2;
    std::printf("%ld\n", peak - before);
    return 0;
}

// Runs this program again as `--one-load path side`; the peak growth in kB, or -1.
long childPeakKb(const std::string& self, const std::string& path, const char* side) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "G_SLICE=", 8) != 0) env.emplace_back(*e);
    }
    // glib's slice allocator keeps freed blocks for reuse; plain malloc keeps the count honest.
    env.emplace_back("G_SLICE=always-malloc");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string a0 = self, a1 = "--one-load", a2 = path, a3 = side;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    if (rc == 0) {
        char buffer[64];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
    return std::atol(text.c_str());
}

// Milliseconds per load, timing `batch` loads in a row (the maps are freed after the clock
// stops).
double timeLoads(const std::string& bytes, bool aravis, int batch) {
    std::vector<std::unique_ptr<Loaded>> kept(static_cast<size_t>(batch));
    const auto start = std::chrono::steady_clock::now();
    for (auto& k : kept)
        k = std::make_unique<Loaded>(bytes, aravis);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(stop - start).count() / batch;
}

void corpus(const std::string& self, int rounds, int memoryRounds) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(GENICAM_TESTDATA_DIR, ec)) {
        const auto ext = e.path().extension();
        if (ext == ".xml" || ext == ".zip") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::printf("\nno descriptions at %s\n", GENICAM_TESTDATA_DIR);
        return;
    }
    std::printf("\nload of every description: median of %d interleaved rounds (time), of %d "
                "fresh processes per side (peak)\n",
                rounds, memoryRounds);
    std::printf("%-46s %9s %9s %9s %6s %9s %9s %6s\n", "file", "bytes", "ours ms", "aravis ms",
                "ratio", "ours MB", "aravis MB", "ratio");
    double worstTime = 0, worstPeak = 0;
    std::string worstTimeFile, worstPeakFile;
    for (const fs::path& path : files) {
        const std::string bytes = readFile(path.string());
        {
            Loaded a(bytes, false), b(bytes, true);
            if (!a.Ok() || !b.Ok()) {
                std::printf("%-46s skipped: %s does not load it\n", path.filename().c_str(),
                            a.Ok() ? "aravis" : "ours");
                continue;
            }
        }
        // Batches of about 10 ms, so that small files are timed above the clock's noise.
        const double once = std::max(timeLoads(bytes, true, 1), 1e-3);
        const int batch = std::clamp(static_cast<int>(10.0 / once), 1, 500);
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            ours.push_back(timeLoads(bytes, false, batch));
            theirs.push_back(timeLoads(bytes, true, batch));
        }
        std::vector<double> oursKb, theirsKb;
        for (int r = 0; r < memoryRounds; ++r) {
            const long o = childPeakKb(self, path.string(), "ours");
            const long t = childPeakKb(self, path.string(), "aravis");
            if (o >= 0) oursKb.push_back(double(o));
            if (t >= 0) theirsKb.push_back(double(t));
        }
        const double om = bench::Median(ours), tm = bench::Median(theirs);
        const double ok = bench::Median(oursKb), tk = bench::Median(theirsKb);
        const double timeRatio = tm > 0 ? om / tm : 0;
        double peakRatio = tk > 0 ? ok / tk : 0;
        std::printf("%-46s %9zu %9.3f %9.3f %6.3f %9.3f %9.3f %6.3f\n", path.filename().c_str(),
                    bytes.size(), om, tm, timeRatio, ok / 1024, tk / 1024, peakRatio);
        if (oursKb.empty() || theirsKb.empty()) {
            std::printf("  (the peak of one side could not be measured)\n");
            peakRatio = 99;
        }
        if (timeRatio > worstTime) {
            worstTime = timeRatio;
            worstTimeFile = path.filename().string();
        }
        if (peakRatio > worstPeak) {
            worstPeak = peakRatio;
            worstPeakFile = path.filename().string();
        }
    }
    std::printf("worst load time ratio: %.3f (%s); worst peak memory ratio: %.3f (%s)\n", worstTime,
                worstTimeFile.c_str(), worstPeak, worstPeakFile.c_str());
    g_goals.insert(g_goals.begin(), {{"genicam_load_time_worst", worstTime, 0.35, false},
                                     {"genicam_load_peak_memory_worst", worstPeak, 0.50, false}});
}

void printGoals() {
    std::printf("\n");
    for (const Goal& g : g_goals) {
        bench::PrintGoal(g.name, g.value, g.target,
                         g.higherBetter ? bench::Better::Higher : bench::Better::Lower);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--one-load") == 0) return oneLoad(argv[2], argv[3]);
    // The held-memory figure of the in-process runs reads the heap statistics: glib's slice
    // allocator would keep aravis's freed blocks out of them after the first build.
    setenv("G_SLICE", "always-malloc", 1);
    // --rounds N (load time), --memory-rounds N (fresh processes per side and file).
    int rounds = 9, memoryRounds = 5;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--memory-rounds") == 0 && i + 1 < argc)
            memoryRounds = std::max(1, std::atoi(argv[++i]));
        else
            rest.push_back(argv[i]);
    }
    loadLargest();
    if (g_xml.empty()) {
        std::fprintf(stderr, "genicam_bench: no description file (set GENICAM_BENCH_FILE)\n");
        return 1;
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printSummary(collector);
    benchmark::Shutdown();
#if GENICAM_BENCH_ARAVIS
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    corpus(self.empty() ? std::string(argv[0]) : self, rounds, memoryRounds);
#else
    std::printf("\nno aravis: the load of every description is not compared\n");
#endif
    printGoals();
    return 0;
}
