// maintenance.h - the pure rules behind the factory panel's maintenance tools.
//
// Names a camera reports (its serial number, its model name) become folder and file names on
// this machine, so they are outside input: only plain names are taken.
#ifndef VYN_FACTORY_MAINTENANCE_H
#define VYN_FACTORY_MAINTENANCE_H

#include <opencv2/core.hpp>

#include <QString>

#include <ctime>
#include <optional>
#include <string>

namespace vyn {

// A name that can be one path component as it is: no '/', no '\\', not "." or "..", no
// control characters. The empty name is plain.
bool isPlainName(const QString& name);

// The per-device output folder: the base folder, '/', the serial number, '/'.
QString deviceFolderPath(const QString& base, const QString& serial);

// One line of the aging log: "YYYY-MM-DD hh:mm:ss   T=<temperature> c\n" for the local time
// `time` (as localtime_r fills it).
std::string agingLogLine(const std::tm& time, int temperature);

// The first row i whose bytes equal those of row i + 1; none for fewer than two rows or when
// no two adjacent rows are equal.
std::optional<int> firstEqualRows(const cv::Mat& image);

} // namespace vyn

#endif
