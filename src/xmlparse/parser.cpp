// Non-validating, namespace-aware XML 1.0 parser building the tree of xml.hpp.
//
// Element nesting is handled with an explicit stack; the only recursion is
// into entity replacement texts and DTD content models, both depth-capped.
// Errors unwind through one internal exception type caught in `run`.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "xmlparse/chars.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::xml {

// Types of the parser's members (the parser is a friend of the tree, so it
// is not file-local, and neither may they be).
namespace parser_state {

// Carries nothing: fail_plain fills error_ before throwing, and run reads it from there.
struct Failure {};

// What a declaration left behind. An internal entity has its text in value; one with an external
// identifier has external set and an empty value. NDATA sets unparsed as well, so an unparsed
// entity is also external, and code that treats the two differently must test unparsed first.
struct Entity {
    std::string_view value;  // replacement text (internal entities)
    bool external = false;
    bool unparsed = false;
};

// An attribute as scanned. Its prefix cannot be resolved yet, because the declaration of that
// prefix may stand later in the same tag. prefix_len counts the colon: 6 for xlink:href, 0 for a
// name without a prefix.
struct RawAttr {
    std::string_view qname;
    std::uint32_t prefix_len;
    std::string_view value;
    Span range;
    Span value_range;
    std::uint32_t offset;  // for error positions
};

// An element whose end tag has not been read. node is an index, since nodes_ may move as it grows.
// bindings is the size bindings_ had before the start tag, and parse_end_tag cuts the list back to
// it.
struct Open {
    std::uint32_t node;
    std::string_view qname;
    std::uint32_t bindings;
};

// One namespace declaration in scope. An empty prefix stands for the default namespace, and an
// empty uri with it turns the default off.
struct Binding {
    std::string_view prefix;
    std::string_view uri;
};

}  // namespace parser_state

namespace {

using namespace parser_state;

using detail::decode_utf8;
using detail::is_name_char;
using detail::is_name_start_char;
using detail::is_space;
using detail::is_xml_char;
using detail::TABLES;

// Caps entity_stack_, which general and parameter entities share. With 32 expansions open, the
// next one fails, which bounds the recursion through replacement texts.
constexpr std::size_t MAX_ENTITY_DEPTH = 32;
// Caps the nesting of parentheses in a content model. The outermost group has depth 1, so the
// group at depth 129 fails.
constexpr int MAX_MODEL_DEPTH = 128;

inline std::string_view sv(const char* s, const char* e) { return {s, static_cast<std::size_t>(e - s)}; }

// The length is compared first, so text that is cut short gives false and is not read past its
// end. p must not lie beyond end, because the difference is cast to an unsigned type.
inline bool starts(const char* p, const char* end, std::string_view what) {
    return static_cast<std::size_t>(end - p) >= what.size() && std::memcmp(p, what.data(), what.size()) == 0;
}

// A character as shown in messages: escapes as in a quoted text.
std::string show_char(char32_t c) {
    switch (c) {
        case 0: return "\\0";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\\': return "\\\\";
        case '\'': return "\\'";
        default: break;
    }
    // Covers characters that would be invisible or would disturb a message, such as controls,
    // zero-width marks and line separators. Surrogates and values above 0x10FFFF must be caught
    // here too, since the encoder below would turn them into invalid UTF-8.
    bool escape = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0xD800 && c <= 0xDFFF) ||
                  c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF || (c >= 0x2028 && c <= 0x2029) ||
                  (c >= 0x200B && c <= 0x200F) || c == 0xFEFF;
    if (escape) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    std::string out;
    char buf[4];
    int n;
    if (c < 0x80) {
        buf[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (c >> 18));
        buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    out.assign(buf, static_cast<std::size_t>(n));
    return out;
}

// Does not check its input: c must be a scalar value, which scan_char_ref ensures for its callers.
// For example, 0xE9 takes the two-byte branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits
// 0x29 give 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

// The result fits between double quotes. That is why an apostrophe stays as it is while a double
// quote is replaced; '>' is legal in an attribute value and stays too. Tabs and line breaks are
// copied without change.
std::string quoted_attribute_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::pair<std::uint32_t, std::uint32_t> line_column(std::string_view text, std::uint32_t offset) {
    std::size_t end = std::min<std::size_t>(offset, text.size());
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    const char* b = text.data();
    const char* p = b;
    const char* stop = b + end;
    while (p < stop) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
        if (!nl) break;
        p = static_cast<const char*>(nl) + 1;
        ++line;
        line_start = static_cast<std::size_t>(p - b);
    }
    // A byte order mark takes up no column, so the first character after it is in column 1.
    if (line == 1 && text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF && end >= 3)
        line_start = 3;
    std::uint32_t column = 1;
    // Continuation bytes are skipped, so a multi-byte character adds one to the column.
    for (std::size_t i = line_start; i < end; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return {line, column};
}

// Parses one text and is then spent: run moves the document or the error out. The scanning methods
// take a position and the end of the current buffer and return the position after what they read.
// That buffer is the document or an entity's replacement text, so positions must be turned into
// offsets through off and span. Failures do not return; they throw, and the state left behind is
// not used again.
class Parser {
public:
    Parser(std::string_view text, const ParseOptions& options)
        : text_(text), b_(text.data()), e_(text.data() + text.size()), opt_(options) {}

