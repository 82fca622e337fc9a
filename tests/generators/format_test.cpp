/*
 * Runs the formatter over files on disk, from choosing them to the messages and exit codes of the
 * command. Each chosen file is read, printed, checked against its original and then written, or
 * only reported in check mode; a file that needs no change yields no outcome. The printers and the
 * writer can be replaced through FormatTools, which lets the tests force bad output and a failed
 * write. Refused or unreadable files are reported and the run goes on, but a failed write ends it
 * with an error text in place of the outcomes.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "format/format.hpp"
#include "generators/temp_tree.hpp"
#include "main/generator_commands.hpp"
#include "settings/settings.hpp"

namespace vesk::format {
namespace {

namespace sfs = std::filesystem;
using TempTree = test::GenTree;

const std::string UGLY = "<odoo><record id=\"a\" model=\"b\"/></odoo>";
// What UGLY becomes at the default indent of four. A file that already holds this text needs no
// change, which several tests use as their finished state.
const std::string PRETTY = "<odoo>\n    <record id=\"a\" model=\"b\"/>\n</odoo>\n";

std::vector<FormatOutcome> run(const std::vector<sfs::path>& paths, bool check, const FormatTools& tools = {},
                               const Settings& settings = {}) {
    // The result is either the outcomes or an error text. On an error the expectation is recorded
    // first, then std::get throws and ends the test, so a test that wants the error must call
    // format_paths itself.
    auto result = format_paths(paths, settings, check, tools);
    EXPECT_TRUE(std::holds_alternative<std::vector<FormatOutcome>>(result));
    return std::get<std::vector<FormatOutcome>>(std::move(result));
}

std::vector<std::string> names(const std::vector<FormatOutcome>& outcomes, const sfs::path& root) {
    std::vector<std::string> out;
    // The generic form has forward slashes on every platform, so the expected names can be plain
    // literals.
    for (const auto& o : outcomes) out.push_back(o.path.lexically_relative(root).generic_string());
    return out;
}

TEST(FormatPaths, Widths) {
    Settings settings;
    EXPECT_EQ(print_options(settings).line_width, 88u);
    EXPECT_EQ(print_options(settings).indent_width, 4u);
    // Width and indent fall back separately: setting one leaves the other at its default.
    settings.config.format = FormatConfig{120, std::nullopt};
    EXPECT_EQ(print_options(settings).line_width, 120u);
    EXPECT_EQ(print_options(settings).indent_width, 4u);
    settings.config.format = FormatConfig{std::nullopt, 2};
    EXPECT_EQ(print_options(settings).line_width, 88u);
    EXPECT_EQ(print_options(settings).indent_width, 2u);
}

TEST(FormatPaths, ChoosesFilesByExtensionAndSkipsVendoredFolders) {
    TempTree tree;
    // "Static" sits apart from "static": where file names ignore case the two
    // would be one folder.
    for (const char* name : {"m/views.xml", "m/a.css", "m/b.scss", "m/c.less", "m/view.XML", "m/theme.Css",
                             "m/static/lib/x.css", "m/static/src/lib/y.scss", "m/static/libs/x.css",
                             "m/other/Static/lib/x.css", "m/static/src/js/lib.css", "m/notes.txt"})
        tree.write(name, std::string(name).ends_with("xml") || std::string(name).ends_with("XML") ? UGLY : "a{x:y}");
    // Every file written above would need a change, so a name absent from the outcomes was
    // skipped, not found to be in order. In a folder walk the extension must match in case, which
    // drops view.XML and theme.Css. The outcomes come back sorted by path.
    auto outcomes = run({tree / "m"}, true);
    EXPECT_EQ(names(outcomes, tree.root()),
              (std::vector<std::string>{"m/a.css", "m/b.scss", "m/c.less", "m/other/Static/lib/x.css",
                                        "m/static/libs/x.css", "m/static/src/js/lib.css", "m/views.xml"}));
    // Named directly: taken whatever the extension, but vendored folders stay skipped.
    outcomes = run({tree / "m/static/lib/x.css", tree / "m/view.XML", tree / "m/view.XML"}, true);
    // view.XML was passed twice but is handled once.
    EXPECT_EQ(names(outcomes, tree.root()), (std::vector<std::string>{"m/view.XML"}));
}

TEST(FormatPaths, VendoredTestUsesWrittenComponentsOnly) {
    EXPECT_TRUE(in_vendored_folder("mod/static/lib/x.css"));
    EXPECT_TRUE(in_vendored_folder("mod/static/src/lib/y.scss"));
    // A "lib" folder counts as vendored only below "static". In the last case lib.css is a file
    // name, not a folder, so it does not count either.
    EXPECT_FALSE(in_vendored_folder("lib/x.css"));
    EXPECT_FALSE(in_vendored_folder("mod/static/libs/x.css"));
    EXPECT_FALSE(in_vendored_folder("mod/Static/lib/x.css"));
    EXPECT_FALSE(in_vendored_folder("mod/static/src/js/lib.css"));
}

TEST(FormatPaths, ResultsPerFile) {
    TempTree tree;
    auto notes = tree.write("notes.txt", "just words");
    auto upper = tree.write("STYLE.CSS", "a{x:y}");
    auto good = tree.write("good.xml", PRETTY);
    auto bom_xml = tree.write("bom.xml", "\xEF\xBB\xBF" + PRETTY);
    auto bom_css = tree.write("bom.css", "\xEF\xBB\xBF" "a {\n    x:y\n}\n");
    // 0xE9 opens a three-byte sequence in UTF-8, but "<" follows it. The decoder names the byte by
    // its offset from zero: "<a>caf" fills 0 to 5, so the error is at 6.
    auto latin1 = tree.write("latin1.xml", "<a>caf\xE9</a>");
    auto crlf = tree.write("crlf.xml", "<odoo>\r\n    <record id=\"a\" model=\"b\"/>\r\n</odoo>\r\n");
    auto outcomes = run({notes, upper, good, bom_xml, bom_css, latin1, crlf}, false);
    // Seven files go in and six outcomes come back, as good.xml is already formatted.
    ASSERT_EQ(outcomes.size(), 6u);
    std::map<std::string, FormatResult> by_name;
    for (auto& o : outcomes) by_name[o.path.filename().string()] = o.result;
    EXPECT_EQ(by_name["notes.txt"], FormatResult(NotXml{"unknown token at 1:1"}));
    // The extension is compared with its case, so STYLE.CSS is not taken for a stylesheet: it goes
    // to the XML parser and fails just as the plain words do.
    EXPECT_EQ(by_name["STYLE.CSS"], FormatResult(NotXml{"unknown token at 1:1"}));
    // In XML the byte order mark is dropped, and that alone counts as a change: the rest of the
    // file was already in its final form.
    EXPECT_EQ(by_name["bom.xml"], FormatResult(Formatted{PRETTY}));
    // In a stylesheet the mark counts as content. The space missing after the colon would pass the
    // check, so it is losing the mark that gets the output refused.
    EXPECT_EQ(by_name["bom.css"], FormatResult(LeftAsIs{"formatting would change more than whitespace"}));
    EXPECT_EQ(by_name["crlf.xml"], FormatResult(Formatted{PRETTY}));
    // Bytes that are not UTF-8 are never passed over as if formatted.
    EXPECT_EQ(by_name["latin1.xml"],
              FormatResult(Unreadable{"not valid UTF-8: 'utf-8' codec can't decode byte 0xe9 in position 6: invalid "
                                      "continuation byte"}));
    EXPECT_EQ(tree.read("bom.xml"), PRETTY);
    EXPECT_EQ(tree.read("crlf.xml"), PRETTY);
    EXPECT_EQ(tree.read("latin1.xml"), "<a>caf\xE9</a>");
    // Nothing left to do on a second run.
    EXPECT_TRUE(run({good, bom_xml, crlf}, false).empty());
}

TEST(FormatPaths, CheckModeWritesNothing) {
    TempTree tree;
    auto file = tree.write("v.xml", UGLY);
    auto outcomes = run({file}, true);
    ASSERT_EQ(outcomes.size(), 1u);
    // Check mode carries the same result and text as a real run; only the write is left out.
    EXPECT_EQ(outcomes[0].result, FormatResult(Formatted{PRETTY}));
    EXPECT_EQ(tree.read("v.xml"), UGLY);
}

// A printer that changes content is caught by the checks and the file
// stays as it was.
TEST(FormatPaths, InjectedBadOutputIsRefused) {
    TempTree tree;
    auto xml = tree.write("v.xml", "<odoo><record id=\"a\" model=\"b\"><field name=\"x\"> keep </field></record></odoo>");
    auto css = tree.write("s.css", "a { color : red }");
    auto broken = tree.write("w.xml", UGLY);
    FormatTools tools;
    // Plays two faults. Where " keep " occurs, its blanks are trimmed, which stays valid XML but
    // changes a record's field. Any other text loses its last three characters, so w.xml ends in
    // "</od" and no longer parses.
    tools.markup = [](std::string_view text, const PrintOptions&) -> Printed {
        std::string out(text);
        if (auto pos = out.find(" keep "); pos != std::string::npos) {
            out.replace(pos, 6, "keep");
            return {out, {}};
        }
        return {out.substr(0, out.size() - 3), {}};  // cut the end tag
    };
    // Removes the space before the colon, the one change in this rule that the stylesheet check
    // does not accept as mere whitespace.
    tools.stylesheet = [](std::string_view, const PrintOptions&, bool) -> Printed { return {"a { color: red }\n", {}}; };
    auto outcomes = run({xml, css, broken}, false, tools);
    ASSERT_EQ(outcomes.size(), 3u);
    // The outcomes follow the sorted paths, s.css, v.xml, w.xml, not the order in which the files
    // were passed.
    EXPECT_EQ(outcomes[0].result, FormatResult(LeftAsIs{"formatting would change more than whitespace"}));
    EXPECT_EQ(outcomes[1].result, FormatResult(LeftAsIs{"formatting would change the content: the text \" keep \""}));
    EXPECT_EQ(outcomes[2].result,
              FormatResult(LeftAsIs{"formatting would break the XML: unexpected end of stream"}));
    EXPECT_EQ(tree.read("s.css"), "a { color : red }");
    EXPECT_EQ(tree.read("v.xml"), "<odoo><record id=\"a\" model=\"b\"><field name=\"x\"> keep </field></record></odoo>");
    EXPECT_EQ(tree.read("w.xml"), UGLY);

    // A printer that returns no text reports a failure through its message. The outcome is NotXml
    // even for a stylesheet.
    tools.stylesheet = [](std::string_view, const PrintOptions&, bool) -> Printed { return {std::nullopt, "boom"}; };
    outcomes = run({css}, false, tools);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, FormatResult(NotXml{"boom"}));
}

TEST(FormatPaths, FailedWriteStopsTheRun) {
    TempTree tree;
    std::vector<sfs::path> files;
    // The names sort in the order they are created, so the third write belongs to files[2].
    for (int i = 1; i <= 5; ++i) files.push_back(tree.write("f" + std::to_string(i) + ".xml", UGLY));
    FormatTools tools;
    int writes = 0;
    // The third call fails without touching the disk; the others do the real write, so the files
    // show how far the run came.
    tools.write = [&](const sfs::path& path, std::string_view text, std::string* error) {
        if (++writes == 3) {
            *error = "No space left on device";
            return false;
        }
        return fs::write_file_atomic(path, text, error);
    };
    auto result = format_paths(files, Settings{}, false, tools);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "cannot write " + files[2].string() + ": No space left on device");
    // Files written before the failure keep their new text: nothing is rolled back. The ones after
    // it are never reached.
    EXPECT_EQ(tree.read("f1.xml"), PRETTY);
    EXPECT_EQ(tree.read("f2.xml"), PRETTY);
    for (const char* untouched : {"f3.xml", "f4.xml", "f5.xml"}) EXPECT_EQ(tree.read(untouched), UGLY);
}

TEST(FormatCommand, MessagesAndExitCodes) {
    TempTree tree;
    auto ugly = tree.write("a.xml", UGLY);
    auto bad = tree.write("b.xml", "<a>");
    tree.write("c.xml", PRETTY);
    Settings settings;
    std::ostringstream err;
    Format command{{tree.root()}, true, std::nullopt, false};
    // Loose files are formatted all the same; the folder is named as one
    // without a module.
    const std::string no_module = "warning: no module found in `" + tree.root().string() + "`\n";
    // The 1 comes from a.xml, which would change. b.xml is reported but not counted in the closing
    // line, and c.xml, already formatted, is not mentioned.
    EXPECT_EQ(run_format(command, settings, err), 1);
    EXPECT_EQ(err.str(), no_module + "would format " + ugly.string() + "\nnot XML " + bad.string() +
                             ": the root node was opened but never closed\nRun `vesk format` to format 1 file(s).\n");
    EXPECT_EQ(tree.read("a.xml"), UGLY);

    err.str("");
    command.check = false;
    // With a.xml written the run succeeds: a file that is not XML does not fail it by itself.
    EXPECT_EQ(run_format(command, settings, err), 0);
    EXPECT_EQ(err.str(), no_module + "formatted " + ugly.string() + "\nnot XML " + bad.string() +
                             ": the root node was opened but never closed\n");
    EXPECT_EQ(tree.read("a.xml"), PRETTY);

    err.str("");
    command.check = true;
    command.paths = {tree / "c.xml", tree / "a.xml"};
    // The files are named directly this time, so the warning about a folder without a module does
    // not appear.
    EXPECT_EQ(run_format(command, settings, err), 0);
    EXPECT_EQ(err.str(), "");

    // A file that could not be read fails the run, in both modes, after the others were handled.
    auto latin1 = tree.write("d.xml", "<a>caf\xE9</a>");
    // a.xml is already formatted and prints nothing, so the error for the unreadable file is the
    // whole output. Its exit code is 2 in check mode too, not the 1 for files that would change.
    for (bool check : {true, false}) {
        err.str("");
        command.check = check;
        command.paths = {latin1, tree / "a.xml"};
        EXPECT_EQ(run_format(command, settings, err), 2);
        EXPECT_EQ(err.str(), "error: " + latin1.string() +
                                 ": not valid UTF-8: 'utf-8' codec can't decode byte 0xe9 in position 6: invalid "
                                 "continuation byte\n");
    }
#ifdef __linux__
    // A file the system refuses to read (this one fails every read) is named with the reason.
    const auto unreadable = tree / "mem.xml";
    // The link gives the file an .xml name. It can be opened, but reading from its start means
    // reading address zero, which is not mapped, so the read itself fails.
    std::filesystem::create_symlink("/proc/self/mem", unreadable);
    err.str("");
    command.paths = {unreadable};
    EXPECT_EQ(run_format(command, settings, err), 2);
    EXPECT_EQ(err.str(), "error: " + unreadable.string() + ": cannot read: Input/output error\n");
#endif
}

TEST(FormatCommand, ForceExcludeAppliesToNamedFiles) {
    TempTree tree;
    tree.write("vesk.toml", "exclude = [\"skip.xml\"]\n");
    auto file = tree.write("skip.xml", UGLY);
    // The settings are looked up from the file's own location, which is how the vesk.toml beside
    // it is found.
    auto loaded = load_settings(file, std::nullopt, {});
    // The message after << is evaluated only when the assertion fails, so std::get does not throw
    // when settings were loaded.
    ASSERT_TRUE(std::holds_alternative<Settings>(loaded)) << std::get<std::string>(loaded);
    auto& settings = std::get<Settings>(loaded);
    std::ostringstream err;
    // The file is named on the command line, yet the exclude list still applies: it is skipped
    // without a message and the run returns 0.
    EXPECT_EQ(run_format(Format{{file}, true, std::nullopt, true}, settings, err), 0);
    EXPECT_EQ(err.str(), "");
    settings.force_exclude = false;
    // With force_exclude off in both the command and the settings, naming the file outweighs the
    // exclude list, and the ugly text makes check mode return 1.
    EXPECT_EQ(run_format(Format{{file}, true, std::nullopt, false}, settings, err), 1);
}

}  // namespace
}  // namespace vesk::format
