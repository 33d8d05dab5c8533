#pragma once

#include "genicam/inode.h"

namespace genicam {

class ICommand : virtual public INode {
public:
    // Writes the command value to the command's pValue.
    virtual void Execute(bool verify = true) = 0;
    // True once the device no longer reports the command value (always true for write-only).
    virtual bool IsDone(bool verify = true) = 0;
};

} // namespace genicam
