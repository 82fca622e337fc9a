#include "rules/upgrade/renames/view_places.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_set>

#include "platform/unicode.hpp"
#include "python/ast.hpp"
#include "python/parser.hpp"
#include "python/walker.hpp"

namespace vesk::upgrade {

// Named apart from the helpers of the files compiled in one unit with this one.
namespace {
namespace places {

using Rename = std::function<std::optional<std::string>(std::string_view)>;

constexpr std::array<std::string_view, 6> EXPRESSION_ATTRIBUTES = {"invisible", "readonly",  "required",
                                                                   "column_invisible", "context", "domain"};

bool is_expression_attribute(std::string_view name) {
    return std::find(EXPRESSION_ATTRIBUTES.begin(), EXPRESSION_ATTRIBUTES.end(), name) != EXPRESSION_ATTRIBUTES.end();
}

bool word_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The words of the text that `rename` knows, each once, in order.
std::vector<std::string_view> renamed_words(std::string_view text, const Rename& rename) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        if (!word_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && word_char(text[j])) ++j;
        std::string_view word = text.substr(i, j - i);
        if (std::find(out.begin(), out.end(), word) == out.end() && rename(word)) out.push_back(word);
        i = j;
    }
    return out;
}

// XML character data decoded, with the raw offset of every decoded byte
// (and the raw end last). Blanks become spaces, which Python reads alike.
struct Decoded {
    std::string text;
    std::vector<std::uint32_t> raw;
};

std::optional<Decoded> decode(std::string_view raw) {
    Decoded out;
    for (std::size_t i = 0; i < raw.size();) {
        char c = raw[i];
        if (c == '<') return std::nullopt;  // markup inside a text: CDATA, a comment
        if (c != '&') {
            out.text.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
            out.raw.push_back(static_cast<std::uint32_t>(i));
            ++i;
            continue;
        }
        std::size_t semi = raw.find(';', i);
        if (semi == std::string_view::npos) return std::nullopt;
        std::string_view entity = raw.substr(i + 1, semi - i - 1);
        std::string piece;
        if (entity == "lt") piece = "<";
        else if (entity == "gt") piece = ">";
        else if (entity == "amp") piece = "&";
        else if (entity == "quot") piece = "\"";
        else if (entity == "apos") piece = "'";
        else if (entity.size() > 1 && entity[0] == '#') {
            bool hex = entity[1] == 'x';
            std::string_view digits = entity.substr(hex ? 2 : 1);
            std::uint32_t cp = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || cp == 0 ||
                cp > 0x10FFFF)
                return std::nullopt;
            unicode::append_utf8(piece, cp);
        } else {
            return std::nullopt;
        }
        for (char p : piece) {
            out.text.push_back(p);
            out.raw.push_back(static_cast<std::uint32_t>(i));
        }
        i = semi + 1;
    }
    out.raw.push_back(static_cast<std::uint32_t>(raw.size()));
    return out;
}

// Where an element stands relative to the view's model.
struct Context {
    int depth = 0;           // embedded views between it and the arch
    bool uncertain = false;  // an inheritance spec puts it where the model is not known
    bool search = false;     // in a search view: its expressions read no record
    bool filter = false;     // a search filter: its domain and grouping name the model's fields
};

bool word_before(std::string_view text, std::size_t at) { return at > 0 && word_char(text[at - 1]); }

// Whether an XPath expression steps below a `field` element (into its
// embedded view, whose model is another).
bool descends_into_field(std::string_view expr) {
    for (std::size_t at = expr.find("field["); at != std::string_view::npos; at = expr.find("field[", at + 1)) {
        if (word_before(expr, at)) continue;
        std::size_t close = expr.find(']', at);
        if (close == std::string_view::npos) return false;
        std::size_t next = close + 1;
        while (next < expr.size() && expr[next] == ' ') ++next;
        if (next < expr.size() && expr[next] == '/') return true;
    }
    return false;
}

// Whether the last step of an XPath expression selects elements named `tag`.
bool last_step_is(std::string_view expr, std::string_view tag) {
    std::string_view step = unicode::trim_whitespace(expr);
    if (auto slash = step.rfind('/'); slash != std::string_view::npos) step = step.substr(slash + 1);
    if (!step.starts_with(tag)) return false;
    return step.size() == tag.size() || step[tag.size()] == '[' || step[tag.size()] == ' ';
}

Context context_of(const xml::Node& element, const xml::Node& arch) {
    Context c;
    c.filter = element.is_element("filter");
    c.search = c.filter;
    for (const xml::Node* p = element.parent_element(); p && p != &arch; p = p->parent_element()) {
        if (p->is_element("field")) {
            auto position = p->attribute_value("position");
            if (!position) ++c.depth;
            else if (*position == "inside") c.uncertain = true;  // into a field: its embedded view, maybe
        } else if (p->is_element("xpath")) {
            std::string_view expr = p->attribute_value("expr").value_or("");
            if (descends_into_field(expr) ||
                (p->attribute_value("position") == std::optional<std::string_view>("inside") &&
                 last_step_is(expr, "field")))
                c.uncertain = true;
        } else if (p->is_element("search")) {
            c.search = true;
        }
    }
    return c;
}

