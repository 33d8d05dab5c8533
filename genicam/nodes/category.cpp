/*
 * Collects pFeature links in the order they arrive; a null Ref adds nothing, yet the element
 * counts as known.
 */
#include "genicam/nodes/category.h"

#include "genicam/builder.h"

namespace genicam {

bool CategoryNode::Configure(const XmlProperty& p, Builder& b) {
    if (p.tag == "pFeature") {
        if (Node* n = b.Ref(this, p.text, Link::Feature)) features_.push_back(n);
        return true;
    }
    return Node::Configure(p, b);
}

} // namespace genicam
