// tarsel - command-line client of the Tarsel library.
#include "command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

std::vector<const TarselCommand*>& registry() {
    static std::vector<const TarselCommand*> commands;
    return commands;
}

FILE* g_out = stdout;

// The library writes its traces (discovery, producer file names, released features) to
// standard output on purpose. The tool keeps a private copy of standard output for its results
// and points descriptor 1 at standard error, so that every trace, from any thread and by any
// means of writing, goes there and the results stay clean. When the descriptors cannot be
// rearranged the results share standard output with the traces, as they would without this.
void separateResults() {
    std::fflush(stdout);
    const int results = dup(STDOUT_FILENO);
    if (results < 0) return;
    FILE* out = fdopen(results, "w");
    if (!out) {
        close(results);
        return;
    }
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(out);
        return;
    }
    g_out = out;
    // Unbuffered, so that traces and the tool's messages on standard error keep their order.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// Flushes the results; a failed write (a full disk, a closed pipe) turns success into failure.
int finish(int status) {
    errno = 0;
    if (std::fflush(g_out) != 0 || std::ferror(g_out)) {
        const std::string reason =
            errno ? std::generic_category().message(errno) : std::string("write error");
        std::fprintf(stderr, "tarsel: cannot write the results: %s\n", reason.c_str());
        return status == 0 ? 1 : status;
    }
    return status;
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

FILE* tarselOut() {
    return g_out;
}

int tarselFail(const std::string& message) {
    std::fflush(g_out); // the results so far come before the reason they stop
    std::fprintf(stderr, "tarsel: %s\n", message.c_str());
    return 1;
}

int main(int argc, char** argv) {
    separateResults();
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
        !std::strcmp(argv[1], "help")) {
        printUsage(argc < 2 ? stderr : g_out);
        return finish(argc < 2 ? 2 : 0);
    }
    for (const TarselCommand* c : registry()) {
        if (std::strcmp(c->name, argv[1]) == 0) {
            std::vector<std::string> args(argv + 2, argv + argc);
            try {
                return finish(c->handler(args));
            } catch (const std::exception& e) {
                return finish(tarselFail(e.what()));
            }
        }
    }
    std::fprintf(stderr, "tarsel: unknown command '%s'\n\n", argv[1]);
    printUsage(stderr);
    return finish(2);
}
