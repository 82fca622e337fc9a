/*
 * Answers an editor's code action request with one quick fix per fixable diagnostic in the
 * requested lines, and one action that applies the fixes to the whole document. The lint result
 * and the fix-all changes are cached on the open document and reused while the server's generation
 * stays the same. Edits are held as offsets into a file's text and turned into editor positions
 * last, so they must be converted against the very text they were worked out on. An action is left
 * out when its changes cannot be placed reliably.
 */
#include "server/code_actions.hpp"

#include <cstdio>
#include <filesystem>
#include <map>

#include "fix/fix_loop.hpp"
#include "fix/verify.hpp"
#include "linter/discovery.hpp"
#include "server/feature_params.hpp"
#include "server/server.hpp"
#include "server/uri.hpp"

namespace vesk::server {
namespace {

using Json = nlohmann::json;
namespace sfs = std::filesystem;

// Goes through `u8string` so that the name is UTF-8 on every platform, whatever the native path
// encoding.
bool is_po_file(const sfs::path& path) {
    auto u8 = path.filename().u8string();
    auto ext = file_extension(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
    return ext && (*ext == "po" || *ext == "pot");
}

// Turns offsets into line and character positions in the encoding the server uses. `text` must be
// the text the offsets refer to.
Json text_edit(PositionEncoding encoding, std::string_view text, std::uint64_t start, std::uint64_t end,
               std::string new_text) {
    auto [start_line, start_char] = offset_to_position(encoding, text, start);
    auto [end_line, end_char] = offset_to_position(encoding, text, end);
    return {{"range", {{"start", position_json(start_line, start_char)}, {"end", position_json(end_line, end_char)}}},
            {"newText", std::move(new_text)}};
}

// The changes of one quick fix, or none when one target cannot be placed or
// would no longer parse.
std::optional<Json> quick_fix_changes(const ServerState& state, const sfs::path& document, const Fix& fix) {
    // A fix may touch several files; an edit without a path belongs to the document itself. The
    // map holds pointers into `fix.edits`, so `fix` must outlive it.
    std::map<sfs::path, std::vector<const Edit*>> by_file;
    for (const auto& edit : fix.edits) by_file[edit.path ? *edit.path : document].push_back(&edit);
    Json changes = Json::object();
    for (const auto& [path, edits] : by_file) {
        auto text = state.sources.read(path);
        // All or nothing: one unreadable file withholds the whole fix, so that it is never offered
        // in part.
        if (!text) return std::nullopt;
        // A PO file containing a carriage return gets no quick fix; the fix-all path handles such
        // files by rewriting the line ends.
        if (is_po_file(path) && text->find('\r') != std::string::npos) return std::nullopt;
        // The edits are first tried on a copy, all those of one file together, since that is how
        // the editor will apply them.
        if (!keeps_parsing(path, *text, apply_edits(*text, edits))) return std::nullopt;
        Json list = Json::array();
        // Every range refers to the text before the change, as the protocol expects, so no offset
        // is shifted for the edits ahead of it.
        for (const Edit* edit : edits)
            list.push_back(text_edit(state.position_encoding, *text, edit->start, edit->end, edit->new_text));
        changes[path_to_uri(path)] = std::move(list);
    }
    return changes;
}

// Expects bare line feeds: `a\nb` becomes `a\r\nb`, while text that already has `\r\n` would get a
// second carriage return.
std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Runs the fix loop on a snapshot of the sources and turns each changed file into one edit
// replacing its full text. None means there is nothing to offer.
std::optional<Json> fix_all_changes(const ServerState& state, const sfs::path& document, const Settings& settings) {
    SourceCache snapshot(state.sources.snapshot());
    auto outcome = fix_files({document}, settings, false, snapshot);
    std::fputs(withheld_warnings(outcome).c_str(), stderr);
    // If the loop left any file alone, the action is dropped entirely.
    if (!outcome.left_alone.empty()) return std::nullopt;
    Json changes = Json::object();
    for (const auto& change : outcome.changes) {
        auto current = state.sources.read(change.path);
        // The edit replaces the text the fixes were worked out on: none is
        // offered once a file holds another (saved by another writer since).
        if (!current || *current != change.original) return std::nullopt;
        bool po = is_po_file(change.path);
        const std::string& old_text = po ? *current : change.original;
        // A PO file that holds at least one `\r\n` gets that line end throughout in its new text;
        // other files take the fixed text as it is.
        std::string new_text = po && current->find("\r\n") != std::string::npos ? crlf(change.fixed) : change.fixed;
        Json edit = text_edit(state.position_encoding, old_text, 0, old_text.size(), std::move(new_text));
        edit["range"]["start"] = position_json(0, 0);
        changes[path_to_uri(change.path)] = Json::array({std::move(edit)});
    }
    if (changes.empty()) return std::nullopt;
    return changes;
}

}  // namespace

// An absent filter admits every kind and an empty list admits none. An entry matches as a prefix,
// so `source` admits `source.fixAll`.
bool kind_admitted(const std::optional<std::vector<std::string>>& only, std::string_view kind) {
    if (!only) return true;
    for (const auto& entry : *only)
        if (kind.starts_with(entry)) return true;
    return false;
}

// Undecodable parameters give null and fill `error` if one was passed. A request that cannot be
// served, such as one for a document that is not open, gives an empty list instead.
Json code_actions(ServerState& state, const Json& params, std::string* error) {
    auto decoded = decode_code_action(params);
    if (auto* text = std::get_if<std::string>(&decoded)) {
        if (error) *error = *text;
        return nullptr;
    }
    const auto& request = std::get<CodeActionParams>(decoded);
    Json result = Json::array();
    auto path = uri_to_path(request.uri);
    auto open = state.documents.find(request.uri);
    if (!path || open == state.documents.end() || !state.linter) return result;
    Document& document = open->second;
    // The lint of this text while nothing changed since, else a new one,
    // kept for the next request.
    if (!document.diagnostics || document.linted != state.generation) {
        // Cleared before linting, so that a failed lint leaves no stale result behind and the next
        // request tries again. The fix-all changes go too, as they belong to the former state.
        document.linted = 0;
        document.diagnostics.reset();
        document.fix_all.reset();
        document.inputs.reset();
        auto found = state.linter->lint(*path, state.sources);
        if (!found) return result;
        document.diagnostics = std::make_shared<const std::vector<Diagnostic>>(std::move(*found));
        document.linted = state.generation;
        document.inputs = state.linter->last_inputs();
    }
    const std::vector<Diagnostic>* diagnostics = document.diagnostics.get();
    if (!document.fix_all && !settings_for_path(*path)) return result;

    if (kind_admitted(request.only, QUICKFIX_KIND)) {
        for (const auto& diagnostic : *diagnostics) {
            if (!diagnostic.fix) continue;
            auto lsp = to_lsp_diagnostic(document.text, diagnostic, state.position_encoding);
            auto line = diagnostic.line == 0 ? 0 : diagnostic.line - 1;
            if (line < request.start.line || line > request.end.line) continue;
            auto changes = quick_fix_changes(state, *path, *diagnostic.fix);
            if (!changes) continue;
            const Fix& fix = *diagnostic.fix;
            Json action = Json::object();
            action["title"] = fix.safe ? fix.title + " (" + diagnostic.code + ")"
                                       : fix.title + " (" + diagnostic.code + ", unsafe: review it)";
            action["kind"] = QUICKFIX_KIND;
            action["diagnostics"] = Json::array({std::move(lsp)});
            action["edit"] = {{"changes", std::move(*changes)}};
            // Editors may apply a preferred action without asking which one is meant, so only safe
            // fixes are marked.
            action["isPreferred"] = fix.safe;
            result.push_back(std::move(action));
        }
    }

    bool any_safe = false;
    // Fix-all is considered only when at least one diagnostic has a safe fix, which spares running
    // the fix loop for nothing.
    for (const auto& diagnostic : *diagnostics) any_safe = any_safe || (diagnostic.fix && diagnostic.fix->safe);
    if (any_safe && kind_admitted(request.only, FIX_ALL_KIND)) {
        if (!document.fix_all) {
            auto settings = settings_for_path(*path);
            if (!settings) return result;
            auto changes = fix_all_changes(state, *path, *settings);
            // A null value records that the changes were worked out and there were none, unlike an
            // empty pointer, which means not yet tried. The fix loop thus does not run again until
            // the document is linted anew.
            document.fix_all = std::make_shared<const Json>(changes ? std::move(*changes) : Json());
        }
        if (!document.fix_all->is_null()) {
            Json action = Json::object();
            action["title"] = FIX_ALL_TITLE;
            action["kind"] = FIX_ALL_KIND;
            action["edit"] = {{"changes", *document.fix_all}};
            result.push_back(std::move(action));
        }
    }
    return result;
}

}  // namespace vesk::server
