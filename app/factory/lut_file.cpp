#include "factory/lut_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vyn::lut {

namespace {

// A LUT file is about 120 KiB; anything far larger is not one, and is not loaded whole.
constexpr qint64 kMaxFileBytes = 16 << 20;

constexpr char kElementPrefix[] = "Index";

FileResult failure(FileResult::Status status, std::string error) {
    return FileResult{status, std::move(error)};
}

// The entry an element name stands for: "Index<n>" exactly as "Index%d" prints n (no sign,
// no leading zeros), n below 4096; -1 for any other name.
int entryOf(const char* name) {
    const size_t prefix = sizeof kElementPrefix - 1;
    if (std::strncmp(name, kElementPrefix, prefix) != 0) return -1;
    const char* digits = name + prefix;
    const size_t count = std::strlen(digits);
    if (count == 0 || count > 4 || (digits[0] == '0' && count > 1)) return -1;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return -1;
        value = value * 10 + (digits[i] - '0');
    }
    return value < kEntries ? value : -1;
}

// C's atoi: leading white space, an optional sign, then decimal digits up to the first other
// character; no digits read as 0. Unlike atoi it cannot overflow: the magnitude stops growing
// far beyond any valid entry, so a huge number still reads as out of range.
int64_t atoiValue(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min<int64_t>(value * 10 + (*text - '0'), int64_t{1} << 40);
    return negative ? -value : value;
}

} // namespace

Table gammaTable(double gamma) {
    Table table{};
    for (int i = 0; i < kEntries; ++i) {
        const double level = std::pow(i / 4096.0, gamma) * 4096.0 + 0.5;
        // Limited before the conversion, which a value out of int's range (or NaN) would
        // make undefined.
        table[i] = level >= 0 ? static_cast<uint32_t>(std::min(level, double{kMaxLevel})) : 0;
    }
    return table;
}

std::vector<uint8_t> toRegisterBytes(const Table& table) {
    std::vector<uint8_t> bytes(kRegisterBytes);
    for (int i = 0; i < kEntries; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[size_t(i) * 4 + b] = static_cast<uint8_t>(table[i] >> (8 * b));
    return bytes;
}

void fromRegisterBytes(std::span<const uint8_t> bytes, Table* table) {
    const size_t whole = std::min<size_t>(bytes.size() / 4, kEntries);
    for (size_t i = 0; i < whole; ++i) {
        const uint8_t* entry = bytes.data() + i * 4;
        (*table)[i] = uint32_t{entry[0]} | (uint32_t{entry[1]} << 8) | (uint32_t{entry[2]} << 16) |
                      (uint32_t{entry[3]} << 24);
    }
}

QString exportFileName(const QTime& time) {
    return QString("LUT_%1%2%3.xml").arg(time.hour()).arg(time.minute()).arg(time.second());
}

std::string documentText(const Table& table) {
    tinyxml2::XMLDocument document;
    document.InsertEndChild(
        document.NewDeclaration(R"(xml version="1.0" encoding="UTF-8" standalone="no")"));
    tinyxml2::XMLElement* root = document.NewElement("GAMMA");
    document.InsertEndChild(root);
    char name[16];
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(name, sizeof name, "%s%d", kElementPrefix, i);
        tinyxml2::XMLElement* entry = document.NewElement(name);
        // Printed with "%d", as the entries have always been written.
        entry->SetText(static_cast<int>(table[i]));
        root->InsertEndChild(entry);
    }
    tinyxml2::XMLPrinter printer; // the default printer: indented, one element per line
    document.Print(&printer);
    return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

namespace {

FileResult writeFailed(const QString& path, const QString& reason) {
    return failure(FileResult::Status::WriteFailed,
                   QString("The lookup table could not be saved to %1: %2.")
                       .arg(QDir::toNativeSeparators(path), reason)
                       .toStdString());
}

// Straight into an existing file that is not a regular one (a device, a pipe), which a
// replacement by rename would destroy.
FileResult writeInPlace(const QString& path, const std::string& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return writeFailed(path, file.errorString());
    const bool written = file.write(text.data(), static_cast<qint64>(text.size())) ==
                             static_cast<qint64>(text.size()) &&
                         file.flush();
    const QString reason = file.errorString();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) return writeFailed(path, reason);
    return {};
}

} // namespace

FileResult writeFile(const QString& path, const Table& table) {
    const std::string text = documentText(table);
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) return writeInPlace(path, text);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return writeFailed(path, file.errorString());
    if (file.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return writeFailed(path, reason);
    }
    if (!file.commit()) return writeFailed(path, file.errorString());
    return {};
}

FileResult readFile(const QString& path, Table* table) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(FileResult::Status::LoadFailed, "load xml file failed");
    // A regular file is read at its size; anything else up to just past the limit.
    if (!file.isSequential() && file.size() > kMaxFileBytes)
        return failure(FileResult::Status::LoadFailed, "load xml file failed");
    const QByteArray bytes = file.read(file.isSequential() ? kMaxFileBytes + 1 : file.size());
    if (bytes.size() > kMaxFileBytes || file.error() != QFileDevice::NoError)
        return failure(FileResult::Status::LoadFailed, "load xml file failed");
    return readDocument({bytes.constData(), static_cast<size_t>(bytes.size())}, table);
}

FileResult readDocument(std::span<const char> text, Table* table) {
    tinyxml2::XMLDocument document;
    if (text.empty() || document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
        return failure(FileResult::Status::LoadFailed, "load xml file failed");
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (!root) return failure(FileResult::Status::LoadFailed, "load xml file failed");

    // One pass over the children finds each entry's first element, so a file with many
    // other elements costs no more than its length.
    std::array<const tinyxml2::XMLElement*, kEntries> elements{};
    for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const int entry = entryOf(child->Name());
        if (entry >= 0 && !elements[entry]) elements[entry] = child;
    }

    char name[16];
    for (int i = 0; i < kEntries; ++i) {
        std::snprintf(name, sizeof name, "%s%d", kElementPrefix, i);
        const char* value = elements[i] ? elements[i]->GetText() : nullptr;
        // An element without text carries no entry, the same as no element.
        if (!value || !*value)
            return failure(FileResult::Status::MissingElement,
                           std::string("Missing ") + name + " element!");
        const int64_t level = atoiValue(value);
        if (level < 0 || level > kMaxLevel)
            return failure(FileResult::Status::OutOfRange,
                           std::string(name) + " element out of range!");
        (*table)[i] = static_cast<uint32_t>(level);
    }
    return {};
}

} // namespace vyn::lut
