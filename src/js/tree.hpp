#pragma once
// JavaScript syntax trees: a parsed module and the nodes of its concrete
// tree (tree-sitter), with byte offsets into the UTF-8 source. The typed
// views that the rules read live in js/ast.hpp.
#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vesk::js {

// The node kinds the typed layer tells apart; every other kind is `Other`
// (its grammar name stays available through Node::type).
enum class NodeKind : std::uint8_t {
    Other,
    Program,
    Comment,
    // statements and declarations
    ImportStatement,
    ImportClause,
    NamedImports,
    ImportSpecifier,
    NamespaceImport,
    ExportStatement,
    ExpressionStatement,
    LexicalDeclaration,
    VariableDeclaration,
    VariableDeclarator,
    FunctionDeclaration,
    GeneratorFunctionDeclaration,
    ClassDeclaration,
    StatementBlock,
    // expressions
    Identifier,
    PropertyIdentifier,
    PrivatePropertyIdentifier,
    ShorthandPropertyIdentifier,
    Undefined,
    This,
    Super,
    String,
    TemplateString,
    TemplateSubstitution,
    Number,
    Regex,
    True,
    False,
    Null,
    CallExpression,
    NewExpression,
    Arguments,
    SpreadElement,
    MemberExpression,
    SubscriptExpression,
    ParenthesizedExpression,
    SequenceExpression,
    ArrowFunction,
    FunctionExpression,
    GeneratorFunction,
    Class,
    Object,
    Array,
    AssignmentExpression,
    BinaryExpression,
    UnaryExpression,
    AwaitExpression,
    TernaryExpression,
    // class bodies
    ClassHeritage,
    ClassBody,
    MethodDefinition,
    FieldDefinition,
    ClassStaticBlock,
    ComputedPropertyName,
    Decorator,
    // parse errors
    Error,
};

// Fields of the grammar the typed layer reads.
enum class Field : std::uint8_t {
    Name,
    Alias,
    Source,
    Function,
    Arguments,
    Object,
    Property,
    OptionalChain,
    Value,
    Body,
    Member,
    Declaration,
    Constructor,
    Key,
    Left,
    Parameter,
    Count_,
};

class Node {
public:
    Node() = default;
    Node(TSNode node, std::string_view source) : node_(node), source_(source) {}

    bool null() const { return ts_node_is_null(node_); }
    explicit operator bool() const { return !null(); }

    NodeKind kind() const;
    // The grammar's name of the node kind ("call_expression", ...).
    std::string_view type() const;
    bool is_named() const { return ts_node_is_named(node_); }
    bool is_statement() const;   // statements and declarations
    bool is_expression() const;  // expressions, primary ones included
    bool is_error() const { return ts_node_is_error(node_); }
    bool is_missing() const { return ts_node_is_missing(node_); }
    bool has_error() const { return ts_node_has_error(node_); }

    // Byte offsets into the source: start inclusive, end exclusive.
    std::uint32_t start() const { return ts_node_start_byte(node_); }
    std::uint32_t end() const { return ts_node_end_byte(node_); }
    std::string_view text() const;

    Node parent() const { return wrap(ts_node_parent(node_)); }
    Node field(Field f) const;
    // Named children in source order, comments left out.
    std::vector<Node> children() const;
    // All children (anonymous tokens included) in source order.
    std::vector<Node> all_children() const;
    // Whether an anonymous token child spelled `token` comes before the first
    // child held by field `before` (or anywhere, when `before` has no child).
    bool has_token(std::string_view token, Field before) const;

    // The node with enclosing parentheses removed.
    Node unwrap() const;

    const TSNode& raw() const { return node_; }
    std::string_view source() const { return source_; }
    bool operator==(const Node& other) const { return ts_node_eq(node_, other.node_); }

private:
    Node wrap(TSNode n) const { return Node(n, source_); }

    TSNode node_{};
    std::string_view source_;
};

// A parsed module. It borrows the source text, which must outlive it and
// every node taken from it.
class Program {
public:
    // Parses `source` as a module. Never fails: a text with syntax errors
    // gives a tree holding error or missing nodes (see `ok`).
    static Program parse(std::string_view source);

    // True when the tree holds no error and no missing node: the only form
    // in which the file counts as parsed.
    bool ok() const { return tree_ != nullptr && !root().has_error(); }
    Node root() const;
    // The top-level statements in source order (comments and a leading
    // `#!` line left out; error nodes kept).
    std::vector<Node> statements() const;
    std::string_view source() const { return source_; }
    // Views `text` from now on, which must hold the very bytes the tree was
    // parsed from (a copy of them).
    void rebind(std::string_view text) { source_ = text; }

private:
    struct TreeDeleter {
        void operator()(TSTree* tree) const { ts_tree_delete(tree); }
    };
    std::unique_ptr<TSTree, TreeDeleter> tree_;
    std::string_view source_;
};

enum class Walk : std::uint8_t { Into, Skip, Stop };

// Visits `root` and every named node below it in source order, parents
// before children (comments left out). `visit(node)` returns Walk::Into to
// go on into the node's children, Walk::Skip to pass over them, Walk::Stop
// to end the walk. Iterative: nesting depth does not matter.
template <typename Visit>
void walk(Node root, Visit&& visit) {
    if (root.null()) {
        return;
    }
    std::string_view source = root.source();
    TSTreeCursor cursor = ts_tree_cursor_new(root.raw());
    for (;;) {
        TSNode current = ts_tree_cursor_current_node(&cursor);
        bool descend = false;
        if (ts_node_is_named(current)) {
            Node node(current, source);
            if (node.kind() != NodeKind::Comment) {
                Walk action = visit(node);
                if (action == Walk::Stop) {
                    break;
                }
                descend = action == Walk::Into;
            }
        }
        if (descend && ts_tree_cursor_goto_first_child(&cursor)) {
            continue;
        }
        bool moved = false;
        while (!moved) {
            if (ts_tree_cursor_goto_next_sibling(&cursor)) {
                moved = true;
            } else if (!ts_tree_cursor_goto_parent(&cursor)) {
                break;
            }
        }
        if (!moved) {
            break;
        }
    }
    ts_tree_cursor_delete(&cursor);
}

}  // namespace vesk::js
