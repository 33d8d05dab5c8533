// GenTL producers in discovery and at open, through tarselsim.cti (and its fault-injecting
// build) placed under the producer table's file name beside a host program.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hostdir.h"
#include "sim/camera.h"
#include "sim/registers.h"

using testsupport::Run;
using testsupport::TempDir;

namespace {

struct Step {
    int number;
    int line;
    std::string description;
    std::string outcome; // the line after the step: "OK!" or the warning
};

// What one run of the host program produced. The entries and steps are parsed from run.out, which
// stays available for tests that check the raw text.
struct Host {
    testsupport::RunResult run;
    std::vector<std::string> entries; // "name kind class index"
    std::vector<Step> steps;
    // Collects the lines that begin with the tag and a tab, and returns what follows the tab. The
    // tag has to stand at the very start of a line, so "open" matches "open\t0" but not a trace
    // line that merely contains the word.
    std::vector<std::string> tagged(const std::string& tag) const {
        std::vector<std::string> out;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(tag + "\t", 0) == 0) out.push_back(line.substr(tag.size() + 1));
        return out;
    }
    // The traced line numbers in the order they were printed, so one comparison checks which steps
    // ran, their order and where the run stopped.
    std::vector<int> lines() const {
        std::vector<int> out;
        for (const Step& s : steps)
            out.push_back(s.line);
        return out;
    }
};

// kBanner is built from this string when the program starts, and globals in one file are
// initialised in order of definition, so kStars has to stay above it.
const std::string kStars(59, '*');
const std::string kBanner =
    "\n" + kStars + "\n" + kStars + "\n:-( THE TEST FAILED! :-(\n" + kStars + "\n" + kStars + "\n";

// These are the numbers printed after "at line" in the trace, so they must follow any change that
// moves the traced calls. The last four belong to the device, the first eight to the steps before
// it.
const std::vector<int> kDiscoveryOneDevice = {47, 48, 50, 52, 56, 59, 64, 66, 70, 73, 79, 92};
// The five steps that opening one device adds to the trace. The last one, 134, is the URL check
// that GenTlUrl looks up by position.
const std::vector<int> kOpen = {113, 124, 125, 126, 134};

// Runs the host in a directory holding it and `producers` (file name -> built file).
Host host(const std::vector<std::string>& args, const std::map<std::string, std::string>& producers,
          std::map<std::string, std::string> env = {}, TempDir* keep = nullptr) {
    TempDir own;
    // With keep, the run uses the caller's directory, so a test can put that path into the
    // environment beforehand and read files such as calls.log afterwards.
    TempDir& dir = keep ? *keep : own;
    dir.copyIn(GENTL_HOST, "host");
    for (const auto& [name, from] : producers)
        dir.copyIn(from, name);
    // emplace does not overwrite, so a variable set by the test keeps its value, and the others
    // are handed to the host as empty strings instead of being left out.
    for (const char* var :
         {"TARSEL_ENABLE_PRODUCERS", "TARSEL_SIMULATE", "GENICAM_GENTL64_PATH", "TARSELSIM_DEVICES",
          "TARSELSIM_FAIL", "TARSELSIM_URL", "TARSELSIM_SHORT_READ", "TARSELSIM_TRACE"})
        env.emplace(var, "");
    Host h;
    h.run = Run(dir.path() + "/host", args, env);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns Host. Parsing goes on after a failure, and the output is shown with it.
    EXPECT_EQ(h.run.exitStatus, 0) << h.run.out << h.run.err;
    h.entries = h.tagged("entry");
    // regex_match must cover the whole line. The greedy middle group lets the description contain
    // "->" itself, as "ptl->GCInitLib()" does, because only the final " -> at line N" is split
    // off.
    static const std::regex step(R"(^TEST (\d+): (.*) -> at line (\d+)$)");
    std::istringstream lines(h.run.out);
    std::string line;
    // Points into h.steps, whose storage can move on push_back. It stays valid because it is set
    // again straight after each push.
    Step* last = nullptr;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, step)) {
            // The values follow the field order of Step, which is why group 3 (the line) comes
            // before group 2 (the description). The outcome starts empty and is filled by a later
            // line.
            h.steps.push_back({std::stoi(m[1]), std::stoi(m[3]), m[2], {}});
            last = &h.steps.back();
        } else if (last && last->outcome.empty()) {
            // Only the first non-empty line after a step is kept. A blank line leaves the outcome
            // empty, so the next line is tried, and anything later is ignored until another step
            // begins.
            last->outcome = line;
        }
    }
    return h;
}

