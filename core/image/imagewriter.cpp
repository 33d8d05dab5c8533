/*
 * Turns the caller's pixels into an image file in the format that the path's extension names.
 * SaveImageFile first checks and describes the pixels, then links the registry, looks up a writer
 * and runs it, mapping exceptions to status codes. The registry is a single set of slots indexed
 * by Format and shared by all threads; linking, lookup and replacement take its lock, and the
 * writer itself runs after the lock is released.
 */
#include "core/image/imagewriter.h"

#include <cstdint>
#include <new>

#include "core/image/writers.h"
#include "hwthread.h"
#include "tarsel.h"

namespace tarsel::image {

namespace {

constexpr size_t kMaxExtension = 128;

// Indexed by Format, so the order must match the enum. FindWriter matches extensions against these
// texts, so a change here also changes which file names can be saved.
constexpr const char* kDescriptions[kFormatCount] = {
    "(*.raw)",
    "Windows bitmap (*.bmp;*.dib)",
    "JPEG files (*.jpeg;*.jpg;*.jpe)",
    "TIFF Files (*.tiff;*.tif)",
    "Portable Network Graphics files (*.png)",
};

// SaveImage may run on the acquisition worker and the GUI thread at once, and the registry may
// be linked lazily by the first of them. The lock guards `slots` and `linked` only; writers run
// outside it.
struct Registry {
    tarsel::Mutex lock;
    const ImageWriter* slots[kFormatCount] TARSEL_GUARDED_BY(lock) = {};
    bool linked TARSEL_GUARDED_BY(lock) = false;

    void LinkLocked() TARSEL_REQUIRES(lock) {
        if (linked) return;
        for (int i = 0; i < kFormatCount; ++i)
            slots[i] = &BuiltinWriter(static_cast<Format>(i));
        linked = true;
    }
};

// Built on the first call; C++ runs this initialisation once even when two threads arrive
// together.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Stops at the first character that is no letter or digit: in "(*.bmp;*.dib)" a start after the
// first dot gives "bmp". A start at the end of the text gives an empty view.
std::string_view RunAt(std::string_view text, size_t start, size_t limit) {
    size_t end = start;
    while (end < text.size() && end - start < limit && IsAlnum(text[end]))
        ++end;
    return text.substr(start, end - start);
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

} // namespace

std::optional<ImageDescription> DescribeImage(const void* pixels, int width, int height,
                                              int pixelFormat) {
    if (!pixels || width <= 0 || height <= 0) return std::nullopt;
    std::optional<PixelLayout> layout = LayoutOf(static_cast<uint32_t>(pixelFormat));
    if (!layout) return std::nullopt;
    ImageDescription image;
    image.channels = layout->channels;
    image.bitsPerChannel = layout->bitsPerChannel;
    image.packing = layout->packing;
    // Samples of 10, 12 or 16 bits take two bytes, so 640 colour pixels of 10 bits give a stride
    // of 640 * 3 * 2 = 3840.
    size_t bytesPerSample = image.bitsPerChannel == 8 ? 1 : 2;
    image.width = width;
    image.height = height;
    image.stride = bytesPerSample * static_cast<size_t>(width) * image.channels;
    // Sizes that do not fit the address space describe no image in memory; refusing them here
    // keeps every writer's size arithmetic exact (a packed stream is smaller than its rows).
    size_t total = 0;
    if (__builtin_mul_overflow(image.stride, static_cast<size_t>(height), &total) ||
        total > static_cast<size_t>(PTRDIFF_MAX))
        return std::nullopt;
    image.pixels = static_cast<const uint8_t*>(pixels);
    return image;
}

const char* FormatDescription(Format format) {
    return kDescriptions[static_cast<int>(format)];
}

// The writers are static, so pointers to them stay valid after UnlinkWriters empties the slots.
const ImageWriter& BuiltinWriter(Format format) {
    static const RawWriter raw;
    static const BmpWriter bmp;
    static const JpegWriter jpeg;
    static const TiffWriter tiff;
    static const PngWriter png;
    static const ImageWriter* const writers[kFormatCount] = {&raw, &bmp, &jpeg, &tiff, &png};
    return *writers[static_cast<int>(format)];
}

std::string_view ExtensionOf(std::string_view path) {
    if (path.size() <= 1) return {};
    // Only the file name counts: "run.png/frame" has no extension.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    // The view points into `path`. "/tmp/a.b/shot.TIF" gives "TIF"; "shot." gives an empty view.
    return RunAt(name, dot + 1, kMaxExtension);
}

bool DescriptionMatches(std::string_view description, std::string_view extension) {
    if (extension.empty()) return false;
    size_t open = description.find('(');
    if (open == std::string_view::npos) return false;
    // Tries the run after each dot: for "DIB", "bmp" fails and "dib" matches. Whole runs are
    // compared, so "jp" does not match "jpg".
    for (size_t dot = description.find('.', open); dot != std::string_view::npos;
         dot = description.find('.', dot + 1)) {
        if (EqualIgnoringCase(RunAt(description, dot + 1, description.size()), extension))
            return true;
    }
    return false;
}

void LinkWriters() {
    Registry& registry = TheRegistry();
    tarsel::MutexLocker guard(registry.lock);
    registry.LinkLocked();
}

void UnlinkWriters() {
    Registry& registry = TheRegistry();
    tarsel::MutexLocker guard(registry.lock);
    for (auto& slot : registry.slots)
        slot = nullptr;
    registry.linked = false;
}

const ImageWriter* FindWriter(std::string_view path) {
    std::string_view extension = ExtensionOf(path);
    if (extension.empty()) return nullptr;
    Registry& registry = TheRegistry();
    tarsel::MutexLocker guard(registry.lock);
    // The first matching slot wins. The lock is released on return, so the writer must stay alive
    // while the caller uses it.
    for (int i = 0; i < kFormatCount; ++i)
        if (registry.slots[i] && DescriptionMatches(kDescriptions[i], extension))
            return registry.slots[i];
    return nullptr;
}

const ImageWriter* ReplaceWriterForTesting(Format format, const ImageWriter* writer) {
    Registry& registry = TheRegistry();
    tarsel::MutexLocker guard(registry.lock);
    // Linking first ensures there is a previous writer to return, and keeps a later LinkWriters
    // from overwriting the replacement.
    registry.LinkLocked();
    const ImageWriter*& slot = registry.slots[static_cast<int>(format)];
    const ImageWriter* previous = slot;
    slot = writer ? writer : &BuiltinWriter(format);
    return previous;
}

int SaveImageFile(const void* pixels, int width, int height, int pixelFormat, const char* path) {
    try {
        std::optional<ImageDescription> image = DescribeImage(pixels, width, height, pixelFormat);
        // The path must be checked before FindWriter, whose string_view cannot be built from null.
        if (!image || !path) return GC_ERR_INVALID_VALUE;
        LinkWriters();
        const ImageWriter* writer = FindWriter(path);
        if (!writer) return GC_ERR_INVALID_VALUE;
        return writer->Write(*image, path);
    } catch (const std::bad_alloc&) {
        // A writer's row buffers are allocated while it runs and may throw; a memory shortage
        // shares its status with a full disk.
        return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return GC_ERR_ERROR;
    }
}

} // namespace tarsel::image
