#pragma once

#include "genicam/inode.h"

namespace genicam {

// String and StringReg. A StringReg's text ends at its first zero byte.
class IString : virtual public INode {
public:
    virtual std::string GetValue(bool verify = false, bool ignoreCache = false) = 0;
    // Raises OutOfRangeException when the text is longer than GetMaxLength().
    virtual void SetValue(const std::string& value, bool verify = true) = 0;
    virtual int64_t GetMaxLength() = 0;
};

} // namespace genicam
