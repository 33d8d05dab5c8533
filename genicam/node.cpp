#include "genicam/node.h"

#include "genicam/builder.h"
#include "genicam/nodemap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace genicam {
namespace {

// Marks a node busy for the time of one evaluation: a second entry is a reference cycle.
class Guard {
public:
    Guard(Node& node, NodeMap& map, bool& busy) : map_(map), busy_(busy) {
        if (busy_) node.Fail<LogicalErrorException>("reference cycle in the description");
        if (map_.depth >= NodeMap::kMaxDepth) {
            node.Fail<LogicalErrorException>("references nested deeper than " +
                                             std::to_string(NodeMap::kMaxDepth) + " levels");
        }
        busy_ = true;
        ++map_.depth;
    }
    ~Guard() {
        busy_ = false;
        --map_.depth;
    }

private:
    NodeMap& map_;
    bool& busy_;
};

int64_t roundToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return std::llround(d);
}

EAccessMode parseAccess(std::string_view t) {
    if (t == "RO") return RO;
    if (t == "WO") return WO;
    if (t == "RW") return RW;
    if (t == "NA") return NA;
    if (t == "NI") return NI;
    return _UndefinedAccesMode;
}

} // namespace

Node::Node(NodeMap& map, std::string_view name, std::string_view nameSpace)
    : map_(map), name_(name), customNameSpace_(nameSpace != "Standard") {}

Node::~Node() = default;

const std::string& Node::Empty() {
    static const std::string empty;
    return empty;
}

const NodeList& Node::EmptyList() {
    static const NodeList empty;
    return empty;
}

Node::Texts& Node::texts() {
    if (!texts_) texts_ = new (map_.Store().Allocate(sizeof(Texts), alignof(Texts))) Texts;
    return *texts_;
}

