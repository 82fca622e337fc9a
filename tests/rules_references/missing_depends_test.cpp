// ODOO001: compute methods without declared dependencies (no index needed).
#include "harness.hpp"

namespace vesk {
namespace missing_depends_test {
namespace {

using xref_testing::describe;
using xref_testing::run_python_rule;

// Gives findings as "line:column code message", without a path, since the source exists in memory
// alone.
std::vector<std::string> run(std::string_view src) { return describe(run_python_rule("ODOO001", src)); }

TEST(MissingDepends, ExemptingDecorators) {
    const char* head =
        "class A:\n"
        "    total = fields.Float(compute='_compute_total')\n";
    // Either name exempts the method, with or without the `api.` prefix and whether it is called
    // or bare.
    for (const char* deco : {"@api.depends('a')\n", "@api.depends_context('company')\n", "@api.depends\n",
                             "@depends('a')\n", "@depends_context\n"}) {
        std::string src = std::string(head) + "    " + deco + "    def _compute_total(self):\n        pass\n";
        EXPECT_TRUE(run(src).empty()) << deco;
    }
    // The longer prefix `odoo.api.` is not recognised, and `onchange` declares no dependencies.
    // The empty string stands for no decorator line.
    for (std::string deco : {"@odoo.api.depends('a')\n", "@api.onchange('a')\n", ""}) {
        std::string src = std::string(head) + (deco.empty() ? "" : "    " + deco) + "    def _compute_total(self):\n        pass\n";
        EXPECT_EQ(run(src).size(), 1u) << deco;
    }
}

TEST(MissingDepends, FieldsSharingAMethodAndPlainNames) {
    std::string src =
        "class A:\n"
        "    def _compute_x(self):\n"
        "        pass\n"
        "    b = fields.Float(compute=_compute_x)\n"
        "    a = fields.Float(compute='_compute_x')\n"
        "    c: float = fields.Float(compute='_compute_y')\n"
        "    def _compute_y(self):\n"
        "        pass\n"
        "    d = fields.Float(compute='_compute_parent')\n";
    // A string and a plain name both lead to `_compute_x`, and its fields are listed in source
    // order, `b` before `a`. The annotated field `c` does not bring in `_compute_y`, and
    // `_compute_parent` is not defined in this class, so neither is reported.
    EXPECT_EQ(run(src),
              std::vector<std::string>{"2:9 ODOO001 Compute method '_compute_x' (field(s): b, a) is missing @api.depends"});
}

TEST(MissingDepends, NestedClassesAndTwiceDefinedMethods) {
    std::string src =
        "def factory():\n"
        "    class A:\n"
        "        t = fields.Float(compute='_c')\n"
        "        def _c(self):\n"
        "            pass\n"
        "        @api.depends('x')\n"
        "        def _c(self):\n"
        "            pass\n";
    // The first `_c` is reported even though a later definition is decorated. Its name starts at
    // column 13, after eight spaces and `def `.
    EXPECT_EQ(run(src), std::vector<std::string>{"4:13 ODOO001 Compute method '_c' (field(s): t) is missing @api.depends"});
}

}  // namespace
}  // namespace missing_depends_test
}  // namespace vesk
