// Markup layout: element-only content goes one node per line, indented by
// depth; everything that carries text (text-only and mixed content, texts
// whose blanks matter, whitespace-preserving elements) is copied byte for
// byte from the source. Start tags are rebuilt from their raw attributes,
// on one line when they fit the width, else one attribute per line.
#include <algorithm>
#include <string>
#include <vector>

#include "format/printers.hpp"
#include "platform/unicode.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::format {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool only_xml_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(), is_xml_space);
}

std::size_t count_line_feeds(std::string_view text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Both "\r\n" and a lone "\r" become one "\n", so "a\r\n\rb" gives "a\n\nb". The layout code below
// counts and looks for "\n" only.
std::string normalize_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The whole trimmed comment must equal the marker. The ignore-next marker is a prefix of the
// ignore-file one, so a prefix test would mix the two up.
bool is_marker(const xml::Node& node, std::string_view marker) {
    return node.is_comment() && unicode::trim_whitespace(node.text()) == marker;
}

bool has_ignore_file_marker(const xml::Document& doc) {
    return std::any_of(doc.nodes().begin(), doc.nodes().end(),
                       [](const xml::Node& n) { return is_marker(n, IGNORE_FILE_MARKER); });
}

// Walks the parsed document and appends to `out_`, copying from `src_` by node offsets, so `src_`
// must be the very text the document was parsed from. Source and options are only referred to and
// must outlive the printer.
class MarkupPrinter {
public:
    MarkupPrinter(std::string_view source, const PrintOptions& options) : src_(source), options_(options) {}

    // Lays out the top level. The XML declaration, the doctype and the root's children come from
    // three places, so they are first gathered as source ranges and then written in order, one per
    // line.
    std::string print(const xml::Document& doc) {
        struct Segment {
            std::uint32_t start, end;
            const xml::Node* node;  // null for the declarations
        };
        std::vector<Segment> segments;
        std::uint32_t begin = doc.content_start();
        std::string_view rest = src_.substr(begin);
        std::size_t lead = 0;
        while (lead < rest.size() && is_xml_space(rest[lead])) ++lead;
        // The declaration counts only at the very start. The character after "<?xml" must be a
        // blank or "?", so that "<?xml-stylesheet" is not taken for it; the size test keeps
        // `rest[5]` in range.
        if (lead == 0 && rest.starts_with("<?xml") && rest.size() > 5 && (is_xml_space(rest[5]) || rest[5] == '?')) {
            auto close = rest.find("?>");
            if (close != std::string_view::npos) segments.push_back({begin, static_cast<std::uint32_t>(begin + close + 2), nullptr});
        }
        if (auto doctype = doc.doctype_range()) segments.push_back({doctype->start, doctype->end, nullptr});
        for (const xml::Node& child : doc.root().children()) {
            if (child.is_text()) continue;
            segments.push_back({child.range().start, child.range().end, &child});
        }
        // The doctype was added before comments that may precede it in the source; sorting by
        // start offset restores the written order.
        std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
        bool first = true, ignore_next = false;
        std::uint32_t previous_end = 0;
        for (const auto& segment : segments) {
            if (!first) {
                // Without this skip the nested text would be printed twice, and the unsigned
                // subtraction for the gap below would wrap around.
                if (segment.start < previous_end) continue;  // nested in an earlier segment
                // Two line feeds in the gap mean at least one blank line. Any run of blank lines
                // shrinks to one, and nodes that touch are still put on separate lines.
                out_ += count_line_feeds(src_.substr(previous_end, segment.start - previous_end)) >= 2 ? "\n\n" : "\n";
            }
            first = false;
            if (segment.node && segment.node->is_element() && !ignore_next)
                element(*segment.node, 0, false);
            else
                out_.append(slice(segment.start, segment.end));
            // Set anew for each segment, so a marker reaches only the node right after it. Blank
            // text in between does not cancel it, as texts are no segments.
            ignore_next = segment.node && is_marker(*segment.node, IGNORE_NEXT_MARKER);
            previous_end = segment.end;
        }
        out_.push_back('\n');
        // The buffer is moved out, so a printer serves one call.
        return std::move(out_);
    }

private:
    std::string_view slice(std::uint32_t start, std::uint32_t end) const { return src_.substr(start, end - start); }
    std::string_view slice(xml::Span span) const { return slice(span.start, span.end); }

    void indent(std::uint32_t depth) { out_.append(static_cast<std::size_t>(depth) * options_.indent_width, ' '); }

    // Whether a node's range is its own source text (not the range of an
    // entity reference that produced it).
    bool genuine(const xml::Node& node) const {
        std::string_view text = slice(node.range());
        if (node.is_element()) {
            // An element that came from "&e;" has that reference as its range, which does not
            // start with "<" and its name. The size test comes first so that the accesses stay in
            // range.
            return text.size() > node.qualified_name().size() && text[0] == '<' &&
                   text.substr(1, node.qualified_name().size()) == node.qualified_name();
        }
        if (node.is_comment()) return text.starts_with("<!--");
        if (node.is_pi()) return text.starts_with("<?");
        return true;
    }

    // "name=<quote>raw value<quote>" of every attribute and namespace
    // declaration, in source order.
    std::vector<std::string> raw_attributes(const xml::Node& node) const {
        struct Raw {
            std::uint32_t start;
            std::string text;
        };
        std::vector<Raw> raws;
        auto add = [&](std::string name, xml::Span value_range, std::uint32_t start) {
            // The value's range lies inside the quotes, so the character before it is the opening
            // quote. Reusing it keeps a value that contains the other kind of quote valid.
            char quote = src_[value_range.start - 1];
            std::string text = std::move(name);
            text += '=';
            text += quote;
            text.append(slice(value_range));
            text += quote;
            raws.push_back({start, std::move(text)});
        };
        for (const auto& a : node.attributes()) add(std::string(a.qualified_name), a.value_range, a.range.start);
        for (const auto& d : node.namespace_declarations())
            add(d.prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(d.prefix), d.value_range, d.range.start);
        // Namespace declarations are held apart from attributes; sorting by offset weaves the two
        // lists back together as written.
        std::sort(raws.begin(), raws.end(), [](const Raw& a, const Raw& b) { return a.start < b.start; });
        std::vector<std::string> out;
        out.reserve(raws.size());
        for (auto& raw : raws) out.push_back(std::move(raw.text));
        return out;
    }

    void start_tag(const xml::Node& node, std::uint32_t depth, bool self_closing) {
        auto attributes = raw_attributes(node);
        std::string_view close = self_closing ? "/>" : ">";
        std::string line = "<" + std::string(node.qualified_name());
        bool multiline_value = false;
        for (const auto& a : attributes) {
            line += ' ';
            line += a;
            if (a.find('\n') != std::string::npos) multiline_value = true;
        }
        line += close;
        // Measured in characters, not bytes, and for the tag alone: content copied after it on the
        // same line does not count.
        std::size_t width = static_cast<std::size_t>(depth) * options_.indent_width + unicode::char_count(line);
        // At depth 2 with an indent of 4, a tag of 80 characters gives 88 and stays on one line at
        // the default width; one of 81 is split. A value holding a line feed forces the split, and
        // a tag without attributes has nothing to split.
        if (attributes.empty() || (!multiline_value && width <= options_.line_width)) {
            out_ += line;
            return;
        }
        out_ += '<';
        out_.append(node.qualified_name());
        for (const auto& a : attributes) {
            out_ += '\n';
            indent(depth + 1);
            out_ += a;
        }
        out_.append(close);
    }

    void end_tag(const xml::Node& node) {
        out_ += "</";
        out_.append(node.qualified_name());
        out_ += '>';
    }

    static bool preserves_space(const xml::Node& node, bool inherited) {
        // The element's own xml:space wins over the inherited state; a value other than these two
        // leaves the inherited one in force.
        if (const auto* space = node.attribute(xml::XML_NAMESPACE, "space")) {
            if (space->value == "preserve") return true;
            if (space->value == "default") return false;
        }
        return inherited;
    }

    // Content that must be copied as written.
    bool keep_content(const xml::Node& node, bool preserve) const {
        if (preserve) return true;
        auto name = node.local_name();
        if (name == "pre" || name == "script" || name == "style" || name == "textarea") return true;
        bool has_other = false;
        std::uint32_t previous_end = node.start_tag_end();
        for (const xml::Node& child : node.children()) {
            // Children must follow each other in the source without overlap and be their own text.
            // Nodes expanded from one reference share its range, and laying them out singly would
            // repeat it, so the whole content is copied instead.
            if (child.range().start < previous_end || !genuine(child)) return true;
            previous_end = child.range().end;
            if (child.is_text()) {
                // Texts other than plain XML blanks (a no-break space, a
                // reference) carry content even where blank texts do not.
                if (!only_xml_space(slice(child.range()))) return true;
            } else {
                has_other = true;
            }
        }
        // Content of blanks alone has no node to lay out and stays as it is: "<a> </a>" keeps its
        // space.
        return !has_other;
    }

    void element(const xml::Node& node, std::uint32_t depth, bool inherited_preserve) {
        // The written form is kept: "<a/>" stays self-closing, and "<a></a>" keeps both tags
        // through the empty-content case below.
        if (node.is_self_closing()) {
            start_tag(node, depth, true);
            return;
        }
        start_tag(node, depth, false);
        xml::Span content = node.content_range();
        if (content.empty()) {
            end_tag(node);
            return;
        }
        bool preserve = preserves_space(node, inherited_preserve);
        // A preserving element ends here with its content copied whole, so the recursion below
        // runs only with `preserve` false.
        if (keep_content(node, preserve)) {
            out_.append(slice(content));
            end_tag(node);
            return;
        }
        bool first = true, ignore_next = false;
        std::uint32_t previous_end = content.start;
        for (const xml::Node& child : node.children()) {
            if (child.is_text()) continue;
            std::string_view gap = slice(previous_end, child.range().start);
            out_ += '\n';
            // A blank line survives between two children but not before the first one, and none is
            // written before the end tag.
            if (!first && count_line_feeds(gap) >= 2) out_ += '\n';
            first = false;
            indent(depth + 1);
            // Even a node left as written gets a fresh line and indent in front; only the bytes
            // inside its range stay untouched.
            if (ignore_next || !child.is_element())
                out_.append(slice(child.range()));
            else
                element(child, depth + 1, preserve);
            ignore_next = is_marker(child, IGNORE_NEXT_MARKER);
            previous_end = child.range().end;
        }
        out_ += '\n';
        indent(depth);
        end_tag(node);
    }

    std::string_view src_;
    const PrintOptions& options_;
    std::string out_;
};

}  // namespace

Printed print_markup(std::string_view text, const PrintOptions& options) {
    // Parsing runs on the normalized copy, so node offsets count in `source`. Passing `text` to
    // the printer would shift each slice after the first "\r\n".
    std::string source = normalize_line_ends(text);
    auto parsed = xml::parse(source);
    if (!parsed) return {std::nullopt, parsed.error().message};
    const xml::Document& doc = parsed.document();
    // Hands back the caller's own text, carriage returns included, not the normalized copy.
    if (has_ignore_file_marker(doc)) return {std::string(text), {}};
    MarkupPrinter printer(source, options);
    return {printer.print(doc), {}};
}

}  // namespace vesk::format
