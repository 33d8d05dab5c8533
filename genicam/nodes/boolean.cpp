/*
 * Translates between a truth value and two integer codes, on_ and off_. The raw value lives in the
 * node behind pValue_ if that link is set, otherwise in value_. GetValue and SetValue open an
 * Operation, check access and then use the guarded ReadInt and WriteInt.
 */
#include "genicam/nodes/boolean.h"

#include "genicam/builder.h"
#include "genicam/nodemap.h"

namespace genicam {

bool BooleanNode::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "pValue")
        pValue_ = b.Ref(this, p.text, Link::Value);
    else if (t == "Value")
        value_ = p.text == "true" ? 1 : (p.text == "false" ? 0 : b.Int(this, p));
    else if (t == "OnValue")
        on_ = b.Int(this, p);
    else if (t == "OffValue")
        off_ = b.Int(this, p);
    else
        return Node::Configure(p, b);
    return true;
}

int64_t BooleanNode::DoReadInt(bool verify, bool ignoreCache) {
    const int64_t v = pValue_ ? pValue_->ReadInt(verify, ignoreCache) : value_;
    // Only on_ is compared, so a raw value matching neither code reads as false: with OnValue 5
    // and OffValue 2, 7 gives 0.
    return v == on_ ? 1 : 0;
}

void BooleanNode::DoWriteInt(int64_t value, bool verify) {
    const int64_t raw = value ? on_ : off_;
    if (pValue_)
        pValue_->WriteInt(raw, verify);
    else
        value_ = raw;
}

EAccessMode BooleanNode::BaseAccess() {
    return pValue_ ? pValue_->Access() : RW;
}

bool BooleanNode::GetValue(bool verify, bool ignoreCache) {
    NodeMap::Operation op(map_);
    CheckReadable();
    return ReadInt(verify, ignoreCache) != 0;
}

void BooleanNode::SetValue(bool value, bool verify) {
    NodeMap::Operation op(map_);
    CheckWritable();
    WriteInt(value ? 1 : 0, verify);
    map_.Changed(this, false);
}

} // namespace genicam
