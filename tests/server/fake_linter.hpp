/*
 * Gives the server tests a linter with predictable findings that needs no rules or settings. It
 * reads the text through the source cache, so it sees the editor's version of an open document,
 * and it keeps the linted paths for the tests to look at.
 */
#pragma once
// A stand-in linter for the server tests: every "FIXME" in a .py, .xml, .po
// or .pot document becomes one diagnostic at its column.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unicode.hpp"
#include "server/document_lint.hpp"

namespace vesk::test {

class FakeLinter : public server::DocumentLinter {
public:
    std::optional<std::vector<Diagnostic>> lint(const std::filesystem::path& path,
                                                const SourceCache& sources) override {
        auto ext = path.extension().string();
        // No value means "not linted", which differs from an empty list, the result for a text
        // without findings.
        if (ext != ".py" && ext != ".xml" && ext != ".po" && ext != ".pot") return std::nullopt;
        auto text = sources.read(path);
        if (!text) return std::nullopt;
        linted.push_back(path);
        std::vector<Diagnostic> out;
        std::uint64_t line = 1;
        std::size_t line_start = 0;
        // Runs one step past the last byte so that a final line without a line feed is searched
        // too.
        for (std::size_t pos = 0; pos <= text->size(); ++pos) {
            if (pos == text->size() || (*text)[pos] == '\n') {
                auto body = std::string_view(*text).substr(line_start, pos - line_start);
                for (auto hit = body.find("FIXME"); hit != std::string_view::npos; hit = body.find("FIXME", hit + 1))
                    out.push_back(Diagnostic{path.string(), "W9999", "fake-fixme", "Found `FIXME`.", std::nullopt,
                                             line, unicode::char_count(body.substr(0, hit)) + 1});
                ++line;
                line_start = pos + 1;
            }
        }
        return out;
    }

    std::vector<std::filesystem::path> linted;
};

}  // namespace vesk::test
