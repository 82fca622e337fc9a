/*
 * Turns the XML entries of a module's manifest into one list of files, loads their texts and runs
 * the selected checks over that list as a whole. Collection comes first and touches no file
 * content; loading then makes one record per file, with either its text or the reason it has none.
 * The checks share a context that refers to these records and append to one result, which is
 * filtered last. The texts must therefore outlive the checks and the filter.
 */
#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "linter/lint.hpp"
#include "rules/module/module_rules.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"
#include "platform/text.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

// The order matters: a file listed under two keys keeps the section of the earlier one, so a path
// in both `data` and `demo` is checked once, as `data`.
constexpr std::string_view XML_KEYS[] = {"data", "demo", "demo_xml", "init_xml", "qweb", "test", "update_xml", "assets"};

struct Collected {
    sfs::path path;
    std::string relative;
    // A view of an entry of XML_KEYS, whose literals last for the whole program.
    std::string_view section;
};

// Why bytes are not UTF-8, in the decoder's words.
std::string utf8_failure(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length: 0xC3 means 2, 0xE2 means 3, 0xF0 means 4. A stray
        // continuation byte such as 0x80 gives 0, as it cannot start a character.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        if (len == 1) {
            ++i;
            continue;
        }
        // Counts the lead byte and the continuation bytes that follow it. For E2 82 at the end of
        // the text this stops at 2 of 3 and reports an incomplete sequence; for E2 28 it stops at
        // 1 and reports an invalid one.
        std::size_t valid = 1;
        while (valid < len && i + valid < bytes.size() && unicode::is_continuation(static_cast<unsigned char>(bytes[i + valid])))
            ++valid;
        if (valid < len && i + valid >= bytes.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
        // The second test catches sequences of the right shape that encode nothing legal, such as
        // the overlong C0 80.
        if (valid < len || !unicode::is_valid_utf8(bytes.substr(i, len)))
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", std::max<std::size_t>(valid, 1) , i);
        i += len;
    }
    return "invalid utf-8";
}

// Appends the XML files that one manifest key names. `qweb` and `assets` hold patterns that are
// expanded to files first; the other keys list paths relative to the module folder.
void collect_key(const Module& module, std::string_view key, const ManifestExpr& value, std::vector<Collected>& out) {
    std::vector<std::string> relatives;
    if (key == "qweb" || key == "assets") {
        std::vector<const ManifestExpr*> values;
        // Only the values of a dict are used, its keys play no part.
        if (value.kind == ManifestExpr::Kind::Dict)
            for (std::size_t i = 0; i < value.entry_count(); ++i) values.push_back(&value.val(i));
        else
            values.push_back(&value);
        auto holder = module_files::pattern_base(module);
        if (!holder) return;
        const sfs::path& base = *holder;
        std::vector<std::string> patterns;
        if (key == "qweb") {
            for (const auto* v : values)
                for (auto& item : literal_str_items(*v)) patterns.push_back(module.name + "/" + item);
        } else {
            patterns = asset_globs_of_bundles(values);
        }
        // The slash keeps `sale` from matching files of `sale_stock`. Matches outside the module
        // are dropped, the others lose the prefix and so look like the entries of the plain keys.
        std::string prefix = module.name + "/";
        for (const auto& pattern : patterns)
            for (auto& text : module_files::expand_file_patterns(base, pattern, key == "assets"))
                if (text.starts_with(prefix)) relatives.push_back(text.substr(prefix.size()));
    } else {
        relatives = literal_str_items(value);
    }
    for (auto& rel : relatives) {
        if (!text::ascii_lower(rel).ends_with(".xml")) continue;
        if (!entry_stays_inside(rel)) continue;  // not a file of this module
        sfs::path path = module.dir;
        std::size_t start = 0;
        // Joins part by part, skipping empty and `.` parts: `views//./a.xml` gives `views/a.xml`
        // under the module folder, while `rel` keeps its spelling. After the last part `start`
        // passes the end, which stops the loop.
        while (start <= rel.size()) {
            auto slash = rel.find('/', start);
            auto part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            start = slash == std::string::npos ? rel.size() + 1 : slash + 1;
            if (!part.empty() && part != ".") path /= part;
        }
        // Both spelling and path must agree, so `a.xml` and `./a.xml` stay two entries.
        bool duplicate = std::any_of(out.begin(), out.end(), [&](const Collected& c) {
            return c.relative == rel && path_equal(c.path, path);
        });
        if (!duplicate) out.push_back(Collected{std::move(path), std::move(rel), key});
    }
}

}  // namespace