    ParseResult run();

private:
    // ---- errors -------------------------------------------------------
    std::uint32_t off(const char* p) const {
        // Inside a replacement text p points into another buffer, where p - b_ would mean nothing.
        // The start of the outermost reference in the document stands in for it.
        return frame_depth_ ? ref_.start : static_cast<std::uint32_t>(p - b_);
    }
    // The same rule for ranges: all that comes from a replacement text gets the range of the
    // reference that brought it in.
    Span span(const char* s, const char* e) const {
        return frame_depth_ ? ref_ : Span{static_cast<std::uint32_t>(s - b_), static_cast<std::uint32_t>(e - b_)};
    }
    std::string pos_text(std::uint32_t offset) const {
        auto [l, c] = line_column(text_, offset);
        return fmt::format("{}:{}", l, c);
    }
    // Stores the error before throwing. Only the offset is kept here; run works out line and
    // column once, at the end.
    [[noreturn]] void fail_plain(std::uint32_t offset, std::string message) {
        error_.offset = offset;
        error_.message = std::move(message);
        throw Failure{};
    }
    // `format` has one placeholder per argument plus a last one for the position.
    template <class... A>
    [[noreturn]] void fail(const char* p, std::string_view format, const A&... args) {
        // The format is not checked by the compiler. With more placeholders than arguments, fmt
        // throws its own exception type, which the handler in run does not catch.
        std::uint32_t o = off(p);
        fail_plain(o, fmt::format(fmt::runtime(format), args..., pos_text(o)));
    }
    // Placed at the end of the whole document, even when it is a replacement text that ran out.
    [[noreturn]] void fail_eos() { fail_plain(static_cast<std::uint32_t>(text_.size()), "unexpected end of stream"); }
    char32_t char_at(const char* p, const char* end) {
        char32_t c;
        int n = decode_utf8(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end), c);
        // Bytes that do not decode are shown as the replacement character, so that an error
        // message can still be built.
        return n ? c : 0xFFFD;
    }
    [[noreturn]] void fail_expected(const char* p, const char* end, char expected) {
        // Running out of input is reported as such, as there is no character to name.
        if (p >= end) fail_eos();
        fail(p, "expected '{}' not '{}' at {}", std::string(1, expected), show_char(char_at(p, end)));
    }
    [[noreturn]] void fail_expected_class(const char* p, const char* end, std::string_view what) {
        if (p >= end) fail_eos();
        fail(p, "expected {} not '{}' at {}", what, show_char(char_at(p, end)));
    }
    // Validates one non-ASCII or control character at p; returns its length.
    int check_char(const char* p, const char* end) {
        char32_t c;
        int n = decode_utf8(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end), c);
        // Undecodable bytes have no code point to show, hence the replacement character. A
        // sequence that decodes to a character XML forbids is shown as itself below.
        if (!n) fail(p, "a non-XML character '{}' found at {}", show_char(0xFFFD));
        if (!is_xml_char(c)) fail(p, "a non-XML character '{}' found at {}", show_char(c));
        return n;
    }

    // ---- storage ------------------------------------------------------
    std::string_view store(std::string_view s) {
        if (s.empty()) return {};
        // Opens a new block when s does not fit in the rest of the current one, and that rest is
        // given up. Blocks are at least 64 KiB, or as large as s if it is longer. They are not
        // moved or freed while the document lives, so views returned earlier stay valid.
        if (s.size() > arena_left_) {
            std::size_t size = std::max<std::size_t>(s.size(), 64 * 1024);
            doc_.storage_.push_back(std::make_unique<char[]>(size));
            arena_ = doc_.storage_.back().get();
            arena_left_ = size;
        }
        char* d = arena_;
        std::memcpy(d, s.data(), s.size());
        arena_ += s.size();
        arena_left_ -= s.size();
        return {d, s.size()};
    }

    // Attribute and declaration arrays are reserved up front; should one
    // still grow, the nodes built so far are pointed at the new storage.
    template <class T, class Field>
    void push_rebased(std::vector<T>& v, const T& item, Field field, std::uint32_t Node::*count) {
        // Nodes hold raw pointers into these arrays, so the vector must not reallocate by itself.
        // The new array is filled next to the old one, which must still exist while the pointers
        // are converted. A full capacity of 16 grows to 48.
        if (v.size() == v.capacity()) {
            std::vector<T> bigger;
            bigger.reserve(v.capacity() * 2 + 16);
            bigger.insert(bigger.end(), v.begin(), v.end());
            // The distance from the old start is the index, which is the same in the new array.
            // Nodes with a count of zero have no pointer into the array and are left alone.
            for (Node& n : doc_.nodes_)
                if (n.*count) n.*field = bigger.data() + (n.*field - v.data());
            v.swap(bigger);
        }
        v.push_back(item);
    }
    void push_attribute(const Attribute& a) { push_rebased(doc_.attributes_, a, &Node::attrs_, &Node::attr_count_); }
    void push_ns_decl(const NamespaceDeclaration& d) {
        push_rebased(doc_.ns_decls_, d, &Node::ns_decls_, &Node::ns_count_);
    }
    // ---- small scanners ----------------------------------------------
    const char* skip_ws(const char* p, const char* end) {
        while (p < end && is_space(static_cast<unsigned char>(*p))) ++p;
        return p;
    }
    const char* require_ws(const char* p, const char* end) {
        if (p >= end) fail_eos();
        if (!is_space(static_cast<unsigned char>(*p))) fail_expected_class(p, end, "a whitespace");
        return skip_ws(p, end);
    }
    const char* expect(const char* p, const char* end, char c) {
        if (p >= end || *p != c) fail_expected(p, end, c);
        return p + 1;
    }
    const char* expect_text(const char* p, const char* end, std::string_view what) {
        if (!starts(p, end, what)) {
            if (p >= end) fail_eos();
            fail(p, "expected '{}' at {}", what);
        }
        return p + what.size();
    }
    // A Name; fails when none starts at p.
    const char* scan_name(const char* p, const char* end) {
        if (p >= end) fail_eos();
        const char* s = p;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            // The ASCII table admits a colon at the start, as XML names do. scan_qname and
            // scan_ncname narrow that down afterwards.
            if (!TABLES.name_start[c]) fail(s, "invalid name token at {}");
            ++p;
        } else {
            char32_t cp;
            int n = decode_utf8(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end), cp);
            if (!n || !is_name_start_char(cp)) fail(s, "invalid name token at {}");
            p += n;
        }
        // Runs of ASCII go through the table and other characters are decoded one at a time. A
        // byte that cannot continue a name ends it without an error, so the caller decides whether
        // what follows is allowed.
        for (;;) {
            while (p < end && TABLES.name[static_cast<unsigned char>(*p)]) ++p;
            if (p >= end || static_cast<unsigned char>(*p) < 0x80) return p;
            char32_t cp;
            int n = decode_utf8(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end), cp);
            if (!n || !is_name_char(cp)) return p;
            p += n;
        }
    }
    // A QName: a Name with at most one colon, neither first nor last, and a
    // local part that may start a name.
    const char* scan_qname(const char* p, const char* end, std::uint32_t& prefix_len) {
        const char* s = p;
        p = scan_name(p, end);
        prefix_len = 0;
        const char* colon = static_cast<const char*>(std::memchr(s, ':', static_cast<std::size_t>(p - s)));
        if (colon) {
            // Refuses ':a', 'a:' and 'a:b:c'.
            if (colon == s || colon + 1 == p || std::memchr(colon + 1, ':', static_cast<std::size_t>(p - colon - 1)))
                fail(s, "invalid name token at {}");
            // A character may be legal inside a name but not at its start. In 'a:1b' the whole is
            // a valid Name, yet the local part starts with a digit and is refused.
            unsigned char c = static_cast<unsigned char>(colon[1]);
            bool ok;
            if (c < 0x80) {
                ok = TABLES.name_start[c];
            } else {
                char32_t cp;
                int n = decode_utf8(reinterpret_cast<const unsigned char*>(colon + 1),
                                    reinterpret_cast<const unsigned char*>(end), cp);
                ok = n && is_name_start_char(cp);
            }
            if (!ok) fail(s, "invalid name token at {}");
            // The colon is counted, so the local name is substr(prefix_len) and the prefix is
            // substr(0, prefix_len - 1).
            prefix_len = static_cast<std::uint32_t>(colon - s + 1);
        }
        return p;
    }
    // Used for names of entities and notations, which may not contain a colon.
    const char* scan_ncname(const char* p, const char* end) {
        const char* s = p;
        p = scan_name(p, end);
        if (std::memchr(s, ':', static_cast<std::size_t>(p - s))) fail(s, "invalid name token at {}");
        return p;
    }
    // "&#...;" at p; stores the character and returns the end.
    const char* scan_char_ref(const char* p, const char* end, char32_t& out) {
        const char* s = p;
        // The caller has already seen '&' and '#', so both are skipped unchecked.
        p += 2;
        std::uint32_t value = 0;
        bool any = false;
        if (p < end && *p == 'x') {
            ++p;
            while (p < end) {
                char c = *p;
                int d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else break;
                // Clamping to one above the largest code point keeps a long run of digits from
                // wrapping round to a legal value. 0x110000 * 16 + 15 still fits in 32 bits, and
                // once the limit is reached the value cannot fall below the check further down.
                // For 'x41' the steps are 4, then 4 * 16 + 1 = 65.
                value = std::min<std::uint32_t>(value * 16 + static_cast<std::uint32_t>(d), 0x110000);
                any = true;
                ++p;
            }
        } else {
            while (p < end && *p >= '0' && *p <= '9') {
                value = std::min<std::uint32_t>(value * 10 + static_cast<std::uint32_t>(*p - '0'), 0x110000);
                any = true;
                ++p;
            }
        }
        if (p >= end) fail_eos();
        // Refuses a reference without digits, one with a stray character before ';' and one above
        // the Unicode range. The next check turns away values such as 0 and surrogates.
        if (!any || *p != ';' || value > 0x10FFFF) fail(s, "malformed entity reference at {}");
        if (!is_xml_char(value)) fail(s, "a non-XML character '{}' found at {}", show_char(value));
        out = value;
        return p + 1;
    }

    // ---- tree building ------------------------------------------------
    std::uint32_t current_parent() const { return open_.empty() ? 0 : open_.back().node; }
    // Appends a node below the innermost open element, or below the document node when none is
    // open, and links it to its previous sibling. The reference returned is valid only until the
    // next node is added, as nodes_ may then move.
    Node& new_node(NodeKind kind) {
        std::uint32_t id = static_cast<std::uint32_t>(doc_.nodes_.size());
        std::uint32_t parent = current_parent();
        doc_.nodes_.emplace_back();
        Node& n = doc_.nodes_.back();
        n.kind_ = kind;
        n.id_ = id;
        n.parent_ = parent;
        // A node alone in its subtree ends right after itself. parse_end_tag raises this for
        // elements once their descendants are in the array.
        n.subtree_end_ = id + 1;
        // The document's root element has depth 1, as open_ is still empty when its node is made.
        n.depth_ = static_cast<std::uint32_t>(open_.size() + 1);
        // Taken after emplace_back, which may have moved the array.
        Node& par = doc_.nodes_[parent];
        if (par.last_child_ != Node::NONE) {
            doc_.nodes_[par.last_child_].next_ = id;
            n.prev_ = par.last_child_;
        }
        par.last_child_ = id;
        return n;
    }
    // Nodes without content have no inner part, so their start tag and content end where the node
    // does.
    void leaf_range(Node& n, Span r) {
        n.range_ = r;
        n.start_tag_end_ = r.end;
        n.content_end_ = r.end;
    }

    // Pending text: pieces of character data, CDATA and references are
    // joined until markup other than those interrupts them.
    void text_piece(Span r, std::string_view content, bool transient) {
        // The first piece stays a view if its bytes will last, so plain text is not copied.
        // transient marks content in a temporary string or with changed characters, which must go
        // into the buffer at once.
        if (!text_pending_) {
            text_pending_ = true;
            text_start_ = r.start;
            if (transient) {
                text_buf_.assign(content);
                text_buffered_ = true;
            } else {
                text_view_ = content;
                text_buffered_ = false;
            }
        } else {
            // A second piece cannot extend a view, since the bytes between the two may be markup.
            // The first piece is moved to the buffer before the second is appended: for 'a&amp;b'
            // the buffer goes from 'a' to 'a&' to 'a&b'.
            if (!text_buffered_) {
                text_buf_.assign(text_view_);
                text_buffered_ = true;
            }
            text_buf_.append(content);
        }
        text_end_ = r.end;
    }
    // Turns the pending pieces into one Text node. It must run before another node is made and
    // before the enclosing element is closed; otherwise the text would land after its sibling or
    // under the wrong parent.
    void flush_text() {
        if (!text_pending_) return;
        text_pending_ = false;
        Node& n = new_node(NodeKind::Text);
        // The buffer is reused for the next text, so its content moves to the arena. A view
        // already points at lasting bytes.
        n.str_ = text_buffered_ ? store(text_buf_) : text_view_;
        leaf_range(n, {text_start_, text_end_});
    }

    // ---- content ------------------------------------------------------
    void parse_content(const char* p, const char* end);
    const char* parse_char_data(const char* p, const char* end);
    const char* parse_reference(const char* p, const char* end);
    const char* parse_cdata(const char* p, const char* end);
    const char* parse_comment(const char* p, const char* end, bool make_node);
    const char* parse_pi(const char* p, const char* end, bool make_node);
    const char* parse_start_tag(const char* p, const char* end);
    const char* parse_end_tag(const char* p, const char* end, std::size_t base);
    void finish_start_tag(const char* s, const char* p, std::string_view qname, std::uint32_t plen, bool empty);
    std::string_view resolve(std::string_view prefix, const char* where);
    const char* parse_attr_value(const char* p, const char* end, char quote, std::string_view& value);
    void append_attr_text(const char* p, const char* end, std::string& out);
    void expand_attr_entity(const char* ref, std::string_view name, std::string& out);
    const Entity& lookup_entity(const char* ref, std::string_view name);
    void enter_frame(const char* s, const char* e);
    void leave_frame();

    // ---- prolog and DTD ----------------------------------------------
    const char* parse_xml_decl(const char* p, const char* end);
    const char* parse_doctype(const char* p, const char* end);
    const char* parse_external_id(const char* p, const char* end, bool system_optional);
    const char* parse_quoted(const char* p, const char* end, bool pubid);
    const char* parse_int_subset(const char* p, const char* end, bool in_pe);
    const char* parse_element_decl(const char* p, const char* end);
    const char* parse_content_group(const char* p, const char* end, int depth);
    const char* parse_content_particle(const char* p, const char* end, int depth);
    const char* parse_attlist_decl(const char* p, const char* end);
    const char* parse_entity_decl(const char* p, const char* end);
    const char* parse_notation_decl(const char* p, const char* end);

    // Belongs to the caller. Names and unchanged values in the tree are views into it, so it must
    // outlive the document.
    std::string_view text_;
    const char* b_;
    const char* e_;
    ParseOptions opt_;
    Document doc_;
    ParseError error_;

    // Next free byte of the newest storage block, with arena_left_ bytes after it.
    char* arena_ = nullptr;
    std::size_t arena_left_ = 0;

    // Keys are views into the document or into stored replacement text. Both outlive the parser's
    // use of the tables.
    std::unordered_map<std::string_view, Entity> entities_;
    std::unordered_map<std::string_view, Entity> param_entities_;
    // Parameter entities are pushed with a leading '%', which no name can start with, so a general
    // entity of the same name is not taken for a loop.
    std::vector<std::string_view> entity_stack_;  // names being expanded (general and parameter)
    // Zero while the document itself is being read. Besides positions it decides how a carriage
    // return is treated, since line ends in a replacement text were already normalized when it was
    // declared.
    int frame_depth_ = 0;
    Span ref_;  // outermost reference while inside a replacement text
    // Sum over the whole parse; it is not lowered when an expansion ends. That stops many small
    // entities that multiply each other even when the nesting stays shallow.
    std::size_t expanded_ = 0;

    // The innermost open element is last.
    std::vector<Open> open_;
    // Innermost declarations come last, which is why resolve searches from the back.
    std::vector<Binding> bindings_;
    // Attributes of the start tag being read, kept as a member so its memory is reused.
    std::vector<RawAttr> raw_;
    std::string attr_buf_;

    // While text_pending_ is set, the content is in text_buf_ if text_buffered_ is true and in
    // text_view_ otherwise.
    bool text_pending_ = false;
    bool text_buffered_ = false;
    std::string_view text_view_;
    std::string text_buf_;
    std::uint32_t text_start_ = 0;
    std::uint32_t text_end_ = 0;

    // Stays set after the root element closes, and so bars a second root and a late DOCTYPE.
    bool root_seen_ = false;
};

