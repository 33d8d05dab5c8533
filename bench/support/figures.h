// What the benchmarks share: medians of interleaved rounds, the process's CPU clock, and the
// goal line each of them ends with.
#pragma once

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Middle value (mean of the two middle ones for an even count); 0 for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// CPU time of every thread of the process.
inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

enum class Better { Higher, Lower };

// "goal NAME: FIGURE (target T) met|missed"; without a figure the goal is missed.
inline std::string GoalLine(const std::string& name, std::optional<double> figure, double target,
                            Better better = Better::Higher) {
    char line[256];
    if (!figure) {
        std::snprintf(line, sizeof line, "goal %s: no figure (target %.2f) missed", name.c_str(),
                      target);
        return line;
    }
    const bool met = better == Better::Higher ? *figure >= target : *figure <= target;
    std::snprintf(line, sizeof line, "goal %s: %.3f (target %.2f) %s", name.c_str(), *figure,
                  target, met ? "met" : "missed");
    return line;
}

inline void PrintGoal(const std::string& name, std::optional<double> figure, double target,
                      Better better = Better::Higher) {
    std::printf("%s\n", GoalLine(name, figure, target, better).c_str());
}

} // namespace bench
