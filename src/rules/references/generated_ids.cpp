/*
 * Works out XML ids that no data file declares, from two sources. add_website_generated_view_ids
 * derives exact ids from the snippet and template dicts of a manifest and adds them to a set.
 * scan_updated_xml_ids reads source text without a real parser: it finds `_update_xmlids` calls,
 * read_names finds their `xml_id` keys, and read_name turns a formatted name into a pattern of
 * text, digit and wildcard pieces. may_create tests an id against the patterns gathered so far, so
 * the scans must come first.
 */
#include "rules/references/generated_ids.hpp"

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vesk {

namespace {

using Kind = ManifestExpr::Kind;

// The snippet names at the leaves of a structure of dicts and lists.
void snippet_names(const ManifestExpr& value, std::set<std::string>& out) {
    // Strings are taken only from lists and tuples, and dict keys are ignored; for {"a": ["s_x"],
    // "b": ["s_x", "s_y"]} the set holds s_x and s_y once each.
    if (value.kind == Kind::List || value.kind == Kind::Tuple) {
        for (const std::string& name : literal_str_items(value)) out.insert(name);
    } else if (value.kind == Kind::Dict) {
        for (std::size_t i = 0; i < value.entry_count(); ++i) snippet_names(value.val(i), out);
    }
}

std::set<std::string> snippet_names(const ManifestExpr& value) {
    std::set<std::string> out;
    snippet_names(value, out);
    return out;
}

// "module.name" of a snippet key, `website` when the key has no module part.
std::pair<std::string, std::string> split_snippet_key(std::string_view key) {
    // Splits at the first point only: "theme.s_a" gives theme and s_a, "s_a" gives website and
    // s_a.
    std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) return {"website", std::string(key)};
    return {std::string(key.substr(0, dot)), std::string(key.substr(dot + 1))};
}

void add_wrapped(std::unordered_set<std::string>& out, std::string_view snippet, std::string_view prefix) {
    auto [module, name] = split_snippet_key(snippet);
    out.insert(module + "." + std::string(prefix) + name);
}

}  // namespace

void add_website_generated_view_ids(const Manifest& manifest, std::string_view module,
                                    std::unordered_set<std::string>& out) {
    // For {"homepage": ["s_cover"]} this adds website.configurator_s_cover and
    // website.configurator_homepage_s_cover. A missing or non-dict value only skips this block;
    // the page templates below are still read.
    if (const ManifestExpr* configurator = manifest.get("configurator_snippets");
        configurator && configurator->kind == Kind::Dict) {
        for (const std::string& snippet : snippet_names(*configurator)) add_wrapped(out, snippet, "configurator_");
        for (std::size_t i = 0; i < configurator->entry_count(); ++i) {
            const ManifestExpr& page = configurator->key(i);
            // The "_" entry gets no page-specific ids; its snippets already got the general one
            // from the loop above.
            if (!page.is_string() || page.value == "_") continue;
            for (const std::string& snippet : literal_str_items(configurator->val(i)))
                add_wrapped(out, snippet, "configurator_" + page.value + "_");
        }
    }
    const ManifestExpr* templates = manifest.get("new_page_templates");
    if (!templates || templates->kind != Kind::Dict) return;
    for (const std::string& snippet : snippet_names(*templates)) add_wrapped(out, snippet, "new_page_template_");
    for (std::size_t g = 0; g < templates->entry_count(); ++g) {
        const ManifestExpr& group = templates->key(g);
        const ManifestExpr& by_name = templates->val(g);
        if (!group.is_string()) continue;
        for (const std::string& snippet : snippet_names(by_name))
            add_wrapped(out, snippet, "new_page_template_" + group.value + "_");
        if (by_name.kind != Kind::Dict) continue;
        for (std::size_t t = 0; t < by_name.entry_count(); ++t) {
            const ManifestExpr& name = by_name.key(t);
            if (!name.is_string()) continue;
            // For group "about" and name "one" holding ["s_x"], the prefix is about_one: it adds
            // the module's own new_page_template_sections_about_one and
            // website.new_page_template_about_one_s_x.
            const std::string prefix = group.value + "_" + name.value;
            out.insert(std::string(module) + ".new_page_template_sections_" + prefix);
            for (const std::string& snippet : literal_str_items(by_name.val(t)))
                add_wrapped(out, snippet, "new_page_template_" + prefix + "_");
        }
    }
}

