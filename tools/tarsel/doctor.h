// tarsel doctor: what the machine must give the library (device access, buffer limits, producer
// files), each finding with the command that fixes it. Only reads; never changes the system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace doctor {

enum class Level { Ok, Note, Warning, Problem };

struct Finding {
    Level level = Level::Ok;
    std::string text;
    std::vector<std::string> fixes; // commands, one a line; every finding but Ok has one
};

using Findings = std::vector<Finding>;

// The machine's files. Every absolute path a check reads goes through path(), which puts the
// value of TARSEL_DOCTOR_ROOT in front of it when that is set, so that a test can lay out a
// fake /sys, /proc, /etc, /lib, /usr/lib, /run and /dev in a folder of its own. Texts name the
// path as the machine knows it, without the prefix.
class Machine {
public:
    Machine();
    explicit Machine(std::string root) : root_(std::move(root)) {}
    std::string path(std::string_view absolute) const;

    // At most `limit` bytes of a regular file; false with the reason in `error` otherwise.
    // Never waits on a FIFO or a device: only regular files are read.
    bool read(std::string_view absolute, std::string* text, std::string* error,
              size_t limit = 64 * 1024) const;
    // The names in a folder, sorted; empty when it cannot be listed.
    std::vector<std::string> list(std::string_view absolute) const;

private:
    std::string root_;
};

// `word` as one shell word: unchanged when it holds only safe characters, else single-quoted.
std::string ShellWord(std::string_view word);

// The first line of a sysfs or procfs value without surrounding blanks.
std::string Trimmed(std::string_view text);

// Whether the start of a file (at least its first 64 bytes, when it has them) is a 64-bit ELF
// shared object for this machine's processor; empty when it is, else what it is instead.
std::string ElfMismatch(std::span<const uint8_t> head);

// The name of this machine's processor family as the texts give it.
const char* HostMachineName();

// The checks, in the order they are printed.
void CheckUdevRules(const Machine& machine, Findings* out, bool* ruleFound);
void CheckUsb3VisionDevices(const Machine& machine, bool ruleFound, Findings* out);
void CheckUsbMemory(const Machine& machine, Findings* out);
void CheckReceiveBuffers(const Machine& machine, Findings* out);
void CheckInterfaceMtus(const Machine& machine, Findings* out);
void CheckPluginsBesideProgram(Findings* out);
void CheckGenTlPath(const char* searchPath, Findings* out);

} // namespace doctor
