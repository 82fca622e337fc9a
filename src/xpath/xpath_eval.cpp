// Evaluation of the XPath subset over an `ArchTree`.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/unicode.hpp"
#include "xpath/xpath.hpp"

namespace vesk::xpath {

// Ranks number the nodes by a document-order walk from node 0, so comparing two ranks compares two
// positions in the tree even where node indices follow another order. If the walk meets node 5 and
// then node 2, they get ranks 1 and 2. A node the walk does not reach keeps the maximum value. The
// tree must hold a node 0, because its rank is written unconditionally.
XPathContext::XPathContext(const ArchTree& tree, std::uint64_t budget)
    : tree_(&tree), ranks_(tree.size(), std::numeric_limits<std::uint32_t>::max()), budget_(budget) {
    ranks_[0] = 0;
    std::uint32_t r = 1;
    if (tree.has_children(0))
        for (std::uint32_t n = tree.first_child(0); n != ArchTree::NONE; n = tree.next_in_subtree(n, 0)) ranks_[n] = r++;
}

// ---------------------------------------------------------------- conversions

namespace {

// Folds only A to Z, byte by byte, so the result does not depend on the locale and bytes outside
// ASCII must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Budget units for copying or scanning a text of `bytes` bytes.
std::uint64_t text_units(std::size_t bytes) { return bytes / 64; }

// Text of an item, charging the nodes walked to the context when there is one.
std::string string_of(const ArchTree& tree, XPathContext* ctx, const XPathItem& item) {
    // An attribute that the node does not carry reads as the empty string, not as a failure.
    if (item.is_attribute) {
        auto v = tree.attribute(item.node, item.attribute);
        return v ? std::string(*v) : std::string();
    }
    // Gathering the text of a node with children visits its whole subtree, so those nodes are
    // counted and charged before the text is built. A spent budget then stops the work ahead of
    // the copy. The empty string returned in that case is only a placeholder, which evaluate_xpath
    // discards through its final check of the context.
    if (!tree.is_text(item.node) && tree.has_children(item.node)) {
        if (ctx) {
            std::uint64_t walked = 0;
            for (std::uint32_t d = tree.first_child(item.node); d != ArchTree::NONE; d = tree.next_in_subtree(d, item.node)) ++walked;
            if (!ctx->spend(walked)) return {};
        }
    }
    std::string text = tree.text(item.node);
    // The length is known only once the text exists, so this charge comes afterwards. Integer
    // division makes texts under 64 bytes free, while 200 bytes cost 3 units.
    if (ctx && !ctx->spend(text_units(text.size()))) return {};
    return text;
}

// The variant index selects the type throughout these conversions: 0 is a node-set, 1 a string, 2
// a number and 3 a boolean. A node-set is represented by its front item alone, so the set has to
// be in document order for the first node to be the one that is read.
std::string value_string(const ArchTree& tree, XPathContext* ctx, const XPathValue& v) {
    switch (v.index()) {
        case 0: {
            const NodeSet& set = std::get<0>(v);
            return set.empty() ? std::string() : string_of(tree, ctx, set.front());
        }
        case 1: return std::get<1>(v);
        case 2: return number_to_string(std::get<2>(v));
        default: return std::get<3>(v) ? "true" : "false";
    }
}

// Strings and node-sets take the detour through text, so an empty node-set becomes the empty
// string and then NaN, not zero.
double value_number(const ArchTree& tree, XPathContext* ctx, const XPathValue& v) {
    if (v.index() == 2) return std::get<2>(v);
    if (v.index() == 3) return std::get<3>(v) ? 1.0 : 0.0;
    return string_to_number(value_string(tree, ctx, v));
}

// A node-set gives one text per item and may give none, while a scalar gives exactly one.
// Comparison relies on that difference to tell an empty set from an empty string.
std::vector<std::string> value_string_list(const ArchTree& tree, XPathContext* ctx, const XPathValue& v) {
    std::vector<std::string> out;
    if (v.index() == 0) {
        for (const XPathItem& item : std::get<0>(v)) out.push_back(string_of(tree, ctx, item));
    } else {
        out.push_back(value_string(tree, ctx, v));
    }
    return out;
}

}  // namespace

// Whole values are printed through a 64-bit integer and carry no decimal point: 3.0 gives "3",
// negative zero gives "0", and 2.5 takes the floating-point route to "2.5".
std::string number_to_string(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (std::trunc(value) == value) {
        std::int64_t i;
        // The literal is 2 to the power 63, the first double beyond the int64 range. Converting
        // such a value to an integer is undefined behaviour, so both ends are clamped before the
        // cast; 1e20 prints as 9223372036854775807.
        if (value >= 9223372036854775808.0) i = std::numeric_limits<std::int64_t>::max();
        else if (value <= -9223372036854775808.0) i = std::numeric_limits<std::int64_t>::min();
        else i = static_cast<std::int64_t>(value);
        return std::to_string(i);
    }
    // Fixed notation writes out all leading zeros of a small fraction, which is why the buffer is
    // large: the smallest positive double, 5e-324, needs 326 characters.
    char buf[512];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return "NaN";
    return std::string(buf, ptr);
}

// The accepted form is checked by hand before any conversion, and text outside it gives NaN
// instead of a partial value. " -12.5e1 " reads as -125, "5." as 5 and ".5" as 0.5, while "1 2"
// and the empty string are NaN.
double string_to_number(std::string_view text) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    std::string_view t = unicode::trim_whitespace(text);
    bool negative = false;
    std::string_view body = t;
    // The sign is removed here because from_chars does not accept a leading plus. Only one is
    // removed, so "--5" reaches the digit scan with a sign still in front, finds no mantissa and
    // becomes NaN.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii_iequals(body, "nan")) return NaN;
    // digits [. digits] [e [sign] digits], at least one mantissa digit
    std::size_t i = 0, mantissa = 0;
    while (i < body.size() && unicode::is_ascii_digit(body[i])) ++i, ++mantissa;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && unicode::is_ascii_digit(body[i])) ++i, ++mantissa;
    }
    if (mantissa == 0) return NaN;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t digits = 0;
        while (i < body.size() && unicode::is_ascii_digit(body[i])) ++i, ++digits;
        if (digits == 0) return NaN;
    }
    if (i != body.size()) return NaN;
    double value = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // On a range error from_chars leaves value untouched and does not say which end was passed, so
    // the text is read again: "1e999" becomes infinity and "1e-999" zero. The copy supplies the
    // terminating null that strtod needs and a string_view lacks.
    if (ec == std::errc::result_out_of_range) {
        // strtod saturates to infinity or zero, which is the wanted reading.
        std::string copy(body);
        value = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
        return NaN;
    }
    // Negation is applied last, so "-0" keeps its sign as negative zero.
    return negative ? -value : value;
}

