// A subfolder of a module, or the files in it, named in every way from every
// place a run can start: the findings on its files are the same, and each
// file is shown in one spelling, the one the user's path gives, in the
// findings' paths and in their messages alike.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"
#include "findings.hpp"

namespace vesk {
namespace subfolder_forms_test {
namespace {

namespace sfs = std::filesystem;
using nlohmann::json;

const sfs::path FIXTURE = sfs::path(VESK_TEST_DIR) / "fixture";
constexpr char SEPARATOR = static_cast<char>(sfs::path::preferred_separator);

std::string read_text(const sfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string native_text(std::string text) {
    std::replace(text.begin(), text.end(), '/', SEPARATOR);
    return text;
}

// One way of naming the subfolder: the paths as typed from `cwd` (relative
// to the module folder), and the subfolder as its files must be shown.
// "@abs" stands for the subfolder's absolute path, "@files" for each of its
// files below `shown`.
struct Form {
    std::string name;
    std::string cwd;
    std::vector<std::string> paths;
    std::string shown;
};

std::vector<Form> forms(const std::string& sub) {
    return {
        {"./" + sub + " from the module", ".", {"./" + sub}, "./" + sub},
        {sub + " from the module", ".", {sub}, sub},
        {"its files from the module", ".", {"@files"}, sub},
        {"./ its files from the module", ".", {"@files"}, "./" + sub},
        {"absolute from the module", ".", {"@abs"}, "@abs"},
        {". inside it", sub, {"."}, "."},
        {"its bare file names inside it", sub, {"@files"}, ""},
        {"../" + sub + " inside it", sub, {"../" + sub}, "../" + sub},
        {"absolute inside it", sub, {"@abs"}, "@abs"},
        {".. from a folder below it", sub + "/below", {".."}, ".."},
        {"from the module's parent", "..", {"m/" + sub}, "m/" + sub},
        {"from the project", "../..", {"addons/m/" + sub}, "addons/m/" + sub},
        {"absolute from the project", "../..", {"@abs"}, "@abs"},
    };
}

class Project {
public:
    Project() {
        sfs::copy(FIXTURE, tree_.root() / "proj", sfs::copy_options::recursive);
        for (const char* sub : {"views", "models", "i18n"}) sfs::create_directories(module() / sub / "below");
    }

    sfs::path module() const { return tree_ / "proj/addons/m"; }

    std::string shown(const Form& form, const std::string& sub) const {
        return form.shown == "@abs" ? (module() / sub).string() : native_text(form.shown);
    }

    std::vector<std::string> argv(const Form& form, const std::string& sub) const {
        std::vector<std::string> out{VESK_BIN, "check", "--output-format", "json"};
        for (const auto& p : form.paths) {
            if (p == "@abs") {
                out.push_back((module() / sub).string());
            } else if (p == "@files") {
                for (const auto& entry : sfs::directory_iterator(module() / sub))
                    if (entry.is_regular_file()) {
                        const std::string name = entry.path().filename().string();
                        out.push_back(form.shown.empty() ? name : shown(form, sub) + SEPARATOR + name);
                    }
            } else {
                out.push_back(p);
            }
        }
        return out;
    }

    // The findings on the subfolder's files, each as "<s>/rest:line:column:
    // CODE message" with the subfolder's own files in the message written so
    // too; a file of the subfolder in another spelling fails the test.
    std::vector<std::string> findings(const Form& form, const std::string& sub, int& exit_code) const {
        const sfs::path cwd = (module() / form.cwd).lexically_normal();
        auto result = test::run_process(argv(form, sub), {std::string(), cwd});
        EXPECT_TRUE(result.error.empty()) << result.error;
        exit_code = result.exit_code;
        auto parsed = json::parse(result.out, nullptr, false);
        EXPECT_TRUE(parsed.is_array()) << form.name << ": " << result.out << result.err;
        std::vector<std::string> out;
        if (!parsed.is_array()) return out;
        const std::string prefix = shown(form, sub);
        const std::string folder = prefix.empty() ? prefix : prefix + SEPARATOR;
        const sfs::path real_folder = sfs::canonical(module() / sub);
        for (const auto& d : parsed) {
            const std::string path = d["file_path"];
            const sfs::path absolute = sfs::weakly_canonical(cwd / path);
            if (absolute.parent_path() != real_folder) continue;
            EXPECT_TRUE(path.starts_with(folder) && path.find(SEPARATOR, folder.size()) == std::string::npos)
                << form.name << ": " << path << " is not spelled below " << prefix;
            std::string message = d["message"];
            for (const auto& entry : sfs::directory_iterator(module() / sub)) {
                const std::string written = folder + entry.path().filename().string() + ":";
                for (std::size_t at = 0; (at = message.find(written, at)) != std::string::npos;) {
                    if (at > 0 && message[at - 1] != ' ' && message[at - 1] != '(') {
                        ++at;
                        continue;
                    }
                    const std::string as = "<s>/" + entry.path().filename().string() + ":";
                    message.replace(at, written.size(), as);
                    at += as.size();
                }
            }
            out.push_back("<s>/" + absolute.filename().string() + ":" + std::to_string(d["line"].get<int>()) + ":" +
                          std::to_string(d["column"].get<int>()) + ": " + d["code"].get<std::string>() + " " +
                          message);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    test::TempTree tree_;
};

TEST(SubfolderForms, XmlFindingsOfASubfolderInEveryForm) {
    Project project;
    int reference_exit = 0;
    const auto all = forms("views");
    auto reference = project.findings(all.front(), "views", reference_exit);
    EXPECT_EQ(reference_exit, 1);
    EXPECT_TRUE(has(reference, "<s>/views.xml:", "XML003"));
    EXPECT_TRUE(has(reference, "<s>/templates.xml:", "XML003"));
    EXPECT_TRUE(has(reference, "<s>/templates.xml:", "OWL001"));
    EXPECT_TRUE(has(reference, "<s>/views.xml:", "ODOO005"));
    EXPECT_TRUE(has(reference, "<s>/views.xml:", "ODOO008"));
    EXPECT_TRUE(std::any_of(reference.begin(), reference.end(), [](const std::string& f) {
        return f.find(": XML005 ") != std::string::npos && f.find("(also at <s>/views.xml:") != std::string::npos;
    })) << testing::PrintToString(reference);
    for (const auto& form : all) {
        int exit_code = 0;
        EXPECT_EQ(project.findings(form, "views", exit_code), reference) << form.name;
        EXPECT_EQ(exit_code, reference_exit) << form.name;
    }
}

// The upgrade report counts the subfolder's changes under its module
// however the subfolder is named.
TEST(SubfolderForms, UpgradeCheckOfASubfolderInEveryForm) {
    Project project;
    std::optional<json> reference;
    for (const auto& form : forms("views")) {
        auto argv = project.argv(form, "views");
        argv[1] = "upgrade-check";
        argv.insert(argv.begin() + 2, {"--target", "18.0"});
        auto result = test::run_process(argv, {std::string(), (project.module() / form.cwd).lexically_normal()});
        auto report = json::parse(result.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << form.name << ": " << result.out << result.err;
        ASSERT_EQ(report["modules"].size(), 1u) << form.name << ": " << result.out;
        json counts = {{"changes", report["changes"]}, {"name", report["modules"][0]["name"]}};
        if (!reference) {
            reference = counts;
            EXPECT_EQ(counts["changes"], 2) << result.out;  // the view's U1801 and the version bump
        }
        EXPECT_EQ(counts, *reference) << form.name;
    }
}

// Python findings of the per-file pass and module findings on the same
// file read as one file's.
TEST(SubfolderForms, PythonAndModuleFindingsOfASubfolderInEveryForm) {
    Project project;
    int reference_exit = 0;
    const auto all = forms("models");
    auto reference = project.findings(all.front(), "models", reference_exit);
    EXPECT_TRUE(has(reference, "<s>/partner.py:", "W8113"));    // per file
    EXPECT_TRUE(has(reference, "<s>/partner.py:", "ODOO006"));  // module pass
    EXPECT_FALSE(has(reference, "<s>/ignored.py:", "W8113"));   // rooted per-file ignore
    for (const auto& form : all) {
        int exit_code = 0;
        EXPECT_EQ(project.findings(form, "models", exit_code), reference) << form.name;
        EXPECT_EQ(exit_code, reference_exit) << form.name;
    }
}

// A catalogue is judged against its module's template and fixed with its
// module's name however its folder is named.
TEST(SubfolderForms, CataloguesOfASubfolderInEveryForm) {
    const auto all = forms("i18n");
    std::vector<std::string> reference;
    std::string fixed_po, fixed_pot;
    for (const auto& form : all) {
        Project project;
        int exit_code = 0;
        auto findings = project.findings(form, "i18n", exit_code);
        if (reference.empty()) {
            reference = findings;
            EXPECT_TRUE(has(reference, "<s>/fr.po:", "PO101")) << testing::PrintToString(reference);
            EXPECT_TRUE(has(reference, "<s>/fr.po:", "PO002")) << testing::PrintToString(reference);
        }
        EXPECT_EQ(findings, reference) << form.name;
        auto argv = project.argv(form, "i18n");
        argv.insert(argv.begin() + 2, {"--fix", "--unsafe-fixes"});
        auto result = test::run_process(argv, {std::string(), (project.module() / form.cwd).lexically_normal()});
        EXPECT_TRUE(result.error.empty()) << result.error;
        const std::string po = read_text(project.module() / "i18n" / "fr.po");
        const std::string pot = read_text(project.module() / "i18n" / "m.pot");
        if (fixed_po.empty()) {
            fixed_po = po;
            fixed_pot = pot;
            EXPECT_EQ(po.find("module: i18n"), std::string::npos) << po;
        }
        EXPECT_EQ(po, fixed_po) << form.name;
        EXPECT_EQ(pot, fixed_pot) << form.name;
    }
}

// A module of a manifest and XML alone installs since 14.0: its XML files
// are checked however it is named; before 14.0 it does not load.
TEST(SubfolderForms, DataOnlyModuleGetsItsXmlChecks) {
    test::TempTree tree;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<odoo>\n"
        "    <record id=\"a\" model=\"ir.ui.view\"><field name=\"name\">x</field></record>\n"
        "    <record id=\"a\" model=\"ir.ui.view\"><field name=\"name\">y</field></record>\n</odoo>\n";
    for (const char* version : {"17.0.1.0.0", "14.0.1.0.0", "13.0.1.0.0"}) {
        tree.write("addons/dm/__manifest__.py", std::string("{\n    \"name\": \"Data\",\n    \"version\": \"") + version +
                                                    "\",\n    \"license\": \"LGPL-3\",\n    \"data\": [\"views/v.xml\"],\n}\n");
        tree.write("addons/dm/views/v.xml", xml);
        const bool loads = std::string(version) != "13.0.1.0.0";
        struct Place {
            const char* cwd;
            const char* path;
        };
        for (const Place& place : {Place{"addons", "dm"}, Place{"addons/dm", "."}, Place{"addons/dm", "views"},
                                   Place{"addons/dm/views", "."}, Place{"addons/dm/views", "v.xml"}}) {
            auto result = test::run_process({VESK_BIN, "check", "--output-format", "json", place.path},
                                            {std::string(), tree / place.cwd});
            auto parsed = json::parse(result.out, nullptr, false);
            ASSERT_TRUE(parsed.is_array()) << "exit " << result.exit_code << " " << result.error << "\n"
                                           << result.out << result.err;
            std::vector<std::string> codes;
            for (const auto& d : parsed) codes.push_back(d["code"]);
            auto count = [&](const char* code) { return std::count(codes.begin(), codes.end(), code); };
            const std::string where = std::string(version) + " " + place.cwd + " " + place.path;
            EXPECT_EQ(count("XML003"), loads ? 1 : 0) << where;
            EXPECT_EQ(count("XML005"), loads ? 1 : 0) << where;
            // MOD001 is raised on the manifest, which the run reports only
            // when it names the module itself.
            const bool whole = std::string(place.path) == "dm" ||
                               (std::string(place.path) == "." && std::string(place.cwd) == "addons/dm");
            EXPECT_EQ(count("MOD001"), whole && !loads ? 1 : 0) << where;
        }
    }
    // A module with Python code but no `__init__.py` still does not load.
    tree.write("addons/dm/__manifest__.py", "{\n    \"name\": \"Data\",\n    \"version\": \"17.0.1.0.0\",\n"
                                            "    \"license\": \"LGPL-3\",\n    \"data\": [\"views/v.xml\"],\n}\n");
    tree.write("addons/dm/models/x.py", "x = 1\n");
    auto result = test::run_process({VESK_BIN, "check", "--output-format", "json", "dm"}, {std::string(), tree / "addons"});
    EXPECT_NE(result.out.find("\"MOD001\""), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\"XML005\""), std::string::npos) << result.out;
}

}  // namespace
}  // namespace subfolder_forms_test
}  // namespace vesk
