/*
 * Converts LocalUrl values to text and back; parsing cuts the text at semicolons and sends both
 * numbers through ParseHex, so one bad part rejects the whole URL.
 */
#include "url.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace tarselsim {

std::string FormatLocalUrl(const LocalUrl& url) {
    // Two 16-digit numbers, two semicolons and the terminator take at most 35 bytes.
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, ";%llX;%llX",
                  static_cast<unsigned long long>(url.address),
                  static_cast<unsigned long long>(url.size));
    return "Local:" + url.fileName + numbers;
}

std::optional<uint64_t> ParseHex(std::string_view text) {
    // A bare "0x" keeps its prefix, so from_chars stops at the x and the end check rejects it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<LocalUrl> ParseLocalUrl(std::string_view text) {
    constexpr std::string_view scheme = "local:";
    if (text.size() < scheme.size()) return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return std::nullopt;
    text.remove_prefix(scheme.size());
    auto field = [&text]() -> std::optional<std::string_view> {
        if (text.data() == nullptr) return std::nullopt;
        const size_t semicolon = text.find(';');
        std::string_view f = text.substr(0, semicolon);
        // Null data marks that no field is left: "local:a;10" has no size field, while
        // "local:a;10;" yields an empty, non-null one that ParseHex then refuses.
        text =
            semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
        return f;
    };
    auto file = field();
    auto address = field();
    auto size = field();
    if (!file || !address || !size || file->empty()) return std::nullopt;
    auto a = ParseHex(*address);
    auto s = ParseHex(*size);
    if (!a || !s) return std::nullopt;
    return LocalUrl{std::string(*file), *a, *s};
}

} // namespace tarselsim
