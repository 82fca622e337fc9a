// One fixture project checked through every way of naming its module: the
// findings must be the same, only the display form of the paths differing,
// and always in the form the user gave.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"
#include "findings.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;
using nlohmann::json;

const sfs::path FIXTURE = sfs::path(VESK_TEST_DIR) / "fixture";

// One way of naming the module addons/m of the fixture project.
struct Form {
    std::string name;
    std::string cwd;                    // relative to the scratch folder
    std::vector<std::string> paths;     // as typed; "@files" stands for the pre-commit file list
    std::optional<std::string> config;  // --config as typed; "@abs" is the absolute vesk.toml
    std::string shown;                  // the module folder as findings must show it; "@abs": absolute
    bool whole_project = false;         // the other modules' findings are left out of the comparison
};

const std::vector<Form>& forms() {
    // A folder the walk finds is joined in the platform's separator.
    static const std::string walked = (sfs::path(".") / "addons" / "m").string();
    static const std::vector<Form> all = {
        {"bare name", "proj/addons", {"m"}, std::nullopt, "m"},
        {"dot slash", "proj/addons", {"./m"}, std::nullopt, "./m"},
        {"absolute", "proj/addons", {"@abs"}, std::nullopt, "@abs"},
        {"pre-commit file list", "proj", {"@files"}, std::nullopt, "addons/m"},
        {"from the parent", "proj", {"addons/m"}, std::nullopt, "addons/m"},
        {"from inside the module", "proj/addons/m", {"."}, std::nullopt, "."},
        {"from inside a subfolder", "proj/addons/m/views", {".."}, std::nullopt, ".."},
        {"config bare", "proj", {"addons/m"}, "vesk.toml", "addons/m"},
        {"config relative", "proj/addons", {"m"}, "../vesk.toml", "m"},
        {"config absolute", "proj/addons/m", {"."}, "@abs", "."},
        {"through a symlinked folder", "", {"link/addons/m"}, std::nullopt, "link/addons/m"},
        {"the whole project", "proj", {"."}, std::nullopt, walked, true},
        {"the whole project, config bare", "proj", {"."}, "vesk.toml", walked, true},
#ifdef _WIN32
        {"backslashes", "proj", {"addons\\m"}, std::nullopt, "addons\\m"},
        {"dot backslash", "proj/addons", {".\\m"}, std::nullopt, ".\\m"},
        {"backslashes, config backslashed", "proj/addons", {"m"}, "..\\vesk.toml", "m"},
#endif
    };
    return all;
}

