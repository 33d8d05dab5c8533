// The host's control channel and stream against the simulated camera, with every transfer
// the device makes passed through a corruption chosen by the fuzzer (bytes flipped, transfers
// cut short, stalls, time-outs, overflows). Whatever the device does, the library must stay
// inside the caller's memory and must end.
#include "sdk/u3v/emulated.h"
#include "sdk/u3v/objects.h"
#include "sim/registers.h"

#include <cstring>
#include <vector>

namespace {

class CorruptingTransport final : public u3v::Transport {
public:
    CorruptingTransport(u3v::emu::EmulatedDevice& device, const uint8_t* data, size_t size)
        : device_(device), data_(data), size_(size) {}

    u3v::TransferResult ControlOut(std::span<const uint8_t> bytes, uint32_t) override {
        return device_.ControlOut(bytes);
    }
    u3v::TransferResult ControlIn(std::span<uint8_t> buffer, size_t* received, uint32_t) override {
        auto r = device_.ControlIn(buffer, received, 0);
        return Corrupt(r, buffer, received);
    }
    bool HasStream() const override { return true; }
    u3v::TransferResult OpenStream() override {
        device_.ResetStream();
        return u3v::TransferResult::Ok;
    }
    void CloseStream() override { device_.ResetStream(); }
    u3v::TransferResult StreamIn(std::span<uint8_t> buffer, size_t* received, uint32_t) override {
        auto r = device_.StreamIn(buffer, received, 5);
        return Corrupt(r, buffer, received);
    }
    u3v::TransferResult ClearStreamHalt() override { return device_.ClearStreamHalt(); }
    void CancelStream() override { device_.CancelStream(); }

private:
    uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }

    u3v::TransferResult Corrupt(u3v::TransferResult r, std::span<uint8_t> buffer,
                                size_t* received) {
        const uint8_t op = Next();
        const uint8_t at = Next();
        const uint8_t value = Next();
        if (r != u3v::TransferResult::Ok || *received == 0) return r;
        switch (op % 8) {
        case 1:
            buffer[at % *received] ^= value ? value : 1;
            break;
        case 2:
            *received = at % *received;
            break;
        case 3:
            return u3v::TransferResult::Timeout;
        case 4:
            return u3v::TransferResult::Stall;
        case 5:
            return u3v::TransferResult::Overflow;
        default:
            break; // passed through unchanged
        }
        return u3v::TransferResult::Ok;
    }

    u3v::emu::EmulatedDevice& device_;
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void Write32(U3vControl& c, uint64_t address, uint32_t value) {
    c.Write32(address, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static u3v::emu::EmulatedDevice device(0);
    device.SetControlFaults({});
    device.SetStreamFaults({});
    auto transport = std::make_shared<CorruptingTransport>(device, data, size);
    auto control = std::make_shared<U3vControl>(transport, U3vLog{}, "fuzz");
    if (control->Open() != GENCP_SUCCESS) return 0;
    const char* text = nullptr;
    uint32_t length = 0;
    if (control->ReadXml(0, &text, &length) == GENCP_SUCCESS && text[length] != '\0')
        __builtin_trap();
    Write32(*control, sim::reg::AcquisitionStop, 1);
    Write32(*control, sim::reg::TLParamsLocked, 0);
    Write32(*control, sim::reg::Width, 64);
    Write32(*control, sim::reg::Height, 16);
    Write32(*control, sim::reg::AcquisitionFrameRateEnable, 0);
    U3vStream stream(transport, control);
    stream.SetTransferSize(1024);
    if (stream.Start(0xFFFFFFFF) == GENCP_SUCCESS) {
        Write32(*control, sim::reg::AcquisitionStart, 1);
        // Exactly-sized heap buffers: AddressSanitizer catches a single byte written past them.
        for (uint64_t capacity : {uint64_t{1024}, uint64_t{100}, uint64_t{0}, uint64_t{1024}}) {
            std::vector<uint8_t> payload(capacity);
            U3V_IMAGE_INFO info;
            U3V_STATUS s = stream.GetImage(payload.data(), capacity, 20, &info);
            if (s == GENCP_SUCCESS && info.payloadSize > capacity) __builtin_trap();
        }
        stream.Stop(nullptr, nullptr);
    }
    return 0;
}
