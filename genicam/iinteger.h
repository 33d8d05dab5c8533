#pragma once

#include "genicam/inode.h"

namespace genicam {

// Integer features (Integer, IntReg, MaskedIntReg, StructEntry, IntConverter, IntSwissKnife).
class IInteger : virtual public INode {
public:
    // verify: check access and range; ignoreCache: read from the device even if cached.
    virtual int64_t GetValue(bool verify = false, bool ignoreCache = false) = 0;
    // verify: check Min/Max/Inc first (raises OutOfRangeException, nothing written).
    virtual void SetValue(int64_t value, bool verify = true) = 0;
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual int64_t GetInc() = 0; // 1 when the node has no increment
    virtual ERepresentation GetRepresentation() = 0;
    virtual std::string GetUnit() = 0;
};

} // namespace genicam
