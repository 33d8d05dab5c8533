// U3Port: the port of USB3 Vision cameras served by the USB3 plug-in row. The plug-in opens the
// device and its control channel, hands out the camera's description and carries the register
// reads and writes.
#pragma once

#include "core/ioDriver/hwport.h"

namespace tarsel {

class U3Port : public HwPort {
public:
    explicit U3Port(jx_calls* calls);
    // Releases the plug-in's handles (HWDevClose).
    ~U3Port() override;

    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    // Opens the device through the plug-in and takes its description: from the plug-in's own
    // text when HWGetXml hands out a pointer, otherwise from a second HWGetXml into a buffer of
    // size + 1 bytes. The text ends at `size` (or at an earlier zero byte). The open's own
    // result is not looked at: a device that did not open gives no description. 0; -1002
    // when there is no description.
    int Open(const HwDescriptor& descriptor, std::string* description) override;

    // Reads the first bootstrap register.
    int Probe() override;
    bool CanTellLoss() const override { return true; }

protected:
    bool LossStatus(int status) const override;

private:
    jx_calls* calls_;
    bool opened_ = false; // HWOpenDevice was called: HWDevClose is owed
};

} // namespace tarsel
