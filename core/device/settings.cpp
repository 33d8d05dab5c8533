// Camera settings files: collecting, writing, parsing and applying them.
#include "core/device/settings.h"

#include "genicam/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "core/device/hwdevicebase.h"
#include "core/device/hwfeature.h"
#include "genicam/genapi.h"
#include "platform/debug.h"

namespace tarsel::settings {

namespace {

// The selector loop writes nodes directly; the loaded file goes through the target's write.
constexpr std::string_view kModelComment = "# Model: ";
// The stream's own lock, set and cleared by the library around acquisition: never a setting.
constexpr std::string_view kParamsLocked = "TLParamsLocked";

// Write-only nodes fail this test as well as read-only ones: saving needs the value read, and
// loading needs it written back.
bool IsRW(const genicam::INode& node) {
    return node.GetAccessMode() == genicam::RW;
}

// A value of a settings line, parsed for its node.
struct Value {
    int64_t integer = 0; // integers, booleans; enumerations: position in the full entry list
    double real = 0;
    std::string text;      // strings, unescaped
    // Has the same spelling ValueText gives for an equal value, so a plain string comparison tells
    // whether the node holds it. A file text of "007" for an integer becomes "7" here.
    std::string canonical; // file form, compared with what the node holds
};

// Strips spaces only. A tab is the separator between name and value and is not touched here.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// The whole text has to be the number: "12x" stops before the end and fails, as do an empty text
// and a value outside the range of T. std::from_chars ignores the locale, so the decimal sign is a
// point on every system.
template <class T> bool Number(std::string_view text, T* value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, *value);
    return !text.empty() && error == std::errc() && at == end;
}

// 0; TARSEL_SETTINGS_BAD_LINE when the text is no value of this kind; GC_ERR_INVALID_PARAMETER
// for an enumeration entry the feature does not have.
int ParseValue(genicam::INode& node, std::string_view fileText, Value* v) {
    // Spaces around a number, boolean or entry name mean nothing and are dropped. The string case
    // below reads fileText instead, because there leading and trailing spaces belong to the value.
    const std::string_view text = Trimmed(fileText);
    switch (node.GetPrincipalInterfaceType()) {
    case genicam::intfIInteger:
        if (!Number(text, &v->integer)) return TARSEL_SETTINGS_BAD_LINE;
        v->canonical = std::to_string(v->integer);
        return 0;
    case genicam::intfIFloat:
        if (!Number(text, &v->real)) return TARSEL_SETTINGS_BAD_LINE;
        // Formatting the parsed number again removes differences of spelling: "1.50" in the file
        // becomes "1.5", the text ValueText gives for a node that holds 1.5.
        v->canonical = FloatText(v->real);
        return 0;
    case genicam::intfIBoolean:
        if (text != "true" && text != "false") return TARSEL_SETTINGS_BAD_LINE;
        v->integer = text == "true" ? 1 : 0;
        v->canonical = std::string(text);
        return 0;
    case genicam::intfIEnumeration: {
        auto* e = dynamic_cast<genicam::IEnumeration*>(&node);
        if (!e || text.empty()) return TARSEL_SETTINGS_BAD_LINE;
        const auto& entries = e->GetEntries();
        // Entries that are unavailable at the moment are matched too. Skipping them would shift
        // the index stored in v->integer, which has to count over the full list; whether the entry
        // can be set now is left to the write.
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i]->GetSymbolic() == text) {
                v->integer = static_cast<int64_t>(i);
                v->canonical = std::string(text);
                return 0;
            }
        }
        return GC_ERR_INVALID_PARAMETER;
    }
    case genicam::intfIString:
        if (!Unescape(fileText, &v->text)) return TARSEL_SETTINGS_BAD_LINE;
        v->canonical = Escape(v->text);
        return 0;
    default:
        return TARSEL_SETTINGS_BAD_LINE;
    }
}

// The write through `write` with the value in SetPropertyInfo's form.
int WriteValue(const Target& target, genicam::INode& node, const Value& v) {
    // Integers, booleans and enumeration positions travel as int64_t and floats as double, both 8
    // bytes. For a string the size is replaced by its length without the terminating null.
    size_t size = 8;
    switch (node.GetPrincipalInterfaceType()) {
    case genicam::intfIFloat:
        return target.write(node, &v.real, &size);
    case genicam::intfIString:
        size = v.text.size();
        return target.write(node, v.text.c_str(), &size);
    default:
        return target.write(node, &v.integer, &size);
    }
}