// The context of the element an `attributes` spec changes.
Context target_context(const xml::Node& spec, const xml::Node& arch) {
    Context c = context_of(spec, arch);
    if (spec.is_element("xpath")) {
        std::string_view expr = spec.attribute_value("expr").value_or("");
        if (descends_into_field(expr)) c.uncertain = true;
        if (last_step_is(expr, "filter")) c.filter = c.search = true;
    }
    return c;
}

// One name read by an expression: where it starts in the decoded text;
// by hand when it cannot be told to be the model's field there.
struct Occurrence {
    std::string_view name;
    std::uint32_t start;
    bool by_hand;
};

// The offset of `first` at the start of the literal's text, when it is
// written there as it reads.
std::optional<std::uint32_t> literal_name_start(std::string_view text, const py::StringLit& lit,
                                                std::string_view first) {
    if (lit.parts.size() != 1) return std::nullopt;
    py::Range part = lit.parts[0];
    std::size_t i = part.start;
    while (i < part.end && text[i] != '\'' && text[i] != '"') ++i;
    if (i >= part.end) return std::nullopt;
    char quote = text[i];
    i += i + 2 < part.end && text[i + 1] == quote && text[i + 2] == quote ? 3 : 1;
    if (text.substr(i, first.size()) != first) return std::nullopt;
    std::size_t after = i + first.size();
    if (after >= text.size()) return std::nullopt;
    char next = first.size() < lit.value.size() ? lit.value[first.size()] : quote;
    if (text[after] != next) return std::nullopt;
    return static_cast<std::uint32_t>(i);
}

struct ExpressionWalk {
    const Rename& rename;
    const Context& context;
    std::string_view text;
    std::unordered_set<const py::Expr*> paths;  // literals the framework reads as the model's field paths
    int binding = 0;                            // inside lambdas and comprehensions
    std::vector<Occurrence> out;

    bool own_record() const { return !context.uncertain && !context.search && binding == 0; }

    void visit_body(py::Body) {}
    void visit_expr(const py::Expr* e) {
        if (e) visit(*e);
    }

    void literal(const py::Expr& e) {
        const auto& lit = e.cast<py::StringLit>();
        std::string_view value = lit.value;
        std::string_view first = value.substr(0, std::min(value.find_first_of(".:"), value.size()));
        if (first.empty() || !rename(first)) return;
        if (context.depth > 0 && !context.uncertain) return;  // a path of the embedded model
        std::optional<std::uint32_t> at;
        if (paths.count(&e) && !context.uncertain && binding == 0) at = literal_name_start(text, lit, first);
        out.push_back({first, at.value_or(e.range.start), !at});
    }

    void visit(const py::Expr& e) {
        switch (e.kind) {
            case py::ExprKind::Name: {
                std::string_view id = e.cast<py::Name>().id;
                if (!rename(id)) break;
                if (context.depth > 0 && !context.uncertain) break;  // the embedded model's own field
                out.push_back({id, e.range.start, !(own_record() && e.ctx() == py::ExprContext::Load)});
                break;
            }
            case py::ExprKind::Attribute: {
                const auto& a = e.cast<py::Attribute>();
                if (!rename(a.attr.name)) break;
                // In an embedded view `parent` is the record of the view around it.
                bool own = py::name_id(a.value) == "parent" && context.depth == 1 && own_record();
                out.push_back({a.attr.name, a.attr.range.start, !own});
                break;
            }
            case py::ExprKind::StringLit: literal(e); break;
            default: break;
        }
        bool binds = e.kind == py::ExprKind::Lambda || e.kind == py::ExprKind::ListComp ||
                     e.kind == py::ExprKind::SetComp || e.kind == py::ExprKind::DictComp ||
                     e.kind == py::ExprKind::GeneratorExp;
        binding += binds;
        py::walk_expr_children(e, *this);
        binding -= binds;
    }
};

// The literals of a filter's grouping (`group_by` of its context) and of
// the leaves of its domain: field paths of the view's model.
void mark_paths(const py::Expr* root, std::string_view attribute, const Context& context,
                std::unordered_set<const py::Expr*>& paths) {
    if (!context.filter || context.depth > 0 || !root) return;
    auto strings = [&](const py::Expr* value) {
        if (!value) return;
        if (value->is<py::StringLit>()) paths.insert(value);
        for (const py::Expr* el : py::display_elements(value))
            if (el->is<py::StringLit>()) paths.insert(el);
    };
    if (attribute == "context") {
        if (const auto* dict = root->as<py::Dict>())
            for (const py::DictItem& item : dict->items) {
                const auto* key = item.key ? item.key->as<py::StringLit>() : nullptr;
                if (key && key->value == "group_by") strings(item.value);
            }
    } else if (attribute == "domain") {
        for (const py::Expr* leaf : py::display_elements(root)) {
            auto elements = py::display_elements(leaf);
            if (elements.size() == 3 && elements[0]->is<py::StringLit>()) paths.insert(elements[0]);
        }
    }
}

