// tarsel doctor run as a program over fake machine trees (TARSEL_DOCTOR_ROOT puts a folder in
// front of /sys, /proc, /etc, /lib, /usr/lib, /run and /dev), and once over the real machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hostdir.h"

using testsupport::RunResult;
using testsupport::TempDir;

namespace {

namespace fs = std::filesystem;

// getline drops the line ends and makes no extra element for a final newline, so "a\nb\n" gives
// two lines and back() is the last printed line. A blank line inside the output is kept as an
// empty string, which then fails the finding-or-fix check in ExpectReportShape.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// compare clamps the count to the length of the text, so a text shorter than the prefix compares
// unequal instead of reading past its end.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// What every run prints, whatever the machine: findings, each non-ok one followed by its fixes,
// then one summary line; nothing else, no control bytes; exit 1 exactly when a problem shows.
void ExpectReportShape(const RunResult& r) {
    // An ASSERT in this helper returns from the helper alone; the calling test goes on with its
    // own checks.
    ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 1) << r.exitStatus << "\n" << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // The smallest report is one finding and the summary. Stopping here also keeps back() and the
    // lines[i + 1] below within the vector.
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_TRUE(StartsWith(lines.back(), "summary: ")) << lines.back();
    bool problem = false;
    // The bound leaves out the summary, so lines[i + 1] exists for each line looked at. For a
    // finding that comes last it is the summary, and a note, warning or problem there fails for
    // want of a fix.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // count as below 0x20. Tabs are refused too.
        for (char c : line)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << line;
        problem |= StartsWith(line, "problem ");
        // The labels are padded to eight columns: "ok" and six spaces, "note" and four, "warning"
        // and "problem" with one. A label with other padding is no finding and fails the next
        // check.
        const bool finding = StartsWith(line, "ok      ") || StartsWith(line, "note    ") ||
                             StartsWith(line, "warning ") || StartsWith(line, "problem ");
        EXPECT_TRUE(finding || StartsWith(line, "    fix: ")) << line;
        if (finding && !StartsWith(line, "ok ")) {
            EXPECT_TRUE(StartsWith(lines[i + 1], "    fix: ")) << "no fix under: " << line;
        }
    }
    // Warnings and notes leave the status at 0, so a script can tell a machine that needs repair
    // from one that could be tuned.
    EXPECT_EQ(r.exitStatus, problem ? 1 : 0) << r.out;
}

// Makes the 64 bytes of a 64-bit ELF header with the identification, type and processor filled in
// and the rest zero. That is enough for the tests of a producer file's kind, though nothing could
// load it.
std::string Header64(uint16_t type, uint16_t machine) {
    std::string h(64, '\0');
    h[0] = 0x7F, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = 2 /*64-bit*/, h[5] = 1 /*LE*/;
    h[6] = 1;
    // Both numbers are stored low byte first, to agree with the little-endian mark in h[5]: 0xBEEF
    // becomes 0xEF in h[18] and 0xBE in h[19].
    h[16] = static_cast<char>(type & 0xFF), h[17] = static_cast<char>(type >> 8);
    h[18] = static_cast<char>(machine & 0xFF), h[19] = static_cast<char>(machine >> 8);
    return h;
}

