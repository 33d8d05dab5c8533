/*
 * Reads and writes camera registers by sending commands over a transport and waiting for the
 * acknowledge that matches each one. Read and Write hold the mutex for a whole range and split it
 * into pieces that fit the transfer limits; each piece becomes one command, which Transact carries
 * through. Open replaces the starting limits with those the device states, so it comes before work
 * that needs the stream registers or larger transfers. ReadXml follows the manifest with these
 * same reads, under one deadline, and keeps the unpacked description in the object. Protocol,
 * transport and device failures all come back as one status type.
 */
#include "sdk/u3v/objects.h"
#include "sdk/u3v/unzip_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace u3v;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds that hold whatever a device claims.
constexpr uint32_t kMinTransfer = 64;
// Also keeps a read's length within the uint16_t that ReadChunk casts it to: 65536 less the header
// is below the 16-bit limit.
constexpr uint32_t kMaxTransfer = 65536;
constexpr uint32_t kMaxResponseMs = 5000;
// Added to the device's own figures, so the longest plain wait for an acknowledge is 5000 + 100 =
// 5100 ms.
constexpr uint32_t kTransportMarginMs = 100;
constexpr auto kMaxPendingTotal = std::chrono::seconds(10);
// 64u << 20 is 67108864 bytes. It is checked before the file buffer is allocated.
constexpr uint64_t kMaxDescription = 64u << 20;
constexpr uint64_t kMaxManifestEntries = 64;

// Overflow means the acknowledge was larger than the buffer offered, so it counts as a wrong
// acknowledge. Results without a case of their own, such as a stall, end as the general call
// error.
U3V_STATUS FromTransfer(TransferResult r) {
    switch (r) {
    case TransferResult::Ok:
        return GENCP_SUCCESS;
    case TransferResult::Timeout:
        return GENCP_MSG_TIMEOUT;
    case TransferResult::Overflow:
        return DS_STATUS_WRONG_ACK;
    case TransferResult::Disconnected:
        return DS_STATUS_DEVICE_NOT_FOUND;
    default:
        return DS_STATUS_ERROR_CALL_FUNCTION;
    }
}

} // namespace

// The callback runs in the calling thread, and for messages from Transact it runs while mutex_ is
// held. Text beyond 511 characters is cut off, and the pointer passed on is valid only during the
// call.
void U3vLog::Write(uint32_t level, const char* format, ...) const {
    if (!callback || !(mask & level)) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    callback(level, text);
}

U3vControl::U3vControl(std::shared_ptr<Transport> transport, U3vLog log, std::string device)
    : transport_(std::move(transport)), log_(log), device_(std::move(device)) {}

// All values are gathered in locals and stored together at the end, so a failed read leaves the
// earlier limits untouched. The lock is taken only then because the reads before it lock mutex_
// themselves.
U3V_STATUS U3vControl::Open() {
    uint32_t responseMs = 0;
    uint64_t sbrm = 0;
    U3V_STATUS s = Read32(proto::abrm::MaxDeviceResponseTime, responseMs);
    if (s == GENCP_SUCCESS) s = Read64(proto::abrm::SBRMAddress, sbrm);
    if (s != GENCP_SUCCESS) return s;
    uint32_t maxCmd = 0, maxAck = 0, channels = 0;
    uint64_t sirm = 0;
    if ((s = Read32(sbrm + proto::sbrm::MaxCommandTransferLength, maxCmd)) != GENCP_SUCCESS ||
        (s = Read32(sbrm + proto::sbrm::MaxAckTransferLength, maxAck)) != GENCP_SUCCESS ||
        (s = Read32(sbrm + proto::sbrm::NumberOfStreamChannels, channels)) != GENCP_SUCCESS)
        return s;
    // The stream register address is read only if the device has a stream channel; otherwise it
    // stays 0.
    if (channels > 0 && (s = Read64(sbrm + proto::sbrm::SIRMAddress, sirm)) != GENCP_SUCCESS)
        return s;
    tarsel::MutexLocker lock(mutex_);
    // A claimed 0 ms becomes 10 and a claimed 60000 ms becomes 5000.
    responseTimeMs_ = std::clamp<uint32_t>(responseMs, 10, kMaxResponseMs);
    // The lower bound matters to Read and Write, which subtract the header, and for writes 8 more
    // bytes, from these limits. A device claiming 0 would otherwise make the unsigned subtraction
    // wrap.
    maxCommand_ = std::clamp(maxCmd, kMinTransfer, kMaxTransfer);
    maxAck_ = std::clamp(maxAck, kMinTransfer, kMaxTransfer);
    streamChannels_ = channels;
    sirmAddress_ = sirm;
    return GENCP_SUCCESS;
}

