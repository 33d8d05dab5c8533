// What the SDI capture plug-in's entry points share with its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vidcap {

// The capture device's preview function, on the device's thread; `context` is the stream
// record. Copies the frame's luma (every second byte from the first, at most the size of the
// buffer) into the oldest free buffer and hands it to HWEventGetData; a frame that finds no
// free buffer is dropped.
void OnVideoPreview(double sampleTime, uint8_t* frame, size_t length, void* context);

} // namespace vidcap
