/*
 * Reads an XML file of a module into an XmlFile and answers questions about it. XmlFile::read
 * records the line starts, parses the text with xml::parse, then takes the header line and the
 * check names that comments switch off; a failure on the way leaves its reason in error and no
 * document. The functions that build lists start from data_root, so a file that failed to parse or
 * has another root element gives empty lists. The nodes they return point into the file's document
 * and last no longer than it does.
 */
#include "xml/xml_file.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>


#include "diagnostics/diagnostic.hpp"
#include "platform/unicode.hpp"

namespace vesk {
namespace {

// One compiled pattern shared by all threads.
class Pattern {
public:
    // A source that does not compile leaves code_ null, and first_group then finds nothing instead
    // of failing.
    explicit Pattern(const char* source) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr);
    }
    ~Pattern() { pcre2_code_free(code_); }
    // A copy would free the same compiled code twice.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The first capture group of the first match.
    std::optional<std::string> first_group(std::string_view text) const {
        if (!code_) return std::nullopt;
        // A match writes to its match data, so a block per call lets threads share the compiled
        // code, which is only read.
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
        std::optional<std::string> out;
        // The result is one more than the highest group that was set, so a value above 1 means
        // group 1 has bounds in ov[2] and ov[3]. The vector belongs to md, hence the copy into a
        // string before md is freed.
        if (rc > 1) {
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            out = std::string(text.substr(ov[2], ov[3] - ov[2]));
        }
        pcre2_match_data_free(md);
        return out;
    }

private:
    pcre2_code* code_ = nullptr;
};

std::string_view trim_line(std::string_view s) {
    auto is_trim = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_trim(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_trim(s.back())) s.remove_suffix(1);
    return s;
}

// Finds the first trimmed line that starts with '<' and, from there on, the first that ends with
// '>'. Two different lines are joined with one space, and lines between them are dropped. The
// number is that of the opening line, counted from 1; an empty string with 0 means that one of the
// two was not found.
std::pair<std::string, std::uint64_t> find_header(std::string_view text) {
    // With the byte order mark left in, the first line would not start with '<'.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(trim_line(text.substr(start, end - start)));
        start = end;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty() || lines[i].front() != '<') continue;
        for (std::size_t j = i; j < lines.size(); ++j) {
            if (lines[j].empty() || lines[j].back() != '>') continue;
            if (j == i) return {std::string(lines[i]), i + 1};
            return {std::string(lines[i]) + " " + std::string(lines[j]), i + 1};
        }
        return {std::string(), 0};
    }
    return {std::string(), 0};
}

