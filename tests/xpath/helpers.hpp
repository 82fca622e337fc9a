#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "xpath/arch_tree.hpp"
#include "xpath/xpath.hpp"

namespace vesk::xpath::testing {

// The tree of an arch text, as a view of the module "m".
inline ArchTree tree_of(std::string_view arch, std::string_view id = "m.view") {
    auto t = ArchTree::parse(ViewDef{.id = std::string(id), .arch = std::string(arch)});
    EXPECT_TRUE(t.has_value()) << arch;
    if (!t) std::abort();
    return std::move(*t);
}

// An item as a short label: an element by name (and "#id" when it has an
// id), an attribute as "@name", a text as its quoted text, the document "/".
inline std::string label(const ArchTree& t, const XPathItem& item) {
    if (item.is_attribute) return "@" + std::string(item.attribute);
    if (item.node == 0) return "/";
    if (t.is_text(item.node)) return "'" + std::string(t.own_text(item.node)) + "'";
    std::string s(t.name(item.node));
    if (auto id = t.attribute(item.node, "id")) s += "#" + std::string(*id);
    return s;
}

// A value as text: node-sets as their labels joined by spaces in brackets,
// strings quoted, numbers and booleans as `string()` shows them.
inline std::string show_value(const ArchTree& t, const XPathValue& v) {
    switch (v.index()) {
        case 0: {
            std::string s = "[";
            for (const XPathItem& i : std::get<0>(v)) {
                if (s.size() > 1) s += ' ';
                s += label(t, i);
            }
            return s + "]";
        }
        case 1: return "\"" + std::get<1>(v) + "\"";
        case 2: return "n:" + number_to_string(std::get<2>(v));
        default: return std::get<3>(v) ? "true" : "false";
    }
}

// Evaluates `expr` with the root element as context; "error" when it fails
// to parse or evaluate.
inline std::string eval(const ArchTree& t, std::string_view expr, std::uint32_t context = ArchTree::NONE) {
    auto e = parse_xpath_text(expr);
    if (!e) return "invalid";
    XPathContext ctx(t);
    std::uint32_t item = context == ArchTree::NONE ? t.root_element() : context;
    auto v = evaluate_xpath(ctx, *e, XPathItem::node_item(item), 1, 1);
    if (!v) return "error";
    return show_value(t, *v);
}

// The first element in document order whose "id" attribute is `id`.
inline std::uint32_t by_id(const ArchTree& t, std::string_view id) {
    for (std::uint32_t n : t.descendants(0))
        if (t.attribute(n, "id") == std::optional<std::string_view>(id)) return n;
    ADD_FAILURE() << "no node with id " << id;
    std::abort();
}

}  // namespace vesk::xpath::testing
