// HwPort: the register path between a device's node map and its transport.
//
// Every port class derives from this. The node map reaches the device only through the port it
// is connected to; ConnectNodeMap is the one way every port class turns the device's
// description into a connected node map. Ports know nothing of the device model: Open hands
// back what it read, and the device builds its features on the connected map.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <string>

#include "core/base/hwdescriptor.h"
#include "genicam/port.h"
#include "hwproducer.h"

namespace genicam {
class NodeMapRef;
}

namespace tarsel {

class HwPort : public genicam::IPort {
public:
    HwPort();
    HwPort(const HwPort&) = delete;
    HwPort& operator=(const HwPort&) = delete;
    ~HwPort() override;

    // Register access; the base class does nothing.
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    // Connects to the device the descriptor names and stores its description text in
    // *description. 0 or a status.
    virtual int Open(const HwDescriptor& descriptor, std::string* description) = 0;

    // The device identifier a Camera Link probe found; empty for every other port.
    virtual std::string DeviceId() const { return {}; }

    // Loads the description into map and connects the map to this port (and puts the camera
    // into a known state through "ResetReg" when it has one); 0, or a status when the
    // description cannot be loaded or connected. The common algorithm for every port class.
    virtual int ConnectNodeMap(genicam::NodeMapRef& map, const std::string& description);

    genicam::EAccessMode GetAccessMode() const override { return genicam::RW; }

    void* DeviceHandle() const { return deviceHandle_; }
    void* ControlHandle() const { return controlHandle_; }

    // Liveness, for ports that can tell a camera that went away (CanTellLoss) from one that
    // refused an access. The port is lost once an access failed with a status LossStatus calls
    // a transport failure; every later access then fails at once, without reaching the
    // producer, so that a camera that went away costs no time-out per access.
    virtual bool CanTellLoss() const { return false; }
    bool Lost() const { return lost_.load(); }
    // Whether the device has answered no access for `time` (counted from the open at first).
    bool QuietFor(std::chrono::nanoseconds time) const;
    // One cheap read that tells whether the device still answers: 0 when it did, kNoProbe when
    // the port has no such read, else the failed status (a loss status marks the port lost).
    virtual int Probe() { return kNoProbe; }
    static constexpr int kNoProbe = 1;

    // Where a port's register errors say they come from.
    struct ErrorSource {
        const char* file;
        unsigned readLine;
        unsigned writeLine;
    };

protected:
    // The IPort the node map is connected to: the port itself, unless the class talks to the
    // device through another protocol object.
    virtual genicam::IPort* NodeMapPort() { return this; }

    // The register rule shared by every port over a producer's HWReadPort/HWWritePort: nothing
    // happens without a control handle; the call runs under the port lock; a failure raises a
    // run-time error naming the address and length, with the port's source name and line.
    void ProducerRead(HWReadPort_t read, const ErrorSource& source, void* buffer, int64_t address,
                      int64_t length);
    void ProducerWrite(HWWritePort_t write, const ErrorSource& source, const void* buffer,
                       int64_t address, int64_t length);

    // Whether a producer status means the device is gone rather than that the access was
    // refused; none does for the base class.
    virtual bool LossStatus(int /*status*/) const { return false; }
    // Records the result of one access to the device: an answer, or a loss.
    void NoteAccess(int status);
    // Reads 4 bytes at address 0 (the bootstrap registers of USB3 and GigE Vision cameras)
    // through the producer, for Probe.
    int ProbeWith(HWReadPort_t read);

    void* deviceHandle_ = nullptr;
    void* controlHandle_ = nullptr;
    // Serialises register access of this port (the poller and the caller's thread both reach
    // it). Re-entrant because a node-map access may come back into the port while held.
    std::unique_ptr<HwCriticalSection> lock_;

private:
    std::atomic<bool> lost_{false};
    std::atomic<int64_t> lastAnswerNs_;
};

} // namespace tarsel
