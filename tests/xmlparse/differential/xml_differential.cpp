// Differential check of the XML parser against xmllint (libxml2): both must
// accept and reject the same documents. Documents come from generated seeds
// and their mutations, and from XML files found under the given folders.
//
//   xml_differential --xmllint PROGRAM --work DIR [--max-files N] [--batch N] [FOLDER...]
//
// xmllint counts as rejecting when it exits non-zero or prints an error
// (its namespace errors do not change the exit code). It reads up to --batch
// files per run (default 64; 1 runs it once per file) and starts each
// message with the file's name, which assigns the messages to the files;
// a batch whose exit status no message explains is read again file by file.
//
// Known differences, counted apart: xmllint checks the syntax of namespace
// URIs ("is not a valid URI"), which the parser does not; and it accepts an
// XML declaration whose version has no digit after "1.", which the parser
// refuses as the grammar requires; it accepts "<!DOCTYPE" directly followed
// by the name; and it refuses encoding names that iconv does not know,
// while the parser reads UTF-8 whatever the declaration names.
#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unicode.hpp"
#include "xmlparse/xml.hpp"

namespace fs = std::filesystem;

namespace {

const char* SEEDS[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<odoo>\n  <record id=\"v\" model=\"ir.ui.view\">\n"
    "    <field name=\"arch\" type=\"xml\">\n      <form><field name=\"a\" attrs=\"{'x': [('b','>',1)]}\"/></form>\n"
    "    </field>\n  </record>\n</odoo>\n",
    "<templates xml:space=\"preserve\"><t t-name=\"x\"><div t-att-class=\"a &amp;&amp; b\">&#160;</div></t></templates>",
    "<a xmlns=\"urn:a\" xmlns:p=\"urn:p\"><p:b p:c='1' d=\"2\"/><c xmlns=\"\"/></a>",
    "<!DOCTYPE r [<!ENTITY e \"ee\"><!ENTITY x \"<i>&e;</i>\"><!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED>]><r a=\"&e;\">&x;&e;</r>",
    "<r><![CDATA[ <not> & markup ]]><!-- comment --><?pi value?>text&lt;&#x41;&#66;</r>",
    "<?xml version=\"1.0\"?>\n<!-- c -->\n<?style x?>\n<r>\r\n\t<s>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</s>\r\n</r>\n<!-- t -->\n",
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><html/>",
    "<!DOCTYPE a [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n><!ELEMENT a (b|c)*><!ELEMENT b (#PCDATA|c)*>"
    "<!ATTLIST a t (x|y) 'x' n NOTATION (n) #IMPLIED><!ENTITY % p \"<!ENTITY q 'Q'>\"> %p;]><a>&q;</a>",
    "<a b=\"x\ty\n z\" c='&quot;&apos;'><b/><b></b ><c\n  d = \"1\"\n/></a>",
};

struct Lcg {
    std::uint64_t s;
    std::uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(s >> 33);
    }
    std::size_t below(std::size_t n) { return n ? next() % n : 0; }
};

std::string mutate(std::string doc, Lcg& rng) {
    static const char INSERTS[] = "<>&;\"'=/!?-[]:#x% \n\x01";
    int steps = 1 + static_cast<int>(rng.below(2));
    for (int i = 0; i < steps && !doc.empty(); ++i) {
        std::size_t at = rng.below(doc.size());
        switch (rng.below(4)) {
            case 0: doc.erase(at, 1); break;
            case 1: doc.insert(at, 1, INSERTS[rng.below(sizeof INSERTS - 1)]); break;
            case 2: {
                std::size_t len = 1 + rng.below(8);
                doc.insert(at, doc.substr(at, len));
                break;
            }
            default:
                if (at + 1 < doc.size()) std::swap(doc[at], doc[at + 1]);
                break;
        }
    }
    return doc;
}

bool lower_contains(std::string_view hay, std::string_view needle) {
    std::string h(hay);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return h.find(needle) != std::string::npos;
}

