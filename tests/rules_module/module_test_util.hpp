/*
 * Builds a throwaway module on disk and runs a single module check against it. The constructor
 * writes the manifest, and by default an empty `__init__.py`, and fills a Module that points at
 * them. A test may then add files or change the settings, and has to do so before `run`, which
 * hands module, settings and cache to the check and returns what it reported.
 */
#pragma once
#include "../rules_manifest/rule_test_util.hpp"
#include "rules/module/module_rules.hpp"

namespace vesk::testing {

// A module folder `<tmp>/<name>` for the module rules.
class ModuleCase {
public:
    explicit ModuleCase(std::string manifest, std::string name = "my_module", std::string_view toml = {},
                        bool with_init = true)
        : name_(std::move(name)), settings_(settings_from(toml)) {
        dir_ = tmp_.mkdir(name_);
        manifest_path_ = tmp_.write(name_ + "/__manifest__.py", manifest);
        if (with_init) tmp_.write(name_ + "/__init__.py", "");
        module_.name = name_;
        module_.dir = dir_;
        module_.manifest_path = manifest_path_;
        // A manifest that does not parse leaves `module_.manifest` null instead of failing the
        // test, so checks can be tried on broken manifests too.
        if (auto m = Manifest::parse(manifest)) module_.manifest = std::make_shared<const Manifest>(std::move(*m));
    }

    std::filesystem::path write(std::string_view rel, std::string_view text) const {
        return tmp_.write(name_ + "/" + std::string(rel), text);
    }
    std::filesystem::path mkdir(std::string_view rel) const { return tmp_.mkdir(name_ + "/" + std::string(rel)); }
    const std::filesystem::path& dir() const { return dir_; }
    const TempDir& tmp() const { return tmp_; }
    Settings& settings() { return settings_; }
    SourceCache& cache() { return cache_; }
    const Module& module() const { return module_; }

    std::vector<Diagnostic> run(ModuleCheck check) {
        std::vector<Diagnostic> out;
        // The context is made anew for each run, while `cache_` lives as long as the case and is
        // shared by its runs.
        ModuleRuleContext ctx{module_, settings_, cache_};
        check(ctx, out);
        return out;
    }

private:
    TempDir tmp_;
    std::string name_;
    Settings settings_;
    SourceCache cache_;
    std::filesystem::path dir_;
    std::filesystem::path manifest_path_;
    Module module_;
};

}  // namespace vesk::testing
