// The board library behind grabfgl.cti, over the virtual board engine.
//
// The plug-in reaches every call of this library through its ordinal: ResolveOrdinal(n) gives
// the entry point with ordinal n as a bare function pointer, and the plug-in casts it to the
// signature Entry<n> names. A library that lacks an ordinal gives null. Only the calls the
// plug-in makes are here.
//
// Handles: a Grabber is one opened board with its configuration; a MemoryHead describes the
// caller's ring of sub-buffers, which the grabber fills in order 0, 1, ..., n - 1, 0, ... A
// sub-buffer that held an image stays out of the ring until it is re-queued. Images are pulled:
// WaitImage blocks until the next one is stored.
//
// Results: 0 (or a count, type or image number) on success, a negative Status on failure; no
// exception leaves the library. Every call may be made from any thread, but a Grabber and its
// MemoryHead must outlive every call that uses them.
#pragma once

#include <cstdint>

namespace fgl {

struct Grabber;
struct MemoryHead;

enum Status : int {
    kOk = 0,
    kErrNullHandle = -1,     // a null grabber or memory head
    kErrBadArgument = -2,    // an argument outside what the call accepts
    kErrNoBoard = -3,        // no board with that number
    kErrBufferTooSmall = -4, // the caller's text buffer cannot hold the answer
    kErrNotRunning = -5,     // no acquisition runs (a wait)
    kErrTimeout = -6,        // no image within the time-out
    kErrBusy = -7,           // the memory head is in use by a running acquisition
    kErrStartFailed = -8,    // the acquisition could not start (no camera, ring incomplete)
    kErrNoParameter = -9,    // a parameter the grabber does not have
};

// Ordinals of the entry points.
enum Ordinal : int {
    kOrdOpenGrabber = 4,
    kOrdFreeGrabber = 7,
    kOrdAllocMemoryHead = 15,
    kOrdFreeMemoryHead = 18,
    kOrdAddSubBuffer = 19,
    kOrdRemoveSubBuffer = 20,
    kOrdStartAcquisition = 30,
    kOrdStopAcquisition = 31,
    kOrdRequeueSubBuffer = 43,
    kOrdWaitImage = 45,
    kOrdSetParameter = 60,
    kOrdGetParameter = 61,
    kOrdBoardType = 79,
    kOrdBoardInfo = 100,
};

// Board information queries (BoardInfo).
inline constexpr int kQueryBoardCount = 1000; // the number of boards, as decimal text

// Acquisition modes and commands.
inline constexpr int64_t kFramesUnlimited = -1;           // StartAcquisition: run until stopped
inline constexpr int kStartBlocking = 2;                  // filled sub-buffers wait to be re-queued
inline constexpr uint32_t kStopImmediately = 0x80000000u; // StopAcquisition: end at once
inline constexpr int kRequeueUnblock = 512;               // RequeueSubBuffer: back into the ring
inline constexpr int kWaitNextImage = 200; // WaitImage: the one after the last handed out

// Grabber parameters. Values travel as 64-bit numbers. Width and height set the window the
// grabber takes of each frame; the time stamp (ns) is that of the last image WaitImage handed
// out and is read only; the pixel format (whose bits 24..27 hold a factor) and the line
// alignment mean nothing to the virtual boards and read back as written, 0 at first.
inline constexpr int kParamWidth = 100;
inline constexpr int kParamHeight = 200;
inline constexpr int kParamLineAlignment = 200220;
inline constexpr int kParamPixelFormat = 300111;
inline constexpr int kParamTimestamp = 22020;

// Entry points.
//
// BoardInfo: answers `query` about board `board` (kQueryBoardCount ignores the board) as
// NUL-terminated text in text[0 .. *size); *size becomes the length needed, terminator
// included. 0, kErrBufferTooSmall or kErrBadArgument.
using BoardInfoFn = int (*)(int board, int query, char* text, uint32_t* size);
// BoardType: the type code of board `board`, or kErrNoBoard.
using BoardTypeFn = int (*)(int board);
// OpenGrabber: opens board `board` with the configuration file `configuration` (the applet's
// configuration). Null when there is no such board or the file cannot be read as one.
using OpenGrabberFn = Grabber* (*)(const char* configuration, int board);
// FreeGrabber: stops any acquisition and releases the grabber.
using FreeGrabberFn = int (*)(Grabber* grabber);
// AllocMemoryHead: a head for `count` (1 .. 65536) sub-buffers of `subBufferSize` bytes each.
using AllocMemoryHeadFn = MemoryHead* (*)(Grabber* grabber, uint64_t subBufferSize, int64_t count);
// FreeMemoryHead: releases a head whose acquisition has stopped (kErrBusy while it runs). The
// sub-buffers' memory is the caller's and stays.
using FreeMemoryHeadFn = int (*)(Grabber* grabber, MemoryHead* head);
// AddSubBuffer: `size` bytes at `data` become sub-buffer `index`; the grabber writes at most
// min(size, the head's sub-buffer size) bytes there.
using AddSubBufferFn = int (*)(Grabber* grabber, MemoryHead* head, void* data, int64_t index,
                               uint64_t size);
// RemoveSubBuffer: sub-buffer `index` leaves the head (kErrBusy while it runs).
using RemoveSubBufferFn = int (*)(Grabber* grabber, MemoryHead* head, int64_t index);
// StartAcquisition: fills the head's sub-buffers from camera port `port` (0), for `frames`
// images or kFramesUnlimited, in `mode` (kStartBlocking). Every sub-buffer must be added.
using StartAcquisitionFn = int (*)(Grabber* grabber, uint32_t port, int64_t frames, int mode,
                                   MemoryHead* head);
// StopAcquisition: ends the acquisition on `port` (kStopImmediately); a wait in progress
// returns. Stopping a grabber that does not run is no failure.
using StopAcquisitionFn = int (*)(Grabber* grabber, uint32_t port, uint32_t mode);
// RequeueSubBuffer: sub-buffer `index` may be filled again (mode kRequeueUnblock).
using RequeueSubBufferFn = int (*)(Grabber* grabber, uint32_t port, int64_t index, int mode,
                                   MemoryHead* head);
// WaitImage: with kWaitNextImage, waits up to `timeoutSeconds` for the image after the last one
// handed out and returns its number (from 1; image k lies in sub-buffer (k - 1) mod n).
// `image` is for other commands and must be 0 here. kErrTimeout, kErrNotRunning.
using WaitImageFn = int64_t (*)(Grabber* grabber, int command, int64_t image, uint32_t port,
                                int timeoutSeconds, MemoryHead* head);
// SetParameter / GetParameter: grabber parameter `parameter` of port `port` (0). A parameter
// the grabber does not have: kErrNoParameter.
using SetParameterFn = int (*)(Grabber* grabber, int parameter, uint64_t value, uint32_t port);
using GetParameterFn = int (*)(Grabber* grabber, int parameter, uint64_t* value, uint32_t port);

// The entry point with ordinal `ordinal`, or null. Cast it to Entry<ordinal>::Fn.
using Proc = void (*)();
Proc ResolveOrdinal(int ordinal);

// The signature of each ordinal.
template <int Ordinal> struct Entry;
template <> struct Entry<kOrdOpenGrabber> { using Fn = OpenGrabberFn; };
template <> struct Entry<kOrdFreeGrabber> { using Fn = FreeGrabberFn; };
template <> struct Entry<kOrdAllocMemoryHead> { using Fn = AllocMemoryHeadFn; };
template <> struct Entry<kOrdFreeMemoryHead> { using Fn = FreeMemoryHeadFn; };
template <> struct Entry<kOrdAddSubBuffer> { using Fn = AddSubBufferFn; };
template <> struct Entry<kOrdRemoveSubBuffer> { using Fn = RemoveSubBufferFn; };
template <> struct Entry<kOrdStartAcquisition> { using Fn = StartAcquisitionFn; };
template <> struct Entry<kOrdStopAcquisition> { using Fn = StopAcquisitionFn; };
template <> struct Entry<kOrdRequeueSubBuffer> { using Fn = RequeueSubBufferFn; };
template <> struct Entry<kOrdWaitImage> { using Fn = WaitImageFn; };
template <> struct Entry<kOrdSetParameter> { using Fn = SetParameterFn; };
template <> struct Entry<kOrdGetParameter> { using Fn = GetParameterFn; };
template <> struct Entry<kOrdBoardType> { using Fn = BoardTypeFn; };
template <> struct Entry<kOrdBoardInfo> { using Fn = BoardInfoFn; };

// The entry point with ordinal `Ordinal`, typed (null when missing).
template <int Ordinal> typename Entry<Ordinal>::Fn Resolve() {
    return reinterpret_cast<typename Entry<Ordinal>::Fn>(ResolveOrdinal(Ordinal));
}

namespace testing {
// Puts `entry` behind `ordinal` (null: the library's own again) and returns what was there, so
// that a test can record or fail a call and forward the rest to the library's own.
Proc ReplaceOrdinal(int ordinal, Proc entry);
// Every ordinal back to the library's own.
void RestoreOrdinals();
} // namespace testing

} // namespace fgl
