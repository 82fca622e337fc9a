#include "python/unicode_tables.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::py {
namespace tables {
extern const std::uint32_t xid_start[];
extern const std::size_t xid_start_count;
extern const std::uint32_t xid_continue[];
extern const std::size_t xid_continue_count;
extern const char name_blob[];
extern const std::uint32_t name_codes[];
extern const std::size_t name_count;
struct HexFamily {
    const char* prefix;
    std::uint32_t lo, hi;
};
extern const HexFamily hex_families[];
extern const std::size_t hex_family_count;
extern const bool have_tables;
}  // namespace tables

namespace {

bool in_ranges(const std::uint32_t* r, std::size_t count, char32_t cp) {
    std::size_t lo = 0, hi = count;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (cp < r[2 * mid]) hi = mid;
        else if (cp > r[2 * mid + 1]) lo = mid + 1;
        else return true;
    }
    return false;
}

// Start offsets of the names in the blob, built once.
const std::vector<std::uint32_t>& name_offsets() {
    static const std::vector<std::uint32_t> offsets = [] {
        std::vector<std::uint32_t> v;
        v.reserve(tables::name_count + 1);
        const char* p = tables::name_blob;
        std::uint32_t pos = 0;
        for (std::size_t i = 0; i < tables::name_count; ++i) {
            v.push_back(pos);
            while (p[pos] != '\n') ++pos;
            ++pos;
        }
        v.push_back(pos);
        return v;
    }();
    return offsets;
}

}  // namespace

bool is_xid_start(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
    return in_ranges(tables::xid_start, tables::xid_start_count, cp);
}

bool is_xid_continue(char32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' || (cp >= '0' && cp <= '9');
    return in_ranges(tables::xid_continue, tables::xid_continue_count, cp);
}

bool have_unicode_tables() { return tables::have_tables; }

bool lookup_unicode_name(std::string_view raw, char32_t& out) {
    if (raw.empty() || raw.size() > 128) return false;
    std::string name(raw);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (std::size_t i = 0; i < tables::hex_family_count; ++i) {
        const auto& fam = tables::hex_families[i];
        std::size_t plen = std::strlen(fam.prefix);
        if (name.size() > plen && name.compare(0, plen, fam.prefix) == 0) {
            std::uint32_t v = 0;
            std::size_t digits = name.size() - plen;
            if (digits < 4 || digits > 6) continue;
            bool ok = true;
            for (std::size_t k = plen; k < name.size(); ++k) {
                char c = name[k];
                int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                if (d < 0) { ok = false; break; }
                v = v * 16 + std::uint32_t(d);
            }
            if (ok && v >= fam.lo && v <= fam.hi) {
                out = v;
                return true;
            }
        }
    }
    const auto& offs = name_offsets();
    std::size_t lo = 0, hi = tables::name_count;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        std::string_view cand(tables::name_blob + offs[mid], offs[mid + 1] - offs[mid] - 1);
        int cmp = cand.compare(name);
        if (cmp == 0) {
            out = tables::name_codes[mid];
            return true;
        }
        if (cmp < 0) lo = mid + 1;
        else hi = mid;
    }
    return false;
}

}  // namespace vesk::py
