// Throughput of `vesk format` on generated Odoo-like data: the markup
// printer alone, the whole per-file path (signature, printer, content
// check) for XML, and the same for a stylesheet.
#include <benchmark/benchmark.h>

#include <string>

#include "format/format.hpp"
#include "format/printers.hpp"

namespace {

// Measures formatting speed in bytes per second on two generated texts, one XML and one SCSS. Each
// text is built on first use, before the timed loop, and kept for the rest of the process, so the
// two XML benchmarks work on the same input and their figures can be compared. The difference
// between those two is the cost of what format_text does around the markup printer.
std::string generated_xml(int records) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<odoo><data>";
    for (int i = 0; i < records; ++i) {
        // A record is one unbroken line, so the layout is all the printer's work. It mixes long
        // attribute lists, inline text with an entity, and a comment.
        text += "<record id=\"view_" + std::to_string(i) +
                "\" model=\"ir.ui.view\"><field name=\"name\">view.form." + std::to_string(i) +
                "</field><field name=\"model\">res.partner</field><field name=\"arch\" type=\"xml\">"
                "<form string=\"Partner\"><sheet><group><field name=\"name\" required=\"1\"/>"
                "<field name=\"email\" widget=\"email\" placeholder=\"someone@example.com\" "
                "options=\"{'no_create': True, 'no_open': True}\"/></group>"
                "<p>Some <b>mixed</b> text &amp; more</p><!-- a comment --></sheet></form></field></record>";
    }
    text += "</data></odoo>\n";
    return text;
}

std::string generated_scss(int rules) {
    std::string text = "// generated\n$primary: #714B67;\n";
    for (int i = 0; i < rules; ++i)
        text += ".o_rule_" + std::to_string(i) +
                "{color:$primary;margin:0 auto;.inner > a{padding:1px 2px;&:hover{color:darken($primary,10%)}}}\n";
    return text;
}

const std::string& xml_corpus() {
    static const std::string text = generated_xml(4000);  // about 2 MB
    return text;
}

const std::string& scss_corpus() {
    static const std::string text = generated_scss(20000);  // about 2 MB
    return text;
}

void BM_MarkupPrinter(benchmark::State& state) {
    const auto& text = xml_corpus();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::format::print_markup(text, {}));
    // Set after the loop, when the iteration count is final; the library divides the total by the
    // measured time to get the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_FormatXmlChecked(benchmark::State& state) {
    const auto& text = xml_corpus();
    for (auto _ : state) benchmark::DoNotOptimize(vesk::format::format_text(text, false, false, {}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_FormatScssChecked(benchmark::State& state) {
    const auto& text = scss_corpus();
    // Differs from the XML call in both flags as well as in the text.
    for (auto _ : state) benchmark::DoNotOptimize(vesk::format::format_text(text, true, true, {}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_MarkupPrinter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatXmlChecked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormatScssChecked)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
