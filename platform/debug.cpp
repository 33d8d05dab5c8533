#include "platform/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m; // guards sink()
    return m;
}

DebugSink& sink() {
    static DebugSink s;
    return s;
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, n);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(n);
    return out;
}

} // namespace

void DebugOutput(std::string_view text) {
    DebugSink current;
    {
        std::lock_guard<std::mutex> guard(sinkMutex());
        current = sink();
    }
    if (current) {
        current(text);
        return;
    }
    static const bool enabled = std::getenv("TARSEL_DEBUG") != nullptr;
    if (enabled)
        std::fwrite(text.data(), 1, text.size(), stderr);
}

void DebugPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    DebugOutput(text);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

DebugSink SetDebugSink(DebugSink newSink) {
    std::lock_guard<std::mutex> guard(sinkMutex());
    DebugSink old = std::move(sink());
    sink() = std::move(newSink);
    return old;
}

} // namespace platform
