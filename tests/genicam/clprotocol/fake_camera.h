// A small GenCP camera on a serial line for the tests: bootstrap registers, a serial bootstrap
// block with the baud-rate registers, a manifest and free memory, with faults to switch on.
// Not thread-safe: its line serialises the calls.
#pragma once

#include "genicam/gencp/serial.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fakecam {

namespace gs = gencp::serial;

inline constexpr uint64_t kSbrm = 0x10000;
inline constexpr uint64_t kManifest = 0x11000;
inline constexpr uint64_t kFiles = 0x20000;
inline constexpr uint64_t kScratch = 0x70000; // free read/write memory
inline constexpr uint64_t kMemorySize = 0x80000;

struct Faults {
    int corruptReplies = 0;      // damage the data checksum of this many replies
    int cutReplies = 0;          // send only the first half of this many replies
    int silentCommands = 0;      // ignore this many commands
    bool silent = false;         // ignore every command
    bool garbage = false;        // answer every command with noise
    int staleFirst = 0;          // send an answer to an older request before this many replies
    bool longReply = false;      // read replies carry one byte more than asked
    bool shortWrite = false;     // write acknowledges report one byte fewer
    bool refuseBaud = false;     // refuse writes of the current baud rate
    int pendingAcks = 0;         // pending acknowledges before each reply
    uint16_t pendingMs = 0;      // the time they announce
    bool pendingForever = false; // pending acknowledges and never an answer
};

struct Command {
    uint16_t id, flags, requestId;
    uint64_t address;
    size_t length;
};

// One outgoing piece: `bytes` leave after `delayMs` (the line keeps the clock).
struct Reply {
    std::vector<uint8_t> bytes;
    uint32_t delayMs = 0;
};

class Camera {
public:
    Camera() : memory_(kMemorySize, 0) {
        SetString(0x0004, "Fakeco");
        SetString(0x0044, "FC-1");
        SetString(0x0084, "FC");
        SetString(0x00C4, "2.0");
        SetString(0x0144, "SN42");
        Put(0x01CC, 250, 4);
        Put(0x01D0, kManifest, 8);
        Put(0x01D8, kSbrm, 8);
        Put(kSbrm + 0, supportedBaud, 4);
        Put(kSbrm + 4, 0x01, 4);
        Put(kManifest, 0, 8);
    }

    void SetString(uint64_t address, const std::string& text) {
        std::memset(&memory_[address], 0, 64);
        std::memcpy(&memory_[address], text.data(), std::min<size_t>(text.size(), 64));
    }
    void Put(uint64_t address, uint64_t value, int n) {
        for (int i = 0; i < n; ++i)
            memory_[address + (little_ ? i : n - 1 - i)] = static_cast<uint8_t>(value >> (8 * i));
    }
    uint64_t Get(uint64_t address, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | memory_[address + (little_ ? n - 1 - i : i)];
        return v;
    }
    // Register values in little-endian order from now on, as the protocol-endianness register
    // then says; call before adding files.
    void MakeLittleEndian() {
        const uint64_t values[][2] = {{0x01CC, 4}, {0x01D0, 8},    {0x01D8, 8},
                                      {kSbrm, 4},  {kSbrm + 4, 4}, {kManifest, 8}};
        std::vector<uint64_t> kept;
        for (const auto& v : values)
            kept.push_back(Get(v[0], static_cast<int>(v[1])));
        little_ = true;
        for (size_t i = 0; i < kept.size(); ++i)
            Put(values[i][0], kept[i], static_cast<int>(values[i][1]));
        Put(0x0208, 0xFFFFFFFF, 4);
    }
    // Appends a manifest entry for `data` at the next free file address.
    void AddFile(const std::vector<uint8_t>& data, uint32_t version, bool zip,
                 uint64_t claimedSize = 0) {
        const uint64_t count = Get(kManifest, 8);
        const uint64_t entry = kManifest + 8 + count * 64;
        Put(entry, version, 4);
        Put(entry + 4, zip ? 1u << 10 : 0u, 4);
        Put(entry + 8, nextFile_, 8);
        Put(entry + 16, claimedSize ? claimedSize : data.size(), 8);
        std::memcpy(&memory_[nextFile_], data.data(), data.size());
        nextFile_ += (data.size() + 0xFF) & ~uint64_t{0xFF};
        Put(kManifest, count + 1, 8);
    }
    std::vector<uint8_t>& Memory() { return memory_; }

    // Bytes from the host at the host's baud rate; the replies to queue.
    std::vector<Reply> Receive(const uint8_t* data, size_t size, uint32_t lineBaud) {
        std::vector<Reply> out;
        if (lineBaud != baud) return out; // noise at another rate
        decoder_.Feed(std::span<const uint8_t>(data, size));
        gs::Packet p;
        for (;;) {
            const auto r = decoder_.Next(p);
            if (r == gs::Decoder::Result::NeedMore) break;
            if (r == gs::Decoder::Result::Packet) Handle(p, out);
        }
        return out;
    }

