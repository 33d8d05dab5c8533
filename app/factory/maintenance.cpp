// maintenance.cpp - the pure rules behind the factory panel's maintenance tools.
#include "factory/maintenance.h"

#include <platform/debug.h>

#include <cstring>

namespace vyn {

// Stateless helpers for names, paths, log lines and image rows. isPlainName() must pass a serial
// before deviceFolderPath() joins it, as the join checks nothing; it accepts an empty name.
bool isPlainName(const QString& name) {
    if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
        if (c.category() == QChar::Other_Control) return false;
    }
    return true;
}

QString deviceFolderPath(const QString& base, const QString& serial) {
    return base + QLatin1Char('/') + serial + QLatin1Char('/');
}

std::string agingLogLine(const std::tm& time, int temperature) {
    // std::tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01.
    const std::string stamp =
        platform::Format("%d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                         time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return platform::Format("%s   T=%d c\n", stamp.c_str(), temperature);
}

std::optional<int> firstEqualRows(const cv::Mat& image) {
    if (image.rows < 2 || image.empty()) return std::nullopt;
    // Only pixel bytes are compared; padding between rows of a non-continuous image stays out.
    const size_t rowBytes = image.elemSize() * static_cast<size_t>(image.cols);
    for (int i = 0; i + 1 < image.rows; ++i)
        if (std::memcmp(image.ptr(i), image.ptr(i + 1), rowBytes) == 0) return i;
    return std::nullopt;
}

} // namespace vyn
