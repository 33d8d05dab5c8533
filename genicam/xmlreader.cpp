/*
 * Reads the XML text of a device description in one forward pass into two flat arrays, one of
 * nodes and one of their properties. Parse checks the prolog and root and then lets ReadContainer,
 * ReadStructReg and ReadNode call each other down the tree, all moving the same Scanner. While a
 * node is open its properties wait on the stack pending_, and when it closes they move to props_
 * as one unbroken run. Texts are views into the input or, where they had to be changed, into
 * Store, so both must outlive whatever uses those views. Malformed input and exceeded limits end
 * the parse with an exception.
 */
#include "genicam/xmlreader.h"

#include "genicam/exceptions.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace genicam {
namespace {

// This bound also keeps the line counter and the node indexes, which are plain int, far from
// overflow.
constexpr size_t kMaxTextBytes = size_t(256) << 20;
constexpr size_t kMaxNodes = 2'000'000;
// Groups and nested nodes draw on the same count: a node inside two groups starts at depth 3, and
// each node inside it adds one.
constexpr int kMaxGroupDepth = 64;
// Elements of any kind; deeper documents are not descriptions, and the bound keeps the
// recursion of the reader small.
constexpr int kMaxElementDepth = 100;
// Attributes of one element; repeats are found by comparing with the earlier ones.
constexpr size_t kMaxAttributes = 256;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes from 0x80 up are accepted unchecked, so names may hold any non-ASCII UTF-8 character. The
// cast matters because plain char can be signed, which would make those bytes negative.
bool isNameStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar(char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

std::string_view trim(std::string_view v) {
    size_t b = 0;
    while (b < v.size() && isSpace(v[b]))
        ++b;
    size_t e = v.size();
    while (e > b && isSpace(v[e - 1]))
        --e;
    return v.substr(b, e - b);
}

bool allSpace(const char* b, const char* e) {
    for (; b < e; ++b)
        if (!isSpace(*b)) return false;
    return true;
}

// Writes code point `c` as UTF-8; the number of bytes.
size_t putUtf8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // For example 0x20AC gives E2 82 AC: the top four bits are 2, the middle six 0x02 and the low
    // six 0x2C.
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The reference at `in` ("&amp;", "&#65;", "&#x41;"), decoded into `out`: the bytes consumed
// from `in` (0 when it is no reference we know; the '&' then stands for itself).
size_t entity(std::string_view in, char* out, size_t& written) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
    };
    for (const auto& [name, c] : kNamed) {
        if (in.starts_with(name)) {
            out[0] = c;
            written = 1;
            return name.size();
        }
    }
    // The shortest numeric reference, such as "&#9;", has four characters, so this test also makes
    // reading in[2] valid.
    if (in.size() < 4 || in[1] != '#') return 0;
    size_t i = 2;
    const bool hex = in[2] == 'x';
    if (hex) ++i;
    uint32_t code = 0;
    const size_t digits = i;
    for (; i < in.size() && in[i] != ';'; ++i) {
        const char c = in[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            return 0;
        code = code * (hex ? 16 : 10) + d;
        // Checking after each digit keeps code small enough that the next multiplication by 16
        // cannot overflow 32 bits.
        if (code > 0x10FFFF) return 0;
    }
    // Refuses a reference without digits, one without ';' in the given text, and code point 0, so
    // "&#0;" stays in the text as written.
    if (i == digits || i == in.size() || code == 0) return 0;
    written = putUtf8(code, out);
    return i + 1;
}

// Element names that make a node, in the order of NodeKind.
constexpr std::string_view kNodeElements[] = {
    "Node",         "Category",    "Integer",     "IntReg",       "MaskedIntReg", "StructReg",
    "Float",        "FloatReg",    "Converter",   "IntConverter", "SwissKnife",   "IntSwissKnife",
    "Boolean",      "Command",     "Enumeration", "EnumEntry",    "String",       "StringReg",
    "Register",     "Port",        "ConfRom",     "TextDesc",     "IntKey",       "AdvFeatureLock",
    "SmartFeature", "StructEntry",
};
// This proves only that the counts agree. NodeKindOf uses the enum value as index, so a new kind
// must also stand at the same position in both lists.
static_assert(std::size(kNodeElements) == size_t(NodeKind::None));

} // namespace

