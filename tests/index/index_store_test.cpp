/*
 * Checks that module and asset indexes kept on disk come back equal to what was built, and that a
 * stale or damaged entry is not served. The first test works on the encoded text alone; the others
 * go through a store folder and compare what is served before and after files, entries or editor
 * texts change. The store folder and build name are shared by the whole process, so StoreScope
 * sets them for one block and resets them after it. Files must be aged before a lookup that is
 * expected to store its result.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "index/index_store.hpp"
#include "index/module_index.hpp"
#include "sources/server_mode.hpp"
#include "sources/source_cache.hpp"
#include "platform/fs.hpp"
#include "support.hpp"

using namespace vesk;
using vesk::test::fixtures;
using vesk::test::ScratchTree;
namespace stdfs = std::filesystem;

namespace {

// Compares member by member, so a failure points at the part that differs. The sizes are asserted
// first because the loops index both sides with one counter. A failed ASSERT leaves only this
// function, and the calling test goes on. A member added to one of these structs has to be added
// here too, or its loss in the store goes unnoticed.
void expect_same(const ModuleIndex& a, const ModuleIndex& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.dir, b.dir);
    EXPECT_EQ(a.depends, b.depends);
    ASSERT_EQ(a.data_files.size(), b.data_files.size());
    for (std::size_t i = 0; i < a.data_files.size(); ++i) {
        EXPECT_EQ(a.data_files[i].path, b.data_files[i].path);
        EXPECT_EQ(a.data_files[i].order, b.data_files[i].order);
    }
    ASSERT_EQ(a.views.size(), b.views.size());
    for (std::size_t i = 0; i < a.views.size(); ++i) {
        const ViewDef &x = a.views[i], &y = b.views[i];
        EXPECT_EQ(std::tie(x.id, x.file, x.inherit_id, x.arch, x.order, x.offset, x.line, x.priority, x.arch_offset,
                           x.arch_prefix_len, x.primary, x.active),
                  std::tie(y.id, y.file, y.inherit_id, y.arch, y.order, y.offset, y.line, y.priority, y.arch_offset,
                           y.arch_prefix_len, y.primary, y.active));
    }
    ASSERT_EQ(a.models.size(), b.models.size());
    for (std::size_t i = 0; i < a.models.size(); ++i) {
        const ModelClass &x = a.models[i], &y = b.models[i];
        EXPECT_EQ(std::tie(x.file, x.inherit, x.inherits, x.attributes, x.name, x.line, x.is_abstract, x.has_other_base),
                  std::tie(y.file, y.inherit, y.inherits, y.attributes, y.name, y.line, y.is_abstract, y.has_other_base));
        ASSERT_EQ(x.fields.size(), y.fields.size());
        for (std::size_t f = 0; f < x.fields.size(); ++f)
            EXPECT_EQ(std::tie(x.fields[f].name, x.fields[f].type, x.fields[f].comodel, x.fields[f].groups,
                               x.fields[f].line, x.fields[f].has_domain),
                      std::tie(y.fields[f].name, y.fields[f].type, y.fields[f].comodel, y.fields[f].groups,
                               y.fields[f].line, y.fields[f].has_domain));
        ASSERT_EQ(x.methods.size(), y.methods.size());
        for (std::size_t m = 0; m < x.methods.size(); ++m)
            EXPECT_EQ(std::tie(x.methods[m].name, x.methods[m].line), std::tie(y.methods[m].name, y.methods[m].line));
    }
    ASSERT_EQ(a.access_rules.size(), b.access_rules.size());
    for (std::size_t i = 0; i < a.access_rules.size(); ++i)
        EXPECT_EQ(std::tie(a.access_rules[i].model, a.access_rules[i].group, a.access_rules[i].perm_read),
                  std::tie(b.access_rules[i].model, b.access_rules[i].group, b.access_rules[i].perm_read));
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (std::size_t i = 0; i < a.groups.size(); ++i)
        EXPECT_EQ(std::tie(a.groups[i].id, a.groups[i].implied_ids), std::tie(b.groups[i].id, b.groups[i].implied_ids));
    ASSERT_EQ(a.xml_ids.size(), b.xml_ids.size());
    // Ids are looked up instead of walked in step, since two equal maps may iterate differently.
    // Equal sizes plus every id of a found in b means that both hold the same ids.
    for (const auto& [id, def] : a.xml_ids) {
        auto it = b.xml_ids.find(id);
        ASSERT_NE(it, b.xml_ids.end()) << id;
        EXPECT_EQ(std::tie(def.order, def.position), std::tie(it->second.order, it->second.position));
    }
    ASSERT_EQ(a.xml_id_locations.size(), b.xml_id_locations.size());
    for (const auto& [id, loc] : a.xml_id_locations) {
        auto it = b.xml_id_locations.find(id);
        ASSERT_NE(it, b.xml_id_locations.end()) << id;
        EXPECT_EQ(std::tie(loc.file, loc.line), std::tie(it->second.file, it->second.line));
    }
}

// Files written by the test are older than the store's guard against
// coarse file-system clocks.
// Back by `hours`: two agings a few milliseconds apart can read one tick of
// a coarse clock, so a test that ages twice gives distinct ages.
void age_files(const stdfs::path& root, int hours = 1) {
    // Taken once, so every file in the tree gets the same time. Folders keep their real times.
    const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(hours);
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file()) stdfs::last_write_time(e.path(), old);
}

// The destructor clears the store setting, so a later test does not use this folder. Declare it
// after the ScratchTree that holds the folder: locals are destroyed in reverse order, so the
// setting goes before the tree does.
struct StoreScope {
    explicit StoreScope(const stdfs::path& folder) { set_index_store(folder, "test build"); }
    ~StoreScope() { set_index_store({}, {}); }
};

}  // namespace

// An entry is accepted only with the key, the stamp and the program build it was written for, and
// only when its bytes are intact. Each refusal below changes one of these and leaves the rest
// valid.
TEST(IndexStore, EntryRoundTripsAndRefusesDamage) {
    const auto key = stdfs::canonical(fixtures() / "custom/sale_x");
    auto built = ModuleIndex::build(key);
    ASSERT_TRUE(built);
    // Guards the comparison itself: two indexes without models would pass it without testing how
    // models are encoded.
    ASSERT_FALSE(built->models.empty());
    const std::string entry = encode_module_entry(key, "stamp", *built);
    auto back = decode_module_entry(entry, key, "stamp");
    ASSERT_TRUE(back);
    expect_same(*built, *back);

    EXPECT_FALSE(decode_module_entry(entry, key, "other stamp"));
    EXPECT_FALSE(decode_module_entry(entry, key.parent_path(), "stamp"));
    // One byte too few and one too many: the length has to match exactly, so neither a cut-off
    // write nor trailing bytes pass.
    EXPECT_FALSE(decode_module_entry(entry.substr(0, entry.size() - 1), key, "stamp"));
    EXPECT_FALSE(decode_module_entry(entry + "x", key, "stamp"));
    EXPECT_FALSE(decode_module_entry("", key, "stamp"));
    // The first, middle and last byte are each damaged alone. The XOR flips one bit, so the byte
    // is sure to change, for example 'A' (0x41) to 'a' (0x61), while the length stays right.
    for (std::size_t at : {std::size_t{0}, entry.size() / 2, entry.size() - 1}) {
        std::string damaged = entry;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        EXPECT_FALSE(decode_module_entry(damaged, key, "stamp")) << at;
    }
    // Another build of the program does not trust the entry.
    {
        // The entry was encoded before this scope set the build name, so key and stamp still match
        // and only the build differs. The temporary folder just fills the argument; no store
        // lookup happens here.
        StoreScope scope(stdfs::temp_directory_path());
        EXPECT_FALSE(decode_module_entry(entry, key, "stamp"));
    }
}

TEST(IndexStore, ServesUnchangedModulesAndRebuildsChangedOnes) {
    ScratchTree t;
    t.write("m/__manifest__.py", "{'name': 'm', 'depends': ['base'], 'data': ['views/v.xml']}\n");
    t.write("m/models/a.py", "from odoo import fields, models\n\nclass A(models.Model):\n    _name = 'm.a'\n    x = fields.Char()\n");
    t.write("m/views/v.xml", "<odoo><record id='v' model='ir.ui.view'><field name='arch' type='xml'><form/></field></record></odoo>\n");
    // Just written files are not stored, so without this no entry would exist and the count below
    // would fail.
    age_files(t.root());
    const auto key = t / "m";
    StoreScope scope(t / "store");

    auto first = stored_module_index(key);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->models.size(), 1u);
    std::vector<stdfs::path> entries;
    for (const auto& e : stdfs::recursive_directory_iterator(t / "store"))
        if (e.is_regular_file()) entries.push_back(e.path());
    // One module makes one entry. The later steps use entries[0] again, so they also rely on a
    // rebuilt entry being written to the same path.
    ASSERT_EQ(entries.size(), 1u);
    auto second = stored_module_index(key);
    ASSERT_TRUE(second);
    expect_same(*first, *second);

    // A changed file: rebuilt, and the entry replaced.
    t.write("m/models/a.py", "from odoo import fields, models\n\nclass A(models.Model):\n    _name = 'm.a'\n    y = fields.Char()\n");
    // The new text is as long as the old one (x became y), so the size gives nothing away and the
    // time must. Two hours differs from the first aging of one hour. Only m is aged, which leaves
    // the store's own files alone.
    age_files(t.root() / "m", 2);
    auto third = stored_module_index(key);
    ASSERT_TRUE(third);
    ASSERT_EQ(third->models.size(), 1u);
    ASSERT_EQ(third->models[0].fields.size(), 1u);
    EXPECT_EQ(third->models[0].fields[0].name, "y");

    // A damaged entry is rebuilt, never used.
    std::string text = *fs::read_file(entries[0]);
    // Flips the lowest bit of the middle byte, so the entry keeps its length and only its content
    // is wrong.
    text[text.size() / 2] = static_cast<char>(text[text.size() / 2] ^ 1);
    ASSERT_TRUE(fs::write_file_atomic(entries[0], text));
    auto fourth = stored_module_index(key);
    ASSERT_TRUE(fourth);
    expect_same(*third, *fourth);
    // Equal indexes alone would not show that the entry was repaired; the changed bytes on disk
    // do.
    EXPECT_NE(*fs::read_file(entries[0]), text);

    // A file changed just now is indexed but not stored: its time may not
    // move on the next change.
    t.write("m/models/a.py", "from odoo import fields, models\n\nclass A(models.Model):\n    _name = 'm.a'\n    z = fields.Char()\n");
    // The entry as the rebuild left it. a.py is deliberately not aged after this write, so the
    // next lookup must answer with z and leave these bytes as they are.
    const std::string before = *fs::read_file(entries[0]);
    auto fifth = stored_module_index(key);
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->models[0].fields[0].name, "z");
    EXPECT_EQ(*fs::read_file(entries[0]), before);
}

TEST(IndexStore, AssetsServedFromTheStoreKeepTheirModuleName) {
    ScratchTree t;
    t.write("web/static/src/a.xml", "<templates><t t-name=\"web.A\"/></templates>\n");
    age_files(t.root());
    const auto key = t / "web";
    StoreScope scope(t / "store");
    // Fills the index by hand instead of reading a.xml, so the test depends on the store and not
    // on how assets are parsed.
    auto build = [](const stdfs::path& dir) {
        AssetsIndex a;
        a.module = dir.filename().string();
        a.templates.insert("web.A");
        a.field_widgets.insert("char");
        a.formatters.insert("float_time");
        return a;
    };
    const AssetsIndex built = stored_assets_index(key, build);
    // This builder returns an empty index. If the store did not answer, the module name and the
    // sets below would be empty and the checks would fail.
    const AssetsIndex served = stored_assets_index(key, [](const stdfs::path&) { return AssetsIndex{}; });
    EXPECT_EQ(served.module, "web");
    EXPECT_EQ(served.templates, built.templates);
    EXPECT_EQ(served.field_widgets, built.field_widgets);
    EXPECT_EQ(served.formatters, built.formatters);
}

// In the language server an open text stands for its file: the store, whose
// entries are the files on disk, neither answers for the module nor learns
// its unsaved texts. Server mode lasts for the process: a child of its own.
TEST(IndexStore, OpenTextsOfTheEditorBypassTheStore) {
    // This style starts the test program again for the child, which then runs this test from its
    // beginning up to the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The module is looked up three times: from disk (a), with an open text (b), and after the
    // text is dropped (a again). The child exits with 0 only if all three match. The inner block
    // ends before std::exit, which would otherwise skip the destructors that clean up the scratch
    // tree and the store setting.
    EXPECT_EXIT(
        {
            bool ok = true;
            {
                ScratchTree t;
                StoreScope store(t.root() / "store");
                auto dir = t.module("m");
                auto models = t.write("m/models.py", "class A(models.Model):\n    _name = 'a'\n");
                age_files(dir);
                set_server_mode();
                auto has_model = [](const ModuleIndexPtr& m, const char* name) {
                    // A null index counts as "not found", so a failed build ends in exit code 1
                    // and not in a crash. A class without a name compares unequal to any text.
                    return m && std::any_of(m->models.begin(), m->models.end(),
                                            [&](const auto& c) { return c.name == name; });
                };
                ok = has_model(module_index(dir), "a");  // stored
                open_texts().put(models, "class B(models.Model):\n    _name = 'b'\n");
                ok = ok && has_model(module_index(dir), "b");
                open_texts().drop(models);
                ok = ok && has_model(module_index(dir), "a");
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
