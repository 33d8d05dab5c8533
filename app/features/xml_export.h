// xml_export.h - writing the open device's description file.
#ifndef VYN_FEATURES_XML_EXPORT_H
#define VYN_FEATURES_XML_EXPORT_H

#include <tarsel.h>

#include <QString>

namespace vyn {

class TarselApi;

// Writes the device's GenICam description followed by its terminating zero byte to `path`
// (created or truncated). Returns an empty string on success, otherwise what failed.
QString writeDeviceXml(TarselApi& api, HwDevice* device, const QString& path);

} // namespace vyn

#endif