Node::Extras& Node::extras() const {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

Node::AccessLinks& Node::accessLinks() {
    if (!access_) {
        void* p = map_.Store().Allocate(sizeof(AccessLinks), alignof(AccessLinks));
        access_ = new (p) AccessLinks;
    }
    return *access_;
}

NodeList& Node::children() {
    if (!children_) children_ = &map_.NewList();
    return *children_;
}

void Node::SetUnit(std::string_view unit) {
    texts().unit = map_.Intern(unit);
}

const NodeList& Node::GetParents() const {
    NodeMap::Operation op(map_);
    Extras& x = extras();
    if (!x.parentsKnown) {
        // The reading parents are the dependents that list this node among their children.
        for (uint32_t index : Dependents()) {
            Node* d = map_.At(index);
            if (!d->children_) continue;
            const auto& c = *d->children_;
            if (std::find(c.begin(), c.end(), this) != c.end() &&
                std::find(x.parents.begin(), x.parents.end(), d) == x.parents.end()) {
                x.parents.push_back(d);
            }
        }
        x.parentsKnown = true;
    }
    return x.parents;
}

bool Node::IsSelector() const {
    NodeMap::Operation op(map_);
    return extras_ && !extras_->selected.empty();
}

const NodeList& Node::GetSelectedFeatures() const {
    NodeMap::Operation op(map_);
    return extras_ ? extras_->selected : EmptyList();
}

const NodeList& Node::GetSelectingFeatures() const {
    NodeMap::Operation op(map_);
    return extras_ ? extras_->selecting : EmptyList();
}

const std::string& Node::GetNameSpace() const {
    static const std::string standard = "Standard", custom = "Custom";
    return customNameSpace_ ? custom : standard;
}

INodeMap* Node::GetNodeMap() const {
    return &map_;
}

EAccessMode Node::GetAccessMode() const {
    NodeMap::Operation op(map_);
    try {
        return const_cast<Node*>(this)->Access();
    } catch (const GenericException&) {
        return NA;
    }
}

EAccessMode Node::Access() {
    if (accessCache_ != _UndefinedAccesMode) return static_cast<EAccessMode>(accessCache_);
    if (accessBusy_) Fail<LogicalErrorException>("reference cycle in the access mode");
    Guard guard(*this, map_, accessBusy_);
    EAccessMode mode;
    static const AccessLinks none;
    const AccessLinks& links = access_ ? *access_ : none;
    if (links.isImplemented && links.isImplemented->ReadInt() == 0) {
        mode = NI;
    } else {
        mode = BaseAccess();
        if (mode != NI && links.isAvailable && links.isAvailable->ReadInt() == 0) mode = NA;
        if (links.isLocked && (mode == RW || mode == WO) && links.isLocked->ReadInt() != 0) {
            mode = mode == RW ? RO : NA;
        }
        if (imposed_ == RO && (mode == RW || mode == WO)) mode = mode == RW ? RO : NA;
        if (imposed_ == WO && (mode == RW || mode == RO)) mode = mode == RW ? WO : NA;
    }
    if (AccessCachable()) accessCache_ = mode;
    return mode;
}

bool Node::AccessCachable() {
    if (access_) {
        if (access_->isImplemented && access_->isImplemented->Volatile()) return false;
        if (access_->isAvailable && access_->isAvailable->Volatile()) return false;
        if (access_->isLocked && access_->isLocked->Volatile()) return false;
    }
    return !Volatile();
}

bool Node::Volatile() {
    if (volatile_ >= 0) return volatile_ != 0;
    // A cycle or a chain too deep to follow: not known to be stable, so never cache.
    if (volatileBusy_ || map_.depth >= NodeMap::kMaxDepth) return true;
    bool result = OwnVolatile();
    if (!result) {
        volatileBusy_ = true;
        ++map_.depth;
        for (INode* child : GetChildren()) {
            auto* c = dynamic_cast<Node*>(child);
            if (c && c->Volatile()) {
                result = true;
                break;
            }
        }
        --map_.depth;
        volatileBusy_ = false;
    }
    volatile_ = result ? 1 : 0;
    return result;
}

void Node::CheckReadable() {
    EAccessMode m = Access();
    if (!IsReadable(m)) {
        Fail<AccessException>(std::string("is not readable (access mode ") + AccessModeName(m) +
                              ")");
    }
}

void Node::CheckWritable() {
    EAccessMode m = Access();
    if (!IsWritable(m)) {
        Fail<AccessException>(std::string("is not writable (access mode ") + AccessModeName(m) +
                              ")");
    }
}

int64_t Node::ReadInt(bool verify, bool ignoreCache) {
    Guard guard(*this, map_, busy_);
    return DoReadInt(verify, ignoreCache);
}
void Node::WriteInt(int64_t value, bool verify) {
    Guard guard(*this, map_, busy_);
    DoWriteInt(value, verify);
}
double Node::ReadFloat(bool verify, bool ignoreCache) {
    Guard guard(*this, map_, busy_);
    return DoReadFloat(verify, ignoreCache);
}
void Node::WriteFloat(double value, bool verify) {
    Guard guard(*this, map_, busy_);
    DoWriteFloat(value, verify);
}
int64_t Node::ReadIntMin() {
    Guard guard(*this, map_, busy_);
    return DoIntMin();
}
int64_t Node::ReadIntMax() {
    Guard guard(*this, map_, busy_);
    return DoIntMax();
}
int64_t Node::ReadIntInc() {
    Guard guard(*this, map_, busy_);
    return DoIntInc();
}
double Node::ReadFloatMin() {
    Guard guard(*this, map_, busy_);
    return DoFloatMin();
}
double Node::ReadFloatMax() {
    Guard guard(*this, map_, busy_);
    return DoFloatMax();
}

std::string Node::ReadString(bool verify, bool ignoreCache) {
    Guard guard(*this, map_, busy_);
    return DoReadString(verify, ignoreCache);
}
void Node::WriteString(const std::string& value, bool verify) {
    Guard guard(*this, map_, busy_);
    DoWriteString(value, verify);
}
int64_t Node::ReadStringMaxLength() {
    Guard guard(*this, map_, busy_);
    return DoStringMaxLength();
}

std::string Node::DoReadString(bool, bool) {
    Fail<LogicalErrorException>("has no text value");
}
void Node::DoWriteString(const std::string&, bool) {
    Fail<LogicalErrorException>("has no text value");
}
int64_t Node::DoStringMaxLength() {
    Fail<LogicalErrorException>("has no text value");
}

int64_t Node::DoReadInt(bool, bool) {
    Fail<LogicalErrorException>("has no integer value");
}
void Node::DoWriteInt(int64_t, bool) {
    Fail<LogicalErrorException>("has no integer value");
}
double Node::DoReadFloat(bool verify, bool ignoreCache) {
    return static_cast<double>(DoReadInt(verify, ignoreCache));
}
void Node::DoWriteFloat(double value, bool verify) {
    DoWriteInt(roundToInt(value), verify);
}
int64_t Node::DoIntMin() {
    return std::numeric_limits<int64_t>::min();
}
int64_t Node::DoIntMax() {
    return std::numeric_limits<int64_t>::max();
}
int64_t Node::DoIntInc() {
    return 1;
}
double Node::DoFloatMin() {
    return std::numeric_limits<double>::lowest();
}
double Node::DoFloatMax() {
    return std::numeric_limits<double>::max();
}

bool Node::Configure(const XmlProperty& p, Builder& b) {
    const std::string_view t = p.tag;
    if (t == "ToolTip")
        texts().toolTip = map_.Intern(p.text);
    else if (t == "Description")
        texts().description = map_.Intern(p.text);
    else if (t == "DisplayName") {
        if (p.text != name_)
            texts().displayName = map_.Intern(p.text);
        else if (texts_)
            texts_->displayName = nullptr;
    } else if (t == "Visibility") {
        if (p.text == "Beginner")
            visibility_ = Beginner;
        else if (p.text == "Expert")
            visibility_ = Expert;
        else if (p.text == "Guru")
            visibility_ = Guru;
        else if (p.text == "Invisible")
            visibility_ = Invisible;
        else
            throw PropertyException("Node '" + name_ + "': unknown Visibility '" +
                                        std::string(p.text) + "'",
                                    "genicam", p.line);
    } else if (t == "ImposedAccessMode") {
        EAccessMode m = parseAccess(p.text);
        if (m == _UndefinedAccesMode) {
            throw PropertyException("Node '" + name_ + "': unknown ImposedAccessMode '" +
                                        std::string(p.text) + "'",
                                    "genicam", p.line);
        }
        imposed_ = m;
    } else if (t == "pIsImplemented")
        accessLinks().isImplemented = b.Ref(this, p.text, Link::Access);
    else if (t == "pIsAvailable")
        accessLinks().isAvailable = b.Ref(this, p.text, Link::Access);
    else if (t == "pIsLocked")
        accessLinks().isLocked = b.Ref(this, p.text, Link::Access);
    else if (t == "pInvalidator")
        b.Ref(this, p.text, Link::Invalidator);
    else if (t == "pSelected")
        b.Ref(this, p.text, Link::Selected);
    else if (t == "PollingTime") {
        const int64_t ms = b.Int(this, p);
        extras().pollingTime = ms;
        if (ms > 0) map_.AddPolled(this, ms);
    } else if (t == "Streamable")
        streamable_ = p.text == "Yes";
    else
        return false;
    return true;
}

void Node::Finalize(Builder&) {}

void Node::Compact(Arena&) {
    if (children_) children_->shrink_to_fit();
}

void Node::AddReadingChild(Node* child, bool first) {
    NodeList& c = children();
    if (first)
        c.insert(c.begin(), child);
    else
        c.push_back(child);
    child->AddDependent(this);
}

void Node::AddDependent(Node* dependent) {
    // Repeats are harmless (the change walk marks what it visited) and checking for them
    // would make building quadratic in the number of dependents.
    if (dependent != this) map_.AddEdge(this, dependent);
}

void Node::AddSelected(Node* selected) {
    extras().selected.push_back(selected);
    selected->extras().selecting.push_back(this);
}

void Node::InvalidateNode() {
    NodeMap::Operation op(map_);
    map_.Changed(this, true);
}

CallbackHandle Node::RegisterCallback(NodeCallback callback) {
    NodeMap::Operation op(map_);
    CallbackHandle h = map_.NextHandle();
    extras().callbacks.push_back({h, std::move(callback)});
    return h;
}

bool Node::DeregisterCallback(CallbackHandle handle) {
    NodeMap::Operation op(map_);
    if (!extras_) return false;
    auto& callbacks_ = extras_->callbacks;
    for (auto& c : callbacks_) {
        if (c.handle == handle && handle != 0) {
            // While firing, entries are emptied rather than erased (FireCallbacks compacts).
            c.handle = 0;
            c.fn = nullptr;
            if (!firing_) {
                callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                                [](const Callback& x) { return !x.fn; }),
                                 callbacks_.end());
            }
            return true;
        }
    }
    return false;
}

