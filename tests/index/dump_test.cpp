/*
 * Runs the index_dump program as a separate process on the fixture modules and checks the JSON it
 * prints. The `module` command describes a single module and `addons` answers questions about a
 * module with its dependencies. Output that does not parse comes back from run_dump as a discarded
 * value, so tests check for an object before reading keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "support/run_process.hpp"

using nlohmann::json;
using vesk::test::fixtures;

namespace {

// The program is expected in the same build folder as the main binary.
std::string dump_program() { return (std::filesystem::path(VESK_BIN).parent_path() / "index_dump").string(); }

// Passing the fixtures folder as `--root` makes the printed paths relative to it, so expected
// values such as custom/sale_x hold on any machine.
json run_dump(std::vector<std::string> args) {
    args.insert(args.begin(), dump_program());
    args.push_back("--root");
    args.push_back(fixtures().string());
    auto r = vesk::test::run_process(args);
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    // The last argument turns exceptions off: bad output gives a discarded value, which is neither
    // an object nor null.
    return json::parse(r.out, nullptr, false);
}

}  // namespace

TEST(IndexDump, ModuleIndex) {
    json m = run_dump({"module", (fixtures() / "custom" / "sale_x").string()});
    ASSERT_TRUE(m.is_object());
    EXPECT_EQ(m["name"], "sale_x");
    EXPECT_EQ(m["dir"], "custom/sale_x");
    EXPECT_EQ(m["data_files"][0]["path"], "custom/sale_x/security/groups.xml");
    EXPECT_EQ(m["views"].size(), 4u);
    EXPECT_EQ(m["xml_ids"]["sale_x.view_order_form"]["order"], 3);
    EXPECT_EQ(m["xml_id_locations"]["sale_x.view_order_form"]["line"], 4);
    // A folder that does not exist is not an error: the program prints null and still exits with
    // 0, which run_dump checks.
    EXPECT_TRUE(run_dump({"module", (fixtures() / "custom" / "nothing_here").string()}).is_null());
}

TEST(IndexDump, AddonsAnswers) {
    json a = run_dump({"addons", (fixtures() / "custom" / "sale_ext").string(), "--addons",
                       (fixtures() / "framework" / "addons").string(), "--model", "sale.order", "--model", "nope",
                       "--field", "sale.order", "amount", "--method", "res.users", "action_archive"});
    ASSERT_TRUE(a.is_object());
    EXPECT_EQ(a["modules"], json({"sale_ext", "base", "sale_x"}));
    EXPECT_EQ(a["models"]["sale.order"]["fields"]["amount"]["groups"], "sale_x.group_manager");
    // An unknown model keeps its entry in the answer, with null for its fields and methods.
    EXPECT_TRUE(a["models"]["nope"]["fields"].is_null());
    EXPECT_TRUE(a["models"]["nope"]["methods"].is_null());
    EXPECT_EQ(a["models"]["sale.order"]["editor_methods"]["action_extra"], "sale_ext");
    EXPECT_EQ(a["field_locations"][0]["location"]["file"], "custom/sale_x/models/order.py");
    EXPECT_EQ(a["method_locations"][0]["location"]["line"], 24);

    // without the framework folder there is no `base`: no answer at all
    json none = run_dump({"addons", (fixtures() / "custom" / "sale_ext").string(), "--model", "sale.order"});
    EXPECT_TRUE(none["modules"].is_null());
}

TEST(IndexDump, CsvAccessRulesAndIds) {
    json m = run_dump({"module", (fixtures() / "custom" / "sale_x").string()});
    ASSERT_TRUE(m.is_object());
    // groups.xml (order 1) first, then the access CSV
    const json& rules = m["access_rules"];
    // Must be fatal, since reading past the end of a const JSON array is undefined.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[1], json({{"model", "sale_x.model_sale_order"}, {"group", "sale_x.group_manager"}, {"perm_read", true}}));
    // A rule without a group is printed with null, not with an empty string.
    EXPECT_EQ(rules[2], json({{"model", "sale_x.model_sale_order"}, {"group", nullptr}, {"perm_read", false}}));
    EXPECT_EQ(m["xml_ids"]["sale_x.a"], json({{"order", 4}, {"position", 2}}));
    // An id that names another module keeps that prefix and is still listed under sale_x, whose
    // data file declares it.
    EXPECT_EQ(m["xml_ids"]["base.b"]["position"], 4);
    EXPECT_EQ(m["xml_id_locations"]["base.b"]["line"], 4);
    EXPECT_EQ(m["xml_ids"]["sale_x.access_order"]["order"], 2);
}
