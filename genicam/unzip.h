#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace genicam {

// True when the bytes start with a zip local-file signature ("PK\3\4").
bool LooksLikeZip(std::string_view bytes) noexcept;

// Unpacks the first entry whose name ends in ".xml" (any case) from a zip archive held in
// memory. Raises InvalidArgumentException for a damaged archive or one without such an entry,
// and OutOfRangeException when the entry would inflate beyond `maxSize` bytes.
std::string UnzipFirstXml(std::string_view zipBytes, std::size_t maxSize = 64u << 20);

} // namespace genicam