// The first argument is taken by value, so constants such as kDiscoveryOneDevice are extended as a
// copy and stay unchanged.
std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The expected trace for one producer with one interface: eight steps, then four for each device.
// Two devices give 16 lines, and one device gives the same list as kDiscoveryOneDevice.
std::vector<int> discoveryLines(int devices) {
    std::vector<int> lines = {47, 48, 50, 52, 56, 59, 64, 66};
    for (int i = 0; i < devices; ++i)
        lines.insert(lines.end(), {70, 73, 79, 92});
    return lines;
}

// Checks that step numbers rise by one without a gap or restart, including across several
// producers or from discovery into opens.
void expectNumberedFrom(const Host& h, int first) {
    for (size_t i = 0; i < h.steps.size(); ++i)
        EXPECT_EQ(h.steps[i].number, first + static_cast<int>(i)) << "step " << i;
}

// The simulated camera's description without carriage returns. Its length is compared with the
// size the host prints for the XML of an opened device.
std::string description() {
    std::string text(sim::Camera::Description());
    std::erase(text, '\r');
    return text;
}

TEST(GenTlDiscovery, OneInterfaceTwoDevicesAreTracedAndNamedInTheProducersOrder) {
    const Host h = host({"list"}, {{"coaxlink.cti", TARSELSIM_CTI}}, {{"TARSELSIM_DEVICES", "2"}});
    EXPECT_EQ(h.entries, (std::vector<std::string>{"TarselSimIF0;TarselSimCam0\t0x8001\t2\t0",
                                                   "TarselSimIF0;TarselSimCam1\t0x8001\t2\t1"}));
    // Two devices give 8 + 2 * 4 = 16 steps. The device steps repeat while the first eight appear
    // once.
    EXPECT_EQ(h.lines(), discoveryLines(2));
    expectNumberedFrom(h, 1);
    for (const Step& s : h.steps)
        EXPECT_EQ(s.outcome, "OK!") << s.description;
    EXPECT_EQ(h.steps.front().description, "verify success of ptl->GCInitLib()");
    EXPECT_EQ(h.steps[2].description,
              "verify success of ptl->TLUpdateInterfaceList(hsys, &list_changed, GENTL_INFINITE)");
    EXPECT_EQ(h.steps.back().description, "verify success of ptl->DevClose(hdev)");
    // Searches the raw output, because the parsed steps would not show whether the step starts on
    // a fresh line and its outcome comes directly below it.
    EXPECT_NE(h.run.out.find("\nTEST 1: verify success of ptl->GCInitLib() -> at line 47\nOK!\n"),
              std::string::npos);
    EXPECT_EQ(h.run.out.find(kStars), std::string::npos);
}

TEST(GenTlDiscovery, TheSecondTableRowIsOnlyLoadedWhenEnabled) {
    const std::map<std::string, std::string> files = {{"KYFGLibGenTL_vc141.cti", TARSELSIM_CTI}};
    // The same file is present in both runs, so the difference in entries comes from
    // TARSEL_ENABLE_PRODUCERS alone.
    EXPECT_TRUE(host({"list"}, files).entries.empty());
    const Host enabled =
        host({"list"}, files, {{"TARSEL_ENABLE_PRODUCERS", "KYFGLibGenTL_vc141.cti"}});
    EXPECT_EQ(enabled.entries,
              (std::vector<std::string>{"TarselSimIF0;TarselSimCam0\t0x8002\t2\t0"}));
}

struct FailureCase {
    // A call name, optionally followed by a colon and the number of the call that fails:
    // "IFGetDeviceID:2" lets the first device through and fails on the second.
    const char* fail;       // TARSELSIM_FAIL
    std::vector<int> lines; // traced lines up to and including the failed one
    int entries;            // descriptors kept
};

class GenTlDiscoveryFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(GenTlDiscoveryFailure, StopsThatProducerAtTheFailedStepWithTheBanner) {
    const FailureCase& c = GetParam();
    // Strips the call number, so "IFOpenDevice:2" becomes "IFOpenDevice" as it appears in the
    // injected message. Without a colon, find gives npos and substr keeps the whole name.
    const std::string call = std::string(c.fail).substr(0, std::string(c.fail).find(':'));
    const Host h = host({"list"}, {{"coaxlink.cti", TARSELSIM_FAULTS_CTI}},
                        {{"TARSELSIM_DEVICES", "2"}, {"TARSELSIM_FAIL", c.fail}});
    EXPECT_EQ(h.lines(), c.lines);
    EXPECT_EQ(static_cast<int>(h.entries.size()), c.entries);
    if (c.entries > 0) {
        EXPECT_EQ(h.entries[0], "TarselSimIF0;TarselSimCam0\t0x8001\t2\t0");
    }
    // Has to stop the test here, since steps.back() below is undefined on an empty vector.
    ASSERT_FALSE(h.steps.empty());
    // Leaves out the last step, which is the failed one and is checked separately.
    for (size_t i = 0; i + 1 < h.steps.size(); ++i)
        EXPECT_EQ(h.steps[i].outcome, "OK!");
    EXPECT_EQ(h.steps.back().outcome, "WARN: call failed");
    const std::string failure =
        "WARN: call failed\n()    last error code: -1001 (GC_ERR_ERROR), message: injected "
        "failure of " +
        call + "\n" + kBanner;
    EXPECT_NE(h.run.out.find(failure), std::string::npos) << h.run.out;
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, GenTlDiscoveryFailure,
    testing::Values(FailureCase{"GCInitLib", {47}, 0}, FailureCase{"TLOpen", {47, 48}, 0},
                    FailureCase{"TLUpdateInterfaceList", {47, 48, 50}, 0},
                    FailureCase{"TLGetNumInterfaces", {47, 48, 50, 52}, 0},
                    FailureCase{"TLGetInterfaceID", {47, 48, 50, 52, 56}, 0},
                    FailureCase{"TLOpenInterface", {47, 48, 50, 52, 56, 59}, 0},
                    FailureCase{"IFUpdateDeviceList", {47, 48, 50, 52, 56, 59, 64}, 0},
                    FailureCase{"IFGetNumDevices", {47, 48, 50, 52, 56, 59, 64, 66}, 0},
                    FailureCase{"IFGetDeviceID:2", concat(discoveryLines(1), {70}), 1},
                    FailureCase{"IFOpenDevice:2", concat(discoveryLines(1), {70, 73}), 1},
                    FailureCase{"DevGetPort:1", {47, 48, 50, 52, 56, 59, 64, 66, 70, 73, 79}, 0},
                    // The descriptor is appended before the device is closed.
                    FailureCase{"DevClose:1", discoveryLines(1), 1}));

TEST(GenTlDiscovery, SearchPathProducersFollowTheTableAndTheCounterRunsOn) {
    TempDir dir;
    TempDir path;
    path.copyIn(TARSELSIM_CTI, "a_sim.cti");
    path.copyIn(SCRIPTED_FULL, "b_plugin.cti"); // not a GenTL producer
    path.write("notes.txt", "not a producer");
    // Mixes awkward elements on purpose: empty ones, a folder that does not exist, the program's
    // own folder, and one folder given twice.
    const std::string search =
        "::" + path.path() + ":/nonexistent/folder:" + dir.path() + ":" + path.path();
    const Host h =
        host({"list"}, {{"coaxlink.cti", TARSELSIM_CTI}}, {{"GENICAM_GENTL64_PATH", search}}, &dir);
    // The program folder on the path does not load coaxlink.cti twice; a folder listed twice
    // gives its producers once.
    EXPECT_EQ(h.entries, (std::vector<std::string>{"TarselSimIF0;TarselSimCam0\t0x8001\t2\t0",
                                                   "TarselSimIF0;TarselSimCam0\t0x8000\t2\t0"}));
    // Only two producers leave steps, 12 each, and the second continues at number 13. b_plugin.cti
    // adds none.
    EXPECT_EQ(h.lines(), concat(kDiscoveryOneDevice, kDiscoveryOneDevice));
    expectNumberedFrom(h, 1);
    EXPECT_NE(h.run.out.find(path.path() + "/a_sim.cti"), std::string::npos);
    EXPECT_NE(h.run.out.find("b_plugin.cti is not a GenTL producer"), std::string::npos);
}

