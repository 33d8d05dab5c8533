// A recording stand-in for the GigE Vision library, linked in place of sdk/gev by the plug-in's
// unit tests: every call is recorded with its arguments, and each result is scripted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/gev/gev.h"

namespace fakegev {

struct Call {
    std::string name;
    uint8_t number = 0;            // device number
    uint64_t address = 0;          // register or memory address; buffer number; ring index
    uint64_t length = 0;           // count, length, capacity, payload size, mask, access
    uint64_t value = 0;            // register value written; time-out; host address
    std::vector<uint64_t> values;  // further arguments in order
    std::vector<uint8_t> data;     // bytes passed in
    const void* pointer = nullptr; // record, payload or buffer address passed
};

// One answer of GEV_WaitImage.
struct Image {
    GEV_STATUS status = GEV_STATUS_SUCCESS;
    bool reportsBuffer = true; // whether the buffer number is written
    uint8_t buffer = 0;
    GEV_IMAGE_INFO info{};
};

struct Script {
    GEV_STATUS discovery = GEV_STATUS_SUCCESS;
    std::vector<GEV_DEVICE_ENTRY> devices; // what discovery finds
    GEV_STATUS open = GEV_STATUS_SUCCESS;
    // A message the library sends to the message function when a device opens.
    uint8_t openMessageLevel = 0;
    std::string openMessage;
    GEV_STATUS xmlLength = GEV_STATUS_SUCCESS;
    GEV_STATUS xml = GEV_STATUS_SUCCESS;
    std::string description;
    // Register values (host order) by address; an address not listed reads 0xA0B0C0D0 + address.
    std::map<uint32_t, uint32_t> registers;
    // Results of the next register reads and writes in order; success once they run out.
    std::vector<GEV_STATUS> reads;
    std::vector<GEV_STATUS> writes;
    GEV_STATUS readMemory = GEV_STATUS_SUCCESS;
    GEV_STATUS openStream = GEV_STATUS_SUCCESS;
    GEV_STATUS setup = GEV_STATUS_SUCCESS;
    GEV_STATUS registerBuffer = GEV_STATUS_SUCCESS;
    GEV_STATUS start = GEV_STATUS_SUCCESS;
    GEV_STATUS stop = GEV_STATUS_SUCCESS;
    // Answers of the next waits in order; once they run out a wait times out, naming no buffer.
    std::vector<Image> images;
    GEV_STATUS statisticsStatus = GEV_STATUS_SUCCESS;
    GEV_STREAM_STATISTICS statistics{};
    GEV_STATUS forceIp = GEV_STATUS_SUCCESS;
};

// The script and the record of the calls; Reset() starts both afresh.
Script& Scripted();
std::vector<Call>& Calls();
void Reset();
// The recorded calls of one function, in order, and the names of all calls.
std::vector<Call> CallsOf(const std::string& name);
std::vector<std::string> CallNames();

// A discovery entry with the fields the plug-in reads.
GEV_DEVICE_ENTRY Entry(const std::string& name, uint32_t ip, const std::string& endpoint);

// The byte the stand-in fills memory reads with at `address`.
inline uint8_t MemoryByte(uint64_t address) {
    return static_cast<uint8_t>(0x30 + (address & 0x3F));
}

} // namespace fakegev