// Files whose bytes xmllint would decode differently are left out: the
// parser reads UTF-8 only.
bool usable(const std::string& text) {
    if (!vesk::unicode::is_valid_utf8(text)) return false;
    std::string_view head = std::string_view(text).substr(0, 200);
    if (head.size() >= 2 && ((unsigned char)head[0] == 0xFE || (unsigned char)head[0] == 0xFF)) return false;
    auto decl_end = head.find("?>");
    if (head.rfind("<?xml", 0) == 0 && decl_end != std::string_view::npos) {
        std::string_view decl = head.substr(0, decl_end);
        auto enc = decl.find("encoding");
        if (enc != std::string_view::npos) {
            std::string_view rest = decl.substr(enc);
            bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
            if (!ascii && !lower_contains(rest, "utf-8") && !lower_contains(rest, "utf8")) return false;
            if (lower_contains(rest, "utf-16") || lower_contains(rest, "ucs") || lower_contains(rest, "ebcdic"))
                return false;
        }
    }
    return true;
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string xmllint = "xmllint";
    fs::path work = fs::temp_directory_path() / "vesk_xml_differential";
    std::size_t max_files = 4000;
    std::size_t batch = 64;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--xmllint" && i + 1 < argc) xmllint = argv[++i];
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else if (a == "--max-files" && i + 1 < argc) max_files = std::stoul(argv[++i]);
        else if (a == "--batch" && i + 1 < argc) batch = std::max<std::size_t>(1, std::stoul(argv[++i]));
        else folders.emplace_back(a);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work / "gen");

    std::vector<fs::path> files;
    // Generated documents: the seeds and many mutations of each.
    Lcg rng{12345};
    std::size_t n = 0;
    for (const char* seed : SEEDS) {
        for (int k = 0; k < 300; ++k) {
            std::string doc = k == 0 ? std::string(seed) : mutate(seed, rng);
            fs::path p = work / "gen" / ("g" + std::to_string(n++) + ".xml");
            std::ofstream(p, std::ios::binary) << doc;
            files.push_back(p);
        }
    }
    std::size_t generated = files.size();
    // Files of the machine.
    std::vector<fs::path> found;
    for (const fs::path& root : folders) {
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto& e = *it;
            if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
            std::string ext = e.path().extension().string();
            if (ext != ".xml" && ext != ".svg" && ext != ".xsl" && ext != ".xsd" && ext != ".rng" && ext != ".ui" &&
                ext != ".policy")
                continue;
            if (e.file_size(ec) > (2u << 20)) continue;
            found.push_back(e.path());
        }
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& p : found) {
        if (files.size() - generated >= max_files) break;
        if (usable(read_all(p))) files.push_back(p);
    }

    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<std::string> mismatches;
    std::size_t rejected_both = 0;
    std::size_t known = 0;
    auto known_difference = [](const std::string& said, const std::string& text) {
        auto dt = text.find("<!DOCTYPE");
        bool glued = dt != std::string::npos && dt + 9 < text.size() && text[dt + 9] != ' ' && text[dt + 9] != '\n' &&
                     text[dt + 9] != '\t' && text[dt + 9] != '\r';
        return glued || said.find("is not a valid URI") != std::string::npos ||
               said.find("Unsupported version '1.'") != std::string::npos ||
               said.find("Unsupported encoding") != std::string::npos;
    };
    auto judge = [&](const fs::path& file, bool lint_ok, const std::string& said) {
        std::string text = read_all(file);
        auto ours = vesk::xml::parse(text);
        std::lock_guard<std::mutex> lock(mu);
        if (lint_ok != ours.ok() && known_difference(said, text)) {
            ++known;
        } else if (lint_ok != ours.ok()) {
            std::string line = file.string() + ": xmllint " + (lint_ok ? "accepts" : "rejects") + ", vesk " +
                               (ours.ok() ? "accepts" : "rejects: " + ours.error().message);
            if (!lint_ok) line += "\n    xmllint: " + said.substr(0, said.find('\n'));
            mismatches.push_back(line);
        } else if (!lint_ok) {
            ++rejected_both;
        }
    };
    auto run_xmllint = [&](const std::vector<fs::path>& batch_files, const fs::path& out) {
        std::string cmd = quote(xmllint) + " --noout --nonet";
        for (const fs::path& f : batch_files) cmd += " " + quote(f.string());
        cmd += " >" + quote(out.string()) + " 2>&1";
        return std::system(cmd.c_str());
    };
    auto one_by_one = [&](const std::vector<fs::path>& batch_files, const fs::path& out) {
        for (const fs::path& f : batch_files) {
            int rc = run_xmllint({f}, out);
            std::string said = read_all(out);
            judge(f, rc == 0 && said.find("error") == std::string::npos, said);
        }
    };
    // Names that xmllint prints as given: no spaces, quotes, colons or escapes.
    auto plain_name = [](const std::string& name) {
        return std::all_of(name.begin(), name.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
        });
    };
    auto worker = [&](int id) {
        fs::path out = work / ("out" + std::to_string(id) + ".txt");
        std::vector<fs::path> chunk;
        for (;;) {
            std::size_t first = next.fetch_add(batch);
            if (first >= files.size()) return;
            chunk.clear();
            std::vector<fs::path> single;
            for (std::size_t i = first; i < std::min(files.size(), first + batch); ++i)
                (plain_name(files[i].string()) ? chunk : single).push_back(files[i]);
            one_by_one(single, out);
            if (chunk.empty()) continue;
            if (chunk.size() == 1) {
                one_by_one(chunk, out);
                continue;
            }
            int rc = run_xmllint(chunk, out);
            // Each message starts with "NAME:LINE:"; the lines after it (the
            // source line and the caret) belong to it.
            std::vector<std::string> said(chunk.size());
            std::istringstream lines(read_all(out));
            std::string line;
            std::size_t current = chunk.size();
            bool unassigned = false;
            while (std::getline(lines, line)) {
                for (std::size_t k = 0; k < chunk.size(); ++k) {
                    const std::string name = chunk[k].string();
                    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
                        line[name.size()] == ':') {
                        current = k;
                        break;
                    }
                }
                if (current == chunk.size()) unassigned = true;
                else said[current] += line + "\n";
            }
            bool explained = false;
            for (const std::string& s : said) explained = explained || s.find("error") != std::string::npos;
            if (unassigned || (rc != 0 && !explained)) {
                one_by_one(chunk, out);
                continue;
            }
            for (std::size_t k = 0; k < chunk.size(); ++k)
                judge(chunk[k], said[k].find("error") == std::string::npos, said[k]);
        }
    };
    std::thread t1(worker, 1), t2(worker, 2);
    t1.join();
    t2.join();

    std::sort(mismatches.begin(), mismatches.end());
    for (const std::string& m : mismatches) std::cout << m << "\n";
    std::cout << files.size() << " documents (" << generated << " generated, " << files.size() - generated
              << " found), " << rejected_both << " rejected by both, " << known << " known differences, "
              << mismatches.size() << " disagreements\n";
    return mismatches.empty() ? 0 : 1;
}