namespace {

// Milliseconds from now until `end`, for a transport wait: at least 1, because 0 means "no
// time-out" to libusb. Callers check first that `end` lies ahead.
uint32_t WaitMs(Clock::time_point end) {
    // Rounding up keeps the transport from giving up just before `end`: 2.1 ms left gives a wait
    // of 3 ms.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 1, UINT32_MAX));
}

} // namespace

// One command and its acknowledge. A pending acknowledge extends the wait by what the device
// asks for, up to kMaxPendingTotal for the transaction and never past `deadline`.
// Acknowledges of other requests (a late answer to one given up on, possibly by an earlier
// control channel) are passed over, so that one late answer does not put every following
// transaction one acknowledge behind.
U3V_STATUS U3vControl::Transact(std::span<const uint8_t> command, uint16_t requestId,
                                uint16_t expectedAck, proto::Ack& ack, Clock::time_point deadline) {
    // Runs with mutex_ held by Read or Write, since ackBuffer_ and the request counter are shared
    // by all transactions.
    const auto started = Clock::now();
    // Checked before sending, so that no command goes out whose answer nobody would wait for.
    if (started >= deadline) return GENCP_MSG_TIMEOUT;
    const auto responseWait = std::chrono::milliseconds(responseTimeMs_ + kTransportMarginMs);
    TransferResult r =
        transport_->ControlOut(command, WaitMs(std::min(deadline, started + responseWait)));
    if (r != TransferResult::Ok) {
        log_.Write(U3V_LOG_ERROR, "control: command transfer failed (%d)", static_cast<int>(r));
        return FromTransfer(r);
    }
    // The response time counts from the end of the sending, so a slow command transfer doesn't eat
    // into the device's time to answer.
    auto waitEnd = std::min(deadline, Clock::now() + responseWait);
    bool otherRequest = false; // an acknowledge of another request was passed over
    ackBuffer_.resize(maxAck_);
    for (;;) {
        if (Clock::now() >= waitEnd) {
            // A wait that saw only foreign acknowledges is reported differently from silence, so
            // the caller can tell the two apart.
            if (otherRequest) return DS_STATUS_WRONG_REQUEST_ID;
            log_.Write(U3V_LOG_ERROR, "control: no acknowledge in time");
            return GENCP_MSG_TIMEOUT;
        }
        size_t received = 0;
        r = transport_->ControlIn(ackBuffer_, &received, WaitMs(waitEnd));
        if (r == TransferResult::Timeout && otherRequest) return DS_STATUS_WRONG_REQUEST_ID;
        if (r != TransferResult::Ok) {
            log_.Write(U3V_LOG_ERROR, "control: no valid acknowledge (%d)", static_cast<int>(r));
            return FromTransfer(r);
        }
        switch (proto::ParseAck(std::span(ackBuffer_).first(received), ack)) {
        case proto::ParseError::None:
            break;
        case proto::ParseError::WrongPrefix:
            log_.Write(U3V_LOG_ERROR, "control: acknowledge with a wrong prefix");
            return DS_STATUS_WRONG_CONTROL_PREFIX;
        default:
            log_.Write(U3V_LOG_ERROR, "control: truncated acknowledge (%zu bytes)", received);
            return DS_STATUS_WRONG_ACK;
        }
        // Tested before the pending case, so a pending acknowledge of an older request cannot
        // extend this wait. waitEnd stays as it was, so a run of stray answers doesn't prolong it
        // either.
        if (ack.header.requestId != requestId) {
            log_.Write(U3V_LOG_WARNING,
                       "control: acknowledge for request %u, expected %u; passed over",
                       ack.header.requestId, requestId);
            otherRequest = true;
            continue;
        }
        if (ack.header.ackId == proto::kPendingAck) {
            // If the device asks for 500 ms one second after the start, the wait ends at 1.6 s.
            // Asked at 9.8 s, it ends at 10 s, because the total is capped.
            auto more = proto::ParsePendingTimeout(ack);
            const auto now = Clock::now();
            if (now >= deadline) return GENCP_MSG_TIMEOUT;
            if (!more || now - started >= kMaxPendingTotal) return DS_STATUS_WRONG_ACK;
            // However long the device asks for, the whole transaction stays bounded.
            waitEnd = std::min({now + std::chrono::milliseconds(*more + kTransportMarginMs),
                                started + kMaxPendingTotal, deadline});
            continue;
        }
        if (ack.header.ackId != expectedAck) {
            log_.Write(U3V_LOG_ERROR, "control: acknowledge id 0x%04X, expected 0x%04X",
                       ack.header.ackId, expectedAck);
            return DS_STATUS_WRONG_ACK;
        }
        // Success here means only that the right acknowledge arrived. The device may still have
        // refused the command, so callers look at ack.header.status next.
        return GENCP_SUCCESS;
    }
}

