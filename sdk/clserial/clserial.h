// The Camera Link serial interface: the C functions every frame-grabber maker's serial library
// (clser*.so) exports, with the standard's status and baud-rate codes. Written from the
// published Camera Link standard; the Camera Link protocol layer loads these libraries by
// name and binds the functions below with dlsym.
#pragma once

#include <cstdint>

extern "C" {

// Status codes.
#define CL_ERR_NO_ERR 0
#define CL_ERR_BUFFER_TOO_SMALL (-10001)
#define CL_ERR_MANU_DOES_NOT_EXIST (-10002)
#define CL_ERR_PORT_IN_USE (-10003)
#define CL_ERR_TIMEOUT (-10004)
#define CL_ERR_INVALID_INDEX (-10005)
#define CL_ERR_INVALID_REFERENCE (-10006)
#define CL_ERR_ERROR_NOT_FOUND (-10007)
#define CL_ERR_BAUD_RATE_NOT_SUPPORTED (-10008)
#define CL_ERR_OUT_OF_MEMORY (-10009)
#define CL_ERR_UNABLE_TO_LOAD_DLL (-10098)
#define CL_ERR_FUNCTION_NOT_FOUND (-10099)

// Baud rates: one bit each, as clGetSupportedBaudRates reports them and clSetBaudRate takes one.
#define CL_BAUDRATE_9600 0x01u
#define CL_BAUDRATE_19200 0x02u
#define CL_BAUDRATE_38400 0x04u
#define CL_BAUDRATE_57600 0x08u
#define CL_BAUDRATE_115200 0x10u
#define CL_BAUDRATE_230400 0x20u
#define CL_BAUDRATE_460800 0x40u
#define CL_BAUDRATE_921600 0x80u

// Versions clGetManufacturerInfo reports.
#define CL_DLL_VERSION_NO_VERSION 1
#define CL_DLL_VERSION_1_0 2
#define CL_DLL_VERSION_1_1 3

typedef int32_t CLINT32;
typedef uint32_t CLUINT32;
typedef char CLINT8;

// Port handling. Byte counts are in/out: the request going in, what was transferred coming out.
CLINT32 clSerialInit(CLUINT32 serialIndex, void** serialRefPtr);
CLINT32 clSerialRead(void* serialRef, CLINT8* buffer, CLUINT32* bufferSize, CLUINT32 serialTimeout);
CLINT32 clSerialWrite(void* serialRef, CLINT8* buffer, CLUINT32* bufferSize,
                      CLUINT32 serialTimeout);
void clSerialClose(void* serialRef);

// Library and port information. Text buffers are in/out sizes including the terminator; a
// buffer that is too small gets CL_ERR_BUFFER_TOO_SMALL and the size needed.
CLINT32 clGetManufacturerInfo(CLINT8* manufacturerName, CLUINT32* bufferSize, CLUINT32* version);
CLINT32 clGetNumSerialPorts(CLUINT32* numSerialPorts);
CLINT32 clGetSerialPortIdentifier(CLUINT32 serialIndex, CLINT8* portId, CLUINT32* bufferSize);
CLINT32 clGetNumBytesAvail(void* serialRef, CLUINT32* numBytes);
CLINT32 clFlushPort(void* serialRef);
CLINT32 clGetSupportedBaudRates(void* serialRef, CLUINT32* baudRates);
CLINT32 clSetBaudRate(void* serialRef, CLUINT32 baudRate);
CLINT32 clGetErrorText(CLINT32 errorCode, CLINT8* errorText, CLUINT32* errorTextSize);

} // extern "C"

// The functions as pointer types, for binding with dlsym.
using clSerialInit_t = decltype(&clSerialInit);
using clSerialRead_t = decltype(&clSerialRead);
using clSerialWrite_t = decltype(&clSerialWrite);
using clSerialClose_t = decltype(&clSerialClose);
using clGetManufacturerInfo_t = decltype(&clGetManufacturerInfo);
using clGetNumSerialPorts_t = decltype(&clGetNumSerialPorts);
using clGetSerialPortIdentifier_t = decltype(&clGetSerialPortIdentifier);
using clGetNumBytesAvail_t = decltype(&clGetNumBytesAvail);
using clFlushPort_t = decltype(&clFlushPort);
using clGetSupportedBaudRates_t = decltype(&clGetSupportedBaudRates);
using clSetBaudRate_t = decltype(&clSetBaudRate);
using clGetErrorText_t = decltype(&clGetErrorText);
