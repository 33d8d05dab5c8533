// defect_list.cpp - merging the defect lists into the camera's table.
#include "factory/defect_list.h"

#include <platform/debug.h>

#include <algorithm>
#include <vector>

namespace vyn {

MergedDefects mergeDefectLists(const DefectList& light, const DefectList& dark) {
    std::vector<uint32_t> words;
    words.reserve(light.size() + dark.size());
    // Empty entries are dropped before sorting; a 0 would otherwise sort first and take up a table
    // slot.
    for (const DefectList* list : {&light, &dark})
        std::copy_if(list->begin(), list->end(), std::back_inserter(words),
                     [](uint32_t word) { return word != 0; });
    // std::unique removes only neighbouring duplicates, so the sort has to come first.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());

    MergedDefects merged;
    // Positions past the table's capacity are dropped from the end of the sorted list, so those
    // with the highest columns go first.
    merged.entries = std::min(words.size(), kDefectEntries);
    for (size_t i = 0; i < merged.entries; ++i) {
        // Word 0x00030002 is row 2, column 3: 2 * 8192 + 3 = 16387, stored as 00 00 40 03 and
        // listed as "[0002,0003]".
        const uint32_t row = words[i] & 0xFFFFu;
        const uint32_t column = words[i] >> 16;
        const uint32_t value = row * kDefectRowStride + column; // at most 2^29 + 2^16: no wrap
        uint8_t* entry = merged.table.data() + 4 * i;
        entry[0] = static_cast<uint8_t>(value >> 24);
        entry[1] = static_cast<uint8_t>(value >> 16);
        entry[2] = static_cast<uint8_t>(value >> 8);
        entry[3] = static_cast<uint8_t>(value);
        merged.listText += platform::Format("[%04u,%04u]", row, column);
    }
    return merged;
}

std::optional<int32_t> dpncWord(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) return std::nullopt;
    // Each byte is widened before its shift, so the top byte cannot overflow a signed int. Bytes
    // 78 56 34 12 give 0x12345678; bytes after the fourth are ignored.
    const uint32_t word = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) |
                          (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
    return static_cast<int32_t>(word);
}

} // namespace vyn
