// The host's control channel and stream fed with device bytes from the fuzzer: whatever the
// device answers, the library must not read or write outside the caller's memory, and must end.
#include "sdk/u3v/objects.h"

#include <cstring>
#include <deque>
#include <vector>

namespace {

// A device whose every transfer is the next slice of the fuzz input: a 2-byte length, then
// that many bytes (cut short at the end of the input).
class FuzzTransport final : public u3v::Transport {
public:
    FuzzTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    u3v::TransferResult ControlOut(std::span<const uint8_t>, uint32_t) override {
        return Next(nullptr, {});
    }
    u3v::TransferResult ControlIn(std::span<uint8_t> buffer, size_t* received, uint32_t) override {
        return Next(received, buffer);
    }
    bool HasStream() const override { return true; }
    u3v::TransferResult OpenStream() override { return u3v::TransferResult::Ok; }
    void CloseStream() override {}
    u3v::TransferResult StreamIn(std::span<uint8_t> buffer, size_t* received, uint32_t) override {
        return Next(received, buffer);
    }
    u3v::TransferResult ClearStreamHalt() override { return u3v::TransferResult::Ok; }
    void CancelStream() override {}

private:
    u3v::TransferResult Next(size_t* received, std::span<uint8_t> buffer) {
        if (received) *received = 0;
        if (pos_ + 2 > size_)
            return u3v::TransferResult::Timeout; // the device has nothing more to say
        size_t n = data_[pos_] | (data_[pos_ + 1] << 8);
        pos_ += 2;
        if (!received) return n == 0xFFFF ? u3v::TransferResult::Stall : u3v::TransferResult::Ok;
        n = std::min(n, size_ - pos_);
        size_t copy = std::min(n, buffer.size());
        std::memcpy(buffer.data(), data_ + pos_, copy);
        pos_ += n;
        *received = copy;
        return n > buffer.size() ? u3v::TransferResult::Overflow : u3v::TransferResult::Ok;
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto transport = std::make_shared<FuzzTransport>(data, size);
    auto control = std::make_shared<U3vControl>(transport, U3vLog{});
    control->Open();
    uint8_t reg[600];
    control->Read(0x1000, reg);
    const char* text = nullptr;
    uint32_t length = 0;
    if (control->ReadXml(0, &text, &length) == GENCP_SUCCESS && std::strlen(text) > length)
        __builtin_trap();
    U3vStream stream(transport, control);
    stream.SetTransferSize(4096);
    if (stream.Start(0xFFFFFFFF) == GENCP_SUCCESS) {
        // Exactly-sized heap buffers: AddressSanitizer catches a single byte written past them.
        for (uint64_t capacity : {uint64_t{0}, uint64_t{100}, uint64_t{5000}}) {
            std::vector<uint8_t> payload(capacity);
            U3V_IMAGE_INFO info;
            stream.GetImage(payload.data(), capacity, 10, &info);
        }
    }
    return 0;
}
