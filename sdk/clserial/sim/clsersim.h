// The simulated Camera Link serial library clsersim.so: besides the standard serial functions
// of sdk/clserial/clserial.h it exports one hook through which tests look at a port.
#pragma once

#include <cstdint>

extern "C" {

struct ClSimState {
    uint32_t hostBaudRate;      // CL_BAUDRATE_* bit of the open line's termios speed; 0 when closed
    uint32_t cameraBaudRate;    // CL_BAUDRATE_* bit the camera listens and answers at
    uint64_t commands;          // GenCP commands the camera answered since the process started
    uint32_t lastReadTimeoutMs; // serialTimeout of the port's last clSerialRead
    int open;                   // 1 while the port is open
};

// 0, CL_ERR_INVALID_INDEX for a serial index the library does not have, or
// CL_ERR_INVALID_REFERENCE for a null `state`. Any thread.
int clsersimGetState(uint32_t serialIndex, ClSimState* state);

using clsersimGetState_t = decltype(&clsersimGetState);

} // extern "C"
