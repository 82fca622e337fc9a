// Throughput of the XML parser, beside `xmllint --noout` (libxml2) on the
// same files in one run. The XML files are read from the folders named by
// VESK_XML_BENCH_DIRS (':'-separated, default /usr/share); a generated
// data file of about 8 MB is measured too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unicode.hpp"
#include "xmlparse/xml.hpp"

namespace fs = std::filesystem;

namespace {

// Two benchmarks run over files found on disk and two over one generated document, each pair
// timing the in-process parser and an external command. The file set and the generated document
// are built on first use and kept in function-local statics, so both halves of a pair start from
// the same input. Loading happens before the timed loop, and the byte total handed to the library
// turns the measured time into throughput.
struct Corpus {
    std::vector<std::string> paths;
    std::vector<std::string> texts;
    std::size_t bytes = 0;
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The first caller pays for the directory walk and the trial parses. The library may call a
// benchmark function several times while it settles on an iteration count, and those later calls
// get the same object back.
const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus out;
        const char* env = std::getenv("VESK_XML_BENCH_DIRS");
        std::string dirs = env ? env : "/usr/share";
        std::vector<fs::path> found;
        std::size_t start = 0;
        // With "a:b" (size 3) the parts are "a" at start 0 and "b" at start 2; start then becomes
        // 4 and the loop ends. An empty part, as in "a::b", is skipped below.
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::error_code ec;
            fs::path root = dirs.substr(start, end - start);
            if (!root.empty())
                for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
                     it != fs::recursive_directory_iterator(); it.increment(ec)) {
                    if (ec) break;
                    // is_regular_file follows links, so the separate is_symlink test is what
                    // leaves out links to files.
                    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
                    std::string ext = it->path().extension().string();
                    if (ext == ".xml" || ext == ".svg" || ext == ".xsl" || ext == ".xsd" || ext == ".ui") found.push_back(it->path());
                }
            start = end + 1;
        }
        // Directory iteration has no specified order; sorting gives the same order for the same
        // set of files.
        std::sort(found.begin(), found.end());
        for (const fs::path& p : found) {
            std::string text = read_all(p);
            // Only documents both parsers accept as UTF-8, so that both do the whole work.
            if (!vesk::unicode::is_valid_utf8(text) || !vesk::xml::parse(text)) continue;
            // Counted only for texts that are kept, since the throughput figures divide this total
            // by the time spent on those texts.
            out.bytes += text.size();
            out.paths.push_back(p.string());
            out.texts.push_back(std::move(text));
        }
        return out;
    }();
    return c;
}

const std::string& generated_path() {
    static const std::string path = [] {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<odoo>\n";
        // The size is tested before a record is added, so the records end at or just past
        // 8,388,608 bytes, by less than one record.
        for (int i = 0; text.size() < (8u << 20); ++i) {
            text += "  <record id=\"view_" + std::to_string(i) + "\" model=\"ir.ui.view\">\n"
                    "    <field name=\"name\">res.partner.form." + std::to_string(i) + "</field>\n"
                    "    <field name=\"model\">res.partner</field>\n"
                    "    <field name=\"arch\" type=\"xml\">\n"
                    "      <form string=\"Partner &amp; co\">\n"
                    "        <!-- main group -->\n"
                    "        <group><field name=\"name\" attrs=\"{'invisible': [('x', '&gt;', 1)]}\"/>"
                    "<field name=\"email\" widget=\"email\"/></group>\n"
                    "        <div class=\"o_row\">Caf\xC3\xA9 <span t-esc=\"record.name\"/></div>\n"
                    "      </form>\n    </field>\n  </record>\n";
        }
        text += "</odoo>\n";
        fs::path p = fs::temp_directory_path() / "vesk_xml_bench_generated.xml";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }();
    return path;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void BM_parse_local_files(benchmark::State& state) {
    const Corpus& c = corpus();
    for (auto _ : state) {
        for (const std::string& t : c.texts) {
            // The result goes out of scope on each pass, so releasing it is part of the measured
            // time.
            auto r = vesk::xml::parse(t);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
    state.counters["files"] = static_cast<double>(c.texts.size());
}
BENCHMARK(BM_parse_local_files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_xmllint_local_files(benchmark::State& state) {
    const Corpus& c = corpus();
    std::string cmd = "xmllint --noout";
    for (const std::string& p : c.paths) cmd += " " + quote(p);
    cmd += " >/dev/null 2>&1";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
}
// Real time is needed because the work happens in a child process, whose CPU time is not charged
// to this one.
BENCHMARK(BM_xmllint_local_files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_parse_generated(benchmark::State& state) {
    std::string text = read_all(generated_path());
    for (auto _ : state) {
        auto r = vesk::xml::parse(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_parse_generated)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_xmllint_generated(benchmark::State& state) {
    // Read here only for its size; the command opens the file itself, inside the timed loop.
    std::string text = read_all(generated_path());
    std::string cmd = "xmllint --noout " + quote(generated_path()) + " >/dev/null 2>&1";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_xmllint_generated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
