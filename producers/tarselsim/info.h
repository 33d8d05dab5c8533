// Errors and information values of the producer's entry points.
//
// Every entry point reports failure through a Call, which records the code and a message that
// names the entry point as the calling thread's last error (GCGetLastError). Information
// queries build an InfoValue and hand it out by the one rule all *GetInfo functions share:
// no buffer -> the size needed; a buffer too small -> GC_ERR_BUFFER_TOO_SMALL; strings carry
// their NUL and the size counts it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gentl.h"

namespace tarselsim {

// The calling thread's last error.
struct LastError {
    GC_ERROR code = GC_ERR_SUCCESS;
    std::string text;
};
LastError& ThreadLastError();

class Call {
public:
    explicit Call(const char* name) : name_(name) {}
    const char* Name() const { return name_; }
    // Records "<name>: <text>" as the thread's last error and returns `code`.
    GC_ERROR Fail(GC_ERROR code, std::string_view text) const;
    // Records `text` as it is.
    GC_ERROR FailVerbatim(GC_ERROR code, std::string text) const;

private:
    const char* name_;
};

struct InfoValue {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    std::string bytes;
};

inline InfoValue Text(std::string_view s) {
    InfoValue v{INFO_DATATYPE_STRING, std::string(s)};
    v.bytes.push_back('\0');
    return v;
}

template <typename T> InfoValue Number(INFO_DATATYPE type, T value) {
    InfoValue v{type, std::string(sizeof(T), '\0')};
    std::memcpy(v.bytes.data(), &value, sizeof(T));
    return v;
}

inline InfoValue Bool8(bool value) {
    return Number<bool8_t>(INFO_DATATYPE_BOOL8, value ? 1 : 0);
}
inline InfoValue SizeT(size_t value) {
    return Number<size_t>(INFO_DATATYPE_SIZET, value);
}
inline InfoValue UInt64(uint64_t value) {
    return Number<uint64_t>(INFO_DATATYPE_UINT64, value);
}
inline InfoValue Int32(int32_t value) {
    return Number<int32_t>(INFO_DATATYPE_INT32, value);
}
inline InfoValue UInt32(uint32_t value) {
    return Number<uint32_t>(INFO_DATATYPE_UINT32, value);
}
inline InfoValue Pointer(const void* value) {
    return Number<const void*>(INFO_DATATYPE_PTR, value);
}

// Hands `value` out by the information rule; `what` names the value in messages. A null
// piType is allowed (the caller knows the type).
GC_ERROR PutInfo(const Call& call, std::string_view what, const InfoValue& value,
                 INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);

} // namespace tarselsim
