/*
 * Extracts an XML description from a zip archive held in memory. UnzipFirstXml gives minizip a set
 * of file callbacks over the bytes, walks the directory to the first matching name and inflates
 * that entry in chunks into a string. Every failure leaves by an exception, and the archive handle
 * is closed by its owner on each way out.
 */
#include "genicam/unzip.h"

#include "genicam/exceptions.h"
#include "genicam/zipmem/zip_memory.h"

#include <minizip/unzip.h>

#include <cstdint>
#include <memory>
#include <span>

namespace genicam {
namespace {

bool endsWithXml(std::string_view name) {
    const size_t n = name.size();
    if (n < 4) return false;
    const char* e = name.data() + n - 4;
    // Setting bit 0x20 folds an ASCII capital to lower case: 'X' (0x58) becomes 'x' (0x78). The
    // dot is compared as it is, because 0x0E would also turn into 0x2E.
    return e[0] == '.' && (e[1] | 0x20) == 'x' && (e[2] | 0x20) == 'm' && (e[3] | 0x20) == 'l';
}

struct ZipCloser {
    void operator()(void* z) const { unzClose(z); }
};

} // namespace

// An archive without entries begins with a different record, so it gives false here.
bool LooksLikeZip(std::string_view bytes) noexcept {
    return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

std::string UnzipFirstXml(std::string_view zipBytes, std::size_t maxSize) {
    // Must be declared before zip: locals are destroyed in reverse order, and unzClose still calls
    // back into this object.
    zipmem::MemoryFile file(
        std::span(reinterpret_cast<const uint8_t*>(zipBytes.data()), zipBytes.size()));
    zlib_filefunc64_def funcs = file.Functions();
    std::unique_ptr<void, ZipCloser> zip(unzOpen2_64("memory", &funcs));
    if (!zip) Throw<InvalidArgumentException>("Zipped description: not a readable zip archive");

    // Any result other than UNZ_OK ends the search, be it the end of the directory or an error,
    // and leads to the final throw.
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        // minizip leaves a name that fills its buffer unterminated: ask for the length first
        // and read the whole name (at most 64 KiB by the zip format).
        unz_file_info info{};
        if (unzGetCurrentFileInfo(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            Throw<InvalidArgumentException>("Zipped description: damaged directory entry");
        }
        std::string name(info.size_filename, '\0');
        if (unzGetCurrentFileInfo(zip.get(), &info, name.data(), static_cast<uLong>(name.size()),
                                  nullptr, 0, nullptr, 0) != UNZ_OK) {
            Throw<InvalidArgumentException>("Zipped description: damaged directory entry");
        }
        if (!endsWithXml(name)) continue;
        // Shortened only after the suffix test, since from here on the name serves error messages
        // alone.
        if (name.size() > 200) name = name.substr(0, 200) + "...";
        // Refuses an entry by its declared size before any inflating; a size equal to maxSize
        // passes.
        if (info.uncompressed_size > maxSize) {
            Throw<OutOfRangeException>("Zipped description: entry '" + name + "' is larger than " +
                                       std::to_string(maxSize) + " bytes");
        }
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK) {
            Throw<InvalidArgumentException>("Zipped description: cannot open entry '" + name + "'");
        }
        // The directory's size is only a hint: the limit is enforced on what actually inflates.
        std::string out;
        char chunk[16384];
        for (;;) {
            int n = unzReadCurrentFile(zip.get(), chunk, sizeof chunk);
            if (n < 0) {
                unzCloseCurrentFile(zip.get());
                Throw<InvalidArgumentException>("Zipped description: entry '" + name +
                                                "' is corrupt");
            }
            if (n == 0) break;
            // Checked before appending, so out never exceeds maxSize. With a limit of 20000, a
            // chunk of 16384 and one of 3616 fit, and one more byte throws.
            if (out.size() + static_cast<size_t>(n) > maxSize) {
                unzCloseCurrentFile(zip.get());
                Throw<OutOfRangeException>("Zipped description: entry '" + name +
                                           "' is larger than " + std::to_string(maxSize) +
                                           " bytes");
            }
            out.append(chunk, static_cast<size_t>(n));
        }
        // minizip reports a checksum mismatch when an entry that was read to its end is closed, so
        // this result has to be tested before the text is returned.
        if (unzCloseCurrentFile(zip.get()) == UNZ_CRCERROR) {
            Throw<InvalidArgumentException>("Zipped description: entry '" + name +
                                            "' fails its checksum");
        }
        return out;
    }
    Throw<InvalidArgumentException>("Zipped description: the archive holds no .xml entry");
}

} // namespace genicam
