#include "sim/simulate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace sim {

namespace {
constexpr int kMaxDevices = 16;

bool IsSeparator(char c) {
    return c == ',' || c == ' ' || c == '\t' || c == ';';
}
} // namespace

std::vector<SimulatedTransport> ParseSimulate(std::string_view text) {
    std::vector<SimulatedTransport> result;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsSeparator(text[pos]))
            ++pos;
        size_t end = pos;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        std::string_view item = text.substr(pos, end - pos);
        pos = end;
        if (item.empty()) continue;
        SimulatedTransport entry;
        std::string_view name = item;
        size_t colon = item.find(':');
        if (colon != std::string_view::npos) {
            name = item.substr(0, colon);
            std::string_view digits = item.substr(colon + 1);
            int count = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
            if (ec != std::errc() || ptr != digits.data() + digits.size() || count < 1 ||
                count > kMaxDevices)
                continue;
            entry.count = count;
        }
        if (name.empty()) continue;
        entry.name.reserve(name.size());
        for (char c : name)
            entry.name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        result.push_back(std::move(entry));
    }
    return result;
}

int SimulatedDeviceCount(std::string_view transport) {
    const char* value = std::getenv("TARSEL_SIMULATE");
    if (!value) return 0;
    int total = 0;
    for (const auto& entry : ParseSimulate(value))
        if (entry.name == transport) total += entry.count;
    return std::min(total, kMaxDevices);
}

} // namespace sim
