// Reading the machine's files for tarsel doctor, and the pure helpers its checks share.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "doctor.h"

namespace doctor {

namespace {

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr uint16_t kHostMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr uint16_t kHostMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr uint16_t kHostMachine = EM_S390;
#else
constexpr uint16_t kHostMachine = EM_NONE; // unknown here: the processor is not compared
#endif

std::string MachineName(uint16_t machine) {
    switch (machine) {
    case EM_386:
        return "x86 (32-bit)";
    case EM_X86_64:
        return "x86-64";
    case EM_ARM:
        return "ARM (32-bit)";
    case EM_AARCH64:
        return "AArch64";
    case EM_RISCV:
        return "RISC-V";
    case EM_PPC64:
        return "POWER (64-bit)";
    case EM_S390:
        return "IBM Z";
    default:
        return "processor " + std::to_string(machine);
    }
}

} // namespace

Machine::Machine() {
    // Test seam: a folder that stands in for the root of the file system (see the class).
    if (const char* root = std::getenv("TARSEL_DOCTOR_ROOT")) root_ = root;
}

std::string Machine::path(std::string_view absolute) const {
    return root_ + std::string(absolute);
}

bool Machine::read(std::string_view absolute, std::string* text, std::string* error,
                   size_t limit) const {
    text->clear();
    // Non-blocking, so that a FIFO put where a value should be cannot stall the open.
    const int fd = open(path(absolute).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        close(fd);
        return false;
    }
    // sysfs and procfs files say 0 or 4096 for their size: read until the end instead.
    char chunk[4096];
    while (text->size() < limit) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - text->size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = ErrnoText(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

std::vector<std::string> Machine::list(std::string_view absolute) const {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(path(absolute), error), end; !error && it != end;
         it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ShellWord(std::string_view word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("._/@%+=:,-").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string Trimmed(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string ElfMismatch(std::span<const uint8_t> head) {
    if (head.size() < EI_NIDENT || head[EI_MAG0] != ELFMAG0 || head[EI_MAG1] != ELFMAG1 ||
        head[EI_MAG2] != ELFMAG2 || head[EI_MAG3] != ELFMAG3)
        return "not an ELF file";
    if (head[EI_CLASS] == ELFCLASS32) return "a 32-bit ELF file";
    if (head[EI_CLASS] != ELFCLASS64) return "an ELF file of unknown class";
    if (head.size() < sizeof(Elf64_Ehdr)) return "a truncated ELF file";
    const bool little = head[EI_DATA] == ELFDATA2LSB;
    if (!little && head[EI_DATA] != ELFDATA2MSB) return "an ELF file of unknown byte order";
    // Decoded field by field in the file's own byte order.
    const auto half = [&](size_t offset) {
        const unsigned a = head[offset], b = head[offset + 1];
        return static_cast<uint16_t>(little ? a | (b << 8) : (a << 8) | b);
    };
    const uint16_t type = half(offsetof(Elf64_Ehdr, e_type));
    const uint16_t machine = half(offsetof(Elf64_Ehdr, e_machine));
    if (kHostMachine != EM_NONE && machine != kHostMachine)
        return "a 64-bit ELF file for " + MachineName(machine);
    const bool hostLittle = std::endian::native == std::endian::little;
    if (little != hostLittle) return "a 64-bit ELF file of the other byte order";
    if (type != ET_DYN) return "a 64-bit ELF file that is not a shared object";
    return {};
}

const char* HostMachineName() {
    static const std::string name =
        kHostMachine == EM_NONE ? "this machine" : MachineName(kHostMachine);
    return name.c_str();
}

} // namespace doctor
