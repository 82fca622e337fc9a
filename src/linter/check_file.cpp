#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "linter/discovery.hpp"
#include "js/handoff.hpp"
#include "linter/lint.hpp"
#include "rules/module/module_paths.hpp"
#include "rules/python/helpers.hpp"
#include "python/imports.hpp"
#include "python/parser.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "rules/po/po_rule_context.hpp"
#include "settings/settings.hpp"
#include "suppression/suppression.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

// Offsets are 32-bit: larger files are skipped before they are read.
constexpr std::uintmax_t MAX_TEXT = 0xFFFFFFFFu;

// What the disk holds at a path: too large a text, or no regular file
// (links followed), and then why it cannot be read where its status tells;
// none of these for a text that the cache holds.
struct DiskFile {
    bool too_large = false;
    bool irregular = false;
    std::optional<std::string> unreadable;  // with `irregular`: the reason, told without opening it
};

DiskFile disk_file(const sfs::path& path, const SourceCache& cache) {
    std::error_code ec;
    auto size = sfs::file_size(path, ec);  // fails for anything but a regular file
    if (!ec && size < MAX_TEXT) return {};
    if (cache.contains(path)) return {};
    if (!ec) return {true, false, std::nullopt};
    // A pipe or a device is not opened: a read could wait for ever.
    auto status = fs::regular_file_status(io_path(path));
    if (status.kind == fs::RegularFileStatus::Kind::Regular) return {};  // a path too long for file_size
    if (status.kind == fs::RegularFileStatus::Kind::Unknown) return {false, true, std::nullopt};
    return {false, true, std::move(status.reason)};
}

enum class FileKind { Python, Po, Js, Xml };

bool runs_on(FileKind file, const RuleDescriptor& rule) {
    switch (file) {
        case FileKind::Python:
            return rule.kind == RuleKind::Python || rule.kind == RuleKind::Renames || rule.kind == RuleKind::Manifest ||
                   rule.kind == RuleKind::Builtin;
        case FileKind::Po: return rule.kind == RuleKind::Po;
        case FileKind::Js: return rule.kind == RuleKind::Js;
        case FileKind::Xml: return false;
    }
    return false;
}

// The rules of the file's kind that its series admits and `per-file-ignores`
// leave on, in registry order.
std::vector<const RuleDescriptor*> applicable(RuleList rules, FileKind file, const Settings& settings,
                                              const sfs::path& path, std::optional<OdooVersion> series) {
    std::vector<const RuleDescriptor*> out;
    const PerFileIgnores ignores = per_file_ignores_for(settings, path);
    for (const auto* r : rules)
        if (runs_on(file, *r) && r->applies_to(series) && !ignores.ignores(*r)) out.push_back(r);
    return out;
}

bool has_code(const std::vector<const RuleDescriptor*>& rules, std::string_view code) {
    return std::any_of(rules.begin(), rules.end(), [&](const RuleDescriptor* r) { return r->code == code; });
}

bool is_manifest_name(std::string_view name) {
    for (const char* m : MANIFEST_NAMES)
        if (name == m) return true;
    return false;
}

// The chart template codes of a class whose methods carry the framework's
// `@template("xx", ...)` (`odoo.addons.account.models.chart_template`),
// sorted and joined with ","; a decorator without a code counts as "*".
// Empty for any other class. Since 17.0 each chart template has its own
// class, in its own `template_xx.py`.
std::string chart_template_codes(const py::ClassDef& cls, const std::vector<py::ImportBinding>& imports) {
    std::vector<std::string> codes;
    for (const py::Stmt* s : cls.body) {
        const auto* def = s->as<py::FunctionDef>();
        if (!def) continue;
        for (const py::Expr* d : def->decorators) {
            const auto* call = d->as<py::Call>();
            if (!call) continue;
            auto name = pyrules::qualified_name(imports, call->func, call->range.start);
            if (!name || !std::string_view(*name).ends_with("chart_template.template")) continue;
            auto code = call->args.empty() ? std::nullopt : pyrules::string_literal_value(call->args[0]);
            codes.emplace_back(code ? *code : "*");
        }
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return fmt::format("{}", fmt::join(codes, ","));
}

// The coding a PEP 263 declaration on one of the first two lines names, as
// written; none without one.
std::optional<std::string_view> declared_coding(std::string_view bytes) {
    for (int line = 0; line < 2 && !bytes.empty(); ++line) {
        auto end = bytes.find('\n');
        std::string_view text = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        auto first = text.find_first_not_of(" \t\f");
        if (first == std::string_view::npos || text[first] != '#') continue;
        for (auto at = text.find("coding", first); at != std::string_view::npos; at = text.find("coding", at + 1)) {
            std::size_t i = at + 6;
            if (i >= text.size() || (text[i] != ':' && text[i] != '=')) continue;
            ++i;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            std::size_t name = i;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-' ||
                                       text[i] == '_' || text[i] == '.'))
                ++i;
            if (i > name) return text.substr(name, i - name);
        }
    }
    return std::nullopt;
}

