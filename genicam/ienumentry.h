#pragma once

#include "genicam/inode.h"

namespace genicam {

class IEnumEntry : virtual public INode {
public:
    virtual int64_t GetValue() = 0;
    // The entry's symbolic name (the <Symbolic> element, or its node name without "EnumEntry_"
    // prefix of the enumeration).
    virtual const std::string& GetSymbolic() const = 0;
    virtual double GetNumericValue() = 0;
    virtual bool IsSelfClearing() = 0;
};

} // namespace genicam
