// Float: a value held in the node (<Value>) or taken from another node (<pValue>).
#pragma once

#include "genicam/node.h"
#include "genicam/nodes/floatfeature.h"
#include "genicam/nodes/valueprop.h"

namespace genicam {

class FloatBase : public Node {
public:
    using Node::Node;
    bool Configure(const XmlProperty& p, Builder& b) override;

protected:
    double DoReadFloat(bool verify, bool ignoreCache) override;
    void DoWriteFloat(double value, bool verify) override;
    double DoFloatMin() override;
    double DoFloatMax() override;
    EAccessMode BaseAccess() override;

private:
    double value_ = 0;
    Node* pValue_ = nullptr;
    FloatProp min_, max_;
};

using FloatNode = FloatFeature<FloatBase>;

} // namespace genicam
