// Subcommand registry of the tarsel tool. Each subcommand lives in its own file and registers
// itself with a static TarselCommand object.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct TarselCommand {
    using Handler = std::function<int(const std::vector<std::string>& args)>;

    TarselCommand(const char* name, const char* usage, const char* summary, Handler handler);

    const char* name;
    const char* usage;   // arguments, e.g. "DEVICE FEATURE"
    const char* summary; // one line for the help text
    Handler handler;     // returns the process exit status
};

// The stream for a subcommand's own results. Standard output (file descriptor 1) carries the
// library's traces to standard error for the whole run; this stream writes to the original
// standard output, so that only results reach it. Every subcommand prints its results here.
FILE* tarselOut();

// Prints "tarsel: <message>" to standard error and returns exit status 1.
int tarselFail(const std::string& message);
