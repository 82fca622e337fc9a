/*
 * Tests how a module folder becomes an index: the data files in load order, models from Python,
 * views, groups, access rules and xml ids. Most content checks read one fixture module, sale_x,
 * while the others write small trees of their own. The cache tests compare index addresses, where
 * the same address means a cached answer and a new one means a rebuild. The last test feeds each
 * build the index and parts of the one before and holds the result against a build from scratch.
 * Server mode cannot be undone, so the test that needs it runs in a child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "index/file_walks.hpp"
#include "index/module_index.hpp"
#include "index/record_fields.hpp"
#include "platform/fs.hpp"
#include "sources/source_cache.hpp"
#include "support.hpp"
#include "xmlparse/xml.hpp"

using namespace vesk;
using vesk::test::fixtures;
using vesk::test::ScratchTree;

namespace {

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed build is only
// recorded here. Each caller has to assert the pointer again before using it.
ModuleIndexPtr sale_x() {
    auto idx = module_index(fixtures() / "custom" / "sale_x");
    EXPECT_TRUE(idx);
    return idx;
}

// The base is made canonical and the comparison is on text alone, so this gives the short form
// only if the index stores canonical paths too.
std::string rel(const std::filesystem::path& p) {
    return p.lexically_relative(std::filesystem::canonical(fixtures() / "custom" / "sale_x")).generic_string();
}

// Points into m.views, so the result is valid only as long as the index is. The first view with
// the id is returned, or null if there is none.
const ViewDef* view(const ModuleIndex& m, std::string_view id) {
    for (const ViewDef& v : m.views)
        if (v.id == id) return &v;
    return nullptr;
}

}  // namespace

TEST(ModuleIndex, ManifestDataFilesInLoadOrderWithoutRepeats) {
    auto m = sale_x();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "sale_x");
    EXPECT_EQ(m->depends, std::vector<std::string>{"base"});
    // Path and number are kept in pairs, so one comparison checks which files are listed, their
    // sequence and that numbering starts at 1 without gaps.
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const DataFile& d : m->data_files) got.emplace_back(rel(d.path), d.order);
    // init_xml first; the repeat in data and the ./ spelling in demo are dropped
    const std::vector<std::pair<std::string, std::uint64_t>> want = {{"security/groups.xml", 1},
                                                                      {"security/ir.model.access.csv", 2},
                                                                      {"views/views.xml", 3},
                                                                      {"data/records.csv", 4},
                                                                      {"data/missing.xml", 5}};
    EXPECT_EQ(got, want);
}

TEST(ModuleIndex, ModelsFromReadablePythonOutsideSkippedFolders) {
    auto m = sale_x();
    ASSERT_TRUE(m);
    std::vector<std::string> names;
    // A class that only extends a model has no name and is shown by its first parent in angle
    // brackets. front() needs at least one parent, which the unnamed classes of this fixture must
    // have.
    for (const ModelClass& c : m->models) names.push_back(c.name ? *c.name : "<" + c.inherit.front() + ">");
    // bad syntax, Latin-1 text and tests/ contribute nothing
    EXPECT_EQ(names, (std::vector<std::string>{"sale.order", "sale.order.line", "<res.partner>"}));
    const ModelClass& order = m->models[0];
    ASSERT_FALSE(order.fields.empty());
    const FieldDef& added = order.fields.back();
    EXPECT_EQ(added.name, "x_note");
    EXPECT_EQ(added.type, "");
    EXPECT_EQ(added.line, 0u);
}

TEST(ModuleIndex, ViewsAndTemplates) {
    auto m = sale_x();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->views.size(), 4u);  // the record without id is left out
    // The offsets below are checked against this text, so the form view has to be in the same file
    // as the first view.
    std::string text = *fs::read_file(m->views[0].file);
    const ViewDef* form = view(*m, "sale_x.view_order_form");
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->primary);
    EXPECT_FALSE(form->inherit_id);
    EXPECT_EQ(form->priority, 5);
    EXPECT_EQ(form->order, 3u);
    EXPECT_EQ(form->line, 4u);
    // The offset points at the opening < of the record element itself; the 7 characters read are
    // those of <record.
    EXPECT_EQ(text.substr(form->offset, 7), "<record");
    ASSERT_TRUE(form->arch);
    EXPECT_EQ(form->arch->substr(0, 10), "<__arch__>");
    // positions after the wrapper map back into the file
    std::size_t p = form->arch->find("<form>");
    // The wrapper is not in the file, so its length is taken off again. With a wrapper of 10
    // characters, a tag at 14 in arch stands at arch_offset + 4 in the file. Adding p before
    // subtracting keeps the unsigned sum from going below zero on the way.
    EXPECT_EQ(text.substr(form->arch_offset + p - form->arch_prefix_len, 6), "<form>");

    const ViewDef* ext = view(*m, "sale_x.view_order_form_ext");
    ASSERT_TRUE(ext);
    // An extension is recognised by its inherit_id and is not primary, the reverse of the form
    // above. It also shows that inactive views stay in the index.
    EXPECT_EQ(ext->inherit_id, "sale_x.view_order_form");
    EXPECT_FALSE(ext->primary);
    EXPECT_FALSE(ext->active);
    EXPECT_EQ(ext->priority, 16);

    const ViewDef* tmpl = view(*m, "sale_x.report_order");
    ASSERT_TRUE(tmpl);
    // A template gets a new start tag made from its full id, then its inner text with all white
    // space, then </t>. The prefix length is that of the new tag, 32 characters here, so positions
    // map back with the same sum as for the form.
    EXPECT_EQ(*tmpl->arch, "<t t-name=\"sale_x.report_order\">\n        <div>x</div>\n    </t>");
    EXPECT_EQ(tmpl->arch_prefix_len, std::string("<t t-name=\"sale_x.report_order\">").size());
    EXPECT_EQ(tmpl->priority, 7);
    EXPECT_TRUE(tmpl->primary);

    const ViewDef* layout = view(*m, "sale_x.layout_ext");
    ASSERT_TRUE(layout);
    EXPECT_EQ(*layout->arch, "<data></data>");
    // An inheriting template is wrapped in <data> instead, which is 6 characters long. An empty
    // body still gives an arch and not an absent one.
    EXPECT_EQ(layout->arch_prefix_len, 6u);
    EXPECT_TRUE(layout->primary);  // primary="True" on an inheriting template
    EXPECT_EQ(layout->inherit_id, "web.layout");
}

// Order 0 means that no listed data file places the id; listed files count from 1. An id may also
// have no location, so the keys of xml_ids and xml_id_locations differ.
TEST(ModuleIndex, GroupsAccessRulesAndXmlIds) {
    auto m = sale_x();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->groups.size(), 1u);
    EXPECT_EQ(m->groups[0].id, "sale_x.group_manager");
    EXPECT_EQ(m->groups[0].implied_ids, (std::vector<std::string>{"base.group_user", "sale_x.group_x"}));
    ASSERT_FALSE(m->access_rules.empty());
    const AccessRule& xml_rule = m->access_rules.front();  // groups.xml loads first
    EXPECT_EQ(xml_rule.model, "sale_x.model_sale_order_line");
    EXPECT_EQ(xml_rule.group, "base.group_user");
    EXPECT_TRUE(xml_rule.perm_read);

    // at() throws on an id that is missing, which fails the test instead of reading a default
    // entry.
    auto def = [&](const char* id) { return m->xml_ids.at(id); };
    EXPECT_EQ(def("sale_x.model_sale_order").order, 0u);
    // Every dot of the model name becomes an underscore, and two underscores separate it from the
    // field: sale.order and write_date give field_sale_order__write_date.
    EXPECT_TRUE(m->xml_ids.contains("sale_x.field_sale_order__write_date"));
    EXPECT_TRUE(m->xml_ids.contains("sale_x.field_res_partner__sale_count"));
    EXPECT_FALSE(m->xml_ids.contains("sale_x.field_res_partner__id"));  // `_inherit` only: no implicit fields
    EXPECT_TRUE(m->xml_ids.contains("other_mod.rec_a"));
    EXPECT_FALSE(m->xml_ids.contains("other_mod.rec_deep"));  // below data/, not directly in it
    EXPECT_TRUE(m->xml_ids.contains("base.main_company"));
    EXPECT_EQ(def("sale_x.note_a").order, 3u);  // keyword form inside an XML comment
    // The id is known but has no place to jump to, so a lookup of its location has to allow for a
    // miss.
    EXPECT_FALSE(m->xml_id_locations.contains("sale_x.note_a"));
    EXPECT_EQ(def("sale_x.menu_child").order, 3u);
    // The order is the number of the file that defines the id (views.xml is third), while the line
    // counts within that file.
    EXPECT_EQ(m->xml_id_locations.at("sale_x.menu_child").line, 28u);
    // The record's file is not among the five listed ones, so its order is 0 as well. Order 0
    // alone therefore does not tell an implicit id from an unlisted one.
    EXPECT_EQ(def("sale_x.unlisted_rec").order, 0u);
    EXPECT_EQ(def("sale_x.group_manager").order, 1u);
    // an implicit id keeps order 0 and takes the location of an element defining it too
    EXPECT_FALSE(m->xml_id_locations.contains("sale_x.model_sale_order"));
}

// Calls the record helpers directly on a small document, without a module around it. Each field in
// the text stands for one rule checked below.
TEST(ModuleIndex, RecordFieldOperations) {
    const std::string text =
        "<odoo><record id=\"r\" model=\"x\">"
        "<field name=\"model\">ir.ui.view</field>"
        "<field name=\"priority\"> 20 </field>"
        "<field name=\"e\" eval=\" 1 \">text</field>"
        "<field name=\"empty\"/>"
        "<field name=\"c\"><!--c-->after</field>"
        "<field name=\"t\">before<b/>after</field>"
        "<field name=\"model\">second</field>"
        "<group><field name=\"deep\">x</field></group>"
        "</record>"
        "<template id=\"t\" a=\"x>y\"><div>x</div></template>"
        "<record id=\"s\"><field name=\"arch\"/></record></odoo>";
    auto parsed = xml::parse(text);
    ASSERT_TRUE(parsed);
    const xml::Node* root = parsed.document().root_element();
    // The nodes belong to the parsed document, which has to outlive these references. The first
    // child is used unchecked because the text above is fixed.
    const xml::Node& rec = *root->first_child_element();
    // The record has two fields named model, and the first one wins.
    EXPECT_EQ(record_field_value(rec, "model"), "ir.ui.view");
    // White space around the value is removed, in plain text and, as the next check shows, in
    // eval, which wins over the text.
    EXPECT_EQ(record_field_value(rec, "priority"), "20");
    EXPECT_EQ(record_field_value(rec, "e"), "1");
    // An empty field gives an empty string, while a field that is not there, like arch below,
    // gives no value. Callers can tell the two apart.
    EXPECT_EQ(record_field_value(rec, "empty"), "");
    // Only text ahead of the first child node counts. The comment comes first here, so the text
    // after it is not used, and the next check drops what follows <b/>.
    EXPECT_EQ(record_field_value(rec, "c"), "");
    EXPECT_EQ(record_field_value(rec, "t"), "before");
    EXPECT_FALSE(record_field_value(rec, "arch"));
    // Only direct children of the record are searched, and this field sits inside a group.
    EXPECT_FALSE(find_record_field(rec, "deep"));

    const xml::Node* tmpl = rec.next_sibling_element();
    // The start tag has a > inside a quoted attribute. A search for the first > would end the tag
    // too early and return text starting with y.
    auto [s, e] = element_inner_range(text, *tmpl);
    EXPECT_EQ(text.substr(s, e - s), "<div>x</div>");
    const xml::Node& arch = *find_record_field(*tmpl->next_sibling_element(), "arch");
    auto [as, ae] = element_inner_range(text, arch);
    // A self-closing element has nothing inside, so the range is empty and sits at the element's
    // end. Both offsets stay valid for substr.
    EXPECT_EQ(as, ae);
    EXPECT_EQ(as, arch.range().end);

    // An id that names a module is kept and a bare one gets the given module in front. Both kinds
    // of quotes and spaces inside the brackets are accepted.
    EXPECT_EQ(ref_targets("[(4, ref('base.group_user')), (4, ref( \"group_x\" ))]", "sale_x"),
              (std::vector<std::string>{"base.group_user", "sale_x.group_x"}));
    // A call with a second argument is not taken as a reference, so it adds no target.
    EXPECT_TRUE(ref_targets("ref('a', raise_if_not_found=False)", "m").empty());
    EXPECT_EQ(ref_targets("xref('b')", "sale_x"), std::vector<std::string>{"sale_x.b"});
    // An empty id is not special: it still gets the module and the dot.
    EXPECT_EQ(qualify_xml_id("m", ""), "m.");
}

// Each folder fails for a different reason, and each has to give a null index rather than an
// exception.
TEST(ModuleIndex, FailedBuilds) {
    ScratchTree t;
    t.write("no_manifest/models.py", "x = 1\n");
    t.write("syntax/__manifest__.py", "{'name': \n");
    // The byte E9 on its own is not valid UTF-8.
    t.write("latin/__manifest__.py", "{'name': '\xe9'}\n");
    // Writing a file below this path turns __manifest__.py into a folder, so something with the
    // manifest's name exists but cannot be read as a file.
    t.write("dir_manifest/__manifest__.py/x", "");
    for (const char* name : {"no_manifest", "syntax", "latin", "dir_manifest", "does_not_exist"})
        EXPECT_FALSE(module_index(t / name)) << name;
    // an older manifest name is found
    t.write("terp/__terp__.py", "{'name': 'T', 'depends': 'base'}\n");
    // depends is a plain string in this manifest and still ends up as a list of one name.
    auto terp = module_index(t / "terp");
    ASSERT_TRUE(terp);
    EXPECT_EQ(terp->depends, std::vector<std::string>{"base"});
}

// Without server mode the first answer for a folder is kept, even when its files change later. The
// test holds on to first, so its address cannot be given to another index and equal addresses
// prove a cache hit.
TEST(ModuleIndexCache, OneBuildPerFolderOutsideServerMode) {
    ScratchTree t;
    auto dir = t.module("m");
    t.write("m/models.py", "class A(models.Model):\n    _name = 'a'\n");
    auto first = module_index(dir);
    ASSERT_TRUE(first);
    // Both writes would change the index if it were built again; the same pointer below shows that
    // it was not.
    t.write("m/models.py", "class B(models.Model):\n    _name = 'b'\n");
    t.write("m/more.py", "class C(models.Model):\n    _name = 'c'\n");
    // other spellings of the folder share the entry
    EXPECT_EQ(module_index(dir).get(), first.get());
    EXPECT_EQ(module_index(t.root() / "m" / "." / "").get(), first.get());
    // The link is another path to the same folder, so the cache has to look at the resolved folder
    // and not at the spelling it is given.
    std::filesystem::create_directory_symlink(dir, t / "link");
    EXPECT_EQ(module_index(t / "link").get(), first.get());
    // a failure is cached too
    auto broken = t.module("broken");
    // The manifest is taken away before the first lookup and put back after it, yet the second
    // lookup still fails. A caller outside server mode cannot repair a module and ask again.
    std::filesystem::remove(broken / "__manifest__.py");
    EXPECT_FALSE(module_index(broken));
    t.module("broken");
    EXPECT_FALSE(module_index(broken));
}

TEST(ModuleIndexCache, ServerModeRevalidatesWhatTheIndexRead) {
    // Server mode cannot be switched off again: check it in a child process,
    // started afresh (a forked child would lack the pool threads that own
    // what the earlier tests left in their thread-local buffers).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each step holds the index from the step before and compares addresses. Where a file is only
    // touched or rewritten in place, its time is set 5, 6 or 15 seconds ahead, so the change shows
    // even with an equal size or a coarse clock. The steps build on one another: the count of 3
    // models, for example, needs the files of earlier steps.
    EXPECT_EXIT(
        {
            bool ok = true;
            auto expect = [&](bool c, const char* what) {
                // Notes the failure and goes on, so one run can report several. Checks in the
                // child reach the parent only through the exit code, and the text on stderr says
                // which step failed.
                if (!c) {
                    std::fprintf(stderr, "failed: %s\n", what);
                    ok = false;
                }
            };
            {
                // Gone before the exit, which runs no destructor of this scope.
                ScratchTree t;
                auto dir = t.module("m");
                t.write("m/models.py", "class A(models.Model):\n    _name = 'a'\n");
                set_server_mode();
                auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5);
                auto a = module_index(dir);
                expect(a && module_index(dir).get() == a.get(), "unchanged folder hits");
                // files the index does not read, new folders it does not enter
                t.write("m/static/src/x.py", "");
                t.write("m/tests/test_x.py", "");
                t.write("m/i18n/fr.po", "");
                t.write("m/widget.js", "");
                t.write("m/DATA.XML", "");
                t.write("m/data.sql", "");
                expect(module_index(dir).get() == a.get(), "unread files change nothing");
                t.write("m/sub/more.py", "class B(models.Model):\n    _name = 'b'\n");
                auto b = module_index(dir);
                expect(b && b.get() != a.get() && b->models.size() == 2, "a new Python file in a new folder rebuilds");
                expect(a->models.size() == 1, "the old index stays alive for its holders");
                // a file changed in place, same size and folder listing
                t.write("m/sub/more.py", "class C(models.Model):\n    _name = 'c'\n");
                std::filesystem::last_write_time(dir / "sub" / "more.py", later);
                auto c = module_index(dir);
                auto has_model = [](const ModuleIndexPtr& m, const char* name) {
                    // There is no null check here, so the pointer has to be tested first, as the c
                    // && ahead of the call does.
                    return std::any_of(m->models.begin(), m->models.end(),
                                       [&](const auto& c) { return c.name == name; });
                };
                expect(c && c.get() != b.get() && has_model(c, "c") && !has_model(c, "b"),
                       "a file changed in place rebuilds");
                // a touched manifest rebuilds
                std::filesystem::last_write_time(dir / "__manifest__.py", later + std::chrono::seconds(1));
                auto d = module_index(dir);
                expect(d && d.get() != c.get(), "a touched manifest rebuilds");
                {
                    // Within a round a checked index is trusted; the next round sees the change.
                    IndexRevalidationRound round;
                    expect(module_index(dir).get() == d.get(), "first lookup of a round checks");
                    t.write("m/later.py", "class D(models.Model):\n    _name = 'd'\n");
                    expect(module_index(dir).get() == d.get(), "later lookups of the round do not");
                }
                {
                    IndexRevalidationRound round;
                    auto e = module_index(dir);
                    expect(e && e.get() != d.get() && e->models.size() == 3, "the next round sees the new file");
                }
                // an editor's text saved to its file: rebuilt, every file read as
                // before, the same index (and what was computed over it) kept
                {
                    const std::string text = "class S(models.Model):\n    _name = 's'\n";
                    t.write("m/saved.py", "");
                    module_index(dir);
                    open_texts().put(dir / "saved.py", text);
                    auto opened = module_index(dir);
                    t.write("m/saved.py", text);
                    expect(opened && module_index(dir).get() == opened.get(), "a save of the open text keeps the index");
                    open_texts().drop(dir / "saved.py");
                    expect(module_index(dir).get() != opened.get(), "the closed text is read from the file again");
                }
                // a failed build is retried once the files change
                auto bad = t.write("bad/__manifest__.py", "{");
                expect(!module_index(t / "bad"), "broken manifest fails");
                t.write("bad/__manifest__.py", "{'name': 'ok'}");
                std::filesystem::last_write_time(bad, later + std::chrono::seconds(10));
                expect(module_index(t / "bad") != nullptr, "repaired manifest is rebuilt");
                // a folder whose manifest appears
                t.write("late/models.py", "");
                expect(!module_index(t / "late"), "no manifest yet");
                t.write("late/__openerp__.py", "{'name': 'late'}");
                expect(module_index(t / "late") != nullptr, "a manifest that appears is seen");
                // a module folder named like a skipped folder reads no files
                auto tests_dir = t.module("tests");
                auto x = module_index(tests_dir);
                t.write("tests/models.py", "");
                expect(module_index(tests_dir).get() == x.get(), "files of a skipped module folder are not read");
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Covers which CSV files give access rules, how their columns are found and which rows count. The
// manifest lists the files in the order in which the rules are expected.
TEST(ModuleIndex, CsvAccessListsAndIdColumns) {
    ScratchTree t;
    t.write("m/__manifest__.py",
            "{'data': ['security/ir.model.access.csv', 'security/IR_MODEL_ACCESS_extra.csv', 'access.csv',"
            " 'data/no_read.csv', 'data/name_first.csv', 'data/bom.csv', 'data/huge.csv']}");
    // The header mixes model_id/id with group_id:id and has spaces around a name, and all are
    // accepted. In the rows, a2 has no group and true counts as readable, a3 has a blank model and
    // gives no rule, and a4 ends early, so it has no group and no read permission.
    t.write("m/security/ir.model.access.csv",
            "id,name, model_id/id ,group_id:id,perm_read\n"
            "a1,x,model_a,base.group_user,1\na2,x,model_b,,true\na3,x, ,g,1\na4,x,model_c\n");
    // The file name differs in case and separators and still counts as an access list, whereas
    // access.csv below, with the same columns, adds no rule.
    t.write("m/security/IR_MODEL_ACCESS_extra.csv", "model_id:id,perm_read\nmodel_d,0\n");
    t.write("m/access.csv", "model_id:id,perm_read\nmodel_e,1\n");
    t.write("m/data/no_read.csv", "id,model_id:id\nr,model_f\n");
    t.write("m/data/name_first.csv", "name,id\nx,second_col\nshort\n");
    // Three bytes of a byte order mark come before id in the header, and no id is taken from the
    // file.
    t.write("m/data/bom.csv", "\xEF\xBB\xBFid,name\nbom_row,x\n");
    // The field is 131073 characters long, one more than 131072. The row ahead of it is valid by
    // itself, so its absence shows that nothing is kept from such a file.
    t.write("m/data/huge.csv", "id,name\nbefore,x\nhuge," + std::string(131073, 'x') + ",\n");
    auto m = module_index(t / "m");
    ASSERT_TRUE(m);
    std::vector<std::string> got;
    // Each rule becomes one string, for example m.model_b|-|r for a readable model without a
    // group, so a single comparison covers content and order.
    for (const AccessRule& r : m->access_rules)
        got.push_back(r.model + "|" + r.group.value_or("-") + "|" + (r.perm_read ? "r" : "-"));
    EXPECT_EQ(got, (std::vector<std::string>{"m.model_a|base.group_user|r", "m.model_b|-|r", "m.model_c|-|-",
                                             "m.model_d|-|-"}));
    EXPECT_TRUE(m->xml_ids.contains("m.second_col"));
    EXPECT_EQ(m->xml_id_locations.at("m.second_col").line, 2u);
    EXPECT_FALSE(m->xml_ids.contains("m.bom_row"));
    EXPECT_FALSE(m->xml_ids.contains("m.before"));  // a field over the limit drops the whole file
    // a1 is on the second line of the file listed first, hence position 2 and order 1.
    EXPECT_EQ(m->xml_ids.at("m.a1").position, 2u);
    EXPECT_EQ(m->xml_ids.at("m.a1").order, 1u);
}

// Files are indexed in parallel; models, views, access rules and the first
// definition of each id still follow the files' order.
TEST(ModuleIndex, ManyFilesKeepTheirOrder) {
    ScratchTree t;
    constexpr int n = 40;
    std::string data = "[";
    std::string imports;
    for (int i = 0; i < n; ++i) {
        // The leading zero makes name order equal number order; without it m10 would sort before
        // m2. Two digits are enough for the 40 files.
        const std::string k = (i < 10 ? "0" : "") + std::to_string(i);
        imports += "from . import m" + k + "\n";
        t.write("addons/many/models/m" + k + ".py",
                "from odoo import fields, models\n\n\nclass M" + k + "(models.Model):\n    _name = 'many.m" + k +
                    "'\n    f = fields.Char()\n");
        // every file defines `shared`: the first in load order wins
        t.write("addons/many/views/v" + k + ".xml",
                "<odoo>\n<record id=\"view_" + k +
                    "\" model=\"ir.ui.view\"><field name=\"model\">many.m" + k +
                    "</field><field name=\"arch\" type=\"xml\"><form/></field></record>\n"
                    "<record id=\"shared\" model=\"res.groups\"><field name=\"name\">g</field></record>\n</odoo>\n");
        // The last entry leaves a comma before the closing bracket, which Python accepts in a
        // list.
        data += "'views/v" + k + ".xml', ";
    }
    data += "]";
    t.write("addons/many/__init__.py", "from . import models\n");
    t.write("addons/many/models/__init__.py", imports);
    t.write("addons/many/__manifest__.py", "{'name': 'many', 'depends': ['base'], 'data': " + data + "}");
    auto m = module_index(t / "addons/many");
    ASSERT_TRUE(m);
    // The sizes are asserted before the loop below indexes the views up to n.
    ASSERT_EQ(m->models.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(m->views.size(), static_cast<std::size_t>(n));
    // models in the order the module walk lists the Python files
    std::vector<std::string> walked;
    // The expected order is taken from the walk itself, so the test does not assume that it is
    // sorted. The __init__.py files define no model and are left out.
    for (const auto& p : python_files(t / "addons/many"))
        if (p.parent_path().filename() == "models" && p.stem() != "__init__")
            walked.push_back("many." + p.stem().string());
    std::vector<std::string> models;
    for (const ModelClass& c : m->models) models.push_back(c.name.value_or(""));
    EXPECT_EQ(models, walked);
    for (int i = 0; i < n; ++i) {
        // Views follow the manifest, which lists v00 to v39, so their expected ids can be counted
        // and need no walk.
        const std::string k = (i < 10 ? "0" : "") + std::to_string(i);
        EXPECT_EQ(m->views[i].id, "many.view_" + k);
    }
    EXPECT_EQ(m->xml_ids.at("many.shared").order, 1u);
    EXPECT_EQ(m->xml_id_locations.at("many.shared").file.filename(), "v00.xml");
    // In v00.xml the first line is <odoo>, the second the view and the third the shared group. Any
    // other file would give the same line, so the file name above is checked as well.
    EXPECT_EQ(m->xml_id_locations.at("many.shared").line, 3u);
}

// A build that takes over the unchanged files of the one before gives what a
// build from scratch gives, and reads only the files whose text changed.
TEST(ModuleIndexReuse, TakesOverUnchangedFilesAndMatchesAFreshBuild) {
    ScratchTree t;
    std::filesystem::copy(fixtures() / "custom" / "sale_x", t / "sale_x", std::filesystem::copy_options::recursive);
    const auto dir = t / "sale_x";
    auto read_text = [](const std::filesystem::path& p) { return fs::read_file(p).value_or(""); };
    // With nothing to take over, this build reads everything. It returns the index and the parts
    // from which it was made, and the next build needs both.
    ModuleIndexBuild last = build_module_index(dir, nullptr, nullptr, nullptr);
    ASSERT_TRUE(last.index && last.parts);
    struct Step {
        // Added to every failed check, since all steps share the same lines of test code.
        const char* what;
        std::function<void()> change;
        std::size_t files_read;  // at most
        bool unchanged = false;  // every file read as before
    };
    // Read before any step runs, because two later texts are made from the original content.
    const std::string order_py = read_text(dir / "models" / "order.py");
    const std::string opened = order_py + "\n\nclass Opened(models.Model):\n    _name = 'opened.model'\n";
    // The steps run in this order on one tree and each builds on the last. For example, the load
    // order step lists data/added.xml, which an earlier step wrote, and the saved text is the one
    // opened just before.
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, 0, true},
        {"a model file grows a field",
         [&] { t.write("sale_x/models/order.py", order_py + "\n\nclass More(models.Model):\n    _inherit = 'sale.order'\n    extra = fields.Char()\n"); },
         1},
        {"a view file changes",
         [&] {
             // The searched tag is 7 characters long. If the fixture no longer had it, find would
             // return npos and replace would throw, so the step cannot silently do nothing.
             std::string views = read_text(dir / "views" / "views.xml");
             views.replace(views.find("<form/>"), 7, "<form><field name=\"x\"/></form>");
             t.write("sale_x/views/views.xml", views);
         },
         1},
        {"a group file gains implied groups",
         [&] {
             t.write("sale_x/security/groups.xml",
                     "<odoo><record id=\"group_new\" model=\"res.groups\"><field name=\"implied_ids\" "
                     "eval=\"[(4, ref('base.group_user'))]\"/></record></odoo>\n");
         },
         1},
        {"files added", [&] {
             t.write("sale_x/models/added.py", "from odoo import models\n\n\nclass Added(models.Model):\n    _name = 'added.model'\n\n\nREF = {'xml_id': 'sale_x.py_literal'}\n");
             // This file is not in the manifest yet, so its record is indexed as unlisted until
             // the load order step names it.
             t.write("sale_x/data/added.xml", "<odoo><record id=\"added_rec\" model=\"res.partner\"/></odoo>\n");
         }, 2},
        {"files removed", [&] {
             // Removing files costs no reads, because what is left is taken over unchanged.
             std::filesystem::remove(dir / "models" / "latin1.py");
             std::filesystem::remove(dir / "data" / "unlisted.xml");
         }, 0},
        {"the load order changes",
         [&] {
             // The new list puts the views first and adds data/added.xml. A changed place in the
             // list can force a file to be read again, so the bound is five, one for each listed
             // file.
             t.write("sale_x/__manifest__.py",
                     "{'name': 'Sale X', 'depends': ['base'], 'data': ['views/views.xml', 'security/groups.xml', "
                     "'security/ir.model.access.csv', 'data/records.csv', 'data/added.xml']}\n");
         },
         5},
        {"an open text stands for its file", [&] { open_texts().put(dir / "models" / "order.py", opened); }, 1},
        {"the open text saved to the file", [&] { t.write("sale_x/models/order.py", opened); }, 0, true},
        {"an open text that does not parse leaves the file",
         [&] { open_texts().put(dir / "views" / "views.xml", "<odoo><record"); }, 0, true},
        {"the texts closed", [&] {
             // The model text was saved to disk before it is closed here, and the open view text
             // never parsed, so closing both allows one read at most.
             open_texts().drop(dir / "models" / "order.py");
             open_texts().drop(dir / "views" / "views.xml");
         }, 1},
    };
    for (const Step& step : steps) {
        step.change();
        // The earlier index and parts have to come from the same build, and both must stay alive
        // during the call. That is why last is replaced only at the end of the loop.
        ModuleIndexBuild next = build_module_index(dir, nullptr, &*last.index, last.parts);
        // Built from the same state of the tree, with nothing taken over, to serve as the expected
        // result.
        auto fresh = ModuleIndex::build(dir);
        ASSERT_TRUE(next.index && fresh) << step.what;
        EXPECT_TRUE(*next.index == *fresh) << step.what;
        // An upper bound and not an exact count: a build that manages with fewer reads is fine.
        // The flag below has to match exactly.
        EXPECT_LE(next.files_read, step.files_read) << step.what;
        EXPECT_EQ(next.unchanged, step.unchanged) << step.what;
        last = std::move(next);
    }
    // What the steps made is there.
    EXPECT_TRUE(last.index->xml_ids.contains("sale_x.added_rec"));
    // This id is only in a dictionary in added.py, so Python sources give xml ids too.
    EXPECT_TRUE(last.index->xml_ids.contains("sale_x.py_literal"));
    EXPECT_TRUE(std::any_of(last.index->models.begin(), last.index->models.end(),
                            [](const ModelClass& m) { return m.name == std::optional<std::string>("opened.model"); }));
    // Its file was deleted in an earlier step. An id left behind from the taken-over parts would
    // show up here.
    EXPECT_FALSE(last.index->xml_ids.contains("sale_x.unlisted_rec"));
    EXPECT_EQ(last.index->data_files.front().path, dir / "views/views.xml");
    // An index not built by the earlier parts is not taken over from.
    auto other = build_module_index(dir, nullptr, &*last.index, nullptr);
    ASSERT_TRUE(other.index);
    EXPECT_TRUE(*other.index == *last.index);
    // No step above allows more than 5 reads, so a higher count shows that the files were read
    // again although an earlier index was passed in.
    EXPECT_GT(other.files_read, 5u);
}