U3V_STATUS U3vControl::ReadChunk(uint64_t address, std::span<uint8_t> out,
                                 Clock::time_point deadline) {
    // The counter wraps from 65535 to 0, which is harmless because an id only has to differ from
    // those of recent requests.
    const uint16_t id = ++requestId_;
    auto command = proto::BuildReadMem(id, address, static_cast<uint16_t>(out.size()));
    proto::Ack ack;
    U3V_STATUS s = Transact(command, id, proto::kReadMemAck, ack, deadline);
    if (s != GENCP_SUCCESS) return s;
    if (ack.header.status != GENCP_SUCCESS) return ack.header.status;
    // An answer of another length is refused before the copy, which keeps memcpy within both
    // buffers and leaves `out` untouched.
    if (ack.data.size() != out.size()) {
        log_.Write(U3V_LOG_ERROR, "control: read of %zu bytes answered with %zu", out.size(),
                   ack.data.size());
        return DS_STATUS_WRONG_ACK;
    }
    std::memcpy(out.data(), ack.data.data(), out.size());
    return GENCP_SUCCESS;
}

// Writes have no overall deadline. Each one is still bounded by the response time and the cap on
// pending acknowledges.
U3V_STATUS U3vControl::WriteChunk(uint64_t address, std::span<const uint8_t> in) {
    const uint16_t id = ++requestId_;
    auto command = proto::BuildWriteMem(id, address, in);
    proto::Ack ack;
    U3V_STATUS s = Transact(command, id, proto::kWriteMemAck, ack, Clock::time_point::max());
    if (s != GENCP_SUCCESS) return s;
    if (ack.header.status != GENCP_SUCCESS) return ack.header.status;
    auto written = proto::ParseWriteLength(ack);
    // A missing count or a partial write is treated as failure, even though the device reported
    // success.
    if (!written || *written != in.size()) return DS_STATUS_WRONG_ACK;
    return GENCP_SUCCESS;
}

// The lock covers the whole range, so commands from other threads cannot fall between its pieces.
// If a later piece fails, the earlier ones are already in `out`. An empty range succeeds without
// any transfer.
U3V_STATUS U3vControl::Read(uint64_t address, std::span<uint8_t> out, Clock::time_point deadline) {
    tarsel::MutexLocker lock(mutex_);
    // With a limit of 1024 and a 12-byte header, a piece holds 1012 bytes, so 2500 bytes are read
    // as 1012, 1012 and 476.
    const size_t chunk = maxAck_ - proto::kHeaderSize;
    for (size_t done = 0; done < out.size(); done += chunk) {
        size_t n = std::min(chunk, out.size() - done);
        U3V_STATUS s = ReadChunk(address + done, out.subspan(done, n), deadline);
        if (s != GENCP_SUCCESS) return s;
    }
    return GENCP_SUCCESS;
}

U3V_STATUS U3vControl::Write(uint64_t address, std::span<const uint8_t> in) {
    tarsel::MutexLocker lock(mutex_);
    // The 8 bytes are the target address, which travels ahead of the data in the command. After a
    // failure, the pieces already acknowledged remain written in the device.
    const size_t chunk = maxCommand_ - proto::kHeaderSize - 8;
    for (size_t done = 0; done < in.size(); done += chunk) {
        size_t n = std::min(chunk, in.size() - done);
        U3V_STATUS s = WriteChunk(address + done, in.subspan(done, n));
        if (s != GENCP_SUCCESS) return s;
    }
    return GENCP_SUCCESS;
}

// Bytes are joined in little-endian order whatever the host uses: 10 27 00 00 gives 0x2710, or
// 10000.
U3V_STATUS U3vControl::Read32(uint64_t address, uint32_t& value, Clock::time_point deadline) {
    uint8_t b[4];
    U3V_STATUS s = Read(address, b, deadline);
    value = static_cast<uint32_t>(proto::GetLE(b, 0, 4));
    return s;
}

U3V_STATUS U3vControl::Read64(uint64_t address, uint64_t& value, Clock::time_point deadline) {
    uint8_t b[8];
    U3V_STATUS s = Read(address, b, deadline);
    value = proto::GetLE(b, 0, 8);
    return s;
}

