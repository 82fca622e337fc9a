/*
 * Builds a module's README.md and its HTML description page from the fragments in the module's
 * readme folder, and returns both as text without writing them. Fragments are checked, read and
 * joined to Markdown, which is rendered to HTML, has its mermaid blocks rewritten and is placed in
 * a page template. A fragment that cannot be used is left out and reported through the caller's
 * lists, while the others still go in. Path checks compare resolved paths, so the module root has
 * to be canonical before any fragment is looked at.
 */
#include "readme/readme.hpp"

#include <cstdlib>
#include <system_error>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "platform/text.hpp"
#include "sources/paths.hpp"

namespace vesk::readme {

// One resource a line, as kind, address and integrity separated by tabs. Empty lines and lines
// starting with # are skipped.
extern const std::string_view README_CDN_TSV;

namespace {

namespace sfs = std::filesystem;

// One CDN entry of the page head or foot, copied out of the table.
struct Resource {
    std::string kind;  // "stylesheet" or "script"
    std::string address;
    std::string integrity;
};

std::vector<Resource> resources() {
    std::vector<Resource> out;
    std::string_view rest = README_CDN_TSV;
    while (!rest.empty()) {
        auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // After a last line without a line feed the rest becomes empty, which ends the loop.
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (line.empty() || line.starts_with("#")) continue;
        auto tab1 = line.find('\t');
        // If the first tab was not found, tab1 + 1 wraps to 0 and this search finds nothing
        // either, so the next check drops the line.
        auto tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string_view::npos || tab2 == std::string_view::npos) continue;
        out.push_back({std::string(line.substr(0, tab1)), std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                       std::string(line.substr(tab2 + 1))});
    }
    return out;
}

// Labels go to resources by position within their kind, so the order of the table matters: the
// first stylesheet gets the first label. Entries beyond the labels, or of another kind, are left
// out of the page. The placeholders stay in the text for fill_template.
std::string build_template() {
    constexpr std::string_view STYLESHEET_COMMENTS[] = {"Bootstrap CSS from CDN", "highlight.js CSS from CDN"};
    constexpr std::string_view SCRIPT_COMMENTS[] = {"Bootstrap JS Bundle from CDN", "highlight.js from CDN",
                                                    "Mermaid JS from CDN"};
    std::string links, scripts;
    std::size_t stylesheet_count = 0, script_count = 0;
    for (const auto& r : resources()) {
        if (r.kind == "stylesheet" && stylesheet_count < std::size(STYLESHEET_COMMENTS)) {
            links += fmt::format(
                "    <!-- {} -->\n    <link rel=\"stylesheet\" href=\"{}\" integrity=\"{}\" crossorigin=\"anonymous\">\n",
                STYLESHEET_COMMENTS[stylesheet_count++], r.address, r.integrity);
        } else if (r.kind == "script" && script_count < std::size(SCRIPT_COMMENTS)) {
            scripts += fmt::format(
                "    <!-- {} -->\n    <script src=\"{}\" integrity=\"{}\" crossorigin=\"anonymous\"></script>\n",
                SCRIPT_COMMENTS[script_count++], r.address, r.integrity);
        }
    }
    std::string page =
        "<!DOCTYPE html>\n"
        "<html lang=\"en\" data-bs-theme=\"light\">\n"
        "<head>\n"
        "    <meta charset=\"UTF-8\">\n"
        "    <meta name=\"generator\" content=\"vesk readme\">\n"
        "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
        "    <meta name=\"description\" content=\"Documentation for the {{ module_name }} Odoo module\">\n"
        "    <meta name=\"keywords\" content=\"{{ module_name }}, Odoo, module, documentation\">\n"
        "    <title>{{ module_name }} Documentation</title>\n";
    // The links come before the page's own style block, so its rules win over library rules of
    // equal specificity.
    page += links;
    page +=
        "    <style>\n"
        "        body {\n"
        "            font-family: \"Helvetica Neue\", Helvetica, Arial, sans-serif;\n"
        "        }\n"
        "        .container {\n"
        "            margin-top: 2rem;\n"
        "            margin-bottom: 2rem;\n"
        "        }\n"
        "        .card {\n"
        "            margin-bottom: 1.5rem;\n"
        "        }\n"
        "        .card-header {\n"
        "            font-weight: bold;\n"
        "        }\n"
        "        pre code.hljs {\n"
        "            border-radius: 0.375rem; /* Match Bootstrap's border-radius */\n"
        "        }\n"
        "        .mermaid {\n"
        "            text-align: center;\n"
        "            margin-top: 1rem;\n"
        "            margin-bottom: 1rem;\n"
        "        }\n"
        "    </style>\n"
        "</head>\n"
        "<body>\n"
        "    <div class=\"container\">\n"
        "        <div class=\"card\">\n"
        "            <div class=\"card-header\">{{ module_name }} Documentation</div>\n"
        "            <div class=\"card-body\">{{ content | safe }}</div>\n"
        "        </div>\n"
        "    </div>\n";
    // The libraries must load before the inline scripts below, which use the mermaid and hljs
    // globals.
    page += scripts;
    page +=
        "    <script>mermaid.initialize({ startOnLoad: true });</script>\n"
        "    <!-- Initialize highlight.js -->\n"
        "    <script>\n"
        "        document.addEventListener(\"DOMContentLoaded\", function () {\n"
        "            hljs.highlightAll();\n"
        "        });\n"
        "    </script>\n"
        "</body>\n"
        "</html>\n";
    return page;
}

// The search goes on behind the inserted text, so a replacement is never scanned again. The
// searched text must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Text placed in HTML: markup characters written as character references.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Quotes are escaped as well because the module name also lands inside quoted
            // attributes, such as the description's content.
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Fills the placeholders of the template in one pass, so that a value that
// itself holds a placeholder is never expanded again.
std::string fill_template(std::string_view page, std::string_view name, std::string_view content) {
    constexpr std::string_view NAME = "{{ module_name }}";
    constexpr std::string_view CONTENT = "{{ content | safe }}";
    std::string out;
    // The template names the module four times.
    out.reserve(page.size() + content.size() + 4 * name.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t at = page.find("{{ ", pos);
        if (at == std::string_view::npos) break;
        std::string_view rest = page.substr(at);
        out.append(page.substr(pos, at - pos));
        if (rest.starts_with(NAME)) {
            out.append(name);
            pos = at + NAME.size();
        } else if (rest.starts_with(CONTENT)) {
            out.append(content);
            pos = at + CONTENT.size();
        } else {
            // An unknown placeholder is ordinary text: its opening three characters are copied and
            // the search resumes right after them.
            out.append(rest.substr(0, 3));
            pos = at + 3;
        }
    }
    out.append(page.substr(pos));
    return out;
}

// Resolving the path first turns "." or a link into the real folder name. The file system root has
// no name and gives none, as does a folder that cannot be resolved.
std::optional<std::string> module_name(const sfs::path& module_dir) {
    std::error_code ec;
    auto canonical = sfs::canonical(sfs::absolute(module_dir, ec), ec);
    if (ec) return std::nullopt;
    auto name = canonical.filename().string();
    if (name.empty()) return std::nullopt;
    // A file name may hold arbitrary bytes on POSIX systems, but the page is declared as UTF-8.
    return unicode::to_valid_utf8(name);
}

// Why a fragment that is there holds no text to read; none for a regular
// file (links followed). Told by its type alone: a pipe is never opened.
std::optional<std::string> fragment_fault(const sfs::path& fragment) {
    std::error_code ec;
    const auto status = sfs::status(fragment, ec);
    // The callers have already seen an entry at this path, so a missing result after following
    // links means the link's target is absent. This is tested before ec, which may be set in that
    // case too.
    if (status.type() == sfs::file_type::not_found) {
        std::error_code link_ec;
        const auto target = sfs::read_symlink(fragment, link_ec);
        if (link_ec) return "it is a dangling link";
        return fmt::format("it is a dangling link to {}", target.string());
    }
    if (ec == std::errc::too_many_symbolic_link_levels) return std::string("its links lead in a loop");
    if (ec) return ec.message();
    switch (status.type()) {
    case sfs::file_type::regular: return std::nullopt;
    case sfs::file_type::directory: return std::string("it is a folder");
    case sfs::file_type::fifo: return std::string("it is a pipe");
    // Sockets and devices, for instance, end up here.
    default: return std::string("it is not a regular file");
    }
}

}  // namespace