bool names_utf8(std::string_view coding) {
    std::string name;
    for (char c : coding) name += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "utf-8" || name == "utf8" || name.starts_with("utf-8-");
}

// How a file that gives the rules no text would have been read: as Python
// source (a PEP 263 declaration names its coding), as a manifest (the
// framework decodes it as UTF-8 whatever it declares), or as other text.
enum class ReadAs { Python, Manifest, Text };

// Why a source file gives the rules no text, as E0001 says it, and the line
// it says it on: the system's reason when it cannot be read; for bytes that
// are not UTF-8, CPython's decoding error at the line of the first such byte
// (a Python file without a coding declaration gets the tokenizer's words, a
// manifest that declares another coding the codec's). None when a Python
// file other than a manifest declares another coding, which CPython reads
// and the rules cannot.
struct Unread {
    std::uint64_t line = 1;
    std::string reason;
};

std::optional<Unread> unread_reason(const sfs::path& path, const SourceCache& cache, std::string error,
                                    ReadAs read_as) {
    auto bytes = cache.read_bytes(path, &error);
    auto fault = bytes ? unicode::first_utf8_fault(*bytes) : std::nullopt;
    if (!fault) return Unread{1, "cannot read: " + error};
    const auto line = 1 + static_cast<std::uint64_t>(std::count(
                              bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(fault->offset), '\n'));
    const Unread codec_error{line, fmt::format("Parsing failed: '{}'", unicode::utf8_fault_message(*fault))};
    if (read_as == ReadAs::Text) return codec_error;
    auto coding = declared_coding(*bytes);
    if (coding && !names_utf8(*coding)) {
        if (read_as == ReadAs::Manifest) return codec_error;
        return std::nullopt;
    }
    std::string message = fmt::format("Non-UTF-8 code starting with '\\x{:02x}' in file {} on line {}", fault->byte,
                                      path_text(path), line);
    if (!coding && !bytes->starts_with("\xEF\xBB\xBF"))
        message += ", but no encoding declared; see https://peps.python.org/pep-0263/ for details";
    return Unread{line, fmt::format("Parsing failed: '{}'", message)};
}

// E0001 on the file's line `line` with `message`, its only finding.
void report_unreadable(FileFindings& out, const sfs::path& path, std::string message, std::uint64_t line = 1) {
    const std::string path_str = path_text(path);
    LineTable no_lines;
    Checker checker(path_str, {}, no_lines);
    checker.report_line(rule_by_code("E0001"), line, std::move(message));
    out.diagnostics = std::move(checker.diagnostics);
}

void report_unread(FileFindings& out, const sfs::path& path, const SourceCache& cache, std::string error,
                   ReadAs read_as) {
    auto unread = unread_reason(path, cache, std::move(error), read_as);
    if (unread) report_unreadable(out, path, std::move(unread->reason), unread->line);
}

