#include "main/hook_command.hpp"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/json_reader.hpp"
#include "output/json.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "settings/settings.hpp"

namespace vesk {
namespace {

using Json = nlohmann::json;
namespace stdfs = std::filesystem;

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The text after the last point of the last component; none for names
// without a point, names whose only point leads, and "..".
std::optional<std::string> extension_of(const stdfs::path& path) {
    std::string text = path.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    auto slash = text.rfind('/');
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// `relative` below `folder`, as paths are joined: its "." components name
// the folder itself and are left out ("." and "./m/a.py" give "./m/a.py"),
// ".." is kept as given; the platform's separator joins them all. A path
// with a root of its own (a drive) is joined by the library's rules.
stdfs::path joined(const stdfs::path& folder, const stdfs::path& relative) {
    if (relative.has_root_name() || relative.has_root_directory()) return folder / relative;
    stdfs::path out = folder;
    out.make_preferred();
    for (const auto& part : relative)
        if (part != ".") out /= part;
    return out;
}

std::string display(const stdfs::path& path) {
    auto text = path.u8string();
    return unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// The answer line, or none when the hook stays silent.
std::optional<std::string> answer(std::string_view text, const mcp::LintService& lint) {
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    auto parsed = mcp::read_json(text);
    if (!std::holds_alternative<Json>(parsed)) return std::nullopt;
    const Json& event = std::get<Json>(parsed);

    const Json* tool_input = member(event, "tool_input");
    if (!tool_input) tool_input = member(event, "input");
    if (!tool_input) tool_input = &event;
    if (!tool_input->is_object()) return std::nullopt;

    const std::string* written = nullptr;
    for (std::string_view key : {"file_path", "filePath", "path"}) {
        written = string_member(*tool_input, key);
        if (written) break;
    }
    if (!written) return std::nullopt;

    stdfs::path path = stdfs::u8path(*written);
    if (const std::string* cwd = string_member(event, "cwd"); cwd && !path.is_absolute())
        path = joined(stdfs::u8path(*cwd), path);

    auto extension = extension_of(path);
    if (!extension || (*extension != "py" && *extension != "po" && *extension != "pot" && *extension != "xml"))
        return std::nullopt;

    // A pipe, a socket or a device is linted as a file that cannot be read
    // (E0001), as `check` lints it; it is never opened.
    std::error_code ec;
    auto status = stdfs::status(path, ec);
    if (ec || (!stdfs::is_regular_file(status) && !fs::is_special_file(path))) return std::nullopt;
    if (!lint.in_module(path)) return std::nullopt;

    auto loaded = load_settings(path, std::nullopt, SettingsOverrides{});
    if (!std::holds_alternative<Settings>(loaded)) return std::nullopt;
    auto diagnostics = lint.lint_paths({path}, std::get<Settings>(loaded));
    if (diagnostics.empty()) return std::nullopt;

    std::string shown = display(path);
    std::string context =
        "vesk found " + std::to_string(diagnostics.size()) + " issue(s) in " + shown + ":\n";
    bool any_safe = false;
    bool any_unsafe = false;
    for (const auto& d : diagnostics) {
        context += "  line " + std::to_string(d.line) + ": " + d.code + " " + d.message + " (" + d.name + ")";
        if (d.fix) {
            context += d.fix->safe ? " [fixable]" : " [unsafe fix]";
            (d.fix->safe ? any_safe : any_unsafe) = true;
        }
        context += '\n';
    }
    if (any_safe) context += "Apply the safe fixes: `vesk check --fix " + shown + "`\n";
    if (any_unsafe)
        context += "Unsafe fixes can change behaviour; review with `vesk check --diff --unsafe-fixes " + shown + "`\n";
    context += "Explain a code with `vesk rule <code>`.";

    const std::string* event_name = string_member(event, "hook_event_name");
    Json output = {{"additionalContext", std::move(context)},
                   {"hookEventName", event_name ? *event_name : std::string("PostToolUse")}};
    return vesk::json::compact(Json{{"hookSpecificOutput", std::move(output)}});
}

}  // namespace

int run_hook(std::istream& in, std::ostream& out, const mcp::LintService& lint) {
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return 0;
    if (auto line = answer(text, lint)) {
        out << *line << '\n';
        out.flush();
    }
    return 0;
}

int run_hook() { return run_hook(std::cin, std::cout); }

}  // namespace vesk
