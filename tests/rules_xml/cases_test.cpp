// Golden cases for the XML rules.
//
// A case file (cases/<CODE>.case) holds cases, each the XML files of one
// module and the findings expected on them:
//
//   === what the case shows
//   rules: XML002 XML003        (codes whose functions run; default: the file's code)
//   module: acme                (module name; default "acme")
//   select: XML002              (settings' select list; default ALL)
//   ignore: XML003              (settings' ignore list; default empty)
//   --- data views/a.xml        (section and path; flags: crlf bom noeol, unreadable: the body is the read error)
//   <odoo>...</odoo>
//   --- expect
//   XML002 views/a.xml:1:1 XML missing header
//     fix safe: Add the XML declaration
//     > <?xml version="1.0" encoding="UTF-8" ?>
//     > <odoo>...</odoo>
//
// Each finding is "CODE path:line:column message"; a fix adds its safety
// and title, then the lines of the file after applying that fix alone,
// from the line where its first edit starts to the line where its last
// edit ends ("\r", "\t" and a byte-order mark are written escaped). A
// fixed text that no longer parses shows as "  ! ...". Findings are sorted
// as the driver sorts them and filtered by the files' comment
// suppressions. VESK_UPDATE_CASES=1 rewrites the expect sections.

#include <filesystem>
#include <string>
#include <vector>


#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "rules/xml/framework.hpp"
#include "settings/settings.hpp"

namespace vesk::testing {


struct CaseFile {
    std::string section;
    std::string path;
    std::string text;
    bool unreadable = false;  // the body is the read error
};

struct XmlCase {
    std::string title;
    std::vector<std::string> codes;
    std::string module = "acme";
    std::vector<std::string> select{"ALL"};
    std::vector<std::string> ignore;
    std::vector<CaseFile> files;
    std::string expected;
    std::size_t line = 0;  // of the "===" line
};


namespace sfs = std::filesystem;

namespace {

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

std::string escaped(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line.substr(i).starts_with("\xEF\xBB\xBF")) {
            out += "\\ufeff";
            i += 2;
        } else if (line[i] == '\r') {
            out += "\\r";
        } else if (line[i] == '\t') {
            out += "\\t";
        } else {
            out.push_back(line[i]);
        }
    }
    return out;
}

std::string apply(std::string text, std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    for (const auto& e : edits) text.replace(e.start, e.end - e.start, e.new_text);
    return text;
}

// The lines of the fixed text that the edits touched, through the line
// holding the first byte after the last replacement.
std::string fixed_region(const std::string& original, const std::vector<Edit>& edits) {
    std::string fixed = apply(original, edits);
    std::uint64_t first = UINT64_MAX, last = 0;
    for (const auto& e : edits) {
        // Edits before this one shift it in the fixed text.
        std::int64_t shift = 0;
        for (const auto& o : edits)
            if (o.start < e.start)
                shift += static_cast<std::int64_t>(o.new_text.size()) - static_cast<std::int64_t>(o.end - o.start);
        std::uint64_t s = e.start + shift;
        first = std::min(first, s);
        last = std::max<std::uint64_t>(last, s + e.new_text.size());
    }
    std::uint64_t end_byte = last;
    std::size_t from = first == 0 ? std::string::npos : fixed.rfind('\n', first - 1);
    from = from == std::string::npos ? 0 : from + 1;
    std::size_t to = end_byte >= fixed.size() ? fixed.size() : fixed.find('\n', end_byte);
    if (to == std::string::npos) to = fixed.size();
    std::string out;
    std::string region = fixed.substr(from, to >= from ? to - from : 0);
    if (region.empty()) return "  >\n";
    for (const auto& l : lines_of(region + "\n")) out += l.empty() ? "  >\n" : "  > " + escaped(l) + "\n";
    return out;
}

}  // namespace

std::vector<XmlCase> read_cases(const sfs::path& file, std::string_view default_code) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<XmlCase> out;
    std::string line;
    std::size_t number = 0;
    enum { None, Header, File, Expect } mode = None;
    std::vector<std::string> flags;
    auto finish_file = [&] {
        if (mode != File) return;
        auto& f = out.back().files.back();
        bool crlf = std::count(flags.begin(), flags.end(), "crlf");
        bool bom = std::count(flags.begin(), flags.end(), "bom");
        bool noeol = std::count(flags.begin(), flags.end(), "noeol");
        if (noeol && !f.text.empty() && f.text.back() == '\n') f.text.pop_back();
        if (crlf) {
            std::string t;
            for (char c : f.text) {
                if (c == '\n') t += '\r';
                t += c;
            }
            f.text = t;
        }
        if (bom) f.text = "\xEF\xBB\xBF" + f.text;
        f.unreadable = std::count(flags.begin(), flags.end(), "unreadable");
        if (f.unreadable && !f.text.empty()) f.text.pop_back();
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.starts_with("=== ")) {
            finish_file();
            XmlCase c;
            c.title = line.substr(4);
            c.line = number;
            c.codes = {std::string(default_code)};
            out.push_back(std::move(c));
            mode = Header;
            continue;
        }
        if (mode == None) continue;
        XmlCase& c = out.back();
        if (line.starts_with("--- ")) {
            finish_file();
            auto w = words(line.substr(4));
            if (w.size() == 1 && w[0] == "expect") {
                mode = Expect;
                continue;
            }
            if (w.size() < 2) throw std::runtime_error(fmt::format("{}:{}: bad file line", file.string(), number));
            c.files.push_back(CaseFile{w[0], w[1], ""});
            flags.assign(w.begin() + 2, w.end());
            mode = File;
            continue;
        }
        if (mode == Header) {
            auto colon = line.find(':');
            if (line.empty() || line.starts_with('#')) continue;
            if (colon == std::string::npos) throw std::runtime_error(fmt::format("{}:{}: bad option", file.string(), number));
            std::string key = line.substr(0, colon);
            auto value = words(line.substr(colon + 1));
            if (key == "rules") c.codes = value;
            else if (key == "module") c.module = value.empty() ? "" : value[0];
            else if (key == "select") c.select = value;
            else if (key == "ignore") c.ignore = value;
            else throw std::runtime_error(fmt::format("{}:{}: unknown option {}", file.string(), number, key));
        } else if (mode == File) {
            c.files.back().text += line + "\n";
        } else if (mode == Expect) {
            if (!line.empty()) c.expected += line + "\n";
        }
    }
    finish_file();
    return out;
}

