#pragma once

#include "genicam/inode.h"

namespace genicam {

class ICategory : virtual public INode {
public:
    // The pFeature list in description order (references that name no node are left out).
    virtual const NodeList& GetFeatures() const = 0;
};

} // namespace genicam
