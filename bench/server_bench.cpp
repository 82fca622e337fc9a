// The language server as an editor drives it, on the framework's 17.0 tree
// with a community-style module beside it: a 1,300-line model file whose
// module depends on sale_stock, purchase and mrp (29 modules in its
// closure) and whose report template names two group ids that `account`
// does not define. Each benchmark reports the median and 90th percentile of
// its round trips in milliseconds (counters `median_ms`, `p90_ms`); edits
// and references also the median CPU time of the whole process per round
// trip (`cpu_ms`, every thread, from getrusage), which a loaded machine
// swings less. `BM_ReferencesResPartnerFirst` runs first, once: the first
// search of the session, which builds the indexes of the modules it reads.
//
//   VESK_FRAMEWORK=/path/to/odoo-17.0 build/server_bench
//
// Without VESK_FRAMEWORK the tree is looked for in bench-corpus/odoo-17.0
// below the working folder, where corpus_bench.sh unpacks it; the
// benchmarks are skipped when it is not there.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

#include "index/module_index.hpp"
#include "platform/memory.hpp"
#include "server/editor_routes.hpp"
#include "server/server.hpp"
#include "server/uri.hpp"

namespace sfs = std::filesystem;
using nlohmann::json;
using namespace vesk::server;

namespace {

std::optional<sfs::path> framework_addons() {
    std::vector<sfs::path> candidates;
    if (const char* given = std::getenv("VESK_FRAMEWORK")) candidates.emplace_back(given);
    candidates.emplace_back(sfs::path("bench-corpus") / "odoo-17.0");
    for (const auto& c : candidates) {
        auto addons = c / "odoo" / "addons";
        std::error_code ec;
        if (sfs::is_regular_file(addons / "sale_stock" / "__manifest__.py", ec)) return sfs::canonical(addons, ec);
    }
    return std::nullopt;
}

void put(const sfs::path& path, const std::string& text) {
    sfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Twelve classes on the models the closure defines, each with fields (some
// with a redundant label: safe fixes for the fix-all), computes, onchanges
// and actions that read `partner_id`.
std::string model_file() {
    const char* models[] = {"sale.order", "sale.order.line", "purchase.order", "purchase.order.line",
                            "mrp.production", "stock.picking", "stock.move", "account.move",
                            "res.partner", "product.template", "mrp.bom", "stock.warehouse"};
    std::string out = "import logging\n\nfrom odoo import _, api, fields, models\nfrom odoo.exceptions import UserError\n\n"
                      "_logger = logging.getLogger(__name__)\n";
    int n = 0;
    for (const char* model : models) {
        std::string cls;
        for (const char* c = model; *c; ++c) cls += *c == '.' ? '_' : *c;
        out += "\n\nclass Bench_" + cls + "(models.Model):\n    _inherit = \"" + model + "\"\n\n";
        for (int f = 0; f < 8; ++f, ++n) {
            std::string name = "bench_note_" + std::to_string(n);
            out += "    " + name + " = fields.Char(string=\"Bench Note " + std::to_string(n) + "\", help=\"Free text\")\n";
            out += "    bench_amount_" + std::to_string(n) + " = fields.Float(compute=\"_compute_bench_amount_" +
                   std::to_string(n) + "\", store=True)\n";
        }
        out += "    bench_partner_ref = fields.Many2one(\"res.partner\", string=\"Bench Partner Ref\")\n\n";
        for (int m = 0; m < 8; ++m) {
            int k = n - 8 + m;
            out += "    @api.depends(\"bench_note_" + std::to_string(k) + "\")\n";
            out += "    def _compute_bench_amount_" + std::to_string(k) + "(self):\n";
            out += "        for record in self:\n";
            out += "            record.bench_amount_" + std::to_string(k) + " = len(record.bench_note_" +
                   std::to_string(k) + " or \"\")\n\n";
        }
        out += "    def action_bench_check(self):\n        for record in self:\n";
        out += "            if not record.bench_partner_ref:\n                raise UserError(_(\"No partner\"))\n";
        out += "            _logger.info(\"checked %s\", record.id)\n        return True\n\n";
    }
    // A model of the module's own, which no other module can see.
    out += "\n\nclass BenchBlanketOrder(models.Model):\n    _name = \"bench.blanket.order\"\n"
           "    _description = \"Bench Blanket Order\"\n\n    name = fields.Char()\n";
    out += "\n\nclass BenchBlanketSale(models.Model):\n    _inherit = \"sale.order\"\n\n"
           "    bench_blanket_id = fields.Many2one(\"bench.blanket.order\")\n";
    // Methods on sale.order that use the framework's `partner_id`.
    out += "\nclass BenchSaleOrderPartner(models.Model):\n    _inherit = \"sale.order\"\n\n";
    out += "    def bench_confirm(self):\n        return self.action_confirm()\n\n";
    while (std::count(out.begin(), out.end(), '\n') < 1290) {
        std::string k = std::to_string(++n);
        out += "    def bench_partner_" + k + "(self):\n";
        out += "        partners = self.mapped(\"partner_id\")\n";
        out += "        return partners.filtered(lambda p: p.partner_id or p.id > " + k + ")\n\n";
    }
    // A field of `base` (every module sees it) whose name is everywhere.
    out += "\nclass BenchUserPartner(models.Model):\n    _inherit = \"res.users\"\n\n"
           "    def bench_user_partner(self):\n        return self.env.user.partner_id\n";
    return out;
}

std::string view_file() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<odoo>\n"
           "    <record id=\"view_order_form_bench\" model=\"ir.ui.view\">\n"
           "        <field name=\"name\">sale.order.form.bench</field>\n"
           "        <field name=\"model\">sale.order</field>\n"
           "        <field name=\"inherit_id\" ref=\"sale.view_order_form\"/>\n"
           "        <field name=\"arch\" type=\"xml\">\n"
           "            <field name=\"partner_id\" position=\"after\">\n"
           "                <field name=\"bench_partner_ref\" groups=\"base.group_user\"/>\n"
           "            </field>\n"
           "        </field>\n"
           "    </record>\n</odoo>\n";
}

struct Project {
    sfs::path root;
    sfs::path model;
    sfs::path view;
    sfs::path report;
    std::string model_text;
    std::string view_text;
    std::string report_text;
    std::vector<sfs::path> framework_files;  // opened by the save benchmarks, never written
};

const Project* project() {
    static const std::optional<Project> made = []() -> std::optional<Project> {
        auto addons = framework_addons();
        if (!addons) return std::nullopt;
        std::random_device rd;
        Project p;
        p.root = sfs::temp_directory_path() / ("vesk-server-bench-" + std::to_string(rd()));
        put(p.root / "vesk.toml", "addons-path = [\"" + addons->generic_string() + "\"]\n");
        auto module = p.root / "addons" / "bench_ext";
        put(module / "__manifest__.py",
            "{\n    \"name\": \"Bench Ext\",\n    \"version\": \"17.0.1.0.0\",\n    \"license\": \"LGPL-3\",\n"
            "    \"author\": \"Bench\",\n    \"website\": \"https://example.com\",\n"
            "    \"depends\": [\"sale_stock\", \"purchase\", \"mrp\"],\n"
            "    \"data\": [\"views/sale_views.xml\", \"report/templates.xml\"],\n}\n");
        // Ids the closure lacks: a finding the module pass makes on every edit.
        p.report = module / "report" / "templates.xml";
        p.report_text =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo>\n"
            "    <template id=\"report_bench_document\">\n        <t t-call=\"web.external_layout\">\n"
            "            <div class=\"page\">\n"
            "                <div groups=\"account.group_bench_missing_one\"><span t-field=\"doc.name\"/></div>\n"
            "                <div groups=\"account.group_bench_missing_two\"><span t-field=\"doc.name\"/></div>\n"
            "            </div>\n        </t>\n    </template>\n</odoo>\n";
        put(p.report, p.report_text);
        p.framework_files = {*addons / "sale" / "models" / "sale_order.py", *addons / "sale" / "views" / "sale_order_views.xml",
                             *addons / "account" / "models" / "account_move.py",
                             *addons / "account" / "views" / "account_move_views.xml"};
        put(module / "README.rst", "Bench Ext\n=========\n");
        put(module / "__init__.py", "from . import models\n");
        put(module / "models" / "__init__.py", "from . import sale_ext\n");
        p.model = module / "models" / "sale_ext.py";
        p.view = module / "views" / "sale_views.xml";
        p.model_text = model_file();
        p.view_text = view_file();
        put(p.model, p.model_text);
        put(p.view, p.view_text);
        return p;
    }();
    return made ? &*made : nullptr;
}

// The in-process server over its channels, with the real driver and routes.
class Client {
public:
    Client() {
        vesk::platform::take_memory_in_large_pages();  // as `vesk server` does
        auto [to_server, server_in] = make_channel<Message>(0);
        auto [server_out, from_server] = make_channel<Message>(0);
        to_server_ = std::move(to_server);
        from_server_ = std::move(from_server);
        options_.linter = &linter_;
        options_.routes = editor_routes();
        thread_ = std::thread([this, c = Connection{std::move(server_out), std::move(server_in)}]() mutable {
            run_server(std::move(c), options_);
        });
        request("initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}});
        to_server_.send(Notification{"initialized", json::object()});
    }
    ~Client() {
        to_server_.reset();
        while (from_server_.recv()) {
        }
        thread_.join();
    }

    json request(const std::string& method, json params) {
        to_server_.send(Request{++id_, method, std::move(params)});
        for (;;) {
            auto message = from_server_.recv();
            if (!message) return nullptr;
            if (auto* response = std::get_if<Response>(&*message)) return response->result;
        }
    }

    // Sends a notification and waits for the diagnostics it publishes.
    json notify_and_wait(const std::string& method, json params) {
        to_server_.send(Notification{method, std::move(params)});
        for (;;) {
            auto message = from_server_.recv();
            if (!message) return nullptr;
            if (is_notification(*message, "textDocument/publishDiagnostics"))
                return std::get<Notification>(*message).params["diagnostics"];
        }
    }

    json open(const sfs::path& path, const std::string& text) {
        return notify_and_wait("textDocument/didOpen",
                               {{"textDocument", {{"uri", path_to_uri(path)}, {"languageId", "x"}, {"version", 1}, {"text", text}}}});
    }

    json change(const sfs::path& path, const std::string& text) {
        json params = {{"textDocument", {{"uri", path_to_uri(path)}, {"version", ++version_}}},
                       {"contentChanges", json::array({{{"text", text}}})}};
        return notify_and_wait("textDocument/didChange", std::move(params));
    }

    // A save followed at once by a request, as an editor sends them: the
    // request's result, and in `published_ms` when the last of the save's
    // diagnostics arrived (a save republishes every open document), counted
    // from the save.
    json save_then_request(const sfs::path& path, const std::string& method, json params, double& published_ms) {
        const auto start = std::chrono::steady_clock::now();
        to_server_.send(Notification{"textDocument/didSave", {{"textDocument", {{"uri", path_to_uri(path)}}}}});
        // Sent from a thread of its own: the channels hold nothing, and the
        // server publishes the save's diagnostics before it reads the request.
        std::thread sender([&] { to_server_.send(Request{++id_, method, std::move(params)}); });
        json result;
        for (;;) {
            auto message = from_server_.recv();
            if (!message) break;
            if (is_notification(*message, "textDocument/publishDiagnostics"))
                published_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (auto* response = std::get_if<Response>(&*message)) {
                result = response->result;
                break;
            }
        }
        sender.join();
        return result;
    }

private:
    DriverLinter linter_;
    Sender<Message> to_server_;
    Receiver<Message> from_server_;
    ServerOptions options_;
    std::thread thread_;
    int id_ = 0;
    int version_ = 1;
};

json position(std::size_t line, std::size_t character) { return {{"line", line}, {"character", character}}; }

// The line and column of the first `needle` in `text`.
std::pair<std::size_t, std::size_t> where(const std::string& text, const std::string& needle, std::size_t skip = 0) {
    auto at = text.find(needle);
    for (std::size_t i = 0; i < skip && at != std::string::npos; ++i) at = text.find(needle, at + 1);
    auto line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    auto line_start = text.rfind('\n', at);
    return {line, line_start == std::string::npos ? at : at - line_start - 1};
}

void report(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[std::min(samples.size() - 1, samples.size() * 9 / 10)];
}

// The CPU time of the whole process so far (user and system, every thread).
double process_cpu_ms() {
#if defined(__unix__) || defined(__APPLE__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return 1000.0 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
#else
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

void report_cpu(benchmark::State& state, std::vector<double> cpu) {
    if (cpu.empty()) return;
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_ms"] = cpu[cpu.size() / 2];
}

template <class F>
double millis(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// An edit: a comment line changed near the end of the file.
std::string edited(const std::string& text, int n) { return text + "# edit " + std::to_string(n) + "\n"; }

Client& warm_client() {
    static Client client;
    static bool opened = false;
    if (!opened) {
        const Project& p = *project();
        client.open(p.model, p.model_text);
        client.open(p.view, p.view_text);
        opened = true;
    }
    return client;
}

void BM_DidChangeToDiagnostics(benchmark::State& state) {
    if (!project()) return state.SkipWithError("the framework's 17.0 tree is not there (VESK_FRAMEWORK)");
    const Project& p = *project();
    Client& client = warm_client();
    std::vector<double> samples, cpu;
    int n = 0;
    std::size_t diagnostics = 0;
    for (auto _ : state) {
        const double before = process_cpu_ms();
        samples.push_back(millis([&] { diagnostics = client.change(p.model, edited(p.model_text, ++n)).size(); }));
        cpu.push_back(process_cpu_ms() - before);
    }
    state.counters["diagnostics"] = static_cast<double>(diagnostics);
    report_cpu(state, std::move(cpu));
    report(state, std::move(samples));
}

// Edits of the view file that name, inside the extension of the sale order
// form, a field of sale.order, or one that no module declares (a new name
// each time, as while a name is typed): round trip and CPU per edit, and
// `file_queries`, the median file-status queries and folder resolutions of
// the module indexes per edit. The unknown name's first edit (the
// session's first search of every module for the field, `first_ms`) is
// made before the timed ones. With strace, the process's status queries:
//   strace -f -c -e trace=newfstatat,statx,readlink build/server_bench --benchmark_filter=ViewEditUnknownField
void view_field_edits(benchmark::State& state, bool known) {
    if (!project()) return state.SkipWithError("the framework's 17.0 tree is not there (VESK_FRAMEWORK)");
    const Project& p = *project();
    Client& client = warm_client();
    static int n = 0;
    auto naming = [&](const std::string& field) {
        std::string text = p.view_text;
        text.replace(text.find("bench_partner_ref"), 17, field);
        return text;
    };
    auto field = [&] { return known ? std::string("partner_invoice_id") : "bench_missing_" + std::to_string(++n); };
    const double first = millis([&] { client.change(p.view, naming(field())); });
    std::vector<double> samples, cpu, queries;
    for (auto _ : state) {
        const std::string text = naming(field());
        const double before = process_cpu_ms();
        const std::uint64_t queried = vesk::index_file_queries();
        samples.push_back(millis([&] { client.change(p.view, text); }));
        queries.push_back(static_cast<double>(vesk::index_file_queries() - queried));
        cpu.push_back(process_cpu_ms() - before);
    }
    client.change(p.view, p.view_text);
    std::sort(queries.begin(), queries.end());
    if (!queries.empty()) state.counters["file_queries"] = queries[queries.size() / 2];
    state.counters["first_ms"] = first;
    report_cpu(state, std::move(cpu));
    report(state, std::move(samples));
}

void BM_ViewEditKnownField(benchmark::State& state) { view_field_edits(state, true); }
void BM_ViewEditUnknownField(benchmark::State& state) { view_field_edits(state, false); }

json code_action_params(const Project& p, std::size_t line) {
    return {{"textDocument", {{"uri", path_to_uri(p.model)}}},
            {"range", {{"start", position(line, 0)}, {"end", position(line, 0)}}},
            {"context", {{"diagnostics", json::array()}}}};
}

void BM_CodeActionRepeated(benchmark::State& state) {
    if (!project()) return state.SkipWithError("the framework's 17.0 tree is not there (VESK_FRAMEWORK)");
    const Project& p = *project();
    Client& client = warm_client();
    client.change(p.model, p.model_text);
    auto line = where(p.model_text, "string=\"Bench Note 3\"").first;
    client.request("textDocument/codeAction", code_action_params(p, line));
    std::vector<double> samples;
    std::size_t actions = 0;
    for (auto _ : state)
        samples.push_back(millis([&] { actions = client.request("textDocument/codeAction", code_action_params(p, line)).size(); }));
    state.counters["actions"] = static_cast<double>(actions);
    report(state, std::move(samples));
}

void BM_CodeActionFirstAfterEdit(benchmark::State& state) {
    if (!project()) return state.SkipWithError("the framework's 17.0 tree is not there (VESK_FRAMEWORK)");
    const Project& p = *project();
    Client& client = warm_client();
    auto line = where(p.model_text, "string=\"Bench Note 3\"").first;
    std::vector<double> samples;
    int n = 0;
    std::size_t actions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        client.change(p.model, edited(p.model_text, ++n));
        state.ResumeTiming();
        samples.push_back(millis([&] { actions = client.request("textDocument/codeAction", code_action_params(p, line)).size(); }));
    }
    state.counters["actions"] = static_cast<double>(actions);
    report(state, std::move(samples));
}

// References of the symbol at `offset` characters into the first `anchor`
// of the model file (or of the view file).
void references_at(benchmark::State& state, const std::string& anchor, std::size_t offset, bool in_view = false) {
    if (!project()) return state.SkipWithError("the framework's 17.0 tree is not there (VESK_FRAMEWORK)");
    const Project& p = *project();
    Client& client = warm_client();
    client.change(p.model, p.model_text);
    const auto& file = in_view ? p.view : p.model;
    auto [line, column] = where(in_view ? p.view_text : p.model_text, anchor);
    json params = {{"textDocument", {{"uri", path_to_uri(file)}}},
                   {"position", position(line, column + offset)},
                   {"context", {{"includeDeclaration", true}}}};
    std::vector<double> samples, cpu;
    std::size_t hits = 0;
    for (auto _ : state) {
        const double before = process_cpu_ms();
        samples.push_back(millis([&] { hits = client.request("textDocument/references", params).size(); }));
        cpu.push_back(process_cpu_ms() - before);
    }
    state.counters["hits"] = static_cast<double>(hits);
    report_cpu(state, std::move(cpu));
    report(state, std::move(samples));
}

void BM_ReferencesPartnerId(benchmark::State& state) { references_at(state, "mapped(\"partner_id\")", 8); }
// `partner_id` of `res.users`, defined in `base`: every module is searched,
// and the name stands in most of their files. Run alone
// (--benchmark_filter=UserPartnerId), its `p90_ms` is the session's first
// search.
void BM_ReferencesUserPartnerId(benchmark::State& state) { references_at(state, "env.user.partner_id", 12); }

// A method of the framework's sale.order that many modules override.
void BM_ReferencesActionConfirm(benchmark::State& state) { references_at(state, "self.action_confirm()", 6); }

// The model every module can use, and one that only its own module sees.
void BM_ReferencesResPartner(benchmark::State& state) { references_at(state, "Many2one(\"res.partner\"", 12); }
// The same as the session's first request (run once, before any other
// benchmark has read the tree): the documents are open, the other modules'
// indexes not built yet.
void BM_ReferencesResPartnerFirst(benchmark::State& state) { BM_ReferencesResPartner(state); }
void BM_ReferencesOwnModel(benchmark::State& state) { references_at(state, "Many2one(\"bench.blanket.order\"", 12); }

// An XML id of `sale`, seen by the modules that depend on it.
void BM_ReferencesXmlId(benchmark::State& state) {
    references_at(state, "ref=\"sale.view_order_form\"", 11, true);
}

// A save as an editor makes it, with documents of several modules open: the
// bench module's model, view and report files and the framework's
// `sale_order.py`, `sale_order_views.xml`, `account_move.py` and
// `account_move_views.xml`. Each round edits the model file, writes that
// text to the file (in place, or to a temporary file renamed over it), sends
// didSave and at once a completion request (a field name in the view's
// architecture, an XML id or a Python attribute). `median_ms`: from the save
// to the completion's answer, which waits for the save's diagnostics;
// `save_ms`: to the last of them; `cpu_ms`: of the whole.
Client& save_client() {
    static Client client;
    static bool opened = false;
    if (!opened) {
        const Project& p = *project();
        client.open(p.model, p.model_text);
        client.open(p.view, p.view_text);
        client.open(p.report, p.report_text);
        for (const sfs::path& file : p.framework_files) {
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            client.open(file, text);
        }
        opened = true;
    }
    return client;
}

void write_as_editor(const sfs::path& path, const std::string& text, bool by_rename) {
    if (!by_rename) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return;
    }
    sfs::path temporary = path;
    temporary += ".tmp~";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    sfs::rename(temporary, path);
}

// Where the first completion after the save is asked for.
enum class CompletionPlace { ViewField, XmlId, PythonMember };

json completion_params(const Project& p, CompletionPlace place) {
    const bool in_view = place != CompletionPlace::PythonMember;
    const std::string anchor = place == CompletionPlace::ViewField ? "name=\"bench_partner_ref\""
                               : place == CompletionPlace::XmlId   ? "groups=\"base."
                                                                   : "return self.action_confirm()";
    const std::size_t offset = place == CompletionPlace::ViewField ? 6 : place == CompletionPlace::XmlId ? 13 : 12;
    auto [line, column] = where(in_view ? p.view_text : p.model_text, anchor);
    return {{"textDocument", {{"uri", path_to_uri(in_view ? p.view : p.model)}}},
            {"position", position(line, column + offset)}};
}

void completion_first_after_save(benchmark::State& state, bool by_rename, CompletionPlace place = CompletionPlace::ViewField) {
    if (!project()) return state.SkipWithError("the framework's 17.0 tree is not there (VESK_FRAMEWORK)");
    const Project& p = *project();
    Client& client = save_client();
    json params = completion_params(p, place);
    std::vector<double> saves, samples, cpu;
    std::size_t items = 0;
    static int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string text = edited(p.model_text, ++n);
        client.change(p.model, text);
        state.ResumeTiming();
        const double before = process_cpu_ms();
        double published = 0;
        samples.push_back(millis([&] {
            write_as_editor(p.model, text, by_rename);
            json result = client.save_then_request(p.model, "textDocument/completion", params, published);
            items = result.is_object() ? result["items"].size() : result.size();
        }));
        cpu.push_back(process_cpu_ms() - before);
        saves.push_back(published);
    }
    std::sort(saves.begin(), saves.end());
    if (!saves.empty()) state.counters["save_ms"] = saves[saves.size() / 2];
    state.counters["items"] = static_cast<double>(items);
    report_cpu(state, std::move(cpu));
    report(state, std::move(samples));
}

void BM_CompletionFirstAfterSave(benchmark::State& state) { completion_first_after_save(state, false); }
void BM_CompletionFirstAfterRenameSave(benchmark::State& state) { completion_first_after_save(state, true); }
void BM_XmlIdCompletionFirstAfterSave(benchmark::State& state) {
    completion_first_after_save(state, false, CompletionPlace::XmlId);
}
void BM_PythonCompletionFirstAfterSave(benchmark::State& state) {
    completion_first_after_save(state, false, CompletionPlace::PythonMember);
}

void BM_XmlIdCompletion(benchmark::State& state) {
    if (!project()) return state.SkipWithError("the framework's 17.0 tree is not there (VESK_FRAMEWORK)");
    const Project& p = *project();
    Client& client = warm_client();
    auto [line, column] = where(p.view_text, "groups=\"base.");
    json params = {{"textDocument", {{"uri", path_to_uri(p.view)}}}, {"position", position(line, column + 8)}};
    std::vector<double> samples;
    std::size_t items = 0;
    for (auto _ : state)
        samples.push_back(millis([&] {
            json result = client.request("textDocument/completion", params);
            items = result.is_object() ? result["items"].size() : result.size();
        }));
    state.counters["items"] = static_cast<double>(items);
    report(state, std::move(samples));
}

}  // namespace

BENCHMARK(BM_ReferencesResPartnerFirst)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DidChangeToDiagnostics)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ViewEditKnownField)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_ViewEditUnknownField)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_CodeActionRepeated)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_CodeActionFirstAfterEdit)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReferencesPartnerId)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReferencesUserPartnerId)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReferencesActionConfirm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReferencesResPartner)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReferencesOwnModel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReferencesXmlId)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_XmlIdCompletion)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CompletionFirstAfterSave)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CompletionFirstAfterRenameSave)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_XmlIdCompletionFirstAfterSave)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PythonCompletionFirstAfterSave)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