// Checks the size, skips a byte order mark, reads the XML declaration and then hands the rest to
// parse_content. What can be judged only at the end, an unclosed element or a missing root, is
// checked afterwards. The document node is completed last, when the number of nodes is known.
ParseResult Parser::run() {
    try {
        // Offsets are 32 bits wide, so a larger text could not be addressed.
        if (text_.size() >= 0xFFFFFFFFu) fail_plain(0, "the document is too large");
        doc_.text_ = text_;
        const char* p = b_;
        if (text_.size() >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
            static_cast<unsigned char>(p[2]) == 0xBF) {
            p += 3;
            doc_.bom_ = true;
        }
        // Generous reservations (untouched capacity costs no memory) spare
        // the copies of growing arrays on usual documents.
        doc_.nodes_.reserve(text_.size() / 12 + 16);
        // For a text of 1,200 bytes this makes room for 116 nodes and 76 attributes.
        doc_.attributes_.reserve(text_.size() / 20 + 16);
        // The document node must be number 0, since current_parent returns 0 when no element is
        // open.
        doc_.nodes_.emplace_back();
        // The byte after '<?xml' is tested so that a target that merely begins that way, like
        // xml-stylesheet, is left to parse_pi. The declaration is accepted only here, at the very
        // start.
        if (starts(p, e_, "<?xml") && (p + 5 == e_ || !TABLES.name[static_cast<unsigned char>(p[5])]))
            p = parse_xml_decl(p, e_);
        parse_content(p, e_);
        flush_text();
        if (!open_.empty())
            fail_plain(static_cast<std::uint32_t>(text_.size()), "the root node was opened but never closed");
        if (!root_seen_) fail_plain(static_cast<std::uint32_t>(text_.size()), "the document does not have a root node");

        auto total = static_cast<std::uint32_t>(text_.size());
        Node& d = doc_.nodes_.front();
        d.range_ = {0, total};
        d.start_tag_end_ = d.content_end_ = total;
        d.subtree_end_ = static_cast<std::uint32_t>(doc_.nodes_.size());
        // Moving the vectors and storage blocks keeps their heap memory in place, so the pointers
        // and views inside the tree stay valid.
        return ParseResult(std::move(doc_));
    } catch (const Failure&) {
        auto [l, c] = line_column(text_, error_.offset);
        error_.line = l;
        error_.column = c;
        return ParseResult(std::move(error_));
    }
}

// Reads a run of content up to end, for the document and, by recursion, for an entity's
// replacement text. Child elements do not recurse: start tags push to open_ and end tags pop it,
// so deep nesting costs no call stack. base is the number of elements open on entry, and content
// may not close those.
void Parser::parse_content(const char* p, const char* end) {
    const std::size_t base = open_.size();
    const bool top = frame_depth_ == 0;
    while (p < end) {
        char c = *p;
        if (c == '<') {
            if (p + 1 >= end) fail_eos();
            char n = p[1];
            if (n == '/') {
                // parse_end_tag flushes the text itself, after it has checked the name.
                p = parse_end_tag(p, end, base);
            } else if (n == '?') {
                flush_text();
                p = parse_pi(p, end, true);
            } else if (n == '!') {
                if (starts(p, end, "<!--")) {
                    flush_text();
                    p = parse_comment(p, end, true);
                } else if (starts(p, end, "<![CDATA[")) {
                    // Character data is allowed only inside the root element. There is no flush
                    // here, because the section joins the text around it.
                    if (open_.empty()) fail(p, "unknown token at {}");
                    p = parse_cdata(p, end);
                } else if (starts(p, end, "<!DOCTYPE")) {
                    // One DOCTYPE is allowed, in the document itself and before the root element.
                    if (!top || !open_.empty() || root_seen_ || doc_.doctype_) fail(p, "unknown token at {}");
                    p = parse_doctype(p, end);
                } else {
                    // With fewer than four bytes left this may be a comment cut short, so the end
                    // of the text is reported, not an unknown token.
                    if (end - p < 4) fail_eos();
                    fail(p, "unknown token at {}");
                }
            } else {
                // Refuses a second root element.
                if (open_.empty() && root_seen_) fail(p, "unknown token at {}");
                flush_text();
                p = parse_start_tag(p, end);
            }
        } else if (open_.empty()) {
            // Outside the root element only blanks may stand between markup.
            if (!is_space(static_cast<unsigned char>(c))) fail(p, "unknown token at {}");
            ++p;
        } else if (c == '&') {
            p = parse_reference(p, end);
        } else {
            p = parse_char_data(p, end);
        }
    }
    // An element opened in a replacement text must also be closed there. For the document itself,
    // run reports elements left open.
    if (!top && open_.size() != base) fail_plain(off(p), "unexpected end of stream");
}

// Reads up to the next '<' or '&'. Stretches without a carriage return are passed on as views, so
// ordinary text is not copied.
const char* Parser::parse_char_data(const char* p, const char* end) {
    const char* s = p;
    for (;;) {
        while (p < end && TABLES.text[static_cast<unsigned char>(*p)]) ++p;
        if (p >= end) break;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<' || c == '&') break;
        if (c == ']') {
            // A lone ']' or ']]' is ordinary text; only the full ']]>' is refused.
            if (end - p >= 3 && p[1] == ']' && p[2] == '>')
                fail(p, "']]>' at {} is not allowed inside a character data");
            ++p;
        } else if (c == '\r') {
            // Literal line ends were normalized when the entity was declared, so a carriage return
            // found here came from a character reference and must be kept.
            if (frame_depth_) {
                ++p;
                continue;
            }
            // Hands over what precedes the line break, then the break as a single '\n' whether it
            // was '\r' or '\r\n'. For 'a\r\nb' the pieces are 'a', '\n' and 'b', joined in one
            // node.
            if (p > s) text_piece(span(s, p), sv(s, p), false);
            const char* r = p;
            ++p;
            if (p < end && *p == '\n') ++p;
            text_piece(span(r, p), "\n", true);
            s = p;
        } else if (c >= 0x80) {
            p += check_char(p, end);
        } else {
            check_char(p, end);
            ++p;
        }
    }
    if (p > s) text_piece(span(s, p), sv(s, p), false);
    return p;
}

