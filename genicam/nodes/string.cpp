#include "genicam/nodes/string.h"

#include "genicam/nodemap.h"
#include "genicam/xmlreader.h"

namespace genicam {

bool StringNode::Configure(const XmlProperty& p, Builder& b) {
    if (p.tag == "Value") {
        value_ = p.text;
        return true;
    }
    return Node::Configure(p, b);
}

std::string StringNode::GetValue(bool, bool) {
    NodeMap::Operation op(map_);
    CheckReadable();
    return value_;
}

void StringNode::SetValue(const std::string& value, bool) {
    NodeMap::Operation op(map_);
    CheckWritable();
    if (static_cast<int64_t>(value.size()) > kMaxLength) {
        Fail<OutOfRangeException>("text of " + std::to_string(value.size()) +
                                  " bytes is longer than " + std::to_string(kMaxLength));
    }
    value_ = value;
    map_.Changed(this, false);
}

} // namespace genicam
