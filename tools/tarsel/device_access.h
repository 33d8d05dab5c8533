// Helpers the device subcommands share (defined in device_access.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarsel.h"

namespace tarseltool {

// "GC_ERR_..." name and number of a status.
std::string StatusText(int status);

// Text that came from a device (names, display names, string values, entry names), made fit to
// print: every control character (bytes below 0x20 and 0x7F) becomes '?', so that a tab or a
// line break in a camera's text cannot forge columns or lines of the tool's output, nor send
// terminal controls. Every command prints device text through this.
std::string DeviceText(std::string_view text);

// EnumDevices, then the end of the line that discovery leaves open among the library's traces
// (the producer file names it tries, without a line break).
int Discover(int* count);

// Opens DEVICE given as a list index or a device name; null (with a message) on failure.
HwDevice* OpenDevice(const std::string& device);

HwFeature* FindFeature(HwDevice* device, const std::string& name);

// Text property `property` of a feature (position: the entry for enumeration texts).
bool Text(HwFeature* feature, int property, std::string* text, int64_t position = 0);

// 4-byte and 8-byte properties; the status of the read.
int Int32(HwFeature* feature, int property, int32_t* value);
int Int64(HwFeature* feature, int property, int64_t* value);

// "NI", "NA", "WO", "RO" or "RW".
const char* AccessName(int32_t access);

// How a register's bytes are printed: whole, or their count and the first kRegisterPreview.
enum class Registers { Preview, Full };
inline constexpr size_t kRegisterPreview = 16;

// A register's value: whole as contiguous hex digits (the form `set` takes), or
// "N bytes: 00 01 ... 0f ..." with the first kRegisterPreview bytes.
std::string RegisterText(const std::vector<uint8_t>& bytes, Registers registers);

// The feature's value as the tool prints it.
bool ValueText(HwFeature* feature, std::string* text, int* status,
               Registers registers = Registers::Preview);

// Takes every "--full" out of `args`; true when there was one.
bool TakeFullOption(std::vector<std::string>* args);

} // namespace tarseltool