// Sets ref_ on the outermost entry only, so nested references keep pointing at the place in the
// document where the expansion began. It must run before the depth is raised, because span depends
// on it.
void Parser::enter_frame(const char* s, const char* e) {
    if (frame_depth_ == 0) ref_ = span(s, e);
    ++frame_depth_;
}

void Parser::leave_frame() { --frame_depth_; }

// An unparsed entity may not be referenced in content and gets the same message as an undeclared
// one. The reference returned stays valid when more entities are added, as unordered_map does not
// move its elements.
const Entity& Parser::lookup_entity(const char* ref, std::string_view name) {
    auto it = entities_.find(name);
    if (it == entities_.end()) fail(ref, "unknown entity reference '{}' at {}", name);
    if (it->second.unparsed) fail(ref, "unknown entity reference '{}' at {}", name);
    return it->second;
}

namespace {
// The five names XML defines without a declaration, or null for another name. The callers treat
// the result as plain data, so '&lt;' does not start a tag.
inline const char* predefined(std::string_view name) {
    if (name.size() == 2) {
        if (name == "lt") return "<";
        if (name == "gt") return ">";
    } else if (name == "amp") {
        return "&";
    } else if (name == "apos") {
        return "'";
    } else if (name == "quot") {
        return "\"";
    }
    return nullptr;
}
}  // namespace

// Character references and predefined names add a piece of text. Other entities have their
// replacement text parsed as content in place, so they may bring in elements as well as text, and
// text on both sides of the reference can join into one node.
const char* Parser::parse_reference(const char* p, const char* end) {
    const char* s = p;
    if (p + 1 >= end) fail_eos();
    if (p[1] == '#') {
        char32_t cp;
        p = scan_char_ref(p, end, cp);
        std::string tmp;
        append_utf8(tmp, cp);
        // The string is local, so the piece must be marked transient.
        text_piece(span(s, p), tmp, true);
        return p;
    }
    ++p;
    // Gives '& ' and '&1' the entity message; scan_ncname would report a bad name instead. The
    // read is in range because the length was checked above.
    if (!TABLES.name_start[static_cast<unsigned char>(*p)] && static_cast<unsigned char>(*p) < 0x80)
        fail(s, "malformed entity reference at {}");
    const char* ns = p;
    p = scan_ncname(p, end);
    std::string_view name = sv(ns, p);
    if (p >= end) fail_eos();
    if (*p != ';') fail(s, "malformed entity reference at {}");
    ++p;
    if (const char* ch = predefined(name)) {
        text_piece(span(s, p), ch, true);
        return p;
    }
    const Entity& ent = lookup_entity(s, name);
    // A reference to an external entity adds nothing, and the text before and after it stays in
    // one piece.
    if (ent.external) return p;  // never loaded
    // An entity that is already being expanded refers to itself, directly or through others. If a
    // contains &b; and b contains &a;, the stack holds a and b when a is met again.
    if (std::find(entity_stack_.begin(), entity_stack_.end(), name) != entity_stack_.end() ||
        entity_stack_.size() >= MAX_ENTITY_DEPTH)
        fail(s, "a possible entity reference loop is detected at {}");
    // The extra 1 makes references to empty entities count too. A ten-byte value adds 11 for each
    // reference.
    expanded_ += ent.value.size() + 1;
    if (expanded_ > opt_.max_entity_expansion) fail(s, "a possible entity reference loop is detected at {}");
    enter_frame(s, p);
    entity_stack_.push_back(name);
    // A leading end tag could only close an element opened outside the entity, so it is refused
    // before the parse.
    if (starts(ent.value.data(), ent.value.data() + ent.value.size(), "</"))
        fail(s, "unexpected close tag at {}");
    parse_content(ent.value.data(), ent.value.data() + ent.value.size());
    entity_stack_.pop_back();
    leave_frame();
    return p;
}

// Sections are joined with neighbouring text and leave no node of their own. The range covers the
// whole section with its delimiters, while the content lies between them.
const char* Parser::parse_cdata(const char* p, const char* end) {
    const char* s = p;
    // The length of '<![CDATA[', which the caller has matched.
    p += 9;
    const char* cs = p;
    bool has_cr = false;
    for (;;) {
        while (p < end && TABLES.plain[static_cast<unsigned char>(*p)] && *p != ']') ++p;
        if (p >= end) fail_eos();
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ']') {
            if (end - p >= 3 && p[1] == ']' && p[2] == '>') break;
            ++p;
        } else if (c == '\r') {
            has_cr = true;
            ++p;
        } else if (c >= 0x80) {
            p += check_char(p, end);
        } else {
            check_char(p, end);
            ++p;
        }
    }
    const char* ce = p;
    p += 3;
    // An empty section adds no piece, so an element holding nothing else has no Text node.
    if (ce == cs) return p;
    // A copy is needed only when a line end has to change. The loop writes '\n' for '\r' and skips
    // a '\n' right after it, so '\r\n' gives one character. In a replacement text carriage returns
    // are kept, as in parse_char_data.
    if (has_cr && !frame_depth_) {
        std::string tmp;
        tmp.reserve(static_cast<std::size_t>(ce - cs));
        for (const char* q = cs; q < ce; ++q) {
            if (*q == '\r') {
                tmp.push_back('\n');
                if (q + 1 < ce && q[1] == '\n') ++q;
            } else {
                tmp.push_back(*q);
            }
        }
        text_piece(span(s, p), tmp, true);
    } else {
        text_piece(span(s, p), sv(cs, ce), false);
    }
    return p;
}

// make_node is false inside a DTD, where the comment is checked and dropped. The node's text is a
// view of the source, so its line ends are not normalized.
const char* Parser::parse_comment(const char* p, const char* end, bool make_node) {
    const char* s = p;
    p += 4;
    const char* cs = p;
    const char* ce;
    for (;;) {
        while (p < end && TABLES.plain[static_cast<unsigned char>(*p)] && *p != '-') ++p;
        if (p >= end) fail_eos();
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '-') {
            // Two hyphens may only be part of the closing '-->'. A comment ending in '--->' fails
            // as well, because the third character is then a hyphen.
            if (p + 1 < end && p[1] == '-') {
                if (p + 2 >= end) fail_eos();
                if (p[2] == '>') {
                    ce = p;
                    p += 3;
                    break;
                }
                fail(s, "comment at {} contains '--'");
            }
            ++p;
        } else if (c == '\r') {
            ++p;
        } else if (c >= 0x80) {
            p += check_char(p, end);
        } else {
            check_char(p, end);
            ++p;
        }
    }
    if (make_node) {
        Node& n = new_node(NodeKind::Comment);
        n.str_ = sv(cs, ce);
        leaf_range(n, span(s, p));
    }
    return p;
}

// Shares make_node with parse_comment: false inside a DTD. Blanks after the target are not part of
// the value, which otherwise keeps the source bytes up to '?>'.
const char* Parser::parse_pi(const char* p, const char* end, bool make_node) {
    const char* s = p;
    p += 2;
    const char* ts = p;
    p = scan_name(p, end);
    std::string_view target = sv(ts, p);
    // Setting bit 0x20 lowers ASCII letters, so all spellings of the reserved target are caught.
    // The exact 'xml' is a declaration in the wrong place and has its own message.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
        if (target == "xml") fail(s, "unexpected XML declaration at {}");
        fail(ts, "invalid name token at {}");
    }
    if (target.find(':') != std::string_view::npos) fail(ts, "invalid name token at {}");
    if (p >= end) fail_eos();
    std::string_view value;
    if (starts(p, end, "?>")) {
        p += 2;
    } else {
        if (!is_space(static_cast<unsigned char>(*p))) fail_expected_class(p, end, "a whitespace");
        p = skip_ws(p, end);
        const char* vs = p;
        for (;;) {
            while (p < end && TABLES.plain[static_cast<unsigned char>(*p)] && *p != '?') ++p;
            if (p >= end) fail_eos();
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '?') {
                if (p + 1 < end && p[1] == '>') break;
                ++p;
            } else if (c == '\r') {
                ++p;
            } else if (c >= 0x80) {
                p += check_char(p, end);
            } else {
                check_char(p, end);
                ++p;
            }
        }
        value = sv(vs, p);
        p += 2;
    }
    if (make_node) {
        Node& n = new_node(NodeKind::ProcessingInstruction);
        n.name_ = target;
        n.str_ = value;
        leaf_range(n, span(s, p));
    }
    return p;
}

