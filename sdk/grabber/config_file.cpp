// Grabber configuration files: the image geometry a board expects from its camera.
#include "sdk/grabber/board.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <string_view>

namespace grabber {

namespace {

// A configuration file is a few hundred bytes; anything far larger is not one.
constexpr std::streamoff kMaxFileBytes = 1 << 20;
constexpr uint32_t kMaxSide = 65535;
constexpr uint32_t kMaxBitsPerPixel = 64;

// The result is a view into the caller's text and is valid only as long as that text. The casts
// are needed because isspace is undefined for negative char values.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool SameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The whole text must be one unsigned decimal number: "640px" leaves characters over, "-5" has a
// sign that from_chars refuses for unsigned types, and an overflow sets ec. On failure *value
// stays untouched.
bool ParseNumber(std::string_view text, uint32_t max, uint32_t* value) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max)
        return false;
    *value = v;
    return true;
}

} // namespace

// Collects the values in a local Geometry and copies it out only at the end, so a failure leaves
// the caller's unchanged. Section headings are skipped without effect on the keys below them,
// unknown keys are ignored, and a repeated key takes its last value.
bool ReadConfigFile(const std::string& path, Geometry* geometry, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "configuration file \"" + path + "\": " + why;
        return false;
    };
    // Opening at the end makes tellg report the file size; the seek below then goes back for
    // reading.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return fail("cannot be opened");
    if (file.tellg() > kMaxFileBytes) return fail("is too large to be a configuration file");
    file.seekg(0);
    Geometry g;
    // Zero marks a side as not given, which the check after the loop relies on.
    g.width = g.height = 0;
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#' || text.front() == '[')
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = Trim(text.substr(0, equals));
        std::string_view value = Trim(text.substr(equals + 1));
        // "640;" becomes "640", but "640 ; px" keeps its tail and then fails as a number.
        if (!value.empty() && value.back() == ';') value = Trim(value.substr(0, value.size() - 1));
        uint32_t* number = nullptr;
        uint32_t max = kMaxSide;
        if (SameKey(key, "Width")) {
            number = &g.width;
        } else if (SameKey(key, "Height")) {
            number = &g.height;
        } else if (SameKey(key, "BitsPerPixel")) {
            number = &g.bitsPerPixel;
            max = kMaxBitsPerPixel;
        } else if (SameKey(key, "Taps")) {
            number = &g.taps;
        } else if (SameKey(key, "Configuration")) {
            g.configuration = value;
        }
        if (number && !ParseNumber(value, max, number))
            return fail("line " + std::to_string(lineNumber) + ": \"" + std::string(key) +
                        "\" is not a number up to " + std::to_string(max));
    }
    if (g.width == 0 || g.height == 0) return fail("names no Width and Height");
    // ParseNumber checks only the upper bound, so an explicit 0 gets this far.
    if (g.bitsPerPixel == 0) return fail("BitsPerPixel is 0");
    *geometry = g;
    return true;
}

} // namespace grabber