// Sets a node straight from file-form text (the selector loop and its restore); false when the
// node refuses it.
bool SetNode(genicam::INode& node, const std::string& fileText) {
    // Nodes refuse a value by throwing, and a reference dynamic_cast throws if the interface is
    // missing. Both end as false, so a selector loop can skip an entry and go on.
    try {
        Value v;
        if (ParseValue(node, fileText, &v) != 0) return false;
        switch (node.GetPrincipalInterfaceType()) {
        case genicam::intfIInteger:
            dynamic_cast<genicam::IInteger&>(node).SetValue(v.integer);
            return true;
        case genicam::intfIFloat:
            dynamic_cast<genicam::IFloat&>(node).SetValue(v.real);
            return true;
        case genicam::intfIBoolean:
            dynamic_cast<genicam::IBoolean&>(node).SetValue(v.integer != 0);
            return true;
        case genicam::intfIEnumeration:
            // Set by its symbolic name; v.integer holds a position in the entry list, which is not
            // the entry's numeric value.
            dynamic_cast<genicam::IEnumeration&>(node).FromString(v.canonical);
            return true;
        case genicam::intfIString:
            dynamic_cast<genicam::IString&>(node).SetValue(v.text);
            return true;
        default:
            return false;
        }
    } catch (const std::exception& e) {
        platform::DebugPrintf("settings: %s\n", e.what());
        return false;
    }
}

// The entries a selector is looped over, in file form; empty when it is not looped.
std::vector<std::string> SelectorEntries(genicam::INode& node) {
    std::vector<std::string> entries;
    try {
        if (auto* e = dynamic_cast<genicam::IEnumeration*>(&node)) {
            for (genicam::IEnumEntry* entry : e->GetEntries())
                if (genicam::IsAvailable(entry) && SafeName(entry->GetSymbolic()))
                    entries.push_back(entry->GetSymbolic());
        } else if (auto* i = dynamic_cast<genicam::IInteger*>(&node)) {
            const int64_t min = i->GetMin(), max = i->GetMax();
            const int64_t inc = std::max<int64_t>(i->GetInc(), 1);
            // The range yields (max - min) / inc + 1 values, so the >= keeps the count within
            // kMaxSelectorEntries. A selector with a larger range is not looped at all, rather
            // than looped over a part of its values.
            if (max < min || (max - min) / inc >= kMaxSelectorEntries) return {};
            for (int64_t x = min; x <= max; x += inc) {
                entries.push_back(std::to_string(x));
                // Leaves before x += inc could step past max, which would overflow when max is
                // near the top of int64_t. With min 0, max 10 and inc 4 the entries are 0, 4 and
                // 8; at 8 only 2 remain, less than inc, and the loop ends.
                if (max - x < inc) break;
            }
        } else if (dynamic_cast<genicam::IBoolean*>(&node)) {
            entries = {"false", "true"};
        }
    } catch (const std::exception& e) {
        platform::DebugPrintf("settings: %s\n", e.what());
        // A list cut short by an error is dropped, so the selector is saved with its current value
        // only.
        entries.clear();
    }
    return entries;
}

// Turns the feature list into settings lines whose order can be replayed: a selector's line comes
// before the features it selects. Run starts from features that nothing selects and Emit descends
// from them. Collecting writes to the device, since each selector is stepped through its entries
// and then put back, so the node map must not be used by others meanwhile.
class Collector {
public:
    explicit Collector(const std::vector<genicam::INode*>& walk) {
        // Needed beside order_ because a node can occur more than once in the walk; the first
        // occurrence fixes its place.
        std::set<genicam::INode*> seen;
        for (genicam::INode* node : walk) {
            if (!node || !IsSettingKind(*node) || node->GetName() == kParamsLocked) continue;
            if (seen.insert(node).second) order_.push_back(node);
        }
        // If at least one setting is marked streamable, the mark is taken as meaningful and the
        // others are dropped. A node map that marks none keeps them all, since filtering would
        // leave an empty file.
        const bool streamableOnly = std::any_of(
            order_.begin(), order_.end(), [](genicam::INode* n) { return n->IsStreamable(); });
        if (streamableOnly)
            std::erase_if(order_, [](genicam::INode* n) { return !n->IsStreamable(); });
        // Runs after the filtering, because Selected looks only at nodes still in order_. A
        // feature selected by a dropped selector therefore counts as unowned and is saved on its
        // own.
        for (genicam::INode* node : order_)
            for (genicam::INode* selected : Selected(*node))
                owned_.insert(selected);
    }