// Collects the name and raw attributes and leaves everything about namespaces to finish_start_tag,
// since a prefix can be used before its declaration in the same tag.
const char* Parser::parse_start_tag(const char* p, const char* end) {
    const char* s = p;
    ++p;
    const char* ns = p;
    std::uint32_t plen;
    p = scan_qname(p, end, plen);
    std::string_view qname = sv(ns, p);
    raw_.clear();
    bool empty;
    for (;;) {
        // Remembers whether blanks were skipped. They are required before an attribute, so
        // a="1"b="2" fails, but not before '>' or '/>'.
        const char* before = p;
        p = skip_ws(p, end);
        if (p >= end) fail_eos();
        char c = *p;
        if (c == '>') {
            ++p;
            empty = false;
            break;
        }
        if (c == '/') {
            ++p;
            if (p >= end) fail_eos();
            if (*p != '>') fail_expected(p, end, '>');
            ++p;
            empty = true;
            break;
        }
        if (p == before) fail_expected_class(p, end, "a whitespace");
        const char* as = p;
        std::uint32_t aplen;
        p = scan_qname(p, end, aplen);
        std::string_view aname = sv(as, p);
        p = skip_ws(p, end);
        p = expect(p, end, '=');
        p = skip_ws(p, end);
        if (p >= end) fail_eos();
        char q = *p;
        if (q != '"' && q != '\'') fail_expected_class(p, end, "a quote");
        ++p;
        const char* vs = p;
        std::string_view value;
        // Returns the position of the closing quote, so the value range excludes both quotes and
        // the quote is stepped over afterwards.
        p = parse_attr_value(p, end, q, value);
        const char* ve = p;
        ++p;
        raw_.push_back({aname, aplen, value, span(as, p), span(vs, ve), off(as)});
    }
    finish_start_tag(s, p, qname, plen, empty);
    return p;
}

// Searches from the innermost declaration outwards, so an inner one hides an outer one. 'xml' is
// bound without a declaration. A missing default namespace gives an empty URI, while an unknown
// prefix is an error.
std::string_view Parser::resolve(std::string_view prefix, const char* where) {
    if (prefix == "xml") return XML_NAMESPACE;
    for (std::size_t i = bindings_.size(); i-- > 0;)
        if (bindings_[i].prefix == prefix) return bindings_[i].uri;
    if (prefix.empty()) return {};
    fail(where, "an unknown namespace prefix '{}' at {}", prefix);
}

// Completes a start tag in a fixed order: duplicate names, then declarations, then the element's
// namespace, then its attributes, and last the node. Names can be resolved only after the tag's
// own declarations are in bindings_.
void Parser::finish_start_tag(const char* s, const char* p, std::string_view qname, std::uint32_t plen, bool empty) {
    // The root element counts as 1, so max_depth elements may be open at once and the next one
    // fails.
    if (open_.size() + 1 > opt_.max_depth) fail(s, "the element nesting is deeper than {} at {}", opt_.max_depth);
    const std::uint32_t bind_mark = static_cast<std::uint32_t>(bindings_.size());
    // Kept as indexes, because pushing may move both arrays.
    const std::uint32_t ns_begin = static_cast<std::uint32_t>(doc_.ns_decls_.size());
    const std::uint32_t attr_begin = static_cast<std::uint32_t>(doc_.attributes_.size());
    // Inside a replacement text the offset belongs to the outer reference and not to this buffer.
    // off ignores the pointer there, so s serves.
    auto at = [&](std::uint32_t o) { return frame_depth_ ? s : b_ + o; };

    // Duplicate qualified names, declarations included.
    const std::size_t count = raw_.size();
    if (count > 1) {
        // Up to 16 attributes need at most 120 comparisons and no allocation; larger tags use a
        // hash set.
        if (count <= 16) {
            for (std::size_t i = 1; i < count; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (raw_[i].qname == raw_[j].qname) {
                        if (raw_[i].prefix_len == 6 && raw_[i].qname.substr(0, 6) == "xmlns:")
                            fail(at(raw_[i].offset), "namespace '{}' at {} is already defined", raw_[i].qname.substr(6));
                        fail(at(raw_[i].offset), "attribute '{}' at {} is already defined", raw_[i].qname);
                    }
        } else {
            std::unordered_set<std::string_view> seen;
            for (const RawAttr& a : raw_)
                if (!seen.insert(a.qname).second) {
                    if (a.prefix_len == 6 && a.qname.substr(0, 6) == "xmlns:")
                        fail(at(a.offset), "namespace '{}' at {} is already defined", a.qname.substr(6));
                    fail(at(a.offset), "attribute '{}' at {} is already defined", a.qname);
                }
        }
    }

    // Namespace declarations first: they apply to the element's own names.
    for (const RawAttr& a : raw_) {
        std::string_view prefix;
        if (a.qname == "xmlns") {
            // The two reserved URIs may not be bound as the default namespace. An empty value is
            // allowed here, unlike for a prefix, and switches the default off.
            if (a.value == XML_NAMESPACE)
                fail(at(a.offset), "the 'xml' namespace URI is used for not 'xml' prefix at {}");
            if (a.value == XMLNS_NAMESPACE) fail(at(a.offset), "the 'xmlns' URI is used at {}, but it must not be declared");
        } else if (a.prefix_len == 6 && a.qname.substr(0, 6) == "xmlns:") {
            prefix = a.qname.substr(6);
            if (prefix == "xml") {
                // Declaring 'xml' is allowed if it names the URI it already has.
                if (a.value != XML_NAMESPACE) fail(at(a.offset), "'xml' namespace prefix mapped to wrong URI at {}");
            } else if (prefix == "xmlns") {
                fail(at(a.offset), "the 'xmlns' prefix is used at {}, but it must not be");
            } else {
                if (a.value == XML_NAMESPACE)
                    fail(at(a.offset), "the 'xml' namespace URI is used for not 'xml' prefix at {}");
                if (a.value == XMLNS_NAMESPACE)
                    fail(at(a.offset), "the 'xmlns' URI is used at {}, but it must not be declared");
                // A prefix cannot be undeclared. This also means that prefixed names have a
                // non-empty URI, which the comparison of expanded names below relies on.
                if (a.value.empty())
                    fail(at(a.offset), "the namespace prefix '{}' at {} is bound to an empty URI", prefix);
            }
        } else {
            continue;
        }
        bindings_.push_back({prefix, a.value});
        // Declarations go into their own array and are left out of the element's attributes.
        push_ns_decl({prefix, a.value, a.range, a.value_range});
    }

    std::string_view eprefix = plen ? qname.substr(0, plen - 1) : std::string_view{};
    // s + 1 is the first byte of the name, after '<'.
    if (eprefix == "xmlns") fail(s + 1, "the 'xmlns' prefix is used at {}, but it must not be");
    std::string_view euri = resolve(eprefix, s + 1);

    for (const RawAttr& a : raw_) {
        // The text must be compared as well as the length, since a prefix such as 'xlink:' also
        // has six bytes.
        if (a.qname == "xmlns" || (a.prefix_len == 6 && a.qname.substr(0, 6) == "xmlns:")) continue;
        Attribute attr;
        attr.qualified_name = a.qname;
        attr.local_name = a.qname.substr(a.prefix_len);
        // An attribute without a prefix has no namespace; the default one applies to elements
        // only.
        if (a.prefix_len) {
            attr.prefix = a.qname.substr(0, a.prefix_len - 1);
            attr.namespace_uri = resolve(attr.prefix, at(a.offset));
        }
        attr.value = a.value;
        attr.range = a.range;
        attr.value_range = a.value_range;
        push_attribute(attr);
    }
    // Two prefixed attributes with the same expanded name.
    const std::uint32_t attr_end = static_cast<std::uint32_t>(doc_.attributes_.size());
    for (std::uint32_t i = attr_begin; i < attr_end; ++i) {
        const Attribute& ai = doc_.attributes_[i];
        // Unprefixed names were compared above. A prefixed one can only clash with another
        // prefixed one: a:x and b:x are the same attribute if both prefixes have the same URI.
        if (ai.prefix.empty()) continue;
        for (std::uint32_t j = attr_begin; j < i; ++j) {
            const Attribute& aj = doc_.attributes_[j];
            if (aj.local_name == ai.local_name && aj.namespace_uri == ai.namespace_uri)
                fail(frame_depth_ ? s : b_ + ai.range.start, "attribute '{}' at {} is already defined", ai.qualified_name);
        }
    }

    // Made after the attributes are stored, so the pointers set below refer to arrays that have
    // taken this tag's entries.
    Node& n = new_node(NodeKind::Element);
    std::uint32_t id = n.id_;
    n.name_ = qname;
    n.prefix_len_ = plen;
    n.str_ = euri;
    n.attr_count_ = attr_end - attr_begin;
    if (n.attr_count_) n.attrs_ = doc_.attributes_.data() + attr_begin;
    n.ns_count_ = static_cast<std::uint32_t>(doc_.ns_decls_.size()) - ns_begin;
    if (n.ns_count_) n.ns_decls_ = doc_.ns_decls_.data() + ns_begin;
    Span r = span(s, p);
    n.range_.start = r.start;
    n.start_tag_end_ = r.end;
    // With nothing open, this is the root element. The caller has already refused a second one.
    if (open_.empty()) {
        root_seen_ = true;
        doc_.root_element_ = id;
    }
    if (empty) {
        n.range_.end = r.end;
        n.content_end_ = r.end;
        // No end tag will follow, so the declarations go out of scope now.
        bindings_.resize(bind_mark);
    } else {
        open_.push_back({id, qname, bind_mark});
    }
}

// The full name is compared as written, prefix included. If both tags agree, the namespace is the
// same too.
const char* Parser::parse_end_tag(const char* p, const char* end, std::size_t base) {
    const char* s = p;
    p += 2;
    const char* ns = p;
    p = scan_name(p, end);
    std::string_view name = sv(ns, p);
    p = skip_ws(p, end);
    p = expect(p, end, '>');
    // Equality means that the elements still open were opened outside this text: there are none in
    // the document, or they stand around an entity reference.
    if (open_.size() == base) fail(s, "unexpected close tag at {}");
    const Open& o = open_.back();
    if (name != o.qname) fail(ns, "expected '{}' tag, not '{}' at {}", o.qname, name);
    // Pending text belongs to the element being closed, so it must become a node while that
    // element is still on the stack. The node is fetched afterwards, because adding one may move
    // the array.
    flush_text();
    Node& n = doc_.nodes_[o.node];
    Span r = span(s, p);
    n.content_end_ = r.start;
    n.range_.end = r.end;
    // Descendants were added right after the element, so the current size marks the end of its
    // subtree.
    n.subtree_end_ = static_cast<std::uint32_t>(doc_.nodes_.size());
    // Must come before pop_back, which ends the life of o.
    bindings_.resize(o.bindings);
    open_.pop_back();
    return p;
}

// Returns the position of the closing quote and leaves it to the caller to step over it. A value
// without references, line breaks, tabs or other special bytes is a view of the source; others are
// built in attr_buf_ and stored.
const char* Parser::parse_attr_value(const char* p, const char* end, char quote, std::string_view& value) {
    const char* s = p;
    while (p < end && TABLES.attr[static_cast<unsigned char>(*p)]) ++p;
    if (p < end && *p == quote) {
        value = sv(s, p);
        return p;
    }
    // Keeps the part the fast scan has already accepted, so the loop goes on from the byte that
    // stopped it.
    attr_buf_.assign(s, p);
    for (;;) {
        while (p < end && TABLES.attr[static_cast<unsigned char>(*p)]) attr_buf_.push_back(*p++);
        if (p >= end) fail_eos();
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == static_cast<unsigned char>(quote)) break;
        // The other kind of quote is ordinary text inside this value.
        if (c == '"' || c == '\'') {
            attr_buf_.push_back(*p++);
        } else if (c == '<') {
            fail(p, "unescaped '<' found at {}");
        } else if (c == '&') {
            const char* r = p;
            if (p + 1 >= end) fail_eos();
            if (p[1] == '#') {
                char32_t cp;
                p = scan_char_ref(p, end, cp);
                // Added as it is: '&#10;' gives a real newline, while a literal one becomes a
                // blank below.
                append_utf8(attr_buf_, cp);
            } else {
                ++p;
                if (static_cast<unsigned char>(*p) < 0x80 && !TABLES.name_start[static_cast<unsigned char>(*p)])
                    fail(r, "malformed entity reference at {}");
                const char* ns = p;
                p = scan_ncname(p, end);
                std::string_view name = sv(ns, p);
                if (p >= end) fail_eos();
                if (*p != ';') fail(r, "malformed entity reference at {}");
                ++p;
                if (const char* ch = predefined(name)) {
                    attr_buf_.append(ch);
                } else {
                    std::string_view saved_ref_name = name;
                    bool outer = frame_depth_ == 0;
                    // Set here because expand_attr_entity raises the depth without touching ref_.
                    // Inside an outer expansion ref_ already holds the right place.
                    if (outer) ref_ = span(r, p);
                    expand_attr_entity(r, saved_ref_name, attr_buf_);
                }
            }
        } else if (c == '\t' || c == '\n') {
            attr_buf_.push_back(' ');
            ++p;
        } else if (c == '\r') {
            attr_buf_.push_back(' ');
            ++p;
            // '\r\n' in the document counts as one line end and gives one blank. In a replacement
            // text the two characters give two.
            if (!frame_depth_ && p < end && *p == '\n') ++p;
        } else {
            int n = check_char(p, end);
            attr_buf_.append(p, static_cast<std::size_t>(n));
            p += n;
        }
    }
    // attr_buf_ is reused for the next value, so the result is copied to the arena.
    value = store(attr_buf_);
    return p;
}