TEST(GenTlOpen, OpensTraceOnTheSameCounterAndReadTheWholeDescription) {
    const Host h = host({"open"}, {{"coaxlink.cti", TARSELSIM_CTI}}, {{"TARSELSIM_DEVICES", "2"}});
    const std::string size = std::to_string(description().size());
    // The host opens both entries and then the first one again, hence three rows. The third shows
    // that a device can be reopened after it was closed.
    EXPECT_EQ(h.tagged("open"),
              (std::vector<std::string>{"TarselSimIF0;TarselSimCam0\t0\t" + size,
                                        "TarselSimIF0;TarselSimCam1\t0\t" + size,
                                        "TarselSimIF0;TarselSimCam0\t0\t" + size}));
    // 16 discovery steps and three opens of five steps make 31, all numbered by one counter.
    EXPECT_EQ(h.lines(), concat(concat(concat(discoveryLines(2), kOpen), kOpen), kOpen));
    expectNumberedFrom(h, 1);
    for (const Step& s : h.steps)
        EXPECT_EQ(s.outcome, "OK!") << s.number;
}

// Upper-case digits without a prefix or padding, so 256 becomes "100". The same form serves as a
// URL field, as the host's address argument and as the value of TARSELSIM_SHORT_READ.
std::string hex(uint64_t value) {
    std::ostringstream s;
    s << std::uppercase << std::hex << value;
    return s.str();
}

// Reads the size from the simulated camera's manifest, so the zip case follows the archive when
// its length changes.
uint64_t zipSize() {
    sim::Camera camera(0);
    uint8_t bytes[8] = {};
    EXPECT_EQ(camera.Read(sim::kManifestAddress + 8 + 64 + 16, bytes), sim::MemStatus::Ok);
    uint64_t size = 0;
    // The bytes are stored lowest first, so the loop starts at the highest. Bytes 10 27 followed
    // by zeros give 0x2710, which is 10000.
    for (int i = 7; i >= 0; --i)
        size = size << 8 | bytes[i];
    return size;
}

struct UrlCase {
    // Also becomes the name of the generated test, so it must be unique and hold only characters
    // that are valid in an identifier.
    std::string name;
    std::string url;
    bool opens;
    std::string lastStep; // outcome of the URL check
    std::string read;     // the producer's trace line of the description read; empty: no read
};

class GenTlUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(GenTlUrl, OpensOnlyWithAUsableDescription) {
    const UrlCase& c = GetParam();
    TempDir dir;
    const std::string trace = dir.path() + "/calls.log";
    const Host h = host({"open"}, {{"coaxlink.cti", TARSELSIM_FAULTS_CTI}},
                        {{"TARSELSIM_URL", c.url}, {"TARSELSIM_TRACE", trace}}, &dir);
    const auto opens = h.tagged("open");
    ASSERT_FALSE(opens.empty());
    // rfind with position 0 matches only at the start. Just the name and status are compared here,
    // as the size that follows is checked only for URLs that open.
    EXPECT_EQ(
        opens[0].rfind("TarselSimIF0;TarselSimCam0\t" + std::string(c.opens ? "0" : "-1002"), 0),
        0u)
        << opens[0];
    if (c.opens)
        EXPECT_EQ(opens[0],
                  "TarselSimIF0;TarselSimCam0\t0\t" + std::to_string(description().size()));
    // At least 17 steps, not exactly 17, because the "open" scenario opens the first entry a
    // second time.
    ASSERT_GE(h.steps.size(), kDiscoveryOneDevice.size() + kOpen.size());
    // Index 12 + 5 - 1 = 16, the last step of the first open.
    const Step& check = h.steps[kDiscoveryOneDevice.size() + kOpen.size() - 1];
    EXPECT_EQ(check.line, 134);
    // An "OK!" here does not mean that the device opens: "AddressNotHex" passes this check and
    // still ends with -1002.
    EXPECT_EQ(check.outcome, c.lastStep);
    const std::string calls = dir.read("calls.log");
    // The cases without a read all use an address starting with 4, so no read from such an address
    // may be logged. Otherwise the newline added to the expected text pins the whole length, so
    // 256 cannot match 2560.
    if (c.read.empty())
        EXPECT_EQ(calls.find("GCReadPort 4"), std::string::npos) << calls;
    else
        EXPECT_NE(calls.find(c.read + "\n"), std::string::npos) << calls;
}

