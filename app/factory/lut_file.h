// lut_file.h - the camera's output lookup table: the gamma rule, its register bytes and the
// LUT XML files.
//
// A table maps each 12-bit input level to a 12-bit output level. The camera carries it in
// "LUTReg" as 4096 little-endian 32-bit entries; a LUT file is an XML document whose root
// holds one element per entry, "Index0" to "Index4095", each with the entry in decimal.
#ifndef VYN_FACTORY_LUT_FILE_H
#define VYN_FACTORY_LUT_FILE_H

#include <QString>
#include <QTime>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vyn::lut {

inline constexpr int kEntries = 4096;
inline constexpr uint32_t kMaxLevel = 4095;
inline constexpr size_t kRegisterBytes = kEntries * 4;
inline constexpr double kMinGamma = 0.2;
inline constexpr double kMaxGamma = 5.0;

using Table = std::array<uint32_t, kEntries>;

// table[i] = int((i / 4096)^gamma x 4096 + 0.5), limited to 0..4095. Gamma 1 is the identity.
Table gammaTable(double gamma);

// The table as "LUTReg" carries it.
std::vector<uint8_t> toRegisterBytes(const Table& table);
// Replaces the entries that `bytes` holds whole; a shorter register fills the first ones only.
void fromRegisterBytes(std::span<const uint8_t> bytes, Table* table);

// "LUT_<hour><minute><second>.xml" without leading zeros: 10:07:03 gives "LUT_1073.xml".
QString exportFileName(const QTime& time);

// The file's text: the declaration, the root "GAMMA" and its 4096 entries, laid out by the
// XML library's default printer (four spaces of indent, one element per line).
std::string documentText(const Table& table);

struct FileResult {
    enum class Status {
        Ok,
        LoadFailed,     // unreadable, too large or not XML
        MissingElement, // an "Index%d" element is absent or has no text
        OutOfRange,     // an entry is negative or above 4095
        WriteFailed,    // the file could not be created or not written completely
    };
    Status status = Status::Ok;
    std::string error; // what to tell the user; empty when Ok

    bool ok() const { return status == Status::Ok; }
};

// Writes the table as a LUT file. The file is replaced only once it has been written whole,
// so a failed export leaves an existing file as it was.
FileResult writeFile(const QString& path, const Table& table);

// Reads a LUT file into `table`. The root element may have any name; each entry is the first
// child named exactly "Index<n>", its text read as C's atoi reads it. Reading stops at the
// first missing or out-of-range entry; the entries before it have been replaced by then.
FileResult readFile(const QString& path, Table* table);
// The same over a document already in memory.
FileResult readDocument(std::span<const char> text, Table* table);

} // namespace vyn::lut

#endif
