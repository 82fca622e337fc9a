/*
 * Parses JavaScript with tree-sitter and answers questions about the resulting nodes in the
 * project's own enums. The grammar names its symbols and fields by number, so tables built once on
 * first use translate these numbers, and a node's kind, statement or expression test is then a
 * plain lookup. Parsing runs on the calling thread's own parser and leaves the tree in a Program,
 * whose root hands out nodes that pair a raw tree node with a view of the source. Nodes own
 * neither, so the tree and the source bytes must outlive them. Child listings share one cursor per
 * thread, which makes it essential that one listing ends before the next begins.
 */
#include "js/tree.hpp"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

extern "C" const TSLanguage* tree_sitter_javascript(void);

namespace vesk::js {

namespace {

// Separate bits, since one symbol can be reached from both supertypes and then holds 1 | 2 = 3.
constexpr std::uint8_t kStatement = 1;
constexpr std::uint8_t kExpression = 2;

// Per-symbol facts of the grammar, computed once.
struct Grammar {
    const TSLanguage* language = tree_sitter_javascript();
    // Both tables are indexed by symbol number and have one entry per symbol of the language.
    std::vector<NodeKind> kinds;
    std::vector<std::uint8_t> flags;
    // Indexed by Field; 0 is tree-sitter's value for a field the grammar does not have.
    TSFieldId fields[static_cast<std::size_t>(Field::Count_)] = {};