void by_hand(const xml::Node& element, const std::vector<std::string_view>& names, std::vector<ViewFieldPlace>& out) {
    for (std::string_view name : names) out.push_back({&element, std::string(name), {}});
}

// The places of one expression, written raw at `base` of the file.
void expression_places(const xml::Node& element, std::uint64_t base, std::string_view raw,
                       std::string_view attribute, const Context& context, const Rename& rename,
                       std::vector<ViewFieldPlace>& out) {
    std::vector<std::string_view> words = renamed_words(raw, rename);
    if (words.empty()) return;
    auto decoded = decode(raw);
    if (!decoded) return by_hand(element, words, out);
    auto parsed = py::parse_expression(decoded->text);
    if (!parsed) return by_hand(element, words, out);

    ExpressionWalk walk{rename, context, decoded->text, {}, 0, {}};
    mark_paths(parsed.parsed->expr(), attribute, context, walk.paths);
    walk.visit(*parsed.parsed->expr());
    // The walk's order is not the text's (a conditional expression's test
    // comes first).
    std::stable_sort(walk.out.begin(), walk.out.end(),
                     [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });

    // One place per name, in the order the names first occur.
    std::vector<std::string_view> names;
    for (const Occurrence& o : walk.out)
        if (std::find(names.begin(), names.end(), o.name) == names.end()) names.push_back(o.name);
    for (std::string_view name : names) {
        std::string replacement = *rename(name);
        ViewFieldPlace place{&element, std::string(name), {}};
        std::string renamed = decoded->text;
        bool renamable = true;
        // Replaced from the end, so that earlier offsets stay.
        for (auto it = walk.out.rbegin(); it != walk.out.rend() && renamable; ++it) {
            if (it->name != name) continue;
            std::uint32_t at = decoded->raw[it->start];
            if (it->by_hand || raw.substr(at, name.size()) != name ||
                decoded->raw[it->start + name.size()] != at + name.size()) {
                renamable = false;
                break;
            }
            renamed.replace(it->start, name.size(), replacement);
            place.ranges.emplace_back(base + at, base + at + name.size());
        }
        if (renamable && !py::parse_expression(renamed)) renamable = false;
        if (!renamable) place.ranges.clear();
        std::reverse(place.ranges.begin(), place.ranges.end());
        out.push_back(std::move(place));
    }
}

}  // namespace places
}  // namespace

using namespace places;

std::vector<ViewFieldPlace> view_field_places(const XmlFile& file, const xml::Node& arch, const Rename& rename) {
    std::vector<ViewFieldPlace> out;
    std::string_view text = file.text;
    for (const xml::Node& node : arch.descendants()) {
        if (!node.is_element() || !node.prefix().empty()) continue;
        Context context = context_of(node, arch);
        if (node.is_element("label")) {
            const xml::Attribute* target = node.attribute("", "for");
            if (target && (context.depth == 0 || context.uncertain) && rename(target->value)) {
                ViewFieldPlace place{&node, std::string(target->value), {}};
                std::string_view raw = text.substr(target->value_range.start,
                                                   target->value_range.end - target->value_range.start);
                if (!context.uncertain && raw == target->value)
                    place.ranges.emplace_back(target->value_range.start, target->value_range.end);
                out.push_back(std::move(place));
            }
        }
        for (const xml::Attribute& attr : node.attributes()) {
            if (!attr.namespace_uri.empty() || !is_expression_attribute(attr.local_name)) continue;
            expression_places(node, attr.value_range.start,
                              text.substr(attr.value_range.start, attr.value_range.end - attr.value_range.start),
                              attr.local_name, context, rename, out);
        }
        if (node.is_element("attribute")) {
            const xml::Node* spec = node.parent_element();
            auto name = node.attribute_value("name");
            if (!spec || spec == &arch || spec->attribute_value("position") != std::optional<std::string_view>("attributes") ||
                !name || !is_expression_attribute(*name))
                continue;
            Context target = target_context(*spec, arch);
            if (node.has_attribute("add") || node.has_attribute("remove")) {
                // Pieces joined to the old value: no expression of their own.
                std::vector<std::string_view> words;
                for (const xml::Attribute& attr : node.attributes())
                    if (attr.local_name == "add" || attr.local_name == "remove")
                        for (std::string_view w : renamed_words(attr.value, rename))
                            if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
                by_hand(node, words, out);
                continue;
            }
            xml::Span content = node.content_range();
            expression_places(node, content.start, text.substr(content.start, content.end - content.start), *name,
                              target, rename, out);
        }
    }
    return out;
}

}  // namespace vesk::upgrade
