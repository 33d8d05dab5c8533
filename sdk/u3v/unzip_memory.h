// Unpacking a zipped description held in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace u3v {

// Unpacks the first ".xml" file of the archive into `out` (the engine's unzip helper). False
// when the archive is damaged, the file's checksum does not match, or it would unpack to more
// than `limit` bytes.
bool UnzipFirstFile(std::span<const uint8_t> archive, uint64_t limit, std::string& out);

} // namespace u3v
