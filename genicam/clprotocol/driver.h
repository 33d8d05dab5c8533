// The GenCP host over a serial line: memory reads and writes with the resends, pending
// acknowledges and stale replies of the serial channel handled.
#pragma once

#include "genicam/clprotocol/clprotocol.h"
#include "genicam/exceptions.h"
#include "genicam/gencp/serial.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace clprotocol {

// Bootstrap registers of the GenCP technology-agnostic map the host uses.
namespace bootstrap {
inline constexpr uint64_t ManufacturerName = 0x0004;
inline constexpr uint64_t ModelName = 0x0044;
inline constexpr uint64_t FamilyName = 0x0084;
inline constexpr uint64_t DeviceVersion = 0x00C4;
inline constexpr uint64_t SerialNumber = 0x0144;
inline constexpr uint64_t MaxDeviceResponseTime = 0x01CC;
inline constexpr uint64_t ManifestTableAddress = 0x01D0;
inline constexpr uint64_t SBRMAddress = 0x01D8;
inline constexpr uint64_t ProtocolEndianness = 0x0208; // 0xFFFFFFFF: little-endian values
inline constexpr size_t kStringSize = 64;
} // namespace bootstrap
// The serial bootstrap block (offsets from the SBRM address).
namespace sbrm {
inline constexpr uint64_t SupportedBaudRates = 0x00;
inline constexpr uint64_t CurrentBaudRate = 0x04;
} // namespace sbrm

// A reply that is not a valid answer (checksums, lengths, identifiers): the line carries
// something other than a GenCP camera, or a damaged one.
class ProtocolError : public genicam::RuntimeException {
public:
    using genicam::RuntimeException::RuntimeException;
};

// Not thread-safe by itself: the port serialises the calls.
class GenCpDriver {
public:
    // Resends after a checksum failure or a silent reply, before giving up.
    static constexpr int kMaxResends = 2;
    // A transaction, pending acknowledges included, never waits longer than this many times
    // the serial time-out.
    static constexpr uint32_t kMaxWaitFactor = 10;

    explicit GenCpDriver(std::unique_ptr<SerialLine> line, uint32_t timeoutMs = 1000)
        : line_(std::move(line)), timeoutMs_(timeoutMs) {}

    SerialLine& Line() { return *line_; }
    void SetTimeout(uint32_t ms) { timeoutMs_ = ms; }
    uint32_t Timeout() const { return timeoutMs_; }
    // The byte order of register values (the framing is big-endian whatever the camera says).
    void SetLittleEndian(bool little) { little_ = little; }
    uint64_t Decode(const uint8_t* bytes, int n) const;

    // Failures: TimeoutException (no answer), ProtocolError (no valid answer), AccessException
    // (the camera refused, naming the GenCP status), RuntimeException (the line failed).
    void ReadMem(uint64_t address, uint8_t* data, size_t size);
    void WriteMem(uint64_t address, const uint8_t* data, size_t size);

    uint32_t ReadU32(uint64_t address);
    uint64_t ReadU64(uint64_t address);
    void WriteU32(uint64_t address, uint32_t value);
    // A bootstrap string: cut at the first zero, at most kStringSize characters.
    std::string ReadString(uint64_t address);

private:
    // One command and its acknowledge (`expectedAck`), with resends. Returns the acknowledge
    // after checking its request id and status.
    // `build` makes the command with the flags given (the resend flag on resends).
    gencp::serial::Packet Transact(const std::function<std::vector<uint8_t>(uint16_t)>& build,
                                   uint16_t requestId, uint16_t expectedAck);
    void ReadChunk(uint64_t address, uint8_t* data, size_t size);
    void WriteChunk(uint64_t address, const uint8_t* data, size_t size);

    std::unique_ptr<SerialLine> line_;
    uint32_t timeoutMs_;
    uint16_t requestId_ = 0;
    bool little_ = false;
    gencp::serial::Decoder decoder_;
};

} // namespace clprotocol
