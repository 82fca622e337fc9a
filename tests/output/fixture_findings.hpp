/*
 * Builds registry-backed diagnostics for the output tests and the SARIF sample writer, so that all
 * of them render one fixed list.
 */
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/registry.hpp"

namespace vesk {

// A diagnostic of a registry rule.
inline Diagnostic finding(std::string path, std::string_view code, std::string message, std::uint64_t line,
                         std::uint64_t column, std::optional<Fix> fix = std::nullopt) {
    // Code and name both come from the registry entry, so they cannot disagree; a diagnostic with
    // an unregistered code has to be built directly.
    const auto& rule = rule_by_code(code);
    return Diagnostic{std::move(path), std::string(rule.code), std::string(rule.name), std::move(message),
                      std::move(fix), line, column};
}

// One list as the lint driver hands it over, with awkward paths and messages.
inline std::vector<Diagnostic> fixture_findings() {
    const std::string win = ".\\addons\\sale_ext\\models\\sale.py";
    // The two `F8101` entries differ only in their line, 4 and 9, so a fingerprint without the
    // line must still tell them apart. Other entries carry quotes, percent signs, line breaks,
    // control characters and non-ASCII text. A new entry changes the golden files and the count of
    // 7 in `GitlabReportShape`.
    return {
        finding(win, "E0001", "Cannot parse: expected ':' or \",\", got \"é\" (100% sure)\nnext: line", 3, 5),
        finding(win, "W8103", "Field `name` translates «Nom, prénom»: use `translate=True`", 10, 1,
             Fix{"Add `translate=True`", {Edit{"translate=True", std::nullopt, 120, 120}}, true}),
        finding("./addons/sale_ext/__manifest__.py", "C8101", "None of the required authors is in `author`: \"ACME\"", 1,
             1, Fix{"Remove the author", {}, false}),
        finding("addons/sale_ext/views/views.xml", "F8101", "File `data/missing.xml` does not exist", 4, 9),
        finding("addons/sale_ext/views/views.xml", "F8101", "File `data/missing.xml` does not exist", 9, 9),
        finding("addons/sale_ext/views/views.xml", "ODOO001", "Module `mail` is used but not in `depends`\t(tab)\x1f", 12,
             3),
        finding("C:\\src\\addons\\sale_ext\\static\\src\\app.js", "U1901", "Use `this.env` — 50%% done\r\n", 7, 2),
    };
}

}  // namespace vesk
