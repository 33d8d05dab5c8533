#include "genicam/nodes/stringreg.h"

#include "genicam/nodemap.h"

#include <cstring>
#include <vector>

namespace genicam {

std::string StringRegNode::GetValue(bool, bool ignoreCache) {
    NodeMap::Operation op(map_);
    CheckReadable();
    const int64_t n = Length();
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    ReadBytes(bytes.data(), n, ignoreCache);
    const void* end = std::memchr(bytes.data(), 0, bytes.size());
    const size_t len = end ? static_cast<const uint8_t*>(end) - bytes.data() : bytes.size();
    return std::string(reinterpret_cast<const char*>(bytes.data()), len);
}

void StringRegNode::SetValue(const std::string& value, bool) {
    NodeMap::Operation op(map_);
    CheckWritable();
    const int64_t n = Length();
    if (static_cast<int64_t>(value.size()) > n) {
        Fail<OutOfRangeException>("text of " + std::to_string(value.size()) +
                                  " bytes is longer than the register (" + std::to_string(n) +
                                  " bytes)");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(n), 0);
    std::memcpy(bytes.data(), value.data(), value.size());
    WriteBytes(bytes.data(), n);
}

int64_t StringRegNode::GetMaxLength() {
    NodeMap::Operation op(map_);
    return Length();
}

} // namespace genicam
