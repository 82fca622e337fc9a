#pragma once
// A subset of XPath 1.0 over an `ArchTree`.
//
// Location paths over the twelve axes other than namespace with name, "*",
// "text()" and "node()" tests and predicates, parenthesised node-sets with
// predicates and steps, unions, the six comparison operators, `and`, `or`,
// string literals, numbers, record references ("%(module.id)d", a text equal
// to the same reference in an attribute value) and the functions not, true,
// false, last, position, count, string, contains, starts-with,
// normalize-space, name, local-name and hasclass. No arithmetic, variables or
// namespaces.
//
//   auto tokens = tokenize_xpath("//field[@name='x']/..");
//   XPathParser parser{*tokens};
//   auto expr = parse_xpath(parser);          // valid when parser.pos == size
//   XPathContext ctx(tree);
//   auto value = evaluate_xpath(ctx, *expr, XPathItem::node_item(root), 1, 1);
//
// Every failure is an absent result; nothing is reported. Expressions come
// from module files, so the parser refuses expressions nested deeper than
// `XPATH_MAX_DEPTH` and evaluation stops with an error once it has spent
// `XPATH_STEP_BUDGET` units of work (a unit is roughly one node visited, one
// sub-expression evaluated or 64 bytes of text copied).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "xpath/arch_tree.hpp"

namespace vesk::xpath {

// Deepest nesting of sub-expressions (parentheses, predicates, arguments,
// chains of `or` and `and`) that the parser accepts.
inline constexpr std::uint32_t XPATH_MAX_DEPTH = 128;
// Work allowed for one evaluation context.
inline constexpr std::uint64_t XPATH_STEP_BUDGET = 4'000'000;

// ---------------------------------------------------------------- tokens

enum class XPathTokenKind : std::uint8_t {
    Slash,
    DoubleSlash,
    Dot,
    DotDot,
    At,
    Star,
    LeftBracket,
    RightBracket,
    LeftParen,
    RightParen,
    Comma,
    Pipe,
    Operator,  // text: "=", "!=", "<", "<=", ">", ">="
    Name,      // text: the whole name, axis prefix and "::" included
    Literal,   // text: between the quotes, or a whole "%(module.id)d" reference
    Number,    // number
};

struct XPathToken {
    XPathTokenKind kind = XPathTokenKind::Slash;
    std::string text;
    double number = 0;

    static XPathToken of(XPathTokenKind kind) { return XPathToken{kind, {}, 0}; }
    static XPathToken name(std::string_view text) { return XPathToken{XPathTokenKind::Name, std::string(text), 0}; }
    static XPathToken op(std::string_view text) { return XPathToken{XPathTokenKind::Operator, std::string(text), 0}; }
    // Same kind and, for Operator, Name and Literal, the same text; for
    // Number the same value.
    friend bool operator==(const XPathToken& a, const XPathToken& b);
};

// The tokens of an expression text; none when it cannot be tokenized.
std::optional<std::vector<XPathToken>> tokenize_xpath(std::string_view text);

// ---------------------------------------------------------------- syntax

enum class Axis : std::uint8_t {
    Child,
    DescendantOrSelf,
    Parent,
    Self,
    Attribute,
    Descendant,
    Ancestor,
    AncestorOrSelf,
    FollowingSibling,
    PrecedingSibling,
    Following,  // every node after, in document order, but the descendants
    Preceding,  // every node before, nearest first, but the ancestors
};

// The axis named by `word` ("child", "descendant-or-self", ...).
std::optional<Axis> axis_from_name(std::string_view word);
std::string_view axis_name(Axis axis);

struct NodeTest {
    enum class Kind : std::uint8_t { Name, Any, Text, Node };
    Kind kind = Kind::Node;
    std::string name;  // for Name
    friend bool operator==(const NodeTest&, const NodeTest&) = default;
};

struct XPathExpr;

struct XPathStep {
    std::vector<XPathExpr> predicates;
    NodeTest test;
    Axis axis = Axis::Child;
};

enum class XPathExprKind : std::uint8_t {
    Path,         // steps, absolute
    Filter,       // operands[0] primary, predicates, steps
    Union,        // operands (two or more)
    Or,           // operands[0], operands[1]
    And,          // operands[0], operands[1]
    Comparison,   // text operator, operands[0], operands[1]
    FunctionCall, // text name, operands arguments
    Literal,      // text
    Number,       // number
};

struct XPathExpr {
    XPathExprKind kind = XPathExprKind::Literal;
    std::string text;
    double number = 0;
    bool absolute = false;
    std::vector<XPathExpr> operands;
    std::vector<XPathExpr> predicates;
    std::vector<XPathStep> steps;
    // Nesting height of this expression (1 for a leaf).
    std::uint32_t height = 1;
};

struct XPathParser {
    std::vector<XPathToken> tokens;
    std::size_t pos = 0;
    std::uint32_t depth = 0;  // current nesting of `parse_xpath` calls