// The length bounds are those of the shortest and longest table entries, "Node" with 4 and
// "AdvFeatureLock" with 14. A new element name must fit them and be listed under its first letter
// below, or it is reported as None despite being in the table.
NodeKind NodeKindOf(std::string_view name) {
    // Told apart by the first letter first: most elements of a description are properties.
    if (name.size() < 4 || name.size() > 14) return NodeKind::None;
    auto among = [&](std::initializer_list<NodeKind> kinds) {
        for (NodeKind k : kinds)
            if (kNodeElements[size_t(k)] == name) return k;
        return NodeKind::None;
    };
    using K = NodeKind;
    switch (name[0]) {
    case 'A':
        return among({K::AdvFeatureLock});
    case 'B':
        return among({K::Boolean});
    case 'C':
        return among({K::Category, K::Command, K::Converter, K::ConfRom});
    case 'E':
        return among({K::Enumeration, K::EnumEntry});
    case 'F':
        return among({K::Float, K::FloatReg});
    case 'I':
        return among({K::Integer, K::IntReg, K::IntConverter, K::IntSwissKnife, K::IntKey});
    case 'M':
        return among({K::MaskedIntReg});
    case 'N':
        return among({K::Node});
    case 'P':
        return among({K::Port});
    case 'R':
        return among({K::Register});
    case 'S':
        return among({K::StructReg, K::SwissKnife, K::String, K::StringReg, K::SmartFeature,
                      K::StructEntry});
    case 'T':
        return among({K::TextDesc});
    default:
        return K::None;
    }
}

bool IsNodeElement(std::string_view name) {
    return NodeKindOf(name) != NodeKind::None;
}

// Texts the reader makes: decoded ones and names. Blocks never move, so views stay valid.
class XmlDescription::Store {
public:
    // Room for `n` bytes; Commit() tells how many were used.
    char* Reserve(size_t n) {
        // What is left of the current block is given up when it is too small, and a request above
        // kBlock gets a block of exactly its own size. The position does not advance here, so a
        // second Reserve before Commit returns the same bytes.
        if (n > left_) {
            const size_t size = std::max(n, kBlock);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            cur_ = blocks_.back().get();
            left_ = size;
        }
        return cur_;
    }
    // The caller must not commit more than it reserved, because left_ is unsigned and would wrap
    // around.
    std::string_view Commit(size_t used) {
        std::string_view kept(cur_, used);
        cur_ += used;
        left_ -= used;
        return kept;
    }
    std::string_view Keep(std::initializer_list<std::string_view> parts) {
        // The sizes are added up first so that the joined parts lie in one block and can be
        // returned as a single view.
        size_t n = 0;
        for (std::string_view s : parts)
            n += s.size();
        char* out = Reserve(n);
        size_t at = 0;
        for (std::string_view s : parts) {
            // An empty view may carry a null pointer, which memcpy does not allow even for zero
            // bytes.
            if (!s.empty()) std::memcpy(out + at, s.data(), s.size());
            at += s.size();
        }
        return Commit(n);
    }
    // `raw` with line ends as "\n" and, for text and attribute values, references decoded.
    std::string_view Decode(std::string_view raw, bool references) {
        const auto special = [&](char c) { return c == '\r' || (references && c == '&'); };
        // Most text needs no change and comes back as the same view into the input, without a
        // copy.
        if (std::none_of(raw.begin(), raw.end(), special)) return raw;
        // The raw size is always enough, since a reference is longer than the bytes it stands for:
        // "&#x800;" takes seven characters and yields three bytes.
        char* out = Reserve(raw.size());
        size_t n = 0;
        for (size_t i = 0; i < raw.size();) {
            const char c = raw[i];
            if (c == '\r') {
                out[n++] = '\n';
                // "\r\n" becomes one line break and a lone '\r' becomes one too, so "a\r\r\nb"
                // decodes with two.
                i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
            } else if (c == '&' && references) {
                size_t written = 0;
                // Only 16 characters are looked at, which keeps the search for ';' short after a
                // stray '&'. A longer reference, for instance one padded with many zeros, stays as
                // literal text.
                const size_t used = entity(raw.substr(i, 16), out + n, written);
                if (used) {
                    n += written;
                    i += used;
                } else {
                    out[n++] = c;
                    ++i;
                }
            } else {
                out[n++] = c;
                ++i;
            }
        }
        return Commit(n);
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cur_ = nullptr;
    size_t left_ = 0;
};

// The position in the text, with the markup that every element shares.
struct XmlDescription::Scanner {
    struct Attr {
        std::string_view name, raw;
    };

