// The XPath parser, and evaluating what parsed against a small view.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xpath/arch_tree.hpp"
#include "xpath/xpath.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk::xpath;
    // Built on the first input and shared by all later ones. The parse result is dereferenced
    // unchecked, so the arch text must stay one that parses.
    static const ArchTree tree = *ArchTree::parse(ViewDef{
        .id = "m.view",
        .arch = "<form string=\"F\"><sheet><group name=\"g\"><field name=\"a\" invisible=\"1\"/>t"
                "<field name=\"b\"/></group><div class=\"x y\"><span>s</span></div></sheet></form>"});
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto expr = parse_xpath_text(text);
    // Text that does not parse leaves no expression to evaluate.
    if (!expr) return 0;
    // Made anew for each input, over the shared tree.
    XPathContext ctx(tree);
    (void)evaluate_xpath(ctx, *expr, XPathItem::node_item(tree.root_element()), 1, 1);
    return 0;
}
