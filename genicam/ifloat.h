#pragma once

#include "genicam/inode.h"

namespace genicam {

// Floating-point features (Float, FloatReg, Converter, SwissKnife).
class IFloat : virtual public INode {
public:
    virtual double GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual void SetValue(double value, bool verify = true) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual bool HasInc() = 0;
    virtual double GetInc() = 0; // 0 without an increment
    virtual ERepresentation GetRepresentation() = 0;
    virtual std::string GetUnit() = 0;
    virtual EDisplayNotation GetDisplayNotation() = 0;
    virtual int64_t GetDisplayPrecision() = 0;
};

} // namespace genicam
