#include "genicam/nodes/enumentry.h"

#include "genicam/builder.h"

namespace genicam {

bool EnumEntryNode::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "Value") {
        value_ = b.Int(this, p);
        if (!hasNumeric_) numeric_ = static_cast<double>(value_);
    } else if (t == "NumericValue") {
        numeric_ = b.Float(this, p);
        hasNumeric_ = true;
    } else if (t == "Symbolic")
        symbolic_ = p.text;
    else if (t == "IsSelfClearing")
        selfClearing_ = p.text == "Yes";
    else
        return Node::Configure(p, b);
    return true;
}

void EnumEntryNode::SetEnumeration(const std::string& enumName) {
    if (!symbolic_.empty()) return;
    const std::string prefix = "EnumEntry_" + enumName + "_";
    if (name_.size() > prefix.size() && name_.compare(0, prefix.size(), prefix) == 0) {
        symbolic_ = name_.substr(prefix.size());
    } else {
        symbolic_ = name_;
    }
}

} // namespace genicam
