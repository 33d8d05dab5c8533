#include "genicam/builder.h"

#include "genicam/node.h"
#include "genicam/nodemap.h"
#include "genicam/nodes/boolean.h"
#include "genicam/nodes/category.h"
#include "genicam/nodes/command.h"
#include "genicam/nodes/converter.h"
#include "genicam/nodes/enumentry.h"
#include "genicam/nodes/enumeration.h"
#include "genicam/nodes/float.h"
#include "genicam/nodes/floatreg.h"
#include "genicam/nodes/integer.h"
#include "genicam/nodes/intreg.h"
#include "genicam/nodes/maskedintreg.h"
#include "genicam/nodes/port.h"
#include "genicam/nodes/register.h"
#include "genicam/nodes/string.h"
#include "genicam/nodes/stringreg.h"
#include "genicam/nodes/swissknife.h"
#include "platform/debug.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace genicam {
namespace {

using Factory = NodePtr (*)(NodeMap&, std::string_view, std::string_view);

template <class T, class... Args> NodePtr make(NodeMap& m, Args... args) {
    static_assert(alignof(T) <= 16, "the arena aligns to 16 bytes at most");
    void* memory = m.Store().Allocate(sizeof(T), alignof(T));
    return NodePtr(new (memory) T(m, args...));
}

// Node kind to factory, in the order of NodeKind. Elements of the old schema that carry no
// behaviour here (ConfRom, TextDesc, IntKey, AdvFeatureLock, SmartFeature) become plain nodes,
// so references resolve; a StructReg makes no node of its own (its entries do).
constexpr Factory kFactories[] = {
    make<Node>,              // Node
    make<CategoryNode>,      // Category
    make<IntegerNode>,       // Integer
    make<IntRegNode>,        // IntReg
    make<MaskedIntRegNode>,  // MaskedIntReg
    nullptr,                 // StructReg
    make<FloatNode>,         // Float
    make<FloatRegNode>,      // FloatReg
    make<ConverterNode>,     // Converter
    make<IntConverterNode>,  // IntConverter
    make<SwissKnifeNode>,    // SwissKnife
    make<IntSwissKnifeNode>, // IntSwissKnife
    make<BooleanNode>,       // Boolean
    make<CommandNode>,       // Command
    make<EnumerationNode>,   // Enumeration
    make<EnumEntryNode>,     // EnumEntry
    make<StringNode>,        // String
    make<StringRegNode>,     // StringReg
    make<RegisterNode>,      // Register
    make<PortNode>,          // Port
    make<Node>,              // ConfRom
    make<Node>,              // TextDesc
    make<Node>,              // IntKey
    make<Node>,              // AdvFeatureLock
    make<Node>,              // SmartFeature
    make<MaskedIntRegNode>,  // StructEntry
};
static_assert(std::size(kFactories) == size_t(NodeKind::None));

// Names defined twice: the first definition wins, and the debug output says so once per
// repeat, naming both element kinds and lines (a hostile file gets a bounded number of texts).
class Duplicates {
public:
    Duplicates(const std::vector<XmlNodeDesc>& descs, const std::vector<Node*>& created)
        : descs_(descs), created_(created) {}

    void Report(const Node* first, size_t repeat) {
        if (++count_ > kMaxReports) return;
        // Indexed up to the repeat on demand: most files have no repeats.
        for (; indexed_ < repeat; ++indexed_)
            if (created_[indexed_]) firstDesc_.emplace(created_[indexed_], indexed_);
        const XmlNodeDesc& again = descs_[repeat];
        std::string text = "GenICam description: node '" + std::string(again.name) + "' ";
        if (auto it = firstDesc_.find(first); it != firstDesc_.end()) {
            const XmlNodeDesc& d = descs_[it->second];
            text += "(" + std::string(d.kind) + ", line " + std::to_string(d.line) + ") ";
        }
        text += "is defined again as " + std::string(again.kind) + " (line " +
                std::to_string(again.line) + "); the first definition is used\n";
        platform::DebugOutput(text);
    }

    void Finish() const {
        if (count_ > kMaxReports) {
            platform::DebugOutput("GenICam description: " + std::to_string(count_ - kMaxReports) +
                                  " more repeated node names\n");
        }
    }

private:
    static constexpr size_t kMaxReports = 32;
    const std::vector<XmlNodeDesc>& descs_;
    const std::vector<Node*>& created_;
    std::unordered_map<const Node*, size_t> firstDesc_;
    size_t indexed_ = 0;
    size_t count_ = 0;
};

} // namespace

NodePtr CreateNode(NodeKind kind, NodeMap& map, std::string_view name, std::string_view nameSpace) {
    if (kind >= NodeKind::None) return nullptr;
    const Factory f = kFactories[size_t(kind)];
    return f ? f(map, name, nameSpace) : nullptr;
}

