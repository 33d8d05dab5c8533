/*
 * Keeps one last error per thread, filled by the Call methods, and copies prepared information
 * values into caller memory under the size rules of PutInfo, which reports its own failures
 * through the same Call.
 */
#include "info.h"

namespace tarselsim {

LastError& ThreadLastError() {
    thread_local LastError error;
    return error;
}

GC_ERROR Call::Fail(GC_ERROR code, std::string_view text) const {
    std::string message = name_;
    message += ": ";
    message += text;
    return FailVerbatim(code, std::move(message));
}

GC_ERROR Call::FailVerbatim(GC_ERROR code, std::string text) const {
    auto& error = ThreadLastError();
    error.code = code;
    error.text = std::move(text);
    return code;
}

GC_ERROR PutInfo(const Call& call, std::string_view what, const InfoValue& value,
                 INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    if (!piSize) return call.Fail(GC_ERR_INVALID_PARAMETER, "the size pointer is null");
    // Set before the size tests, so a pure size query and a too small buffer also learn the type.
    if (piType) *piType = value.type;
    const size_t needed = value.bytes.size();
    if (!pBuffer) {
        *piSize = needed;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < needed) {
        // Saved for the message, because *piSize is overwritten with the needed size for the
        // caller's retry.
        const size_t given = *piSize;
        *piSize = needed;
        return call.Fail(GC_ERR_BUFFER_TOO_SMALL, std::string(what) + " needs " +
                                                      std::to_string(needed) + " bytes, " +
                                                      std::to_string(given) + " given");
    }
    std::memcpy(pBuffer, value.bytes.data(), needed);
    *piSize = needed;
    return GC_ERR_SUCCESS;
}

} // namespace tarselsim