// The counterpart of parse_reference for attribute values, with the same loop and size limits. It
// appends to out and makes no nodes. It calls append_attr_text, which calls back here for nested
// references.
void Parser::expand_attr_entity(const char* ref, std::string_view name, std::string& out) {
    auto it = entities_.find(name);
    if (it == entities_.end() || it->second.unparsed) fail(ref, "unknown entity reference '{}' at {}", name);
    const Entity& ent = it->second;
    // In content such a reference is passed over, but an attribute value may not refer to an
    // external entity.
    if (ent.external) fail(ref, "unknown entity reference '{}' at {}", name);
    if (std::find(entity_stack_.begin(), entity_stack_.end(), name) != entity_stack_.end() ||
        entity_stack_.size() >= MAX_ENTITY_DEPTH)
        fail(ref, "a possible entity reference loop is detected at {}");
    expanded_ += ent.value.size() + 1;
    if (expanded_ > opt_.max_entity_expansion) fail(ref, "a possible entity reference loop is detected at {}");
    ++frame_depth_;
    entity_stack_.push_back(name);
    append_attr_text(ent.value.data(), ent.value.data() + ent.value.size(), out);
    entity_stack_.pop_back();
    --frame_depth_;
}

// Replacement text of an entity referenced in an attribute value.
void Parser::append_attr_text(const char* p, const char* end, std::string& out) {
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Refused even when the declaration wrote it as a character reference, since that was
        // replaced when the entity was declared. '&lt;' inside the entity is fine and adds the
        // character as data.
        if (c == '<') fail(p, "unescaped '<' found at {}");
        if (c == '&') {
            const char* r = p;
            if (p + 1 < end && p[1] == '#') {
                char32_t cp;
                p = scan_char_ref(p, end, cp);
                append_utf8(out, cp);
                continue;
            }
            ++p;
            const char* ns = p;
            p = scan_ncname(p, end);
            std::string_view name = sv(ns, p);
            if (p >= end || *p != ';') fail(r, "malformed entity reference at {}");
            ++p;
            if (const char* ch = predefined(name)) out.append(ch);
            else expand_attr_entity(r, name, out);
            continue;
        }
        // Quotes need no test here: they are plain characters in a replacement text and cannot end
        // the value.
        if (c == '\t' || c == '\n' || c == '\r') out.push_back(' ');
        else out.push_back(static_cast<char>(c));
        ++p;
    }
}

// ---- prolog -------------------------------------------------------------

const char* Parser::parse_xml_decl(const char* p, const char* end) {
    // Accepts version, then optionally encoding and standalone, in that order. The values are
    // checked for form and dropped; the encoding named here does not change how the text is
    // decoded.
    p += 5;
    p = require_ws(p, end);
    p = expect_text(p, end, "version");
    auto eq = [&](const char* q) {
        q = skip_ws(q, end);
        q = expect(q, end, '=');
        return skip_ws(q, end);
    };
    auto open_quote = [&](const char*& q) {
        if (q >= end) fail_eos();
        char c = *q;
        if (c != '"' && c != '\'') fail_expected_class(q, end, "a quote");
        ++q;
        return c;
    };
    p = eq(p);
    char q = open_quote(p);
    const char* vs = p;
    // Takes '1.' followed by at least one digit, so 1.1 passes and 2.0 fails.
    if (!starts(p, end, "1.")) fail(p, "expected '{}' at {}", "1.");
    p += 2;
    const char* ds = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p == ds) fail(vs, "expected '{}' at {}", "1.");
    p = expect(p, end, q);
    bool seen_encoding = false;
    bool seen_standalone = false;
    for (;;) {
        const char* before = p;
        p = skip_ws(p, end);
        if (starts(p, end, "?>")) return p + 2;
        if (p >= end) fail_eos();
        if (p == before) fail_expected_class(p, end, "a whitespace");
        // Once standalone has been read, encoding is no longer accepted, and neither may appear
        // twice.
        if (!seen_encoding && !seen_standalone && starts(p, end, "encoding")) {
            seen_encoding = true;
            p = eq(p + 8);
            q = open_quote(p);
            if (p >= end) fail_eos();
            if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) fail(p, "invalid name token at {}");
            ++p;
            while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                               *p == '.' || *p == '_' || *p == '-'))
                ++p;
            p = expect(p, end, q);
        } else if (!seen_standalone && starts(p, end, "standalone")) {
            seen_standalone = true;
            p = eq(p + 10);
            q = open_quote(p);
            if (starts(p, end, "yes")) p += 3;
            else if (starts(p, end, "no")) p += 2;
            else fail(p, "expected '{}' at {}", "yes");
            p = expect(p, end, q);
        } else {
            fail(p, "expected '{}' at {}", "?>");
        }
    }
}