    Scanner(std::string_view text, Store& s)
        : p(text.data()), end(text.data() + text.size()), store(s) {}

    const char* p;
    const char* end;
    Store& store;
    // Must move together with p: code that steps over text which may hold line breaks has to count
    // them through Lines or SkipSpace, or later error messages and generated node names carry a
    // wrong line.
    int line = 1;
    int open = 0;            // elements open around p
    std::vector<Attr> attrs; // of the last start tag read

    [[noreturn]] void Fail(const std::string& what) const {
        Throw<InvalidArgumentException>("Malformed GenICam description: " + what + " (line " +
                                        std::to_string(line) + ")");
    }
    bool At(std::string_view s) const {
        return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
    }
    void Lines(const char* from, const char* to) {
        line += static_cast<int>(std::count(from, to, '\n'));
    }
    void SkipSpace() {
        for (; p < end && isSpace(*p); ++p)
            if (*p == '\n') ++line;
    }
    // Moves past `terminator`; false (and p unchanged) when the text does not hold it.
    bool SkipPast(std::string_view terminator) {
        const std::string_view rest(p, static_cast<size_t>(end - p));
        const size_t at = rest.find(terminator);
        if (at == std::string_view::npos) return false;
        // The terminator itself is not counted, which is right as long as the ones passed in hold
        // no line break.
        Lines(p, p + at);
        p += at + terminator.size();
        return true;
    }
    // The result is a view into the input, and `what` is used only for the error text. A name
    // cannot contain a line break, so the line count stays as it is.
    std::string_view Name(const char* what) {
        if (p >= end || !isNameStart(*p)) Fail(std::string("expected ") + what);
        const char* b = p++;
        while (p < end && isNameChar(*p))
            ++p;
        return {b, static_cast<size_t>(p - b)};
    }
    // Comments, processing instructions and declarations (<!DOCTYPE ...>, with an internal
    // subset in brackets) at p; false when p is at none of them.
    bool SkipMarkup() {
        if (At("<!--")) {
            p += 4;
            if (!SkipPast("-->")) Fail("comment not closed");
        } else if (At("<![CDATA[")) {
            // CDATA also starts with "<!", so it has to be ruled out before the declaration
            // branch. It is content, and Content reads it itself.
            return false;
        } else if (At("<?")) {
            p += 2;
            if (!SkipPast("?>")) Fail("processing instruction not closed");
        } else if (At("<!")) {
            const char* q = p + 2;
            while (q < end && *q != '>' && *q != '[')
                ++q;
            // Declarations in the internal subset have their own '>' characters, so the search for
            // the closing one starts again after the ']'.
            if (q < end && *q == '[') {
                Lines(p, q);
                p = q;
                if (!SkipPast("]")) Fail("declaration not closed");
                q = p;
                while (q < end && *q != '>')
                    ++q;
            }
            if (q >= end) Fail("declaration not closed");
            Lines(p, q);
            p = q + 1;
        } else {
            return false;
        }
        return true;
    }
    // The attributes of a start tag whose name was just read, up to its '>'. True for an
    // empty element ("/>").
    bool Attributes() {
        // There is one list for the whole scanner, and the next start tag overwrites it. Callers
        // must therefore fetch the values they need before they read the element's content.
        attrs.clear();
        for (;;) {
            const char* before = p;
            SkipSpace();
            if (p >= end) Fail("start tag not closed");
            if (*p == '>') {
                ++p;
                return false;
            }
            if (*p == '/') {
                if (p + 1 < end && p[1] == '>') {
                    p += 2;
                    return true;
                }
                Fail("expected '>' after '/'");
            }
            // If SkipSpace did not move, the attribute touches what precedes it, as in a="1"b="2".
            // The '>' and "/>" cases come first because they need no space.
            if (p == before) Fail("expected a space before an attribute");
            const std::string_view name = Name("an attribute name");
            SkipSpace();
            if (p >= end || *p != '=')
                Fail("expected '=' after attribute '" + std::string(name) + "'");
            ++p;
            SkipSpace();
            if (p >= end || (*p != '"' && *p != '\'')) {
                Fail("the value of attribute '" + std::string(name) + "' is not quoted");
            }
            const char quote = *p++;
            // The search is for the same quote that opened the value, so the other kind of quote
            // and '>' may appear inside it.
            const auto* close = static_cast<const char*>(std::memchr(p, quote, size_t(end - p)));
            if (!close) Fail("the value of attribute '" + std::string(name) + "' is not closed");
            for (const Attr& a : attrs)
                if (a.name == name) Fail("attribute '" + std::string(name) + "' given twice");
            if (attrs.size() >= kMaxAttributes) Fail("more than 256 attributes on one element");
            // Values are stored undecoded, so that the cost of decoding falls only on attributes
            // that are asked for.
            attrs.push_back({name, {p, static_cast<size_t>(close - p)}});
            Lines(p, close);
            p = close + 1;
        }
    }
    // The decoded value of attribute `name` of the last start tag ("" when absent).
    std::string_view Attribute(std::string_view name) const {
        for (const Attr& a : attrs)
            if (a.name == name) return store.Decode(a.raw, true);
        return {};
    }
    // The content of element `name` after its start tag, through its end tag. Each child
    // element goes to child(name, line) with p just past its name; the child reads its start
    // tag and content. The first text or CDATA section goes to *text (trimmed) when text is
    // given; text that is only white space is no text.
    template <class Child>
    void Content(std::string_view name, std::string_view* text, Child&& child) {
        bool haveText = false;
        // Lowered again only at the matching end tag; an error on the way throws, and the scanner
        // is not used further.
        ++open;
        for (;;) {
            const auto* lt = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
            if (!lt) {
                Lines(p, end);
                p = end;
                Fail("element '" + std::string(name) + "' not closed");
            }
            // Only the first piece counts: "12<!-- x -->34" yields "12". The blank test looks at
            // the raw characters, so "&#32;" does count as text, although trimming after decoding
            // then leaves it empty.
            if (text && !haveText && lt > p && !allSpace(p, lt)) {
                *text = trim(store.Decode({p, static_cast<size_t>(lt - p)}, true));
                haveText = true;
            }
            // Text that is not kept still has to be counted for its line breaks.
            Lines(p, lt);
            p = lt;
            if (At("</")) {
                p += 2;
                const std::string_view closing = Name("an element name after '</'");
                if (closing != name) {
                    Fail("</" + std::string(closing) + "> closes element '" + std::string(name) +
                         "'");
                }
                SkipSpace();
                if (p >= end || *p != '>')
                    Fail("end tag of '" + std::string(name) + "' not closed");
                ++p;
                --open;
                return;
            }
            if (At("<![CDATA[")) {
                p += 9;
                const char* from = p;
                if (!SkipPast("]]>")) Fail("CDATA section not closed");
                // References are not decoded here, but line ends are still unified. Even an empty
                // section counts as the first text, so "12" following it is ignored. The 3 takes
                // off the "]]>" that SkipPast has already passed.
                if (text && !haveText) {
                    *text = trim(store.Decode({from, static_cast<size_t>(p - 3 - from)}, false));
                    haveText = true;
                }
                continue;
            }
            if (SkipMarkup()) continue;
            ++p;
            // The root is level 1, so an element at level 100 is still read but may have no child
            // elements.
            if (open >= kMaxElementDepth) {
                Fail("elements nested deeper than " + std::to_string(kMaxElementDepth) + " levels");
            }
            const int at = line;
            const std::string_view childName = Name("an element name after '<'");
            // The callback must consume the child through its own end tag or "/>". Otherwise this
            // loop would take the rest of the child for content of `name`.
            child(childName, at);
        }
    }
    // Reads (and checks) an element whose name was just read, keeping nothing.
    void SkipElement(std::string_view name) {
        // An empty element has no end tag, so calling Content for it would swallow what follows.
        // The recursion is held in check by the depth test there.
        if (Attributes()) return;
        Content(name, nullptr, [this](std::string_view child, int) { SkipElement(child); });
    }
    // A property element whose name was just read: its text.
    std::string_view PropertyText(std::string_view name, bool empty) {
        // The caller has already read the start tag and passes the result of Attributes() as
        // `empty`. Child elements of a property are checked for form but leave nothing behind.
        std::string_view text;
        if (!empty)
            Content(name, &text, [this](std::string_view child, int) { SkipElement(child); });
        return text;
    }
};

namespace {

// The attribute that qualifies a property element: <pVariable Name=>, <ValueIndexed Index=>,
// <pIndex Offset=>.
template <class S> std::string_view propAttr(const S& s) {
    // The order of the names is the order of preference, so an element with both Name and Index is
    // qualified by Name.
    for (std::string_view name : {"Name", "Index", "Offset"}) {
        for (const auto& a : s.attrs)
            if (a.name == name) return s.Attribute(name);
    }
    return {};
}

} // namespace

XmlDescription::XmlDescription() = default;
// Defined here, where Store is a complete type, so that the code destroying store_ can be
// generated.
XmlDescription::~XmlDescription() = default;

void XmlDescription::Parse(std::string_view input) {
    if (input.size() > kMaxTextBytes) {
        Throw<OutOfRangeException>("Description of " + std::to_string(input.size()) +
                                   " bytes is larger than the limit of " +
                                   std::to_string(kMaxTextBytes) + " bytes");
    }
    // Everything from the first zero byte on is ignored, so zero padding behind the text does no
    // harm. Input that starts with a zero byte counts as empty.
    if (const size_t nul = input.find('\0'); nul != std::string_view::npos) {
        input = input.substr(0, nul);
    }
    // A parse that threw can leave entries in all three lists, so they are emptied at the start.
    // Replacing the store ends the life of texts it made for an earlier parse.
    nodes_.clear();
    props_.clear();
    pending_.clear();
    store_ = std::make_unique<Store>();
    // Real descriptions hold about one node per 400 bytes and one property per 45.
    nodes_.reserve(input.size() / 256);
    // Both divisors lie below the averages given above to leave some slack: 1 MiB of text reserves
    // 4096 nodes and 32768 properties.
    props_.reserve(input.size() / 32);

    Scanner s(input, *store_);
    // The byte order mark is not white space, so it has to go before SkipSpace or it would be
    // reported as text outside the root.
    if (s.At("\xEF\xBB\xBF")) s.p += 3;
    s.SkipSpace();
    if (s.p == s.end) s.Fail("the document is empty");
    for (;;) {
        s.SkipSpace();
        // Reached when the text holds only comments, processing instructions or declarations;
        // wholly blank text was reported above.
        if (s.p == s.end) {
            Throw<InvalidArgumentException>(
                "Not a GenICam description: the root element is '', expected "
                "'RegisterDescription'");
        }
        if (s.SkipMarkup()) continue;
        if (*s.p != '<') s.Fail("text outside the root element");
        break;
    }
    ++s.p;
    const std::string_view root = s.Name("an element name after '<'");
    if (root != "RegisterDescription") {
        Throw<InvalidArgumentException>("Not a GenICam description: the root element is '" +
                                        std::string(root) + "', expected 'RegisterDescription'");
    }
    // An empty root element is accepted and gives a description without nodes.
    if (!s.Attributes()) ReadContainer(s, root, 0);
    // What follows the root is checked and left out.
    for (;;) {
        s.SkipSpace();
        if (s.p == s.end) break;
        if (s.SkipMarkup()) continue;
        // SkipMarkup leaves CDATA alone, and since it begins with '<' it would otherwise be taken
        // for an element.
        if (*s.p != '<' || s.At("<![CDATA[")) s.Fail("text after the root element");
        ++s.p;
        s.SkipElement(s.Name("an element name after '<'"));
    }

    // The spans can be set only now, because props_ may have moved its storage while growing.
    // Until this point nodes know their properties by offset and count.
    for (XmlNodeDesc& d : nodes_)
        d.props = std::span<const XmlProperty>(props_.data() + d.first, d.count);
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<XmlProperty>().swap(pending_);
}

void XmlDescription::ReadContainer(Scanner& s, std::string_view name, int depth) {
    // Groups leave no trace in the result: their nodes go into the same flat list, and only the
    // depth tells that a group was entered.
    s.Content(name, nullptr, [&](std::string_view kind, int line) {
        if (kind == "Group") {
            if (depth + 1 > kMaxGroupDepth) {
                Throw<OutOfRangeException>("GenICam description: groups nested deeper than " +
                                           std::to_string(kMaxGroupDepth) + " levels (line " +
                                           std::to_string(line) + ")");
            }
            if (!s.Attributes()) ReadContainer(s, kind, depth + 1);
        } else if (kind == "StructReg") {
            // StructReg is a node kind too, so it must be caught before the NodeKindOf test, which
            // would make it one ordinary node instead of one per entry.
            ReadStructReg(s, kind, depth);
        } else if (const NodeKind id = NodeKindOf(kind); id != NodeKind::None) {
            ReadNode(s, kind, id, depth + 1);
        } else {
            // Anything else (Extension, vendor elements) carries no behaviour.
            s.SkipElement(kind);
        }
    });
}

// Every entry becomes a masked register carrying the StructReg's own elements; the entries are
// read once the register's elements are known.
void XmlDescription::ReadStructReg(Scanner& s, std::string_view name, int depth) {
    // What is needed to return the scanner to an entry: p just past the element name, with the
    // line and the number of open elements at that point.
    struct Entry {
        const char* p;
        int line, open;
    };
    std::vector<XmlProperty> shared;
    std::vector<Entry> entries;
    if (!s.Attributes()) {
        s.Content(name, nullptr, [&](std::string_view tag, int line) {
            if (tag == "StructEntry") {
                // The position is saved before SkipElement moves on. The skip checks the entry's
                // form and finds its end, and the real reading follows below.
                entries.push_back({s.p, line, s.open});
                s.SkipElement(tag);
                return;
            }
            if (const NodeKind id = NodeKindOf(tag); id != NodeKind::None) {
                const size_t child = ReadNode(s, tag, id, depth + 1);
                // The inline node is read once, and every entry then refers to that same node as
                // an address term.
                shared.push_back({"pAddress", {}, nodes_[child].name, line, int(child)});
                return;
            }
            const bool empty = s.Attributes();
            // Taken before PropertyText, since a child element inside the property would replace
            // the attribute list.
            const std::string_view a = propAttr(s);
            shared.push_back({tag, a, s.PropertyText(tag, empty), line});
        });
    }
    // Reading the entries moves the scanner back into the register, so the place behind its end
    // tag is remembered for the caller.
    const char* after = s.p;
    const int afterLine = s.line, afterOpen = s.open;
    // Waiting until here lets elements that follow an entry in the text apply to it as well. A
    // register with three elements of its own and two entries gives two nodes, each starting with
    // those three properties; the register itself gets no node.
    for (const Entry& e : entries) {
        s.p = e.p;
        s.line = e.line;
        s.open = e.open;
        ReadNode(s, "StructEntry", NodeKind::StructEntry, depth + 1, shared);
    }
    s.p = after;
    s.line = afterLine;
    s.open = afterOpen;
}

// Entries live in a name space of their own, so that an entry "Gain" of a selector never
// shadows the feature "Gain": the node is "EnumEntry_<Enumeration>_<Name>" and the entry's
// symbolic name stays <Name>.
void XmlDescription::EntryName(XmlNodeDesc& entry, const XmlNodeDesc& enumeration) {
    constexpr std::string_view prefix = "EnumEntry_";
    const std::string_view n = entry.name;
    const size_t full = prefix.size() + enumeration.name.size() + 1;
    // An entry that already bears the full form is left alone. For the enumeration "GainSelector",
    // `full` is 10 + 12 + 1 = 23, so "EnumEntry_GainSelector_All" with 26 characters stays, while
    // "All" is extended to it. The size test comes first because it makes n[full - 1] valid and
    // demands at least one character after the last underscore.
    if (n.size() > full && n.starts_with(prefix) &&
        n.substr(prefix.size(), enumeration.name.size()) == enumeration.name &&
        n[full - 1] == '_') {
        return;
    }
    entry.name = store_->Keep({prefix, enumeration.name, "_", n});
}

size_t XmlDescription::ReadNode(Scanner& s, std::string_view kind, NodeKind id, int depth,
                                std::span<const XmlProperty> inherited) {
    const int line = s.line;
    if (depth > kMaxGroupDepth) {
        Throw<OutOfRangeException>("GenICam description: nodes nested deeper than " +
                                   std::to_string(kMaxGroupDepth) + " levels (line " +
                                   std::to_string(line) + ")");
    }
    if (nodes_.size() >= kMaxNodes) {
        Throw<OutOfRangeException>("GenICam description: more than " + std::to_string(kMaxNodes) +
                                   " nodes");
    }
    // The slot is taken before the children are read, so a parent stands ahead of its inline
    // nodes. An index is kept because reading children can move the storage of nodes_.
    const size_t index = nodes_.size();
    const bool empty = s.Attributes();
    {
        // This reference must not be used once children are read, hence the narrow block.
        XmlNodeDesc& d = nodes_.emplace_back();
        d.kind = kind;
        d.kindId = id;
        d.name = s.Attribute("Name");
        d.nameSpace = s.Attribute("NameSpace");
        d.line = line;
        if (d.name.empty()) {
            const std::string made = "_" + std::string(kind) + "_line" + std::to_string(line) +
                                     "_" + std::to_string(index);
            d.name = store_->Keep({made});
        }
    }
    // An inline node inside a register is an address term; elsewhere a node of its own.
    const bool isRegister = id == NodeKind::IntReg || id == NodeKind::MaskedIntReg ||
                            id == NodeKind::FloatReg || id == NodeKind::StringReg ||
                            id == NodeKind::Register || id == NodeKind::StructEntry;
    // pending_ works as a stack: a nested node pushes above this mark and cuts back to its own
    // mark before it returns, so what lies above the mark at the end belongs to this node.
    const size_t mark = pending_.size();
    // Inherited properties come ahead of the node's own ones.
    pending_.insert(pending_.end(), inherited.begin(), inherited.end());
    if (!empty) {
        s.Content(kind, nullptr, [&](std::string_view tag, int at) {
            const NodeKind t = NodeKindOf(tag);
            if (t == NodeKind::EnumEntry || (t != NodeKind::None && t != NodeKind::StructEntry)) {
                // StructEntry is excluded by the test above and is kept as a property when it
                // appears inside an ordinary node.
                const size_t child = ReadNode(s, tag, t, depth + 1);
                // Renaming has to come before the push below, which records the child's name in
                // the parent's property.
                if (t == NodeKind::EnumEntry) EntryName(nodes_[child], nodes_[index]);
                const std::string_view asTag = t == NodeKind::EnumEntry ? "EnumEntry"
                                               : isRegister             ? "pAddress"
                                                                        : "pInline";
                pending_.push_back({asTag, {}, nodes_[child].name, at, static_cast<int>(child)});
                return;
            }
            const bool propEmpty = s.Attributes();
            const std::string_view a = propAttr(s);
            // The extra "pOffset" property is pushed ahead of the element it came from, so the two
            // stand next to each other in the list.
            if (a.empty()) {
                // <pIndex pOffset="Node">: the offset comes from a node.
                if (std::string_view po = s.Attribute("pOffset"); !po.empty())
                    pending_.push_back({"pOffset", {}, po, at});
            }
            pending_.push_back({tag, a, s.PropertyText(tag, propEmpty), at});
        });
    }
    // Looked up afresh, since nodes_ may have grown in the meantime.
    XmlNodeDesc& d = nodes_[index];
    // Children have already stored their properties, so their runs lie before this one. A node
    // with two properties and an inline child with three gives the child first 0, count 3 and the
    // parent first 3, count 3, the link to the child included.
    d.first = static_cast<uint32_t>(props_.size());
    d.count = static_cast<uint32_t>(pending_.size() - mark);
    props_.insert(props_.end(), pending_.begin() + static_cast<ptrdiff_t>(mark), pending_.end());
    pending_.resize(mark);
    return index;
}

} // namespace genicam
