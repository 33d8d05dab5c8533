/*
 * Turns the XML text into a flat list of node descriptions. Parse builds the tinyxml2 document and
 * checks its root, ReadContainer walks the groups, and ReadNode appends one description per node
 * element and recurses into inline nodes. Names and texts are views into the document held by doc_
 * or into strings_, so both must live as long as the descriptions. Nodes refer to each other by
 * index and name, because nodes_ may reallocate while it grows.
 */
#include "genicam/xmlreader.h"

#include "genicam/exceptions.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>

namespace genicam {
namespace {

// 268435456 bytes; a text of exactly this size is still parsed.
constexpr size_t kMaxTextBytes = size_t(256) << 20;
constexpr size_t kMaxNodes = 2'000'000;
// Groups and inline nodes count against the same depth, which bounds the recursion of
// ReadContainer and ReadNode.
constexpr int kMaxGroupDepth = 64;

// Compared with exact case. "Group" is missing because it makes no node and ReadContainer handles
// it.
constexpr std::string_view kNodeElements[] = {
    "Node",         "Category",    "Integer",     "IntReg",       "MaskedIntReg", "StructReg",
    "Float",        "FloatReg",    "Converter",   "IntConverter", "SwissKnife",   "IntSwissKnife",
    "Boolean",      "Command",     "Enumeration", "EnumEntry",    "String",       "StringReg",
    "Register",     "Port",        "ConfRom",     "TextDesc",     "IntKey",       "AdvFeatureLock",
    "SmartFeature", "StructEntry",
};

// Returns a view into the caller's storage without copying: "  0x10\n" gives b = 2 and e = 6,
// hence "0x10". For text that is all whitespace b reaches the end, the second loop does not run
// and the view is empty.
std::string_view trim(const char* s) {
    if (!s) return {};
    std::string_view v(s);
    size_t b = 0;
    while (b < v.size() && std::strchr(" \t\r\n", v[b]))
        ++b;
    size_t e = v.size();
    while (e > b && std::strchr(" \t\r\n", v[e - 1]))
        --e;
    return v.substr(b, e - b);
}

// A missing attribute and an empty one both give an empty view.
std::string_view attr(const tinyxml2::XMLElement* e, const char* name) {
    const char* a = e->Attribute(name);
    return a ? std::string_view(a) : std::string_view();
}

// The attribute that qualifies a property element: <pVariable Name=>, <ValueIndexed Index=>,
// <pIndex Offset=>.
std::string_view propAttr(const tinyxml2::XMLElement* e) {
    // The first attribute present wins, in this order, even when its value is empty.
    for (const char* name : {"Name", "Index", "Offset"}) {
        if (const char* a = e->Attribute(name)) return a;
    }
    return {};
}

// Text of an element: its first text or CDATA child, whitespace trimmed.
std::string_view text(const tinyxml2::XMLElement* e) {
    for (const tinyxml2::XMLNode* c = e->FirstChild(); c; c = c->NextSibling()) {
        // ToText gives null for comments and child elements, so a comment in front of the text is
        // passed over.
        if (const tinyxml2::XMLText* t = c->ToText()) return trim(t->Value());
    }
    return {};
}

} // namespace

bool IsNodeElement(std::string_view name) {
    return std::find(std::begin(kNodeElements), std::end(kNodeElements), name) !=
           std::end(kNodeElements);
}

XmlDescription::XmlDescription() = default;
XmlDescription::~XmlDescription() = default;

// The returned view stays valid as more names are stored, because push_back on a deque does not
// move existing elements. In a vector, a short string kept inside its object would move on growth
// and leave the view dangling.
std::string_view XmlDescription::Store(std::string text) {
    strings_.push_back(std::move(text));
    return strings_.back();
}

void XmlDescription::Parse(std::string_view input) {
    // Refused before tinyxml2 builds its tree, which would take further memory.
    if (input.size() > kMaxTextBytes) {
        Throw<OutOfRangeException>("Description of " + std::to_string(input.size()) +
                                   " bytes is larger than the limit of " +
                                   std::to_string(kMaxTextBytes) + " bytes");
    }
    doc_ = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc_->Parse(input.data(), input.size()) != tinyxml2::XML_SUCCESS) {
        std::string why = doc_->ErrorStr() ? doc_->ErrorStr() : "unknown error";
        Throw<InvalidArgumentException>("Malformed GenICam description: " + why);
    }
    const tinyxml2::XMLElement* root = doc_->RootElement();
    // An empty root pointer is tested first, and the message then shows an empty name.
    if (!root || std::strcmp(root->Name(), "RegisterDescription") != 0) {
        Throw<InvalidArgumentException>(
            std::string("Not a GenICam description: the root element is '") +
            (root ? root->Name() : "") + "', expected 'RegisterDescription'");
    }
    ReadContainer(root, 0);
}