U3V_STATUS U3vControl::Write32(uint64_t address, uint32_t value) {
    uint8_t b[4];
    proto::PutLE(b, 0, value, 4);
    return Write(address, b);
}

// On success `text` points into xml_, so it holds until another successful call replaces that
// string. On failure neither output is set.
U3V_STATUS U3vControl::ReadXml(uint32_t entry, const char** text, uint32_t* length) {
    const auto deadline = Clock::now() + descriptionBound_;
    // A failed read past the deadline is reported as the bound it ran into.
    auto failed = [&](U3V_STATUS status) -> U3V_STATUS {
        // A failure before the deadline keeps its own status.
        if (Clock::now() < deadline) return status;
        const auto ms = static_cast<long long>(descriptionBound_.count());
        if (ms % 1000 == 0)
            log_.Write(U3V_LOG_ERROR, "%s: description not read within %lld s; open abandoned",
                       device_.c_str(), ms / 1000);
        else
            log_.Write(U3V_LOG_ERROR, "%s: description not read within %lld ms; open abandoned",
                       device_.c_str(), ms);
        return GENCP_MSG_TIMEOUT;
    };
    uint64_t manifest = 0, count = 0;
    if (Read64(proto::abrm::ManifestTableAddress, manifest, deadline) != GENCP_SUCCESS ||
        Read64(manifest, count, deadline) != GENCP_SUCCESS)
        return failed(DS_STATUS_XML_READ_MEM_ERROR);
    // Entries count from 0, so a table of three accepts 0 to 2. An empty table gets its own
    // status.
    if (count == 0 || count > kMaxManifestEntries || entry >= count) {
        log_.Write(U3V_LOG_ERROR, "manifest: %llu entries, entry %u asked",
                   static_cast<unsigned long long>(count), entry);
        return count == 0 ? DS_STATUS_XML_SIZE_IS_0 : DS_STATUS_XML_READ_MEM_ERROR;
    }
    uint8_t raw[proto::kManifestEntrySize];
    // The 8 bytes skipped are the entry count read above; entry 0 follows directly after it.
    if (Read(manifest + 8 + uint64_t{entry} * proto::kManifestEntrySize, raw, deadline) !=
        GENCP_SUCCESS)
        return failed(DS_STATUS_XML_READ_MEM_ERROR);
    auto e = proto::ParseManifestEntry(raw);
    if (!e) return DS_STATUS_XML_READ_MEM_ERROR;
    if (e->size == 0) return DS_STATUS_XML_SIZE_IS_0;
    // The second test catches an address range that wraps past the end of 64 bits.
    if (e->size > kMaxDescription || e->address + e->size < e->address) {
        log_.Write(U3V_LOG_ERROR, "manifest: description of %llu bytes refused",
                   static_cast<unsigned long long>(e->size));
        return DS_STATUS_XML_READ_MEM_ERROR;
    }
    std::vector<uint8_t> file(static_cast<size_t>(e->size));
    U3V_STATUS s = Read(e->address, file, deadline);
    if (s != GENCP_SUCCESS) {
        log_.Write(U3V_LOG_ERROR, "manifest: reading the description failed (0x%04X)", s);
        return failed(DS_STATUS_XML_READ_MEM_ERROR);
    }
    // The content is tested as well as the declared format, so an archive labelled as plain XML is
    // still unpacked.
    const bool zipMagic =
        file.size() >= 4 && file[0] == 'P' && file[1] == 'K' && file[2] == 3 && file[3] == 4;
    std::string xml;
    if (e->format == proto::FileFormat::Zip || zipMagic) {
        if (!u3v::UnzipFirstFile(file, kMaxDescription, xml)) {
            log_.Write(U3V_LOG_ERROR, "manifest: the zipped description does not unpack");
            return DS_STATUS_XML_UNZIP_ERROR;
        }
    } else if (e->format == proto::FileFormat::Xml) {
        xml.assign(reinterpret_cast<const char*>(file.data()), file.size());
    } else {
        return DS_STATUS_XML_READ_MEM_ERROR;
    }
    if (xml.empty()) return DS_STATUS_XML_SIZE_IS_0;
    // Locked only now, because the reads above take mutex_ themselves.
    tarsel::MutexLocker lock(mutex_);
    xml_ = std::move(xml);
    *text = xml_.c_str();
    *length = static_cast<uint32_t>(xml_.size());
    return GENCP_SUCCESS;
}
