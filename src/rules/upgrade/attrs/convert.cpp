/*
 * Rewrites the `attrs` and `states` attributes of views as plain Python expressions, one per
 * modifier. convert_attrs parses the dictionary, and convert_domain turns each domain from prefix
 * notation into a tree of DomainNode values through parse_domain_term and convert_leaf.
 * render_domain then prints the tree, with parentheses where precedence needs them. A part that
 * cannot be translated gives nullopt all the way up, so an element is converted whole or not at
 * all. is_list_column stands apart and tells whether a field or button is a column of a list.
 */
#include "rules/upgrade/attrs/convert.hpp"

#include <string>

#include "platform/unicode.hpp"
#include "python/parser.hpp"
#include "rules/xml/pattern.hpp"

namespace vesk::upgrade {

namespace {

using py::Expr;
using py::ExprKind;

// Matches exactly one letter or digit of any script. is_identifier_char sends only characters
// outside ASCII here.
const xmlrules::Pattern& alnum_pattern() {
    static const xmlrules::Pattern pattern(R"(\A[\p{L}\p{N}]\z)");
    return pattern;
}

// Every character of a non-empty text is an identifier character.
bool identifier_text(std::string_view text) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    // `decode` moves `pos` past the character it reads, which is what ends the loop.
    while (pos < text.size())
        if (!is_identifier_char(unicode::decode(text, pos))) return false;
    return true;
}

// A range that does not fit the text gives an empty view instead of an exception from `substr`.
std::string_view range_text(std::string_view text, py::Range range) {
    if (range.start > text.size() || range.end > text.size() || range.start > range.end) return {};
    return text.substr(range.start, range.end - range.start);
}

bool is_sequence(const Expr* e) { return e->kind == ExprKind::List || e->kind == ExprKind::Tuple; }

// An empty list and an expression that is no sequence look the same in the result, so callers test
// is_sequence first.
py::List<Expr*> sequence_items(const Expr* e) {
    if (const auto* l = e->as<py::ListExpr>()) return l->elts;
    if (const auto* t = e->as<py::Tuple>()) return t->elts;
    return {};
}

const std::string_view MODIFIERS[] = {"invisible", "readonly", "required", "column_invisible"};

// A dictionary key outside this list makes convert_attrs give up.
bool is_modifier(std::string_view name) {
    for (std::string_view m : MODIFIERS)
        if (m == name) return true;
    return false;
}

// `prec` is the binding strength of the finished text: 4 for a name or comparison, 3 for a text
// that starts with `not`.
DomainNode leaf(std::string text, std::uint8_t prec) {
    DomainNode n;
    n.kind = DomainNode::Kind::Leaf;
    n.text = std::move(text);
    n.leaf_prec = prec;
    return n;
}

// The trailing white space (ASCII and Unicode) removed.
std::string_view trim_end(std::string_view text) {
    // Trims both ends, then extends the view back to the original start: for "  a " the trimmed
    // part begins at 2 with length 1, so the first 3 characters are kept. This relies on the
    // trimmed view pointing into `text`.
    std::string_view trimmed = unicode::trim_whitespace(text);
    if (trimmed.empty()) return text.substr(0, 0);
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

bool is_identifier_char(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
    }
    std::string utf8;
    unicode::append_utf8(utf8, cp);
    return alnum_pattern().matches(utf8);
}

// Follows Python's order, from `or` as the loosest through `and` and `not` to comparisons and
// names. render_child compares these numbers.
std::uint8_t DomainNode::precedence() const {
    switch (kind) {
    case Kind::Leaf: return leaf_prec;
    case Kind::Not: return 3;
    case Kind::And: return 2;
    case Kind::Or: return 1;
    }
    return 4;
}

// `draft, done` gives two names. Empty pieces are dropped, but one piece with other characters
// fails the whole text, and so does a text without any name.
std::optional<std::vector<std::string>> split_states(std::string_view states) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= states.size()) {
        std::size_t comma = states.find(',', start);
        if (comma == std::string_view::npos) comma = states.size();
        std::string_view piece = unicode::trim_whitespace(states.substr(start, comma - start));
        if (!piece.empty()) {
            if (!identifier_text(piece)) return std::nullopt;
            out.emplace_back(piece);
        }
        start = comma + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

// The names need no escaping, because split_states lets only identifier characters through.
std::string quoted_list(const std::vector<std::string>& states) {
    std::string out;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (i) out += ", ";
        out += "'" + states[i] + "'";
    }
    return out;
}

}  // namespace