// Addresses and lengths in the URLs are hexadecimal while the log shows the length in decimal:
// 2F00 is 12032 and 100 is 256. The length 4000001 is 67108865, one byte above 64 MB.
INSTANTIATE_TEST_SUITE_P(
    Urls, GenTlUrl,
    testing::Values(
        // The description may live anywhere; the length is what is read.
        UrlCase{"Address10000Length2F00", "Local:other.xml;10000;2F00", false, "OK!",
                "GCReadPort 10000 12032"},
        UrlCase{"Zipped", "Local:tarselsim.zip;400000;" + hex(zipSize()), true, "OK!",
                "GCReadPort 400000 " + std::to_string(zipSize())},
        UrlCase{"SchemaSuffix",
                "local:tarselsim.xml;40000;" + hex(description().size()) + "?SchemaVersion=1.0.0",
                true, "OK!", "GCReadPort 40000 " + std::to_string(description().size())},
        UrlCase{"NotAnArchive", "Local:plain.zip;40000;100", false, "OK!", "GCReadPort 40000 256"},
        UrlCase{"NoXmlFile", "Local:tarselsim.bin;40000;100", false,
                "WARN: expression did not evaluate as true", ""},
        UrlCase{"AddressNotHex", "Local:tarselsim.xml;4000G;100", false, "OK!", ""},
        UrlCase{"LengthMissing", "Local:tarselsim.xml;40000", false, "OK!", ""},
        UrlCase{"LongerThan64MB", "Local:tarselsim.xml;40000;4000001", false, "OK!", ""}),
    [](const auto& info) { return info.param.name; });

TEST(GenTlPort, AShortReadRaisesThePortReadError) {
    TempDir dir;
    const Host h = host({"read", hex(sim::reg::Width)}, {{"coaxlink.cti", TARSELSIM_FAULTS_CTI}},
                        {{"TARSELSIM_SHORT_READ", hex(sim::reg::Width)}}, &dir);
    // Opening must succeed first, so the error below comes from the register read and not from the
    // open.
    EXPECT_EQ(h.tagged("open"), std::vector<std::string>{"0"});
    EXPECT_EQ(h.tagged("read"),
              std::vector<std::string>{
                  "error\tPort read operation failed\tioDriver\\hwportconsumer\t175"});
    // The text after "port" contains two raw bytes outside ASCII, so the output has to be compared
    // byte by byte, without any conversion.
    const std::string debug = "debug\tread:ret=0, port\xA3\xBA";
    const size_t at = h.run.out.find(debug);
    // Stops the test if the message is absent, because substr with npos as its start would throw.
    ASSERT_NE(at, std::string::npos) << h.run.out;
    const std::string line = h.run.out.substr(at, h.run.out.find('\n', at) - at);
    // The message pads the address to 16 digits in lower case, while hex() returns upper case
    // without padding. Here iosize:3 against len:4 is the short read, reported although the call
    // itself returned 0.
    EXPECT_NE(line.find(", address:" + std::string(16 - hex(sim::reg::Width).size(), '0') +
                        [] {
                            std::string s = hex(sim::reg::Width);
                            for (char& ch : s)
                                ch = static_cast<char>(std::tolower(ch));
                            return s;
                        }() +
                        ", len:4, iosize:3,GCGetLastError[ "),
              std::string::npos)
        << line;
}

TEST(GenTlPort, RegistersReadThroughThePort) {
    // Reads the same register as the short-read test, but with the plain producer and no fault
    // set, so the value arrives whole.
    const Host h = host({"read", hex(sim::reg::Width)}, {{"coaxlink.cti", TARSELSIM_CTI}});
    EXPECT_EQ(h.tagged("read"), std::vector<std::string>{"ok\t2448"});
}

} // namespace

