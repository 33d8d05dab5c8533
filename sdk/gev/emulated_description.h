// The description the emulated GigE Vision camera serves: the simulated camera's own, with its
// identity strings moved onto the GigE Vision bootstrap registers and a transport category
// (packet size, packet delay, heartbeat, time stamps, privilege, stream channel 0) added.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gev::emu {

// Where the description files lie in device memory: above the camera's own description areas
// (sim::kZipFileAddress + sim::kFileAreaSize) and below its feature registers
// (sim::kRegisterBase). Each area reads as zeros past the end of its file, so a host may round
// its reads up to a multiple of four.
inline constexpr uint32_t kXmlAddress = 0x00800000;
inline constexpr uint32_t kZipAddress = 0x00C00000;
inline constexpr uint32_t kDescriptionAreaSize = 0x00400000;
// The file name in the first URL, without extension; the archive holds "<name>.xml".
inline constexpr std::string_view kDescriptionName = "OVS-2448M-GigE";

// Built once, on first use.
const std::string& GigeDescription();
// The description as a one-file zip archive; `corrupt` damages its compressed data (for the
// host's unzip error path).
const std::vector<uint8_t>& GigeDescriptionZip(bool corrupt);

} // namespace gev::emu
