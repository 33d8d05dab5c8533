#include "shell/help_guide.h"

#include <QStringList>

namespace vyn {

QString helpGuidePath(const QString& programFolder, const QString& model, const QLocale& locale) {
    static const QStringList lineScanModels = {"OXR8k-2Line-Mono", "OXR8k-4Line-Mono",
                                               "OXR-8K2-M-CL", "OXR-8K4-M-CL"};
    const QString base = lineScanModels.contains(model, Qt::CaseSensitive)
                             ? QStringLiteral("Config/Line-8K-CL Guide")
                             : QStringLiteral("Config/Area-45M-CL Guide");
    const QString language =
        locale.language() == QLocale::Chinese ? QStringLiteral("CN.pdf") : QStringLiteral("EN.pdf");
    return programFolder + base + language;
}

} // namespace vyn
