// Camera settings files: the writable value features of an open device as "Name<TAB>Value"
// lines, saved in an order that loads back (selectors before what they select), and loaded back
// with a report of every value the camera refused or changed.
//
// The node-level steps (collecting, parsing, applying) take the nodes and a write function, so
// they work on any node map; the device functions at the end bind them to an open device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tarsel.h"

namespace genicam {
class INode;
}
namespace tarsel {
class HwDeviceBase;
}

namespace tarsel::settings {

inline constexpr std::string_view kFirstLine = "# Tarsel camera settings 1";
// A settings file is small text; anything larger is refused before it is parsed.
inline constexpr size_t kMaxFileBytes = size_t{4} << 20;
inline constexpr size_t kMaxLineBytes = size_t{64} << 10;
// A selector is looped over only while it has at most this many entries, to this depth.
inline constexpr int64_t kMaxSelectorEntries = 256;
inline constexpr int kMaxSelectorDepth = 4;

// One "Name<TAB>Value" line; the value in file form (strings escaped).
struct Line {
    std::string name;
    std::string value;
};

// What a save collected from the node map.
struct Collected {
    std::vector<Line> lines;
    // Features left out although they qualify, with the reason (for the file's comments).
    std::vector<std::string> leftOut;
};

// Strings in file form: backslash, tab, line feed and carriage return as \\, \t, \n and \r.
std::string Escape(std::string_view text);
// False for an unknown escape or a trailing backslash.
bool Unescape(std::string_view text, std::string* out);
// The shortest decimal text that reads back to the same double.
std::string FloatText(double value);
// Whether a name from the device can go into a file as it is: not empty, valid UTF-8, no
// control characters, no leading '#'.
bool SafeName(std::string_view name);

// Integers, floats, booleans, enumerations and strings: the kinds a settings file holds.
bool IsSettingKind(const genicam::INode& node);

// The node's value in file form; false when it cannot be read (or an enumeration's current
// entry has no name that can go into a file).
bool ValueText(genicam::INode& node, std::string* text);

// The settings of the nodes of a feature walk, in walk order: readable and writable value
// features (only those marked Streamable when any is), never commands or registers. A selector
// with such selected features is looped over: "Selector<TAB>Entry", then the selected features
// for that entry, for each entry; then the selector gets its value back and its line comes last.
// Writes the selectors while it runs. Duplicates in `walk` are ignored.
Collected Collect(const std::vector<genicam::INode*>& walk);

// The whole file: first line, header comments (vendor, model, serial, date), then the lines.
struct Identity {
    std::string vendor, model, serial;
};
std::string Compose(const Collected& collected, const Identity& identity, const std::string& date);

// Writes `text` to a temporary file in the folder of `path`, then renames it over `path`, so
// that a failure never leaves a half-written file. 0, or GC_ERR_IO.
int WriteFileAtomically(const std::string& path, const std::string& text);

// One value line of a file, as written there.
struct Entry {
    size_t lineNumber = 0;
    std::string name;
    std::string value;       // file form
    bool wellFormed = false; // a non-empty name, a tab, no second tab
};

struct ParsedFile {
    std::vector<Entry> entries;
    std::string model; // from the "# Model: " comment; empty when none
};

// Reads a settings file: 0; GC_ERR_IO when it cannot be opened or read (or is not a regular
// file); GC_ERR_RESOURCE_EXHAUSTED when it is larger than kMaxFileBytes.
int ReadFile(const std::string& path, std::string* text);
// 0, or GC_ERR_INVALID_VALUE when `text` is not a settings file (first line, UTF-8, NUL bytes,
// a line longer than kMaxLineBytes).
int Parse(std::string_view text, ParsedFile* out);

// One line of the load report (the arguments of SettingsReport).
struct Report {
    std::string feature, wanted, got;
    int status = 0;
};

// How the load reaches the features: a node by name (null when none), and the write with the
// arguments of SetPropertyInfo's value (int64 for integers, booleans and enumeration positions,
// double for floats, the text and its length for strings).
struct Target {
    std::function<genicam::INode*(const std::string& name)> find;
    std::function<int(genicam::INode& node, const void* value, size_t* size)> write;
};

struct Outcome {
    size_t values = 0;  // value lines of the file
    size_t applied = 0; // lines the camera now holds as written
    std::vector<Report> reports;
};

// Applies the lines in file order, skipping values the feature already holds; refused writes are
// tried again (with the selectors they were written under) after the rest, until a pass makes
// no progress. `cameraModel` empty: no model check.
Outcome Apply(const ParsedFile& file, const Target& target, const std::string& cameraModel);

// The device functions behind DeviceSaveSettings and DeviceLoadSettings.
int SaveDeviceSettings(HwDeviceBase& device, const char* path);
int LoadDeviceSettings(HwDeviceBase& device, const char* path, SettingsReport report,
                       void* context);

} // namespace tarsel::settings
