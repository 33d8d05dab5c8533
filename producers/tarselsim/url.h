// The "Local:" description URL of GenTL ports: Local:<file name>;<address hex>;<length hex>.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarselsim {

struct LocalUrl {
    std::string fileName;
    uint64_t address = 0;
    uint64_t size = 0;
};

// "Local:<file>;<addr>;<len>" with uppercase hex numbers and no 0x.
std::string FormatLocalUrl(const LocalUrl& url);
// The parts of a Local URL (scheme case-insensitive, numbers hex with an optional 0x, text
// after a further ';' ignored), or nothing for any other text.
std::optional<LocalUrl> ParseLocalUrl(std::string_view text);
// A whole hex number with an optional 0x, or nothing.
std::optional<uint64_t> ParseHex(std::string_view text);

} // namespace tarselsim