// Built on first use and kept for the life of the program, so the returned reference stays valid.
const std::string& readme_template() {
    static const std::string page = build_template();
    return page;
}

// Returns nothing when the path stays below the root, otherwise the place it leads to. If it
// cannot be resolved, the path itself is returned, so a failure counts as outside. The root must
// already be canonical.
std::optional<sfs::path> leads_outside(const sfs::path& path, const sfs::path& root) {
    std::error_code ec;
    sfs::path target;
    const auto status = sfs::symlink_status(path, ec);
    // True for a link whose target is absent, and also for a link loop, whose status cannot be
    // determined.
    if (!ec && sfs::is_symlink(status) && !sfs::exists(sfs::status(path, ec))) {
        // weakly_canonical stops before a dangling link and would call it
        // inside; it points where its text says.
        auto link = sfs::read_symlink(path, ec);
        if (ec) return path;
        auto folder = sfs::weakly_canonical(sfs::absolute(path, ec).parent_path(), ec);
        if (ec) return path;
        // A relative link counts from the folder that holds it: with root /m, a link /m/readme/a
        // to ../../x becomes /m/readme/../../x, then /x, which is outside.
        target = (link.is_absolute() ? link : folder / link).lexically_normal();
    } else {
        target = sfs::weakly_canonical(sfs::absolute(path, ec), ec);
        if (ec) return path;
    }
    if (path_below(target, root)) return std::nullopt;
    return target;
}