namespace {

using Piece = UpdatedXmlIds::Piece;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// A placeholder that reads a record id (`company.id`, `%(res_id)s`) stands for digits.
Piece placeholder(std::string_view expression) {
    while (!expression.empty() && is_space(expression.back())) expression.remove_suffix(1);
    // Only the end of the text decides: "company.id" and "res_id" give digits, while "xmlid" gives
    // any text because it has no point or underscore before id.
    const bool id = expression == "id" || expression.ends_with(".id") || expression.ends_with("_id");
    return Piece{id ? Piece::Kind::Digits : Piece::Kind::Any, {}};
}

// Joins adjacent text into one piece. The brace and percent readers add one character at a time,
// and read_name looks for the module's point in the first piece alone, so "account." must not be
// spread over several.
void add_text(std::vector<Piece>& pieces, std::string_view text) {
    if (text.empty()) return;
    if (!pieces.empty() && pieces.back().kind == Piece::Kind::Text) pieces.back().text += text;
    else pieces.push_back(Piece{Piece::Kind::Text, std::string(text)});
}

// The body of the string literal opening at `at` (its quote) and the offset after it; none when it does
// not close. Triple quotes and escapes are not read: names are short single-line texts.
std::optional<std::pair<std::string_view, std::size_t>> string_at(std::string_view text, std::size_t at) {
    const char quote = text[at];
    std::size_t end = text.find(quote, at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::make_pair(text.substr(at + 1, end - at - 1), end + 1);
}

// `{expression}` placeholders of an f-string or of `str.format`; `{{` and `}}` are braces.
std::vector<Piece> brace_pieces(std::string_view body) {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < body.size();) {
        // Doubled braces are tested before a single one, or "{{" would open a placeholder. One
        // brace is kept and both are consumed.
        if (body.substr(i, 2) == "{{" || body.substr(i, 2) == "}}") {
            add_text(pieces, body.substr(i, 1));
            i += 2;
        } else if (body[i] == '{') {
            std::size_t close = body.find('}', i);
            if (close == std::string_view::npos) close = body.size();
            std::string_view expression = body.substr(i + 1, close - i - 1);
            // Cuts a conversion or format spec, so "{company.id:05d}" is judged by "company.id".
            expression = expression.substr(0, expression.find_first_of("!:"));
            pieces.push_back(placeholder(expression));
            i = close + 1;
        } else {
            add_text(pieces, body.substr(i, 1));
            ++i;
        }
    }
    return pieces;
}

// `%s`, `%d` and `%(name)s` placeholders; `%%` is a percent sign.
std::vector<Piece> percent_pieces(std::string_view body) {
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != '%' || i + 1 >= body.size()) {
            add_text(pieces, body.substr(i, 1));
            ++i;
        } else if (body[i + 1] == '%') {
            add_text(pieces, "%");
            i += 2;
        } else if (body[i + 1] == '(') {
            std::size_t close = body.find(')', i);
            if (close == std::string_view::npos) close = body.size() - 1;
            pieces.push_back(placeholder(body.substr(i + 2, close - i - 2)));
            // Skips the closing parenthesis and the conversion letter after it, so
            // "%(res_id)s_tax" goes on at "_tax".
            i = close + 2;
        } else {
            pieces.push_back(Piece{body[i + 1] == 'd' ? Piece::Kind::Digits : Piece::Kind::Any, {}});
            i += 2;
        }
    }
    return pieces;
}

// The name given after `'xml_id':` at `at`: a pattern for a formatted name with a literal "module." in
// front, nothing for anything else.
void read_name(std::string_view text, std::size_t at, UpdatedXmlIds& out) {
    if (at >= text.size()) return;
    std::vector<Piece> pieces;
    const bool f_string = (text[at] == 'f' || text[at] == 'F') && at + 1 < text.size() &&
                          (text[at + 1] == '\'' || text[at + 1] == '"');
    if (f_string) {
        auto literal = string_at(text, at + 1);
        if (!literal) return;
        pieces = brace_pieces(literal->first);
    } else if (text[at] == '\'' || text[at] == '"') {
        auto literal = string_at(text, at);
        if (!literal) return;
        std::size_t next = skip_space(text, literal->second);
        const char after = next < text.size() ? text[next] : '}';
        // A literal followed by a separator or closing bracket, or by the end of the text, is a
        // plain name and yields no pattern.
        if (after == ',' || after == '}' || after == ')' || after == ']') return;
        if (after == '%') {
            pieces = percent_pieces(literal->first);
        } else if (text.substr(next, 7) == ".format") {
            pieces = brace_pieces(literal->first);
        } else {
            // Any other operator or method after the literal, such as `+`, makes the rest unknown:
            // "account." + code becomes the text followed by a wildcard.
            add_text(pieces, literal->first);
            pieces.push_back(Piece{Piece::Kind::Any, {}});
        }
    }
    // For "account.{company.id}_{xmlid}" the first piece is the text "account.", with the point at
    // 7. The module becomes account, the emptied piece is dropped, and digits, "_" and any remain.
    // Without a point in leading text, or with nothing before it, no module is known and the name
    // is given up.
    std::size_t dot = pieces.empty() || pieces.front().kind != Piece::Kind::Text ? std::string::npos
                                                                                : pieces.front().text.find('.');
    if (dot == std::string::npos || dot == 0) return;
    UpdatedXmlIds::Pattern pattern;
    pattern.module = pieces.front().text.substr(0, dot);
    pieces.front().text.erase(0, dot + 1);
    if (pieces.front().text.empty()) pieces.erase(pieces.begin());
    pattern.pieces = std::move(pieces);
    out.patterns.push_back(std::move(pattern));
}