    Faults faults;
    std::vector<Command> commands; // as received
    uint32_t baud = 0x01;          // the camera's current rate
    uint32_t supportedBaud = 0x3F;

private:
    std::vector<uint8_t> Answer(const gs::Packet& p) {
        uint64_t address = 0;
        if (uint16_t length = 0; gs::ParseReadMem(p, &address, &length)) {
            commands.push_back({p.id, p.word0, p.requestId, address, length});
            if (address + length > memory_.size())
                return gs::BuildAck(gs::kStatusInvalidAddress, gs::kReadMemAck, p.requestId);
            std::vector<uint8_t> data(memory_.begin() + address,
                                      memory_.begin() + address + length);
            if (faults.longReply) data.push_back(0);
            return gs::BuildAck(gs::kStatusSuccess, gs::kReadMemAck, p.requestId, data);
        }
        if (std::span<const uint8_t> data; gs::ParseWriteMem(p, &address, &data)) {
            commands.push_back({p.id, p.word0, p.requestId, address, data.size()});
            if (address + data.size() > memory_.size())
                return gs::BuildWriteMemAck(gs::kStatusInvalidAddress, p.requestId, 0);
            if (address == kSbrm + 4) {
                uint32_t rate = 0;
                for (size_t i = 0; data.size() == 4 && i < 4; ++i)
                    rate = (rate << 8) | data[little_ ? 3 - i : i];
                if (faults.refuseBaud || !(rate & supportedBaud) || (rate & (rate - 1)))
                    return gs::BuildWriteMemAck(gs::kStatusInvalidParameter, p.requestId, 0);
                newBaud_ = rate;
            }
            std::memcpy(&memory_[address], data.data(), data.size());
            const auto written = static_cast<uint16_t>(data.size() - (faults.shortWrite ? 1 : 0));
            return gs::BuildWriteMemAck(gs::kStatusSuccess, p.requestId, written);
        }
        commands.push_back({p.id, p.word0, p.requestId, 0, 0});
        return gs::BuildAck(gs::kStatusNotImplemented, static_cast<uint16_t>(p.id + 1),
                            p.requestId);
    }

    void Handle(const gs::Packet& p, std::vector<Reply>& out) {
        if (faults.silent) {
            commands.push_back({p.id, p.word0, p.requestId, 0, 0});
            return;
        }
        if (faults.silentCommands > 0) {
            --faults.silentCommands;
            commands.push_back({p.id, p.word0, p.requestId, 0, 0});
            return;
        }
        if (faults.garbage) {
            commands.push_back({p.id, p.word0, p.requestId, 0, 0});
            out.push_back({{0x01, 0x00, 0x13, 0x37, 0xAA, 0x55, 0x01, 0x00, 0x42, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07},
                           0});
            return;
        }
        if (faults.pendingForever) {
            commands.push_back({p.id, p.word0, p.requestId, 0, 0});
            // Enough to outlast any sane wait, few enough to end if the host never gives up.
            for (int i = 0; i < 200; ++i)
                out.push_back({gs::BuildPendingAck(p.requestId, faults.pendingMs),
                               static_cast<uint32_t>(i) * faults.pendingMs / 2});
            return;
        }
        std::vector<uint8_t> reply = Answer(p);
        if (faults.staleFirst > 0) {
            --faults.staleFirst;
            out.push_back({gs::BuildAck(gs::kStatusSuccess, static_cast<uint16_t>(p.id + 1),
                                        static_cast<uint16_t>(p.requestId - 1),
                                        std::vector<uint8_t>(8, 0xEE)),
                           0});
        }
        uint32_t delay = 0;
        for (int i = 0; i < faults.pendingAcks; ++i) {
            out.push_back({gs::BuildPendingAck(p.requestId, faults.pendingMs), delay});
            delay += faults.pendingMs / 2;
        }
        if (faults.corruptReplies > 0) {
            --faults.corruptReplies;
            reply.back() ^= 0x5A;
        } else if (faults.cutReplies > 0) {
            --faults.cutReplies;
            reply.resize(reply.size() / 2);
        }
        out.push_back({std::move(reply), delay});
        if (newBaud_) {
            baud = newBaud_; // after the acknowledge has gone out at the old rate
            newBaud_ = 0;
        }
    }

    std::vector<uint8_t> memory_;
    uint64_t nextFile_ = kFiles;
    uint32_t newBaud_ = 0;
    bool little_ = false;
    gs::Decoder decoder_;
};

} // namespace fakecam
