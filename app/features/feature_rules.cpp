#include "features/feature_rules.h"

#include "connection/feature_access.h"
#include "connection/status_text.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace vyn {

int64_t integerWriteValue(int32_t entered, int32_t base, int64_t minimum, int64_t maximum,
                          int64_t increment) {
    int64_t value = entered;
    // Without a grid (increment 0) there is nothing to round up to.
    if (entered > base && increment > 0) value += increment - 1;
    value = std::min(value, maximum);
    value = std::max(value, minimum);
    return value;
}

QString integerDescription(const QString& name, int64_t minimum, int64_t maximum,
                           int64_t increment) {
    return name + QString::asprintf("\nmin:%d, max:%d, inc:%d\n", static_cast<int32_t>(minimum),
                                    static_cast<int32_t>(maximum), static_cast<int32_t>(increment));
}

QString integerRefreshDescription(const QString& name, int64_t minimum, int64_t maximum,
                                  int64_t increment) {
    return name + QString::asprintf("min:%d, max:%d, inc:%d\n", static_cast<int32_t>(minimum),
                                    static_cast<int32_t>(maximum), static_cast<int32_t>(increment));
}

QString floatDescription(const QString& name, double minimum, double maximum) {
    return name + QString::asprintf("\nmin:%.2f, max:%.2f\n", minimum, maximum);
}

QString featureToolTip(const QString& toolTip, const QString& description, const QString& unit) {
    QStringList lines;
    if (!toolTip.isEmpty()) lines << toolTip;
    if (!description.isEmpty() && description != toolTip) lines << description;
    if (!unit.isEmpty()) lines << "Unit: " + unit;
    return lines.join('\n');
}

QString refusedWriteText(const QString& name, const QString& value, int status,
                         const QString& range) {
    const QString reason = status == GC_ERR_INVALID_VALUE && !range.isEmpty()
                               ? "value outside the range " + range
                               : statusText(status);
    return QString("%1: the camera refused %2 (%3)").arg(name, value, reason);
}

bool integerHasSpinControl(int64_t minimum, int64_t maximum) {
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    if (maximum == 4294967295LL) return false;
    // A range the 32-bit spin control cannot hold would turn into a wrong one.
    return minimum >= lo && minimum <= hi && maximum >= lo && maximum <= hi && minimum <= maximum;
}

QString defaultXmlFileName(const QDateTime& localTime) {
    return QString::asprintf("%d_%d_%d_%d.xml", localTime.date().day(), localTime.time().hour(),
                             localTime.time().minute(), localTime.time().second());
}

bool isShownType(int type) {
    switch (type) {
    case TARSEL_INTERFACE_INTEGER:
    case TARSEL_INTERFACE_BOOLEAN:
    case TARSEL_INTERFACE_COMMAND:
    case TARSEL_INTERFACE_FLOAT:
    case TARSEL_INTERFACE_STRING:
    case TARSEL_INTERFACE_CATEGORY:
    case TARSEL_INTERFACE_ENUMERATION:
        return true;
    default:
        return false;
    }
}

std::vector<FeatureGroup> groupByCategory(const std::vector<FeatureEntry>& walk) {
    std::vector<FeatureGroup> groups;
    for (const FeatureEntry& entry : walk) {
        if (entry.visibility > TARSEL_VISIBILITY_GURU || !isShownType(entry.type)) continue;
        if (entry.type == TARSEL_INTERFACE_CATEGORY) {
            groups.push_back(FeatureGroup{&entry, {}});
            continue;
        }
        if (groups.empty()) groups.push_back(FeatureGroup{nullptr, {}});
        groups.back().features.push_back(&entry);
    }
    return groups;
}

} // namespace vyn
