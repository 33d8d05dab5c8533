// G1Port: the port of GigE Vision cameras served by the GigE plug-in row. The plug-in opens the
// device, copies the camera's description into a buffer of ours and carries the register reads
// and writes.
#pragma once

#include <cstdint>

#include "core/ioDriver/hwport.h"

namespace tarsel {

class G1Port : public HwPort {
public:
    explicit G1Port(jx_calls* calls);
    // Releases the plug-in's handles (HWDevClose).
    ~G1Port() override;

    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    // Stores the device number, opens the device through the plug-in and takes its
    // description: a first HWGetXml with no buffer tells its length, a second copies it into a
    // buffer of length + 1 bytes. The text ends at that length (or at an earlier zero byte). The
    // open's own result is not looked at: a device that did not open gives no description.
    // 0; -1002 when there is no description.
    int Open(const HwDescriptor& descriptor, std::string* description) override;

    // Reads the first bootstrap register.
    int Probe() override;
    bool CanTellLoss() const override { return true; }

    // The low byte of the descriptor's index, set by Open.
    uint8_t DeviceNumber() const { return deviceNumber_; }

protected:
    bool LossStatus(int status) const override;

private:
    jx_calls* calls_;
    uint8_t deviceNumber_ = 0;
    bool opened_ = false; // HWOpenDevice was called: HWDevClose is owed
};

} // namespace tarsel
