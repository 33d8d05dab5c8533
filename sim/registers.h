// The simulated camera's register map: every feature register of its description, with its
// address and length. Integer and float registers are little-endian (the device's byte
// order); the maker's service registers ("...Reg") are raw byte blocks whose contents the
// tools interpret (mostly big-endian 32-bit values).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

// Feature registers start here, clear of any transport's bootstrap and description areas.
inline constexpr uint64_t kRegisterBase = 0x01000000;

enum class RegAccess { RO, WO, RW };

struct RegisterInfo {
    std::string_view name; // register node name in the description
    uint64_t address;
    uint32_t length;
    RegAccess access;
};

namespace reg {
// Image format and acquisition control (4-byte little-endian integers unless noted).
inline constexpr uint64_t SensorWidth = kRegisterBase + 0x0000;
inline constexpr uint64_t SensorHeight = kRegisterBase + 0x0004;
inline constexpr uint64_t Width = kRegisterBase + 0x0008;
inline constexpr uint64_t Height = kRegisterBase + 0x000C;
inline constexpr uint64_t OffsetX = kRegisterBase + 0x0010;
inline constexpr uint64_t OffsetY = kRegisterBase + 0x0014;
inline constexpr uint64_t PixelFormat = kRegisterBase + 0x0018;
inline constexpr uint64_t PayloadSize = kRegisterBase + 0x001C;
inline constexpr uint64_t AcquisitionMode = kRegisterBase + 0x0020;
inline constexpr uint64_t AcquisitionStart = kRegisterBase + 0x0024;
inline constexpr uint64_t AcquisitionStop = kRegisterBase + 0x0028;
inline constexpr uint64_t AcquisitionFrameRateEnable = kRegisterBase + 0x002C;
inline constexpr uint64_t AcquisitionFrameRate = kRegisterBase + 0x0030; // 8-byte double
inline constexpr uint64_t ExposureTime = kRegisterBase + 0x0038;         // 8-byte double
inline constexpr uint64_t Gain = kRegisterBase + 0x0040;
inline constexpr uint64_t TestPattern = kRegisterBase + 0x0044;
inline constexpr uint64_t TLParamsLocked = kRegisterBase + 0x0048;
inline constexpr uint64_t UserSetSelector = kRegisterBase + 0x004C;
inline constexpr uint64_t UserSetLoad = kRegisterBase + 0x0050;
inline constexpr uint64_t UserSetSave = kRegisterBase + 0x0054;
inline constexpr uint64_t ColorType = kRegisterBase + 0x0058;
inline constexpr uint64_t DeviceTemperature = kRegisterBase + 0x005C;
inline constexpr uint64_t Channel = kRegisterBase + 0x0060;
inline constexpr uint64_t Shift = kRegisterBase + 0x0064;
// Maker's service registers (raw bytes).
inline constexpr uint64_t ResetReg = kRegisterBase + 0x0100;
inline constexpr uint64_t DevStatusReg = kRegisterBase + 0x0104;
inline constexpr uint64_t FFCStateReg = kRegisterBase + 0x0108;
inline constexpr uint64_t FFCDirectReg = kRegisterBase + 0x010C;
inline constexpr uint64_t FirmwareEraseReg = kRegisterBase + 0x0110;
inline constexpr uint64_t FPGAEraseReg = kRegisterBase + 0x0114;
inline constexpr uint64_t ADGainReg = kRegisterBase + 0x0118;
inline constexpr uint64_t NoiseOffsetReg = kRegisterBase + 0x011C;
inline constexpr uint64_t NoiseEnableReg = kRegisterBase + 0x0120;
inline constexpr uint64_t PRNUEnableReg = kRegisterBase + 0x0124;
inline constexpr uint64_t NoiseReg = kRegisterBase + 0x0128;
inline constexpr uint64_t PRNUReg = kRegisterBase + 0x012C;
inline constexpr uint64_t XMLSizeReg = kRegisterBase + 0x0130;
inline constexpr uint64_t ExposureTicksReg = kRegisterBase + 0x0134;
inline constexpr uint64_t SNReg = kRegisterBase + 0x0200;           // 64 bytes of text
inline constexpr uint64_t DPNCReg = kRegisterBase + 0x1000;         // 2048 bytes
inline constexpr uint64_t FFCDATAReg = kRegisterBase + 0x2000;      // 4096 bytes
inline constexpr uint64_t LUTReg = kRegisterBase + 0x4000;          // 16384 bytes
inline constexpr uint64_t XMLDataReg = kRegisterBase + 0x00100000;  // 1 MiB
inline constexpr uint64_t FirmwareReg = kRegisterBase + 0x01000000; // 4 MiB
inline constexpr uint64_t FPGAReg = kRegisterBase + 0x02000000;     // 4 MiB
} // namespace reg

inline constexpr uint32_t kLutEntries = 4096;
inline constexpr uint32_t kLutBytes = kLutEntries * 4;
inline constexpr uint32_t kSerialBytes = 64;
inline constexpr uint32_t kDpncBytes = 2048;
inline constexpr uint32_t kFfcBytes = 4096;
inline constexpr uint32_t kXmlDataBytes = 1u << 20;
inline constexpr uint32_t kFirmwareBytes = 4u << 20;

// Every register the description names, in address order.
std::span<const RegisterInfo> RegisterTable();

// The register that holds [address, address + length), or null.
const RegisterInfo* FindRegister(uint64_t address, uint64_t length);

} // namespace sim
