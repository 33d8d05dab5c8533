#include "genicam/nodes/command.h"

#include "genicam/nodemap.h"

namespace genicam {

bool CommandNode::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "pValue")
        pValue_ = b.Ref(this, p.text, Link::Value);
    else if (t == "Value")
        value_ = b.Int(this, p);
    else if (t == "CommandValue")
        command_.SetConstant(this, p, b);
    else if (t == "pCommandValue")
        command_.SetRef(this, p, b);
    else
        return Node::Configure(p, b);
    return true;
}

EAccessMode CommandNode::BaseAccess() {
    if (!pValue_) return RW;
    const EAccessMode m = pValue_->Access();
    return m == RO ? NA : m; // a command that cannot be written cannot run
}

void CommandNode::Execute(bool verify) {
    NodeMap::Operation op(map_);
    CheckWritable();
    const int64_t v = command_.set ? command_.Get() : 1;
    if (pValue_)
        pValue_->WriteInt(v, verify);
    else
        value_ = v;
    map_.Changed(this, false);
}

bool CommandNode::IsDone(bool) {
    NodeMap::Operation op(map_);
    if (!pValue_) return true;
    const EAccessMode m = pValue_->Access();
    if (!IsReadable(m)) return true;
    const int64_t v = command_.set ? command_.Get() : 1;
    // Read from the device: a self-clearing command register changes without our writing.
    return pValue_->ReadInt(false, true) != v;
}

} // namespace genicam
