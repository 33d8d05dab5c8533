// Subcommand registry of the tarsel tool. Each subcommand lives in its own file and registers
// itself with a static TarselCommand object.
#pragma once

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

// Prints "tarsel: <message>" to standard error and returns exit status 1.
int tarselFail(const std::string& message);
