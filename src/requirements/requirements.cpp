#include "requirements/requirements.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "manifest/manifest.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "python/parser.hpp"
#include "settings/toml_read.hpp"

namespace vesk::requirements {
namespace {

namespace sfs = std::filesystem;

using OverrideMap = std::map<std::string, std::vector<std::string>>;

std::optional<std::string> read_text(const sfs::path& path) {
    std::error_code ec;
    if (!sfs::is_regular_file(path, ec)) return std::nullopt;
    auto text = fs::read_file(path);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// The leading name of an entry, lower-cased, with runs of "-", "_" and "."
// written as one "-".
std::string normalized_name(std::string_view text) {
    std::string out;
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out.push_back(static_cast<char>(c | 0x20));
        } else if (c >= '0' && c <= '9') {
            out.push_back(c);
        } else if (c == '-' || c == '_' || c == '.') {
            if (out.empty() || out.back() != '-') out.push_back('-');
        } else {
            break;
        }
    }
    return out;
}

// "odoo" itself, or "odoo" + digits + "-addon-..." (packaged addons).
bool is_framework_package(std::string_view name) {
    if (name == "odoo") return true;
    if (!name.starts_with("odoo")) return false;
    std::size_t i = 4;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    return name.substr(i).starts_with("-addon-");
}

OverrideMap read_overrides(const sfs::path& module_dir) {
    OverrideMap map;
    auto text = read_text(module_dir / "pyproject.toml");
    if (!text) return map;
    auto parsed = toml_read::parse_document(*text);
    auto* root = std::get_if<toml::table>(&parsed);
    if (!root) return map;
    const toml::table* table = root;
    for (const char* key : {"tool", "whool", "external_dependencies_override", "python"}) {
        const toml::node* node = table->get(key);
        table = node ? node->as_table() : nullptr;
        if (!table) return map;
    }
    for (const auto& [key, value] : *table) {
        std::vector<std::string> packages;
        if (const auto* s = value.as_string()) {
            packages.push_back(s->get());
        } else if (const auto* array = value.as_array()) {
            for (const auto& item : *array)
                if (const auto* s = item.as_string()) packages.push_back(s->get());
        } else {
            continue;
        }
        map.emplace(std::string(key.str()), std::move(packages));
    }
    return map;
}

// Why a manifest text is no manifest: the parser's first error with its
// line, or what the text holds instead of one dict of literals.
std::string manifest_fault(std::string_view text) {
    auto parsed = py::parse_module(text);
    if (!parsed) {
        if (!parsed.error) return "invalid syntax";
        auto start = std::min<std::size_t>(parsed.error->range.start, text.size());
        auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n');
        return fmt::format("{} (line {})", parsed.error->message, line);
    }
    return "it is not one dict of literal values";
}

// The manifest of a module folder: the first of its names that reads as
// UTF-8 text. None when it has none that can be read, or when that one does
// not parse; `fault` then says why, when a manifest was there: one that
// does not parse, or one that exists but cannot be read or is not UTF-8
// (its dependencies are unknown, not absent).
std::optional<Manifest> read_manifest(const sfs::path& module_dir, std::optional<std::string>& fault) {
    std::optional<std::string> unread;
    for (const char* name : MANIFEST_NAMES) {
        const sfs::path path = module_dir / name;
        // Whatever is there under the name is the manifest: a pipe, a
        // device, a folder or a dangling link hides the module's
        // dependencies as an unreadable file does, and so does a module
        // folder that cannot be searched. Only no such entry (or no folder:
        // a file beside the modules) means no manifest.
        std::error_code ec;
        const auto status = sfs::symlink_status(path, ec);
        if (ec) {
            if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory && !unread)
                unread = fmt::format("cannot be read: {}: {}", name, ec.message());
            continue;
        }
        if (status.type() == sfs::file_type::not_found) continue;
        std::string error;
        auto text = fs::read_file(path, &error);
        if (!text) {
            if (!unread) unread = fmt::format("cannot be read: {}: {}", name, error);
            continue;
        }
        if (auto utf8 = unicode::first_utf8_fault(*text)) {
            if (!unread) unread = fmt::format("is not UTF-8 text: {}: {}", name, unicode::utf8_fault_message(*utf8));
            continue;
        }
        // The first readable one counts, parsed or not.
        auto manifest = Manifest::parse(*text);
        if (!manifest) fault = fmt::format("does not parse: {}: {}", name, manifest_fault(*text));
        return manifest;
    }
    fault = std::move(unread);
    return std::nullopt;
}

