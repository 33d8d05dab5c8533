// minizip's memory file, driven through its I/O table as minizip drives it.
#include "genicam/zipmem/zip_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const uint8_t kBytes[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

struct Io {
    explicit Io(zipmem::MemoryFile& file)
        : f(file.Functions()), stream(f.zopen64_file(f.opaque, "memory", 0)) {}
    std::string read(uLong size) {
        std::string out(size, '\0');
        out.resize(f.zread_file(f.opaque, stream, out.data(), size));
        return out;
    }
    uLong write(const std::string& s) {
        return f.zwrite_file(f.opaque, stream, s.data(), s.size());
    }
    long seek(ZPOS64_T offset, int origin) {
        return f.zseek64_file(f.opaque, stream, offset, origin);
    }
    ZPOS64_T tell() { return f.ztell64_file(f.opaque, stream); }

    zlib_filefunc64_def f;
    voidpf stream;
};

// A damaged archive makes minizip seek anywhere: only positions inside the file succeed, and a
// failed seek leaves the position where it was.
TEST(ZipMemory, SeeksStayInsideTheFile) {
    const struct {
        ZPOS64_T offset;
        int origin;
        long result;
        ZPOS64_T position; // after the seek, from position 4
    } cases[] = {
        {0, ZLIB_FILEFUNC_SEEK_SET, 0, 0},
        {10, ZLIB_FILEFUNC_SEEK_SET, 0, 10},
        {11, ZLIB_FILEFUNC_SEEK_SET, -1, 4},
        {6, ZLIB_FILEFUNC_SEEK_CUR, 0, 10},
        {7, ZLIB_FILEFUNC_SEEK_CUR, -1, 4},
        {~ZPOS64_T{0}, ZLIB_FILEFUNC_SEEK_CUR, -1, 4},
        {0, ZLIB_FILEFUNC_SEEK_END, 0, 10},
        {1, ZLIB_FILEFUNC_SEEK_END, -1, 4},
        {0, 7, -1, 4},
    };
    for (const auto& c : cases) {
        zipmem::MemoryFile file{std::span<const uint8_t>(kBytes)};
        Io io(file);
        ASSERT_EQ(io.seek(4, ZLIB_FILEFUNC_SEEK_SET), 0);
        EXPECT_EQ(io.seek(c.offset, c.origin), c.result) << c.offset << "/" << c.origin;
        EXPECT_EQ(io.tell(), c.position) << c.offset << "/" << c.origin;
    }
}

TEST(ZipMemory, ReadsStopAtTheEndAndWritesAreRefused) {
    zipmem::MemoryFile file{std::span<const uint8_t>(kBytes)};
    Io io(file);
    EXPECT_EQ(io.read(4), "0123");
    EXPECT_EQ(io.read(100), "456789");
    EXPECT_EQ(io.read(1), "");
    ASSERT_EQ(io.seek(0, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(io.write("xy"), 0u);
    EXPECT_EQ(io.read(2), "01") << "a read-only file was changed";

    zipmem::MemoryFile empty{std::span<const uint8_t>()};
    Io none(empty);
    EXPECT_EQ(none.read(4), "");
    EXPECT_EQ(none.seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
}

// The zip writer goes back to patch a header it has written, then carries on at the end.
TEST(ZipMemory, AWritableFileGrowsAndIsPatchedInPlace) {
    zipmem::MemoryFile file;
    Io io(file);
    EXPECT_EQ(io.write("header-data"), 11u);
    ASSERT_EQ(io.seek(0, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(io.write("HEAD"), 4u);
    ASSERT_EQ(io.seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(io.write("!"), 1u);
    ASSERT_EQ(io.seek(2, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(io.read(3), "ADe");
    const std::vector<uint8_t> bytes = file.Take();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "HEADer-data!");
    EXPECT_TRUE(file.Take().empty());
}

} // namespace