std::vector<Diagnostic> check_module_xml(const Module& module, RuleList rules, const Settings& settings,
                                         const SourceCache& cache) {
    std::vector<Diagnostic> out;
    // A data-only module without `__init__.py` installs too (since 14.0).
    if (!module.manifest || !module_files::installs(module, settings)) return out;
    std::vector<Collected> collected;
    for (auto key : XML_KEYS)
        if (const ManifestExpr* value = module.manifest->get(key)) collect_key(module, key, *value, collected);
    if (rules.empty() || collected.empty()) return out;

    // Growing a deque at its end does not move its elements. In a vector, short strings would move
    // with their characters and leave the views dangling.
    std::deque<std::string> texts;  // stable addresses for the files' views
    std::vector<XmlFile> files;
    files.reserve(collected.size());
    for (const auto& c : collected) {
        std::string error;
        std::error_code ec;
        auto size = sfs::file_size(c.path, ec);
        // Tested before reading, so that a huge file is not loaded. `ec` comes first because
        // `file_size` returns the largest value on failure.
        if (!ec && size >= 0xFFFFFFFFu && !cache.contains(c.path)) {
            files.push_back(XmlFile::read(c.path, c.section, c.relative, std::nullopt, "file too large"));
            continue;
        }
        // A pipe, a socket or a device is never read: a file that cannot be
        // read, E0001 where the run lists it, and no XML file of the module.
        if (ec && !cache.contains(c.path) && fs::is_special_file(io_path(c.path))) continue;
        auto bytes = cache.read_bytes(c.path, &error);
        // A file that fails to load still gets a record, with the error in place of a text, so the
        // checks can see it.
        if (!bytes) {
            files.push_back(XmlFile::read(c.path, c.section, c.relative, std::nullopt, error));
        } else if (!unicode::is_valid_utf8(*bytes)) {
            files.push_back(XmlFile::read(c.path, c.section, c.relative, std::nullopt,
                                          "not valid UTF-8: " + utf8_failure(*bytes)));
        } else {
            texts.push_back(std::move(*bytes));
            files.push_back(XmlFile::read(c.path, c.section, c.relative, std::string_view(texts.back()), std::nullopt));
        }
    }

    auto series = run_series(settings, &module, false);
    XmlRuleContext context{module, files, settings};
    // Several rules may share one check function; it runs once, or its findings would be repeated.
    // The series is tested earlier, so a rule that does not apply does not stop a later one from
    // calling the function.
    std::vector<XmlCheck> called;
    for (const auto* r : rules) {
        XmlCheck fn = nullptr;
        if (r->kind == RuleKind::Xml) {
            if (auto* f = std::get_if<XmlCheck>(&r->check)) fn = *f;
        } else if (r->kind == RuleKind::Renames) {
            fn = r->xml_check;
        } else {
            continue;
        }
        if (!fn || !r->applies_to(series)) continue;
        if (std::find(called.begin(), called.end(), fn) != called.end()) continue;
        called.push_back(fn);
        fn(context, out);
    }
    // Filtering waits until all checks have run, since each appends straight to `out`.
    out.erase(std::remove_if(out.begin(), out.end(), [&](const Diagnostic& d) { return !xml_file_allows(files, d); }),
              out.end());
    return out;
}

}  // namespace vesk
