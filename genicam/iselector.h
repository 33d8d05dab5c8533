#pragma once

#include "genicam/inode.h"

namespace genicam {

// Every value node offers ISelector; IsSelector() tells whether it has pSelected links.
class ISelector : virtual public INode {
public:
    virtual bool IsSelector() const = 0;
    virtual const NodeList& GetSelectedFeatures() const = 0;
    virtual const NodeList& GetSelectingFeatures() const = 0;
};

} // namespace genicam
