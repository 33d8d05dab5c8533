// MaskedIntReg and StructEntry: a bit field (LSB..MSB, or a single Bit) of a register. Bits are
// numbered from the least significant bit for little-endian registers and from the most
// significant bit for big-endian ones.
#pragma once

#include "genicam/nodes/integerfeature.h"
#include "genicam/nodes/register.h"

namespace genicam {

class MaskedIntRegBase : public RegisterBase {
public:
    using RegisterBase::RegisterBase;
    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    int64_t DoReadInt(bool verify, bool ignoreCache) override;
    void DoWriteInt(int64_t value, bool verify) override;
    int64_t DoIntMin() override;
    int64_t DoIntMax() override;

private:
    struct Field {
        int64_t length;
        int low;   // value bit of the field's least significant bit
        int width; // 1..64
    };
    Field Layout();

    int64_t lsb_ = -1, msb_ = -1;
    bool signed_ = false;
};

using MaskedIntRegNode = IntegerFeature<MaskedIntRegBase>;

} // namespace genicam
