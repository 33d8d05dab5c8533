/*
 * Walks the categories of a node map depth first and turns a node into one tab-separated line of
 * text. WalkFeatures looks up the root, then the recursive walk hands nodes to the caller's
 * callback, with one set of open categories and one truncation flag shared by all levels. WalkLine
 * formats a single node and takes its last column from DescribeValue, so a callback can use it or
 * do without.
 */
#include "genicam/walk.h"

#include "genicam/exceptions.h"
#include "genicam/iboolean.h"
#include "genicam/icategory.h"
#include "genicam/ienumeration.h"
#include "genicam/ifloat.h"
#include "genicam/iinteger.h"
#include "genicam/iregister.h"
#include "genicam/istring.h"

#include <cstdio>
#include <unordered_set>

namespace genicam {
namespace {

void walk(INode* node, int depth, std::unordered_set<INode*>& path,
          const std::function<void(int, INode*)>& visit, bool& truncated) {
    visit(depth, node);
    auto* category = dynamic_cast<ICategory*>(node);
    if (!category) return;
    if (depth >= kMaxWalkDepth) {
        // An empty category at the limit loses nothing, so the flag is raised only when there are
        // children to leave out.
        if (!category->GetFeatures().empty()) truncated = true;
        return;
    }
    if (!path.insert(node).second) return;
    for (INode* child : category->GetFeatures()) {
        // A child that is still open further up is dropped without a visit: with A holding B and B
        // holding A, the calls are A, B and no second A.
        if (path.count(child)) continue;
        walk(child, depth + 1, path, visit, truncated);
    }
    // The set holds just the branch being walked, so a node listed under two different parents is
    // visited under both.
    path.erase(node);
}

} // namespace

std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool WalkFeatures(INodeMap& map, const std::function<void(int, INode*)>& visit, bool* truncated) {
    bool cut = false;
    INode* root = map.GetNode("Root");
    if (root) {
        std::unordered_set<INode*> path;
        walk(root, 0, path, visit, cut);
    }
    if (truncated) *truncated = cut;
    return root != nullptr;
}

std::string DescribeValue(INode* node) {
    try {
        switch (node->GetPrincipalInterfaceType()) {
        case intfIInteger:
            // An object that lacks the interface its type promises makes the cast throw
            // std::bad_cast, which the handlers below turn into a "!" text.
            return std::to_string(dynamic_cast<IInteger&>(*node).GetValue());
        case intfIFloat: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.6g", dynamic_cast<IFloat&>(*node).GetValue());
            return buf;
        }
        case intfIBoolean:
            return dynamic_cast<IBoolean&>(*node).GetValue() ? "true" : "false";
        case intfIEnumeration: {
            auto& e = dynamic_cast<IEnumeration&>(*node);
            return EscapeText(e.ToString());
        }
        case intfIString:
            return EscapeText(dynamic_cast<IString&>(*node).GetValue());
        case intfIRegister:
            return std::to_string(dynamic_cast<IRegister&>(*node).GetLength());
        default:
            return "-";
        }
    } catch (const GenericException& e) {
        return "!" + EscapeText(e.GetDescription());
    } catch (const std::exception& e) {
        return "!" + EscapeText(e.what());
    }
}

std::string WalkLine(int depth, INode* node) {
    std::string line = std::to_string(depth);
    line += '\t';
    line += InterfaceTypeName(node->GetPrincipalInterfaceType());
    line += '\t';
    line += node->GetName();
    line += '\t';
    line += AccessModeName(node->GetAccessMode());
    line += '\t';
    line += VisibilityName(node->GetVisibility());
    line += '\t';
    line += DescribeValue(node);
    return line;
}

} // namespace genicam
