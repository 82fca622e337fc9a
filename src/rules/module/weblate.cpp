// MOD006 weblate-component-too-long.
#include <algorithm>
#include <system_error>

#include "checker/checker.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "rules/module/module_rules.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace sfs = std::filesystem;

namespace {

// The limit is inclusive: a component of 90 characters passes and one of 91 is reported.
constexpr std::size_t COMPONENT_LIMIT = 90;

std::string_view trim(std::string_view s) { return unicode::trim_whitespace(s); }

// The configuration file of the git repository that holds the folder.
std::optional<sfs::path> git_config_file(const sfs::path& module_dir) {
    // Resolving symlinks first makes the upward search start from the real folder, so a module
    // linked into another directory is attributed to the repository that holds its files. A path
    // that cannot be resolved gives no repository.
    std::error_code ec;
    sfs::path folder = sfs::canonical(io_path(module_dir), ec);
    if (ec) return std::nullopt;
    for (;;) {
        sfs::path dot_git = folder / ".git";
        std::error_code type_ec;
        auto status = sfs::status(dot_git, type_ec);
        if (!type_ec && sfs::is_directory(status)) return dot_git / "config";
        // Linked worktrees and submodules have a `.git` file holding `gitdir: <path>` instead of a
        // folder. Once such a file is found the search ends here, even when it cannot be read or
        // parsed.
        if (!type_ec && sfs::is_regular_file(status)) {
            auto text = fs::read_file(dot_git);
            if (!text) return std::nullopt;
            std::string_view t = trim(*text);
            if (!t.starts_with("gitdir:")) return std::nullopt;
            // Joining with an absolute path replaces the left side, so both relative and absolute
            // `gitdir:` values work.
            sfs::path git_dir = folder / sfs::path(std::string(trim(t.substr(7))));
            sfs::path common = git_dir;
            // A linked worktree shares the main repository's config, and `commondir` says where
            // that is: `.git/worktrees/x` with `../..` leads to `.git/config`. Without that file
            // the git folder's own config is used.
            if (auto c = fs::read_file(git_dir / "commondir")) common = git_dir / sfs::path(std::string(trim(*c)));
            return common / "config";
        }
        // The parent of the filesystem root is the root itself, so the second test is what ends
        // the loop there.
        if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
        folder = folder.parent_path();
    }
}

std::string repository_name(const sfs::path& module_dir) {
    auto config = git_config_file(module_dir);
    if (!config) return {};
    auto text = fs::read_file(*config);
    if (!text || !unicode::is_valid_utf8(*text)) return {};
    std::vector<std::pair<std::string, std::string>> remotes;
    std::optional<std::string> current;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Any section header ends the current remote, so a `url` key in a later section of
            // another kind is not taken for a remote's.
            current.reset();
            // The 11 is the 9 characters before the remote's name plus the 2 after it: `[remote
            // "origin"]` has 17, leaving 6 for `origin`. The size test also keeps the subtraction
            // from wrapping on the 10 characters of `[remote "]`.
            if (line.size() >= 11 && line.starts_with("[remote \"") && line.ends_with("\"]"))
                current = std::string(line.substr(9, line.size() - 11));
            continue;
        }
        if (current && line.starts_with("url")) {
            std::string_view after = line.substr(3);
            std::size_t p = 0;
            while (p < after.size()) {
                std::size_t q = p;
                if (!unicode::is_whitespace(unicode::decode(after, q))) break;
                p = q;
            }
            after = after.substr(p);
            // Requiring `=` right after the skipped whitespace rejects longer keys that merely
            // begin with `url`.
            if (after.starts_with('=')) remotes.emplace_back(*current, std::string(trim(after.substr(1))));
        }
    }
    if (remotes.empty()) return {};
    // Sorting by remote name, then URL, makes the choice independent of the order in the file:
    // `origin` wins over `upstream`.
    std::sort(remotes.begin(), remotes.end());
    std::string url = remotes.front().second;
    while (!url.empty() && url.back() == '/') url.pop_back();
    // The colon covers the scp-like form without a slash: `git@host:addons.git` gives
    // `addons.git`, then `addons`.
    auto cut = url.find_last_of("/:");
    std::string name = cut == std::string::npos ? url : url.substr(cut + 1);
    if (name.size() > 3 && name.ends_with(".git")) name.resize(name.size() - 4);
    return name;
}

}  // namespace

void check_weblate_component_too_long(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("MOD006");
    if (!ctx.module.is_installable()) return;
    // Without a repository name the component still begins with the six characters `-00.0-`, so a
    // module name of up to 84 characters passes.
    std::string component = repository_name(ctx.module.dir) + "-00.0-" + ctx.module.name;
    std::size_t size = unicode::char_count(component);
    if (size <= COMPONENT_LIMIT) return;
    report_line(out, rule, ctx.module.manifest_path, 1,
                "Repo Name + Odoo version + Module name is too long for weblate component: '" + component + "' size " +
                    std::to_string(size) + " is longer than " + std::to_string(COMPONENT_LIMIT) + " characters");
}

}  // namespace vesk