// Returns the resolved location relative to the root, with links already followed, so the caller
// can open it without following any. The root itself is refused, since no file name would be left.
std::optional<sfs::path> inside_path(const sfs::path& path, const sfs::path& root) {
    std::error_code ec;
    auto resolved = sfs::weakly_canonical(sfs::absolute(io_path(path), ec), ec);
    if (ec) return std::nullopt;
    auto below = path_below(resolved, root);
    if (!below || below->empty()) return std::nullopt;
    return below;
}

// Joins the fragments in the order of README_SECTIONS, each under its own heading. The report
// lists may be null, in which case a skipped fragment leaves no trace. With no usable fragment the
// result is a single line feed.
std::string assemble_markdown(const sfs::path& readme_dir, const sfs::path& module_root,
                              std::vector<OutsideLink>* outside, std::vector<sfs::path>* changed,
                              std::vector<UnreadFragment>* unread, const BeforeRead& before_read,
                              const std::optional<ModuleStart>& start) {
    std::string markdown = "\n";
    bool first = true;
    for (const auto& section : README_SECTIONS) {
        const sfs::path fragment = readme_dir / section.fragment;
        std::error_code ec;
        // The link itself is examined, not its target, so a dangling link is reported further down
        // while an absent fragment is passed over silently.
        if (sfs::symlink_status(fragment, ec).type() == sfs::file_type::not_found) continue;
        // Asked before the fragment's type, so a dangling link that points out of the module is
        // reported as an outside link, not as unread.
        if (auto target = leads_outside(fragment, module_root)) {
            if (outside) outside->push_back({fragment, std::move(*target)});
            continue;
        }
        const auto refuse = [&](std::string reason) {
            if (unread) unread->push_back({fragment, std::move(reason)});
        };
        // Only a file is a fragment: a folder, a pipe or a dangling link
        // holds no text to read, and its section would be lost.
        if (auto fault = fragment_fault(fragment)) {
            refuse(std::move(*fault));
            continue;
        }
        // Read where it resolved, from the module's root with no link
        // followed: a link swapped in since the check leads nowhere.
        auto below = inside_path(fragment, module_root);
        if (!below) {
            refuse("it cannot be resolved");
            continue;
        }
        // Runs after the checks and directly before the read, so whatever it changes on disk is
        // met by the read below.
        if (before_read) before_read(fragment);
        // With a start given, the read sets out from its folder, and the module's own position
        // below that folder is put in front of the fragment's path.
        auto read = start ? fs::read_unlinked_file(start->folder, start->below / *below)
                          : fs::read_unlinked_file(module_root, *below);
        // The path was free of links when it was resolved, so a link met here appeared afterwards.
        // It is reported by where it leads now: outside the module, or else as changed.
        if (read.kind == fs::ReadBelow::Link) {
            if (auto target = leads_outside(fragment, module_root)) {
                if (outside) outside->push_back({fragment, std::move(*target)});
            } else if (changed) {
                changed->push_back(fragment);
            }
            continue;
        }
        // Gone since the check: missing, as if it had never been there.
        if (read.kind == fs::ReadBelow::Missing) continue;
        if (read.kind != fs::ReadBelow::Read) {
            refuse(read.error);
            continue;
        }
        // Checked on the raw bytes, before newlines are normalized, so the message describes the
        // file as it is on disk.
        if (auto fault = unicode::first_utf8_fault(read.text)) {
            refuse("not valid UTF-8: " + unicode::utf8_fault_message(*fault));
            continue;
        }
        std::string normalized = text::normalize_newlines(read.text);
        std::string_view trimmed = unicode::trim_whitespace(normalized);
        // A blank fragment gets no heading, and first stays true for the next one.
        if (trimmed.empty()) continue;
        // The previous section already ends in a line feed, so two more leave two blank lines
        // before the next heading.
        markdown += first ? "\n" : "\n\n";
        first = false;
        markdown += "## ";
        markdown.append(section.title);
        markdown += '\n';
        markdown.append(trimmed);
        markdown += '\n';
    }
    return markdown;
}

