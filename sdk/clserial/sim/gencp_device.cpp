#include "sdk/clserial/sim/gencp_device.h"

#include "sdk/clserial/clserial.h"

#include <bit>
#include <cstring>

namespace clsersim {

namespace gs = gencp::serial;

namespace {

uint16_t ToGenCp(sim::MemStatus status) {
    switch (status) {
    case sim::MemStatus::Ok:
        return gs::kStatusSuccess;
    case sim::MemStatus::InvalidAddress:
        return gs::kStatusInvalidAddress;
    case sim::MemStatus::InvalidParameter:
        return gs::kStatusInvalidParameter;
    case sim::MemStatus::WriteProtect:
        return gs::kStatusWriteProtect;
    case sim::MemStatus::AccessDenied:
        return gs::kStatusAccessDenied;
    case sim::MemStatus::Busy:
        return gs::kStatusBusy;
    }
    return gs::kStatusError;
}

void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool InSbrm(uint64_t address) {
    return address >= kSbrmAddress && address - kSbrmAddress < kSbrmWindow;
}

} // namespace

GenCpDevice::GenCpDevice(int index)
    : camera_(index), defaultModel_(camera_.GetIdentity().model), baudRate_(CL_BAUDRATE_9600) {
    camera_.SetTechnologyBootstrapAddress(kSbrmAddress);
}

void GenCpDevice::Apply(const CameraSettings& settings) {
    sim::Identity identity = camera_.GetIdentity();
    identity.model = settings.model.empty() ? defaultModel_ : settings.model;
    camera_.SetIdentity(identity);
    camera_.SetMaxResponseTime(settings.responseTimeMs);
    camera_.SetDescriptionText(settings.description);
    refuseBaudChange_ = settings.refuseBaudChange;
    // A new session starts on a quiet line.
    decoder_.Reset();
}

void GenCpDevice::Receive(std::span<const uint8_t> bytes, bool understood,
                          std::vector<uint8_t>& replies) {
    if (!understood) {
        decoder_.Reset();
        return;
    }
    decoder_.Feed(bytes);
    gs::Packet packet;
    for (;;) {
        const gs::Decoder::Result result = decoder_.Next(packet);
        if (result == gs::Decoder::Result::NeedMore) return;
        // A damaged packet is dropped without a word, as a device cannot tell whom it was for.
        if (result != gs::Decoder::Result::Packet) continue;
        std::vector<uint8_t> reply = Execute(packet);
        replies.insert(replies.end(), reply.begin(), reply.end());
        if (nextBaudRate_) {
            // The acknowledge went out at the old rate; whatever followed it on the line was
            // sent at that rate too, which the camera no longer listens at.
            baudRate_ = *nextBaudRate_;
            nextBaudRate_.reset();
            decoder_.Reset();
            return;
        }
    }
}

std::vector<uint8_t> GenCpDevice::Execute(const gs::Packet& command) {
    if (command.channelId != 0) return {}; // no other channel is open
    const bool wantsAck = (command.word0 & gs::kFlagRequestAck) != 0;
    if (wantsAck && (command.word0 & gs::kFlagResend) && lastRequestId_ == command.requestId) {
        // The host lost the reply: send it again rather than repeat the command.
        ++answered_;
        return lastReply_;
    }
    std::vector<uint8_t> reply;
    switch (command.id) {
    case gs::kReadMemCmd: {
        uint64_t address = 0;
        uint16_t length = 0;
        if (!gs::ParseReadMem(command, &address, &length)) {
            reply = gs::BuildAck(gs::kStatusInvalidHeader, gs::kReadMemAck, command.requestId);
            break;
        }
        if (length > kMaxReadLength) {
            reply = gs::BuildAck(gs::kStatusInvalidParameter, gs::kReadMemAck, command.requestId);
            break;
        }
        std::vector<uint8_t> data(length);
        const uint16_t status = ReadMemory(address, data);
        if (status != gs::kStatusSuccess) data.clear();
        reply = gs::BuildAck(status, gs::kReadMemAck, command.requestId, data);
        break;
    }
    case gs::kWriteMemCmd: {
        uint64_t address = 0;
        std::span<const uint8_t> data;
        if (!gs::ParseWriteMem(command, &address, &data)) {
            reply = gs::BuildWriteMemAck(gs::kStatusInvalidHeader, command.requestId, 0);
            break;
        }
        const uint16_t status = WriteMemory(address, data);
        reply = gs::BuildWriteMemAck(
            status, command.requestId,
            status == gs::kStatusSuccess ? static_cast<uint16_t>(data.size()) : 0);
        break;
    }
    default:
        reply = gs::BuildAck(gs::kStatusNotImplemented, static_cast<uint16_t>(command.id + 1),
                             command.requestId);
        break;
    }
    if (!wantsAck) return {};
    ++answered_;
    lastRequestId_ = command.requestId;
    lastReply_ = reply;
    return reply;
}

uint16_t GenCpDevice::ReadMemory(uint64_t address, std::span<uint8_t> out) {
    if (!InSbrm(address)) return ToGenCp(camera_.Read(address, out));
    const uint64_t offset = address - kSbrmAddress;
    if (offset > kSbrmSize || out.size() > kSbrmSize - offset) return gs::kStatusInvalidAddress;
    uint8_t block[kSbrmSize];
    PutLE32(block + kSupportedBaudRatesOffset, kAllBaudRates);
    PutLE32(block + kCurrentBaudRateOffset, baudRate_);
    std::memcpy(out.data(), block + offset, out.size());
    return gs::kStatusSuccess;
}

uint16_t GenCpDevice::WriteMemory(uint64_t address, std::span<const uint8_t> in) {
    if (!InSbrm(address)) return ToGenCp(camera_.Write(address, in));
    const uint64_t offset = address - kSbrmAddress;
    if (offset >= kSbrmSize || in.size() > kSbrmSize - offset) return gs::kStatusInvalidAddress;
    if (offset < kCurrentBaudRateOffset) return gs::kStatusWriteProtect;
    if (offset != kCurrentBaudRateOffset || in.size() != 4) return gs::kStatusInvalidParameter;
    const uint32_t rate = GetLE32(in.data());
    if (std::popcount(rate) != 1 || (rate & kAllBaudRates) == 0) return gs::kStatusInvalidParameter;
    if (refuseBaudChange_ && rate != CL_BAUDRATE_9600) return gs::kStatusInvalidParameter;
    if (rate != baudRate_) nextBaudRate_ = rate;
    return gs::kStatusSuccess;
}

} // namespace clsersim
