// Built-in values of the rule options, used when a rule's table or key is
// not configured.
#include "settings/config.hpp"

namespace vesk {

namespace {

// Returns a reference either into the configured record or to the fallback, not a copy, so the
// fallback must outlive the result; the callers below pass namespace-scope constants. The test is
// for presence, not content: without a record, or with a record whose key is absent, the fallback
// comes back, while a configured empty list comes back empty and so switches the built-in values
// off. A configured list replaces the built-in one; the two are not merged.
template <class R>
const StringList& list_or(const std::optional<R>& record, std::optional<StringList> R::*member,
                          const StringList& fallback) {
    if (record && (*record).*member) return *((*record).*member);
    return fallback;
}

// These constants are built at start-up, so the accessors below must not be called from the
// initialiser of a global object in another translation unit. After that, references to them hold
// until the program ends.
const StringList DEFAULT_AUTHORS{"Odoo Community Association (OCA)"};
const StringList REQUIRED_KEYS{"license"};
const StringList REQUIRED_KEYS_APP{"currency", "images", "license", "support"};
const StringList DEPRECATED_KEYS{"description"};
const StringList SUPERFLUOUS_KEYS{"active", "installable"};
const StringList LICENSES{"AGPL-3",
                          "GPL-2 or any later version",
                          "GPL-2",
                          "GPL-3 or any later version",
                          "GPL-3",
                          "LGPL-3",
                          "OEEL-1",
                          "Other OSI approved licence",
                          "Other proprietary"};
const StringList DEVELOPMENT_STATUSES{"Alpha", "Beta", "Mature", "Production/Stable"};
// Shared by the options that have no built-in entries, so that their accessors can still return a
// reference.
const StringList NONE;
const StringList APP_CATEGORIES{"Accounting", "Discuss",   "Document Management", "eCommerce",    "Extra Tools",
                                "Human Resources", "Industries", "Localization", "Manufacturing", "Marketing",
                                "Point of Sale", "Productivity", "Project", "Purchases", "Sales",
                                "Tutorial", "Warehouse", "Website"};
const StringList APP_FILES{"static/description/index.html"};
const StringList ODOO_VERSIONS{"4.2",  "5.0",  "6.0",  "6.1",  "7.0",  "8.0",  "9.0",  "10.0", "11.0",
                               "12.0", "13.0", "14.0", "15.0", "16.0", "17.0", "18.0", "19.0", "20.0"};
// A raw string, so the backslashes stay in the pattern. The parentheses keep whatever replaces the
// placeholder in one group: with "16.0|17.0" put there, the three number parts are needed after
// either version, as in "17.0.1.2.3".
const std::string VERSION_FORMAT = R"(({valid_odoo_versions})\.\d+\.\d+\.\d+$)";
const std::string README_TEMPLATE = "https://github.com/OCA/maintainer-tools/blob/master/template/module/README.rst";
const StringList SUPER_METHODS{"copy",  "create",   "default_get",   "read",   "setUp",
                               "setUpClass", "tearDown", "tearDownClass", "unlink", "write"};
const StringList MISSING_RETURN_IGNORED{"__init__", "_register_hook", "setUp", "setUpClass", "tearDown", "tearDownClass"};
const StringList TIMEOUT_CALLABLES{"ftplib.FTP",
                                   "http.client.HTTPConnection",
                                   "http.client.HTTPSConnection",
                                   "odoo.addons.iap.models.iap.jsonrpc",
                                   "requests.delete",
                                   "requests.get",
                                   "requests.head",
                                   "requests.options",
                                   "requests.patch",
                                   "requests.post",
                                   "requests.put",
                                   "requests.request",
                                   "serial.Serial",
                                   "smtplib.SMTP",
                                   "suds.client.Client",
                                   "urllib.request.urlopen"};
const StringList DEPRECATED_ATTRIBUTES{"_columns", "_defaults", "length"};
const StringList CURSOR_EXPRESSIONS{"cr", "self._cr", "self.cr", "self.env.cr"};
const std::map<std::string, std::string> RENAMED_PARAMETERS{{"digits_compute", "digits"}, {"select", "index"}};
const std::map<std::string, StringList> DEPRECATED_METHODS{{"16.0", {"fields_view_get"}}};
const StringList UNWANTED_EXTENSIONS{"rpm", "deb", "apk", "msi",  "exe",    "dll", "dmg", "iso", "jar",
                                     "zip", "tar", "gz",  "tgz",  "bz2",    "xz",  "7z",  "rar", "dump",
                                     "sql", "backup", "mp4", "mov", "avi", "mkv", "webm"};

}  // namespace

// Tries four sources in turn: the mapping entry named exactly like the module, the longest
// matching "prefix*" entry, the plain authors list, then the built-in default. A mapping without a
// match falls through to the authors. The result is returned by value, unlike in the other list
// accessors, so the caller may keep it after the configuration is gone.
StringList RulesConfig::manifest_required_author_authors(std::string_view module) const {
    const auto& config = manifest_required_author;
    if (config && config->mapping) {
        const auto& mapping = *config->mapping;
        // A module name ending in "*" skips the exact lookup, which could otherwise hit a wildcard
        // key as if it were a plain name. The empty name is tested first because back() needs at
        // least one character.
        if (module.empty() || module.back() != '*') {
            auto exact = mapping.find(std::string(module));
            if (exact != mapping.end()) return exact->second.into_vec();
        }
        const OneOrMany* best = nullptr;
        std::size_t best_len = 0;
        // The longest prefix wins whatever the order of the keys: for the module "sale_stock_x",
        // "sale*" matches with 4 characters and "sale_stock*" with 10, so the second is taken.
        for (const auto& [key, value] : mapping) {
            if (key.empty() || key.back() != '*') continue;
            // Drops the "*" without copying the key. The key "*" alone leaves an empty prefix,
            // which matches every module name, the empty one included.
            std::string_view prefix(key.data(), key.size() - 1);
            // The test of best lets "*" in: its length 0 is not greater than the starting best_len
            // of 0, so by length alone it would never be chosen. Two matching prefixes of equal
            // length are the same text, so ties need no rule.
            if (prefix.size() <= module.size() && module.compare(0, prefix.size(), prefix) == 0 &&
                (!best || prefix.size() > best_len)) {
                best = &value;
                best_len = prefix.size();
            }
        }
        if (best) return best->into_vec();
    }
    if (config && config->authors) return config->authors->into_vec();
    return DEFAULT_AUTHORS;
}

// The pointer to member picks the key inside the record, so accessors that share KeysConfig differ
// only in the record and the fallback they name.
const StringList& RulesConfig::manifest_required_key_keys() const {
    return list_or(manifest_required_key, &KeysConfig::keys, REQUIRED_KEYS);
}
const StringList& RulesConfig::manifest_required_key_app_keys() const {
    return list_or(manifest_required_key_app, &KeysConfig::keys, REQUIRED_KEYS_APP);
}
const StringList& RulesConfig::manifest_deprecated_key_keys() const {
    return list_or(manifest_deprecated_key, &KeysConfig::keys, DEPRECATED_KEYS);
}
const StringList& RulesConfig::manifest_superfluous_key_keys_values_true() const {
    return list_or(manifest_superfluous_key, &SuperfluousKeyConfig::keys_values_true, SUPERFLUOUS_KEYS);
}
const StringList& RulesConfig::license_allowed_allowed() const {
    return list_or(license_allowed, &AllowedConfig::allowed, LICENSES);
}
const StringList& RulesConfig::development_status_allowed_allowed() const {
    return list_or(development_status_allowed, &AllowedConfig::allowed, DEVELOPMENT_STATUSES);
}
const StringList& RulesConfig::category_allowed_allowed() const {
    return list_or(category_allowed, &AllowedConfig::allowed, NONE);
}
// Reads a record of its own: configuring category_allowed alone leaves this one on its built-in
// list, and the other way round.
const StringList& RulesConfig::category_allowed_app_allowed() const {
    return list_or(category_allowed_app, &AllowedConfig::allowed, APP_CATEGORIES);
}
const StringList& RulesConfig::no_search_all_bounded_models() const {
    return list_or(no_search_all, &NoSearchAllConfig::bounded_models, NONE);
}
const StringList& RulesConfig::missing_odoo_file_files() const {
    return list_or(missing_odoo_file, &FilesConfig::files, NONE);
}
const StringList& RulesConfig::missing_odoo_file_app_files() const {
    return list_or(missing_odoo_file_app, &FilesConfig::files, APP_FILES);
}
const StringList& RulesConfig::manifest_version_format_valid_odoo_versions() const {
    return list_or(manifest_version_format, &VersionFormatConfig::valid_odoo_versions, ODOO_VERSIONS);
}
// list_or takes only StringList members, so its two-step test is written out here. The record has
// to be tested before its key, as reading through an empty optional is undefined. A configured
// empty string counts as present.
const std::string& RulesConfig::manifest_version_format_format() const {
    if (manifest_version_format && manifest_version_format->format) return *manifest_version_format->format;
    return VERSION_FORMAT;
}
const std::string& RulesConfig::missing_readme_template_url() const {
    if (missing_readme && missing_readme->template_url) return *missing_readme->template_url;
    return README_TEMPLATE;
}
const StringList& RulesConfig::method_required_super_methods() const {
    return list_or(method_required_super, &MethodsConfig::methods, SUPER_METHODS);
}
const StringList& RulesConfig::prohibited_method_override_methods() const {
    return list_or(prohibited_method_override, &MethodsConfig::methods, NONE);
}
const StringList& RulesConfig::missing_return_ignore_methods() const {
    return list_or(missing_return, &IgnoreMethodsConfig::ignore_methods, MISSING_RETURN_IGNORED);
}
const StringList& RulesConfig::external_request_timeout_methods() const {
    return list_or(external_request_timeout, &MethodsConfig::methods, TIMEOUT_CALLABLES);
}
const StringList& RulesConfig::attribute_deprecated_attributes() const {
    return list_or(attribute_deprecated, &AttributesConfig::attributes, DEPRECATED_ATTRIBUTES);
}
const StringList& RulesConfig::invalid_commit_cursor_expr() const {
    return list_or(invalid_commit, &CursorConfig::cursor_expr, CURSOR_EXPRESSIONS);
}
// A configured map replaces the built-in one whole: once parameters is set, "select" maps to
// "index" only if the configuration says so again.
const std::map<std::string, std::string>& RulesConfig::renamed_field_parameter_parameters() const {
    if (renamed_field_parameter && renamed_field_parameter->parameters) return *renamed_field_parameter->parameters;
    return RENAMED_PARAMETERS;
}
const std::map<std::string, StringList>& RulesConfig::deprecated_odoo_model_method_methods() const {
    if (deprecated_odoo_model_method && deprecated_odoo_model_method->methods)
        return *deprecated_odoo_model_method->methods;
    return DEPRECATED_METHODS;
}
// Configured extensions are returned as written, with no change of case and no dot removed; the
// built-in ones are lower case and have no leading dot.
const StringList& RulesConfig::module_unwanted_file_extensions() const {
    return list_or(module_unwanted_file, &ExtensionsConfig::extensions, UNWANTED_EXTENSIONS);
}
// Counted in KiB, so the default of 1024 is 1 MiB, or 1,048,576 bytes. A configured 0 is returned
// as 0, since the optional is tested for presence, not for its value.
std::uint64_t RulesConfig::module_large_file_max_kib() const {
    if (module_large_file && module_large_file->max_kib) return *module_large_file->max_kib;
    return 1024;
}
const StringList& RulesConfig::view_field_restricted_comodel_models() const {
    return list_or(view_field_restricted_comodel, &RestrictedModelsConfig::models, NONE);
}
// There is no built-in value here, so null tells the caller that nothing is configured. Otherwise
// the pointer leads into this object and holds only while the configured value is neither changed
// nor destroyed.
const std::string* RulesConfig::manifest_website_website() const {
    if (manifest_website && manifest_website->website) return &*manifest_website->website;
    return nullptr;
}

}  // namespace vesk
