// Fault injection and call tracing of tarselsim_faults.cti, for tests of GenTL consumers.
//
// Only the build with TARSELSIM_FAULTS has any of it; in the plain producer every hook below is
// an empty inline function. The settings come from the environment at GCInitLib:
//   TARSELSIM_FAIL="Name[:n],..."   the n-th call of Name (1-based, counted over the library's
//                                   life) fails with GC_ERR_ERROR; without ":n" every call does
//   TARSELSIM_URL="<text>"          the description URL; a Local:<file>.xml;<addr>;<len> form
//                                   also maps the description into [addr, addr + len)
//   TARSELSIM_SHORT_READ="<addr>"   a device read starting there reports one byte less
//   TARSELSIM_TRACE="<path>"        one line per entry-point call appended to the file
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarselsim::faults {

#ifdef TARSELSIM_FAULTS

// Reads the settings from the environment (GCInitLib, before anything else).
void Load();
// Traces the call (name, then `detail` when not empty) and tells whether it is to fail.
bool EnterCall(const char* name, const std::string& detail);
bool Tracing();
// The URL text that replaces the description's URL, if set.
std::optional<std::string> Url();
// Serves a device read from the description mapped by the URL; false when [address, ...) is
// outside that mapping.
bool ReadMappedDescription(uint64_t address, std::span<uint8_t> out);
// Whether a device read starting at `address` is to come back one byte short.
bool ShortRead(uint64_t address);

template <typename Detail> bool Enter(const char* name, Detail&& detail) {
    return EnterCall(name, Tracing() ? detail() : std::string());
}

#else

inline void Load() {}
template <typename Detail> bool Enter(const char*, Detail&&) {
    return false;
}
inline std::optional<std::string> Url() {
    return std::nullopt;
}
inline bool ReadMappedDescription(uint64_t, std::span<uint8_t>) {
    return false;
}
inline bool ShortRead(uint64_t) {
    return false;
}

#endif

} // namespace tarselsim::faults