// A machine with nothing to report: the shipped udev rule, one USB3 Vision camera with an
// accessible node (and a keyboard that is not one), unlimited USB memory, large socket
// buffers, a jumbo-frame link (plus links that are down, virtual or loopback) and a folder of
// producers holding a real plug-in file.
void BuildGoodMachine(const TempDir& t) {
    // The folder is made before the copy, and gentl/.keep does the same for the producer folder
    // below, so neither copy depends on copyIn making the parent.
    fs::create_directories(t.path() + "/etc/udev/rules.d");
    t.copyIn(RULE_FILE, "etc/udev/rules.d/99-tarsel-usb3vision.rules");
    // Numbers are written as the kernel prints them. Bus 2 and device 3 give the node 002/003,
    // padded to three digits. Device 1-1 has class 03 and no node, so taking it for a camera would
    // show as a problem. Bit 0 of the interface flags means up: 0x1003 is up, 0x1002 is down, and
    // 0x9 is up with the loopback bit 0x8. virbr0 is up but has no device entry, and both it and
    // eth1 have an MTU of 1500, which would bring a note if they were counted.
    const struct {
        const char* path;
        const char* text;
    } files[] = {
        {"sys/bus/usb/devices/2-1/busnum", "2\n"},
        {"sys/bus/usb/devices/2-1/devnum", "3\n"},
        {"sys/bus/usb/devices/2-1/product", "Cam X\n"},
        {"sys/bus/usb/devices/2-1:1.0/bInterfaceClass", "ef\n"},
        {"sys/bus/usb/devices/2-1:1.0/bInterfaceSubClass", "05\n"},
        {"sys/bus/usb/devices/2-1:1.0/bInterfaceProtocol", "00\n"},
        {"sys/bus/usb/devices/2-1:1.1/bInterfaceClass", "ef\n"},
        {"sys/bus/usb/devices/2-1:1.1/bInterfaceSubClass", "05\n"},
        {"sys/bus/usb/devices/2-1:1.1/bInterfaceProtocol", "02\n"},
        {"dev/bus/usb/002/003", ""},
        {"sys/bus/usb/devices/1-1/busnum", "1\n"},
        {"sys/bus/usb/devices/1-1/devnum", "9\n"},
        {"sys/bus/usb/devices/1-1:1.0/bInterfaceClass", "03\n"},
        {"sys/bus/usb/devices/1-1:1.0/bInterfaceSubClass", "01\n"},
        {"sys/bus/usb/devices/1-1:1.0/bInterfaceProtocol", "01\n"},
        {"sys/module/usbcore/parameters/usbfs_memory_mb", "0\n"},
        {"proc/sys/net/core/rmem_max", "26214400\n"},
        {"proc/sys/net/core/rmem_default", "26214400\n"},
        {"sys/class/net/lo/flags", "0x9\n"},
        {"sys/class/net/lo/mtu", "65536\n"},
        {"sys/class/net/eth0/flags", "0x1003\n"},
        {"sys/class/net/eth0/mtu", "9000\n"},
        {"sys/class/net/eth0/device/vendor", "0x8086\n"},
        {"sys/class/net/eth1/flags", "0x1002\n"},
        {"sys/class/net/eth1/mtu", "1500\n"},
        {"sys/class/net/eth1/device/vendor", "0x8086\n"},
        {"sys/class/net/virbr0/flags", "0x1003\n"},
        {"sys/class/net/virbr0/mtu", "1500\n"},
    };
    for (const auto& f : files)
        t.write(f.path, f.text);
    // The fake node is a plain file, so its mode bits decide who may open it. chmod sets them
    // whatever the umask was when the file was written.
    chmod((t.path() + "/dev/bus/usb/002/003").c_str(), 0666);
    t.write("gentl/.keep", "");
    t.copyIn(PRODUCER_FILE, "gentl/usbcam.cti");
}

// Each entry is searched for by itself among the report's lines. The order of entries is not
// checked, nor that a fix stands under the finding listed before it; a line that a case leaves out
// is not an error either.
struct Expect {
    const char* prefix; // "ok", "note", "warning", "problem" or "fix"
    const char* text;   // part of that line; "@" stands for the fake machine's folder
};

// One fake machine, told as its difference from BuildGoodMachine: change runs after the good tree
// is built. It is a plain function pointer, so the lambdas in the table cannot capture anything.
// The two flags have defaults and may be left off, but they are given by position, so needsNonRoot
// can be set only after onlyOk.
struct Case {
    const char* name;
    void (*change)(const TempDir& t);
    const char* gentl; // GENICAM_GENTL64_PATH ("@" as above); null: unset
    int exitStatus;
    std::vector<Expect> expect;
    bool onlyOk = false;       // every finding is "ok"
    bool needsNonRoot = false; // root may open any node, so the case shows nothing as root
};

// GoogleTest finds this by argument type and prints the case's name in its messages instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Takes a file or a whole folder. A path that does not exist is no error, and a removal that fails
// is not reported here; it shows when the case's expected lines do not appear.
void Remove(const TempDir& t, const char* path) {
    std::error_code error;
    fs::remove_all(t.path() + "/" + path, error);
}

