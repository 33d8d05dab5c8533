#include "genicam/nodes/enumeration.h"

#include "genicam/builder.h"
#include "genicam/nodemap.h"
#include "genicam/nodes/enumentry.h"

namespace genicam {

bool EnumerationNode::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "pValue")
        pValue_ = b.Ref(this, p.text, Link::Value);
    else if (t == "Value")
        value_ = b.Int(this, p);
    else if (t == "EnumEntry") {
        Node* n = p.node >= 0 ? b.Ref(this, p, Link::Feature) : b.Map().Find(p.text);
        if (auto* e = dynamic_cast<EnumEntryNode*>(n)) {
            entryNodes_.push_back(e);
            entries_.push_back(e);
            // Entry availability changes the enumeration's list: its callbacks should fire.
            e->AddDependent(this);
            if (p.node < 0) AddFeatureChild(e);
        }
    } else
        return Node::Configure(p, b);
    return true;
}

void EnumerationNode::Finalize(Builder&) {
    for (EnumEntryNode* e : entryNodes_)
        e->SetEnumeration(name_);
}

EnumEntryNode* EnumerationNode::Entry(std::string_view symbolic) const {
    for (EnumEntryNode* e : entryNodes_) {
        if (e->GetSymbolic() == symbolic || e->GetName() == symbolic) return e;
    }
    return nullptr;
}

int64_t EnumerationNode::DoReadInt(bool verify, bool ignoreCache) {
    return pValue_ ? pValue_->ReadInt(verify, ignoreCache) : value_;
}

void EnumerationNode::DoWriteInt(int64_t value, bool verify) {
    if (pValue_)
        pValue_->WriteInt(value, verify);
    else
        value_ = value;
}

EAccessMode EnumerationNode::BaseAccess() {
    return pValue_ ? pValue_->Access() : RW;
}

int64_t EnumerationNode::GetIntValue(bool verify, bool ignoreCache) {
    NodeMap::Operation op(map_);
    CheckReadable();
    return ReadInt(verify, ignoreCache);
}

void EnumerationNode::SetIntValue(int64_t value, bool verify) {
    NodeMap::Operation op(map_);
    CheckWritable();
    bool found = false;
    for (EnumEntryNode* e : entryNodes_) {
        if (e->Value() == value && IsAvailable(e->Access())) {
            found = true;
            break;
        }
    }
    if (!found) {
        Fail<OutOfRangeException>("value " + std::to_string(value) +
                                  " is not the value of an available entry");
    }
    WriteInt(value, verify);
    map_.Changed(this, false);
}

IEnumEntry* EnumerationNode::GetCurrentEntry(bool verify, bool ignoreCache) {
    NodeMap::Operation op(map_);
    CheckReadable();
    const int64_t v = ReadInt(verify, ignoreCache);
    for (EnumEntryNode* e : entryNodes_) {
        if (e->Value() == v) return e;
    }
    return nullptr;
}

IEnumEntry* EnumerationNode::GetEntryByName(const std::string& symbolic) {
    return Entry(symbolic);
}

std::string EnumerationNode::ToString(bool verify, bool ignoreCache) {
    NodeMap::Operation op(map_);
    IEnumEntry* e = GetCurrentEntry(verify, ignoreCache);
    if (!e) {
        Fail<OutOfRangeException>("value " + std::to_string(ReadInt()) + " matches no entry");
    }
    return e->GetSymbolic();
}

void EnumerationNode::FromString(const std::string& symbolic, bool verify) {
    NodeMap::Operation op(map_);
    EnumEntryNode* e = Entry(symbolic);
    if (!e) Fail<InvalidArgumentException>("has no entry '" + symbolic + "'");
    SetIntValue(e->Value(), verify);
}

} // namespace genicam