// Line boundaries of Python's str.splitlines, which pip uses on the file.
bool is_line_break(char32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x1C || cp == 0x1D || cp == 0x1E ||
           cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

void module_entries(const sfs::path& module_dir, const std::function<void(std::string)>& yield,
                    const std::function<void(SkippedRequirement)>& skipped,
                    const std::function<void(ManifestFault)>& unknown) {
    std::optional<std::string> fault;
    auto manifest = read_manifest(module_dir, fault);
    if (fault && unknown) unknown({unicode::to_valid_utf8(module_dir.filename().string()), std::move(*fault)});
    if (!manifest) return;
    if (const auto* installable = manifest->get("installable"); installable && is_truthy(*installable) == Truth::False)
        return;
    const ManifestExpr* external = manifest->get("external_dependencies");
    if (!external || external->kind != ManifestExpr::Kind::Dict) return;
    const ManifestExpr* python = nullptr;
    for (std::size_t i = 0; i < external->entry_count(); ++i) {
        if (external->key(i).is_string() && external->key(i).value == "python") {
            python = &external->val(i);
            break;
        }
    }
    if (!python || (python->kind != ManifestExpr::Kind::List && python->kind != ManifestExpr::Kind::Tuple)) return;
    OverrideMap overrides = read_overrides(module_dir);
    auto emit = [&](std::string entry) {
        if (!keep_requirement(entry)) return;
        if (auto reason = unsafe_requirement(entry)) {
            if (skipped) skipped({unicode::to_valid_utf8(module_dir.filename().string()), std::move(entry), *reason});
            return;
        }
        yield(std::move(entry));
    };
    for (const auto& item : python->items) {
        if (!item.is_string()) continue;
        const std::string& name = item.value;
        if (auto it = overrides.find(name); it != overrides.end()) {
            for (const auto& package : it->second) emit(package);
            continue;
        }
        bool mapped = false;
        for (const auto& [import_name, package] : IMPORT_TO_PACKAGE) {
            if (import_name == name) {
                emit(std::string(package));
                mapped = true;
                break;
            }
        }
        if (!mapped) emit(name);
    }
}

}  // namespace

bool keep_requirement(std::string_view entry) {
    std::string_view trimmed = unicode::trim_whitespace(entry);
    if (trimmed.empty()) return false;
    return !is_framework_package(normalized_name(trimmed));
}

std::optional<std::string_view> unsafe_requirement(std::string_view entry) {
    std::size_t pos = 0;
    while (pos < entry.size())
        if (is_line_break(unicode::decode(entry, pos))) return "it holds a line break";
    std::string_view trimmed = unicode::trim_whitespace(entry);
    if (trimmed.starts_with('-')) return "it begins with \"-\", which pip reads as an option";
    if (trimmed.ends_with('\\')) return "it ends with a backslash, which joins the next line";
    return std::nullopt;
}

std::optional<std::string> module_requirements(const sfs::path& dir, const std::function<void(std::string)>& yield,
                                               const std::function<void(SkippedRequirement)>& skipped,
                                               const std::function<void(ManifestFault)>& unknown) {
    std::error_code ec;
    sfs::directory_iterator it(dir, ec);
    for (sfs::directory_iterator end; !ec && it != end; it.increment(ec))
        module_entries(it->path(), yield, skipped, unknown);
    if (ec) return ec.message();
    return std::nullopt;
}

bool is_generated_file(std::string_view text) {
    std::string_view header = REQUIREMENTS_HEADER.substr(0, REQUIREMENTS_HEADER.size() - 1);
    if (!text.starts_with(header)) return false;
    std::string_view rest = text.substr(header.size());
    return rest.empty() || rest.starts_with('\n') || rest.starts_with("\r\n");
}

std::string requirements_text(const std::set<std::string>& entries) {
    std::string text(REQUIREMENTS_HEADER);
    for (const auto& entry : entries) {
        text += entry;
        text += '\n';
    }
    return text;
}

}  // namespace vesk::requirements
