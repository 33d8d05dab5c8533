// tarsel save-settings / load-settings: a camera's settings to a file and back.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "tarsel.h"

namespace {

using namespace tarseltool;

// The GenTL name of a status, as programs and their documentation spell it.
std::string GcName(int status) {
    const std::string name = GcErrorName(status);
    // Falls back to the bare number when the code has no name, and for success, where an error
    // name would mislead.
    if (name == "Unknown" || status == GC_ERR_SUCCESS) return "status " + std::to_string(status);
    return name + " " + std::to_string(status);
}

// Why a settings file could not be used.
std::string FileFailure(const std::string& file, int status, bool saving) {
    const std::string name = "'" + DeviceText(file) + "'";
    switch (status) {
    case GC_ERR_IO:
        // The same I/O status is worded by direction, since only a save can fail for a missing
        // folder or a full disk.
        return saving ? "cannot write " + name + " (folder missing, not writable, or disk full)"
                      : "cannot read " + name;
    case GC_ERR_RESOURCE_EXHAUSTED:
        return name + " is larger than a settings file can be";
    case GC_ERR_INVALID_VALUE:
        return name + " is not a camera settings file";
    default:
        return (saving ? "cannot save settings: " : "cannot load settings: ") + StatusText(status);
    }
}

// Value lines, distinct feature names and features left out of a saved file.
void CountLines(const std::string& file, size_t* values, size_t* features,
                size_t* leftOut = nullptr) {
    // A file that cannot be opened yields no lines, so the counts come out as 0 rather than as an
    // error.
    std::ifstream in(file);
    std::vector<std::string> names;
    std::string line;
    *values = 0;
    if (leftOut) *leftOut = 0;
    while (std::getline(in, line)) {
        // These lines start with '#', so they must be counted before the next test skips them as
        // comments.
        if (leftOut && line.rfind("# Left out: ", 0) == 0) ++*leftOut;
        if (line.empty() || line[0] == '#') continue;
        ++*values;
        const std::string name = line.substr(0, line.find('\t'));
        // A name can occur on several lines, so it is kept once: two Gain lines and one Width line
        // give 3 values and 2 features.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    *features = names.size();
}

// The totals printed come from reading the finished file back, not from DeviceSaveSettings, so
// they describe what is really in it.
int saveSettings(const std::vector<std::string>& args) {
    if (args.size() != 2) return tarselFail("usage: tarsel save-settings DEVICE FILE");
    HwDevice* device = OpenDevice(args[0]);
    if (!device) return 1;
    const int status = DeviceSaveSettings(device, args[1].c_str());
    DeviceClose(device);
    if (status != 0) return tarselFail(FileFailure(args[1], status, true));
    size_t values = 0, features = 0, leftOut = 0;
    CountLines(args[1], &values, &features, &leftOut);
    std::fprintf(tarselOut(), "saved %zu features (%zu values) to %s\n", features, values,
                 DeviceText(args[1]).c_str());
    if (leftOut)
        std::fprintf(tarselOut(), "left out %zu features whose names cannot go into a file\n",
                     leftOut);
    return 0;
}

// Handed to DeviceLoadSettings as the untyped context and cast back in PrintReport; it must
// outlive that call.
struct LoadReport {
    size_t problems = 0;
};

// Callback for DeviceLoadSettings. It prints one line per report and counts those that mean a
// value was not applied as written.
void PrintReport(const char* feature, const char* wanted, const char* got, int status,
                 void* context) {
    auto* report = static_cast<LoadReport*>(context);
    FILE* out = tarselOut();
    const std::string name = DeviceText(feature);
    // Only a note: it returns before the count, so a different model alone does not lower the
    // applied total.
    if (status == TARSEL_SETTINGS_OTHER_MODEL) {
        std::fprintf(out, "note: saved from model %s, this camera is %s\n",
                     DeviceText(wanted).c_str(), DeviceText(got).c_str());
        return;
    }
    ++report->problems;
    switch (status) {
    // Status 0 here means the write was accepted but the camera holds another value than the one
    // wanted, so it still counts as a problem.
    case 0:
        std::fprintf(out, "%s: wanted %s, camera has %s\n", name.c_str(),
                     DeviceText(wanted).c_str(), DeviceText(got).c_str());
        break;
    case TARSEL_SETTINGS_UNKNOWN_FEATURE:
        std::fprintf(out, "%s: not a feature of this camera\n", name.c_str());
        break;
    case TARSEL_SETTINGS_NOT_A_SETTING:
        std::fprintf(out, "%s: not a setting (commands and registers are never loaded)\n",
                     name.c_str());
        break;
    case TARSEL_SETTINGS_BAD_LINE:
        std::fprintf(out, "%s: line does not parse: '%s'\n", name.c_str(),
                     DeviceText(wanted).c_str());
        break;
    default:
        // An empty `got` prints as "unknown".
        std::fprintf(out, "%s: refused (%s): now %s\n", name.c_str(), GcName(status).c_str(),
                     *got ? DeviceText(got).c_str() : "unknown");
        break;
    }
}

int loadSettings(const std::vector<std::string>& args) {
    if (args.size() != 2) return tarselFail("usage: tarsel load-settings DEVICE FILE");
    HwDevice* device = OpenDevice(args[0]);
    if (!device) return 1;
    LoadReport report;
    const int status = DeviceLoadSettings(device, args[1].c_str(), PrintReport, &report);
    DeviceClose(device);
    // Negative means the file could not be used, so no totals are printed. Other values go on to
    // the summary, and any but 0 gives exit status 1.
    if (status < 0) return tarselFail(FileFailure(args[1], status, false));
    size_t values = 0, features = 0;
    CountLines(args[1], &values, &features);
    // Derived by subtraction: 10 value lines with 3 problems give 7 applied. The comparison keeps
    // the unsigned result from wrapping should there be more problems than value lines.
    const size_t applied = values >= report.problems ? values - report.problems : 0;
    std::fprintf(tarselOut(), "applied %zu of %zu values\n", applied, values);
    return status == 0 ? 0 : 1;
}

const TarselCommand saveCommand(
    "save-settings", "DEVICE FILE",
    "save every writable setting of the camera to FILE (one NAME<tab>VALUE a line; selectors "
    "before what they select)",
    saveSettings);

const TarselCommand loadCommand(
    "load-settings", "DEVICE FILE",
    "apply a settings file in its order; prints every value the camera refused or changed and "
    "\"applied N of M values\"; exit status 1 unless all applied as written",
    loadSettings);

} // namespace
