// Discovery over the producer table, run in a host program placed in a directory of its own
// with the producer files of each case.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hostdir.h"

using testsupport::Run;
using testsupport::TempDir;

namespace {

struct Entry {
    std::string name;
    std::string kind;
    int portClass;
    int index;
};

struct Discovery {
    testsupport::RunResult run;
    int count = -1;
    int again = -1;
    std::vector<Entry> entries;
    std::vector<std::string> firewall;
    std::vector<std::string> debug;
    std::map<std::string, std::string> lines; // first line of every other tag, after the tag
    std::vector<std::string> loaded;
};

// Runs discovery in a directory holding copies of the host and of `producers`
// (table file name -> built producer).
Discovery discover(const std::map<std::string, std::string>& producers,
                   std::map<std::string, std::string> env = {}) {
    TempDir dir;
    dir.copyIn(DISCOVERY_HOST, "host");
    for (const auto& [name, from] : producers)
        dir.copyIn(from, name);
    env["SCRIPT_LOAD_LOG"] = dir.path() + "/loaded.log";
    for (const char* var : {"SAPERADIR", "MIL_Path", "SISODIR5", "AVALDATA",
                            "TARSEL_ENABLE_PRODUCERS", "TARSEL_DEBUG", "TARSEL_SIMULATE"})
        env.emplace(var, "");
    Discovery d;
    d.run = Run(dir.path() + "/host", {}, env);
    std::istringstream lines(d.run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string tag;
        std::getline(f, tag, '\t');
        std::string rest;
        std::getline(f, rest);
        if (tag == "count")
            d.count = std::stoi(rest);
        else if (tag == "again")
            d.again = std::stoi(rest);
        else if (tag == "firewall")
            d.firewall.push_back(rest);
        else if (tag == "debug")
            d.debug.push_back(rest);
        else if (tag == "entry") {
            std::istringstream e(rest);
            Entry en;
            std::string pc, idx;
            std::getline(e, en.name, '\t');
            std::getline(e, en.kind, '\t');
            std::getline(e, pc, '\t');
            std::getline(e, idx, '\t');
            en.portClass = std::stoi(pc);
            en.index = std::stoi(idx);
            d.entries.push_back(en);
        } else if (!d.lines.count(tag))
            d.lines[tag] = rest;
    }
    std::istringstream log(dir.read("loaded.log"));
    while (std::getline(log, line))
        d.loaded.push_back(line);
    return d;
}

std::vector<int> indices(const Discovery& d) {
    std::vector<int> out;
    for (const Entry& e : d.entries)
        out.push_back(e.index);
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

TEST(Discovery, NoProducersGivesEmptyListAndStillRegistersWithTheFirewallOnce) {
    Discovery d = discover({}, {{"HOST_FIREWALL", "record"}});
    ASSERT_EQ(d.run.exitStatus, 0) << d.run.err;
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.again, 0);
    // Two allow rules, TCP then UDP, enabled, added by the first discovery only.
    EXPECT_EQ(d.firewall,
              (std::vector<std::string>{"Orvane Capture\t6\t1\t1", "Orvane Capture\t17\t1\t1"}));
    // Every enabled row is traced on standard output without line breaks, in table order.
    EXPECT_NE(d.run.out.find("coaxlink.ctiusbcam.ctiusbnat.ctigrabsap.ctigrabmcam.cti"
                             "grabfgl.ctigrabacap.ctigrabmil.cti\n"),
              std::string::npos)
        << d.run.out;
}

TEST(Discovery, FirewallFailuresNeverStopDiscovery) {
    Discovery denied = discover({{"usbcam.cti", SCRIPTED_FULL}}, {{"HOST_FIREWALL", "deny"}});
    EXPECT_EQ(denied.count, 1);
    EXPECT_NE(denied.run.err.find("Access denied when enable the application in the firewall.\n"
                                  " Run application as administrator"),
              std::string::npos)
        << denied.run.err;

    // The system policy on Linux has no per-application firewall: a warning only.
    Discovery none = discover({{"usbcam.cti", SCRIPTED_FULL}});
    EXPECT_EQ(none.count, 1);
    EXPECT_TRUE(contains(none.debug, "[WARNING] - Can't enable the application in the firewall. "
                                     "Please check if firewall is enabled."));
}

TEST(Discovery, IndexedProducerSkipsIndicesItCannotDescribe) {
    Discovery d =
        discover({{"usbcam.cti", SCRIPTED_FULL}}, {{"SCRIPT_usbcam_cti", "count=3 fail=1"}});
    ASSERT_EQ(d.count, 2);
    EXPECT_EQ(indices(d), (std::vector<int>{0, 2}));
    EXPECT_EQ(d.entries[0].name, "usbcam.cti-device-0");
    EXPECT_EQ(d.entries[1].name, "usbcam.cti-device-2");
    EXPECT_EQ(d.entries[0].kind, "0x1001");
    EXPECT_EQ(d.entries[0].portClass, 8);
    EXPECT_EQ(d.again, 2) << "a second EnumDevices must not discover again";
    EXPECT_EQ(d.loaded, (std::vector<std::string>{"usbcam.cti"}))
        << "a second EnumDevices must load nothing";
}

TEST(Discovery, ListFollowsTableOrderWithoutDeduplication) {
    Discovery d = discover({{"usbnat.cti", SCRIPTED_FULL}, {"usbcam.cti", SCRIPTED_FULL}},
                           {{"SCRIPT_usbcam_cti", "count=1"}, {"SCRIPT_usbnat_cti", "count=2"}});
    ASSERT_EQ(d.count, 3);
    EXPECT_EQ(d.entries[0].name, "usbcam.cti-device-0");
    EXPECT_EQ(d.entries[1].name, "usbnat.cti-device-0");
    EXPECT_EQ(d.entries[2].name, "usbnat.cti-device-1");
    EXPECT_EQ(d.entries[1].kind, "0x1002");
}

TEST(Discovery, MissingFilesAndMissingEntryPointsOnlyRemoveThatProducer) {
    Discovery d =
        discover({{"usbcam.cti", SCRIPTED_NO_DISCOVERY}, {"usbnat.cti", SCRIPTED_NO_ENSURE}},
                 {{"SCRIPT_usbnat_cti", "count=2"}});
    ASSERT_EQ(d.run.exitStatus, 0) << d.run.err;
    EXPECT_EQ(d.count, 0);
    EXPECT_TRUE(contains(d.loaded, "usbcam.cti"));
    EXPECT_TRUE(contains(d.loaded, "usbnat.cti"));

    // A file that is not a loadable library is skipped like a missing one.
    TempDir junk;
    junk.write("not-elf", "this is not a shared object");
    Discovery bad =
        discover({{"usbcam.cti", junk.path() + "/not-elf"}, {"usbnat.cti", SCRIPTED_FULL}});
    EXPECT_EQ(bad.count, 1);
    EXPECT_EQ(bad.entries[0].name, "usbnat.cti-device-0");
}

TEST(Discovery, DisabledRowsAreNeverLoadedUnlessTheSettingEnablesThem) {
    const std::map<std::string, std::string> files = {{"KYFGLibGenTL_vc141.cti", SCRIPTED_FULL},
                                                      {"ethcam.cti", SCRIPTED_FULL},
                                                      {"vidcap.cti", SCRIPTED_FULL}};
    Discovery off = discover(files);
    EXPECT_EQ(off.count, 0);
    EXPECT_TRUE(off.loaded.empty()) << off.loaded.front();

    Discovery on = discover(files, {{"TARSEL_ENABLE_PRODUCERS", "vidcap.cti, ethcam.cti"}});
    ASSERT_EQ(on.count, 2);
    EXPECT_EQ(on.entries[0].name, "ethcam.cti-device-0");
    EXPECT_EQ(on.entries[0].portClass, 16);
    EXPECT_EQ(on.entries[0].kind, "0x4001");
    EXPECT_EQ(on.entries[1].name, "vidcap.cti-device-0");
    EXPECT_EQ(on.entries[1].portClass, 32);
    EXPECT_FALSE(contains(on.loaded, "KYFGLibGenTL_vc141.cti"));
}

struct CameraLinkCase {
    const char* file;
    const char* variable;
    const char* kind;
    std::vector<int> expected; // descriptor indices for the ports of the case
};

class CameraLinkDiscovery : public ::testing::TestWithParam<CameraLinkCase> {};

TEST_P(CameraLinkDiscovery, IndexRulesPerVendor) {
    const CameraLinkCase& c = GetParam();
    // Two ports of each vendor plus one the vendor marks do not match.
    const std::string ports = "DALSA Board 1;DALSA Board 2;EURESYS port A;EURESYS port B;"
                              "Silicon Software 0;Silicon Software 1;AVALDATA 0;AVALDATA 1;"
                              "serial COM1";
    std::string script = std::string("SCRIPT_") + c.file;
    script.replace(script.find('.'), 1, "_");
    std::map<std::string, std::string> env = {{"HOST_CL_PORTS", ports}, {c.variable, "/opt/sdk"}};
    if (std::string(c.file) == "grabmil.cti")
        env[script] = "accept=serial"; // the producer matches by its own test: one port here
    Discovery d = discover({{c.file, SCRIPTED_FULL}}, env);
    ASSERT_EQ(d.run.exitStatus, 0) << d.run.err;
    EXPECT_EQ(indices(d), c.expected);
    for (const Entry& e : d.entries) {
        EXPECT_EQ(e.portClass, 4);
        EXPECT_EQ(e.kind, c.kind);
    }
    EXPECT_EQ(d.lines["template"], "GenCP_MD_VC120_v3_1 template");

    // Without the vendor's environment variable the file is not even loaded.
    Discovery unset = discover({{c.file, SCRIPTED_FULL}}, {{"HOST_CL_PORTS", ports}});
    EXPECT_EQ(unset.count, 0);
    EXPECT_TRUE(unset.loaded.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Vendors, CameraLinkDiscovery,
    ::testing::Values(CameraLinkCase{"grabsap.cti", "SAPERADIR", "0x2001", {1, 2}},
                      CameraLinkCase{"grabmcam.cti", "SAPERADIR", "0x2002", {0, 1}},
                      CameraLinkCase{"grabfgl.cti", "SISODIR5", "0x2004", {0, 1}},
                      CameraLinkCase{"grabacap.cti", "AVALDATA", "0x2005", {0, 1}},
                      CameraLinkCase{"grabmil.cti", "MIL_Path", "0x2003", {0}}),
    [](const auto& info) {
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

TEST(Discovery, MatroxKeepsIndexZeroForEveryMatch) {
    Discovery d =
        discover({{"grabmil.cti", SCRIPTED_FULL}}, {{"HOST_CL_PORTS", "Port#COM1;Port#COM2;other"},
                                                    {"MIL_Path", "/opt/mil"},
                                                    {"SCRIPT_grabmil_cti", "accept=Port#COM"}});
    EXPECT_EQ(indices(d), (std::vector<int>{0, 0}));
}

TEST(Discovery, SaperaCountsEveryCallWhetherItMatchesOrNot) {
    Discovery d =
        discover({{"grabsap.cti", SCRIPTED_FULL}}, {{"HOST_CL_PORTS", "DALSA A;DALSA B;DALSA C"},
                                                    {"SAPERADIR", "/opt/sapera"},
                                                    {"SCRIPT_grabsap_cti", "fail=1"}});
    EXPECT_EQ(indices(d), (std::vector<int>{1, 3}));
}

TEST(DeviceListExports, CopyOutAndIndexRules) {
    Discovery d = discover({{"usbcam.cti", SCRIPTED_FULL}});
    ASSERT_EQ(d.count, 1);
    const std::string name = "usbcam.cti-device-0";
    // Null buffer: the size with the terminating zero, -1013.
    EXPECT_EQ(d.lines["query"], "-1013\t" + std::to_string(name.size() + 1) + "\t1");
    // One byte short: -1016, size untouched, nothing copied.
    EXPECT_EQ(d.lines["short"], "-1016\t" + std::to_string(name.size()) + "\tx");
    // Exact: copied with its zero; bytes past the datum untouched.
    EXPECT_EQ(d.lines["exact"], "0\t" + name + "\tx");
    EXPECT_EQ(d.lines["kind"], "0\t5\t0x1001");
    EXPECT_EQ(d.lines["command4"], "-1003\t77");
    EXPECT_EQ(d.lines["past"], "-1009\t-1009");
    EXPECT_EQ(d.lines["prefix"], "-1009");
}
