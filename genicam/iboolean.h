#pragma once

#include "genicam/inode.h"

namespace genicam {

class IBoolean : virtual public INode {
public:
    virtual bool GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual void SetValue(bool value, bool verify = true) = 0;
};

} // namespace genicam
