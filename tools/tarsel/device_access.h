// Helpers the device subcommands share (defined in cmd_features.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarsel.h"

namespace tarseltool {

// Sends the library's standard-output traces to standard error while a command runs, so the
// command's own output stays clean. QuietEnd takes what QuietBegin returned.
int QuietBegin();
void QuietEnd(int saved);

// "GC_ERR_..." name and number of a status.
std::string StatusText(int status);

// Text that came from a device (names, display names, string values, entry names), made fit to
// print: every control character (bytes below 0x20 and 0x7F) becomes '?', so that a tab or a
// line break in a camera's text cannot forge columns or lines of the tool's output, nor send
// terminal controls. Every command prints device text through this.
std::string DeviceText(std::string_view text);

// Opens DEVICE given as a list index or a device name; null (with a message) on failure.
HwDevice* OpenDevice(const std::string& device);

HwFeature* FindFeature(HwDevice* device, const std::string& name);

// Text property `property` of a feature (position: the entry for enumeration texts).
bool Text(HwFeature* feature, int property, std::string* text, int64_t position = 0);

// The feature's value as the tool prints it.
bool ValueText(HwFeature* feature, std::string* text, int* status);

} // namespace tarseltool