FileFindings check_python(const sfs::path& path, const Module* module, const std::vector<const RuleDescriptor*>& rules,
                          const Settings& settings, const SourceCache& cache) {
    FileFindings out;
    std::string error;
    auto text = cache.read(path, &error);
    const bool is_manifest =
        module && is_manifest_name(path.filename().string()) && path_equal(path.parent_path(), module->dir);
    if (!text) {
        if (has_code(rules, "E0001"))
            report_unread(out, path, cache, std::move(error), is_manifest ? ReadAs::Manifest : ReadAs::Python);
        return out;
    }
    if (text->size() >= 0xFFFFFFFFu) return out;
    const std::string path_str = path_text(path);
    LineTable lines(*text);
    Checker checker(path_str, *text, lines);
    const auto size = static_cast<std::uint32_t>(text->size());

    auto result = py::parse_module(*text);
    if (!result) {
        if (has_code(rules, "E0001")) {
            std::uint32_t offset = result.error ? std::min(result.error->range.start, size) : 0;
            std::string message = result.error ? result.error->message : std::string("invalid syntax");
            checker.report(rule_by_code("E0001"), offset, fmt::format("Parsing failed: '{}'", message));
        }
        out.diagnostics = std::move(checker.diagnostics);
        return out;
    }
    const py::ParsedModule& parsed = *result.module;
    std::vector<py::ImportBinding> imports = py::collect_imports(parsed.body());

    PythonRuleContext context{path_str, *text, parsed, imports, settings, module};
    for (const auto* r : rules) {
        if (r->kind != RuleKind::Python && r->kind != RuleKind::Renames) continue;
        if (auto* fn = std::get_if<PythonCheck>(&r->check); fn && *fn) (*fn)(context, checker);
    }

    if (is_manifest) {
        if (auto manifest = Manifest::parse(*text)) {
            ManifestRuleContext mctx{path_str, *text, *manifest, *module, settings};
            for (const auto* r : rules) {
                if (r->kind != RuleKind::Manifest) continue;
                if (auto* fn = std::get_if<ManifestCheck>(&r->check); fn && *fn) (*fn)(mctx, checker);
            }
        }
    }

    std::vector<CommentSpan> comments;
    for (const auto& token : parsed.tokens())
        if (token.kind == py::Tok::Comment) comments.push_back({token.start, token.end});
    auto suppressions = parse_suppressions(*text, comments, lines);

    if (module && has_code(rules, "R8180")) {
        for (const py::ClassDef* cls : py::collect_class_defs(parsed.body())) {
            auto assigned = [](const py::Stmt* s, std::string_view target) -> const py::StringLit* {
                const auto* a = s ? s->as<py::Assign>() : nullptr;
                if (!a || a->targets.empty() || py::name_id(a->targets[0]) != target || !a->value) return nullptr;
                return a->value->as<py::StringLit>();
            };
            bool named = false;
            for (const py::Stmt* s : cls->body) named = named || assigned(s, "_name");
            if (named) continue;
            for (const py::Stmt* s : cls->body) {
                const py::StringLit* model = assigned(s, "_inherit");
                if (!model) continue;
                auto [line, column] = lines.position(std::min(s->range.start, size), *text);
                if (is_suppressed(suppressions, line, "R8180", "consider-merging-classes-inherited")) continue;
                out.inherited_classes.push_back(InheritedClass{module->dir, std::string(model->value), path_str, line,
                                                               column - 1, chart_template_codes(*cls, imports)});
            }
        }
    }

    for (auto& d : checker.diagnostics)
        if (!is_suppressed(suppressions, d.line, d.code, d.name)) out.diagnostics.push_back(std::move(d));
    return out;
}

FileFindings check_js(const sfs::path& path, const Module* module, const std::vector<const RuleDescriptor*>& rules,
                      const Settings& settings, const SourceCache& cache, bool report_unreadable) {
    FileFindings out;
    std::vector<const RuleDescriptor*> js;
    for (const auto* r : rules)
        if (r->kind == RuleKind::Js) js.push_back(r);
    if (js.empty() || !ModulePlace(path, module).in_static_source()) return out;
    std::string error;
    auto text = cache.read(path, &error);
    if (!text) {
        if (report_unreadable) report_unread(out, path, cache, std::move(error), ReadAs::Text);
        return out;
    }
    if (text->size() >= 0xFFFFFFFFu) return out;
    // Each function once, in the order of its first rule; it runs when one of its rules may report on the
    // text. With none to run, the file is not parsed.
    std::vector<std::pair<JsCheck, bool>> functions;
    for (const auto* r : js) {
        auto* fn = std::get_if<JsCheck>(&r->check);
        if (!fn || !*fn) continue;
        auto it = std::find_if(functions.begin(), functions.end(), [&](const auto& f) { return f.first == *fn; });
        if (it == functions.end()) it = functions.insert(functions.end(), {*fn, false});
        if (!it->second) it->second = !r->js_gate || r->js_gate(*text);
    }
    std::vector<JsCheck> called;
    for (const auto& [fn, runs] : functions)
        if (runs) called.push_back(fn);
    if (called.empty()) return out;
    std::optional<js::Program> handed = js::take_parsed(*text);  // parsed by the assets index
    js::Program program = handed ? std::move(*handed) : js::Program::parse(*text);
    if (!program.ok()) return out;
    const std::string path_str = path_text(path);
    LineTable lines(*text);
    Checker checker(path_str, *text, lines);
    JsRuleContext context{path_str, *text, program, module, settings};
    for (JsCheck fn : called) fn(context, checker);
    for (auto& d : checker.diagnostics)
        if (has_code(js, d.code)) out.diagnostics.push_back(std::move(d));
    return out;
}

