// FloatReg: an IEEE float of 4 or 8 bytes in a register.
#pragma once

#include "genicam/nodes/floatfeature.h"
#include "genicam/nodes/register.h"

namespace genicam {

class FloatRegBase : public RegisterBase {
public:
    using RegisterBase::RegisterBase;

protected:
    double DoReadFloat(bool verify, bool ignoreCache) override;
    void DoWriteFloat(double value, bool verify) override;
    double DoFloatMin() override;
    double DoFloatMax() override;

private:
    int64_t FloatLength();
};

using FloatRegNode = FloatFeature<FloatRegBase>;

} // namespace genicam