bool ParseInt64(std::string_view text, int64_t& out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t u = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), u, base);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    // Hex constants may use all 64 bits; decimal ones must fit the signed range.
    if (base == 10 && u > (negative ? uint64_t(1) << 63 : uint64_t(INT64_MAX))) return false;
    out = static_cast<int64_t>(negative ? uint64_t(0) - u : u);
    return true;
}

bool ParseDouble(std::string_view text, double& out) {
    int64_t i;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (!ParseInt64(text, i)) return false;
        out = static_cast<double>(i);
        return true;
    }
    if (text.empty() || text.size() > 64) return false;
    std::string s(text);
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && !s.empty();
}

int64_t Builder::Int(const Node* owner, const XmlProperty& p) const {
    int64_t v;
    if (!ParseInt64(p.text, v)) {
        throw PropertyException("Node '" + owner->GetName() + "': <" + std::string(p.tag) +
                                    "> value '" + std::string(p.text.substr(0, 64)) +
                                    "' is not an integer (line " + std::to_string(p.line) + ")",
                                "genicam", static_cast<unsigned>(p.line));
    }
    return v;
}

double Builder::Float(const Node* owner, const XmlProperty& p) const {
    double v;
    if (!ParseDouble(p.text, v)) {
        throw PropertyException("Node '" + owner->GetName() + "': <" + std::string(p.tag) +
                                    "> value '" + std::string(p.text.substr(0, 64)) +
                                    "' is not a number (line " + std::to_string(p.line) + ")",
                                "genicam", static_cast<unsigned>(p.line));
    }
    return v;
}

Node* Builder::Ref(Node* owner, std::string_view name, Link kind) {
    Node* target = map_.Find(name);
    if (!target) {
        if (kind == Link::Feature || kind == Link::Selected || kind == Link::Invalidator) {
            return nullptr;
        }
        std::string key(name);
        auto it = missing_.find(key);
        if (it == missing_.end()) {
            NodePtr node = make<MissingNode>(map_, name, std::string_view(owner->GetName()));
            it = missing_.emplace(key, node.get()).first;
            map_.Add(std::move(node), false);
        }
        target = it->second;
    }
    Connect(owner, target, kind);
    return target;
}

Node* Builder::Ref(Node* owner, const XmlProperty& p, Link kind) {
    if (p.node >= 0 && static_cast<size_t>(p.node) < created_.size() && created_[p.node]) {
        Node* target = created_[static_cast<size_t>(p.node)];
        Connect(owner, target, kind);
        return target;
    }
    return Ref(owner, p.text, kind);
}

FormulaCode Builder::Keep(const Formula& formula) {
    const FormulaCode code = formula.Code();
    const std::string_view bytes(static_cast<const char*>(code.Data()), code.Size());
    if (auto it = programs_.find(bytes); it != programs_.end()) return it->second;
    void* copy = map_.Store().Allocate(bytes.size(), 8);
    std::memcpy(copy, bytes.data(), bytes.size());
    const FormulaCode kept = FormulaCode::At(copy);
    programs_.emplace(std::string_view(static_cast<const char*>(copy), bytes.size()), kept);
    return kept;
}

void Builder::Connect(Node* owner, Node* target, Link kind) {
    switch (kind) {
    case Link::Value:
        owner->AddReadingChild(target, true);
        break;
    case Link::Reading:
        owner->AddReadingChild(target, false);
        break;
    case Link::Access:
        target->AddDependent(owner);
        break;
    case Link::Invalidator:
        target->AddDependent(owner);
        break;
    case Link::Feature:
        owner->AddFeatureChild(target);
        break;
    case Link::Selected:
        owner->AddSelected(target);
        break;
    }
}

void Builder::Build(const XmlDescription& description) {
    const auto& descs = description.Nodes();
    created_.assign(descs.size(), nullptr);
    std::vector<Node*>& created = created_;
    // Pass 1: every node exists and has its name, so references resolve in one pass below.
    Duplicates duplicates(descs, created);
    for (size_t i = 0; i < descs.size(); ++i) {
        const XmlNodeDesc& d = descs[i];
        NodePtr node = CreateNode(d.kindId, map_, d.name, d.nameSpace);
        if (!node) continue;
        // A repeated name keeps its first definition; later ones are configured but unnamed.
        const Node* first = map_.Find(d.name);
        const bool fresh = first == nullptr;
        if (!fresh) duplicates.Report(first, i);
        created[i] = node.get();
        if (d.kindId == NodeKind::Port && fresh) map_.AddPort(static_cast<PortNode*>(node.get()));
        map_.Add(std::move(node), fresh);
    }
    // Pass 2: elements. Pass 3: formulas and other work that needs every link in place.
    for (size_t i = 0; i < descs.size(); ++i) {
        if (!created[i]) continue;
        for (const XmlProperty& p : descs[i].props)
            created[i]->Configure(p, *this);
    }
    for (Node* n : created) {
        if (n) n->Finalize(*this);
    }
    for (Node* n : created) {
        if (n) n->Compact(map_.Store());
    }
    map_.Compact();
    duplicates.Finish();
}

} // namespace genicam
