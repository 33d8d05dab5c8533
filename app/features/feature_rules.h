// feature_rules.h - the feature pane's rules that need no device: how an entered value is
// turned into the value written, the description texts, and how a feature walk becomes
// top-level groups.
#ifndef VYN_FEATURES_FEATURE_RULES_H
#define VYN_FEATURES_FEATURE_RULES_H

#include <tarsel.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace vyn {

// The value written back for an integer the user entered. `entered` and `base` (the value
// the grid compares against) are the grid's 32-bit values. When the value grows, increment - 1
// is added first, so the library's snap-down to the increment grid lands on the next step up
// instead of falling back; the result is then limited to the maximum, then to the minimum.
int64_t integerWriteValue(int32_t entered, int32_t base, int64_t minimum, int64_t maximum,
                          int64_t increment);

// A boolean takes the entered value as a truth value: the library reports 0 as both its
// minimum and its maximum, so limiting it to that range would always write 0.
inline int64_t booleanWriteValue(int32_t entered) {
    return entered != 0 ? 1 : 0;
}

// Description-area texts. Values are shown as 32-bit numbers.
QString integerDescription(const QString& name, int64_t minimum, int64_t maximum,
                           int64_t increment);
// After a re-read caused by another feature's write (no line break after the name).
QString integerRefreshDescription(const QString& name, int64_t minimum, int64_t maximum,
                                  int64_t increment);
QString floatDescription(const QString& name, double minimum, double maximum);

// The hover text of a feature's row: the camera's tool tip, its description when that says
// something else, and the unit ("Width of the image in pixels.\nUnit: px"). Empty when the
// camera has none of them.
QString featureToolTip(const QString& toolTip, const QString& description, const QString& unit);

// The camera log's line for a write the camera refused with `status`:
// "<name>: the camera refused <value> (<reason>)". A value outside the range is told with the
// range when one is known (`range` as "20 to 1000000").
QString refusedWriteText(const QString& name, const QString& value, int status,
                         const QString& range = {});

// A spin control is offered for integers whose range fits the grid's 32-bit values, except
// for the "no limit" maximum 4294967295.
bool integerHasSpinControl(int64_t minimum, int64_t maximum);

// Proposed file name of Export XML: day of month, hour, minute and second.
QString defaultXmlFileName(const QDateTime& localTime);

// One feature as the walk of the device's feature list reports it.
struct FeatureEntry {
    HwFeature* handle = nullptr;
    int type = -1;
    int access = 0;
    int visibility = 0;
    std::string name;
    std::string displayName;
};

// A top-level group of the grid: a category and the features that follow it.
struct FeatureGroup {
    const FeatureEntry* category = nullptr; // null for the features before the first category
    std::vector<const FeatureEntry*> features;
};

// Title of the group that holds features met before any category.
inline constexpr const char* kUngroupedTitle = "General";

// True for the feature types the grid shows.
bool isShownType(int type);

// Groups a walk (in list order, the root category excluded) for the grid: invisible
// features and types the grid cannot show are dropped; every visible category starts a new
// top-level group (categories do not nest); features before the first category go into a
// group of their own, which exists only when it has features.
std::vector<FeatureGroup> groupByCategory(const std::vector<FeatureEntry>& walk);

} // namespace vyn

#endif
