// tarsel doctor: checks what the machine gives the library and prints each finding, with the
// command that fixes it under every finding that is not "ok". Exit status 1 when a problem was
// found (notes and warnings alone leave it 0). It only reads; it never changes the system.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "device_access.h"
#include "doctor.h"

namespace {

using doctor::Level;

const char* LevelWord(Level level) {
    switch (level) {
    case Level::Ok:
        return "ok";
    case Level::Note:
        return "note";
    case Level::Warning:
        return "warning";
    case Level::Problem:
        return "problem";
    }
    return "problem";
}

std::string Count(int n, const char* word, bool plural = true) {
    return std::to_string(n) + " " + word + (plural && n != 1 ? "s" : "");
}

int runDoctor(const std::vector<std::string>& args) {
    if (!args.empty()) return tarselFail("doctor takes no arguments");
    const doctor::Machine machine;
    doctor::Findings findings;
    bool ruleFound = false;
    doctor::CheckUdevRules(machine, &findings, &ruleFound);
    doctor::CheckUsb3VisionDevices(machine, ruleFound, &findings);
    doctor::CheckUsbMemory(machine, &findings);
    doctor::CheckReceiveBuffers(machine, &findings);
    doctor::CheckInterfaceMtus(machine, &findings);
    doctor::CheckPluginsBesideProgram(&findings);
    doctor::CheckGenTlPath(std::getenv("GENICAM_GENTL64_PATH"), &findings);

    FILE* out = tarselOut();
    int counts[4] = {};
    for (const doctor::Finding& f : findings) {
        ++counts[static_cast<int>(f.level)];
        // Names and paths in the texts come from the machine: printed without control bytes.
        std::fprintf(out, "%-8s%s\n", LevelWord(f.level), tarseltool::DeviceText(f.text).c_str());
        for (const std::string& fix : f.fixes)
            std::fprintf(out, "    fix: %s\n", tarseltool::DeviceText(fix).c_str());
    }
    const int problems = counts[static_cast<int>(Level::Problem)];
    std::fprintf(out, "summary: %s, %s, %s, %s\n",
                 Count(counts[static_cast<int>(Level::Ok)], "ok", false).c_str(),
                 Count(counts[static_cast<int>(Level::Note)], "note").c_str(),
                 Count(counts[static_cast<int>(Level::Warning)], "warning").c_str(),
                 Count(problems, "problem").c_str());
    return problems > 0 ? 1 : 0;
}

const TarselCommand command("doctor", "",
                            "check this machine for what cameras need (USB3 Vision access and "
                            "memory, GigE Vision buffers and MTUs, GenTL producer files) and "
                            "print the commands that fix what is missing",
                            runDoctor);

} // namespace
