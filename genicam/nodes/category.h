// Category: a named list of features (pFeature), the tree a feature pane shows.
#pragma once

#include "genicam/icategory.h"
#include "genicam/node.h"

namespace genicam {

class CategoryNode final : public Node, public ICategory {
public:
    using Node::Node;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
    const NodeList& GetFeatures() const override { return features_; }
    bool Configure(const XmlProperty& p, Builder& b) override;

private:
    NodeList features_;
};

} // namespace genicam