namespace {

// The producer's calls from `first` on, one name per line as its trace file has them.
std::vector<std::string> callsFrom(const std::string& log, const std::string& first) {
    std::vector<std::string> calls;
    std::istringstream lines(log);
    // Turns on at the first line with the wanted name and stays on, so earlier calls, such as the
    // DevClose made during discovery, are left out.
    bool on = false;
    for (std::string line; std::getline(lines, line);) {
        // Only the part before the first space is compared, but the whole line is kept, which is
        // how "DSFlushQueue 0" and "DSFlushQueue 1" can be told apart.
        const std::string name = line.substr(0, line.find(' '));
        if (name == first) on = true;
        // Error queries and port accesses are dropped, so the result does not depend on how many
        // registers are read or written between the other calls.
        if (on && name != "GCGetLastError" && name != "GCReadPort" && name != "GCWritePort")
            calls.push_back(line);
    }
    return calls;
}

TEST(GenTlStreamCalls, AStoppedStreamIsFlushedRevokedAndClosedBeforeItsDeviceCloses) {
    TempDir dir;
    const Host h = host({"stream"}, {{"coaxlink.cti", TARSELSIM_FAULTS_CTI}},
                        {{"TARSELSIM_TRACE", dir.path() + "/calls.log"}}, &dir);
    EXPECT_EQ(h.tagged("run"), std::vector<std::string>{"0"});
    EXPECT_EQ(h.tagged("pop"), std::vector<std::string>{"frame"});
    EXPECT_EQ(h.tagged("delete"), std::vector<std::string>{"0"});
    EXPECT_EQ(h.run.err.find("Error"), std::string::npos) << h.run.err;
    // The whole list is compared, so an extra, missing or reordered call fails the test.
    // DSRevokeBuffer comes twice because the host pushes two buffers, and both precede DSClose.
    EXPECT_EQ(
        callsFrom(dir.read("calls.log"), "DSStopAcquisition"),
        (std::vector<std::string>{"DSStopAcquisition", "DSFlushQueue 0", "DSFlushQueue 1",
                                  "DSFlushQueue 0", "DSFlushQueue 1", "DSRevokeBuffer",
                                  "DSRevokeBuffer", "GCUnregisterEvent", "DSClose", "DevClose"}));
}

struct StreamFault {
    const char* fail;
    const char* report; // the line on standard error
    // Holds only the beginning of the line; the test appends ":injected failure of" and the call
    // name.
    const char* run;    // StreamRun's result
    const char* pop;
};

class GenTlStreamFault : public testing::TestWithParam<StreamFault> {};

TEST_P(GenTlStreamFault, IsReportedWithTheProducersLastError) {
    const StreamFault& c = GetParam();
    const Host h =
        host({"stream"}, {{"coaxlink.cti", TARSELSIM_FAULTS_CTI}}, {{"TARSELSIM_FAIL", c.fail}});
    const std::string call = std::string(c.fail).substr(0, std::string(c.fail).find(':'));
    // The trailing newline makes sure that nothing follows the call name in the reported line.
    EXPECT_NE(h.run.err.find(std::string(c.report) + ":injected failure of " + call + "\n"),
              std::string::npos)
        << h.run.err;
    EXPECT_EQ(h.tagged("run"), std::vector<std::string>{c.run});
    EXPECT_EQ(h.tagged("pop"), std::vector<std::string>{c.pop});
    // Closing the device must succeed whichever step of the stream failed.
    EXPECT_EQ(h.tagged("close"), std::vector<std::string>{"0"});
}

// A fault does not always show in StreamRun's result. When GCRegisterEvent fails, the run still
// returns 0 but no frame can be popped, and when the first DSAnnounceBuffer fails, a frame still
// arrives.
INSTANTIATE_TEST_SUITE_P(
    Steps, GenTlStreamFault,
    testing::Values(
        StreamFault{"DevGetNumDataStreams", "Error: Error in DevGetNumDataStreams: ", "-1001",
                    "none"},
        StreamFault{"DevGetDataStreamID", "Error: Error in DevGetDataStreamID: ", "-1001", "none"},
        StreamFault{"DevOpenDataStream", "Error: Error in DevOpenDataStream: ", "-1001", "none"},
        StreamFault{"GCRegisterEvent", "Error: Register Event Failed: ", "0", "none"},
        // The second buffer still goes in.
        StreamFault{"DSAnnounceBuffer:1", "Error: Error in DSAnnounceBuffer: ", "0", "frame"},
        StreamFault{"DSStartAcquisition", "Error: DSStartAcquisition failed: ", "-1001", "none"}));

} // namespace
