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

// The image side of a port's camera: what its Camera Link cable carries to a frame grabber.
struct ClSimFrame {
    uint64_t frameId;     // the camera's frame counter
    uint64_t timestampNs; // the camera's clock
    uint64_t bytes;       // bytes written into the destination
    uint64_t payloadSize; // the frame's whole size
};

// Waits up to timeoutMs for the next frame of the camera behind serial index `serialIndex`
// (once its acquisition runs) and writes its first min(size, payload) bytes into dst. 0,
// CL_ERR_TIMEOUT when no frame came (or clsersimInterruptFrames was called),
// CL_ERR_INVALID_INDEX, or CL_ERR_INVALID_REFERENCE for a null frame or a null dst with a
// size. Any thread; several receivers of one camera each get their own frames.
int clsersimReceiveFrame(uint32_t serialIndex, uint32_t timeoutMs, void* dst, uint64_t size,
                         ClSimFrame* frame);
// Ends every clsersimReceiveFrame waiting on that camera at once.
int clsersimInterruptFrames(uint32_t serialIndex);

using clsersimReceiveFrame_t = decltype(&clsersimReceiveFrame);
using clsersimInterruptFrames_t = decltype(&clsersimInterruptFrames);

} // extern "C"
