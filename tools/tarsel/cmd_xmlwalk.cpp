// tarsel xml-walk FILE [--registers IMAGE]: checks a GenICam description offline. Loads it
// (plain or zipped) into a node map over a memory port and prints every feature from Root.
#if TARSEL_TOOL_HAS_GENICAM

#include "command.h"

#include "genicam/genapi.h"
#include "genicam/walk.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr std::streamoff kMaxFileBytes = std::streamoff(256) << 20;

bool readFile(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open '" + path + "'";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxFileBytes) {
        error = "'" + path + "' is not a readable file of at most 256 MiB";
        return false;
    }
    in.seekg(0);
    out.resize(static_cast<size_t>(size));
    if (!in.read(out.data(), size)) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

int xmlWalk(const std::vector<std::string>& args) {
    std::string file, image;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--registers") {
            if (i + 1 >= args.size()) return tarselFail("--registers needs an IMAGE file");
            image = args[++i];
        } else if (file.empty()) {
            file = args[i];
        } else {
            return tarselFail("unexpected argument '" + args[i] + "'");
        }
    }
    if (file.empty()) return tarselFail("usage: tarsel xml-walk FILE [--registers IMAGE]");

    std::string text, registers, error;
    if (!readFile(file, text, error)) return tarselFail(error);
    if (!image.empty() && !readFile(image, registers, error)) return tarselFail(error);

    genicam::MemoryPort port(registers);
    genicam::NodeMapRef map;
    try {
        map.Load(text);
    } catch (const genicam::GenericException& e) {
        return tarselFail("cannot load '" + file + "': " + e.GetDescription());
    }
    map.Connect(&port);
    bool truncated = false;
    const bool hasRoot = genicam::WalkFeatures(
        *map.GetNodeMap(),
        [](int depth, genicam::INode* n) {
            std::string line = genicam::WalkLine(depth, n);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), tarselOut());
        },
        &truncated);
    if (!hasRoot) std::fprintf(stderr, "tarsel: '%s' has no Root category\n", file.c_str());
    if (truncated) {
        return tarselFail("'" + file + "': categories nest deeper than " +
                          std::to_string(genicam::kMaxWalkDepth) +
                          " levels; the features below that depth are not shown");
    }
    return 0;
}

const TarselCommand command("xml-walk", "FILE [--registers IMAGE]",
                            "load a GenICam description (plain or zipped) and print its features",
                            xmlWalk);

} // namespace

#endif