void Node::FireCallbacks() {
    auto& callbacks_ = extras_->callbacks;
    firing_ = true;
    for (size_t i = 0; i < callbacks_.size(); ++i) {
        if (!callbacks_[i].fn) continue;
        NodeCallback fn = callbacks_[i].fn; // the entry may go while it runs
        try {
            fn(this);
        } catch (...) {
            // A callback's failure must not undo the change that fired it.
        }
    }
    firing_ = false;
    callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                    [](const Callback& c) { return !c.fn; }),
                     callbacks_.end());
}

MissingNode::MissingNode(NodeMap& map, std::string_view name, std::string_view referrer)
    : Node(map, name, "Custom"), referrer_(referrer) {}

void MissingNode::Missing() const {
    Throw<LogicalErrorException>("Node '" + referrer_ + "' refers to '" + name_ +
                                 "', which the description does not define");
}
int64_t MissingNode::DoReadInt(bool, bool) {
    Missing();
}
double MissingNode::DoReadFloat(bool, bool) {
    Missing();
}
void MissingNode::DoWriteInt(int64_t, bool) {
    Missing();
}
void MissingNode::DoWriteFloat(double, bool) {
    Missing();
}
std::string MissingNode::DoReadString(bool, bool) {
    Missing();
}
void MissingNode::DoWriteString(const std::string&, bool) {
    Missing();
}

} // namespace genicam
