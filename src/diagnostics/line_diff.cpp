/*
 * Compares two texts by line and expresses the difference as byte-range edits on the first. The
 * texts are cut into views, equal lines get equal integer ids, and `Myers` flags the deleted and
 * inserted lines by comparing ids alone. `line_edits` then joins neighbouring flagged lines into
 * edits. The views point into the input texts, which must outlive a `LineDiff`. A work budget
 * bounds the search; when it runs out, `diff_lines` returns nothing and `line_edits` replaces the
 * whole text.
 */
#include "diagnostics/line_diff.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace vesk {
namespace {

// Lines keep their terminators: "\n", "\r\n" or a lone "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views joined in order give back the text exactly, which the byte offsets in `line_edits`
    // rely on. An empty text has no lines, and a last line without a terminator still counts.
    std::vector<std::string_view> lines;
    if (text.find('\r') == std::string_view::npos) {
        // Line feeds alone end the lines: found a word at a time.
        for (std::size_t start = 0; start < text.size();) {
            const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
            const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1
                                          : text.size();
            lines.push_back(text.substr(start, end - start));
            start = end;
        }
        return lines;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "\r" before "\n" does not end the line, so "a\r\nb\rc" splits into "a\r\n", "b\r" and
        // "c".
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            lines.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Equal lines get equal ids: an open-addressing table of views, sized for
// the lines of both texts once (a node per distinct line costs more than
// the comparison).
class LineIds {
public:
    explicit LineIds(std::size_t lines) {
        // A power of two, so that `mask_` can replace a modulo, and at least twice the line count:
        // 20 lines get 64 slots.
        std::size_t capacity = 16;
        while (capacity < 2 * lines) capacity *= 2;
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    std::uint32_t id(std::string_view line) {
        const std::uint64_t hash = hash_of(line);
        // Linear probing without a bound: it ends because the table stays at most half full, as
        // long as no more lines are added than the constructor was told.
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.id == NONE) {
                slot = Slot{hash, line, next_};
                return next_++;
            }
            // Different lines can share a hash, so the text decides.
            if (slot.hash == hash && slot.line == line) return slot.id;
        }
    }

private:
    static constexpr std::uint32_t NONE = ~std::uint32_t(0);
    struct Slot {
        std::uint64_t hash = 0;
        std::string_view line;
        std::uint32_t id = NONE;
    };

    static std::uint64_t hash_of(std::string_view line) {
        constexpr std::uint64_t K = 0x9E3779B97F4A7C15ull;
        // The length goes in first, because the tail below is padded with zeros and would not tell
        // a short line from one ending in zero bytes.
        std::uint64_t h = line.size() * K;
        std::size_t i = 0;
        for (; i + 8 <= line.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, line.data() + i, 8);
            h = (h ^ w) * K;
            h ^= h >> 29;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, line.data() + i, line.size() - i);
        h = (h ^ tail) * K;
        return h ^ (h >> 32);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::uint32_t next_ = 0;
};

// Myers' algorithm, linear-space divide and conquer over line ids.
class Myers {
public:
    Myers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::size_t budget)
        : a_(a), b_(b), budget_(budget) {
        // Diagonals can be negative; `offset_` shifts them to valid indices in both arrays.
        std::size_t max = a.size() + b.size() + 2;
        vf_.assign(2 * max + 2, 0);
        vb_.assign(2 * max + 2, 0);
        offset_ = static_cast<std::ptrdiff_t>(max) + 1;
    }

