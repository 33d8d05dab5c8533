// The port through which a node map reaches device registers. The device model implements it
// over its transport; tests and tools use MemoryPort.
#pragma once

#include "genicam/types.h"

#include <cstdint>

namespace genicam {

class IPort {
public:
    virtual ~IPort() = default;
    // Reads `length` bytes at `address` into `buffer`. Failures raise a GenericException
    // (normally RuntimeException with the port's source name and line).
    virtual void Read(void* buffer, int64_t address, int64_t length) = 0;
    virtual void Write(const void* buffer, int64_t address, int64_t length) = 0;
    // RW for a connected port; NA/NI make every register behind it unavailable.
    virtual EAccessMode GetAccessMode() const = 0;
};

} // namespace genicam
