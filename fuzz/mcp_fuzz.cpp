// The MCP server as an agent drives it: request lines through the server's
// loop into the real tools, the lint driver and its folder walk, on a small
// addon tree made once in a temporary folder (the process works inside it,
// as a server started in a project does). The tree is put back before every
// input, so that `fix` runs that wrote to it leave nothing behind. It holds
// pipes named like sources, and between two requests the harness swaps in a
// link out of the tree (for a fixed file, then for its folder) to files
// that hold the same texts: a request that hangs, or an outside file that
// changes, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"

namespace {

namespace stdfs = std::filesystem;

const std::pair<const char*, const char*> TREE[] = {
    {"shelf/__init__.py", "from . import models\n"},
    {"shelf/__manifest__.py",
     "{\n    'name': 'Shelf',\n    'version': '17.0.1.0.0',\n    'license': 'LGPL-3',\n    'depends': ['base'],\n"
     "    'data': ['views/shelf_views.xml', 'views/missing.xml'],\n    'assets': {'web.assets_backend': "
     "['shelf/static/src/*.js']},\n}\n"},
    {"shelf/models/__init__.py", "from . import shelf\n"},
    {"shelf/models/shelf.py",
     "from odoo import _, api, fields, models\n\n\nclass Shelf(models.Model):\n    _name = 'library.shelf'\n\n"
     "    name = fields.Char(string='Name')\n    count = fields.Integer()\n\n    @api.one\n    def act(self):\n"
     "        print(_('%s books' % self.count))\n        return self.env['res.partner'].search([])\n"},
    {"shelf/views/shelf_views.xml",
     "<odoo>\n<record id=\"view_shelf_form\" model=\"ir.ui.view\">\n<field name=\"model\">library.shelf</field>\n"
     "<field name=\"arch\" type=\"xml\"><form><field name=\"name\"/><field name=\"note\" "
     "attrs=\"{'invisible': [('count', '=', 0)]}\"/></form></field>\n</record>\n</odoo>\n"},
    {"shelf/i18n/fr.po",
     "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n#: code:addons/shelf/models/shelf.py:0\n"
     "msgid \"%s books\"\nmsgstr \"livres\"\n"},
    {"shelf/static/src/shelf.js", "odoo.define('shelf.x', function (require) {\n    var a = 1;\n});\n"},
    {"other/__manifest__.py", "{'name': 'Other', 'depends': ['shelf'"},
    {"vesk.toml", "[tool.vesk]\n"},
};

stdfs::path tree_root;
stdfs::path outside;  // beside the tree, outside the workspace

const char* const SWAPPED_FILE = "shelf/models/shelf.py";
const char* const SWAPPED_FOLDER = "shelf/views";

const char* text_of(std::string_view rel) {
    for (const auto& [path, text] : TREE)
        if (rel == path) return text;
    return "";
}

std::string read_all(const stdfs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream now;
    now << in.rdbuf();
    return now.str();
}

// The swaps of the last input undone: the links gone, the folder back.
void undo_swaps() {
    std::error_code ec;
    if (stdfs::is_symlink(tree_root / SWAPPED_FILE, ec)) stdfs::remove(tree_root / SWAPPED_FILE, ec);
    if (stdfs::is_symlink(tree_root / SWAPPED_FOLDER, ec)) {
        stdfs::remove(tree_root / SWAPPED_FOLDER, ec);
        stdfs::rename(tree_root / "shelf/views.kept", tree_root / SWAPPED_FOLDER, ec);
    }
}

// Before the request after the `n`-th: the fixed file, then its folder,
// becomes a link out of the tree; then both are back.
void swap_before_request(std::size_t n) {
    std::error_code ec;
    switch (n % 3) {
    case 1:
        stdfs::remove(tree_root / SWAPPED_FILE, ec);
        stdfs::create_symlink(outside / "shelf.py", tree_root / SWAPPED_FILE, ec);
        break;
    case 2:
        stdfs::rename(tree_root / SWAPPED_FOLDER, tree_root / "shelf/views.kept", ec);
        stdfs::create_directory_symlink(outside / "views", tree_root / SWAPPED_FOLDER, ec);
        break;
    default: undo_swaps(); break;
    }
}

// The outside files still hold what they held.
void check_outside() {
    if (read_all(outside / "shelf.py") != text_of(SWAPPED_FILE) ||
        read_all(outside / "views/shelf_views.xml") != text_of("shelf/views/shelf_views.xml")) {
        std::fputs("a fix wrote through a link out of the tree\n", stderr);
        std::abort();
    }
}

// Hands the server one request line at a time, swapping the tree before
// each one after the first: the server has answered the one before when it
// asks for more.
class RequestByRequest : public std::streambuf {
public:
    explicit RequestByRequest(std::vector<std::string> lines) : lines_(std::move(lines)) {}

protected:
    int_type underflow() override {
        if (next_ == lines_.size()) return traits_type::eof();
        if (next_ > 0) swap_before_request(next_);
        std::string& line = lines_[next_++];
        setg(line.data(), line.data(), line.data() + line.size());
        return traits_type::to_int_type(line.front());
    }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

void put_tree_back() {
    undo_swaps();
    for (const auto& [rel, text] : TREE) {
        const stdfs::path file = tree_root / rel;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream now;
        now << in.rdbuf();
        if (in && now.str() == text) continue;
        in.close();
        stdfs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
}

// `addons_path` may name any folder (it is only read); one outside the tree
// would make a run index the whole machine, so the harness keeps it inside.
std::string kept_inside(std::string_view line) {
    if (line.find("addons_path") == std::string_view::npos) return std::string(line);
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) return std::string(line);
    auto params = request.find("params");
    if (params == request.end() || !params->is_object()) return std::string(line);
    auto arguments = params->find("arguments");
    if (arguments == params->end() || !arguments->is_object()) return std::string(line);
    auto addons = arguments->find("addons_path");
    if (addons == arguments->end() || !addons->is_array()) return std::string(line);
    for (auto& entry : *addons) {
        if (!entry.is_string()) continue;
        const auto& text = entry.get_ref<const std::string&>();
        const stdfs::path path(text);
        if (path.has_root_path() || text.find("..") != std::string::npos || text.find('~') != std::string::npos ||
            text.find('*') != std::string::npos || text.find('?') != std::string::npos ||
            text.find('[') != std::string::npos)
            entry = ".";
    }
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tree_root = stdfs::temp_directory_path() / ("vesk-mcp-fuzz-" + std::to_string(::getpid()));
    stdfs::remove_all(tree_root);
    put_tree_back();
    // A folder that links to itself and one that leads out of the tree.
    stdfs::create_directory_symlink(".", tree_root / "shelf" / "views" / "again");
    stdfs::create_directory_symlink(stdfs::temp_directory_path(), tree_root / "shelf" / "out");
    // Pipes that no one writes, named like a source and a data file.
    ::mkfifo((tree_root / "shelf/models/pipe.py").c_str(), 0600);
    ::mkfifo((tree_root / "shelf/views/pipe.xml").c_str(), 0600);
    // What the swapped links lead to: the same texts, outside the tree.
    outside = tree_root;
    outside += "-outside";
    stdfs::remove_all(outside);
    stdfs::create_directories(outside / "views");
    std::ofstream(outside / "shelf.py", std::ios::binary) << text_of(SWAPPED_FILE);
    std::ofstream(outside / "views/shelf_views.xml", std::ios::binary) << text_of("shelf/views/shelf_views.xml");
    stdfs::current_path(tree_root);
    std::atexit([] {
        std::error_code ec;
        stdfs::current_path(stdfs::temp_directory_path(), ec);
        stdfs::remove_all(tree_root, ec);
        stdfs::remove_all(outside, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    put_tree_back();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> requests;
    while (!input.empty()) {
        auto end = input.find('\n');
        requests.push_back(kept_inside(input.substr(0, end)) + '\n');
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    RequestByRequest lines(std::move(requests));
    std::istream in(&lines);
    std::ostringstream out, err;
    vesk::mcp::ServerOptions options;
    options.workspace = tree_root;
    (void)vesk::mcp::run_mcp_server(in, out, err, options);
    check_outside();
    return 0;
}