    explicit XPathParser(std::vector<XPathToken> t) : tokens(std::move(t)) {}
    // Advances past the current token when it equals `token`.
    bool eat(const XPathToken& token);
    const XPathToken* peek(std::size_t ahead = 0) const {
        return pos + ahead < tokens.size() ? &tokens[pos + ahead] : nullptr;
    }
    bool at_end() const { return pos >= tokens.size(); }
};

// One expression from the current position; the grammar levels below it.
std::optional<XPathExpr> parse_xpath(XPathParser& p);
std::optional<XPathExpr> parse_and(XPathParser& p);
std::optional<XPathExpr> parse_comparison(XPathParser& p);
std::optional<XPathExpr> parse_union(XPathParser& p);
std::optional<XPathExpr> parse_path(XPathParser& p);
std::optional<XPathStep> parse_step(XPathParser& p);
// Appends the further steps of a path; false on a failed required step.
bool parse_more_steps(XPathParser& p, std::vector<XPathStep>& steps);
// Appends predicates while "[" follows; false on failure.
bool parse_predicates(XPathParser& p, std::vector<XPathExpr>& predicates);

// Tokenizes and parses a whole expression text: none unless every token is
// used.
std::optional<XPathExpr> parse_xpath_text(std::string_view text);

// ---------------------------------------------------------------- values

// A node of the tree, or an attribute of an element. The attribute's name
// views the tree's storage, which does not change during an evaluation.
struct XPathItem {
    std::uint32_t node = 0;
    std::string_view attribute;  // attribute name; meaningful when is_attribute
    bool is_attribute = false;

    static XPathItem node_item(std::uint32_t n) { return XPathItem{n, {}, false}; }
    static XPathItem attribute_item(std::uint32_t owner, std::string_view name) { return XPathItem{owner, name, true}; }
    friend bool operator==(const XPathItem& a, const XPathItem& b) {
        return a.node == b.node && a.is_attribute == b.is_attribute && (!a.is_attribute || a.attribute == b.attribute);
    }
};

using NodeSet = std::vector<XPathItem>;
// Variants in order: node-set, string, number, boolean.
using XPathValue = std::variant<NodeSet, std::string, double, bool>;

// An evaluation context: the tree, its document-order table and the work
// budget left. One context serves one lookup.
class XPathContext {
public:
    explicit XPathContext(const ArchTree& tree, std::uint64_t budget = XPATH_STEP_BUDGET);
    const ArchTree& tree() const { return *tree_; }
    // Document-order rank of a node; the largest value for unreachable nodes.
    std::uint32_t rank(std::uint32_t node) const { return ranks_[node]; }
    // Takes `units` from the budget; false once it is spent.
    bool spend(std::uint64_t units) {
        if (units > budget_) {
            budget_ = 0;
            exhausted_ = true;
            return false;
        }
        budget_ -= units;
        return !exhausted_;
    }
    bool exhausted() const { return exhausted_; }

private:
    const ArchTree* tree_;
    std::vector<std::uint32_t> ranks_;
    std::uint64_t budget_;
    bool exhausted_ = false;
};

// The value of `expr` for one context item; none on an evaluation error
// (unknown function, wrong argument types, a non-node-set where a node-set is
// needed, or the budget spent).
std::optional<XPathValue> evaluate_xpath(XPathContext& ctx, const XPathExpr& expr, const XPathItem& item,
                                         std::size_t position, std::size_t size);
std::optional<NodeSet> evaluate_steps(XPathContext& ctx, NodeSet set, const std::vector<XPathStep>& steps);
std::optional<NodeSet> apply_predicates(XPathContext& ctx, NodeSet set, const std::vector<XPathExpr>& predicates);
// Stable sort by document order (an element before its attributes, which go
// by name) with equal neighbours reduced to one.
NodeSet sort_document_order(const XPathContext& ctx, NodeSet set);

std::string item_string_value(const ArchTree& tree, const XPathItem& item);
std::string xpath_string(const ArchTree& tree, const XPathValue& value);
double xpath_number(const ArchTree& tree, const XPathValue& value);
bool xpath_boolean(const XPathValue& value);
std::vector<std::string> xpath_string_list(const ArchTree& tree, const XPathValue& value);
// Text of a number: an integral value as a saturated 64-bit integer, other
// values in the shortest round-trip decimal form without exponent, "NaN",
// "inf", "-inf".
std::string number_to_string(double value);
// Reads a number the way `number()` does: surrounding white space trimmed,
// an optional sign, digits with an optional fraction and exponent, or inf,
// infinity, nan in any case; NaN otherwise.
double string_to_number(std::string_view text);
// True when every argument's string is one of `words` (true without arguments).
bool has_all_classes(const std::vector<std::string_view>& words, const ArchTree& tree,
                     const std::vector<XPathValue>& arguments);
// The words of a text, split at runs of Unicode white space.
std::vector<std::string_view> split_whitespace_words(std::string_view text);

}  // namespace vesk::xpath
