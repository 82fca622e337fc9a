/*
 * Renders a list of diagnostics as pretty-printed JSON, GitHub workflow annotations or GitLab Code
 * Quality issues. Each renderer walks the list once in the order given and keeps no state between
 * calls. A severity comes from the rule code alone, through is_error_code for GitHub and
 * gitlab_severity for GitLab, which use different tests.
 */
#include "output/formats.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "output/text.hpp"
#include "output/json.hpp"

namespace vesk {

// A lone "E" or "F" counts too, as there is no character left to fail; "E81x" does not.
bool is_error_code(std::string_view code) {
    if (code.empty() || (code.front() != 'E' && code.front() != 'F')) return false;
    for (char c : code.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

nlohmann::ordered_json json_record(const Diagnostic& d) {
    nlohmann::ordered_json record;
    record["file_path"] = d.path;
    record["line"] = d.line;
    record["column"] = d.column;
    record["code"] = d.code;
    record["name"] = d.name;
    record["message"] = d.message;
    if (d.fix) {
        nlohmann::ordered_json fix;
        fix["applicability"] = d.fix->safe ? "safe" : "unsafe";
        fix["title"] = d.fix->title;
        if (d.fix->withheld) fix["withheld"] = *d.fix->withheld;  // why `--fix` would not make it
        record["fix"] = std::move(fix);
    }
    return record;
}

std::string render_json(std::span<const Diagnostic> diagnostics) {
    auto records = nlohmann::ordered_json::array();
    for (const auto& d : diagnostics) records.push_back(json_record(d));
    return json::pretty(records);
}

// Works in one pass, so the "%" of an inserted escape is not escaped again; a text already holding
// "%0A" comes out with "%250A".
std::string escape_data(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '%': out += "%25"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

std::string escape_property(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // escape_data has to come first: run after this loop, it would turn "%3A" into "%253A".
    for (char c : escape_data(text)) {
        switch (c) {
            case ':': out += "%3A"; break;
            case ',': out += "%2C"; break;
            default: out += c;
        }
    }
    return out;
}

std::string github_annotation(const Diagnostic& d) {
    return fmt::format("::{} file={},line={},col={},title={}::{}\n", is_error_code(d.code) ? "error" : "warning",
                       escape_property(d.path), d.line, d.column,
                       escape_property(fmt::format("{} ({})", d.code, d.name)), escape_data(d.message));
}

std::string render_github(std::span<const Diagnostic> diagnostics) {
    std::string out;
    for (const auto& d : diagnostics) out += github_annotation(d);
    return out;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // unsigned char keeps bytes above 0x7F from being sign-extended into the high bits; the
    // product wraps modulo 2^64, as FNV-1a intends.
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Looks at the prefix only, so "E81x" is major here although is_error_code refuses it.
std::string_view gitlab_severity(std::string_view code) {
    if (code.starts_with('E')) return "major";
    if (code.starts_with('F')) return "critical";
    if (code.starts_with('W')) return "minor";
    if (code.starts_with("ODOO")) return "minor";
    return "info";
}

nlohmann::json gitlab_issues(std::span<const Diagnostic> diagnostics) {
    auto issues = nlohmann::json::array();
    // Occurrences of one code, path and message, so that identical findings
    // get distinct fingerprints that do not depend on their line.
    std::unordered_map<std::string, std::uint64_t> occurrences;
    for (const auto& d : diagnostics) {
        std::string path = display_path(d.path);
        // The NULs keep the parts apart, so that "ab" with "c" and "a" with "bc" give different
        // keys.
        std::string key = d.code;
        key += '\0';
        key += path;
        key += '\0';
        key += d.message;
        // Counts from 1: the second of two identical findings hashes the same key with "2" instead
        // of "1".
        std::uint64_t n = ++occurrences[key];
        std::string input = key;
        input += '\0';
        input += std::to_string(n);
        issues.push_back({
            {"check_name", d.code},
            {"description", fmt::format("{} ({})", d.message, d.name)},
            {"fingerprint", fmt::format("{:016x}", fnv1a_64(input))},
            {"location", {{"lines", {{"begin", d.line}}}, {"path", std::move(path)}}},
            {"severity", gitlab_severity(d.code)},
        });
    }
    return issues;
}

std::string render_gitlab(std::span<const Diagnostic> diagnostics) { return json::pretty(gitlab_issues(diagnostics)); }

}  // namespace vesk