// The public conversions pass a null context, so they run without charging any budget. Code that
// works inside an evaluation and should be bounded has to use the internal variants with the
// context instead.
std::string item_string_value(const ArchTree& tree, const XPathItem& item) { return string_of(tree, nullptr, item); }

std::string xpath_string(const ArchTree& tree, const XPathValue& value) { return value_string(tree, nullptr, value); }

double xpath_number(const ArchTree& tree, const XPathValue& value) { return value_number(tree, nullptr, value); }

// Truth depends on presence, not on content: the string "false" is true because it is not empty,
// and a set holding one node without text is true as well. Zero and NaN are the false numbers.
bool xpath_boolean(const XPathValue& value) {
    switch (value.index()) {
        case 0: return !std::get<0>(value).empty();
        case 1: return !std::get<1>(value).empty();
        case 2: {
            double d = std::get<2>(value);
            return d != 0 && !std::isnan(d);
        }
        default: return std::get<3>(value);
    }
}

std::vector<std::string> xpath_string_list(const ArchTree& tree, const XPathValue& value) {
    return value_string_list(tree, nullptr, value);
}

// The words are views into the given text, so that text must outlive them. Runs of whitespace
// produce no empty words, and " a  bc" gives "a" and "bc".
std::vector<std::string_view> split_whitespace_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        // decode moves i past the whole character, which may take several bytes, so the offset of
        // its first byte is kept to mark where a word begins or ends.
        std::size_t before = i;
        char32_t cp = unicode::decode(text, i);
        if (unicode::is_whitespace(cp)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, before - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = before;
        }
    }
    // A word that runs up to the end of the text meets no whitespace to close it, so it is added
    // here.
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

