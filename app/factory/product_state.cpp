// product_state.cpp - the parameter sweep of a factory run.
#include "factory/product_state.h"

namespace vyn {

PeriodAxis rangeAxis(const IntegerRange& range, const char* feature, HwDevice* device,
                     bool skipFirst) {
    PeriodAxis axis;
    axis.step = range.increment;
    axis.start = skipFirst ? range.minimum + range.increment : range.minimum;
    axis.end = range.maximum;
    axis.current = axis.start;
    axis.feature = feature;
    axis.device = device;
    return axis;
}

int64_t jxPeriod::valuesOf(size_t index) const {
    const PeriodAxis& axis = axes_[index];
    // A camera reporting an increment of 0 would divide by zero: the axis then holds one value.
    if (axis.step <= 0) return 1;
    return (axis.end - axis.start) / axis.step + 1;
}

void jxPeriod::arm(std::vector<PeriodAxis> axes) {
    axes_ = std::move(axes);
    position_ = 0;
    total_ = 1; // the empty product: a run without axes has one step
    for (size_t i = 0; i < axes_.size(); ++i) {
        const int64_t values = valuesOf(i);
        if (values < 1) {
            total_ = 0;
            break;
        }
        total_ *= values;
    }
    for (PeriodAxis& axis : axes_)
        axis.current = axis.start;
}

int64_t jxPeriod::valueAt(size_t index, int64_t position) const {
    int64_t stride = 1;
    for (size_t i = 0; i < index; ++i)
        stride *= valuesOf(i);
    const int64_t values = valuesOf(index);
    const int64_t n = values > 0 ? (position / stride) % values : 0;
    const PeriodAxis& axis = axes_[index];
    return axis.start + n * (axis.step > 0 ? axis.step : 0);
}

std::vector<size_t> jxPeriod::advance() {
    std::vector<size_t> changed;
    if (finished()) return changed;
    ++position_;
    if (finished()) return changed;
    for (size_t i = 0; i < axes_.size(); ++i) {
        const int64_t value = valueAt(i, position_);
        if (value != axes_[i].current) {
            axes_[i].current = value;
            changed.push_back(i);
        }
    }
    return changed;
}

} // namespace vyn
