/*
 * Turns the USB3 Vision library's status numbers and messages into lines on standard output.
 * LogStatus gets its text through StatusName, and both loggers flush so that a line appears at
 * once even when output is buffered.
 */
#include "status_names.h"

#include <cstdio>
#include <cstring>

#include "sdk/u3v/u3v.h"

namespace usbcam {

namespace {

constexpr size_t kNameBufferSize = 64; // longer than every name of the library's table

} // namespace

void StatusName(uint16_t status, char* out, size_t outSize) {
    const char* name = U3V_StatusName(status);
    if (!name) {
        std::printf("error: %X\n", static_cast<unsigned>(status));
        name = "UNKNOWN";
    }
    // Checked only after the lookup, so a value without a name is still printed when there is no
    // room for the text.
    if (!out || outSize == 0) return;
    std::strncpy(out, name, outSize - 1);
    // strncpy adds no zero when the name fills all outSize - 1 bytes.
    out[outSize - 1] = '\0';
}

void LogStatus(const char* format, uint16_t status) {
    char name[kNameBufferSize];
    StatusName(status, name, sizeof name);
    std::printf(format, name);
    std::fflush(stdout);
}

void LogMessage(uint32_t level, const char* message) {
    const char* text = message ? message : "";
    switch (level) {
    case 1:
        std::printf("[INFO] - %s\n", text);
        break;
    case 2:
        std::printf("[WARNING] - %s\n", text);
        break;
    case 4:
        std::printf("[ERROR] - %s\n", text);
        break;
    default:
        std::printf("\n");
        break;
    }
    std::fflush(stdout);
}

} // namespace usbcam