// The fixture copied into a scratch folder, with a link to it beside.
class Project {
public:
    Project() {
        sfs::copy(FIXTURE, tree_.root() / "proj", sfs::copy_options::recursive);
        std::error_code ec;  // some systems (Wine) make no links
        sfs::create_directory_symlink(tree_.root() / "proj", tree_.root() / "link", ec);
        links_ = !ec;
        for (auto it = sfs::recursive_directory_iterator(module()); it != sfs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) files_.push_back(it->path().lexically_relative(module()).generic_string());
        std::sort(files_.begin(), files_.end());
        // Longest first, so that a name never replaces part of a longer one.
        std::stable_sort(files_.begin(), files_.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }

    sfs::path root() const { return tree_.root(); }

    // Whether the form can be tried here.
    bool can_try(const Form& form) const { return links_ || !form.paths.front().starts_with("link/"); }
    sfs::path module() const { return tree_ / "proj/addons/m"; }

    // In the platform's separator alone, however the form was typed.
    std::string shown(const Form& form) const {
        std::string out = form.shown == "@abs" ? module().string() : form.shown;
        std::replace(out.begin(), out.end(), '/', SEPARATOR);
        return out;
    }

    // The paths of one form as typed; `extensions` filters the pre-commit
    // file list as a hook's file types do.
    std::vector<std::string> paths(const Form& form, const std::set<std::string>& extensions) const {
        std::vector<std::string> out;
        for (const auto& p : form.paths) {
            if (p == "@abs") {
                out.push_back(module().string());
            } else if (p == "@files") {
                for (const auto& f : files_)
                    if (extensions.count(sfs::path(f).extension().string())) out.push_back("addons/m/" + f);
            } else {
                out.push_back(p);
            }
        }
        return out;
    }

    std::vector<std::string> argv(const Form& form, std::vector<std::string> command,
                                  const std::set<std::string>& extensions) const {
        command.insert(command.begin(), VESK_BIN);
        if (form.config) {
            command.push_back("--config");
            command.push_back(*form.config == "@abs" ? (tree_ / "proj/vesk.toml").string() : *form.config);
        }
        for (auto& p : paths(form, extensions)) command.push_back(std::move(p));
        return command;
    }

    test::ProcessResult run(const Form& form, const std::vector<std::string>& command,
                            const std::set<std::string>& extensions) const {
        auto result = test::run_process(argv(form, command, extensions), {std::string(), tree_.root() / form.cwd});
        EXPECT_TRUE(result.error.empty()) << result.error;
        return result;
    }

    // Whether `path` lies below the module folder as the form shows it (the
    // rest joined with "/" or the platform's separator).
    bool below(const Form& form, const std::string& path) const {
        const std::string prefix = shown(form);
        return path.size() > prefix.size() && path.starts_with(prefix) &&
               (path[prefix.size()] == '/' || path[prefix.size()] == SEPARATOR);
    }

    // A path as the form must show it, with the module folder replaced by
    // "<m>" and the rest written with "/"; a path in another form fails the test.
    std::string module_relative(const Form& form, const std::string& path) const {
        EXPECT_TRUE(below(form, path)) << form.name << ": " << path << " is not below " << shown(form);
        EXPECT_TRUE(SEPARATOR == '/' || path.find('/') == std::string::npos) << form.name << ": " << path;
        if (!below(form, path)) return path;
        std::string rest = path.substr(shown(form).size() + 1);
        std::replace(rest.begin(), rest.end(), SEPARATOR, '/');
        return "<m>/" + rest;
    }

    // A message with every path of a module file in the form's prefix
    // replaced by "<m>/...".
    std::string message(const Form& form, std::string text) const {
        for (const auto& f : files_) {
            std::string native = f;
            std::replace(native.begin(), native.end(), '/', SEPARATOR);
            const std::string written = shown(form) + SEPARATOR + native;
            for (std::size_t at = 0; (at = text.find(written, at)) != std::string::npos;) {
                text.replace(at, written.size(), "<m>/" + f);
                at += f.size() + 4;
            }
        }
        return text;
    }

private:
    static constexpr char SEPARATOR = static_cast<char>(sfs::path::preferred_separator);

    test::TempTree tree_;
    std::vector<std::string> files_;
    bool links_ = false;
};

const std::set<std::string> LINTED = {".py", ".xml", ".js", ".po", ".pot"};
const std::set<std::string> FORMATTED = {".xml", ".css", ".scss", ".less"};

std::vector<std::string> check_findings(const Project& project, const Form& form, int& exit_code) {
    std::vector<std::string> command{"check", "--output-format", "json"};
    if (form.paths.front() == "@files") command.push_back("--force-exclude");
    auto result = project.run(form, command, LINTED);
    exit_code = result.exit_code;
    std::vector<std::string> out;
    auto parsed = json::parse(result.out, nullptr, false);
    EXPECT_TRUE(parsed.is_array()) << form.name << ": " << result.out << result.err;
    if (!parsed.is_array()) return out;
    for (const auto& d : parsed) {
        if (form.whole_project && !project.below(form, d["file_path"])) continue;
        out.push_back(project.module_relative(form, d["file_path"]) + ":" + std::to_string(d["line"].get<int>()) +
                      ":" + std::to_string(d["column"].get<int>()) + ": " + d["code"].get<std::string>() + " " +
                      project.message(form, d["message"]));
    }
    return out;
}

TEST(PathForms, CheckGivesTheSameFindingsInEveryForm) {
    Project project;
    int reference_exit = 0;
    const Form& reference_form = forms()[1];
    auto reference = check_findings(project, reference_form, reference_exit);
    EXPECT_EQ(reference_exit, 1);

    // What the forms must all find, or not find.
    EXPECT_TRUE(has(reference, "<m>/static/src/xml/q.xml:", "XML003"));      // listed under qweb
    EXPECT_TRUE(has(reference, "<m>/views/templates.xml:", "XML003"));       // listed under assets
    EXPECT_TRUE(has(reference, "<m>/views/templates.xml:", "OWL001"));
    EXPECT_TRUE(has(reference, "<m>/views/views.xml:", "XML005"));
    EXPECT_TRUE(has(reference, "<m>/views/views.xml:", "ODOO005"));
    EXPECT_TRUE(has(reference, "<m>/models/partner.py:", "ODOO006"));
    EXPECT_TRUE(has(reference, "<m>/views/views.xml:", "ODOO008"));
    EXPECT_TRUE(has(reference, "<m>/models/partner.py:", "W8113"));
    EXPECT_TRUE(has(reference, "<m>/i18n/fr.po:", "PO101"));  // finds the module's m.pot
    EXPECT_FALSE(has(reference, "<m>/models/ignored.py:", "W8113"));  // rooted per-file ignore
    EXPECT_FALSE(has(reference, "<m>/excluded/", ""));                // rooted exclude
    EXPECT_FALSE(has(reference, "<m>/", "MOD002"));
    for (const auto& f : reference)  // the data entry that leaves the module is not read, only reported missing
        if (f.find("outside") != std::string::npos) EXPECT_TRUE(has({f}, "<m>/__manifest__.py:", "F8101")) << f;

    for (const auto& form : forms()) {
        if (!project.can_try(form)) continue;
        int exit_code = 0;
        auto findings = check_findings(project, form, exit_code);
        EXPECT_EQ(exit_code, reference_exit) << form.name;
        EXPECT_EQ(findings, reference) << form.name;
    }
}

// The upgrade report: module paths and findings in the form given.
std::string upgrade_report(const Project& project, const Form& form) {
    auto result = project.run(form, {"upgrade-check", "--target", "18.0", "--output-format", "json"}, LINTED);
    EXPECT_EQ(result.exit_code, 1) << form.name << ": " << result.err;
    auto report = json::parse(result.out, nullptr, false);
    EXPECT_TRUE(report.is_object()) << form.name << ": " << result.out << result.err;
    if (!report.is_object()) return "";
    if (form.whole_project) {
        json kept = json::array();
        for (auto& module : report["modules"])
            if (module["path"] == project.shown(form)) kept.push_back(module);
        report["modules"] = kept;
    }
    // The module's own counts are compared; the totals cover every module.
    for (const char* total : {"changes", "automatic", "review", "manual"}) report.erase(total);
    for (auto& module : report["modules"]) {
        EXPECT_EQ(module["path"], project.shown(form)) << form.name;
        module["path"] = "<m>";
        for (auto& v : module["violations"]) {
            v["file_path"] = project.module_relative(form, v["file_path"]);
            v["message"] = project.message(form, v["message"]);
        }
    }
    return report.dump(2);
}

TEST(PathForms, UpgradeCheckGivesTheSameReportInEveryForm) {
    Project project;
    const std::string reference = upgrade_report(project, forms()[1]);
    EXPECT_NE(reference.find("U1801"), std::string::npos) << reference;
    for (const auto& form : forms())
        if (project.can_try(form)) EXPECT_EQ(upgrade_report(project, form), reference) << form.name;
}

std::string format_check(const Project& project, const Form& form) {
    std::vector<std::string> command{"format", "--check"};
    if (form.paths.front() == "@files") command.push_back("--force-exclude");
    auto result = project.run(form, command, FORMATTED);
    EXPECT_EQ(result.exit_code, 1) << form.name << ": " << result.err;
    std::string out;
    const std::string would = "would format ";
    std::size_t start = 0;
    for (std::size_t end; (end = result.err.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = result.err.substr(start, end - start);
        if (line.starts_with(would)) line = would + project.module_relative(form, line.substr(would.size()));
        out += line + "\n";
    }
    return out;
}

TEST(PathForms, FormatCheckFindsTheSameFilesInEveryForm) {
    Project project;
    const std::string reference = format_check(project, forms()[1]);
    // The stylesheet only: the excluded XML file and the vendored one are left alone.
    EXPECT_EQ(reference, "would format <m>/static/src/css/style.css\nRun `vesk format` to format 1 file(s).\n");
    for (const auto& form : forms())
        if (project.can_try(form)) EXPECT_EQ(format_check(project, form), reference) << form.name;
}

// The MCP check tool with `paths`, served from the form's working folder.
std::vector<std::string> mcp_check(const Project& project, const Form& form) {
    // The tool has no force-exclude: an agent names the files it edited.
    auto typed = project.paths(form, LINTED);
    std::erase_if(typed, [](const std::string& p) { return p.find("/excluded/") != std::string::npos; });
    json call = {{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "check"}, {"arguments", {{"paths", typed}}}}}};
    auto result = test::run_process({VESK_BIN, "mcp"}, {call.dump() + "\n", project.root() / form.cwd});
    EXPECT_EQ(result.exit_code, 0) << form.name;
    auto reply = json::parse(result.out, nullptr, false);
    std::vector<std::string> out;
    if (!reply.is_object() || !reply.contains("result")) {
        ADD_FAILURE() << form.name << ": " << result.out;
        return out;
    }
    EXPECT_FALSE(reply["result"]["isError"].get<bool>()) << form.name;
    std::string text = reply["result"]["content"][0]["text"];
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos && end != start; start = end + 1) {
        std::string line = text.substr(start, end - start);
        auto colon = line.find(':', project.shown(form).size());  // past a drive's colon
        out.push_back(project.module_relative(form, line.substr(0, colon)) +
                      project.message(form, line.substr(colon)));
    }
    out.push_back(text.substr(start));
    return out;
}

