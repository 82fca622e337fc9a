/*
 * Answers Unicode questions from constant arrays: whether a character may start or continue an
 * identifier, how an identifier reads once normalized, and which character a name stands for. The
 * arrays are searched by halving, apart from a linear pass over the hex families, so they must
 * stay sorted and agree with their counts. Normalization decodes UTF-8 to code points, maps and
 * composes them, then encodes the result again. The index into the name list is built at run time,
 * by the first name search that gets past the hex families.
 */
#include "platform/unicode.hpp"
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
// Pairs of first and last code point, both inclusive, in ascending order. The count is of pairs,
// so the array holds twice as many values.
extern const std::uint32_t xid_start[];
extern const std::size_t xid_start_count;
extern const std::uint32_t xid_continue[];
extern const std::size_t xid_continue_count;
// Names in byte order, each ended by a newline; name_codes[i] belongs to the i-th name.
extern const char name_blob[];
extern const std::uint32_t name_codes[];
extern const std::size_t name_count;
// Names built from a fixed prefix and a hexadecimal code point, which are computed instead of
// stored. Only values from lo to hi, both included, are accepted.
struct HexFamily {
    const char* prefix;
    std::uint32_t lo, hi;
};
extern const HexFamily hex_families[];
extern const std::size_t hex_family_count;
extern const bool have_tables;
extern const std::uint32_t nfkc_codes[];
// Entry k maps nfkc_codes[k] to the blob bytes from offset k up to offset k + 1, so there must be
// one more offset than codes.
extern const std::uint32_t nfkc_offsets[];
extern const char nfkc_blob[];
extern const std::size_t nfkc_count;
// Triples of first character, second character and their composite, ordered by the first and then
// the second.
extern const std::uint32_t comp_pairs[];
extern const std::size_t comp_pair_count;
}  // namespace tables

namespace {

// With the ranges 10-20 and 30-40, the value 25 lies below the second and above the first, so lo
// meets hi and the answer is false.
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
        // The extra end offset gives the last name a length too: "AB\nC\n" yields 0, 3, 5, and the
        // first name is 3 - 0 - 1 = 2 bytes long without its newline.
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

namespace {

// Decodes one character at i and moves i past it. The input is taken to be valid UTF-8; only the
// end of the text is checked, so a cut-off sequence stops there. The bytes C3 A9 give (3 << 6) |
// 0x29 = 0xE9.
char32_t next_cp(std::string_view s, std::size_t& i) {
    unsigned char c = (unsigned char)s[i];
    char32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if (c < 0xE0) { cp = c & 0x1F; extra = 1; }
    else if (c < 0xF0) { cp = c & 0x0F; extra = 2; }
    else { cp = c & 0x07; extra = 3; }
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k) cp = (cp << 6) | ((unsigned char)s[i++] & 0x3F);
    return cp;
}

}  // namespace

bool normalize_identifier(std::string_view name, std::string& out) {
    bool ascii = true;
    for (char c : name)
        if ((unsigned char)c >= 0x80) ascii = false;
    // ASCII names have nothing to normalize, which keeps the common case free of allocation.
    if (ascii || tables::nfkc_count == 0) return false;
    // Map each character, then compose pairs.
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = next_cp(name, i);
        const std::uint32_t* end = tables::nfkc_codes + tables::nfkc_count;
        const std::uint32_t* it = std::lower_bound(tables::nfkc_codes, end, std::uint32_t(cp));
        if (it != end && *it == cp) {
            std::size_t k = std::size_t(it - tables::nfkc_codes);
            std::string_view m(tables::nfkc_blob + tables::nfkc_offsets[k],
                               tables::nfkc_offsets[k + 1] - tables::nfkc_offsets[k]);
            for (std::size_t j = 0; j < m.size();) cps.push_back(next_cp(m, j));
        } else {
            cps.push_back(cp);
        }
    }
    std::vector<char32_t> composed;
    for (char32_t cp : cps) {
        if (!composed.empty()) {
            std::uint32_t a = composed.back();
            std::size_t lo = 0, hi = tables::comp_pair_count;
            while (lo < hi) {
                std::size_t mid = (lo + hi) / 2;
                const std::uint32_t* p = tables::comp_pairs + 3 * mid;
                if (p[0] < a || (p[0] == a && p[1] < std::uint32_t(cp))) lo = mid + 1;
                else hi = mid;
            }
            if (lo < tables::comp_pair_count && tables::comp_pairs[3 * lo] == a &&
                tables::comp_pairs[3 * lo + 1] == std::uint32_t(cp)) {
                // The composite replaces the last character and can itself combine with the next
                // one, so a base followed by two marks may shrink to a single character.
                composed.back() = tables::comp_pairs[3 * lo + 2];
                continue;
            }
        }
        composed.push_back(cp);
    }
    std::string result;
    for (char32_t cp : composed) unicode::append_utf8(result, cp);
    if (result == name) return false;
    out = std::move(result);
    return true;
}

bool have_unicode_tables() { return tables::have_tables; }

bool lookup_unicode_name(std::string_view raw, char32_t& out) {
    if (raw.empty() || raw.size() > 128) return false;
    std::string name(raw);
    // Stored names and prefixes are compared in upper case.
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (std::size_t i = 0; i < tables::hex_family_count; ++i) {
        const auto& fam = tables::hex_families[i];
        std::size_t plen = std::strlen(fam.prefix);
        if (name.size() > plen && name.compare(0, plen, fam.prefix) == 0) {
            std::uint32_t v = 0;
            std::size_t digits = name.size() - plen;
            // At most six digits also means that v cannot overflow 32 bits.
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
        // The newline is left out of the candidate, or no name would compare equal.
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
