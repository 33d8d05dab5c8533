// Reads a GenICam description with tinyxml2 into flat node descriptions: one per node element,
// its child elements as properties. Groups are flattened; StructReg becomes one StructEntry
// description per entry (the entry inherits the register's elements); EnumEntry elements and
// node elements written inline inside another node become descriptions of their own and are
// referenced from their parent by name. An entry of enumeration E named N is named
// "EnumEntry_E_N", as in the GenICam reference convention. No node behaviour lives here.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
}

namespace genicam {

struct XmlProperty {
    std::string_view tag;  // element name, e.g. "pValue"
    std::string_view attr; // its Name or Index attribute ("" when absent)
    std::string_view text; // trimmed text content
    int line = 0;
    int node = -1; // for a node written inline: the index of its description
};

struct XmlNodeDesc {
    std::string_view kind; // element name, e.g. "IntReg"
    std::string_view name;
    std::string_view nameSpace;
    std::vector<XmlProperty> props;
    int line = 0;
};

class XmlDescription {
public:
    XmlDescription();
    ~XmlDescription();
    // Parses the text; raises InvalidArgumentException for malformed XML or a document that is
    // not a register description, OutOfRangeException for one beyond the size limits.
    void Parse(std::string_view text);

    // Views into this object: valid while it lives.
    const std::vector<XmlNodeDesc>& Nodes() const { return nodes_; }

private:
    void ReadContainer(const void* element, int depth);
    void ReadNode(const void* element, std::string_view kind, int depth);
    void EntryName(XmlNodeDesc& entry, const XmlNodeDesc& enumeration);
    std::string_view Store(std::string text);

    std::unique_ptr<tinyxml2::XMLDocument> doc_;
    std::vector<XmlNodeDesc> nodes_;
    std::deque<std::string> strings_; // synthetic names
};

// True for element names that make a node.
bool IsNodeElement(std::string_view name);

} // namespace genicam