// The PO rules of a catalogue whose bytes the context takes over.
std::vector<Diagnostic> run_po_rules_on(const sfs::path& path, std::string bytes, RuleList rules,
                                        const Settings& settings, const SourceCache& cache) {
    PoRuleContext context = make_po_rule_context(path, std::move(bytes), &settings, &cache);
    if (!context.valid_utf8) context.text.clear();  // the rules see only the decoding error
    const std::string path_str = path_text(path);
    // The catalogue rules report whole lines and find their own line starts
    // when a fix needs them: no line table of the text is built.
    const LineTable no_lines;
    Checker checker(path_str, context.text, no_lines);
    for (const auto* r : rules) {
        if (r->kind != RuleKind::Po) continue;
        if (auto* fn = std::get_if<PoCheck>(&r->check); fn && *fn) (*fn)(context, checker);
    }
    return std::move(checker.diagnostics);
}

FileFindings check_po(const sfs::path& path, const std::vector<const RuleDescriptor*>& rules,
                      const Settings& settings, const SourceCache& cache) {
    FileFindings out;
    if (rules.empty()) return out;  // no catalogue rule: not even read
    auto bytes = cache.read_bytes(path);
    if (!bytes || bytes->size() >= 0xFFFFFFFFu) return out;
    out.diagnostics = run_po_rules_on(path, std::move(*bytes), rules, settings, cache);
    return out;
}

}  // namespace

std::vector<Diagnostic> run_po_rules(const sfs::path& path, std::string_view bytes, RuleList rules,
                                     const Settings& settings, const SourceCache& cache) {
    return run_po_rules_on(path, std::string(bytes), rules, settings, cache);
}

FileFindings check_file(const sfs::path& path, const Module* module, RuleList rules, const Settings& settings,
                        const SourceCache& cache) {
    const auto name = path.filename().string();
    auto ext = file_extension(name);
    FileKind kind = !ext                             ? FileKind::Python
                    : (*ext == "po" || *ext == "pot") ? FileKind::Po
                    : *ext == "xml"                   ? FileKind::Xml
                    : *ext == "js"                    ? FileKind::Js
                                                      : FileKind::Python;
    const DiskFile disk = disk_file(path, cache);
    if (disk.too_large) return {};
    // E0001 is no rule of the other kinds, but a file of theirs that cannot
    // be read gets it. A walk lists the regular files of a folder and the
    // entries of a lintable kind that are none (a pipe, a device, a link
    // that leads nowhere); a file named on the command line may be anything.
    auto reports_unreadable = [&] {
        auto python = applicable(rules, FileKind::Python, settings, path, run_series(settings, module, true));
        return has_code(python, "E0001");
    };
    if (disk.unreadable) {
        FileFindings out;
        if (reports_unreadable()) report_unreadable(out, path, "cannot read: " + *disk.unreadable);
        return out;
    }
    if (kind == FileKind::Python) {
        auto kept = applicable(rules, kind, settings, path, run_series(settings, module, true));
        return check_python(path, module, kept, settings, cache);
    }
    if (disk.irregular) {
        FileFindings out;
        if (reports_unreadable()) report_unread(out, path, cache, std::string(), ReadAs::Text);
        return out;
    }
    // The XML files are checked by their module's pass.
    if (kind == FileKind::Xml) return {};
    auto kept = applicable(rules, kind, settings, path, run_series(settings, module, true));
    if (kind == FileKind::Po) return check_po(path, kept, settings, cache);
    return check_js(path, module, kept, settings, cache, reports_unreadable());
}

}  // namespace vesk
