// tarsel simulate gige: emulated GigE Vision cameras on 127.0.0.1 for other programs (a GigE
// Vision client, Vyn, a test) until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <pthread.h>
#include <string>
#include <vector>

#include "command.h"
#include "sdk/gev/emulated.h"
#include "sim/registers.h"

namespace {

constexpr const char* kUsage =
    "gige [--port N] [--count N] [--serial TEXT] [--loss PCT] [--duplicate PCT] "
    "[--reorder PCT] [--seed N]";

bool ParseNumber(const std::string& text, double lo, double hi, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

struct Options {
    int port = 3956;
    int count = 1;
    std::string serial;
    gev::emu::StreamFaults faults;
};

// Empty on success, else what is wrong.
std::string Parse(const std::vector<std::string>& args, Options& o) {
    if (args.empty() || args[0] != "gige") return "simulate: the only transport is 'gige'";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (i + 1 >= args.size()) return "simulate: " + name + " needs a value";
        const std::string& value = args[++i];
        double v = 0;
        if (name == "--port") {
            if (!ParseNumber(value, 0, 65535, &v) || v != static_cast<int>(v))
                return "simulate: --port takes a UDP port from 0 (any free port) to 65535";
            o.port = static_cast<int>(v);
        } else if (name == "--count") {
            if (!ParseNumber(value, 1, 16, &v) || v != static_cast<int>(v))
                return "simulate: --count takes a number of cameras from 1 to 16";
            o.count = static_cast<int>(v);
        } else if (name == "--serial") {
            if (value.empty() || value.size() > 12)
                return "simulate: --serial takes 1 to 12 characters";
            o.serial = value;
        } else if (name == "--loss" || name == "--duplicate" || name == "--reorder") {
            if (!ParseNumber(value, 0, 100, &v))
                return "simulate: " + name + " takes a percentage from 0 to 100";
            (name == "--loss"        ? o.faults.lossPercent
             : name == "--duplicate" ? o.faults.duplicatePercent
                                     : o.faults.reorderPercent) = v;
        } else if (name == "--seed") {
            if (!ParseNumber(value, 0, 4294967295.0, &v) || v != static_cast<uint32_t>(v))
                return "simulate: --seed takes a number from 0 to 4294967295";
            o.faults.seed = static_cast<uint32_t>(v);
        } else {
            return "simulate: unknown option " + name;
        }
    }
    return {};
}

int simulate(const std::vector<std::string>& args) {
    Options o;
    if (std::string error = Parse(args, o); !error.empty()) {
        std::fprintf(stderr, "usage: tarsel simulate %s\n", kUsage);
        return tarselFail(error);
    }
    // The signals are taken by sigwait below; every camera thread inherits the mask. A shell
    // may have started us with SIGINT ignored (a background job): it must still end us.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::unique_ptr<gev::emu::EmulatedCamera>> cameras;
    for (int i = 0; i < o.count; ++i) {
        // With a fixed port the cameras take consecutive ones: all share 127.0.0.1.
        const int port = o.port == 0 ? 0 : o.port + i;
        if (port > 65535)
            return tarselFail("simulate: no port left for camera " + std::to_string(i + 1));
        auto camera = std::make_unique<gev::emu::EmulatedCamera>(i, static_cast<uint16_t>(port));
        if (!camera->Running())
            return tarselFail("simulate: cannot bind 127.0.0.1:" + std::to_string(port) +
                              " (is another camera or program using it?)");
        if (!o.serial.empty()) {
            std::string serial = o.count == 1 ? o.serial : o.serial + "-" + std::to_string(i + 1);
            serial.resize(64, '\0'); // the camera's serial register is a 64-byte text
            camera->Camera().Write(sim::reg::SNReg,
                                   std::span(reinterpret_cast<const uint8_t*>(serial.data()), 64));
        }
        camera->SetStreamFaults(o.faults);
        cameras.push_back(std::move(camera));
    }
    FILE* out = tarselOut();
    std::fprintf(out, "serving %d GigE Vision camera(s) on 127.0.0.1:%u\n", o.count,
                 static_cast<unsigned>(cameras.front()->Port()));
    for (const auto& c : cameras) {
        const sim::Identity id = c->Camera().GetIdentity();
        std::fprintf(out, "  %s %s on 127.0.0.1:%u\n", id.model.c_str(), id.serial.c_str(),
                     static_cast<unsigned>(c->Port()));
    }
    std::fflush(out); // whoever started us waits for these lines
    int signal = 0;
    sigwait(&signals, &signal);
    cameras.clear(); // stops every thread before the process ends
    return 0;
}

const TarselCommand command("simulate", kUsage,
                            "serve emulated GigE Vision cameras on 127.0.0.1 (GVCP port 3956 by "
                            "default) until interrupted",
                            simulate);

} // namespace
