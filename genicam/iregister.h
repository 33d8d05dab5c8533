#pragma once

#include "genicam/inode.h"

namespace genicam {

// Raw register access (Register, and every register-backed node through its IRegister side).
class IRegister : virtual public INode {
public:
    // length must equal GetLength() (OutOfRangeException otherwise).
    virtual void Get(uint8_t* buffer, int64_t length, bool verify = false,
                     bool ignoreCache = false) = 0;
    virtual void Set(const uint8_t* buffer, int64_t length, bool verify = true) = 0;
    virtual int64_t GetLength() = 0;
    virtual int64_t GetAddress() = 0;
};

} // namespace genicam