TEST(PathForms, McpCheckGivesTheSameFindingsInEveryForm) {
    Project project;
    const auto reference = mcp_check(project, forms()[1]);
    EXPECT_GT(reference.size(), 10u);
    for (const auto& form : forms()) {
        if (form.config || form.whole_project || !project.can_try(form)) continue;  // the tool reads the configuration it finds
        if (form.paths.front().starts_with("..")) continue;  // the tools act only inside the server's folder
        EXPECT_EQ(mcp_check(project, form), reference) << form.name;
    }
}

// CI runners check out the project in folders of their own: the reports,
// fingerprints included, must not change with the folder.
TEST(PathForms, ReportsDoNotDependOnTheCheckoutFolder) {
    Project first, second;
    const Form form{"from the project root", "proj", {"addons"}, std::nullopt, "addons"};
    for (const char* format : {"gitlab", "sarif", "json"}) {
        auto a = first.run(form, {"check", "--output-format", format}, LINTED);
        auto b = second.run(form, {"check", "--output-format", format}, LINTED);
        EXPECT_EQ(a.exit_code, 1) << format;
        EXPECT_EQ(a.out, b.out) << format;
        EXPECT_EQ(a.out.find(first.root().string()), std::string::npos) << format;
    }
}

}  // namespace
}  // namespace vesk
