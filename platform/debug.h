// Debug output: the short diagnostic texts of the library.
//
// Silent unless the environment variable TARSEL_DEBUG is set (then each text goes to standard
// error as it is, without an added line break). Tests install a sink to capture the texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

using DebugSink = std::function<void(std::string_view text)>;

// Writes one text to the debug output.
void DebugOutput(std::string_view text);

// printf-style DebugOutput.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink (an empty function restores the default); returns the previous one.
// Thread-safe; the sink may be called from any thread.
DebugSink SetDebugSink(DebugSink sink);

// Formats like sprintf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform
