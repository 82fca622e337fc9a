/*
 * Checks the rename tables from text to finding. Small tables written in the tests go through
 * `RenameData::parse`, and the model and field lookups are then asked for messages and
 * replacements. The tables built into the program are probed with a few known names and compared
 * with the data files they come from. The remaining tests cover names that a later release defines
 * again, the folders that hold migration scripts, and the edit that swaps a name inside a literal.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <filesystem>

#include "platform/fs.hpp"
#include "rules/upgrade/renames/rename_data.hpp"
#include "rules/upgrade/embedded_data.hpp"
#include "rules/upgrade/renames/renames.hpp"
#include "rules/module/module_paths.hpp"

namespace vesk {
namespace {

TEST(RenameData, ParsesEveryKindAndIgnoresMalformedRows) {
    // Rows that must leave no trace: comments, a `model` row with four columns, a kind with a
    // leading space and one in the wrong case. The last row has no line feed and must still be
    // read.
    const std::string text =
        "# comment\tmodel\ta\tb\n"
        "model\told.a\tnew.a\n"
        "model\told.a\tnewer.a\n"
        "model\tfour\tfields\there\n"
        "model-merged\tm.x\tm.y\r\n"
        "model-removed\tgone.model\n"
        "model-removed\tgone.model\n"
        "field\tres.partner\tphone_x\tphone_y\n"
        "field-removed\tres.partner\tfax\n"
        "xmlid\tbase.a\tbase.b\n"
        " #model\tc\td\n"
        "Model\tcase.a\tcase.b\n"
        "\n"
        "xmlid\tno-newline\tat-end";
    RenameData d = RenameData::parse(text);
    EXPECT_EQ(d.models.size(), 1u);
    // A repeated old name keeps the later row.
    EXPECT_EQ(d.models.at("old.a"), "newer.a");
    EXPECT_FALSE(d.models.count("four"));
    EXPECT_FALSE(d.models.count("case.a"));
    EXPECT_EQ(d.merged_models.at("m.x"), "m.y");  // CR dropped
    // Two equal removal rows leave one entry, as the names form a set.
    EXPECT_EQ(d.removed_models.size(), 1u);
    EXPECT_EQ(d.fields.at(NamePair("res.partner", "phone_x")), "phone_y");
    EXPECT_TRUE(d.removed_fields.count(NamePair("res.partner", "fax")));
    EXPECT_EQ(d.xml_ids.at("base.a"), "base.b");
    EXPECT_EQ(d.xml_ids.at("no-newline"), "at-end");
    EXPECT_EQ(d.xml_ids.size(), 2u);
}

TEST(RenameData, EmbeddedTablesPerVersion) {
    // Tables exist for 15 to 19; the versions on either side give null, so callers have to check.
    EXPECT_EQ(rename_data(14), nullptr);
    EXPECT_EQ(rename_data(20), nullptr);
    for (std::uint16_t v = 15; v <= 19; ++v) {
        const RenameData* d = rename_data(v);
        ASSERT_NE(d, nullptr) << v;
        EXPECT_EQ(d, rename_data(v));  // built once
        EXPECT_FALSE(d->removed_fields.empty()) << v;
    }
    // One known name for each kind of row, to catch a table filed under the wrong version or kind.
    EXPECT_EQ(rename_data(17)->models.at("mail.channel"), "discuss.channel");
    EXPECT_EQ(rename_data(15)->merged_models.at("stock.inventory"), "stock.quant");
    EXPECT_TRUE(rename_data(16)->removed_models.count("ir.translation"));
    EXPECT_EQ(rename_data(19)->fields.at(NamePair("res.users", "groups_id")), "group_ids");
}

TEST(RenameData, ModelFindings) {
    // `ir.translation` has both a removal and a rename row here, to show that it stays silent
    // whichever kind is asked for.
    RenameData d = RenameData::parse(
        "model\ta.old\ta.new\nmodel-merged\tb.old\tb.into\nmodel-removed\tc.gone\nmodel-removed\tir.translation\n"
        "model\tir.translation\tx.y\n");
    // The last argument picks the kind: true asks for renames and merges, false for removals. The
    // version only fills the message here, so one table can serve 16, 17 and 18.
    auto renamed = model_finding(d, 17, "a.old", true);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->message, "Model `a.old` is `a.new` since Odoo 17.0");
    EXPECT_EQ(renamed->replacement, "a.new");
    auto merged = model_finding(d, 18, "b.old", true);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->message, "Model `b.old` was merged into `b.into` in Odoo 18.0");
    // A merge reports the model it went into but offers no replacement, so no fix can be built
    // from it.
    EXPECT_FALSE(merged->replacement);
    auto removed = model_finding(d, 16, "c.gone", false);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->message, "Model `c.gone` was removed in Odoo 16.0");
    // Each kind stays silent about the other's rows, so a name is not reported twice when both
    // rules run.
    EXPECT_FALSE(model_finding(d, 16, "c.gone", true));
    EXPECT_FALSE(model_finding(d, 16, "a.old", false));
    EXPECT_FALSE(model_finding(d, 16, "ir.translation", true));
    EXPECT_FALSE(model_finding(d, 16, "ir.translation", false));
}

TEST(RenameData, FieldFindings) {
    RenameData d = RenameData::parse(
        "field\tres.partner\told_f\tnew_f\nfield-removed\tres.partner\tmobile\nfield-removed\tres.groups\tusers\n"
        "field\tres.users\tgroups_id\tgroup_ids\nfield-removed\tir.cron\tnumbercall\n");
    DefinedFields none;
    // Candidate models are tried in order. `a.model` has no row for the field, so the search goes
    // on to `res.partner`, and the message names the model that matched.
    std::vector<std::string> two{"a.model", "res.partner"};
    auto f = field_finding(d, 19, two, "old_f", true, none, false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->message, "Field `res.partner.old_f` is `new_f` since Odoo 19.0");
    EXPECT_EQ(f->replacement, "new_f");
    EXPECT_FALSE(field_finding(d, 19, two, "old_f", false, none, false));

    auto removed = field_finding(d, 18, two, "mobile", false, none, false);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->message, "Field `res.partner.mobile` was removed in Odoo 18.0");

    // A candidate the module declares the field on stops the search.
    DefinedFields declared;
    // The field is declared on `a.model`, the first candidate, so `res.partner` is not reached
    // although its removal row would match.
    declared.emplace("a.model", "mobile");
    EXPECT_FALSE(field_finding(d, 18, two, "mobile", false, declared, false));

    // Names left to other rules.
    std::vector<std::string> users{"res.users"};
    // `groups_id` is left out whatever the last flag says; the names below are left out only when
    // it is true.
    EXPECT_FALSE(field_finding(d, 19, users, "groups_id", true, none, false));
    EXPECT_FALSE(field_finding(d, 19, users, "groups_id", true, none, true));
    std::vector<std::string> groups{"res.groups"};
    EXPECT_TRUE(field_finding(d, 19, groups, "users", false, none, false));
    EXPECT_FALSE(field_finding(d, 19, groups, "users", false, none, true));
    // The exception for `users` is bound to the version: at 19 the flag hides it, at 18 the same
    // call reports it.
    EXPECT_TRUE(field_finding(d, 18, groups, "users", false, none, true));
    std::vector<std::string> partner{"res.partner"};
    EXPECT_FALSE(field_finding(d, 19, partner, "mobile", false, none, true));
    EXPECT_TRUE(field_finding(d, 19, partner, "mobile", false, none, false));
    std::vector<std::string> cron{"ir.cron"};
    EXPECT_FALSE(field_finding(d, 18, cron, "numbercall", false, none, true));
    EXPECT_TRUE(field_finding(d, 18, cron, "numbercall", false, none, false));
    // The same decision asked directly, without a table: the flag alone turns the answer around.
    EXPECT_TRUE(skip_names_of_other_rules(17, "ir.ui.view", "field_parent", true));
    EXPECT_FALSE(skip_names_of_other_rules(17, "ir.ui.view", "field_parent", false));
}

// A removal holds up to the release that defines the name again: a later
// table's "field-added" row, or a later rename whose new name it is.
TEST(RenameData, NamesThatCameBack) {
    RenameData d = RenameData::parse("field-added\tstock.move\tlot_ids\nmodel-added\tx.back\n"
                                     "field\tres.partner\ta\tb\nmodel\tx.old\tx.new\nfield-added\tbad\n");
    EXPECT_TRUE(d.added_fields.count(NamePair("stock.move", "lot_ids")));
    // A rename counts as an addition of its new name, so `b` and `x.new` appear without an added
    // row of their own.
    EXPECT_TRUE(d.added_fields.count(NamePair("res.partner", "b")));  // the new name of a rename
    EXPECT_TRUE(d.added_models.count("x.back"));
    EXPECT_TRUE(d.added_models.count("x.new"));
    EXPECT_EQ(d.added_fields.size(), 2u);  // the row of the wrong width is ignored

    // The embedded tables: 16.0 removed stock.move.order_finished_lot_ids,
    // 19.0's mrp defines it again.
    const RenameData* t16 = rename_data(16);
    ASSERT_TRUE(t16);
    DefinedFields none;
    std::vector<std::string> move{"stock.move"};
    // The table stays that of 16.0 while the target moves: up to 18 the field is still gone, from
    // 19 on the removal no longer holds.
    for (std::uint16_t target : {16, 17, 18})
        EXPECT_TRUE(field_finding(*t16, 16, move, "order_finished_lot_ids", false, none, false, target)) << target;
    EXPECT_FALSE(field_finding(*t16, 16, move, "order_finished_lot_ids", false, none, false, 19));
    // The target release itself is included in the search, hence true at 19 and false at 18.
    EXPECT_TRUE(field_came_back(16, "stock.move", "order_finished_lot_ids", 19));
    EXPECT_FALSE(field_came_back(16, "stock.move", "order_finished_lot_ids", 18));
    // Without a target (0) nothing comes back.
    EXPECT_TRUE(field_finding(*t16, 16, move, "order_finished_lot_ids", false, none, false));
}

// A folder counts only by its whole name, so `my_migrations` does not match, while `upgrades` does
// even as the first part of the path.
TEST(RenameHelpers, MigrationFoldersAndRenameEdit) {
    EXPECT_TRUE(vesk::ModulePlace("mod/migrations/17.0.1.0/post.py", nullptr).in_migrations());
    EXPECT_TRUE(vesk::ModulePlace("upgrades/x.py", nullptr).in_migrations());
    EXPECT_FALSE(vesk::ModulePlace("mod/my_migrations/x.py", nullptr).in_migrations());
    EXPECT_FALSE(vesk::ModulePlace("mod/models/x.py", nullptr).in_migrations());

    std::string src = "x = 'a.old.b'";
    // The range 4 to 13 covers the literal with its quotes. `old` is found at offset 7 and the
    // edit ends before 10, so the quotes and the rest of the dotted name stay as they are.
    auto e = rename_edit(src, 4, 13, "old", "new");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->start, 7u);
    EXPECT_EQ(e->end, 10u);
    EXPECT_EQ(e->new_text, "new");
    // No edit is made when the name is absent, when the range runs backwards, or when its end lies
    // past the 13 characters of the source.
    EXPECT_FALSE(rename_edit(src, 4, 13, "zzz", "new"));
    EXPECT_FALSE(rename_edit(src, 9, 4, "old", "new"));
    EXPECT_FALSE(rename_edit(src, 4, 99, "old", "new"));
    std::string utf = "'\xc3\xa9old'";
    EXPECT_FALSE(rename_edit(utf, 0, 2, "old", "new"));  // ends inside a character
}


// The embedded texts must equal the files byte for byte, so a change to a data file that does not
// reach the embedded copy fails here.
TEST(EmbeddedData, TextsMatchTheDataFiles) {
    namespace sfs = std::filesystem;
    const sfs::path data = sfs::path(VESK_SOURCE_DIR) / "data";
    for (std::uint16_t v = 15; v <= 19; ++v) {
        auto file = fs::read_file(data / "renames" / (std::to_string(v) + ".0.tsv"));
        ASSERT_TRUE(file) << v;
        ASSERT_TRUE(upgrade_data::rename_text(v)) << v;
        EXPECT_EQ(*upgrade_data::rename_text(v), *file) << v;
    }
    // Reaches one version further on both sides than the rename tables. A version may lack a file,
    // but then the embedded text must be absent too.
    for (std::uint16_t v = 14; v <= 20; ++v) {
        auto file = fs::read_file(data / "framework-modules" / (std::to_string(v) + ".txt"));
        auto text = upgrade_data::framework_modules(v);
        EXPECT_EQ(text.has_value(), file.has_value()) << v;
        if (file && text) EXPECT_EQ(*text, *file) << v;
    }
    EXPECT_FALSE(upgrade_data::rename_text(14));
    EXPECT_FALSE(upgrade_data::framework_modules(21));
}

}  // namespace
}  // namespace vesk