    // Moves the result out, so a Collector is good for one call. The second pass passes
    // kMaxSelectorDepth, which turns looping off in Emit. It also picks up features whose selector
    // was not writable or not readable and so never reached them.
    Collected Run() {
        for (genicam::INode* node : order_)
            if (!owned_.contains(node)) Emit(*node, 0);
        // Selectors that select each other have no first one: save them plainly.
        for (genicam::INode* node : order_)
            if (!emitted_.contains(node)) Emit(*node, kMaxSelectorDepth);
        return std::move(out_);
    }

private:
    // The selected features of `node` that are saved, in walk order.
    std::vector<genicam::INode*> Selected(genicam::INode& node) const {
        // The candidates come from order_, not from the selector's own list: that gives walk order
        // and leaves out features that are not saved. A selector that lists itself is skipped, or
        // it would be emitted inside its own loop.
        std::vector<genicam::INode*> selected;
        auto* selector = dynamic_cast<genicam::ISelector*>(&node);
        if (!selector || !selector->IsSelector()) return selected;
        const genicam::NodeList& list = selector->GetSelectedFeatures();
        for (genicam::INode* candidate : order_)
            if (candidate != &node && std::find(list.begin(), list.end(), candidate) != list.end())
                selected.push_back(candidate);
        return selected;
    }

    // For a selector S with entries A and B, now at A, that selects G, the lines are S=A, G, S=B,
    // G, S=A. The first four let a load set G once for each entry; the last leaves S where it was
    // when saved. A feature without selected ones gives just its own line.
    void Emit(genicam::INode& node, int depth) {
        // Marks the node as visited, even if the checks below then produce no line, so that the
        // second pass in Run does not try it again.
        emitted_.insert(&node);
        if (!IsRW(node)) return; // not available now
        const std::string& name = node.GetName();
        if (!SafeName(name)) {
            // The name itself is not quoted: a control character in it could break the comment
            // line that Compose makes from this reason.
            out_.leftOut.push_back("a feature whose name cannot be written into a file");
            return;
        }
        std::string current;
        // Read before the loop moves the selector. Without a known value it could not be put back,
        // so a failed read ends here with nothing changed.
        if (!ValueText(node, &current)) return;
        const std::vector<genicam::INode*> selected = Selected(node);
        // Selectors may be nested and may form cycles. The depth limit bounds the nesting, and
        // looping_ stops a selector from being looped again while its own loop is still running;
        // in that case only its plain line is written.
        if (!selected.empty() && depth < kMaxSelectorDepth && !looping_.contains(&node)) {
            looping_.insert(&node);
            for (const std::string& entry : SelectorEntries(node)) {
                // An entry the node refuses gets no line, and the selected features are not read
                // for it: they would show the values of the entry before.
                if (!SetNode(node, entry)) continue;
                out_.lines.push_back({name, entry});
                for (genicam::INode* feature : selected)
                    Emit(*feature, depth + 1);
            }
            if (!SetNode(node, current))
                platform::DebugPrintf("settings: %s did not take its value back\n", name.c_str());
            // Taken out again so that a nested selector is looped anew for the next entry of the
            // selector above it.
            looping_.erase(&node);
        }
        out_.lines.push_back({name, current});
    }

    std::vector<genicam::INode*> order_;
    std::set<genicam::INode*> owned_, emitted_, looping_;
    Collected out_;
};