    // Fills `deleted`/`inserted` flags; false when the budget ran out.
    bool run(std::vector<bool>& deleted, std::vector<bool>& inserted) {
        deleted.assign(a_.size(), false);
        inserted.assign(b_.size(), false);
        struct Range { std::ptrdiff_t a0, a1, b0, b1; };
        std::vector<Range> stack{{0, static_cast<std::ptrdiff_t>(a_.size()), 0, static_cast<std::ptrdiff_t>(b_.size())}};
        while (!stack.empty()) {
            // Equal lines at both ends are trimmed first. What remains is either empty on one
            // side, and flagged directly, or differs at its first and last line and needs a split.
            auto [a0, a1, b0, b1] = stack.back();
            stack.pop_back();
            while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
            while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
            if (a0 == a1) {
                for (auto j = b0; j < b1; ++j) inserted[j] = true;
                continue;
            }
            if (b0 == b1) {
                for (auto i = a0; i < a1; ++i) deleted[i] = true;
                continue;
            }
            auto [x, y] = middle_snake(a0, a1, b0, b1);
            // Checked before the point is used, since an exhausted search returns only a
            // placeholder.
            if (budget_ == 0) return false;
            stack.push_back({x, a1, y, b1});
            stack.push_back({a0, x, b0, y});
        }
        return true;
    }

private:
    // Searches from both ends at once for a point on a shortest edit path. `vf(k)` holds the
    // furthest x reached on diagonal k = x - y from the start, `vb(k)` the same counted backwards
    // from the end. For one line replaced by a different one, the split falls after the deletion
    // and before the insertion.
    std::pair<std::ptrdiff_t, std::ptrdiff_t> middle_snake(std::ptrdiff_t a0, std::ptrdiff_t a1, std::ptrdiff_t b0,
                                                           std::ptrdiff_t b1) {
        const std::ptrdiff_t n = a1 - a0, m = b1 - b0;
        const std::ptrdiff_t delta = n - m;
        // The parity of `delta` decides which half of a round can detect the meeting: the forward
        // one when odd, the backward one when even.
        const bool odd = (delta & 1) != 0;
        auto vf = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return vf_[k + offset_]; };
        auto vb = [&](std::ptrdiff_t k) -> std::ptrdiff_t& { return vb_[k + offset_]; };
        // Seeds round 0, which reads diagonal 1. Values left from earlier ranges do no harm, as
        // later reads touch only diagonals already written in this search.
        vf(1) = 0;
        vb(1) = 0;
        const std::ptrdiff_t dmax = (n + m + 1) / 2;
        for (std::ptrdiff_t d = 0; d <= dmax; ++d) {
            // A round scans 2d + 2 diagonals, and their snakes.
            const auto round = static_cast<std::size_t>(2 * d + 2);
            spend(static_cast<std::ptrdiff_t>(round));
            if (budget_ == 0) return {a1, b1};
            for (std::ptrdiff_t k = -d; k <= d; k += 2) {
                // Coming from k + 1 keeps x and inserts a line; coming from k - 1 advances x and
                // deletes one. The outermost diagonals have a single neighbour to come from.
                std::ptrdiff_t x = (k == -d || (k != d && vf(k - 1) < vf(k + 1))) ? vf(k + 1) : vf(k - 1) + 1;
                std::ptrdiff_t y = x - k;
                std::ptrdiff_t x0 = x, y0 = y;
                while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) ++x, ++y;
                spend(x - x0);
                vf(k) = x;
                // The range test must come before the read of `vb`: it admits only diagonals that
                // the previous backward round reached. The two paths overlap once their x values
                // add up to n.
                if (odd && k - delta >= -(d - 1) && k - delta <= d - 1 && x + vb(delta - k) >= n) {
                    return {a0 + x0, b0 + y0};
                }
            }
            for (std::ptrdiff_t k = -d; k <= d; k += 2) {
                std::ptrdiff_t x = (k == -d || (k != d && vb(k - 1) < vb(k + 1))) ? vb(k + 1) : vb(k - 1) + 1;
                std::ptrdiff_t y = x - k;
                const std::ptrdiff_t x0 = x;
                while (x < n && y < m && a_[a1 - 1 - x] == b_[b1 - 1 - y]) ++x, ++y;
                spend(x - x0);
                vb(k) = x;
                if (!odd && delta - k >= -d && delta - k <= d && x + vf(delta - k) >= n) {
                    return {a1 - x, b1 - y};
                }
            }
        }
        return {a1, b1};
    }

    const std::vector<std::uint32_t>& a_;
    const std::vector<std::uint32_t>& b_;
    std::vector<std::ptrdiff_t> vf_, vb_;
    std::ptrdiff_t offset_ = 0;
    std::size_t budget_;

    void spend(std::ptrdiff_t work) {
        // Stops at zero instead of wrapping around: 8 units of work on a budget of 5 leave 0.
        budget_ -= std::min(budget_, static_cast<std::size_t>(work));
    }
};

}  // namespace

std::optional<LineDiff> diff_lines(std::string_view before, std::string_view after, std::size_t budget) {
    LineDiff diff{split_lines(before), split_lines(after), {}, {}, {}, {}};
    // One table serves both texts, otherwise ids could not be compared across them.
    LineIds ids(diff.old_lines.size() + diff.new_lines.size());
    auto intern = [&](const std::vector<std::string_view>& lines) {
        std::vector<std::uint32_t> out;
        out.reserve(lines.size());
        for (auto line : lines) out.push_back(ids.id(line));
        return out;
    };
    diff.old_ids = intern(diff.old_lines);
    diff.new_ids = intern(diff.new_lines);
    if (!Myers(diff.old_ids, diff.new_ids, budget).run(diff.deleted, diff.inserted)) return std::nullopt;
    return diff;
}

std::vector<Edit> line_edits(std::string_view before, std::string_view after) {
    if (before == after) return {};
    auto whole = [&] { return std::vector<Edit>{Edit{std::string(after), std::nullopt, 0, before.size()}}; };
    // About 32 steps per line of the texts: enough for changes scattered
    // over a long text; beyond it they differ throughout.
    const std::size_t budget = 32 * (before.size() / 32 + after.size() / 32) + (std::size_t(1) << 16);
    auto diff = diff_lines(before, after, budget);
    if (!diff) return whole();
    std::vector<Edit> edits;
    const std::size_t n = diff->old_lines.size(), m = diff->new_lines.size();
    // An index past the last old line maps to the end of the text, where appended lines go.
    auto offset_of = [&](std::size_t i) {
        return i < n ? static_cast<std::uint64_t>(diff->old_lines[i].data() - before.data()) : before.size();
    };
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        // A run of flagged lines becomes one edit. From "a\nb\nc\n" to "a\nx\nc\n" it replaces
        // bytes 2 to 4 with "x\n"; a pure insertion has equal start and end.
        if ((i < n && diff->deleted[i]) || (j < m && diff->inserted[j])) {
            Edit e{std::string(), std::nullopt, offset_of(i), 0};
            while ((i < n && diff->deleted[i]) || (j < m && diff->inserted[j])) {
                if (i < n && diff->deleted[i]) ++i;
                else e.new_text.append(diff->new_lines[j++]);
            }
            e.end = offset_of(i);
            edits.push_back(std::move(e));
            continue;
        }
        ++i, ++j;  // an equal line
    }
    return edits;
}

}  // namespace vesk