std::string run_case(const XmlCase& c) {
    Settings settings;
    settings.select = c.select;
    settings.ignore = c.ignore;
    Module module;
    module.name = c.module;
    module.dir = c.module;

    std::deque<sfs::path> paths;
    std::vector<XmlFile> files;
    for (const auto& f : c.files) {
        paths.emplace_back(f.path);
        if (f.unreadable)
            files.push_back(XmlFile::read(paths.back(), f.section, f.path, std::nullopt,
                                          f.text.empty() ? std::nullopt : std::optional<std::string>(f.text)));
        else
            files.push_back(XmlFile::read(paths.back(), f.section, f.path, std::string_view(f.text), std::nullopt));
    }
    XmlRuleContext context{module, files, settings};
    std::vector<Diagnostic> diagnostics;
    std::vector<XmlCheck> called;
    for (const auto& rule : RULES) {
        if (std::find(c.codes.begin(), c.codes.end(), rule.code) == c.codes.end()) continue;
        auto* fn = std::get_if<XmlCheck>(&rule.check);
        if (!fn) throw std::runtime_error(fmt::format("{} has no XML entry", rule.code));
        if (std::find(called.begin(), called.end(), *fn) != called.end()) continue;
        called.push_back(*fn);
        (*fn)(context, diagnostics);
    }
    std::erase_if(diagnostics, [&](const Diagnostic& d) { return !xml_file_allows(files, d); });
    std::stable_sort(diagnostics.begin(), diagnostics.end(), diagnostic_order);

    std::string out;
    for (const auto& d : diagnostics) {
        out += fmt::format("{} {}:{}:{} {}\n", d.code, d.path, d.line, d.column, d.message);
        if (!d.fix) continue;
        out += fmt::format("  fix {}: {}\n", d.fix->safe ? "safe" : "unsafe", d.fix->title);
        auto it = std::find_if(c.files.begin(), c.files.end(), [&](const CaseFile& f) { return f.path == d.path; });
        if (it == c.files.end()) {
            out += "  ! no file for the diagnostic\n";
            continue;
        }
        out += fixed_region(it->text, d.fix->edits);
        bool parsed = xml::parse(it->text).ok();
        std::string fixed = apply(it->text, d.fix->edits);
        auto result = xml::parse(fixed);
        if (parsed && !result) out += "  ! fixed text does not parse: " + result.error().message + "\n";
    }
    return out;
}

void rewrite_cases(const sfs::path& file, const std::vector<std::string>& actual) {
    std::ifstream in(file, std::ios::binary);
    std::string line, out;
    std::size_t index = 0;
    bool skipping = false;
    while (std::getline(in, line)) {
        if (line.starts_with("=== ")) {
            if (skipping) out += "\n";
            skipping = false;
        }
        if (skipping) continue;
        out += line + "\n";
        if (line == "--- expect") {
            out += actual.at(index++);
            skipping = true;
        }
    }
    std::ofstream(file, std::ios::binary) << out;
}

}  // namespace vesk::testing

namespace vesk::testing {
namespace {

std::vector<std::string> case_files() {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(sfs::path(VESK_TEST_DIR) / "cases"))
        if (e.path().extension() == ".case") out.push_back(e.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

class XmlRuleCases : public ::testing::TestWithParam<std::string> {};

TEST_P(XmlRuleCases, FindingsAndFixesMatch) {
    sfs::path file = sfs::path(VESK_TEST_DIR) / "cases" / (GetParam() + ".case");
    auto cases = read_cases(file, GetParam());
    ASSERT_FALSE(cases.empty());
    std::vector<std::string> actual;
    for (const auto& c : cases) {
        actual.push_back(run_case(c));
        EXPECT_EQ(c.expected, actual.back()) << file.string() << ":" << c.line << ": " << c.title;
        EXPECT_EQ(actual.back().find("  !"), std::string::npos) << file.string() << ":" << c.line << ": " << c.title;
    }
    if (std::getenv("VESK_UPDATE_CASES")) rewrite_cases(file, actual);
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlRuleCases, ::testing::ValuesIn(case_files()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vesk::testing
