#include "xml/xml_file.hpp"

#include <algorithm>

#include "checker/checker.hpp"
#include "diagnostics/diagnostic.hpp"
#include "platform/unicode.hpp"

namespace vesk {

XmlFile XmlFile::read(const std::filesystem::path& path, std::string_view section, std::string_view relative,
                      std::optional<std::string_view> text, std::optional<std::string> read_error) {
    XmlFile f;
    f.path = path_text(path);
    f.file = &path;
    f.section = section;
    f.relative = relative;
    if (!text) {
        f.error = read_error ? std::move(*read_error) : std::string("cannot read file");
        return f;
    }
    f.text = *text;
    for (std::size_t i = 0; i < f.text.size(); ++i)
        if (f.text[i] == '\n') f.line_starts.push_back(i + 1);
    f.error = std::string("no XML parser available");
    return f;
}

std::pair<std::uint64_t, std::uint64_t> XmlFile::line_column(std::uint64_t offset) const {
    auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    std::uint64_t line = static_cast<std::uint64_t>(it - line_starts.begin());
    std::uint64_t start = line_starts[line - 1];
    if (offset > text.size()) return {line, 1};
    auto boundary = [&](std::uint64_t o) {
        return o >= text.size() || !unicode::is_continuation(static_cast<unsigned char>(text[o]));
    };
    if (!boundary(start) || !boundary(offset)) return {line, 1};
    return {line, 1 + unicode::char_count(text.substr(start, offset - start))};
}

bool xml_file_allows(const std::vector<XmlFile>& files, const Diagnostic& d) {
    for (const auto& f : files) {
        if (f.path != d.path || f.disabled.empty()) continue;
        if (f.disabled.count(d.name) || f.disabled.count(d.code)) return false;
    }
    return true;
}

}  // namespace vesk