std::string render_markdown(std::string_view markdown) {
    // The extensions must be registered before they are looked up by name; one that is not found
    // is silently left out.
    cmark_gfm_core_extensions_ensure_registered();
    // CMARK_OPT_UNSAFE keeps raw HTML written in the fragments. CMARK_OPT_GITHUB_PRE_LANG puts the
    // language on the pre tag, the form convert_mermaid_blocks searches for; without it no diagram
    // would be converted.
    const int options = CMARK_OPT_UNSAFE | CMARK_OPT_SMART | CMARK_OPT_GITHUB_PRE_LANG | CMARK_OPT_FOOTNOTES;
    cmark_parser* parser = cmark_parser_new(options);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node* document = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser may only be freed after rendering.
    char* rendered = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
    std::string html = rendered ? rendered : "";
    // The buffer comes from cmark's allocator and goes back to it, after its text has been copied.
    cmark_get_default_mem_allocator()->free(rendered);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return html;
}

// Turns each rendered mermaid code block into a div of class mermaid and copies everything else
// unchanged. It depends on the exact tags render_markdown produces.
std::string convert_mermaid_blocks(std::string_view html) {
    constexpr std::string_view OPEN = "<pre lang=\"mermaid\"><code>";
    constexpr std::string_view CLOSE = "</code></pre>";
    std::string out;
    std::size_t pos = 0;
    while (true) {
        auto open = html.find(OPEN, pos);
        if (open == std::string_view::npos) break;
        // Angle brackets inside rendered code are escaped, so the first closing tag found belongs
        // to this block.
        auto close = html.find(CLOSE, open + OPEN.size());
        // An opening tag without an end is left as it stands, along with all that follows.
        if (close == std::string_view::npos) break;
        out.append(html.substr(pos, open - pos));
        std::string code(html.substr(open + OPEN.size(), close - open - OPEN.size()));
        replace_all(code, "&lt;", "<");
        replace_all(code, "&gt;", ">");
        replace_all(code, "&quot;", "\"");
        // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" becomes "&lt;",
        // whereas decoding it first would go on to "<".
        replace_all(code, "&amp;", "&");
        out += "<div class=\"mermaid\">\n";
        out += code;
        out += "</div>";
        pos = close + CLOSE.size();
    }
    out.append(html.substr(pos));
    return out;
}

