// What the server tells the user about the setup of a project: problems
// that would otherwise leave every document silently without diagnostics
// or editor features, and paths written as the command line writes them.
#include "harness.hpp"

namespace vesk::test {
namespace setup_notices_test {
namespace {

namespace fs = std::filesystem;

// Both arguments are pasted in as Python list literals, so a caller passes the brackets and quotes
// too, as in `["base"]`.
std::string manifest(const std::string& depends, const std::string& data = "[]") {
    return "{\"name\": \"M\", \"version\": \"17.0.1.0.0\", \"license\": \"LGPL-3\", \"author\": \"A\", \"depends\": " +
           depends + ", \"data\": " + data + "}\n";
}

// Hides the harness's three-argument `at` in this namespace. The position is just the start of the
// file, since only the arrival of an answer matters.
json at(const fs::path& path) {
    return {{"textDocument", {{"uri", path_to_uri(path)}}}, {"position", position(0, 0)}};
}

// Opens the documents, then waits for the answer to one more request, so
// that everything the server sent meanwhile has arrived.
void open_all(FeatureClient& client, const std::vector<fs::path>& paths) {
    // Each `open` waits for that document's diagnostics, and notices met on the way are set aside.
    // `paths` must not be empty, as its first entry is used for the request.
    for (const auto& path : paths) client.open(path);
    client.call("textDocument/definition", at(paths.front()));
}

// The key is written with an underscore, which is not a known field. Three more opens after the
// first, one of them of another file, must not repeat the notice.
TEST(SetupNotices, ConfigurationErrorIsShownOnce) {
    TempProject project("config");
    project.write("vesk.toml", "addons_path = [\"x\"]\n");
    project.write("m/__manifest__.py", manifest("[\"base\"]"));
    auto a = project.write("m/models/a.py", "import os\n");
    auto b = project.write("m/models/b.py", "import sys\n");
    FeatureClient client;
    client.initialize();
    // An empty array, not null: diagnostics are still published, only without findings.
    EXPECT_EQ(client.open(a), json::array());
    open_all(client, {a, b, a});
    ASSERT_EQ(client.shown().size(), 1u) << json(client.shown());
    EXPECT_EQ(client.shown()[0]["type"], 2);
    auto text = client.shown()[0]["message"].get<std::string>();
    EXPECT_TRUE(text.starts_with("vesk: invalid config in ")) << text;
    EXPECT_NE(text.find("unknown field `addons_path`"), std::string::npos) << text;
}

// Four opens over two modules give one notice: `m` is reported once for both its files, with its
// two missing dependencies in one message. `base`, which `TempProject` creates, is found, so it is
// not named and `ok` gives no notice.
TEST(SetupNotices, MissingDependencyIsShownOncePerModule) {
    TempProject project("depends");
    project.write("vesk.toml", "");
    project.write("m/__manifest__.py", manifest("[\"base\", \"sale_missing\", \"stock_missing\"]"));
    project.write("ok/__manifest__.py", manifest("[\"base\"]"));
    auto a = project.write("m/models/a.py", "import os\n");
    auto b = project.write("m/models/b.py", "import sys\n");
    auto c = project.write("ok/models/c.py", "import re\n");
    FeatureClient client;
    client.initialize();
    open_all(client, {a, b, c, a});
    ASSERT_EQ(client.shown().size(), 1u) << json(client.shown());
    EXPECT_EQ(client.shown()[0],
              json({{"type", 2},
                    {"message", "vesk: module `m` depends on `sale_missing` and on `stock_missing`, which are found "
                                "neither beside it nor on the addons path: completion, navigation and the "
                                "cross-module checks are off for it"}}));
}

// Both views define `r1`, but only `a.xml` is opened; `b.xml` is known from disk alone. Its record
// is on the third line, after the XML declaration and the `odoo` tag, hence the `:3` in the
// message.
TEST(SetupNotices, PathsInMessagesAreRelativeToTheProjectRoot) {
    TempProject project("paths");
    project.write("vesk.toml", "");
    project.write("m/__manifest__.py", manifest("[\"base\"]", "[\"views/a.xml\", \"views/b.xml\"]"));
    project.write("m/__init__.py", "");
    const std::string record =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<odoo>\n"
        "    <record id=\"r1\" model=\"ir.ui.view\"><field name=\"name\">x</field></record>\n</odoo>\n";
    auto a = project.write("m/views/a.xml", record);
    project.write("m/views/b.xml", record);
    FeatureClient client;
    client.initialize();
    auto diagnostics = client.open(a);
    std::vector<std::string> messages;
    for (const auto& d : diagnostics)
        if (d["code"] == "XML005") messages.push_back(d["message"]);
    // `string()` uses the system's own separator, so on Windows the expected path has backslashes.
    const std::string other = (fs::path("m") / "views" / "b.xml").string();
    EXPECT_EQ(messages, std::vector<std::string>{"Duplicate xml record id `r1` (also at " + other +
                                                 ":3) (xml-duplicate-record-id)"})
        << diagnostics;
    EXPECT_TRUE(client.shown().empty()) << json(client.shown());
}

TEST(SetupNotices, AnAddonsPathEntryThatGivesNoFolderIsShownOnce) {
    TempProject project("addons");
    project.write("vesk.toml", "addons-path = [\"framework\", \"odoo/adons\", \"repos/*\"]\n");
    project.write("framework/base/__manifest__.py", manifest("[]"));
    project.write("m/__manifest__.py", manifest("[\"base\"]"));
    auto a = project.write("m/models/a.py", "import os\n");
    auto b = project.write("m/models/b.py", "import sys\n");
    FeatureClient client;
    client.initialize();
    open_all(client, {a, b, a});
    auto notice = [](std::string_view entry) {
        return json({{"type", 2},
                     {"message", "vesk: addons-path entry `" + std::string(entry) +
                                     "` is not a folder; cross-module checks do not see it"}});
    };
    EXPECT_EQ(json(client.shown()), json::array({notice("odoo/adons"), notice("repos/*")}));
}

// Mended and broken again, by the folder or by the entry, the warning is
// shown again; while it holds, once.
TEST(SetupNotices, AnAddonsPathEntryIsShownAgainEachTimeItBreaks) {
    TempProject project("addons-again");
    const std::string broken = "addons-path = [\"framework\", \"odoo/adons\"]\n";
    project.write("vesk.toml", broken);
    project.write("framework/base/__manifest__.py", manifest("[]"));
    project.write("m/__manifest__.py", manifest("[\"base\"]"));
    auto a = project.write("m/models/a.py", "import os\n");
    FeatureClient client;
    client.initialize();
    const json notice = {{"type", 2},
                         {"message", "vesk: addons-path entry `odoo/adons` is not a folder; cross-module checks do not see it"}};
    // Applies a change on disk and returns only the notices received after it. The document is
    // opened twice, so a single notice in the result shows that it is not repeated. `before` is a
    // count and not an iterator, because the vector behind `shown()` may reallocate as it grows.
    auto shown_after = [&](const std::function<void()>& change) {
        change();
        const std::size_t before = client.shown().size();
        open_all(client, {a, a});
        return json(std::vector<json>(client.shown().begin() + static_cast<std::ptrdiff_t>(before), client.shown().end()));
    };
    // The steps build on each other and must stay in this order: folder missing, created, removed,
    // then entry removed and written again. The client announces none of these changes, so the
    // server has to find them on disk when the document is opened again.
    EXPECT_EQ(shown_after([] {}), json::array({notice}));
    EXPECT_EQ(shown_after([&] { fs::create_directories(project.root() / "odoo" / "adons"); }), json::array());
    EXPECT_EQ(shown_after([&] { fs::remove_all(project.root() / "odoo"); }), json::array({notice})) << "the folder removed";
    EXPECT_EQ(shown_after([&] { project.write("vesk.toml", "addons-path = [\"framework\"]\n"); }), json::array());
    EXPECT_EQ(shown_after([&] { project.write("vesk.toml", broken); }), json::array({notice})) << "the entry written again";
}

}  // namespace
}  // namespace setup_notices_test
}  // namespace vesk::test
