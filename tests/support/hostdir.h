// Test helpers: a temporary directory holding a copy of a host program and chosen producer
// files, and running the host there with its output captured.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Copies `from` to path()/name (a copy, not a link: the program directory is found through
    // the resolved executable path).
    void copyIn(const std::string& from, const std::string& name) const;
    void write(const std::string& name, const std::string& text) const;
    // The tool as it is installed: path()/bin holds `tool` as "tarsel" and `library` as
    // "libTarsel.so"; producers are copied in beside them.
    void installTool(const std::string& tool, const std::string& library) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

struct RunResult {
    int exitStatus = -1; // -1 when the program did not end normally within the time limit
    std::string out;
    std::string err;
};

// Runs `program` with `args`, with `env` added to (or, for empty values, removed from) the
// environment; kills it after timeoutMs.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}, int timeoutMs = 20000);

} // namespace testsupport
