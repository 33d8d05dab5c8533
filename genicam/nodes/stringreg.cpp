/*
 * Moves text between a std::string and a register of Length() bytes, always transferring the whole
 * register. GetValue and SetValue open a NodeMap operation and check access before they touch the
 * text, while GetMaxLength checks no access.
 */
#include "genicam/nodes/stringreg.h"

#include "genicam/nodemap.h"

#include <cstring>
#include <vector>

namespace genicam {

std::string StringRegNode::DoReadString(bool, bool ignoreCache) {
    const int64_t n = Length();
    if (n == 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    ReadBytes(bytes.data(), n, ignoreCache);
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    // The search stops at the register's end: 8 bytes holding "CAM1" and zeros give 4 characters,
    // and 8 bytes without a zero give all 8.
    return std::string(text, strnlen(text, bytes.size()));
}

void StringRegNode::DoWriteString(const std::string& value, bool) {
    const int64_t n = Length();
    // Text of exactly n bytes is accepted and is then stored without a closing zero.
    if (static_cast<int64_t>(value.size()) > n) {
        Fail<OutOfRangeException>("text of " + std::to_string(value.size()) +
                                  " bytes is longer than the register (" + std::to_string(n) +
                                  " bytes)");
    }
    // Zero filling clears older text: writing 3 bytes to an 8-byte register also writes 5 zeros.
    std::vector<uint8_t> bytes(static_cast<size_t>(n), 0);
    if (!value.empty()) std::memcpy(bytes.data(), value.data(), value.size());
    WriteBytes(bytes.data(), n);
}

std::string StringRegNode::GetValue(bool verify, bool ignoreCache) {
    NodeMap::Operation op(map_);
    CheckReadable();
    return ReadString(verify, ignoreCache);
}

void StringRegNode::SetValue(const std::string& value, bool verify) {
    NodeMap::Operation op(map_);
    CheckWritable();
    WriteString(value, verify);
}

int64_t StringRegNode::GetMaxLength() {
    NodeMap::Operation op(map_);
    return ReadStringMaxLength();
}

} // namespace genicam
