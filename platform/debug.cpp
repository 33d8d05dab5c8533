#include "platform/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "hwthread.h"

namespace platform {
namespace {

struct SinkSlot {
    tarsel::Mutex mutex;
    DebugSink sink TARSEL_GUARDED_BY(mutex);
};

SinkSlot& slot() {
    static SinkSlot s;
    return s;
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(n);
    return out;
}

} // namespace

void DebugOutput(std::string_view text) {
    DebugSink current;
    {
        SinkSlot& s = slot();
        tarsel::MutexLocker guard(s.mutex);
        current = s.sink;
    }
    if (current) {
        current(text);
        return;
    }
    static const bool enabled = std::getenv("TARSEL_DEBUG") != nullptr;
    if (enabled) std::fwrite(text.data(), 1, text.size(), stderr);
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
    SinkSlot& s = slot();
    tarsel::MutexLocker guard(s.mutex);
    DebugSink old = std::move(s.sink);
    s.sink = std::move(newSink);
    return old;
}

} // namespace platform