// Blanks, newlines and '#' are dropped first, so 'pylint: disable=a, b' becomes
// 'pylint:disable=a,b' and yields a and b. The pylint form is tried when the oca-hooks form does
// not match.
void add_disabled(std::string_view comment, std::set<std::string>& out) {
    static const Pattern oca("oca-hooks:disable=([a-z0-9\\-,]+)");
    static const Pattern pylint("pylint:disable=([a-zA-Z0-9\\-,]+)");
    std::string normal;
    for (char c : comment)
        if (c != ' ' && c != '\n' && c != '#') normal.push_back(c);
    auto list = oca.first_group(normal);
    if (!list) list = pylint.first_group(normal);
    if (!list) return;
    std::size_t start = 0;
    for (;;) {
        auto comma = list->find(',', start);
        out.insert(list->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

}  // namespace

// The line starts are filled before the size check and the parse, so line_column also works for a
// file that failed to parse. The header and the disabled names need a successful parse.
XmlFile XmlFile::read(const std::filesystem::path& path, std::string_view section, std::string_view relative,
                      std::optional<std::string_view> text, std::optional<std::string> read_error) {
    XmlFile f;
    f.path = path_text(path);
    f.file = &path;
    f.section = section;
    f.relative = relative;
    if (!text) {
        f.error = read_error ? std::move(*read_error) : std::string("cannot read file");
        return f;
    }
    f.text = *text;
    for (std::size_t i = 0; i < f.text.size(); ++i)
        if (f.text[i] == '\n') f.line_starts.push_back(i + 1);
    if (f.text.size() >= 0xFFFFFFFFu) {
        f.error = std::string("file too large");
        return f;
    }
    xml::ParseOptions options;
    options.allow_dtd = true;
    auto parsed = xml::parse(f.text, options);
    if (!parsed) {
        f.error = parsed.error().message;
        return f;
    }
    f.document.emplace(std::move(parsed).document());
    f.header = find_header(f.text);
    for (const auto& node : f.document->nodes())
        if (node.is_comment()) add_disabled(node.text(), f.disabled);
    return f;
}

std::pair<std::uint64_t, std::uint64_t> XmlFile::line_column(std::uint64_t offset) const {
    auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    std::uint64_t line = static_cast<std::uint64_t>(it - line_starts.begin());
    std::uint64_t start = line_starts[line - 1];
    if (offset > text.size()) return {line, 1};
    auto boundary = [&](std::uint64_t o) {
        return o >= text.size() || !unicode::is_continuation(static_cast<unsigned char>(text[o]));
    };
    if (!boundary(start) || !boundary(offset)) return {line, 1};
    return {line, 1 + unicode::char_count(text.substr(start, offset - start))};
}

bool xml_file_allows(const std::vector<XmlFile>& files, const Diagnostic& d) {
    for (const auto& f : files) {
        if (f.path != d.path || f.disabled.empty()) continue;
        if (f.disabled.count(d.name) || f.disabled.count(d.code)) return false;
    }
    return true;
}

const xml::Node* data_root(const XmlFile& file) {
    if (!file.document) return nullptr;
    const xml::Node* root = file.document->root_element();
    if (!root || !root->namespace_uri().empty()) return nullptr;
    auto name = root->local_name();
    if (!root->prefix().empty()) return nullptr;
    return name == "odoo" || name == "openerp" || name == "data" ? root : nullptr;
}

std::vector<const xml::Node*> data_elements(const XmlFile& file, std::initializer_list<std::string_view> names) {
    std::vector<const xml::Node*> out;
    const xml::Node* root = data_root(file);
    if (!root) return out;
    for (const auto& node : root->descendants()) {
        if (!node.is_element() || !node.namespace_uri().empty()) continue;
        if (std::find(names.begin(), names.end(), node.local_name()) != names.end()) out.push_back(&node);
    }
    return out;
}

std::vector<std::pair<const xml::Node*, const xml::Node*>> view_arch_fields(const XmlFile& file) {
    std::vector<std::pair<const xml::Node*, const xml::Node*>> out;
    for (const xml::Node* record : data_elements(file, {"record"})) {
        // A record without a model attribute compares unequal here and is skipped.
        if (record->attribute_value("model") != std::optional<std::string_view>("ir.ui.view")) continue;
        for (const auto& child : record->child_elements("field")) {
            if (!child.namespace_uri().empty()) continue;
            if (child.attribute_value("name") == std::optional<std::string_view>("arch")) {
                out.emplace_back(record, &child);
                // The first arch field counts; later ones in the same record are ignored.
                break;
            }
        }
    }
    return out;
}

std::vector<const xml::Node*> view_arch_nodes(const XmlFile& file) {
    std::vector<const xml::Node*> out;
    for (const auto& [record, arch] : view_arch_fields(file))
        for (const auto& node : arch->descendants())
            if (node.is_element()) out.push_back(&node);
    for (const xml::Node* t : data_elements(file, {"template"}))
        for (const auto& node : t->descendants())
            if (node.is_element()) out.push_back(&node);
    return out;
}

// The parent itself must be the record, so a field nested deeper, as in a view's arch, does not
// match. An empty list of models gives false.
bool record_field(const XmlFile&, const xml::Node& node, std::span<const std::string_view> models,
                  std::string_view field) {
    if (!node.is_element() || !node.namespace_uri().empty() || node.local_name() != "field") return false;
    if (node.attribute_value("name") != std::optional<std::string_view>(field)) return false;
    const xml::Node* parent = node.parent_element();
    if (!parent || !parent->namespace_uri().empty() || parent->local_name() != "record") return false;
    auto model = parent->attribute_value("model");
    return model && std::find(models.begin(), models.end(), *model) != models.end();
}

}  // namespace vesk
