// The checks of tarsel doctor: USB3 Vision access and buffer memory, GigE Vision socket and
// link limits, and the producer files the library would load.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "doctor.h"

namespace doctor {

namespace {

namespace fs = std::filesystem;

// Folders udev reads rules from, strongest first: a file in an earlier folder hides a file of
// the same name in a later one (an empty file or a link to /dev/null disables a rule).
constexpr std::string_view kRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                             "/lib/udev/rules.d", "/usr/lib/udev/rules.d"};
// Only the file name; InstallRuleFixes puts the folder of the source tree in front of it.
constexpr std::string_view kOurRule = "99-tarsel-usb3vision.rules";

// USB3 Vision device control interface: miscellaneous class, USB3 Vision subclass, protocol 0
// (1 and 2 are the event and streaming interfaces of the same function).
constexpr unsigned long kU3vClass = 0xEF, kU3vSubclass = 0x05, kU3vControlProtocol = 0x00;

// What the library's GigE Vision plug-in asks of the kernel for each stream channel's socket.
constexpr unsigned long long kStreamReceiveBytes = 20000ULL * 1024;

// USB buffer memory that lets several large frames be in flight (0 means no limit at all).
constexpr unsigned long long kUsbMemoryMb = 1000;

// The smallest MTU reported as jumbo frames, and the value the suggested command sets.
constexpr unsigned long kJumboMtu = 9000;

// The reload makes the running udev read the files again; the trigger replays events for devices
// already plugged in, which would otherwise keep their old permissions.
const std::string kReloadRules = "sudo udevadm control --reload-rules && sudo udevadm trigger";

// tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// A whole number in `base`; false for anything else (blank, signs, trailing text, overflow).
bool ParseNumber(std::string_view text, int base, unsigned long long* value) {
    const std::string word = Trimmed(text);
    // strtoull accepts a minus sign and wraps: "-1" would become 18446744073709551615 and pass as
    // an enormous limit.
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise make a
    // good number fail.
    errno = 0;
    const unsigned long long v = std::strtoull(word.c_str(), &end, base);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

// Reads a one-value file such as those in sysfs. On failure `why` holds either the read error or
// the start of the unexpected text, cut to 40 characters to keep the finding short; on success
// `value` is set.
bool ReadNumber(const Machine& machine, const std::string& path, int base,
                unsigned long long* value, std::string* why) {
    std::string text;
    if (!machine.read(path, &text, why)) return false;
    if (ParseNumber(text, base, value)) return true;
    *why = "it reads '" + Trimmed(text).substr(0, 40) + "', not a number";
    return false;
}

// The overload with an error code does not throw. A path that cannot be examined, for instance for
// lack of permission, counts as absent.
bool Exists(const Machine& machine, const std::string& path) {
    std::error_code error;
    return fs::exists(machine.path(path), error);
}

// A line of a rules file that matches USB3 Vision interfaces and gives access to them.
bool GrantsUsb3Vision(std::string_view rules) {
    size_t start = 0;
    while (start < rules.size()) {
        size_t end = rules.find('\n', start);
        if (end == std::string_view::npos) end = rules.size();
        // The line is lowered as a whole, so the patterns below must be written in lower case, the
        // key names included.
        const std::string line = Lower(Trimmed(rules.substr(start, end - start)));
        // For a last line without a line break this goes one past the end, which the loop
        // condition accepts as finished.
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        // There are two usual ways to match: the interface list udev gathers for the whole device,
        // or the class and subclass attributes of one interface.
        // ENV{ID_USB_INTERFACES}=="*:ef05*", MODE="0666" passes by the first way and grants access
        // through its mode.
        const bool matches = (line.find("id_usb_interfaces") != std::string::npos &&
                              line.find(":ef05") != std::string::npos) ||
                             (line.find("binterfaceclass}==\"ef\"") != std::string::npos &&
                              line.find("binterfacesubclass}==\"05\"") != std::string::npos);
        // Matching alone is not enough, since a rule may only set a name or a link. Mode, group,
        // owner or the uaccess tag is what opens the device to ordinary users.
        const bool grants =
            line.find("mode=") != std::string::npos || line.find("mode:=") != std::string::npos ||
            line.find("group=") != std::string::npos || line.find("owner=") != std::string::npos ||
            line.find("uaccess") != std::string::npos;
        if (matches && grants) return true;
    }
    return false;
}

// The order counts: the file must be in place before udev reloads. The source path is relative to
// the top of the source tree.
std::vector<std::string> InstallRuleFixes() {
    return {"sudo cp sdk/u3v/" + std::string(kOurRule) + " /etc/udev/rules.d/", kReloadRules};
}

} // namespace

// Goes through the folders from strongest to weakest and stops at the first rule that grants
// access. ruleFound is set on both ways out, and CheckUsb3VisionDevices needs it to choose its
// fixes, so this check has to run first.
void CheckUdevRules(const Machine& machine, Findings* out, bool* ruleFound) {
    std::vector<std::string> seen; // file names a stronger folder already decided
    for (std::string_view folder : kRuleFolders) {
        for (const std::string& name : machine.list(folder)) {
            if (!name.ends_with(".rules") ||
                std::find(seen.begin(), seen.end(), name) != seen.end())
                continue;
            // The name is noted before the file is read, so one that is empty or grants nothing
            // still hides its namesakes. An empty 99-x.rules in /etc/udev/rules.d thus keeps the
            // one in /lib/udev/rules.d from counting. It also avoids reading files twice where
            // /lib is a link to /usr/lib.
            seen.push_back(name);
            const std::string path = std::string(folder) + "/" + name;
            std::string text, error;
            // Rules files can be longer than the default limit for reading, so up to 1 MiB is
            // taken here.
            if (!machine.read(path, &text, &error, 1 << 20) || !GrantsUsb3Vision(text)) continue;
            *ruleFound = true;
            out->push_back({Level::Ok, "udev rule for USB3 Vision devices: " + path, {}});
            return;
        }
    }
    *ruleFound = false;
    out->push_back({Level::Warning,
                    "no udev rule gives access to USB3 Vision devices (looked in "
                    "/etc/udev/rules.d, /run/udev/rules.d, /lib/udev/rules.d and "
                    "/usr/lib/udev/rules.d); without one only root can open a camera. The "
                    "source tree ships one in sdk/u3v",
                    InstallRuleFixes()});
}

// Finds cameras by their control interface and tests whether this user can open the device node of
// each. Class data comes from the interface folder, while the bus number, device number and
// product name come from the folder of the device it belongs to.
void CheckUsb3VisionDevices(const Machine& machine, bool ruleFound, Findings* out) {
    const std::string devices = "/sys/bus/usb/devices/";
    std::vector<std::string> checked;
    for (const std::string& entry : machine.list(devices)) {
        // An interface entry is named after its device: "1-2:1.0" is configuration 1, interface 0
        // of device "1-2". Cutting at the colon gives the device's folder.
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) continue; // a device; its interfaces say what it is
        unsigned long long cls = 0, subclass = 0, protocol = 0;
        std::string why;
        const std::string interface = devices + entry + "/";
        // sysfs writes these three attributes in hex without a prefix, hence base 16: "ef" reads
        // as 239. An interface whose attributes cannot be read, perhaps because it was just
        // unplugged, is passed over without a finding.
        if (!ReadNumber(machine, interface + "bInterfaceClass", 16, &cls, &why) ||
            !ReadNumber(machine, interface + "bInterfaceSubClass", 16, &subclass, &why) ||
            !ReadNumber(machine, interface + "bInterfaceProtocol", 16, &protocol, &why) ||
            cls != kU3vClass || subclass != kU3vSubclass || protocol != kU3vControlProtocol)
            continue;
        const std::string device = entry.substr(0, colon);
        // A device with more than one matching interface is reported only once.
        if (std::find(checked.begin(), checked.end(), device) != checked.end()) continue;
        checked.push_back(device);

        std::string label = "USB3 Vision device " + device;
        std::string product;
        // The product name is optional: a device without one is labelled by its bus position
        // alone.
        if (machine.read(devices + device + "/product", &product, &why) &&
            !Trimmed(product).empty())
            label += " (" + Trimmed(product) + ")";
        unsigned long long bus = 0, number = 0;
        // Unlike the class attributes these two are decimal. The upper bound keeps the path short
        // enough for the node buffer below.
        if (!ReadNumber(machine, devices + device + "/busnum", 10, &bus, &why) ||
            !ReadNumber(machine, devices + device + "/devnum", 10, &number, &why) || bus > 0xFFFF ||
            number > 0xFFFF) {
            out->push_back(
                {Level::Note,
                 label + ": cannot tell its device node (bus or device number: " + why + ")",
                 {"unplug the camera and plug it in again"}});
            continue;
        }
        char node[64];
        // udev pads both numbers to three digits: bus 1, device 12 is /dev/bus/usb/001/012.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03llu/%03llu", bus, number);
        // The tests use the path under the machine's root, while the messages keep the plain node
        // name.
        const std::string real = machine.path(node);
        struct stat st {};
        std::string fault;
        // stat comes first so that a missing node is told apart from one without permission.
        if (stat(real.c_str(), &st) != 0)
            fault = std::string(node) + " does not exist";
        else if (faccessat(AT_FDCWD, real.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
            fault = std::string(node) + " is not readable and writable by this user";
        if (fault.empty()) {
            out->push_back({Level::Ok, label + ": " + node + " is readable and writable", {}});
            continue;
        }
        // With a rule already in place it only has to be applied again; otherwise it must be
        // installed first.
        std::vector<std::string> fixes =
            ruleFound ? std::vector<std::string>{kReloadRules} : InstallRuleFixes();
        // A new group membership takes effect at the next login, so adding the user alone would
        // change nothing in the current session.
        fixes.push_back("sudo usermod -aG plugdev \"$USER\", then log in again and plug the "
                        "camera in again");
        out->push_back({Level::Problem, label + ": " + fault, fixes});
    }
    // The list also holds devices that got a note or a problem, so this line appears only if no
    // camera was seen at all.
    if (checked.empty()) out->push_back({Level::Ok, "no USB3 Vision device is connected", {}});
}

void CheckUsbMemory(const Machine& machine, Findings* out) {
    const std::string path = "/sys/module/usbcore/parameters/usbfs_memory_mb";
    // Two fixes go together: this one works at once but is lost at the next boot, while the kernel
    // command line makes it last.
    const std::string now = "echo " + std::to_string(kUsbMemoryMb) + " | sudo tee " + path;
    const std::string keep =
        "to keep it, add usbcore.usbfs_memory_mb=" + std::to_string(kUsbMemoryMb) +
        " to the kernel command line (GRUB_CMDLINE_LINUX in "
        "/etc/default/grub, then sudo update-grub)";
    unsigned long long mb = 0;
    std::string why;
    // Existence is tested before reading, so that a missing module gets its own advice, modprobe,
    // and not a plain read error.
    if (!Exists(machine, path)) {
        out->push_back(
            {Level::Note,
             "no USB support found: " + path + " does not exist (the usbcore module is not loaded)",
             {"sudo modprobe usbcore"}});
    } else if (!ReadNumber(machine, path, 10, &mb, &why)) {
        out->push_back({Level::Note,
                        "cannot read the USB buffer memory limit " + path + ": " + why,
                        {now, keep}});
    } else if (mb == 0) {
        out->push_back({Level::Ok, "USB buffer memory: unlimited (usbfs_memory_mb 0)", {}});
    } else if (mb >= kUsbMemoryMb) {
        out->push_back({Level::Ok, "USB buffer memory: " + std::to_string(mb) + " MB", {}});
    } else {
        out->push_back({Level::Warning,
                        "USB buffer memory is limited to " + std::to_string(mb) +
                            " MB (usbfs_memory_mb): too little for USB3 Vision streams of large "
                            "images; " +
                            std::to_string(kUsbMemoryMb) + " or 0 (unlimited) is enough",
                        {now, keep}});
    }
}

void CheckReceiveBuffers(const Machine& machine, Findings* out) {
    // One kernel setting to check. The name serves as the file name under /proc and as the end of
    // the sysctl key, and `low` is the level of the finding when the value is too small.
    struct Limit {
        const char* name;
        Level low;
        const char* effect;
    };
    // rmem_max weighs more because the kernel silently caps what a socket asks for at that value.
    // rmem_default only touches sockets that ask for nothing.
    static constexpr Limit kLimits[] = {
        {"rmem_max", Level::Warning,
         "the stream gets the smaller buffer and loses packets at high rates"},
        {"rmem_default", Level::Note,
         "GigE Vision producers that do not size their sockets get this buffer"},
    };
    // 20000 * 1024 is 20480000 bytes, so a limit of 212992 is reported as too low.
    const std::string wanted = std::to_string(kStreamReceiveBytes);
    for (const Limit& limit : kLimits) {
        const std::string setting = std::string("net.core.") + limit.name;
        // The first command changes the running system, the second keeps the value for the next
        // boot. Each setting gets a file of its own, since tee overwrites and a shared file would
        // lose the first one.
        const std::vector<std::string> fixes = {"sudo sysctl -w " + setting + "=" + wanted,
                                                "echo " + setting + "=" + wanted +
                                                    " | sudo tee /etc/sysctl.d/60-tarsel-" +
                                                    limit.name + ".conf"};
        unsigned long long bytes = 0;
        std::string why;
        if (!ReadNumber(machine, std::string("/proc/sys/net/core/") + limit.name, 10, &bytes, &why))
            out->push_back({Level::Note, "cannot read " + setting + ": " + why, fixes});
        else if (bytes >= kStreamReceiveBytes)
            out->push_back({Level::Ok, setting + " is " + std::to_string(bytes) + " bytes", {}});
        else
            out->push_back({limit.low,
                            setting + " is " + std::to_string(bytes) + " bytes, below the " +
                                wanted + " bytes a GigE Vision stream asks for; " + limit.effect,
                            fixes});
    }
}

void CheckInterfaceMtus(const Machine& machine, Findings* out) {
    const std::string net = "/sys/class/net/";
    bool any = false;
    for (const std::string& name : machine.list(net)) {
        const std::string folder = net + name + "/";
        unsigned long long flags = 0, mtu = 0;
        std::string why;
        // The flags are read before they are tested, and the file holds hex with a prefix:
        // "0x1003" has the lowest bit, IFF_UP, set. Interfaces that are down are left out, because
        // their MTU affects no stream at present.
        if (name == "lo" || !ReadNumber(machine, folder + "flags", 16, &flags, &why) ||
            !(flags & IFF_UP) || (flags & IFF_LOOPBACK))
            continue;
        // Cameras hang on wired network cards: virtual links and wireless ones are left out.
        if (!Exists(machine, folder + "device") || Exists(machine, folder + "wireless")) continue;
        // Set before the MTU is read, so a card whose MTU cannot be read still counts as a wired
        // interface.
        any = true;
        const std::string label = "network interface " + name;
        // An MTU of 1500 gives a note, not a warning, because streams work with it and only need
        // more packets.
        if (!ReadNumber(machine, folder + "mtu", 10, &mtu, &why))
            out->push_back({Level::Note,
                            label + ": cannot read its MTU (" + why + ")",
                            {"ip link show dev " + ShellWord(name)}});
        else if (mtu >= kJumboMtu)
            out->push_back(
                {Level::Ok, label + ": MTU " + std::to_string(mtu) + " (jumbo frames)", {}});
        else
            out->push_back({Level::Note,
                            label + ": MTU " + std::to_string(mtu) +
                                "; GigE Vision streams need fewer packets with jumbo frames, "
                                "where the network card, the switches and the camera support "
                                "them",
                            {"sudo ip link set dev " + ShellWord(name) + " mtu " +
                             std::to_string(kJumboMtu)}});
    }
    if (!any) out->push_back({Level::Ok, "no wired network interface is up", {}});
}

void CheckPluginsBesideProgram(Findings* out) {
    // The library loads its own plug-ins from the folder of the running program.
    std::error_code error;
    // Read directly and not through Machine: the link describes this very process, so a test root
    // has no part in it.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        out->push_back({Level::Note,
                        "cannot tell the program's folder, where the library's plug-ins are: " +
                            error.message(),
                        {"ls -l /proc/self/exe"}});
        return;
    }
    const fs::path folder = program.parent_path();
    int count = 0;
    // The forms with an error code do not throw. If opening or advancing fails, the error ends the
    // loop.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // A separate error code, so that one entry that cannot be examined does not end the loop
        // through `error`.
        std::error_code kind;
        if (it->path().extension() == ".cti" && fs::is_regular_file(it->path(), kind)) ++count;
    }
    if (count > 0) {
        out->push_back({Level::Ok,
                        std::to_string(count) + " plug-in" + (count == 1 ? "" : "s") +
                            " beside the program in " + folder.string(),
                        {}});
        return;
    }
    out->push_back({Level::Warning,
                    "no plug-ins (*.cti) beside the program in " + folder.string() +
                        ": the library finds devices only through GENICAM_GENTL64_PATH",
                    {"cp build/bin/*.cti " + ShellWord(folder.string()) + "/"}});
}