// Checks the declaration and collects the entities of the internal subset. The root name is not
// compared with the document's root element, and an external subset is not read.
const char* Parser::parse_doctype(const char* p, const char* end) {
    const char* s = p;
    if (!opt_.allow_dtd) fail(p, "a document type declaration is not allowed at {}");
    p += 9;
    p = require_ws(p, end);
    std::uint32_t plen;
    p = scan_qname(p, end, plen);
    const char* before = p;
    p = skip_ws(p, end);
    if (starts(p, end, "SYSTEM") || starts(p, end, "PUBLIC")) {
        if (p == before) fail_expected_class(p, end, "a whitespace");
        p = parse_external_id(p, end, false);
        p = skip_ws(p, end);
    }
    if (p < end && *p == '[') {
        p = parse_int_subset(p + 1, end, false);
        // parse_int_subset stops on the closing bracket without consuming it.
        ++p;  // ']'
        p = skip_ws(p, end);
    }
    if (p >= end) fail_eos();
    if (*p != '>') fail_expected_class(p, end, "'>'");
    ++p;
    // Once set, this makes parse_content refuse a second DOCTYPE.
    doc_.doctype_ = span(s, p);
    return p;
}

// Returns the position after the closing quote. pubid restricts the content to the characters
// allowed in a public identifier; otherwise legal XML characters pass.
const char* Parser::parse_quoted(const char* p, const char* end, bool pubid) {
    if (p >= end) fail_eos();
    char q = *p;
    if (q != '"' && q != '\'') fail_expected_class(p, end, "a quote");
    ++p;
    for (;;) {
        if (p >= end) fail_eos();
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == static_cast<unsigned char>(q)) return p + 1;
        if (pubid) {
            bool ok = c == ' ' || c == '\r' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr;
            // strchr also finds the terminating zero of its string, so a zero byte would pass
            // without the second test.
            if (!ok || c == 0) fail(p, "invalid ExternalID at {}");
            ++p;
        } else if (c >= 0x80 || c < 0x20) {
            p += check_char(p, end);
        } else {
            ++p;
        }
    }
}

// A system identifier must follow PUBLIC unless system_optional is set, as it is for notations.
// The identifiers are checked and dropped.
const char* Parser::parse_external_id(const char* p, const char* end, bool system_optional) {
    if (starts(p, end, "SYSTEM")) {
        p = require_ws(p + 6, end);
        return parse_quoted(p, end, false);
    }
    if (starts(p, end, "PUBLIC")) {
        p = require_ws(p + 6, end);
        p = parse_quoted(p, end, true);
        const char* before = p;
        p = skip_ws(p, end);
        if (p < end && (*p == '"' || *p == '\'')) {
            if (p == before) fail_expected_class(p, end, "a whitespace");
            return parse_quoted(p, end, false);
        }
        if (!system_optional) {
            if (p >= end) fail_eos();
            fail(p, "invalid ExternalID at {}");
        }
        // Returns the position before the blanks, as if they had not been read.
        return before;
    }
    fail(p, "invalid ExternalID at {}");
}

// Reads declarations up to the closing bracket, or to the end of a parameter entity's text when
// in_pe is set. Such a text is parsed by recursion up to its own end, so it must hold whole
// declarations.
const char* Parser::parse_int_subset(const char* p, const char* end, bool in_pe) {
    for (;;) {
        p = skip_ws(p, end);
        if (p >= end) {
            if (in_pe) return p;
            fail_eos();
        }
        char c = *p;
        // Inside a parameter entity a bracket cannot end the subset and falls through to the
        // unknown token error.
        if (c == ']' && !in_pe) return p;
        if (c == '%') {
            const char* r = p;
            ++p;
            const char* ns = p;
            p = scan_ncname(p, end);
            std::string_view name = sv(ns, p);
            if (p >= end) fail_eos();
            if (*p != ';') fail(r, "malformed entity reference at {}");
            ++p;
            auto it = param_entities_.find(name);
            if (it == param_entities_.end()) fail(r, "unknown entity reference '{}' at {}", name);
            // An external parameter entity is passed over, so the declarations it may hold are not
            // known.
            if (it->second.external) continue;
            std::string key = std::string("%") + std::string(name);
            for (std::string_view n : entity_stack_)
                if (n.size() == name.size() + 1 && n[0] == '%' && n.substr(1) == name)
                    fail(r, "a possible entity reference loop is detected at {}");
            if (entity_stack_.size() >= MAX_ENTITY_DEPTH) fail(r, "a possible entity reference loop is detected at {}");
            // Declarations in the nested text may add to param_entities_. That can invalidate the
            // iterator but not a reference to the element.
            const Entity& ent = it->second;
            expanded_ += ent.value.size() + 1;
            if (expanded_ > opt_.max_entity_expansion) fail(r, "a possible entity reference loop is detected at {}");
            enter_frame(r, p);
            // The stack holds views, and key dies at the end of this round, so the stored copy is
            // pushed.
            entity_stack_.push_back(store(key));
            parse_int_subset(ent.value.data(), ent.value.data() + ent.value.size(), true);
            entity_stack_.pop_back();
            leave_frame();
            continue;
        }
        if (starts(p, end, "<!--")) p = parse_comment(p, end, false);
        else if (starts(p, end, "<?")) p = parse_pi(p, end, false);
        else if (starts(p, end, "<!ELEMENT")) p = parse_element_decl(p, end);
        else if (starts(p, end, "<!ATTLIST")) p = parse_attlist_decl(p, end);
        else if (starts(p, end, "<!ENTITY")) p = parse_entity_decl(p, end);
        else if (starts(p, end, "<!NOTATION")) p = parse_notation_decl(p, end);
        else if (end - p < 10 && c == '<') fail_eos();
        else fail(p, "unknown token at {}");
    }
}

// Checks the syntax of the declaration and keeps nothing, so elements are not validated against
// their content models.
const char* Parser::parse_element_decl(const char* p, const char* end) {
    p = require_ws(p + 9, end);
    std::uint32_t plen;
    p = scan_qname(p, end, plen);
    p = require_ws(p, end);
    if (starts(p, end, "EMPTY")) {
        p += 5;
    } else if (starts(p, end, "ANY")) {
        p += 3;
    } else if (p < end && *p == '(') {
        const char* q = skip_ws(p + 1, end);
        if (starts(q, end, "#PCDATA")) {
            q = skip_ws(q + 7, end);
            if (q >= end) fail_eos();
            if (*q == ')') {
                ++q;
                // The star is optional after a plain '(#PCDATA)' but required once element names
                // are listed, as in '(#PCDATA|a|b)*'.
                if (q < end && *q == '*') ++q;
            } else {
                while (q < end && *q == '|') {
                    q = skip_ws(q + 1, end);
                    q = scan_qname(q, end, plen);
                    q = skip_ws(q, end);
                }
                if (!starts(q, end, ")*")) {
                    if (q >= end) fail_eos();
                    fail(q, "expected '{}' at {}", ")*");
                }
                q += 2;
            }
            p = q;
        } else {
            p = parse_content_group(q, end, 1);
        }
    } else {
        if (p >= end) fail_eos();
        fail(p, "unknown token at {}");
    }
    p = skip_ws(p, end);
    if (p >= end) fail_eos();
    if (*p != '>') fail_expected_class(p, end, "'>'");
    return p + 1;
}

// After "(" and blanks: cp ((| cp)+ | (, cp)*) ")" [?*+].
const char* Parser::parse_content_group(const char* p, const char* end, int depth) {
    // Stops the recursion between this method and parse_content_particle before deep nesting can
    // exhaust the call stack.
    if (depth > MAX_MODEL_DEPTH) fail(p, "unknown token at {}");
    p = parse_content_particle(p, end, depth);
    char sep = 0;
    for (;;) {
        p = skip_ws(p, end);
        if (p >= end) fail_eos();
        char c = *p;
        if (c == ')') {
            ++p;
            break;
        }
        if (c == '|' || c == ',') {
            // The first separator fixes the kind of group: '(a,b|c)' fails at '|', while
            // '(a,(b|c))' passes because the inner group has its own sep.
            if (sep && c != sep) fail_expected(p, end, sep);
            sep = c;
            p = skip_ws(p + 1, end);
            p = parse_content_particle(p, end, depth);
            continue;
        }
        fail_expected(p, end, sep ? sep : ')');
    }
    if (p < end && (*p == '?' || *p == '*' || *p == '+')) ++p;
    return p;
}

// A particle is a name or a nested group, with an optional occurrence sign. For a group,
// parse_content_group reads that sign.
const char* Parser::parse_content_particle(const char* p, const char* end, int depth) {
    if (p >= end) fail_eos();
    if (*p == '(') return parse_content_group(skip_ws(p + 1, end), end, depth + 1);
    std::uint32_t plen;
    p = scan_qname(p, end, plen);
    if (p < end && (*p == '?' || *p == '*' || *p == '+')) ++p;
    return p;
}

