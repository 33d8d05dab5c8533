#include "sdk/u3v/unzip_memory.h"

#include <string_view>

#include "genicam/exceptions.h"
#include "genicam/unzip.h"

namespace u3v {

bool UnzipFirstFile(std::span<const uint8_t> archive, uint64_t limit, std::string& out) {
    out.clear();
    try {
        out = genicam::UnzipFirstXml(
            std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()),
            static_cast<size_t>(limit));
        return true;
    } catch (const genicam::GenericException&) {
        out.clear();
        return false;
    }
}

} // namespace u3v
