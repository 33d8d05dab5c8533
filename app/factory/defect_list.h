// defect_list.h - the defect-pixel table the camera takes, built from the panel's lists.
//
// The light-field and dark-field runs each leave a list of position words (row in the low 16
// bits, column in the high 16 bits, 0 for an empty entry). The camera wants one sorted list of
// row * 8192 + column values, big-endian, in a 2048-byte table padded with zeros.
#ifndef VYN_FACTORY_DEFECT_LIST_H
#define VYN_FACTORY_DEFECT_LIST_H

#include "factory/product_state.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vyn {

// Row factor of a table entry: the column is expected below it.
inline constexpr uint32_t kDefectRowStride = 8192;

struct MergedDefects {
    std::array<uint8_t, kDefectTableBytes> table{}; // entries beyond `entries` are 0
    size_t entries = 0;
    std::string listText; // "[%04d,%04d]" per entry: row, column
};

// The distinct non-zero positions of both lists in ascending order of their words (so by
// column, then row); the first kDefectEntries of them go into the table.
MergedDefects mergeDefectLists(const DefectList& light, const DefectList& dark);

// The DPNC word: the first four bytes of "DPNCReg" as a little-endian signed 32-bit value
// (unlike the panel's other registers). None when fewer than four bytes were read.
std::optional<int32_t> dpncWord(std::span<const uint8_t> bytes);

} // namespace vyn

#endif
