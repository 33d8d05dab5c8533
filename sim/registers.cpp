#include "sim/registers.h"

#include <array>

namespace sim {

namespace {
using enum RegAccess;

constexpr std::array kRegisters{
    RegisterInfo{"SensorWidthReg", reg::SensorWidth, 4, RO},
    RegisterInfo{"SensorHeightReg", reg::SensorHeight, 4, RO},
    RegisterInfo{"WidthReg", reg::Width, 4, RW},
    RegisterInfo{"HeightReg", reg::Height, 4, RW},
    RegisterInfo{"OffsetXReg", reg::OffsetX, 4, RW},
    RegisterInfo{"OffsetYReg", reg::OffsetY, 4, RW},
    RegisterInfo{"PixelFormatReg", reg::PixelFormat, 4, RW},
    RegisterInfo{"PayloadSizeReg", reg::PayloadSize, 4, RO},
    RegisterInfo{"AcquisitionModeReg", reg::AcquisitionMode, 4, RW},
    RegisterInfo{"AcquisitionStartReg", reg::AcquisitionStart, 4, WO},
    RegisterInfo{"AcquisitionStopReg", reg::AcquisitionStop, 4, WO},
    RegisterInfo{"AcquisitionFrameRateEnableReg", reg::AcquisitionFrameRateEnable, 4, RW},
    RegisterInfo{"AcquisitionFrameRateReg", reg::AcquisitionFrameRate, 8, RW},
    RegisterInfo{"ExposureTimeReg", reg::ExposureTime, 8, RW},
    RegisterInfo{"GainReg", reg::Gain, 4, RW},
    RegisterInfo{"TestPatternReg", reg::TestPattern, 4, RW},
    RegisterInfo{"TLParamsLockedReg", reg::TLParamsLocked, 4, RW},
    RegisterInfo{"UserSetSelectorReg", reg::UserSetSelector, 4, RW},
    RegisterInfo{"UserSetLoadReg", reg::UserSetLoad, 4, WO},
    RegisterInfo{"UserSetSaveReg", reg::UserSetSave, 4, WO},
    RegisterInfo{"ColorTypeReg", reg::ColorType, 4, RO},
    RegisterInfo{"DeviceTemperatureReg", reg::DeviceTemperature, 4, RO},
    RegisterInfo{"ChannelReg", reg::Channel, 4, RW},
    RegisterInfo{"ShiftReg", reg::Shift, 4, RW},
    RegisterInfo{"ResetReg", reg::ResetReg, 4, WO},
    RegisterInfo{"DevStatusReg", reg::DevStatusReg, 4, RO},
    RegisterInfo{"FFCStateReg", reg::FFCStateReg, 4, RW},
    RegisterInfo{"FFCDirectReg", reg::FFCDirectReg, 4, RW},
    RegisterInfo{"FirmwareEraseReg", reg::FirmwareEraseReg, 4, RW},
    RegisterInfo{"FPGAEraseReg", reg::FPGAEraseReg, 4, RW},
    RegisterInfo{"ADGainReg", reg::ADGainReg, 4, RW},
    RegisterInfo{"NoiseOffsetReg", reg::NoiseOffsetReg, 4, RW},
    RegisterInfo{"NoiseEnableReg", reg::NoiseEnableReg, 4, RW},
    RegisterInfo{"PRNUEnableReg", reg::PRNUEnableReg, 4, RW},
    RegisterInfo{"NoiseReg", reg::NoiseReg, 4, RW},
    RegisterInfo{"PRNUReg", reg::PRNUReg, 4, RW},
    RegisterInfo{"XMLSizeReg", reg::XMLSizeReg, 4, RW},
    RegisterInfo{"ExposureTicksReg", reg::ExposureTicksReg, 4, RW},
    RegisterInfo{"SNReg", reg::SNReg, kSerialBytes, RW},
    RegisterInfo{"DPNCReg", reg::DPNCReg, kDpncBytes, RW},
    RegisterInfo{"FFCDATAReg", reg::FFCDATAReg, kFfcBytes, RW},
    RegisterInfo{"LUTReg", reg::LUTReg, kLutBytes, RW},
    RegisterInfo{"XMLDataReg", reg::XMLDataReg, kXmlDataBytes, RW},
    RegisterInfo{"FirmwareReg", reg::FirmwareReg, kFirmwareBytes, RW},
    RegisterInfo{"FPGAReg", reg::FPGAReg, kFirmwareBytes, RW},
};

constexpr bool SortedAndDisjoint() {
    for (size_t i = 1; i < kRegisters.size(); ++i)
        if (kRegisters[i - 1].address + kRegisters[i - 1].length > kRegisters[i].address)
            return false;
    return true;
}
static_assert(SortedAndDisjoint(), "registers must be in address order and must not overlap");
} // namespace

std::span<const RegisterInfo> RegisterTable() {
    return kRegisters;
}

const RegisterInfo* FindRegister(uint64_t address, uint64_t length) {
    for (const auto& r : kRegisters) {
        if (address >= r.address && address < r.address + r.length) {
            if (length > r.address + r.length - address) return nullptr;
            return &r;
        }
    }
    return nullptr;
}

} // namespace sim
