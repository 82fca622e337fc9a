/*
 * Turns pattern matches and tag names into text edits over a file's source bytes.
 * `replace_in_place` checks the range, runs `replace_all` on the slice and yields an edit only
 * when the text changes, while `rename_tag_edits` works from an element's range and needs no
 * pattern. Failure gives an empty optional or the unchanged text, so a caller can still report a
 * finding without a fix. The patterns are function-local statics, built on first use and shared by
 * later calls.
 */
#include "rules/upgrade/v18/rewrite.hpp"

#include "platform/unicode.hpp"

namespace vesk::upgrade {

const xmlrules::Pattern& tree_word_pattern() {
    static const xmlrules::Pattern pattern(R"(\btree\b)");
    return pattern;
}

const xmlrules::Pattern& tree_step_pattern() {
    // The character before `tree` is captured, so a replacement has to put it back with "${1}".
    // "//tree/field" matches at the second slash, while "@name='tree'" does not match because a
    // quote is not in the set.
    static const xmlrules::Pattern pattern(R"((^|[/\[(|:])tree\b)");
    return pattern;
}

const xmlrules::Pattern& tree_view_ref_pattern() {
    static const xmlrules::Pattern pattern(R"(\btree_view_ref\b)");
    return pattern;
}

const xmlrules::Pattern& groups_id_pattern() {
    static const xmlrules::Pattern pattern(R"(\bgroups_id\b)");
    return pattern;
}

std::string replace_all(const xmlrules::Pattern& pattern, std::string_view raw, std::string_view replacement) {
    auto matches = pattern.find_all(raw);
    if (!matches) return std::string(raw);
    std::string out;
    std::size_t copied = 0;
    // `copied` marks the end of the last match, so the text between matches is carried over as it
    // stands.
    for (const auto& groups : *matches) {
        auto [start, end] = *groups[0];
        out.append(raw.substr(copied, start - copied));
        std::string_view rest = replacement;
        while (!rest.empty()) {
            if (rest.starts_with("${1}")) {
                // A group that took no part in the match adds nothing, but its "${1}" mark is
                // still consumed.
                if (groups.size() > 1 && groups[1]) out.append(raw.substr(groups[1]->first, groups[1]->second - groups[1]->first));
                rest.remove_prefix(4);
            } else {
                out.push_back(rest.front());
                rest.remove_prefix(1);
            }
        }
        copied = end;
    }
    out.append(raw.substr(copied));
    return out;
}

bool on_char_boundaries(std::string_view text, std::uint32_t start, std::uint32_t end) {
    if (start > end || end > text.size()) return false;
    auto boundary = [&](std::uint32_t at) {
        // The end of the text is a boundary with no byte to read, so it is tested before
        // `text[at]`.
        return at == text.size() || !unicode::is_continuation(static_cast<unsigned char>(text[at]));
    };
    return boundary(start) && boundary(end);
}

std::optional<Edit> replace_in_place(std::string_view text, std::uint32_t start, std::uint32_t end,
                                     const xmlrules::Pattern& pattern, std::string_view replacement) {
    if (!on_char_boundaries(text, start, end)) return std::nullopt;
    std::string_view raw = text.substr(start, end - start);
    std::string result = replace_all(pattern, raw, replacement);
    // An unchanged result gives no edit, which lets a caller take the presence of an edit as the
    // sign of a match.
    if (result == raw) return std::nullopt;
    Edit edit;
    edit.new_text = std::move(result);
    edit.start = start;
    edit.end = end;
    return edit;
}

std::optional<std::vector<Edit>> rename_tag_edits(std::string_view text, const xml::Node& element,
                                                  std::string_view old_name, std::string_view new_name) {
    std::size_t s = element.range().start;
    std::size_t e = element.range().end;
    // The extra 1 is the "<" before the name. This bound must hold before the `substr` calls,
    // which throw when they start past the end.
    if (e > text.size() || s + 1 + old_name.size() > text.size()) return std::nullopt;
    if (text.substr(s + 1, old_name.size()) != old_name) return std::nullopt;
    std::vector<Edit> edits;
    // For `<tree></tree>` at offset 0 the two edits cover [1, 5) and [8, 12). If the end tag can't
    // be confirmed, the first edit is dropped too, so a tag pair is not left half renamed.
    edits.push_back(Edit{std::string(new_name), std::nullopt, s + 1, s + 1 + old_name.size()});
    if (e >= 2 && text.substr(e - 2, 2) == "/>") return edits;
    std::string_view own = text.substr(s, e - s);
    std::size_t close = own.rfind("</");
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t name_at = s + close + 2;
    if (text.substr(name_at, old_name.size()) != old_name) return std::nullopt;
    edits.push_back(Edit{std::string(new_name), std::nullopt, name_at, name_at + old_name.size()});
    return edits;
}

}  // namespace vesk::upgrade
