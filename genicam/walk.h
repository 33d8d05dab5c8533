// The feature walk: a pre-order walk of the category tree from "Root" (categories before their
// features), the order in which a device's feature list is built, and the one-line text form of
// a node that `tarsel xml-walk` prints.
#pragma once

#include "genicam/inodemap.h"

#include <functional>
#include <string>
#include <string_view>

namespace genicam {

// Categories deeper than this are shown but not entered.
constexpr int kMaxWalkDepth = 64;

// Calls visit(depth, node) for "Root" (depth 0) and everything below it. A category that
// contains itself, directly or through others, is not entered again. False when there is no
// node "Root". `truncated`, when given, tells whether a category at kMaxWalkDepth had features
// that were left out.
bool WalkFeatures(INodeMap& map, const std::function<void(int depth, INode* node)>& visit,
                  bool* truncated = nullptr);

// The value column: integers in decimal, floats with %.6g, booleans as true/false,
// enumerations by the symbolic name of the current entry, strings as text, registers as their
// length, "-" for types without a value, "!" and the error text when reading fails. Tabs, line
// breaks and backslashes in texts are written as \t, \n, \r and \\.
std::string DescribeValue(INode* node);

// `text` with tabs, line breaks and backslashes written as \t, \n, \r and \\, so that it
// stays one field of one line.
std::string EscapeText(std::string_view text);

// "depth<TAB>type<TAB>name<TAB>access<TAB>visibility<TAB>value".
std::string WalkLine(int depth, INode* node);

} // namespace genicam