// Checks the attribute definitions up to '>'. A declaration with none is accepted. Types and
// defaults are dropped, so a default value is not added to elements that lack the attribute.
const char* Parser::parse_attlist_decl(const char* p, const char* end) {
    p = require_ws(p + 9, end);
    std::uint32_t plen;
    p = scan_qname(p, end, plen);
    for (;;) {
        const char* before = p;
        p = skip_ws(p, end);
        if (p >= end) fail_eos();
        if (*p == '>') return p + 1;
        if (p == before) fail_expected_class(p, end, "a whitespace");
        p = scan_qname(p, end, plen);
        p = require_ws(p, end);
        // Reads a list in parentheses, starting on '('. Notation names must be full names; other
        // tokens may start with any name character, so '(1|2)' is valid.
        auto enumeration = [&](const char* q, bool names) {
            q = skip_ws(q + 1, end);
            for (;;) {
                if (names) {
                    q = scan_name(q, end);
                } else {
                    const char* t = q;
                    while (q < end) {
                        unsigned char c = static_cast<unsigned char>(*q);
                        if (c < 0x80) {
                            if (!TABLES.name[c]) break;
                            ++q;
                        } else {
                            char32_t cp;
                            int n = decode_utf8(reinterpret_cast<const unsigned char*>(q),
                                                reinterpret_cast<const unsigned char*>(end), cp);
                            if (!n || !is_name_char(cp)) break;
                            q += n;
                        }
                    }
                    if (q == t) {
                        if (q >= end) fail_eos();
                        fail(q, "invalid name token at {}");
                    }
                }
                q = skip_ws(q, end);
                if (q >= end) fail_eos();
                if (*q == ')') return q + 1;
                if (*q != '|') fail_expected(q, end, '|');
                q = skip_ws(q + 1, end);
            }
        };
        if (p < end && *p == '(') {
            p = enumeration(p, false);
        } else if (starts(p, end, "NOTATION")) {
            p = require_ws(p + 8, end);
            if (p >= end || *p != '(') fail_expected(p, end, '(');
            p = enumeration(p, true);
        } else {
            static constexpr std::string_view TYPES[] = {"CDATA",  "IDREFS",   "IDREF",    "ID",
                                                         "ENTITY", "ENTITIES", "NMTOKENS", "NMTOKEN"};
            std::string_view found;
            for (std::string_view t : TYPES) {
                // The byte after the keyword must not continue a name. Otherwise IDREF would match
                // the start of a longer word, and ID the start of IDREF.
                if (starts(p, end, t) && (p + t.size() == end || !TABLES.name[static_cast<unsigned char>(p[t.size()])])) {
                    found = t;
                    break;
                }
            }
            if (found.empty()) {
                if (p >= end) fail_eos();
                fail(p, "unknown token at {}");
            }
            p += found.size();
        }
        p = require_ws(p, end);
        if (starts(p, end, "#REQUIRED")) {
            p += 9;
        } else if (starts(p, end, "#IMPLIED")) {
            p += 8;
        } else {
            if (starts(p, end, "#FIXED")) p = require_ws(p + 6, end);
            if (p >= end) fail_eos();
            char q = *p;
            if (q != '"' && q != '\'') fail_expected_class(p, end, "a quote");
            std::string_view value;
            // The value is only checked, but entities in it are expanded, so they must be declared
            // before this point.
            p = parse_attr_value(p + 1, end, q, value);
            ++p;
        }
    }
}

// Builds the replacement text and enters it in one of the two tables. Character references are
// replaced now, while references to general entities are copied as written and expanded at each
// use. They may therefore name entities declared later.
const char* Parser::parse_entity_decl(const char* p, const char* end) {
    p = require_ws(p + 8, end);
    bool pe = false;
    if (p < end && *p == '%') {
        pe = true;
        p = require_ws(p + 1, end);
    }
    const char* ns = p;
    p = scan_ncname(p, end);
    std::string_view name = sv(ns, p);
    p = require_ws(p, end);
    Entity ent;
    if (p >= end) fail_eos();
    if (*p == '"' || *p == '\'') {
        char q = *p++;
        std::string value;
        for (;;) {
            const char* s = p;
            while (p < end && TABLES.plain[static_cast<unsigned char>(*p)] && *p != q && *p != '%' && *p != '&') ++p;
            value.append(s, p);
            if (p >= end) fail_eos();
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == static_cast<unsigned char>(q)) {
                ++p;
                break;
            }
            // Parameter entity references are not accepted inside a value.
            if (c == '%') fail(p, "unknown token at {}");
            if (c == '&') {
                const char* r = p;
                if (p + 1 < end && p[1] == '#') {
                    char32_t cp;
                    p = scan_char_ref(p, end, cp);
                    // The character becomes part of the replacement text and is read again on use:
                    // '&#60;' puts a '<' there that can start a tag in content.
                    append_utf8(value, cp);
                } else {
                    ++p;
                    if (p >= end) fail_eos();
                    if (static_cast<unsigned char>(*p) < 0x80 && !TABLES.name_start[static_cast<unsigned char>(*p)])
                        fail(r, "malformed entity reference at {}");
                    p = scan_ncname(p, end);
                    if (p >= end) fail_eos();
                    if (*p != ';') fail(r, "malformed entity reference at {}");
                    ++p;
                    value.append(r, p);
                }
            } else if (c == '\r') {
                ++p;
                // Text from a parameter entity had its line ends normalized when that entity was
                // declared. A carriage return still in it came from a character reference.
                if (frame_depth_) {
                    value.push_back('\r');
                } else {
                    value.push_back('\n');
                    if (p < end && *p == '\n') ++p;
                }
            } else {
                int n = check_char(p, end);
                value.append(p, static_cast<std::size_t>(n));
                p += n;
            }
        }
        ent.value = store(value);
        // store returns a view with a null pointer for an empty string. An empty view of the
        // document avoids handing a null pointer to the scanners.
        if (ent.value.empty()) ent.value = std::string_view(text_.data(), 0);
    } else if (starts(p, end, "SYSTEM") || starts(p, end, "PUBLIC")) {
        p = parse_external_id(p, end, false);
        ent.external = true;
        const char* before = p;
        p = skip_ws(p, end);
        if (starts(p, end, "NDATA")) {
            // Parameter entities cannot be unparsed, and NDATA needs a blank before it.
            if (pe || p == before) fail(p, "unknown token at {}");
            p = require_ws(p + 5, end);
            p = scan_ncname(p, end);
            ent.unparsed = true;
        }
    } else {
        fail_expected_class(p, end, "a quote, SYSTEM or PUBLIC");
    }
    p = skip_ws(p, end);
    if (p >= end) fail_eos();
    if (*p != '>') fail_expected_class(p, end, "'>'");
    ++p;
    auto& table = pe ? param_entities_ : entities_;
    // emplace keeps an existing entry, so the first declaration of a name counts, as XML requires.
    // A redeclared predefined name is checked but not stored, since the references look at
    // predefined first.
    if (pe || !predefined(name)) table.emplace(name, ent);
    return p;
}

// Checked and dropped. A public identifier alone is enough here, hence the true.
const char* Parser::parse_notation_decl(const char* p, const char* end) {
    p = require_ws(p + 10, end);
    p = scan_ncname(p, end);
    p = require_ws(p, end);
    p = parse_external_id(p, end, true);
    p = skip_ws(p, end);
    if (p >= end) fail_eos();
    if (*p != '>') fail_expected_class(p, end, "'>'");
    return p + 1;
}

// The tree holds views into text, so the caller must keep that memory alive and unchanged for as
// long as the document is used.
ParseResult parse(std::string_view text, const ParseOptions& options) {
    Parser parser(text, options);
    return parser.run();
}

// ---- Node and Document --------------------------------------------------

std::string Node::text_content() const {
    // A Text node gives its own content; other nodes join the text of their descendants in
    // document order, so comments and processing instructions add nothing.
    if (kind_ == NodeKind::Text) return std::string(str_);
    std::string out;
    for (const Node& n : descendants())
        if (n.kind_ == NodeKind::Text) out.append(n.str_);
    return out;
}

// Looks at the first child alone. If a comment or element comes before the text, the result is
// empty.
std::optional<std::string_view> Node::first_text() const {
    const Node* c = first_child();
    if (c && c->kind_ == NodeKind::Text) return c->str_;
    return std::nullopt;
}

// Ignores the namespace: if x and a:x are both present, the one written first is returned. The
// overload with a URI tells them apart, and an empty URI there asks for an attribute without a
// namespace.
const Attribute* Node::attribute(std::string_view local_name) const {
    for (const Attribute& a : attributes())
        if (a.local_name == local_name) return &a;
    return nullptr;
}

const Attribute* Node::attribute(std::string_view namespace_uri, std::string_view local_name) const {
    for (const Attribute& a : attributes())
        if (a.local_name == local_name && a.namespace_uri == namespace_uri) return &a;
    return nullptr;
}

const Node* Node::next_sibling_element() const {
    for (const Node* n = next_sibling(); n; n = n->next_sibling())
        if (n->is_element()) return n;
    return nullptr;
}

const Node* Node::prev_sibling_element() const {
    for (const Node* n = prev_sibling(); n; n = n->prev_sibling())
        if (n->is_element()) return n;
    return nullptr;
}

std::pair<std::uint32_t, std::uint32_t> Document::line_column(std::uint32_t offset) const {
    return xml::line_column(text_, offset);
}

// Goes down from the root, at each level into the first child element whose range contains the
// offset, until none does. The result is the innermost element at that place, or null outside the
// root. Elements from one entity reference share its range, so the first of several siblings is
// chosen.
const Node* Document::element_at(std::uint32_t offset) const {
    const Node* cur = root_element();
    if (!cur || !cur->range().contains(offset)) return nullptr;
    for (;;) {
        const Node* next = nullptr;
        for (const Node& c : cur->child_elements())
            if (c.range().contains(offset)) {
                next = &c;
                break;
            }
        if (!next) return cur;
        cur = next;
    }
}

}  // namespace vesk::xml