// The exit status is 1 just in the cases that expect a problem; those with notes and warnings
// alone expect 0. System paths are expected without the fake root in front, as /etc/udev/rules.d,
// while producer paths carry "@" because the variable hands the doctor the full path.
const Case kCases[] = {
    {"AllGood",
     [](const TempDir&) {},
     "@/gentl",
     0,
     {{"ok", "udev rule for USB3 Vision devices: /etc/udev/rules.d/99-tarsel-usb3vision.rules"},
      {"ok", "USB3 Vision device 2-1 (Cam X): /dev/bus/usb/002/003 is readable and writable"},
      {"ok", "USB buffer memory: unlimited"},
      {"ok", "net.core.rmem_max is 26214400 bytes"},
      {"ok", "network interface eth0: MTU 9000"},
      {"ok", "GenTL producer @/gentl/usbcam.cti: a 64-bit shared object"}},
     true},
    {"NoRuleAndNoDeviceNode",
     [](const TempDir& t) {
         // The two removals show different grades: the missing rule is a warning, and the missing
         // node is the problem that makes the status 1.
         Remove(t, "etc/udev/rules.d/99-tarsel-usb3vision.rules");
         Remove(t, "dev/bus/usb/002/003");
     },
     "@/gentl",
     1,
     {{"warning", "no udev rule gives access to USB3 Vision devices"},
      {"fix", "sudo cp sdk/u3v/99-tarsel-usb3vision.rules /etc/udev/rules.d/"},
      {"fix", "sudo udevadm control --reload-rules && sudo udevadm trigger"},
      {"problem", "USB3 Vision device 2-1 (Cam X): /dev/bus/usb/002/003 does not exist"}}},
    {"NoRuleAndReadOnlyNode",
     [](const TempDir& t) {
         Remove(t, "etc/udev/rules.d/99-tarsel-usb3vision.rules");
         // Mode 0444 takes writing from the owner too, who is the user running the test. Root is
         // not held by mode bits, hence needsNonRoot on this case.
         chmod((t.path() + "/dev/bus/usb/002/003").c_str(), 0444);
     },
     "@/gentl",
     1,
     {{"warning", "no udev rule gives access"},
      {"problem", "/dev/bus/usb/002/003 is not readable and writable by this user"},
      {"fix", "sudo usermod -aG plugdev"}},
     false,
     true},
    {"RuleOfAnotherNameInUsrLib",
     [](const TempDir& t) {
         // With the shipped file gone, the rule left has another file name and matches by
         // interface class instead of by the shipped text. It has to be recognised by its content,
         // below a comment line that must be passed over.
         Remove(t, "etc/udev/rules.d/99-tarsel-usb3vision.rules");
         t.write("usr/lib/udev/rules.d/70-cams.rules",
                 "# cameras\nSUBSYSTEM==\"usb\", ATTRS{bInterfaceClass}==\"ef\", "
                 "ATTRS{bInterfaceSubClass}==\"05\", MODE=\"0666\"\n");
     },
     "@/gentl",
     0,
     {{"ok", "udev rule for USB3 Vision devices: /usr/lib/udev/rules.d/70-cams.rules"}}},
    {"RuleMaskedOrCommentedOut",
     [](const TempDir& t) {
         // An empty file in /etc/udev/rules.d masks the file of the same name in /lib, as udev
         // itself does it. The third file holds its rule behind a "#". Three rule files are
         // present and none counts, yet the node is still open to the user, so the status stays 0.
         fs::create_directories(t.path() + "/lib/udev/rules.d");
         t.copyIn(RULE_FILE, "lib/udev/rules.d/99-tarsel-usb3vision.rules");
         t.write("etc/udev/rules.d/99-tarsel-usb3vision.rules", "");
         t.write("run/udev/rules.d/50-old.rules",
                 "# ENV{ID_USB_INTERFACES}==\"*:ef05??:*\", MODE=\"0666\"\n");
     },
     "@/gentl",
     0,
     {{"warning", "no udev rule gives access"}}},
    {"UsbMemoryAtDefault",
     [](const TempDir& t) { t.write("sys/module/usbcore/parameters/usbfs_memory_mb", "16\n"); },
     "@/gentl",
     0,
     {{"warning", "USB buffer memory is limited to 16 MB"},
      {"fix", "echo 1000 | sudo tee /sys/module/usbcore/parameters/usbfs_memory_mb"},
      {"fix", "usbcore.usbfs_memory_mb=1000"}}},
    {"NoUsbSupport",
     [](const TempDir& t) { Remove(t, "sys/module/usbcore"); },
     "@/gentl",
     0,
     {{"note", "no USB support found: /sys/module/usbcore/parameters/usbfs_memory_mb does not "
               "exist"},
      {"fix", "sudo modprobe usbcore"}}},
    {"SmallReceiveBuffer",
     [](const TempDir& t) { t.write("proc/sys/net/core/rmem_max", "212992\n"); },
     "@/gentl",
     0,
     {{"warning", "net.core.rmem_max is 212992 bytes, below the 20480000"},
      {"fix", "sudo sysctl -w net.core.rmem_max=20480000"},
      {"fix", "echo net.core.rmem_max=20480000 | sudo tee /etc/sysctl.d/60-tarsel-rmem_max.conf"},
      {"ok", "net.core.rmem_default is 26214400 bytes"}}},
    {"StandardMtuAndAHostileInterfaceName",
     [](const TempDir& t) {
         t.write("sys/class/net/eth0/mtu", "1500\n");
         // The tab would break the report's line, so the name is expected as "e?;x". The semicolon
         // would end the suggested command in a shell, so the fix has to quote the name. The
         // vendor file gives the link a device entry like eth0's, which marks it as hardware.
         t.write("sys/class/net/e\t;x/flags", "0x1003\n");
         t.write("sys/class/net/e\t;x/mtu", "1500\n");
         t.write("sys/class/net/e\t;x/device/vendor", "1\n");
     },
     "@/gentl",
     0,
     {{"note", "network interface eth0: MTU 1500; GigE Vision streams need fewer packets"},
      {"fix", "sudo ip link set dev eth0 mtu 9000"},
      {"note", "network interface e?;x: MTU 1500"},
      {"fix", "sudo ip link set dev 'e?;x' mtu 9000"}}},
    {"MalformedValuesAndAFifo",
     [](const TempDir& t) {
         const std::string usbfs = t.path() + "/sys/module/usbcore/parameters/usbfs_memory_mb";
         // mkfifo fails on a path that exists, so the ordinary file goes first. Opening a FIFO to
         // read waits for a writer, and none comes here: a doctor that opened it plainly would
         // hang instead of printing a note.
         Remove(t, "sys/module/usbcore/parameters/usbfs_memory_mb");
         mkfifo(usbfs.c_str(), 0666);
         t.write("proc/sys/net/core/rmem_default", "lots\n");
         t.write("sys/bus/usb/devices/2-1/devnum", "");
         // "up" is not a number, so eth0 does not count as up. eth1 is down and the others are not
         // wired links, which leaves none, and that is reported as ok.
         t.write("sys/class/net/eth0/flags", "up");
     },
     "@/gentl",
     0,
     {{"note", "cannot read the USB buffer memory limit"},
      {"note", "cannot read net.core.rmem_default: it reads 'lots', not a number"},
      {"note", "USB3 Vision device 2-1 (Cam X): cannot tell its device node"},
      {"ok", "no wired network interface is up"}}},
    {"ProducerFoldersMissingOrEmpty",
     [](const TempDir& t) { t.write("empty/readme.txt", "no producers here"); },
     "@/missing:@/empty::@/gentl",
     0,
     {{"warning", "GENICAM_GENTL64_PATH names @/missing, which does not exist"},
      {"note", "the GENICAM_GENTL64_PATH folder @/empty holds no .cti files"},
      {"ok", "GenTL producer @/gentl/usbcam.cti"}}},
    {"ProducerFilesThatCannotLoad",
     [](const TempDir& t) {
         t.write("bad/text.cti", "not a library\n");
         // The literal is split because E is a hex digit and would be read as part of the escape.
         // The file has three bytes, one short of the ELF mark.
         t.write("bad/short.cti", "\x7f"
                                  "EL");
         // Processor 3 is the 32-bit x86 of the ELF standard, and 52 bytes is the size of a 32-bit
         // header, so the file is whole for its class and is refused for the class alone.
         std::string elf32 = Header64(3, 3);
         elf32[4] = 1; // 32-bit class
         t.write("bad/elf32.cti", elf32.substr(0, 52));
         // 0xBEEF is 48879 in decimal, the number that the expected line names.
         t.write("bad/other.cti", Header64(3 /*shared object*/, 0xBEEF));
         // Writing a file below it makes dir.cti a folder whose name looks like a producer's. It
         // earns a note, not a problem.
         t.write("bad/dir.cti/.keep", "");
     },
     "@/bad",
     1,
     {{"problem", "GenTL producer @/bad/text.cti is not an ELF file"},
      {"problem", "GenTL producer @/bad/short.cti is not an ELF file"},
      {"problem", "GenTL producer @/bad/elf32.cti is a 32-bit ELF file"},
      {"problem", "GenTL producer @/bad/other.cti is a 64-bit ELF file for processor 48879"},
      {"fix", "or remove it: rm @/bad/other.cti"},
      {"note", "@/bad/dir.cti is not a regular file"}}},
    {"ProducerPathUnset",
     [](const TempDir&) {},
     nullptr,
     0,
     {{"note", "GENICAM_GENTL64_PATH is not set"}, {"fix", "export GENICAM_GENTL64_PATH="}}},
};

