/*
 * Turns environment variables into deliberate failures, short reads, a replaced description URL
 * and a call trace. Load parses them into one process-wide State, and the other entry points
 * answer from it while holding its mutex. EnterCall numbers the calls of each name and compares
 * the number with the parsed rules. A second Load replaces the rules, URL, mapping and trace file,
 * but the call counters run on.
 */
#include "faults.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "hwthread.h"
#include "sim/camera.h"
#include "url.h"

namespace tarselsim::faults {

namespace {

// Entries for the same name add up: "A:2,A:5" fails calls 2 and 5, and a bare "A" anywhere in the
// list fails them all.
struct Rule {
    bool always = false;
    std::set<uint64_t> calls; // 1-based call numbers that fail
};

struct State {
    tarsel::Mutex mutex; // guards everything below
    std::map<std::string, Rule, std::less<>> rules TARSEL_GUARDED_BY(mutex);
    std::map<std::string, uint64_t, std::less<>> calls TARSEL_GUARDED_BY(mutex); // never reset
    std::FILE* trace TARSEL_GUARDED_BY(mutex) = nullptr;
    std::optional<std::string> url TARSEL_GUARDED_BY(mutex);
    std::optional<LocalUrl> mapping TARSEL_GUARDED_BY(mutex);
    std::optional<uint64_t> shortRead TARSEL_GUARDED_BY(mutex);

    ~State() {
        if (trace) std::fclose(trace);
    }
};

State& Settings() {
    static State state;
    return state;
}

// Copies the value, since getenv's storage may change when the environment does. A variable set to
// nothing gives an empty string, not nullopt.
std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

// "Name[:n],Name[:n],..."; an entry whose count is not a positive number fails every call.
std::map<std::string, Rule, std::less<>> ParseRules(std::string_view text) {
    std::map<std::string, Rule, std::less<>> rules;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        // Without a further comma the rest becomes empty, which ends the loop.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t colon = item.find(':');
        std::string name = Trim(item.substr(0, colon));
        if (name.empty()) continue;
        Rule& rule = rules[name];
        if (colon == std::string_view::npos) {
            rule.always = true;
            continue;
        }
        const std::string count = Trim(item.substr(colon + 1));
        char* end = nullptr;
        const unsigned long long n = std::strtoull(count.c_str(), &end, 10);
        // The number must fill the whole count: "3x" leaves end at the 'x' and so, like "0" or an
        // empty count, fails every call.
        if (count.empty() || *end != '\0' || n == 0)
            rule.always = true;
        else
            rule.calls.insert(n);
    }
    return rules;
}

// Ignores case, so "Cam.XML" passes and "cam.zip" does not.
bool EndsWithXml(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".xml";
}

} // namespace

void Load() {
    State& s = Settings();
    tarsel::MutexLocker lock(s.mutex);
    s.rules = ParseRules(Env("TARSELSIM_FAIL").value_or(""));
    s.url = Env("TARSELSIM_URL");
    // Cleared first, so that a mapping from an earlier Load does not survive when the URL is now
    // unset.
    s.mapping.reset();
    // Only a plain description is mapped: a URL naming an archive reads the camera's own.
    if (s.url) s.mapping = ParseLocalUrl(*s.url);
    if (s.mapping && !EndsWithXml(s.mapping->fileName)) s.mapping.reset();
    s.shortRead.reset();
    if (auto text = Env("TARSELSIM_SHORT_READ")) s.shortRead = ParseHex(*text);
    // An earlier Load may have left a file open. If the new path cannot be opened, trace stays
    // null and tracing is off.
    if (s.trace) std::fclose(s.trace);
    s.trace = nullptr;
    if (auto path = Env("TARSELSIM_TRACE"); path && !path->empty())
        s.trace = std::fopen(path->c_str(), "a");
}

bool Tracing() {
    State& s = Settings();
    tarsel::MutexLocker lock(s.mutex);
    return s.trace != nullptr;
}

bool EnterCall(const char* name, const std::string& detail) {
    State& s = Settings();
    tarsel::MutexLocker lock(s.mutex);
    if (s.trace) {
        if (detail.empty())
            std::fprintf(s.trace, "%s\n", name);
        else
            std::fprintf(s.trace, "%s %s\n", name, detail.c_str());
        // Flushed line by line, so that the trace reaches up to the last call even if the process
        // dies in it.
        std::fflush(s.trace);
    }
    // Names without a rule are counted too, so rules from a later Load still meet the true call
    // number. With "A:3" only the call that raises the counter to 3 fails.
    auto count = s.calls.find(std::string_view(name));
    if (count == s.calls.end()) count = s.calls.emplace(name, 0).first;
    const uint64_t call = ++count->second;
    auto rule = s.rules.find(std::string_view(name));
    if (rule == s.rules.end()) return false;
    return rule->second.always || rule->second.calls.count(call) != 0;
}

std::optional<std::string> Url() {
    State& s = Settings();
    tarsel::MutexLocker lock(s.mutex);
    return s.url;
}

bool ReadMappedDescription(uint64_t address, std::span<uint8_t> out) {
    std::optional<LocalUrl> mapping;
    {
        State& s = Settings();
        tarsel::MutexLocker lock(s.mutex);
        mapping = s.mapping;
    }
    // Only the start address has to lie in the range: with address 0x1000 and size 0x100, a read
    // at 0x10FF is served and one at 0x1100 is not. Subtracting avoids the overflow that address +
    // size could have.
    if (!mapping || address < mapping->address || address - mapping->address >= mapping->size)
        return false;
    // Byte k of the range is byte k of the description, 0 past its end (and past the range).
    const std::string_view description = sim::Camera::Description();
    for (size_t i = 0; i < out.size(); ++i) {
        // With a 10-byte description in a range of 16, a read at offset 8 gets bytes 8 and 9, then
        // zeros.
        const uint64_t k = address - mapping->address + i;
        out[i] = k < mapping->size && k < description.size()
                     ? static_cast<uint8_t>(description[static_cast<size_t>(k)])
                     : 0;
    }
    return true;
}

bool ShortRead(uint64_t address) {
    State& s = Settings();
    tarsel::MutexLocker lock(s.mutex);
    return s.shortRead && *s.shortRead == address;
}

} // namespace tarselsim::faults
