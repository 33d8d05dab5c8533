/*
 * Serves text from the node itself or from a referenced node, which then also decides access and
 * maximum length. The public methods open a map operation, check access where a value is read or
 * written, and go through the Node string functions, which lead to the Do... overrides here.
 */
#include "genicam/nodes/string.h"

#include "genicam/builder.h"
#include "genicam/nodemap.h"
#include "genicam/xmlreader.h"

namespace genicam {

// If both properties occur, the reference is used whatever their order, because the other methods
// test pValue_ first.
bool StringNode::Configure(const XmlProperty& p, Builder& b) {
    if (p.tag == "Value") {
        value_ = p.text;
        return true;
    }
    if (p.tag == "pValue") {
        pValue_ = b.Ref(this, p.text, Link::Value);
        return true;
    }
    return Node::Configure(p, b);
}

EAccessMode StringNode::BaseAccess() {
    return pValue_ ? pValue_->Access() : RW;
}

std::string StringNode::DoReadString(bool verify, bool ignoreCache) {
    return pValue_ ? pValue_->ReadString(verify, ignoreCache) : value_;
}

void StringNode::DoWriteString(const std::string& value, bool verify) {
    if (pValue_)
        pValue_->WriteString(value, verify);
    else
        value_ = value;
}

// kMaxLength applies just to text held here; a referenced node sets its own limit.
int64_t StringNode::DoStringMaxLength() {
    return pValue_ ? pValue_->ReadStringMaxLength() : kMaxLength;
}

std::string StringNode::GetValue(bool verify, bool ignoreCache) {
    NodeMap::Operation op(map_);
    CheckReadable();
    return ReadString(verify, ignoreCache);
}

void StringNode::SetValue(const std::string& value, bool verify) {
    NodeMap::Operation op(map_);
    CheckWritable();
    // The limit counts bytes, not characters, so multi-byte text reaches it sooner. It is checked
    // even when verify is false.
    const int64_t max = ReadStringMaxLength();
    if (static_cast<int64_t>(value.size()) > max) {
        Fail<OutOfRangeException>("text of " + std::to_string(value.size()) +
                                  " bytes is longer than " + std::to_string(max));
    }
    WriteString(value, verify);
    // Skipped when the write throws, so a change is reported only after the text was accepted.
    map_.Changed(this, false);
}

int64_t StringNode::GetMaxLength() {
    NodeMap::Operation op(map_);
    return ReadStringMaxLength();
}

} // namespace genicam
