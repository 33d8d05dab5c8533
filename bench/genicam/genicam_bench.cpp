// Speed and memory of the node-map engine on the largest real description, each figure beside
// the same figure from aravis (when built with it):
//   build time, memory held after the build (total and per node), cached Integer reads,
//   cached IntSwissKnife reads, Integer writes through a memory port, Enumeration reads.
// Targets: cached reads >= 10x aravis, build time and memory <= 0.5x aravis.
#include "genicam/genapi.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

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
    std::ifstream in(g_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    g_xml = s.str();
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
        std::printf("%-26s %16.3f %16.3f %9.2f %s%.1fx %s\n", what, ours, theirs, ratio,
                    higherBetter ? ">=" : "<=", target,
                    theirs > 0 ? (met ? "met" : "MISSED") : "(no aravis)");
    };
    const auto b = get("BM_Build_Ours"), ba = get("BM_Build_Aravis");
    row("build time (ms)", b.ms, ba.ms, false, 0.5);
    row("memory held (MB)", b.heldMB, ba.heldMB, false, 0.5);
    std::printf("%-26s %16.1f\n", "memory per node (bytes)", b.perNode);
    const double M = 1e6;
    row("cached Integer reads (M/s)", get("BM_CachedIntegerRead_Ours").rate / M,
        get("BM_CachedIntegerRead_Aravis").rate / M, true, 10);
    row("cached SwissKnife (M/s)", get("BM_CachedSwissKnifeRead_Ours").rate / M,
        get("BM_CachedSwissKnifeRead_Aravis").rate / M, true, 10);
    row("Integer writes (M/s)", get("BM_IntegerWrite_Ours").rate / M,
        get("BM_IntegerWrite_Aravis").rate / M, true, 1);
    row("Enumeration reads (M/s)", get("BM_EnumerationRead_Ours").rate / M,
        get("BM_EnumerationRead_Aravis").rate / M, true, 1);
}

} // namespace

int main(int argc, char** argv) {
    // glib's slice allocator keeps freed blocks for reuse, which would hide aravis's memory
    // from the heap statistics after the first build; plain malloc keeps the count honest.
    setenv("G_SLICE", "always-malloc", 1);
    loadLargest();
    if (g_xml.empty()) {
        std::fprintf(stderr, "genicam_bench: no description file (set GENICAM_BENCH_FILE)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printSummary(collector);
    benchmark::Shutdown();
    return 0;
}
