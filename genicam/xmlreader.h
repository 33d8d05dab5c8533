// Reads a GenICam description into flat node descriptions: one per node element, its child
// elements as properties. Groups are flattened; StructReg becomes one StructEntry description
// per entry (the entry inherits the register's elements); EnumEntry elements and node elements
// written inline inside another node become descriptions of their own and are referenced from
// their parent by name. An entry of enumeration E named N is named "EnumEntry_E_N", as in the
// GenICam reference convention. No node behaviour lives here.
//
// The reader makes one pass over the text and keeps no document: a description of a few
// megabytes would otherwise cost several times its size in element objects just to be walked
// once. Texts are views into the parsed text where it holds them verbatim; only texts that need
// decoding (entities, line ends) or that are made up (entry names) are copied, into one buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace genicam {

// Element names that make a node, in one byte: the builder picks the node kind by it.
enum class NodeKind : uint8_t {
    Node,
    Category,
    Integer,
    IntReg,
    MaskedIntReg,
    StructReg,
    Float,
    FloatReg,
    Converter,
    IntConverter,
    SwissKnife,
    IntSwissKnife,
    Boolean,
    Command,
    Enumeration,
    EnumEntry,
    String,
    StringReg,
    Register,
    Port,
    ConfRom,
    TextDesc,
    IntKey,
    AdvFeatureLock,
    SmartFeature,
    StructEntry,
    None, // not a node element
};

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
    std::span<const XmlProperty> props;
    int line = 0;
    NodeKind kindId = NodeKind::None;
    uint32_t first = 0; // props: [first, first + count) of the description's property list
    uint32_t count = 0;
};

class XmlDescription {
public:
    XmlDescription();
    ~XmlDescription();
    XmlDescription(const XmlDescription&) = delete;
    XmlDescription& operator=(const XmlDescription&) = delete;

    // Parses the text; raises InvalidArgumentException for malformed XML or a document that is
    // not a register description, OutOfRangeException for one beyond the size limits. The text
    // ends at its first NUL byte (descriptions read from device memory are padded with them).
    void Parse(std::string_view text);

    // Views into this object and into the parsed text: valid while both live.
    const std::vector<XmlNodeDesc>& Nodes() const { return nodes_; }

private:
    struct Scanner;
    class Store;
    void ReadContainer(Scanner& s, std::string_view name, int depth);
    void ReadStructReg(Scanner& s, std::string_view name, int depth);
    // Reads a node element whose name has been read; its index in Nodes().
    size_t ReadNode(Scanner& s, std::string_view kind, NodeKind id, int depth,
                    std::span<const XmlProperty> inherited = {});
    void EntryName(XmlNodeDesc& entry, const XmlNodeDesc& enumeration);

    std::vector<XmlNodeDesc> nodes_;
    std::vector<XmlProperty> props_;   // every description's properties, each range contiguous
    std::vector<XmlProperty> pending_; // properties of the nodes still open, innermost last
    std::unique_ptr<Store> store_;     // decoded and made-up texts
};

// True for element names that make a node.
bool IsNodeElement(std::string_view name);
NodeKind NodeKindOf(std::string_view name);

} // namespace genicam