    // Works from names to numbers: it first collects which names count as statements or
    // expressions, then gives each regular symbol the kind and flags of its name. A name the
    // grammar lacks is simply not matched, and a symbol without an entry stays Other with no
    // flags.
    Grammar() {
        static const std::unordered_map<std::string_view, NodeKind> by_name = {
            {"program", NodeKind::Program},
            {"comment", NodeKind::Comment},
            {"html_comment", NodeKind::Comment},
            {"import_statement", NodeKind::ImportStatement},
            {"import_clause", NodeKind::ImportClause},
            {"named_imports", NodeKind::NamedImports},
            {"import_specifier", NodeKind::ImportSpecifier},
            {"namespace_import", NodeKind::NamespaceImport},
            {"export_statement", NodeKind::ExportStatement},
            {"expression_statement", NodeKind::ExpressionStatement},
            {"lexical_declaration", NodeKind::LexicalDeclaration},
            {"variable_declaration", NodeKind::VariableDeclaration},
            {"variable_declarator", NodeKind::VariableDeclarator},
            {"function_declaration", NodeKind::FunctionDeclaration},
            {"generator_function_declaration", NodeKind::GeneratorFunctionDeclaration},
            {"class_declaration", NodeKind::ClassDeclaration},
            {"statement_block", NodeKind::StatementBlock},
            {"identifier", NodeKind::Identifier},
            {"property_identifier", NodeKind::PropertyIdentifier},
            {"private_property_identifier", NodeKind::PrivatePropertyIdentifier},
            {"shorthand_property_identifier", NodeKind::ShorthandPropertyIdentifier},
            {"undefined", NodeKind::Undefined},
            {"this", NodeKind::This},
            {"super", NodeKind::Super},
            {"string", NodeKind::String},
            {"template_string", NodeKind::TemplateString},
            {"template_substitution", NodeKind::TemplateSubstitution},
            {"number", NodeKind::Number},
            {"regex", NodeKind::Regex},
            {"true", NodeKind::True},
            {"false", NodeKind::False},
            {"null", NodeKind::Null},
            {"call_expression", NodeKind::CallExpression},
            {"new_expression", NodeKind::NewExpression},
            {"arguments", NodeKind::Arguments},
            {"spread_element", NodeKind::SpreadElement},
            {"member_expression", NodeKind::MemberExpression},
            {"subscript_expression", NodeKind::SubscriptExpression},
            {"parenthesized_expression", NodeKind::ParenthesizedExpression},
            {"sequence_expression", NodeKind::SequenceExpression},
            {"arrow_function", NodeKind::ArrowFunction},
            {"function_expression", NodeKind::FunctionExpression},
            {"generator_function", NodeKind::GeneratorFunction},
            {"class", NodeKind::Class},
            {"object", NodeKind::Object},
            {"array", NodeKind::Array},
            {"assignment_expression", NodeKind::AssignmentExpression},
            {"binary_expression", NodeKind::BinaryExpression},
            {"unary_expression", NodeKind::UnaryExpression},
            {"await_expression", NodeKind::AwaitExpression},
            {"ternary_expression", NodeKind::TernaryExpression},
            {"class_heritage", NodeKind::ClassHeritage},
            {"class_body", NodeKind::ClassBody},
            {"method_definition", NodeKind::MethodDefinition},
            {"field_definition", NodeKind::FieldDefinition},
            {"class_static_block", NodeKind::ClassStaticBlock},
            {"computed_property_name", NodeKind::ComputedPropertyName},
            {"decorator", NodeKind::Decorator},
            {"ERROR", NodeKind::Error},
        };

        // Kinds below the supertypes `statement` and `expression`, nested
        // supertypes (`declaration`, `primary_expression`) expanded.
        std::unordered_map<std::string, std::uint8_t> flag_by_name;
        uint32_t supertype_count = 0;
        const TSSymbol* supertypes = ts_language_supertypes(language, &supertype_count);
        // Keyed by name so that a subtype can be recognised below as a supertype that needs
        // expanding.
        std::unordered_map<std::string, TSSymbol> supertype_by_name;
        for (uint32_t i = 0; i < supertype_count; ++i) {
            supertype_by_name[ts_language_symbol_name(language, supertypes[i])] = supertypes[i];
        }
        // Spreads one flag to every concrete name under a supertype, using a stack of supertypes
        // still to expand. A supertype missing from the grammar marks nothing. The seen set keeps
        // one that is reachable by several routes, or from itself, from being expanded again.
        auto mark = [&](const char* top, std::uint8_t flag) {
            auto found = supertype_by_name.find(top);
            if (found == supertype_by_name.end()) {
                return;
            }
            std::vector<TSSymbol> pending{found->second};
            std::unordered_set<TSSymbol> seen;
            while (!pending.empty()) {
                TSSymbol super = pending.back();
                pending.pop_back();
                if (!seen.insert(super).second) {
                    continue;
                }
                uint32_t count = 0;
                const TSSymbol* subs = ts_language_subtypes(language, super, &count);
                for (uint32_t i = 0; i < count; ++i) {
                    std::string name = ts_language_symbol_name(language, subs[i]);
                    if (supertype_by_name.count(name)) {
                        pending.push_back(subs[i]);
                    } else {
                        // Or-ed in, so a name marked earlier for the other flag keeps it, and
                        // marking the same name twice changes nothing.
                        flag_by_name[name] |= flag;
                    }
                }
            }
        };
        mark("statement", kStatement);
        // The nested supertypes are also marked by themselves, which covers them even when the
        // outer supertype does not list them; repeats are harmless.
        mark("declaration", kStatement);
        mark("expression", kExpression);
        mark("primary_expression", kExpression);

        uint32_t symbols = ts_language_symbol_count(language);
        kinds.assign(symbols, NodeKind::Other);
        flags.assign(symbols, 0);
        for (uint32_t s = 0; s < symbols; ++s) {
            TSSymbolType type = ts_language_symbol_type(language, static_cast<TSSymbol>(s));
            // Keywords and punctuation share the name table with real nodes: the keyword token
            // `class` has the same name as a class expression, and without this test it would get
            // NodeKind::Class as well.
            if (type != TSSymbolTypeRegular) {
                continue;
            }
            const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(s));
            if (name == nullptr) {
                continue;
            }
            // Looked up per symbol rather than per name, because several symbols can carry the
            // same name and all of them need the entry.
            if (auto found = by_name.find(name); found != by_name.end()) {
                kinds[s] = found->second;
            }
            if (auto found = flag_by_name.find(name); found != flag_by_name.end()) {
                flags[s] = found->second;
            }
        }

