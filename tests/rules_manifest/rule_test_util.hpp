/*
 * Runs one manifest rule against a real module folder in a temporary directory and hands back its
 * diagnostics. ManifestCase turns the TOML text into settings and writes the manifest when it is
 * built; files and folders that a rule should find must be added before run, which parses the
 * manifest text and calls the check. The free functions then take the result further: apply_fix
 * gives the corrected text and messages the bare message list.
 */
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "checker/contexts.hpp"
#include "support/temp_tree.hpp"
#include "manifest/manifest.hpp"
#include "settings/config.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace vesk::testing {

using TempDir = vesk::test::TempTree;

inline Settings settings_from(std::string_view toml) {
    Settings s;
    if (toml.empty()) return s;
    auto parsed = parse_vesk_config(toml);
    if (auto* err = std::get_if<std::string>(&parsed)) {
        // A bad configuration fails the test but does not stop it: the case goes on with default
        // settings, so later mismatches may just follow from this one.
        ADD_FAILURE() << "bad test configuration: " << *err;
        return s;
    }
    s.config = std::get<VeskConfig>(parsed);
    return s;
}

// One module folder `<tmp>/<name>` with its manifest, for the manifest rules.
class ManifestCase {
public:
    explicit ManifestCase(std::string source, std::string name = "my_module", std::string_view toml = {})
        : name_(std::move(name)), source_(std::move(source)), settings_(settings_from(toml)) {
        // Uses the member name_, since the parameter name has been moved from by now.
        dir_ = tmp_.mkdir(name_);
        manifest_path_ = tmp_.write(name_ + "/__manifest__.py", source_);
    }

    std::filesystem::path write(std::string_view rel, std::string_view text) const {
        return tmp_.write(name_ + "/" + std::string(rel), text);
    }
    std::filesystem::path mkdir(std::string_view rel) const { return tmp_.mkdir(name_ + "/" + std::string(rel)); }
    const std::filesystem::path& dir() const { return dir_; }
    const TempDir& tmp() const { return tmp_; }
    Settings& settings() { return settings_; }
    const std::string& source() const { return source_; }

    std::vector<Diagnostic> run(ManifestCheck check) {
        auto manifest = Manifest::parse(source_);
        if (!manifest) {
            ADD_FAILURE() << "manifest does not parse: " << source_;
            return {};
        }
        module_.name = name_;
        module_.dir = dir_;
        module_.manifest_path = manifest_path_;
        // The module and the rule context below share this one parsed manifest, so a check sees
        // the same values through either.
        module_.manifest = std::make_shared<const Manifest>(*manifest);
        std::string path = manifest_path_.string();
        LineTable lines(source_);
        Checker checker(path, source_, lines);
        ManifestRuleContext ctx{path, source_, *module_.manifest, module_, settings_};
        check(ctx, checker);
        return checker.diagnostics;
    }

private:
    TempDir tmp_;
    std::string name_;
    std::string source_;
    Settings settings_;
    std::filesystem::path dir_;
    std::filesystem::path manifest_path_;
    Module module_;
};

// The text after a fix's edits.
inline std::string apply_fix(std::string text, const Fix& fix) {
    auto edits = fix.edits;
    // Edits are applied from the back, because a replacement shifts the text behind it. With edits
    // at 2 and 10, doing 10 first leaves offset 2 valid. Overlapping edits would break this.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    for (const auto& e : edits) text.replace(e.start, e.end - e.start, e.new_text);
    return text;
}

inline std::vector<std::string> messages(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.message);
    return out;
}

}  // namespace vesk::testing
