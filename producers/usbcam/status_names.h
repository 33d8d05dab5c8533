// Names of the 16-bit statuses of the USB3 Vision library, for the plug-in's log lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usbcam {

// Copies the library's name of `status` (U3V_StatusName) into `out` (always terminated, cut to
// `outSize`). A value without a name gives "UNKNOWN" and prints "error: %X\n" with the value first.
void StatusName(uint16_t status, char* out, size_t outSize);

// Prints `format` (one %s) with the name of `status` on standard output.
void LogStatus(const char* format, uint16_t status);

// The library's message callback: levels 1, 2 and 4 print "[INFO] - ", "[WARNING] - " and
// "[ERROR] - " before the message; any other level prints an empty line.
void LogMessage(uint32_t level, const char* message);

} // namespace usbcam