        // The order must follow the Field enum, since the position here is the index used by
        // Node::field. The assertion below checks the count alone; two swapped names would still
        // compile.
        static const char* const field_names[] = {"name",        "alias", "source",         "function",
                                                  "arguments",   "object", "property",      "optional_chain",
                                                  "value",       "body",   "member",        "declaration",
                                                  "constructor", "key",    "left",          "parameter"};
        static_assert(std::size(field_names) == static_cast<std::size_t>(Field::Count_));
        for (std::size_t i = 0; i < std::size(field_names); ++i) {
            fields[i] = ts_language_field_id_for_name(language, field_names[i],
                                                      static_cast<uint32_t>(std::strlen(field_names[i])));
        }
    }
};

const Grammar& grammar() {
    // Initialisation of a local static is thread-safe, and the tables are constant afterwards, so
    // threads can read them without a lock.
    static const Grammar instance;
    return instance;
}

struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

// One parser per thread: parsers are not shareable, trees are independent.
TSParser* thread_parser() {
    // Created on a thread's first parse and deleted when that thread ends.
    thread_local std::unique_ptr<TSParser, ParserDeleter> parser = [] {
        std::unique_ptr<TSParser, ParserDeleter> p(ts_parser_new());
        ts_parser_set_language(p.get(), grammar().language);
        return p;
    }();
    return parser.get();
}

// A cursor per thread for stepping through one node's children: the library's
// index accessors start again from the first child on every call. Users do
// not nest (their loops call no other user of it).
class ChildCursor {
public:
    // Points the shared cursor at a new parent, which also redirects any ChildCursor still in use
    // on this thread. Call first() before next(): until then the cursor stands on the parent
    // itself.
    explicit ChildCursor(TSNode parent) : cursor_(shared()) { ts_tree_cursor_reset(&cursor_, parent); }
    bool first() { return ts_tree_cursor_goto_first_child(&cursor_); }
    bool next() { return ts_tree_cursor_goto_next_sibling(&cursor_); }
    TSNode current() const { return ts_tree_cursor_current_node(&cursor_); }

private:
    struct Holder {
        TSTreeCursor cursor;
        // Starts on a null node; the cursor is usable only after the reset in the constructor
        // above.
        Holder() : cursor(ts_tree_cursor_new(TSNode{})) {}
        ~Holder() { ts_tree_cursor_delete(&cursor); }
    };
    static TSTreeCursor& shared() {
        thread_local Holder holder;
        return holder.cursor;
    }
    TSTreeCursor& cursor_;
};

}  // namespace

NodeKind Node::kind() const {
    if (null()) {
        return NodeKind::Other;
    }
    const auto& g = grammar();
    TSSymbol symbol = ts_node_symbol(node_);
    // Tree-sitter gives error nodes the highest symbol number, which lies outside the tables, so
    // they are recognised before the lookup. The two flag tests below need no such case: their
    // bounds check already answers false.
    if (symbol == static_cast<TSSymbol>(-1)) {
        return NodeKind::Error;
    }
    return symbol < g.kinds.size() ? g.kinds[symbol] : NodeKind::Other;
}

std::string_view Node::type() const { return null() ? std::string_view() : ts_node_type(node_); }

bool Node::is_statement() const {
    if (null()) {
        return false;
    }
    const auto& g = grammar();
    TSSymbol symbol = ts_node_symbol(node_);
    return symbol < g.flags.size() && (g.flags[symbol] & kStatement) != 0;
}

bool Node::is_expression() const {
    if (null()) {
        return false;
    }
    const auto& g = grammar();
    TSSymbol symbol = ts_node_symbol(node_);
    return symbol < g.flags.size() && (g.flags[symbol] & kExpression) != 0;
}

// Clamps the node's range to the source, because substr throws when the start lies past the end.
// Over a 10-byte source, a node at 8..12 yields its 2 remaining bytes and one at 11..12 yields an
// empty view.
std::string_view Node::text() const {
    if (null()) {
        return {};
    }
    std::uint32_t s = start(), e = end();
    if (e > source_.size()) {
        e = static_cast<std::uint32_t>(source_.size());
    }
    if (s > e) {
        s = e;
    }
    return source_.substr(s, e - s);
}