// `states` lists where the element is visible, so the `invisible` expression is its negation:
// `draft` gives `state != 'draft'`, and `draft,done` gives `state not in ('draft', 'done')`.
std::optional<std::string> states_expression(std::string_view states) {
    auto list = split_states(states);
    if (!list) return std::nullopt;
    if (list->size() == 1) return "state != '" + list->front() + "'";
    return "state not in (" + quoted_list(*list) + ")";
}

// Joins terms under one `and` or `or`, lifting the children of terms of the same kind: A with (B
// and C) becomes A, B, C. One level is enough, since nested nodes were built here and are flat
// already. A single term is returned without a wrapper. `terms` should not be empty, as a node
// without children renders as nothing.
DomainNode flatten_terms(std::vector<DomainNode> terms, bool conjunction) {
    const auto kind = conjunction ? DomainNode::Kind::And : DomainNode::Kind::Or;
    std::vector<DomainNode> children;
    for (DomainNode& t : terms) {
        if (t.kind == kind) {
            for (DomainNode& c : t.children) children.push_back(std::move(c));
        } else {
            children.push_back(std::move(t));
        }
    }
    if (children.size() == 1) return std::move(children.front());
    DomainNode n;
    n.kind = kind;
    n.children = std::move(children);
    return n;
}

// Turns a (field, operator, value) triple into a comparison. `text` must be the source the
// elements were parsed from, because the value is copied from it by range.
std::optional<DomainNode> convert_leaf(std::string_view text, py::List<Expr*> elements) {
    if (elements.size() != 3) return std::nullopt;
    const auto* path_lit = elements[0]->as<py::StringLit>();
    if (!path_lit) return std::nullopt;
    std::string_view path = path_lit->value;
    if (path.empty()) return std::nullopt;
    // Each part between dots must be a name: `partner_id.active` passes, while `a..b` has an empty
    // part and fails.
    for (std::size_t start = 0;;) {
        std::size_t dot = path.find('.', start);
        std::string_view segment = path.substr(start, dot == std::string_view::npos ? path.npos : dot - start);
        if (!identifier_text(segment)) return std::nullopt;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const auto* op_lit = elements[1]->as<py::StringLit>();
    if (!op_lit) return std::nullopt;
    std::string_view op = op_lit->value;
    const Expr* value = elements[2];
    // The value keeps its written form, so names and nested expressions carry over unchanged.
    std::string v(unicode::trim_whitespace(range_text(text, value->range)));

    bool is_true = value->kind == ExprKind::BoolLit && value->cast<py::BoolLit>().value;
    // `False`, `None` and an empty list or tuple all stand for an unset field. `('active', '=',
    // False)` becomes `not active`, which also holds for other empty values, and `!=` gives plain
    // `active`.
    bool falsy = (value->kind == ExprKind::BoolLit && !value->cast<py::BoolLit>().value) ||
                 value->kind == ExprKind::NoneLit || (is_sequence(value) && sequence_items(value).empty());
    std::string f(path);

    if (op == "=" || op == "==") {
        if (falsy) return leaf("not " + f, 3);
        if (is_true) return leaf(f, 4);
        return leaf(f + " == " + v, 4);
    }
    if (op == "!=" || op == "<>") {
        if (falsy) return leaf(f, 4);
        if (is_true) return leaf("not " + f, 3);
        return leaf(f + " != " + v, 4);
    }
    if (op == "<" || op == ">" || op == "<=" || op == ">=" || op == "in" || op == "not in")
        return leaf(f + " " + std::string(op) + " " + v, 4);
    // Other operators, such as `like` or `child_of`, have no direct counterpart in Python.
    return std::nullopt;
}

// Reads one term in prefix notation and leaves `pos` after it. With `['|', A, '!', B]` the `|`
// takes A, then the term `'!', B`, giving `A or not B` and `pos` 4. Operands that run out give
// nullopt, as does nesting beyond the depth limit, which also bounds the recursion.
std::optional<DomainNode> parse_domain_term(std::string_view text, py::List<Expr*> elements, std::size_t& pos,
                                            std::size_t depth) {
    if (pos >= elements.size() || depth >= DOMAIN_MAX_DEPTH) return std::nullopt;
    const Expr* e = elements[pos++];
    if (const auto* s = e->as<py::StringLit>()) {
        if (s->value == "!") {
            auto child = parse_domain_term(text, elements, pos, depth + 1);
            if (!child) return std::nullopt;
            DomainNode n;
            n.kind = DomainNode::Kind::Not;
            n.children.push_back(std::move(*child));
            return n;
        }
        if (s->value == "|" || s->value == "&") {
            auto a = parse_domain_term(text, elements, pos, depth + 1);
            if (!a) return std::nullopt;
            auto b = parse_domain_term(text, elements, pos, depth + 1);
            if (!b) return std::nullopt;
            std::vector<DomainNode> terms;
            terms.push_back(std::move(*a));
            terms.push_back(std::move(*b));
            return flatten_terms(std::move(terms), s->value == "&");
        }
        return std::nullopt;
    }
    if (is_sequence(e)) return convert_leaf(text, sequence_items(e));
    return std::nullopt;
}

// Adds parentheses when the child binds more loosely than its place demands. Under `not` the level
// is 3, so `a or b`, with 1, becomes `not (a or b)`, while a comparison, with 4, stays bare.
std::string render_child(const DomainNode& node, std::uint8_t level) {
    std::string inner = render_domain(node);
    if (node.precedence() < level) return "(" + inner + ")";
    return inner;
}

std::string render_domain(const DomainNode& node) {
    switch (node.kind) {
    case DomainNode::Kind::Leaf: return node.text;
    case DomainNode::Kind::Not: return "not " + render_child(node.children.front(), 3);
    case DomainNode::Kind::And:
    case DomainNode::Kind::Or: {
        const bool conj = node.kind == DomainNode::Kind::And;
        std::string out;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i) out += conj ? " and " : " or ";
            out += render_child(node.children[i], conj ? 2 : 1);
        }
        return out;
    }
    }
    return {};
}

