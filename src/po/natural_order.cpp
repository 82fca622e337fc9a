/*
 * Compares two texts by cutting each into alternating runs of digits and non-digits and comparing
 * the runs pairwise from the left. Non-digit runs are lower-cased as they are cut, and digit runs
 * become 128-bit numbers where they fit, so case and leading zeros make no difference there. "A01"
 * and "a1" therefore rank as equal, and their order is left to the sort.
 */
#include "po/natural_order.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/unicode.hpp"

namespace vesk::po {

namespace {

struct LowerRange {
    char32_t first;
    char32_t last;
    int stride;
    int delta;
};

constexpr LowerRange LOWER_RANGES[] = {
#include "po/lower_table.inc"
};

char32_t simple_lower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    // The search needs the ranges in ascending order without overlap: it finds the first one that
    // starts above cp, so only the one before it can hold cp.
    auto it = std::upper_bound(std::begin(LOWER_RANGES), std::end(LOWER_RANGES), cp,
                               [](char32_t c, const LowerRange& r) { return c < r.first; });
    if (it == std::begin(LOWER_RANGES)) return cp;
    const LowerRange& r = *(it - 1);
    // A stride above 1 leaves the values in between alone: with first 0x100 and stride 2, 0x102 is
    // mapped and 0x101 is not.
    if (cp > r.last || (cp - r.first) % static_cast<char32_t>(r.stride) != 0) return cp;
    // Signed arithmetic lets a negative delta lower the value.
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = unicode::decode(text, pos);
        if (cp == 0x130) {  // the one mapping to two characters
            out += 'i';
            unicode::append_utf8(out, 0x307);
            continue;
        }
        unicode::append_utf8(out, simple_lower(cp));
    }
    return out;
}

std::vector<NaturalChunk> natural_chunks(std::string_view text) {
    std::vector<NaturalChunk> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        bool digits = is_digit(text[pos]);
        std::size_t end = pos;
        while (end < text.size() && is_digit(text[end]) == digits) ++end;
        std::string_view run = text.substr(pos, end - pos);
        if (digits) {
            unsigned __int128 value = 0;
            bool fits = true;
            constexpr unsigned __int128 MAX = ~static_cast<unsigned __int128>(0);
            for (char c : run) {
                unsigned d = static_cast<unsigned>(c - '0');
                // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. Were
                // MAX 255, value 25 with d 6 would stop here, as 249 / 10 is 24, while d 5 would
                // pass and give 255.
                if (value > (MAX - d) / 10) {
                    fits = false;
                    break;
                }
                value = value * 10 + d;
            }
            if (fits) out.emplace_back(value);
            else out.emplace_back(std::string(run));
        } else {
            out.emplace_back(to_lower(run));
        }
        pos = end;
    }
    return out;
}

bool natural_less(std::string_view a, std::string_view b) {
    auto ca = natural_chunks(a);
    auto cb = natural_chunks(b);
    std::size_t n = std::min(ca.size(), cb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& x = ca[i];
        const auto& y = cb[i];
        // So "b" sorts before "1", unlike in byte order.
        if (x.index() != y.index()) return x.index() == 0;  // text before number
        if (x.index() == 1) {
            auto vx = std::get<1>(x), vy = std::get<1>(y);
            if (vx != vy) return vx < vy;
        } else {
            const auto& sx = std::get<0>(x);
            const auto& sy = std::get<0>(y);
            if (sx != sy) return sx < sy;  // byte order, prefix first
        }
    }
    // The shared chunks are all equal here, so the text that runs out first comes first: "v1"
    // before "v1b". An empty text has no chunks and precedes every other.
    return ca.size() < cb.size();
}

}  // namespace vesk::po
