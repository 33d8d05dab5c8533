// tarsel - command-line client of the Tarsel library.
#include "command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::vector<const TarselCommand*>& registry() {
    static std::vector<const TarselCommand*> commands;
    return commands;
}

void printUsage(FILE* out) {
    std::fprintf(out, "usage: tarsel COMMAND [ARGS...]\n\ncommands:\n");
    auto commands = registry();
    std::sort(commands.begin(), commands.end(),
              [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
    for (const TarselCommand* c : commands)
        std::fprintf(out, "  %s %s\n      %s\n", c->name, c->usage, c->summary);
}

} // namespace

TarselCommand::TarselCommand(const char* name_, const char* usage_, const char* summary_,
                             Handler handler_)
    : name(name_), usage(usage_), summary(summary_), handler(std::move(handler_)) {
    registry().push_back(this);
}

int tarselFail(const std::string& message) {
    std::fprintf(stderr, "tarsel: %s\n", message.c_str());
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
        !std::strcmp(argv[1], "help")) {
        printUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const TarselCommand* c : registry()) {
        if (std::strcmp(c->name, argv[1]) == 0) {
            std::vector<std::string> args(argv + 2, argv + argc);
            try {
                return c->handler(args);
            } catch (const std::exception& e) {
                return tarselFail(e.what());
            }
        }
    }
    std::fprintf(stderr, "tarsel: unknown command '%s'\n\n", argv[1]);
    printUsage(stderr);
    return 2;
}
