// ClPort: the port of Camera Link cameras. The frame grabber's plug-in carries the images; the
// registers are reached over the grabber's serial line through a Camera Link protocol port,
// which is what the node map is connected to. The port itself moves no register traffic.
#pragma once

#include <memory>
#include <string>

#include "core/ioDriver/hwport.h"

namespace clprotocol {
class CCLPort;
}

namespace tarsel {

class ClPort : public HwPort {
public:
    explicit ClPort(jx_calls* calls);
    // Puts the serial line back to 9600 baud and releases the protocol port.
    ~ClPort() override;

    // Register traffic goes through the protocol port.
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    // Probes the serial port the descriptor names, connects to the camera, raises the baud rate
    // and loads the description (from the cache beside the driver directory when it holds one).
    // 0; -1009 when no camera answered; -1002 for every other failure.
    int Open(const HwDescriptor& descriptor, std::string* description) override;

    // The probed device identifier (empty until a camera answered).
    std::string DeviceId() const override { return deviceId_; }

    // Baud rate chosen from a supported-rate mask: the highest of bits 7 to 0 that is set, bit
    // 7 when none is.
    static uint32_t ChooseBaudRate(uint32_t supported);

protected:
    genicam::IPort* NodeMapPort() override;

private:
    int LoadDescription(const std::string& xmlId, std::string* description);
    void Release();

    std::unique_ptr<clprotocol::CCLPort> clPort_; // null until connected
    [[maybe_unused]] jx_calls* calls_; // the grabber's plug-in: images only, no registers
    std::string deviceId_;
};

} // namespace tarsel