// Returns nothing if the module has no readme entry, or if the folder cannot be resolved, leads
// outside or is no folder. Otherwise it returns both files, even when no fragment had any text.
std::optional<std::vector<GeneratedFile>> build_readme(const sfs::path& module_dir, std::vector<OutsideLink>* outside,
                                                       std::vector<sfs::path>* changed,
                                                       std::vector<UnreadFragment>* unread,
                                                       const BeforeRead& before_read,
                                                       const std::optional<ModuleStart>& start) {
    std::error_code ec;
    sfs::path readme_dir = module_dir / "readme";
    if (sfs::symlink_status(readme_dir, ec).type() == sfs::file_type::not_found) return std::nullopt;
    // Links are followed here, so a link to a folder counts as a folder; whether it stays in the
    // module is checked below.
    const bool folder = sfs::is_directory(readme_dir, ec);
    // The empty folder (a module found upward from a relative path) is the
    // working folder.
    auto name = module_name(io_path(module_dir));
    if (!name) return std::nullopt;
    // Resolved once and used for every comparison, because the fragments are resolved as well and
    // a root reached through a link would not match them.
    const sfs::path root = sfs::canonical(sfs::absolute(io_path(module_dir), ec), ec);
    if (ec) return std::nullopt;
    if (auto target = leads_outside(readme_dir, root)) {
        if (outside) outside->push_back({readme_dir, std::move(*target)});
        return std::nullopt;
    }
    // A readme that is there but is no folder to read (a file, a pipe, a
    // dangling link, a link loop) would pass the module over unsaid.
    if (!folder) {
        if (unread) {
            auto fault = fragment_fault(readme_dir);
            // fragment_fault finds nothing wrong with a regular file, but here a folder is needed,
            // hence the separate text.
            unread->push_back({readme_dir, fault ? std::move(*fault) : std::string("it is a file, not a folder")});
        }
        return std::nullopt;
    }
    std::string markdown = assemble_markdown(readme_dir, root, outside, changed, unread, before_read, start);
    std::string html = convert_mermaid_blocks(render_markdown(markdown));
    // Only the name is escaped; the content is already HTML and goes in as it is.
    std::string page = fill_template(readme_template(), html_escape(*name), html);
    // The template ends in a line feed, so the page ends right after the closing html tag.
    if (page.ends_with('\n')) page.pop_back();
    // Named in the system's separator alone, however the folder was typed
    // (the report lists these paths).
    sfs::path dir = module_dir;
    dir.make_preferred();
    std::vector<GeneratedFile> files;
    // The README receives the Markdown as assembled, so its mermaid blocks remain fenced code.
    files.push_back({dir / "README.md", std::string(README_MARKER) + markdown});
    files.push_back({dir / "static" / "description" / "index.html", std::move(page)});
    return files;
}

// Tells whether existing text carries this generator's marker: anywhere in the head for a page, on
// the very first line for a README.
bool is_generated_file(std::string_view text, bool page) {
    if (page) {
        // In the head: a page that only mentions the marker in its body is someone else's.
        auto head_end = text.find("</head>");
        return head_end != std::string_view::npos && text.substr(0, head_end).find(PAGE_MARKER) != std::string_view::npos;
    }
    // The marker's last character is dropped and the line end is tested separately, so a file with
    // CRLF line ends, or one that stops after the marker, is still recognized. Further text on the
    // marker's line makes it no match.
    std::string_view first = README_MARKER.substr(0, README_MARKER.size() - 1);
    if (!text.starts_with(first)) return false;
    std::string_view rest = text.substr(first.size());
    return rest.empty() || rest.starts_with('\n') || rest.starts_with("\r\n");
}

}  // namespace vesk::readme
