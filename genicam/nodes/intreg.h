// IntReg: an integer of 1 to 8 bytes in a register, signed or unsigned, either byte order.
#pragma once

#include "genicam/nodes/integerfeature.h"
#include "genicam/nodes/register.h"

namespace genicam {

class IntRegBase : public RegisterBase {
public:
    using RegisterBase::RegisterBase;
    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    int64_t DoReadInt(bool verify, bool ignoreCache) override;
    void DoWriteInt(int64_t value, bool verify) override;
    int64_t DoIntMin() override;
    int64_t DoIntMax() override;
    int64_t IntLength(); // Length(), checked to be 1..8

    bool signed_ = false;
};

using IntRegNode = IntegerFeature<IntRegBase>;

} // namespace genicam
