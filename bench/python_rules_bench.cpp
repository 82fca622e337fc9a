// Cost of the Python rules per MB of Python source: every rule of the
// registry with a Python check, run on files that are parsed once up front
// (the parse itself is measured by python_parse_bench). The corpus is a
// generated addon of model classes (about 1 MB); set VESK_PY_RULES_CORPUS to
// a folder to read its .py files instead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "python/parser.hpp"
#include "settings/settings.hpp"

namespace {

// Times the Python rules alone, on modules parsed beforehand. Source texts, read from a folder or
// generated, are turned once into records that hold the text, its tree, its imports and its line
// table. The timed loop then gives every file a new checker and context and calls each collected
// check on them. The records live in a static, so the references handed to the contexts stay valid
// throughout.
std::string model_file(int n) {
    // fmt puts n in place of each {0}, so every file has its own class and model names. Braces
    // meant for the Python text must be doubled, as a single one starts a replacement field, while
    // %s passes through unchanged. A closing parenthesis directly followed by a double quote would
    // end the raw string early.
    return fmt::format(R"(# -*- coding: utf-8 -*-
import logging
from itertools import groupby

import requests

from odoo import _, api, fields, models
from odoo.exceptions import UserError

_logger = logging.getLogger(__name__)


class Order{0}(models.Model):
    _name = "acme.order{0}"
    _inherit = ["mail.thread"]
    _description = "Order {0}"

    name = fields.Char("Reference", required=True, index=True)
    partner_id = fields.Many2one("res.partner", string="Customer")
    line_ids = fields.One2many("acme.order{0}.line", "order_id", "Lines")
    total = fields.Float(compute="_compute_total", store=True, digits=(16, 2))
    state = fields.Selection([("draft", "Draft"), ("done", "Done")], default="draft")

    @api.depends("line_ids.amount")
    def _compute_total(self):
        for order in self:
            order.total = sum(line.amount for line in order.line_ids)

    def write(self, vals):
        if "state" in vals and not self.env.user.has_group("base.group_system"):
            raise UserError(_("Only administrators may change the state of %s", self.name))
        return super().write(vals)

    def action_sync(self):
        domain = [("state", "=", "draft")]
        records = self.search(domain, limit=100)
        try:
            response = requests.get("https://example.com/api", timeout=10)
        except requests.RequestException:
            _logger.warning("Sync failed for %s", records.ids, exc_info=True)
            return False
        data = response.json()
        for key, group in groupby(sorted(data, key=lambda d: d["key"]), key=lambda d: d["key"]):
            values = [{{"name": item["name"], "order_id": self.id}} for item in group if item.get("name")]
            self.env["acme.order{0}.line"].with_context(tracking_disable=True).create(values)
        self.env.cr.execute("SELECT id FROM acme_order{0} WHERE state = %s", ("draft",))
        return {{"type": "ir.actions.act_window", "res_model": self._name, "domain": [("id", "in", records.ids)]}}


class OrderLine{0}(models.Model):
    _name = "acme.order{0}.line"
    _description = "Order line"

    order_id = fields.Many2one("acme.order{0}", required=True, ondelete="cascade")
    amount = fields.Float()

    def unlink(self):
        for line in self:
            if line.order_id.state == "done":
                _logger.info("Removing a done line of %s", line.order_id.name)
        return super().unlink()
)",
                       n);
}

// Keeps a text together with all that is made from it. The unique_ptr makes the record move-only,
// and moving it leaves the parsed module at the same address.
struct ParsedFile {
    std::string text;
    std::unique_ptr<vesk::py::ParsedModule> module;
    std::vector<vesk::py::ImportBinding> imports;
    vesk::LineTable lines;
};

const std::vector<ParsedFile>& corpus() {
    static const std::vector<ParsedFile> files = [] {
        std::vector<std::string> texts;
        // A set variable replaces the generated files even when the folder cannot be read; the
        // corpus is then empty.
        if (const char* dir = std::getenv("VESK_PY_RULES_CORPUS")) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec) && it->path().extension() == ".py")
                    if (auto t = vesk::fs::read_file(it->path()); t && vesk::unicode::is_valid_utf8(*t))
                        texts.push_back(std::move(*t));
        } else {
            std::size_t total = 0;
            // The size is tested before a file is added, so the last one carries the total to 1
            // MiB or just past it. Counting n from 0 makes the same corpus on every run.
            for (int n = 0; total < (1u << 20); ++n) {
                texts.push_back(model_file(n));
                total += texts.back().size();
            }
        }
        std::vector<ParsedFile> out;
        // Files that do not parse are skipped, so this is an upper bound, and the vector never
        // reallocates while it is filled.
        out.reserve(texts.size());
        for (auto& t : texts) {
            ParsedFile f;
            // The text moves into the record before parsing, so the tree and the line table are
            // built from the string that is kept and not from the one in the temporary list.
            f.text = std::move(t);
            auto r = vesk::py::parse_module(f.text);
            // A rejected file is dropped entirely and so is missing from the file count and the
            // byte total too.
            if (!r) continue;
            f.module = std::move(r.module);
            // Has to follow the line above, because it reads the body of the module just stored.
            f.imports = vesk::py::collect_imports(f.module->body());
            f.lines = vesk::LineTable(f.text);
            out.push_back(std::move(f));
        }
        return out;
    }();
    return files;
}

void BM_PythonRules(benchmark::State& state) {
    const auto& files = corpus();
    vesk::Settings settings;
    // Fixed, so that every run checks against the same framework version.
    settings.target_version = vesk::OdooVersion{19, 0};
    std::vector<vesk::PythonCheck> checks;
    // The row must hold a PythonCheck, the function pointer must not be null, and the kind must be
    // Python; the null test has to come before the pointer is ever called.
    for (const auto& rule : vesk::RULES)
        if (auto* fn = std::get_if<vesk::PythonCheck>(&rule.check); fn && *fn && rule.kind == vesk::RuleKind::Python)
            checks.push_back(*fn);
    std::size_t bytes = 0, findings = 0;
    // Summed once, as the corpus does not change. The total feeds the throughput and the time per
    // MB: 1 MiB passed ten times in 0.3 s is 33.3 MiB/s, and inverted that is 0.03 s, shown as
    // 30m.
    for (const auto& f : files) bytes += f.text.size();
    for (auto _ : state) {
        // Starts again at zero in each iteration, so the counter reports the findings of one pass,
        // however many iterations are run.
        findings = 0;
        for (const auto& f : files) {
            // Every file is presented under the same path, also those read from a folder, so a
            // rule that looks at the path treats them all alike. The checker is new for each file,
            // and its diagnostics are therefore those of that file alone.
            vesk::Checker checker("acme/models/order.py", f.text, f.lines);
            vesk::PythonRuleContext ctx{"acme/models/order.py", f.text, *f.module, f.imports, settings, nullptr};
            for (auto fn : checks) fn(ctx, checker);
            findings += checker.diagnostics.size();
        }
        benchmark::DoNotOptimize(findings);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["rules"] = static_cast<double>(checks.size());
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["findings"] = static_cast<double>(findings);
    // Seconds of rule time per MB of source (shown with a unit prefix: "30m" is 30 ms).
    state.counters["s_per_MB"] =
        benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / (1u << 20),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PythonRules)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