Node Node::field(Field f) const {
    if (null()) {
        return {};
    }
    TSFieldId id = grammar().fields[static_cast<std::size_t>(f)];
    if (id == 0) {
        return {};
    }
    return wrap(ts_node_child_by_field_id(node_, id));
}

// Lists the named children without comments, so positions and counts do not depend on where
// comments stand. Punctuation and keywords are left out too; all_children keeps everything.
std::vector<Node> Node::children() const {
    std::vector<Node> result;
    if (null()) {
        return result;
    }
    ChildCursor cursor(node_);
    for (bool more = cursor.first(); more; more = cursor.next()) {
        TSNode raw = cursor.current();
        if (!ts_node_is_named(raw)) {
            continue;
        }
        Node child = wrap(raw);
        if (child.kind() != NodeKind::Comment) {
            result.push_back(child);
        }
    }
    return result;
}

std::vector<Node> Node::all_children() const {
    std::vector<Node> result;
    if (null()) {
        return result;
    }
    ChildCursor cursor(node_);
    for (bool more = cursor.first(); more; more = cursor.next()) {
        result.push_back(wrap(cursor.current()));
    }
    return result;
}

// Searches the direct children for a keyword or punctuation token, stopping at the child that
// holds the field `before`. When the node has no such field, all children are searched.
bool Node::has_token(std::string_view token, Field before) const {
    if (null()) {
        return false;
    }
    // Resolved ahead of the cursor, so the loop only has to compare nodes.
    Node limit = field(before);
    ChildCursor cursor(node_);
    for (bool more = cursor.first(); more; more = cursor.next()) {
        TSNode child = cursor.current();
        if (!limit.null() && ts_node_eq(child, limit.raw())) {
            return false;
        }
        // An unnamed node's type is its literal text, which is what makes the comparison work.
        // Missing nodes are ones the parser inserted to recover from an error; they are not in the
        // source and do not count.
        if (!ts_node_is_named(child) && !ts_node_is_missing(child) && ts_node_type(child) == token) {
            return true;
        }
    }
    return false;
}

Node Node::unwrap() const {
    Node current = *this;
    while (current.kind() == NodeKind::ParenthesizedExpression) {
        auto inner = current.children();
        // Without exactly one child there is no clear inner expression, and the parenthesized node
        // itself is returned.
        if (inner.size() != 1) {
            break;
        }
        current = inner.front();
    }
    return current;
}

// The source is viewed, not copied: its bytes must stay in place while the program or its nodes
// are used, unless the program is rebound to an equal text.
Program Program::parse(std::string_view source) {
    Program program;
    program.source_ = source;
    // The length is cast to 32 bits below; a text of 2^32 + 5 bytes would otherwise be parsed as
    // its first 5.
    if (source.size() > UINT32_MAX) {
        return program;  // beyond the parser's offsets: no tree, not parsed
    }
    TSParser* parser = thread_parser();
    // Clears what an unfinished parse may have left in the reused parser, which would otherwise
    // resume there instead of starting at this text.
    ts_parser_reset(parser);
    // The null argument means there is no earlier tree to reuse, so the whole text is parsed. The
    // program takes ownership of the result.
    program.tree_.reset(
        ts_parser_parse_string(parser, nullptr, source.data(), static_cast<uint32_t>(source.size())));
    return program;
}

// Without a tree this is a null node, whose child lists are empty, so statements() is then empty
// as well.
Node Program::root() const {
    if (!tree_) {
        return {};
    }
    return Node(ts_tree_root_node(tree_.get()), source_);
}

std::vector<Node> Program::statements() const {
    std::vector<Node> result;
    for (const Node& child : root().children()) {
        // A `#!` first line is a named child of the root but not a statement. It has no NodeKind
        // of its own, hence the test by type name. Error nodes at the top level stay in the list.
        if (child.type() != "hash_bang_line") {
            result.push_back(child);
        }
    }
    return result;
}

}  // namespace vesk::js