// A decoded UTF-8 check without allocations: overlong forms, surrogates and values above
// U+10FFFF are refused.
bool ValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0)
            extra = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, cp = c & 0x07;
        else
            return false;
        // Refuses a sequence cut off by the end of the text. A two-byte lead in the last position
        // has i + 1 == size and fails here, before the loop below could read past the end.
        if (i + static_cast<size_t>(extra) >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Indexed by the number of continuation bytes: the smallest code point that needs this
        // length. The bytes C0 80 decode to 0, which is below 0x80, and are refused as overlong.
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// An empty value gives no line at all, so an identity that could not be read simply does not
// appear in the file.
void Comment(std::string& text, std::string_view label, const std::string& value) {
    if (value.empty()) return;
    text += "# ";
    text += label;
    text += ": ";
    text += Escape(value);
    text += '\n';
}

// Local time. If the conversion fails the text stays empty, and Comment then leaves the date line
// out.
std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Loading: one pass over the file, then the retries.
class Applier {
public:
    // Keeps a reference, so the target has to outlive the Applier.
    Applier(const Target& target) : target_(target) {}

    // A file from another model is reported but still applied; with either model unknown there is
    // nothing to compare. Entries go in strict file order, because a selector line decides which
    // value the lines after it refer to. Retry has to come last, when the other settings are in
    // place.
    Outcome Run(const ParsedFile& file, const std::string& cameraModel) {
        if (!file.model.empty() && !cameraModel.empty() && file.model != cameraModel)
            out_.reports.push_back(
                {"DeviceModelName", file.model, cameraModel, TARSEL_SETTINGS_OTHER_MODEL});
        for (const Entry& entry : file.entries)
            First(entry);
        Retry();
        return std::move(out_);
    }

private:
    struct Pending {
        genicam::INode* node;
        std::string name, wanted; // as in the file
        Value value;
        std::vector<std::pair<genicam::INode*, Value>> selectors; // in force when it was read
        int status;
    };

    // < 0: refused (the write's status); 0: holds the value as written; 1: changed (reported).
    int Write(genicam::INode& node, const std::string& name, const std::string& wanted,
              const Value& v, bool report = true) {
        // The value is read first, and an equal one is not written again, which spares the write
        // and the refresh of dependents. After a write it is read back, since a device may adjust
        // what it accepts: if 10.3 is asked for and the node then holds 10.25, the texts differ, a
        // report is made and the result is 1.
        std::string now;
        if (ValueText(node, &now) && now == v.canonical) return 0;
        const int status = WriteValue(target_, node, v);
        // A positive status becomes GC_ERR_ERROR, because 1 is this method's own result for a
        // changed value and callers take a result below 0 as refused.
        if (status != 0) return status < 0 ? status : GC_ERR_ERROR;
        ValueText(node, &now);
        if (now == v.canonical) return 0;
        if (report) out_.reports.push_back({name, wanted, now, 0});
        return 1;
    }

    void First(const Entry& entry) {
        // Counts each entry of the file, including those rejected below, so applied can be
        // compared with it.
        ++out_.values;
        if (!entry.wellFormed) {
            out_.reports.push_back({entry.name, entry.value, "", TARSEL_SETTINGS_BAD_LINE});
            return;
        }
        genicam::INode* node = target_.find(entry.name);
        if (!node) {
            out_.reports.push_back({entry.name, entry.value, "", TARSEL_SETTINGS_UNKNOWN_FEATURE});
            return;
        }
        if (!IsSettingKind(*node)) {
            out_.reports.push_back({entry.name, entry.value, "", TARSEL_SETTINGS_NOT_A_SETTING});
            return;
        }
        Value v;
        if (const int parsed = ParseValue(*node, entry.value, &v); parsed != 0) {
            std::string now;
            ValueText(*node, &now);
            out_.reports.push_back({entry.name, entry.value, now, parsed});
            return;
        }
        // The selectors are copied before the write, with the values in force at this line. Later
        // lines may move them, and a retry has to return to this state.
        Pending p{node, entry.name, entry.value, v, SelectorsOf(*node), 0};
        p.status = Write(*node, entry.name, entry.value, v);
        if (p.status == 0) ++out_.applied;
        // A changed value (1) was reported by Write and is settled, so only a refused one is
        // queued. A refusal is not reported yet, because a retry may still succeed.
        if (p.status >= 0)
            Remember(*node, v);
        else
            pending_.push_back(std::move(p));
    }

    // The selectors of `node` whose lines came earlier, with the value last read for each.
    std::vector<std::pair<genicam::INode*, Value>> SelectorsOf(genicam::INode& node) const {
        // Remember keeps one pair for each selector, so a selecting feature adds at most one here.
        // A selector the file has not set so far is absent, and a retry leaves it as it stands.
        std::vector<std::pair<genicam::INode*, Value>> in_force;
        auto* selector = dynamic_cast<genicam::ISelector*>(&node);
        if (!selector) return in_force;
        for (genicam::INode* s : selector->GetSelectingFeatures())
            for (const auto& [known, value] : selectors_)
                if (known == s) in_force.emplace_back(known, value);
        return in_force;
    }

    void Remember(genicam::INode& node, const Value& v) {
        auto* selector = dynamic_cast<genicam::ISelector*>(&node);
        if (!selector || !selector->IsSelector()) return;
        // A later line for the same selector replaces the value but keeps the place, so the list
        // stays ordered by first appearance.
        for (auto& [known, value] : selectors_) {
            if (known == &node) {
                value = v;
                return;
            }
        }
        selectors_.emplace_back(&node, v);
    }

    // Values another feature limited (OffsetX before Width) may fit now that the rest is set.
    void Retry() {
        // Suppose Width is 1000 on a 1000-pixel sensor and the file has OffsetX=100, then
        // Width=500. OffsetX is refused at first, Width is accepted, and the retry gets OffsetX
        // in. Passes repeat while at least one value is accepted, as each may make room for
        // another. Every such pass shortens the list, so the loop ends.
        const bool retried = !pending_.empty();
        for (bool progress = true; progress && !pending_.empty();) {
            progress = false;
            for (auto it = pending_.begin(); it != pending_.end();) {
                // Returns the selectors to where they stood at the value's own line; otherwise the
                // value would land on whichever entry the file selected last. These writes pass
                // report = false, since they are not settings of their own.
                for (const auto& [selector, value] : it->selectors)
                    Write(*selector, selector->GetName(), value.canonical, value, false);
                it->status = Write(*it->node, it->name, it->wanted, it->value);
                if (it->status < 0) {
                    ++it;
                    continue;
                }
                // A result of 1 leaves the list as well, but Write has already reported it and it
                // does not count as applied.
                if (it->status == 0) ++out_.applied;
                progress = true;
                it = pending_.erase(it);
            }
        }
        // What remains was refused in the last pass too. Each is reported once, with the status of
        // its latest attempt and the value the node holds now.
        for (const Pending& p : pending_) {
            std::string now;
            ValueText(*p.node, &now);
            out_.reports.push_back({p.name, p.wanted, now, p.status});
        }
        // The retries moved selectors; the file's last word on each stands.
        if (retried)
            for (const auto& [selector, value] : selectors_)
                Write(*selector, selector->GetName(), value.canonical, value, false);
    }

    const Target& target_;
    Outcome out_;
    std::vector<Pending> pending_;
    std::vector<std::pair<genicam::INode*, Value>> selectors_; // in file order
};

// Missing, unreadable, non-string and failing nodes all give an empty text, which Comment and
// Applier::Run take as unknown.
std::string IdentityText(HwDeviceBase& device, const char* name) {
    genicam::INode* node = device.NodeMap().GetNode(name);
    if (!node || !genicam::IsReadable(node)) return {};
    try {
        if (auto* s = dynamic_cast<genicam::IString*>(node)) return s->GetValue();
    } catch (const std::exception& e) {
        platform::DebugPrintf("settings: %s\n", e.what());
    }
    return {};
}

} // namespace