// Replaces each "@", so "@/missing:@/empty::@/gentl" gets the root three times and keeps the empty
// element between its two colons, which the doctor has to pass over.
std::string Rooted(const std::string& text, const std::string& root) {
    std::string out;
    for (char c : text)
        out += c == '@' ? root : std::string(1, c);
    return out;
}

// The root goes into the environment and into the producer path alike, so both point into the same
// temporary tree. A null gentl is handed on as an empty value, for which ProducerPathUnset expects
// "is not set".
RunResult Doctor(const std::string& root, const char* gentl) {
    return testsupport::Run(TARSEL_TOOL, {"doctor"},
                            {{"TARSEL_DOCTOR_ROOT", root},
                             {"GENICAM_GENTL64_PATH", gentl ? Rooted(gentl, root) : ""},
                             {"TARSEL_DEBUG", ""}});
}

class DoctorTest : public ::testing::TestWithParam<Case> {};

TEST_P(DoctorTest, ReportsTheFakeMachine) {
    const Case& c = GetParam();
    // Skips before the tree is built. The effective user is asked for, since that is the one file
    // permissions are checked against.
    if (c.needsNonRoot && geteuid() == 0) GTEST_SKIP() << "root may open any device node";
    TempDir t;
    BuildGoodMachine(t);
    c.change(t);
    const RunResult r = Doctor(t.path(), c.gentl);
    // The shape is checked first and for each case, so the loop below may look for short label
    // prefixes without checking the padding again.
    ExpectReportShape(r);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    for (const Expect& e : c.expect) {
        // "ok" becomes "ok " with one space, which matches the padded label as well; "fix" becomes
        // the indented form used under findings.
        const std::string prefix =
            std::string(e.prefix) == "fix" ? "    fix: " : std::string(e.prefix) + " ";
        const std::string text = Rooted(e.text, t.path());
        bool found = false;
        for (const std::string& line : lines)
            found |= StartsWith(line, prefix) && line.find(text) != std::string::npos;
        EXPECT_TRUE(found) << "no '" << prefix << "... " << text << "' in:\n" << r.out;
    }
    // Finding the expected lines does not prove that nothing else was printed. For the good
    // machine the remaining lines are checked too, and the decoys of the tree must not be named at
    // all.
    if (c.onlyOk) {
        for (const std::string& line : lines)
            EXPECT_TRUE(StartsWith(line, "ok ") || StartsWith(line, "summary: ")) << line;
        EXPECT_EQ(r.out.find("device 1-1"), std::string::npos) << "not a USB3 Vision device";
        EXPECT_EQ(r.out.find("eth1"), std::string::npos) << "a link that is down";
        EXPECT_EQ(r.out.find("virbr0"), std::string::npos) << "a virtual link";
    }
}

// The case name becomes part of the test name, so it has to be unique and hold letters and digits
// alone, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Machines, DoctorTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the real machine holds is unknown, so no finding is expected by name: the form of the
// report and the tie between problems and exit status are what can be checked.
TEST(DoctorRealMachineTest, EndsWithASummary) {
    const RunResult r = testsupport::Run(TARSEL_TOOL, {"doctor"},
                                         {{"TARSEL_DOCTOR_ROOT", ""}, {"TARSEL_DEBUG", ""}});
    ExpectReportShape(r);
}

// A wrong call also ends with 1, the status of a problem, so the test tells them apart by the
// streams: the message is on stderr and no report is started.
TEST(DoctorRealMachineTest, TakesNoArguments) {
    const RunResult r = testsupport::Run(TARSEL_TOOL, {"doctor", "--fix"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "tarsel: doctor takes no arguments\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