// The element comes as const void* since the header does not declare XMLElement. The cast is
// unchecked, so callers must pass a real XMLElement pointer. The root has depth 0; depth 64 is
// accepted and 65 throws.
void XmlDescription::ReadContainer(const void* element, int depth) {
    auto* parent = static_cast<const tinyxml2::XMLElement*>(element);
    if (depth > kMaxGroupDepth) {
        Throw<OutOfRangeException>("GenICam description: groups nested deeper than " +
                                   std::to_string(kMaxGroupDepth) + " levels (line " +
                                   std::to_string(parent->GetLineNum()) + ")");
    }
    for (auto* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) {
        // StructReg must be tested before IsNodeElement, whose table also lists it; otherwise it
        // would be read as one plain node. No description is added for the StructReg itself.
        std::string_view kind = e->Name();
        if (kind == "Group") {
            ReadContainer(e, depth + 1);
        } else if (kind == "StructReg") {
            // Every entry becomes a masked register carrying the StructReg's own elements.
            std::vector<XmlProperty> shared;
            // This pass runs over all children first, so elements that stand after a StructEntry
            // are collected too.
            for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
                std::string_view tag = c->Name();
                if (tag == "StructEntry") continue;
                if (IsNodeElement(tag)) {
                    // Taken before the call because ReadNode appends the child at this index and
                    // its own inline nodes behind it. The child is read once, and the shared
                    // property refers to it by name and index.
                    const int child = static_cast<int>(nodes_.size());
                    ReadNode(c, tag, depth + 1);
                    shared.push_back({"pAddress", {}, nodes_[child].name, c->GetLineNum(), child});
                    continue;
                }
                shared.push_back({tag, propAttr(c), text(c), c->GetLineNum()});
            }
            for (auto* c = e->FirstChildElement("StructEntry"); c;
                 c = c->NextSiblingElement("StructEntry")) {
                ReadNode(c, "StructEntry", depth + 1);
                auto& entry = nodes_.back().props;
                entry.insert(entry.begin(), shared.begin(), shared.end());
            }
        } else if (IsNodeElement(kind)) {
            ReadNode(e, kind, depth + 1);
        }
        // Anything else (Extension, vendor elements, comments) carries no behaviour.
    }
}

// Entries live in a name space of their own, so that an entry "Gain" of a selector never
// shadows the feature "Gain": the node is "EnumEntry_<Enumeration>_<Name>" and the entry's
// symbolic name stays <Name>.
void XmlDescription::EntryName(XmlNodeDesc& entry, const XmlNodeDesc& enumeration) {
    std::string full = "EnumEntry_";
    full += enumeration.name;
    full += '_';
    // A name that already carries the prefix and something after it is kept. In enumeration Mode,
    // "Fast" becomes "EnumEntry_Mode_Fast", and "EnumEntry_Mode_Fast" stays unchanged.
    if (entry.name.size() > full.size() && entry.name.substr(0, full.size()) == full) return;
    full += entry.name;
    entry.name = Store(std::move(full));
}

void XmlDescription::ReadNode(const void* element, std::string_view kind, int depth) {
    auto* e = static_cast<const tinyxml2::XMLElement*>(element);
    if (depth > kMaxGroupDepth) {
        Throw<OutOfRangeException>("GenICam description: nodes nested deeper than " +
                                   std::to_string(kMaxGroupDepth) + " levels (line " +
                                   std::to_string(e->GetLineNum()) + ")");
    }
    // Tested before appending, so the list can hold exactly kMaxNodes descriptions.
    if (nodes_.size() >= kMaxNodes) {
        Throw<OutOfRangeException>("GenICam description: more than " + std::to_string(kMaxNodes) +
                                   " nodes");
    }
    // The node is addressed by index from here on: recursive calls append to nodes_, and a
    // reference held across them could dangle after a reallocation.
    size_t index = nodes_.size();
    nodes_.push_back({});
    {
        // This reference is confined to the block, which ends before the first recursive call.
        XmlNodeDesc& d = nodes_.back();
        d.kind = kind;
        d.name = attr(e, "Name");
        d.nameSpace = attr(e, "NameSpace");
        d.line = e->GetLineNum();
        if (d.name.empty()) {
            d.name = Store("_" + std::string(kind) + "_line" + std::to_string(d.line) + "_" +
                           std::to_string(index));
        }
    }
    for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        std::string_view tag = c->Name();
        if (tag == "EnumEntry" || (IsNodeElement(tag) && tag != "StructEntry")) {
            const int child = static_cast<int>(nodes_.size());
            ReadNode(c, tag, depth + 1);
            // The enumeration's name is already set at this point. The entry must be renamed
            // before its name is copied into the parent's property, or the property would point to
            // the old name.
            if (tag == "EnumEntry") EntryName(nodes_[static_cast<size_t>(child)], nodes_[index]);
            std::string_view childName = nodes_[static_cast<size_t>(child)].name;
            // An inline node inside a register is an address term; an entry is an entry.
            std::string_view asTag = tag == "EnumEntry" ? "EnumEntry" : "pAddress";
            // The parent's kind decides the tag: an IntSwissKnife inside an IntReg is stored as
            // "pAddress", the same one inside a Converter as "pInline".
            if (tag != "EnumEntry" && nodes_[index].kind != "IntReg" &&
                nodes_[index].kind != "MaskedIntReg" && nodes_[index].kind != "FloatReg" &&
                nodes_[index].kind != "StringReg" && nodes_[index].kind != "Register" &&
                nodes_[index].kind != "StructEntry") {
                asTag = "pInline";
            }
            nodes_[index].props.push_back({asTag, {}, childName, c->GetLineNum(), child});
            continue;
        }
        std::string_view a = propAttr(c);
        if (a.empty()) {
            // <pIndex pOffset="Node">: the offset comes from a node.
            if (std::string_view po = attr(c, "pOffset"); !po.empty()) {
                // One element can yield two properties, the offset first: <pIndex
                // pOffset="Sel">Idx</pIndex> gives "pOffset" with text "Sel", then "pIndex" with
                // text "Idx".
                nodes_[index].props.push_back({"pOffset", {}, po, c->GetLineNum()});
            }
        }
        nodes_[index].props.push_back({tag, a, text(c), c->GetLineNum()});
    }
}

} // namespace genicam