std::string Escape(std::string_view text) {
    return genicam::EscapeText(text);
}

// Only the four escapes below are accepted; another letter after a backslash, or a backslash at
// the very end, fails. The backslash and n become one line feed. On failure *out holds the part
// decoded so far, so callers should not use it as a value.
bool Unescape(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '\\':
            *out += '\\';
            break;
        case 't':
            *out += '\t';
            break;
        case 'n':
            *out += '\n';
            break;
        case 'r':
            *out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

std::string FloatText(double value) {
    char text[64];
    // Gives the shortest text that reads back as exactly the same double, so 0.1 is "0.1" and
    // saving and loading lose nothing. The buffer is ample for that form.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// A name has to survive Parse: a leading '#' would make its line a comment, a tab or line feed
// would split it, and invalid UTF-8 would make Parse refuse the whole file. Enumeration entries
// are held to the same rule, since they are written without escaping.
bool SafeName(std::string_view name) {
    if (name.empty() || name.front() == '#' || !ValidUtf8(name)) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// These are the kinds that ParseValue, SetNode and ValueText handle. A kind added here needs a
// case in each of them; commands, registers and categories fall to the default.
bool IsSettingKind(const genicam::INode& node) {
    switch (node.GetPrincipalInterfaceType()) {
    case genicam::intfIInteger:
    case genicam::intfIFloat:
    case genicam::intfIBoolean:
    case genicam::intfIEnumeration:
    case genicam::intfIString:
        return true;
    default:
        return false;
    }
}

// Reads past the node cache (the second argument), because after a write or a selector move the
// device's actual value is what counts. It returns false instead of throwing, so callers can go on
// with the next feature.
bool ValueText(genicam::INode& node, std::string* text) {
    try {
        switch (node.GetPrincipalInterfaceType()) {
        case genicam::intfIInteger:
            *text = std::to_string(dynamic_cast<genicam::IInteger&>(node).GetValue(false, true));
            return true;
        case genicam::intfIFloat:
            *text = FloatText(dynamic_cast<genicam::IFloat&>(node).GetValue(false, true));
            return !text->empty();
        case genicam::intfIBoolean:
            *text = dynamic_cast<genicam::IBoolean&>(node).GetValue(false, true) ? "true" : "false";
            return true;
        case genicam::intfIEnumeration: {
            genicam::IEnumEntry* entry =
                dynamic_cast<genicam::IEnumeration&>(node).GetCurrentEntry(false, true);
            // There may be no current entry, if the device holds a number that matches none. A
            // name that would break the line format is treated as unreadable too.
            if (!entry || !SafeName(entry->GetSymbolic())) return false;
            *text = entry->GetSymbolic();
            return true;
        }
        case genicam::intfIString:
            *text = Escape(dynamic_cast<genicam::IString&>(node).GetValue(false, true));
            return true;
        default:
            return false;
        }
    } catch (const std::exception& e) {
        platform::DebugPrintf("settings: %s\n", e.what());
        return false;
    }
}

Collected Collect(const std::vector<genicam::INode*>& walk) {
    return Collector(walk).Run();
}

// The counterpart of Parse: the fixed first line, then comments, then one name, tab and value per
// line. Of the comments Parse uses only the model.
std::string Compose(const Collected& collected, const Identity& identity, const std::string& date) {
    std::string text(kFirstLine);
    text += '\n';
    Comment(text, "Vendor", identity.vendor);
    Comment(text, "Model", identity.model);
    Comment(text, "Serial", identity.serial);
    Comment(text, "Saved", date);
    for (const std::string& reason : collected.leftOut)
        text += "# Left out: " + reason + '\n';
    for (const Line& line : collected.lines)
        text += line.name + '\t' + line.value + '\n';
    return text;
}

int WriteFileAtomically(const std::string& path, const std::string& text) {
    // Made beside the target so that the rename stays within one file system and replaces the old
    // file in one step; a reader finds the old text or the new one, not a part. mkstemp fills in
    // the X characters in place.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return GC_ERR_IO;
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        // write may take only part of the text, so the loop goes on from done. An interrupted call
        // is repeated; a result of 0 counts as failure, or the loop might never end.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The file mkstemp made is private; a settings file is as readable as any other.
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands first so that it runs even after an earlier failure. Its own error counts as
    // well, since some file systems report a failed write only then.
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return 0;
    // Reached when any step failed, the rename included. The temporary file is removed and the
    // file at path is left as it was.
    unlink(temporary.c_str());
    return GC_ERR_IO;
}

int ReadFile(const std::string& path, std::string* text) {
    // Non-blocking open: a FIFO in place of the file must not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return GC_ERR_IO;
    struct stat info {};
    int result = 0;
    // Checks the open descriptor rather than the path, so the file examined is the one that is
    // read. Directories, pipes and devices are refused, and a file already too large is refused
    // without reading it.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        result = GC_ERR_IO;
    else if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes)
        result = GC_ERR_RESOURCE_EXHAUSTED;
    text->clear();
    char buffer[65536];
    while (result == 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = GC_ERR_IO;
        if (n <= 0) break;
        // The file may grow while it is read.
        if (text->size() + static_cast<size_t>(n) > kMaxFileBytes)
            result = GC_ERR_RESOURCE_EXHAUSTED;
        else
            text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return result;
}

int Parse(std::string_view text, ParsedFile* out) {
    *out = {};
    // Checked once for the whole text, so names and values taken from it below need no check of
    // their own.
    if (text.find('\0') != std::string_view::npos || !ValidUtf8(text)) return GC_ERR_INVALID_VALUE;
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // The last line may lack its line feed; at then becomes size + 1 and the loop ends.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (line.size() > kMaxLineBytes) return GC_ERR_INVALID_VALUE;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Some editors start UTF-8 text with a byte-order mark.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        if (number == 1) {
            // The first line identifies the format. Anything else there means this is no settings
            // file, and it is refused before an entry is taken.
            if (line != kFirstLine) return GC_ERR_INVALID_VALUE;
            continue;
        }
        if (line.empty()) continue;
        if (line.front() == '#') {
            // The first model comment with a non-empty value counts; later ones are skipped like
            // other comments.
            if (line.starts_with(kModelComment) && out->model.empty())
                Unescape(line.substr(kModelComment.size()), &out->model);
            continue;
        }
        Entry entry;
        entry.lineNumber = number;
        // "Width", a tab and "640" give name Width and value 640. Without a tab the whole line
        // becomes the name. A second raw tab makes the line malformed, since a tab inside a string
        // is written as an escape. Malformed lines are kept, so that Applier::First can report
        // them.
        const size_t tab = line.find('\t');
        entry.name = std::string(line.substr(0, tab));
        if (tab != std::string_view::npos) {
            entry.value = std::string(line.substr(tab + 1));
            entry.wellFormed = tab > 0 && entry.value.find('\t') == std::string::npos;
        }
        out->entries.push_back(std::move(entry));
    }
    // An empty text never enters the loop, so the missing first line has to be caught here.
    if (number == 0) return GC_ERR_INVALID_VALUE;
    return 0;
}

Outcome Apply(const ParsedFile& file, const Target& target, const std::string& cameraModel) {
    return Applier(target).Run(file, cameraModel);
}

int SaveDeviceSettings(HwDeviceBase& device, const char* path) {
    if (!path || !*path) return GC_ERR_INVALID_PARAMETER;
    std::string text;
    {
        // The selector loop moves selectors: nobody else sees the map until they are back.
        std::lock_guard guard(device.NodeMap().GetLock());
        std::vector<genicam::INode*> walk;
        for (HwFeature* f : device.Features())
            if (f->node) walk.push_back(f->node);
        // Read under the same lock as the values, so the header and the lines describe one state
        // of the device.
        const Identity identity{IdentityText(device, "DeviceVendorName"),
                                IdentityText(device, "DeviceModelName"),
                                IdentityText(device, "DeviceSerialNumber")};
        text = Compose(Collect(walk), identity, Now());
    }
    // Outside the block above, so the node map is not locked while the disk is busy.
    return WriteFileAtomically(path, text);
}

int LoadDeviceSettings(HwDeviceBase& device, const char* path, SettingsReport report,
                       void* context) {
    if (!path || !*path) return GC_ERR_INVALID_PARAMETER;
    std::string text;
    // The file is read and parsed completely before the first write, so an unreadable file or one
    // in another format changes nothing on the camera.
    if (const int read = ReadFile(path, &text); read != 0) return read;
    ParsedFile file;
    if (const int parsed = Parse(text, &file); parsed != 0) return parsed;
    text.clear();

    Target target;
    // A feature without a node is treated like an unknown name: both give null, which becomes
    // TARSEL_SETTINGS_UNKNOWN_FEATURE.
    target.find = [&device](const std::string& name) -> genicam::INode* {
        HwFeature* f = device.FindFeature(name.c_str());
        return f ? f->node : nullptr;
    };
    // Through the feature, so that what a write changes is re-read and reported as usual.
    target.write = [&device](genicam::INode& node, const void* value, size_t* size) {
        HwFeature* f = device.FindFeature(node.GetName().c_str());
        return f ? SetFeatureValue(f, value, size) : GC_ERR_NOT_IMPLEMENTED;
    };
    const Outcome outcome = Apply(file, target, IdentityText(device, "DeviceModelName"));
    bool allApplied = true;
    for (const Report& r : outcome.reports) {
        // A different model is passed to the callback but does not make the load incomplete; any
        // other report does, including a value the device adjusted. The strings belong to outcome,
        // so the callback has to copy what it wants to keep after the load returns.
        if (r.status != TARSEL_SETTINGS_OTHER_MODEL) allApplied = false;
        if (report) report(r.feature.c_str(), r.wanted.c_str(), r.got.c_str(), r.status, context);
    }
    return allApplied ? 0 : TARSEL_SETTINGS_NOT_ALL_APPLIED;
}

} // namespace tarsel::settings