// Each argument must equal one whole word: "btn" does not match "btn-primary", and "a b" matches
// nothing because words hold no spaces. With no arguments the answer is true.
bool has_all_classes(const std::vector<std::string_view>& words, const ArchTree& tree,
                     const std::vector<XPathValue>& arguments) {
    for (const XPathValue& arg : arguments) {
        std::string s = xpath_string(tree, arg);
        if (std::find(words.begin(), words.end(), std::string_view(s)) == words.end()) return false;
    }
    return true;
}

// ---------------------------------------------------------------- evaluation

NodeSet sort_document_order(const XPathContext& ctx, NodeSet set) {
    // A plain node gets the empty name, which places it ahead of its own attributes; attributes of
    // the same node are then ordered by name.
    auto name_of = [](const XPathItem& i) { return i.is_attribute ? i.attribute : std::string_view{}; };
    auto less = [&](const XPathItem& a, const XPathItem& b) {
        std::uint32_t ra = ctx.rank(a.node), rb = ctx.rank(b.node);
        if (ra != rb) return ra < rb;
        return name_of(a) < name_of(b);
    };
    // Most sets arrive in order already; only sort those that do not.
    bool ordered = true;
    // The test is strict, so two equal neighbours count as out of order. A set that passes is
    // therefore both sorted and free of duplicates and can be returned as it is. Ranks 1, 2, 2
    // fail at the third item and go through the sort and unique below, giving 1, 2.
    for (std::size_t i = 1; i < set.size() && ordered; ++i) ordered = less(set[i - 1], set[i]);
    if (ordered) return set;
    std::stable_sort(set.begin(), set.end(), less);
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

namespace {

bool passes(const ArchTree& t, const NodeTest& test, const XPathItem& item) {
    if (item.is_attribute) return true;  // chosen by the attribute axis already
    switch (test.kind) {
        case NodeTest::Kind::Name: return t.is_element(item.node, test.name);
        case NodeTest::Kind::Any: return t.is_element(item.node);
        case NodeTest::Kind::Text: return t.is_text(item.node);
        case NodeTest::Kind::Node: return true;
    }
    return false;
}

// Appends the items of an axis from `node` that pass the node test, in axis order.
void axis_items(XPathContext& ctx, Axis axis, const NodeTest& test, std::uint32_t node, NodeSet& out) {
    const ArchTree& t = ctx.tree();
    // The caller collects the axes of several items in the same vector, so the entry size is
    // needed to charge only for what this call adds.
    const std::size_t before = out.size();
    // Nodes that fail the test count too; otherwise a scan of a large tree with few matches would
    // look cheap.
    std::uint64_t visited = 0;
    auto add = [&](std::uint32_t n) {
        ++visited;
        if (passes(t, test, XPathItem::node_item(n))) out.push_back(XPathItem::node_item(n));
    };
    switch (axis) {
        case Axis::Child:
            for (std::uint32_t c = t.first_child(node); c != ArchTree::NONE; c = t.next_sibling(c)) add(c);
            break;
        case Axis::DescendantOrSelf:
            add(node);
            [[fallthrough]];
        case Axis::Descendant:
            if (t.has_children(node))
                for (std::uint32_t d = t.first_child(node); d != ArchTree::NONE; d = t.next_in_subtree(d, node)) add(d);
            break;
        case Axis::Parent:
            if (auto p = t.parent(node)) add(*p);
            break;
        case Axis::Self: add(node); break;
        // Attributes bypass add, so they are charged through the growth of the output only. Text
        // and node tests select nothing on this axis, and neither does a start node that is not an
        // element.
        case Axis::Attribute:
            if (!t.is_element(node)) break;
            if (test.kind == NodeTest::Kind::Name) {
                for (std::size_t i = 0; i < t.attribute_count(node); ++i)
                    if (t.attribute_name(node, i) == test.name) out.push_back(XPathItem::attribute_item(node, t.attribute_name(node, i)));
            } else if (test.kind == NodeTest::Kind::Any) {
                for (std::size_t i = 0; i < t.attribute_count(node); ++i)
                    out.push_back(XPathItem::attribute_item(node, t.attribute_name(node, i)));
            }
            break;
        // Ancestors are added from the nearest outwards, so position 1 is the node itself here and
        // its parent on the plain ancestor axis.
        case Axis::AncestorOrSelf:
            add(node);
            [[fallthrough]];
        case Axis::Ancestor:
            for (auto p = t.parent(node); p; p = t.parent(*p)) add(*p);
            break;
        case Axis::FollowingSibling:
            if (t.parent(node))
                for (std::uint32_t s = t.next_sibling(node); s != ArchTree::NONE; s = t.next_sibling(s)) add(s);
            break;
        // Siblings are walked backwards from the node, which makes position 1 the one directly
        // before it. The final order is restored in evaluate_steps after the predicates have run.
        case Axis::PrecedingSibling:
            if (t.parent(node))
                for (std::uint32_t s = t.prev_sibling(node); s != ArchTree::NONE; s = t.prev_sibling(s)) add(s);
            break;
        case Axis::Following:
            // The later siblings of the node and of each ancestor, each with
            // its subtree: document order.
            for (std::uint32_t a = node; t.parent(a); a = *t.parent(a))
                for (std::uint32_t s = t.next_sibling(a); s != ArchTree::NONE; s = t.next_sibling(s))
                    for (std::uint32_t d = s; d != ArchTree::NONE; d = t.next_in_subtree(d, s)) add(d);
            break;
        case Axis::Preceding:
            // The earlier siblings of the node and of each ancestor, nearest
            // first, each with its subtree backwards: the last node of a
            // subtree first, the subtree's top last.
            for (std::uint32_t a = node; t.parent(a); a = *t.parent(a))
                for (std::uint32_t s = t.prev_sibling(a); s != ArchTree::NONE; s = t.prev_sibling(s)) {
                    std::uint32_t n = s;
                    while (t.last_child(n) != ArchTree::NONE) n = t.last_child(n);
                    // Walks the subtree of s in reverse document order, starting at its deepest
                    // last node. If s holds x and z, and x holds y, the order is z, y, x, s. The
                    // stop at s must come before the sibling step, or the walk would leave the
                    // subtree and visit the earlier siblings of s twice.
                    for (;;) {
                        add(n);
                        if (n == s) break;
                        if (std::uint32_t p = t.prev_sibling(n); p != ArchTree::NONE) {
                            n = p;
                            while (t.last_child(n) != ArchTree::NONE) n = t.last_child(n);
                        } else {
                            // Here n lies strictly below s, so it has a parent.
                            n = *t.parent(n);
                        }
                    }
                }
            break;
    }
    // The extra unit makes even an empty axis cost something. Ten children with three matches cost
    // 10 + 3 + 1 = 14. The result is not read here, because evaluate_steps checks the context
    // right after the call.
    ctx.spend(visited + (out.size() - before) + 1);
}

// Arguments are evaluated first, from left to right, with the caller's item, position and size;
// only then is the name looked at. An empty optional means the evaluation failed and is passed
// upwards, which is different from a false or empty result. Arguments beyond those a function
// reads are evaluated but otherwise ignored.
std::optional<XPathValue> call_function(XPathContext& ctx, const XPathExpr& expr, const XPathItem& item,
                                        std::size_t position, std::size_t size) {
    const ArchTree& t = ctx.tree();
    std::vector<XPathValue> args;
    args.reserve(expr.operands.size());
    for (const XPathExpr& a : expr.operands) {
        auto v = evaluate_xpath(ctx, a, item, position, size);
        if (!v) return std::nullopt;
        args.push_back(std::move(*v));
    }
    const std::string& name = expr.text;
    auto str = [&](const XPathValue& v) { return value_string(t, &ctx, v); };
    auto item_name = [&](const XPathItem& i) -> std::string {
        if (i.is_attribute) return std::string(i.attribute);
        return std::string(t.name(i.node));
    };
    if (name == "not") {
        if (args.empty()) return std::nullopt;
        return XPathValue(!xpath_boolean(args[0]));
    }
    if (name == "true") return XPathValue(true);
    if (name == "false") return XPathValue(false);
    if (name == "last") return XPathValue(static_cast<double>(size));
    if (name == "position") return XPathValue(static_cast<double>(position));
    if (name == "count") {
        // Only a node-set can be counted; a scalar fails the evaluation instead of counting as
        // one.
        if (args.empty() || args[0].index() != 0) return std::nullopt;
        return XPathValue(static_cast<double>(std::get<0>(args[0]).size()));
    }
    if (name == "string") {
        if (args.empty()) return XPathValue(string_of(t, &ctx, item));
        return XPathValue(str(args[0]));
    }
    if (name == "contains" || name == "starts-with") {
        if (args.size() < 2) return std::nullopt;
        std::string a = str(args[0]), b = str(args[1]);
        // An empty second text is found at offset 0, so contains and starts-with are both true for
        // it.
        if (name == "contains") return XPathValue(a.find(b) != std::string::npos);
        return XPathValue(a.starts_with(b));
    }
    if (name == "normalize-space") {
        std::string s = args.empty() ? string_of(t, &ctx, item) : str(args[0]);
        std::string out;
        // Words are never empty, so a non-empty out means a word precedes this one and needs a
        // separating space. "  a \n b " becomes "a b".
        for (std::string_view w : split_whitespace_words(s)) {
            if (!out.empty()) out.push_back(' ');
            out.append(w);
        }
        return XPathValue(std::move(out));
    }
    // Both names give the same result, and a prefix in the node's name is kept for either.
    if (name == "name" || name == "local-name") {
        if (args.empty()) return XPathValue(item_name(item));
        if (args[0].index() != 0) return std::nullopt;
        const NodeSet& set = std::get<0>(args[0]);
        return XPathValue(set.empty() ? std::string() : item_name(set.front()));
    }
    if (name == "hasclass") {
        if (item.is_attribute) return XPathValue(false);
        auto cls = t.class_attribute(item.node);
        std::vector<std::string_view> words;
        // A node without a class attribute has no words, so it fails as soon as one class is asked
        // for.
        if (cls) words = split_whitespace_words(*cls);
        return XPathValue(has_all_classes(words, t, args));
    }
    return std::nullopt;
}

// A text with its record references as "%(id)d": loading the data file
// turns "%(id)d" and "%(id)s" alike into the record's id.
std::string loaded_form(std::string_view text) {
    std::string out(text);
    // Only the letter after the closing parenthesis changes, so the length stays the same and the
    // offsets remain valid during the loop. "x_%(m.a)s" becomes "x_%(m.a)d"; a reference without a
    // closing parenthesis ends the scan.
    for (std::size_t at = out.find("%("); at != std::string::npos; at = out.find("%(", at + 2)) {
        std::size_t close = out.find(')', at + 2);
        if (close == std::string::npos) break;
        if (close + 1 < out.size() && out[close + 1] == 's') out[close + 1] = 'd';
    }
    return out;
}

bool same_loaded_text(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // loaded_form keeps the length and the "%(" marks, so texts that differ in length, or of which
    // one has no reference, cannot become equal. This rejects them before two strings are copied.
    if (a.size() != b.size() || a.find("%(") == std::string_view::npos || b.find("%(") == std::string_view::npos)
        return false;
    return loaded_form(a) == loaded_form(b);
}

// Equality holds as soon as one pair of items satisfies it. For a set with the texts "a" and "b",
// both = "a" and != "a" are true, so != is not the negation of =.
bool compare(XPathContext& ctx, const std::string& op, const XPathValue& left, const XPathValue& right) {
    const ArchTree& t = ctx.tree();
    if (op == "=" || op == "!=") {
        const bool want_equal = op == "=";
        const bool numeric = left.index() == 2 || right.index() == 2;
        // Texts of each side: a node-set's items, or the one text of a scalar.
        auto texts = [&](const XPathValue& v, std::vector<std::string>& many, std::string& one) -> std::size_t {
            if (v.index() == 0) {
                many = value_string_list(t, &ctx, v);
                return many.size();
            }
            one = value_string(t, &ctx, v);
            return 1;
        };
        std::vector<std::string> lmany, rmany;
        std::string lone, rone;
        const std::size_t ln = texts(left, lmany, lone), rn = texts(right, rmany, rone);
        // With no items there is no pair to satisfy the operator, so an empty side makes both =
        // and != false.
        if (ln == 0 || rn == 0) return false;
        auto lt = [&](std::size_t i) -> const std::string& { return left.index() == 0 ? lmany[i] : lone; };
        auto rt = [&](std::size_t j) -> const std::string& { return right.index() == 0 ? rmany[j] : rone; };
        // The right side is converted once and reused for each item on the left.
        std::vector<double> rnum;
        if (numeric)
            for (std::size_t j = 0; j < rn; ++j) rnum.push_back(string_to_number(rt(j)));
        for (std::size_t i = 0; i < ln; ++i) {
            double lnum = numeric ? string_to_number(lt(i)) : 0;
            // Pairs are charged a row at a time before they are compared. The false returned on a
            // spent budget is not a real answer, and evaluate_xpath drops it.
            if (!ctx.spend(rn)) return false;
            for (std::size_t j = 0; j < rn; ++j) {
                // NaN equals nothing, so the text "abc" compared with 5 is false for = and true
                // for !=.
                bool equal = numeric ? lnum == rnum[j] : same_loaded_text(lt(i), rt(j));
                if (equal == want_equal) return true;
            }
        }
        return false;
    }
    // Ordering operators convert each side to a single number, so a node-set takes part with its
    // first item only, unlike in the equality branch. If either side is NaN, the result is false.
    double a = value_number(t, &ctx, left), b = value_number(t, &ctx, right);
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    return a >= b;
}

}  // namespace

namespace {

// Filters `set[begin..]` in place through the predicates.
bool filter_range(XPathContext& ctx, NodeSet& set, std::size_t begin, const std::vector<XPathExpr>& predicates) {
    // Each predicate sees only what the previous one kept, with positions counted anew. Of three
    // items, [position() > 1][1] first keeps the second and third and then the second. Writing in
    // place works because kept never passes the item being read.
    for (const XPathExpr& pred : predicates) {
        const std::size_t size = set.size() - begin;
        std::size_t kept = begin;
        for (std::size_t i = 0; i < size; ++i) {
            if (!ctx.spend(1)) return false;
            const XPathItem item = set[begin + i];
            auto v = evaluate_xpath(ctx, pred, item, i + 1, size);
            if (!v) return false;
            // A numeric result is compared with the position and not read as a truth value: [2]
            // keeps the second item and [1.5] keeps none.
            bool keep = v->index() == 2 ? std::get<2>(*v) == static_cast<double>(i + 1) : xpath_boolean(*v);
            if (keep) set[kept++] = item;
        }
        set.resize(kept);
    }
    return true;
}

}  // namespace

// Positions run over the whole set here, whereas evaluate_steps filters the list of each start
// item separately. That is the difference between (//a)[1], one node at most, and //a[1], one for
// each parent that has such a child.
std::optional<NodeSet> apply_predicates(XPathContext& ctx, NodeSet set, const std::vector<XPathExpr>& predicates) {
    if (!filter_range(ctx, set, 0, predicates)) return std::nullopt;
    return set;
}

// The output of each step is the input of the next. Attributes have no axes here, so a step taken
// from an attribute yields nothing.
std::optional<NodeSet> evaluate_steps(XPathContext& ctx, NodeSet set, const std::vector<XPathStep>& steps) {
    NodeSet result;
    for (const XPathStep& step : steps) {
        result.clear();
        for (const XPathItem& item : set) {
            if (item.is_attribute) continue;
            // Each item's axis list is appended to the result and filtered
            // there, so positions count within that item's list.
            const std::size_t begin = result.size();
            axis_items(ctx, step.axis, step.test, item.node, result);
            if (ctx.exhausted()) return std::nullopt;
            if (!step.predicates.empty() && !filter_range(ctx, result, begin, step.predicates)) return std::nullopt;
        }
        std::swap(set, result);
        // Axis lists of different items can overlap, and the reverse axes run backwards, so the
        // merged set is sorted and stripped of duplicates after each step. Sorting has to wait
        // until the predicates have run, since they count in axis order.
        set = sort_document_order(ctx, std::move(set));
        if (!ctx.spend(set.size())) return std::nullopt;
    }
    return set;
}

// Evaluates recursively along the expression tree. The position is counted from 1, and size is the
// length of the list the item belongs to. An empty optional reports a failure such as a spent
// budget or an unsuitable type, and is not the same as an empty node-set.
std::optional<XPathValue> evaluate_xpath(XPathContext& ctx, const XPathExpr& expr, const XPathItem& item,
                                         std::size_t position, std::size_t size) {
    // Every sub-expression evaluated costs a unit, so that work the node
    // counts do not see (long argument lists, unions of cheap paths, literals
    // copied per item) is still bounded by the budget.
    if (!ctx.spend(1)) return std::nullopt;
    std::optional<XPathValue> out;
    switch (expr.kind) {
        case XPathExprKind::Literal:
            if (!ctx.spend(text_units(expr.text.size()))) return std::nullopt;
            out = XPathValue(expr.text);
            break;
        case XPathExprKind::Number: out = XPathValue(expr.number); break;
        case XPathExprKind::Path: {
            // An absolute path ignores the context item and starts at node 0; without steps, "/"
            // yields that node itself.
            NodeSet start{expr.absolute ? XPathItem::node_item(0) : item};
            if (expr.steps.empty()) {
                out = XPathValue(std::move(start));
                break;
            }
            auto set = evaluate_steps(ctx, std::move(start), expr.steps);
            if (!set) return std::nullopt;
            out = XPathValue(std::move(*set));
            break;
        }
        case XPathExprKind::Filter: {
            auto primary = evaluate_xpath(ctx, expr.operands.at(0), item, position, size);
            if (!primary || primary->index() != 0) return std::nullopt;
            // Predicates count over this set, so it has to be in document order first for [1] to
            // mean the earliest node.
            NodeSet set = sort_document_order(ctx, std::get<0>(std::move(*primary)));
            auto kept = apply_predicates(ctx, std::move(set), expr.predicates);
            if (!kept) return std::nullopt;
            auto stepped = evaluate_steps(ctx, std::move(*kept), expr.steps);
            if (!stepped) return std::nullopt;
            out = XPathValue(std::move(*stepped));
            break;
        }
        case XPathExprKind::Union: {
            NodeSet all;
            for (const XPathExpr& op : expr.operands) {
                auto v = evaluate_xpath(ctx, op, item, position, size);
                if (!v || v->index() != 0) return std::nullopt;
                NodeSet& s = std::get<0>(*v);
                // Operands may select the same node, so the lists are simply joined here and the
                // sort below removes the repeats.
                all.insert(all.end(), s.begin(), s.end());
            }
            if (!ctx.spend(all.size())) return std::nullopt;
            out = XPathValue(sort_document_order(ctx, std::move(all)));
            break;
        }
        case XPathExprKind::Or:
        case XPathExprKind::And: {
            const bool is_or = expr.kind == XPathExprKind::Or;
            auto l = evaluate_xpath(ctx, expr.operands.at(0), item, position, size);
            if (!l) return std::nullopt;
            // The left side decides alone when it is true for "or" or false for "and", and in both
            // cases the result equals is_or. The right side is then not evaluated, so it costs
            // nothing and cannot fail.
            if (xpath_boolean(*l) == is_or) {
                out = XPathValue(is_or);
                break;
            }
            auto r = evaluate_xpath(ctx, expr.operands.at(1), item, position, size);
            if (!r) return std::nullopt;
            out = XPathValue(xpath_boolean(*r));
            break;
        }
        case XPathExprKind::Comparison: {
            auto l = evaluate_xpath(ctx, expr.operands.at(0), item, position, size);
            if (!l) return std::nullopt;
            auto r = evaluate_xpath(ctx, expr.operands.at(1), item, position, size);
            if (!r) return std::nullopt;
            out = XPathValue(compare(ctx, expr.text, *l, *r));
            break;
        }
        case XPathExprKind::FunctionCall: out = call_function(ctx, expr, item, position, size); break;
    }
    // Conversions and comparisons return placeholders such as an empty string or false once the
    // budget is spent. This check keeps such a value from leaving as a result.
    if (ctx.exhausted()) return std::nullopt;
    return out;
}

}  // namespace vesk::xpath