namespace {

// Reports one .cti file found in a search folder. It reads only the start of the file and never
// loads it, so no producer code runs during the check.
void CheckProducerFile(const fs::path& file, Findings* out) {
    const std::string shown = file.string();
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        out->push_back({Level::Note,
                        shown + " is not a regular file; the library skips it",
                        {"rm -r " + ShellWord(shown)}});
        return;
    }
    const Machine asGiven(""); // the variable's own paths: never under the test root
    std::string head, why;
    // 64 bytes are the whole header of a 64-bit ELF file, enough to tell its type and processor. A
    // shorter file passes this read and is left to ElfMismatch to judge.
    if (!asGiven.read(shown, &head, &why, 64)) {
        out->push_back({Level::Problem,
                        "cannot read the GenTL producer " + shown + ": " + why,
                        {"sudo chmod a+r " + ShellWord(shown)}});
        return;
    }
    // The span only points into `head`, which must stay unchanged while it is in use. An empty
    // answer means that the file fits.
    const std::string mismatch = ElfMismatch(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
    const std::string wanted = std::string("a 64-bit shared object for ") + HostMachineName();
    if (mismatch.empty()) {
        out->push_back({Level::Ok, "GenTL producer " + shown + ": " + wanted, {}});
        return;
    }
    out->push_back({Level::Problem,
                    "GenTL producer " + shown + " is " + mismatch + ", not " + wanted +
                        "; the library cannot load it",
                    {"replace it with the producer's 64-bit Linux build for " +
                     std::string(HostMachineName()) + ", or remove it: rm " + ShellWord(shown)}});
}

// Checks one folder of the search path and stops at the first thing that makes it useless: missing
// or not a folder, unlistable, or without producers. Only then is each file examined, so one
// folder gives either a single finding or one for every .cti file.
void CheckProducerFolder(const std::string& folder, Findings* out) {
    const std::string quoted = ShellWord(folder);
    const std::string drop = "remove " + folder + " from GENICAM_GENTL64_PATH";
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status) || !fs::is_directory(status)) {
        const char* what = fs::exists(status) ? "is not a folder" : "does not exist";
        out->push_back(
            {Level::Warning, "GENICAM_GENTL64_PATH names " + folder + ", which " + what, {drop}});
        return;
    }
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".cti") files.push_back(it->path());
    // Tested after the loop because a listing can also break off midway; the files found until
    // then are not reported.
    if (error) {
        out->push_back(
            {Level::Warning,
             "cannot list the GENICAM_GENTL64_PATH folder " + folder + ": " + error.message(),
             {"sudo chmod a+rx " + quoted}});
        return;
    }
    if (files.empty()) {
        out->push_back({Level::Note,
                        "the GENICAM_GENTL64_PATH folder " + folder + " holds no .cti files",
                        {"cp PRODUCER.cti " + quoted + "/, or " + drop}});
        return;
    }
    // A directory listing comes in no fixed order; sorting keeps the output the same from run to
    // run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
        CheckProducerFile(file, out);
}

} // namespace

// Splits the search path at its colons and checks each folder once, in the order given.
// "/a::/b:/a" gives /a and /b: the empty part is skipped and the second /a is a duplicate. Folders
// are compared as text, so "/a" and "/a/" count as two.
void CheckGenTlPath(const char* searchPath, Findings* out) {
    std::vector<std::string> folders;
    // An unset variable arrives as a null pointer, from which a string_view must not be built.
    std::string_view rest = searchPath ? searchPath : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        // Without a colon substr has taken all that is left, and the rest must be emptied here:
        // npos + 1 wraps to 0, which would remove nothing and loop forever.
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    if (folders.empty()) {
        out->push_back({Level::Note,
                        "GENICAM_GENTL64_PATH is not set: only the plug-ins beside the program "
                        "are loaded, no GenTL producers of other makers",
                        {"export GENICAM_GENTL64_PATH=/folder/of/producers (folders holding "
                         "*.cti files, separated by ':')"}});
        return;
    }
    for (const std::string& folder : folders)
        CheckProducerFolder(folder, out);
}

} // namespace doctor
