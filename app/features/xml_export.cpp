/*
 * Saves the open device's description to a file, returning an empty string on success and
 * otherwise a message.
 */
#include "features/xml_export.h"

#include "connection/tarsel_api.h"

#include <QFile>

#include <vector>

namespace vyn {

QString writeDeviceXml(TarselApi& api, HwDevice* device, const QString& path) {
    if (!device) return "No device is open.";
    size_t size = 0;
    // With no buffer, this call only obtains the size for the allocation.
    api.getXml(device, nullptr, &size);
    if (size == 0) return "The device has no description.";
    std::vector<char> text;
    try {
        text.resize(size);
    } catch (const std::bad_alloc&) {
        return "Not enough memory for the device description.";
    }
    if (api.getXml(device, text.data(), &size) != 0)
        return "The device description could not be read.";

    QFile file(path);
    // Opened only after a successful read, so a failed read leaves an existing file untouched.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return QString("Cannot create %1: %2").arg(path, file.errorString());
    const qint64 written = file.write(text.data(), static_cast<qint64>(text.size()));
    // QFile buffers writes, so a full disk may show only at the flush.
    if (written != static_cast<qint64>(text.size()) || !file.flush())
        return QString("Cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace vyn
