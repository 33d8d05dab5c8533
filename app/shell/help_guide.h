// help_guide.h - which user guide belongs to a camera model.
#ifndef VYN_SHELL_HELP_GUIDE_H
#define VYN_SHELL_HELP_GUIDE_H

#include <QLocale>
#include <QString>

namespace vyn {

// The guide for `model`: programFolder (ending in '/') + "Config/Line-8K-CL Guide" for the
// line-scan models or "Config/Area-45M-CL Guide" for every other, + "CN.pdf" in a Chinese
// locale (traditional or simplified), else "EN.pdf". The parts are joined as they are.
QString helpGuidePath(const QString& programFolder, const QString& model, const QLocale& locale);

} // namespace vyn

#endif
