// What `check --fix` prints after fixing is what a fresh check of the fixed
// files prints: a module rule that looks at a file the fixes rewrote sees
// the new text, not the file on disk before the write.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "main/check_command.hpp"
#include "scratch.hpp"
#include "settings/settings.hpp"
#include "support/stream_text.hpp"

namespace vesk {
namespace {

std::string run(std::string_view module, bool fix, std::vector<std::string> select = {"PO007", "ODOO003"}) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CheckOptions options;
    options.paths = {std::string(module)};
    options.fix = fix;
    options.unsafe_fixes = fix;
    options.out = out;
    options.err = err;
    Settings settings;
    settings.select = std::move(select);
    run_check(options, settings);
    std::string text = test::stream_text(out);
    std::fclose(out);
    std::fclose(err);
    return text;
}

// A catalogue laid out as the export writes it but for its translations:
// those of the entries that `repeats` picks repeat their source, and the
// format drops them, so the file shrinks by about a third of them.
std::string catalogue(int entries, bool (*repeats)(int)) {
    std::string text =
        "# Translation of Odoo Server.\n"
        "# This file contains the translation of the following modules:\n"
        "# \t* big\n"
        "#\n"
        "msgid \"\"\n"
        "msgstr \"\"\n"
        "\"Project-Id-Version: Odoo Server 17.0\\n\"\n"
        "\"Language: ar\\n\"\n"
        "\"MIME-Version: 1.0\\n\"\n"
        "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
        "\"Content-Transfer-Encoding: \\n\"\n"
        "\"Plural-Forms: \\n\"\n";
    for (int i = 0; i < entries; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%06d", i);
        const std::string source = std::string("Entry ") + number + " of a catalogue long enough to pass the limit";
        const std::string translation = repeats(i) ? source : std::string("Traduction ") + number + " du catalogue";
        text += "\n#. module: big\n#: code:addons/big/models/big.py:0\nmsgid \"" + source + "\"\nmsgstr \"" +
                translation + "\"\n";
    }
    return text;
}

// The finding lines of a report, without the count lines around them.
std::string findings(const std::string& report) {
    std::string out;
    std::size_t from = 0;
    while (from < report.size()) {
        std::size_t end = report.find('\n', from);
        if (end == std::string::npos) end = report.size();
        std::string_view line(report.data() + from, end - from);
        if (line.find(": ODOO003: ") != std::string_view::npos || line.find(": PO007: ") != std::string_view::npos)
            out.append(line).push_back('\n');
        from = end + 1;
    }
    return out;
}

// ar.po: over the limit until its repeated translations go, under it after;
// sr.po: over it before and after, each time with its own size.
TEST(FixedReport, ModuleRuleSeesTheFixedCatalogueSizes) {
    Scratch dir;
    InFolder here(dir.root());
    dir.write("big/__manifest__.py", "{\"name\": \"Big\", \"version\": \"17.0.1.0.0\", \"license\": \"LGPL-3\"}\n");
    dir.write("big/__init__.py", "");
    dir.write("big/i18n/ar.po", catalogue(6200, [](int) { return true; }));
    dir.write("big/i18n/sr.po", catalogue(9000, [](int i) { return i % 3 == 0; }));

    const std::string before = run("big", false);
    const std::string ar = std::filesystem::path("big/i18n/ar.po").make_preferred().string();
    const std::string sr = std::filesystem::path("big/i18n/sr.po").make_preferred().string();
    ASSERT_NE(before.find(ar + ":1:0: ODOO003: File is 1"), std::string::npos) << before;
    ASSERT_NE(before.find(sr + ":1:0: ODOO003:"), std::string::npos) << before;

    const std::string fixed = run("big", true);
    const std::string fresh = run("big", false);
    EXPECT_EQ(findings(fixed), findings(fresh));
    EXPECT_EQ(fresh.find("ar.po:1:0: ODOO003"), std::string::npos) << fresh;
    const auto sr_finding = [](const std::string& report) {
        std::smatch m;
        std::regex_search(report, m, std::regex(R"(sr\.po:1:0: ODOO003: File is (\d+) KiB)"));
        return m.empty() ? std::string() : m[1].str();
    };
    EXPECT_NE(sr_finding(fresh), "");
    EXPECT_NE(sr_finding(fresh), sr_finding(before));
}

// Two catalogues add the same msgid to the template, one flagging it
// python-format: the entry that lands has the flag, whichever came first,
// and a second run has nothing left to change.
TEST(FixedReport, TemplateEntryOfTwoCataloguesHasTheirFormatFlags) {
    Scratch dir;
    InFolder here(dir.root());
    dir.write("mod/__manifest__.py", "{\"name\": \"Mod\", \"version\": \"17.0.1.0.0\", \"license\": \"LGPL-3\"}\n");
    dir.write("mod/__init__.py", "");
    const std::string header = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    dir.write("mod/i18n/mod.pot", header);
    const std::string reference = "\n#. module: mod\n#: code:addons/mod/models/mod.py:0\n";
    dir.write("mod/i18n/de.po", header + reference + "msgid \"%s left\"\nmsgstr \"%s übrig\"\n");
    dir.write("mod/i18n/fr.po",
              header + reference + "#, python-format\nmsgid \"%s left\"\nmsgstr \"%s restant\"\n");
    run("mod", true, {"PO101"});
    EXPECT_EQ(dir.read("mod/i18n/mod.pot"),
              header + reference + "#, python-format\nmsgid \"%s left\"\nmsgstr \"\"\n");
    EXPECT_EQ(run("mod", true, {"PO101"}), "Fixed 0 violation(s).\n✨ No violations found!\n");
}

}  // namespace
}  // namespace vesk
