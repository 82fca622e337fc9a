/*
 * Turns two versions of a text into a unified diff. The line diff flags the changed lines of each
 * side; the flags are slid into joined runs, then read side by side into a list of operations,
 * where a deletion followed by an insertion becomes one replacement. That list is cut into hunks
 * at long equal stretches and printed. The steps rely on both sides having the same number of
 * unflagged lines, in the same order.
 */
#include "fix/unified_diff.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics/line_diff.hpp"
#include "platform/unicode.hpp"

namespace vesk {
namespace {

enum class Tag { Equal, Delete, Insert, Replace };

// Zero-based, half-open line ranges on both sides. An empty side still has a start, which marks
// the position of the change there.
struct Op {
    Tag tag;
    std::size_t old_start, old_len, new_start, new_len;
    std::size_t old_end() const { return old_start + old_len; }
    std::size_t new_end() const { return new_start + new_len; }
};

// Deletions are taken before insertions, so a gap between equal lines gives at most one Delete and
// then one Insert. Unflagged lines are paired without being compared, so their counts must agree
// or an Equal would run past one side. Flags 0,1,0 and 0,1,1,0 give Equal 1, Delete 1, Insert 2,
// Equal 1.
std::vector<Op> flags_to_ops(const std::vector<bool>& deleted, const std::vector<bool>& inserted) {
    std::vector<Op> ops;
    std::size_t i = 0, j = 0;
    const std::size_t n = deleted.size(), m = inserted.size();
    auto push = [&](Tag tag, std::size_t ol, std::size_t nl) {
        if (!ops.empty() && ops.back().tag == tag) {
            ops.back().old_len += ol;
            ops.back().new_len += nl;
        } else {
            ops.push_back({tag, i, ol, j, nl});
        }
        i += ol;
        j += nl;
    };
    while (i < n || j < m) {
        if (i < n && deleted[i]) push(Tag::Delete, 1, 0);
        else if (j < m && inserted[j]) push(Tag::Insert, 0, 1);
        else push(Tag::Equal, 1, 1);
    }
    return ops;
}

// Slides each run of changed lines towards the start and then towards the
// end across equal lines, joining neighbouring runs where it can.
void compact(std::vector<bool>& changed, const std::vector<std::uint32_t>& seq) {
    const std::size_t n = changed.size();
    std::size_t i = 0;
    while (i < n) {
        if (!changed[i]) {
            ++i;
            continue;
        }
        std::size_t s = i, e = i;
        while (e < n && changed[e]) ++e;
        for (;;) {
            std::size_t len = e - s;
            // Moving a flag between two lines with the same id leaves the unflagged sequence as it
            // was, so the pairing with the other side holds. With ids 1,2,1 and the last two
            // flagged, the run moves to the first two, and the downward loop moves it back.
            while (s > 0 && !changed[s - 1] && seq[s - 1] == seq[e - 1]) {
                changed[s - 1] = true;
                changed[e - 1] = false;
                --s, --e;
            }
            while (s > 0 && changed[s - 1]) --s;
            while (e < n && !changed[e] && seq[e] == seq[s]) {
                changed[s] = false;
                changed[e] = true;
                ++s, ++e;
            }
            while (e < n && changed[e]) ++e;
            if (e - s == len) break;  // nothing joined: the run is settled
        }
        i = e;
    }
}

std::vector<Op> with_replacements(const std::vector<Op>& ops) {
    std::vector<Op> out;
    for (const auto& op : ops) {
        if (op.tag == Tag::Insert && !out.empty() && out.back().tag == Tag::Delete) {
            out.back().tag = Tag::Replace;
            out.back().new_len = op.new_len;
        } else {
            out.push_back(op);
        }
    }
    return out;
}

// Line numbers count from 1 and an empty range names the line before it. Start 4 gives "5,3" for
// three lines, "5" for one and "4,0" for none.
std::string range_text(std::size_t start, std::size_t len) {
    if (len == 1) return fmt::format("{}", start + 1);
    if (len == 0) return fmt::format("{},0", start);
    return fmt::format("{},{}", start + 1, len);
}

}  // namespace

std::string unified_diff(std::string_view path, std::string_view before, std::string_view after) {
    if (before == after) return {};
    auto diff = *diff_lines(before, after);
    const auto& old_lines = diff.old_lines;
    const auto& new_lines = diff.new_lines;
    auto& deleted = diff.deleted;
    auto& inserted = diff.inserted;
    compact(deleted, diff.old_ids);
    compact(inserted, diff.new_ids);
    auto ops = with_replacements(flags_to_ops(deleted, inserted));

    // Group into hunks with 3 lines of context.
    constexpr std::size_t n = 3;
    std::vector<std::vector<Op>> groups;
    if (ops.empty() || (ops.size() == 1 && ops[0].tag == Tag::Equal)) return {};
    if (ops.front().tag == Tag::Equal) {
        Op& op = ops.front();
        std::size_t keep = std::min(op.old_len, n);
        // The starts are derived from the ends, so they must be set before the lengths shrink: 10
        // leading lines become start 7, length 3.
        op.old_start = op.old_end() - keep;
        op.new_start = op.new_end() - keep;
        op.old_len = op.new_len = keep;
    }
    if (ops.back().tag == Tag::Equal) {
        Op& op = ops.back();
        op.old_len = op.new_len = std::min(op.old_len, n);
    }
    std::vector<Op> group;
    for (const auto& op : ops) {
        // Seven equal lines part two hunks: three close one, three open the next and one is left
        // out. Six stay whole, as the two contexts would touch.
        if (op.tag == Tag::Equal && op.old_len > n * 2) {
            group.push_back(Op{Tag::Equal, op.old_start, n, op.new_start, n});
            groups.push_back(std::move(group));
            group.clear();
            group.push_back(Op{Tag::Equal, op.old_end() - n, n, op.new_end() - n, n});
        } else {
            group.push_back(op);
        }
    }
    if (!group.empty() && !(group.size() == 1 && group[0].tag == Tag::Equal)) groups.push_back(std::move(group));
    if (groups.empty()) return {};

    std::string shown = unicode::to_valid_utf8(path);
    std::string out = fmt::format("--- a/{}\n+++ b/{}\n", shown, shown);
    auto emit = [&](char tag, std::string_view line) {
        out += tag;
        out.append(line);
        char last = line.empty() ? '\0' : line.back();
        // Lines carry their own ending; one without it gets a line feed here, so the next tag
        // starts on a new line.
        if (last != '\n' && last != '\r') out += "\n\\ No newline at end of file\n";
    };
    for (const auto& hunk : groups) {
        std::size_t old_start = hunk.front().old_start, new_start = hunk.front().new_start;
        std::size_t old_end = hunk.back().old_end(), new_end = hunk.back().new_end();
        out += fmt::format("@@ -{} +{} @@\n", range_text(old_start, old_end - old_start),
                           range_text(new_start, new_end - new_start));
        for (const auto& op : hunk) {
            if (op.tag == Tag::Equal) {
                for (std::size_t i = 0; i < op.old_len; ++i) emit(' ', old_lines[op.old_start + i]);
                continue;
            }
            for (std::size_t i = 0; i < op.old_len; ++i) emit('-', old_lines[op.old_start + i]);
            for (std::size_t i = 0; i < op.new_len; ++i) emit('+', new_lines[op.new_start + i]);
        }
    }
    return out;
}

}  // namespace vesk