std::optional<std::string> convert_domain(std::string_view text, const Expr* value) {
    if (is_sequence(value)) {
        py::List<Expr*> elements = sequence_items(value);
        // An empty domain sets no condition, so it holds for every record.
        if (elements.empty()) return std::string("True");
        std::vector<DomainNode> terms;
        std::size_t pos = 0;
        // Terms at the top level are joined by an implicit `and`: `[A, '|', B, C]` becomes `A and
        // (B or C)`.
        while (pos < elements.size()) {
            auto term = parse_domain_term(text, elements, pos);
            if (!term) return std::nullopt;
            terms.push_back(std::move(*term));
        }
        return render_domain(flatten_terms(std::move(terms), true));
    }
    // Constants are normalised, so `1` becomes `True` and `0` becomes `False`. Other expressions
    // are not translated.
    if (const auto* n = value->as<py::NumberLit>()) return std::string(n->is_zero() ? "False" : "True");
    if (const auto* b = value->as<py::BoolLit>()) return std::string(b->value ? "True" : "False");
    return std::nullopt;
}

// Returns the modifiers with their expressions, in dictionary order. With neither argument the
// result is an empty list, which differs from nullopt, the sign that something could not be
// converted.
std::optional<ModifierPairs> convert_attrs(std::optional<std::string_view> attrs,
                                           std::optional<std::string_view> states) {
    // The states condition is kept in two forms: as a domain leaf to splice into an existing
    // `invisible` domain, and as a finished expression for when there is no such domain.
    std::string states_leaf;
    std::optional<std::string> states_expr;
    if (states) {
        auto list = split_states(*states);
        if (!list) return std::nullopt;
        if (list->size() == 1)
            states_leaf = "('state', '!=', '" + list->front() + "')";
        else
            states_leaf = "('state', 'not in', (" + quoted_list(*list) + "))";
        states_expr = states_expression(*states);
    }
    if (!attrs) {
        if (states) return ModifierPairs{{"invisible", *states_expr}};
        return ModifierPairs{};
    }
    auto parsed = py::parse_expression(*attrs);
    if (!parsed) return std::nullopt;
    // Ranges of the parsed items refer to this source, so it is used for them below instead of
    // `attrs`.
    std::string_view text = parsed.parsed->source();
    const auto* dict = parsed.parsed->expr()->as<py::Dict>();
    if (!dict) return std::nullopt;

    ModifierPairs pairs;
    bool has_invisible = false;
    for (const py::DictItem& item : dict->items) {
        // An unpacking such as `**other` has no key and cannot be converted.
        if (!item.key) return std::nullopt;
        const auto* key_lit = item.key->as<py::StringLit>();
        if (!key_lit || !is_modifier(key_lit->value)) return std::nullopt;
        std::string key(key_lit->value);
        if (key == "invisible" && states) {
            has_invisible = true;
            // A constant has no domain to extend, so the states expression takes its place.
            if (!is_sequence(item.value)) {
                pairs.emplace_back(key, *states_expr);
                continue;
            }
            // Adds the states leaf inside the written domain: `[A]` is split into `[A` and `]`,
            // then joined as `[A, leaf]`. Trailing commas are removed first to avoid doubling
            // them.
            std::string_view written = trim_end(range_text(text, item.value->range));
            if (written.empty()) return std::nullopt;
            char closing = written.back();
            std::string_view opening = trim_end(written.substr(0, written.size() - 1));
            while (!opening.empty() && opening.back() == ',') opening.remove_suffix(1);
            std::string merged(opening);
            // A single character is the bare opening bracket of an empty domain, which needs no
            // separator.
            if (opening.size() != 1) merged += ", ";
            merged += states_leaf;
            merged += closing;
            // The merged text is parsed anew because the old ranges do not fit it. As the leaf
            // stands last at the top level, `['|', A, B]` with state `draft` becomes `(A or B) and
            // state != 'draft'`.
            auto reparsed = py::parse_expression(merged);
            if (!reparsed) return std::nullopt;
            auto expr = convert_domain(reparsed.parsed->source(), reparsed.parsed->expr());
            if (!expr) return std::nullopt;
            pairs.emplace_back(key, std::move(*expr));
            continue;
        }
        auto expr = convert_domain(text, item.value);
        if (!expr) return std::nullopt;
        if (key == "invisible") has_invisible = true;
        pairs.emplace_back(std::move(key), std::move(*expr));
    }
    // Without an `invisible` key, `states` still has to hide the element, so its expression is
    // added at the end.
    if (states && !has_invisible) pairs.emplace_back("invisible", *states_expr);
    return pairs;
}

bool is_list_column(const XmlFile&, const xml::Node& node) {
    if (!node.is_element() || !node.prefix().empty()) return false;
    if (node.local_name() != "field" && node.local_name() != "button") return false;
    // A list's `<groupby>` holds the fields and buttons of its group rows, not columns.
    static const std::string_view VIEWS[] = {"map",    "graph",    "pivot",  "gantt",    "hierarchy",
                                             "header", "kanban",   "search", "cohort",   "calendar",
                                             "activity", "form",   "grid",   "groupby",  "tree",
                                             "list"};
    // The nearest ancestor named in the list decides. A field in a `<form>` inside a `<list>` is
    // no column, nor is a button in a list's `<header>`. Prefixed elements and tags not in the
    // list are climbed past, and reaching the root without a match gives false.
    for (const xml::Node* p = node.parent(); p; p = p->parent()) {
        if (!p->is_element() || !p->prefix().empty()) continue;
        std::string_view tag = p->local_name();
        for (std::string_view v : VIEWS)
            if (tag == v) return tag == "tree" || tag == "list";
    }
    return false;
}

}  // namespace vesk::upgrade