void read_names(std::string_view call, UpdatedXmlIds& out) {
    for (std::size_t at = call.find("xml_id"); at != std::string_view::npos; at = call.find("xml_id", at + 6)) {
        // The key must stand between two equal quotes and be followed by a colon, which rules out
        // longer names such as xml_ids and plain variables.
        if (at == 0 || (call[at - 1] != '\'' && call[at - 1] != '"')) continue;
        std::size_t after = at + 6;
        if (after >= call.size() || call[after] != call[at - 1]) continue;
        after = skip_space(call, after + 1);
        if (after >= call.size() || call[after] != ':') continue;
        read_name(call, skip_space(call, after + 1), out);
    }
}

// The argument text of the call whose opening parenthesis is at `open`, up to its closing one.
std::string_view call_arguments(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        // Depth starts at 0 and the opening parenthesis raises it to 1, so nested calls do not end
        // the text early. An unclosed call runs to the end of the text.
        if (text[i] == '(') ++depth;
        else if (text[i] == ')' && --depth == 0) return text.substr(open + 1, i - open - 1);
    }
    return text.substr(open + 1);
}

}  // namespace

bool UpdatedXmlIds::Pattern::matches(std::string_view name) const {
    // Matches by backtracking: from(piece, at) asks whether the pieces from `piece` on consume the
    // name exactly from `at`. A variable piece tries one character, then two and so on. With
    // digits, "_", any, the name "1_sale" matches, while "_sale" does not because the digits need
    // at least one character.
    std::function<bool(std::size_t, std::size_t)> from = [&](std::size_t piece, std::size_t at) -> bool {
        if (piece == pieces.size()) return at == name.size();
        const Piece& p = pieces[piece];
        if (p.kind == Piece::Kind::Text)
            return name.substr(at).starts_with(p.text) && from(piece + 1, at + p.text.size());
        for (std::size_t end = at + 1; end <= name.size(); ++end) {
            // A non-digit ends the whole search for this piece, since each longer run would
            // contain it too.
            if (p.kind == Piece::Kind::Digits && (name[end - 1] < '0' || name[end - 1] > '9')) return false;
            if (from(piece + 1, end)) return true;
        }
        return false;
    };
    return from(0, 0);
}

bool UpdatedXmlIds::may_create(std::string_view module, std::string_view name) const {
    for (const Pattern& p : patterns)
        if (p.module == module && p.matches(name)) return true;
    return false;
}

void scan_updated_xml_ids(std::string_view text, bool python, UpdatedXmlIds& out) {
    constexpr std::string_view CALLED = "_update_xmlids";
    for (std::size_t at = text.find(CALLED); at != std::string_view::npos; at = text.find(CALLED, at + 1)) {
        const std::size_t end = at + CALLED.size();
        if (python) {
            std::size_t open = skip_space(text, end);
            if (open >= text.size() || text[open] != '(') continue;
            std::size_t before = at;
            while (before > 0 && is_space(text[before - 1])) --before;
            if (before >= 3 && text.substr(before - 3, 3) == "def") continue;
            read_names(call_arguments(text, open), out);
        } else {
            // name="_update_xmlids" of a <function> element: its values up to the element's end.
            const bool quoted = at > 0 && end < text.size() && (text[at - 1] == '"' || text[at - 1] == '\'') &&
                                text[end] == text[at - 1];
            if (!quoted) continue;
            std::size_t close = text.find("</function>", end);
            std::size_t start = text.rfind('<', at);
            // The nearest "<" before the name must open a function element, so the same attribute
            // value on another element is ignored.
            if (start == std::string_view::npos || text.substr(start, 9) != "<function") continue;
            read_names(text.substr(end, close == std::string_view::npos ? std::string_view::npos : close - end), out);
        }
    }
}

}  // namespace vesk
