// The fix loop with scripted module rules: each test says, as a function of
// the module's current texts, which findings and fixes the rule reports.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "checker/checker.hpp"
#include "fix/fix_loop.hpp"
#include "checker/contexts.hpp"
#include "po/po_file.hpp"
#include "settings/settings.hpp"
#include "scratch.hpp"
#include "scripted_edits.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

using Script = std::function<void(const ModuleRuleContext&, std::vector<Diagnostic>&)>;
// Set by each test before it runs the loop and called through scripted. The lambdas capture locals
// of the test by reference, so the fixture clears this when it goes.
Script script;
std::atomic<int> lint_calls{0};  // module jobs of one lint run at once

// Runs once per module and lint pass, so with one module the counter equals the number of passes.
// It counts before the script, which may return early.
void scripted(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    ++lint_calls;
    script(ctx, out);
}

const RuleDescriptor RULE{RuleKind::Module, ModuleCheck(&scripted), nullptr, "MOD001", "scripted", "", "",
                          std::nullopt, std::nullopt};

// Without edits, or with with_fix off, the finding carries no fix and the loop can only report it.
// Edits hold half-open byte ranges, so (0, 1) replaces the first byte and (0, 0) inserts before
// it.
Diagnostic finding(const sfs::path& path, std::string code, std::vector<Edit> edits = {}, bool safe = true,
                   bool with_fix = true) {
    Diagnostic d{path_text(path), code, "scripted", code + " finding", std::nullopt, 1, 1};
    if (with_fix && !edits.empty()) d.fix = Fix{"Fix " + code, std::move(edits), safe};
    return d;
}

// A scratch folder with one small module "m" and a cache of its own. Tests add their files to it,
// set the script and call run.
struct Fixture {
    Scratch dir;
    Fixture() {
        dir.write("m/__manifest__.py", "{'name': 'M'}\n");
        dir.write("m/__init__.py", "");
        // The counter outlives a test, so it starts again at zero with each fixture.
        lint_calls = 0;
    }
    ~Fixture() { script = nullptr; }

    // With no paths given, the whole module is fixed. The loop works in the fixture's cache, so a
    // test can read the resulting texts there while the files on disk keep their old ones.
    FixOutcome run(bool unsafe = false, std::vector<sfs::path> paths = {}) {
        if (paths.empty()) paths = {dir / "m"};
        Settings settings;
        std::vector<const RuleDescriptor*> rules{&RULE};
        return fix_files(paths, rules, settings, unsafe, cache);
    }
    SourceCache cache;
};

TEST(FixLoop, NothingToApplyLintsOnce) {
    Fixture f;
    auto data = f.dir.write("m/data.txt", "abc\n");
    script = [&](const ModuleRuleContext&, std::vector<Diagnostic>& out) { out.push_back(finding(data, "T1")); };
    auto outcome = f.run();
    EXPECT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"T1"});
    EXPECT_TRUE(outcome.changes.empty());
    EXPECT_EQ(outcome.fixed, 0u);
    // With no fix to apply there is nothing to lint again, so the first pass is the last.
    EXPECT_EQ(lint_calls, 1);
}

TEST(FixLoop, UnsafeFixesNeedTheFlag) {
    // Each turn gets a fresh fixture, so the unsafe run does not start from a cache the first run
    // used.
    for (bool unsafe : {false, true}) {
        Fixture f;
        auto data = f.dir.write("m/data.txt", "abc\n");
        script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
            // The finding depends on the current text: once "A" is in place the next pass no
            // longer reports it, which is what empties the diagnostics below.
            if (text(ctx, "data.txt")[0] == 'a') out.push_back(finding(data, "T1", {edit("A", 0, 1)}, false));
        };
        auto outcome = f.run(unsafe);
        EXPECT_EQ(outcome.fixed, unsafe ? 1u : 0u);
        if (unsafe) {
            ASSERT_EQ(outcome.changes.size(), 1u);
            EXPECT_EQ(outcome.changes[0].path, data);
            EXPECT_EQ(outcome.changes[0].original, "abc\n");
            EXPECT_EQ(outcome.changes[0].fixed, "Abc\n");
            EXPECT_TRUE(outcome.diagnostics.empty());
            EXPECT_EQ(f.cache.read(data), "Abc\n");
        } else {
            EXPECT_TRUE(outcome.changes.empty());
            EXPECT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"T1"});
        }
        // Nothing is written by the loop.
        EXPECT_EQ(f.dir.read("m/data.txt"), "abc\n");
    }
}

TEST(FixLoop, OverlappingFixesTakeTwoIterations) {
    Fixture f;
    auto data = f.dir.write("m/data.txt", "abc\n");
    // Filled without a lock, which works because the fixture has one module and so one script call
    // at a time.
    std::vector<std::string> seen;
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        std::string t = text(ctx, "data.txt");
        seen.push_back(t);
        if (auto a = t.find('a'); a != std::string::npos) out.push_back(finding(data, "T1", {edit("A", a, a + 1)}));
        // Rewrites "bc" with the character before it: overlaps T1's edit.
        if (auto bc = t.find("bc"); bc != std::string::npos && bc > 0)
            out.push_back(finding(data, "T2", {edit(t.substr(bc - 1, 1) + "BC", bc - 1, bc + 2)}));
    };
    auto outcome = f.run();
    // On "abc" T1 claims [0, 1) and T2 wants "aBC" over [0, 3), so T2 has to wait. The second pass
    // sees "Abc" and T2 now offers "ABC". Applying its first offer late would have brought the
    // small "a" back. The third pass finds nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"abc\n", "Abc\n", "ABC\n"}));
    EXPECT_EQ(outcome.fixed, 2u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    EXPECT_EQ(outcome.changes[0].original, "abc\n");
    EXPECT_EQ(outcome.changes[0].fixed, "ABC\n");
    EXPECT_TRUE(outcome.diagnostics.empty());
}

TEST(FixLoop, InsertionsAndTouchingEditsApplyTogether) {
    Fixture f;
    auto data = f.dir.write("m/data.txt", "abc\n");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        // Offers are made on the first text alone; otherwise the second pass would insert again.
        if (text(ctx, "data.txt") != "abc\n") return;
        out.push_back(finding(data, "T1", {edit("1", 0, 0)}));
        out.push_back(finding(data, "T2", {edit("2", 0, 0)}));
        out.push_back(finding(data, "T3", {edit("1", 0, 0)}));  // the same insertion: applied once
        out.push_back(finding(data, "T4", {edit("b", 0, 1)}));
        out.push_back(finding(data, "T5", {edit("B", 1, 2)}));  // touches T4's edit
    };
    auto outcome = f.run();
    // T3 counts as fixed although its insertion is shared with T1, since its text is in the
    // result.
    EXPECT_EQ(outcome.fixed, 5u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    // Both insertions stand before the replaced byte in the order they were offered: "1", "2",
    // then "b" for "a" and "B" for "b". Ranges that merely touch, [0, 1) and [1, 2), do not
    // conflict.
    EXPECT_EQ(outcome.changes[0].fixed, "12bBc\n");
    EXPECT_EQ(lint_calls, 2);
}

TEST(FixLoop, ConflictsAgainstSeveralClaims) {
    Fixture f;
    auto data = f.dir.write("m/data.txt", "0123456789\n");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        if (text(ctx, "data.txt") != "0123456789\n") return;
        struct Offer {
            const char* code;
            const char* text;
            std::uint64_t start, end;
        };
        // The offers are out of position order on purpose, so each one is held against claims on
        // both sides. T4 [1, 3) runs into T1 [0, 2), T6 inserts at 6 inside T2 [5, 8), and T9
        // covers nearly everything. T5 inserts at 8, just where T2 ends, and T7 and T8 fill the
        // gaps at 2 and 4, so these three are accepted.
        for (auto [code, t, start, end] : {Offer{"T1", "ab", 0, 2}, Offer{"T2", "fgh", 5, 8}, Offer{"T3", "d", 3, 4},
                                           Offer{"T4", "X", 1, 3}, Offer{"T5", "+", 8, 8}, Offer{"T6", "!", 6, 6},
                                           Offer{"T7", "c", 2, 3}, Offer{"T8", "e", 4, 5}, Offer{"T9", "Y", 0, 9}})
            out.push_back(finding(data, code, {edit(t, start, end)}));
    };
    auto outcome = f.run();
    // T4, T6 and T9 overlap earlier claims; their rule no longer reports
    // them on the changed text.
    EXPECT_EQ(outcome.fixed, 6u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    // The pieces are "ab", "c", "d", "e", "fgh", the inserted "+" and the untouched "89".
    EXPECT_EQ(outcome.changes[0].fixed, "abcdefgh+89\n");
}

TEST(FixLoop, DefectiveFixesAreSkippedWhole) {
    // The edits come from a function because some targets lie in the fixture's folder, which does
    // not exist until the case runs.
    struct Case {
        const char* name;
        std::function<std::vector<Edit>(const Scratch&)> edits;
    };
    // Offsets refer to a text of 6 bytes: a two-byte letter at 0, "t" at 2, another two-byte
    // letter at 3 and the line feed at 5. So 9 is past the end and 1 splits the first letter. The
    // overlapping edits [0, 3) and [2, 5) both start and end between characters, which leaves the
    // overlap as their sole defect.
    const std::vector<Case> cases = {
        {"past the end", [](const Scratch&) { return std::vector{edit("x", 2, 9)}; }},
        {"start after end", [](const Scratch&) { return std::vector{edit("x", 3, 2)}; }},
        {"inside a character", [](const Scratch&) { return std::vector{edit("x", 1, 2)}; }},
        {"own edits overlap", [](const Scratch&) { return std::vector{edit("x", 0, 3), edit("y", 2, 5)}; }},
        {"invalid replacement", [](const Scratch&) { return std::vector{edit("\xff", 0, 0)}; }},
        {"target outside the paths", [](const Scratch& s) { return std::vector{edit("x", 0, 0, s / "outside.txt")}; }},
        {"target outside through ..",
         [](const Scratch& s) { return std::vector{edit("x", 0, 0, s / "m" / ".." / "outside.txt")}; }},
        {"missing target", [](const Scratch& s) { return std::vector{edit("x", 0, 0, s / "m" / "missing.txt")}; }},
        {"one of two targets missing",
         [](const Scratch& s) {
             // The first edit would be fine by itself; it must not be applied without the second.
             return std::vector{edit("x", 0, 0), edit("x", 0, 0, s / "m" / "missing.txt")};
         }},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto data = f.dir.write("m/data.txt", "\xc3\xa9t\xc3\xa9\n");  // "été"
        // This file exists, so an edit of it is refused for where it lies and not because it is
        // missing.
        f.dir.write("outside.txt", "out\n");
        auto edits = c.edits(f.dir);
        script = [&](const ModuleRuleContext&, std::vector<Diagnostic>& out) {
            out.push_back(finding(data, "T1", edits));
        };
        auto outcome = f.run();
        EXPECT_EQ(outcome.fixed, 0u) << c.name;
        EXPECT_TRUE(outcome.changes.empty()) << c.name;
        // A refused fix leaves its finding in the report.
        EXPECT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"T1"}) << c.name;
        EXPECT_EQ(f.cache.read(data), "\xc3\xa9t\xc3\xa9\n") << c.name;
        EXPECT_FALSE(f.cache.contains(f.dir / "outside.txt")) << c.name;
    }
}

TEST(FixLoop, ReproducedTextCountsAndEndsTheLoop) {
    Fixture f;
    auto data = f.dir.write("m/data.txt", "abc\n");
    script = [&](const ModuleRuleContext&, std::vector<Diagnostic>& out) {
        // Replaces "a" by "a", so the fix applies and the text stays the same.
        out.push_back(finding(data, "T1", {edit("a", 0, 1)}));
    };
    auto outcome = f.run();
    EXPECT_EQ(outcome.fixed, 1u);
    EXPECT_TRUE(outcome.changes.empty());
    EXPECT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"T1"});
    // An unchanged text would lint the same again, so there is no second pass and the finding from
    // the first one stays.
    EXPECT_EQ(lint_calls, 1);
}

TEST(FixLoop, ChangedBackYieldsNoChange) {
    Fixture f;
    auto data = f.dir.write("m/data.txt", "a\n");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        std::string t = text(ctx, "data.txt");
        out.push_back(finding(data, "T1", {edit(t[0] == 'a' ? "b" : "a", 0, 1)}));
    };
    auto outcome = f.run();
    // a -> b -> a; the first fix is not accepted a second time.
    EXPECT_EQ(outcome.fixed, 2u);
    // Changes compare the last text with the original, not the steps between, so two applied fixes
    // can leave no change.
    EXPECT_TRUE(outcome.changes.empty());
    EXPECT_EQ(f.cache.read(data), "a\n");
}

TEST(FixLoop, StopsAfterTwentyIterations) {
    Fixture f;
    auto data = f.dir.write("m/data.txt", "");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        auto size = text(ctx, "data.txt").size();
        // Each pass inserts at the new end, so the edit differs every time and the rule against
        // repeating a fix never stops it. The limit on iterations has to.
        out.push_back(finding(data, "T1", {edit("x", size, size)}));
    };
    auto outcome = f.run();
    EXPECT_EQ(outcome.fixed, 20u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    EXPECT_EQ(outcome.changes[0].fixed, std::string(20, 'x'));
    // One pass before the first fix and one after each of the 20.
    EXPECT_EQ(lint_calls, 21);
    ASSERT_EQ(outcome.diagnostics.size(), 1u);
    // The remaining finding comes from the last pass: its offset fits the text of 20 bytes, not an
    // earlier one.
    EXPECT_EQ(outcome.diagnostics[0].fix->edits[0].start, 20u);
}

TEST(FixLoop, SameFixIsNeverAcceptedTwice) {
    // A rule that offers the same edit whatever the text.
    Fixture f;
    auto data = f.dir.write("m/data.txt", "abc\n");
    script = [&](const ModuleRuleContext&, std::vector<Diagnostic>& out) {
        out.push_back(finding(data, "T1", {edit("x", 0, 0)}));
    };
    auto outcome = f.run();
    // Without the check for repeated fixes this insertion would be applied again in each pass, up
    // to the iteration limit.
    EXPECT_EQ(outcome.fixed, 1u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    EXPECT_EQ(outcome.changes[0].fixed, "xabc\n");
    EXPECT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"T1"});
}

TEST(FixLoop, EditOfAFileThatWasNotWalked) {
    // Only the module's __init__.py is given; the fix appends to the
    // template beside it, as a catalogue fix does. Its finding must be
    // relinted away instead of appending again at a stale offset.
    Fixture f;
    auto init = f.dir / "m" / "__init__.py";
    auto pot = f.dir.write("m/i18n/m.pot", "msgid \"a\"\nmsgstr \"\"\n");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        // Reads the text as changed by the loop, so the second pass sees the new msgid and offers
        // nothing.
        std::string t = text(ctx, "i18n/m.pot");
        if (t.find("\"b\"") == std::string::npos)
            out.push_back(finding(init, "T1", {edit("\nmsgid \"b\"\nmsgstr \"\"\n", t.size(), t.size(), pot)}));
    };
    auto outcome = f.run(false, {init});
    EXPECT_EQ(outcome.fixed, 1u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    // The finding is on __init__.py but the change is recorded for the file that was edited, even
    // though that file was not among the given paths.
    EXPECT_EQ(outcome.changes[0].path, pot);
    EXPECT_EQ(outcome.changes[0].fixed, "msgid \"a\"\nmsgstr \"\"\n\nmsgid \"b\"\nmsgstr \"\"\n");
    EXPECT_TRUE(outcome.diagnostics.empty());
}

TEST(FixLoop, FindingOfAFixIntoAnotherFolderIsRelinted) {
    // The edit lands in a given folder outside the module: the module that
    // offered it is linted again all the same.
    Fixture f;
    auto init = f.dir / "m" / "__init__.py";
    auto other = f.dir.write("other/data.txt", "a\n");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        // Reading through the cache matters here: the file on disk still says "a" after the fix,
        // and a direct read would report the finding forever.
        auto t = ctx.cache.read(other).value_or("");
        if (t == "a\n") out.push_back(finding(init, "T1", {edit("b", 0, 1, other)}));
    };
    // The other folder is given as a path too, because an edit whose target lies outside the given
    // paths is refused.
    auto outcome = f.run(false, {init, f.dir / "other"});
    EXPECT_EQ(outcome.fixed, 1u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    EXPECT_EQ(outcome.changes[0].fixed, "b\n");
    EXPECT_TRUE(outcome.diagnostics.empty());
    EXPECT_EQ(lint_calls, 2);
}

TEST(FixLoop, RelintReplacesModuleFindings) {
    // Findings of the module pass on files that were not walked, in the
    // changed module and in another one, are each reported once.
    Fixture f;
    f.dir.write("n/__manifest__.py", "{'name': 'N'}\n");
    f.dir.write("n/__init__.py", "");
    f.dir.write("m/data.txt", "abc\n");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        out.push_back(finding(ctx.module.dir / "README.txt", "T0"));
        // Both modules run this script, but module n has no data.txt, so it has to leave before
        // the read.
        if (ctx.module.name != "m") return;
        std::string t = text(ctx, "data.txt");
        if (t[0] == 'a') out.push_back(finding(ctx.module.dir / "data.txt", "T1", {edit("A", 0, 1)}));
    };
    auto outcome = f.run(false, {f.dir.root()});
    EXPECT_EQ(outcome.fixed, 1u);
    // Module m reports T0 in both of its passes. The second result must replace the first, or the
    // list would hold three entries.
    EXPECT_EQ(codes(outcome.diagnostics), (std::vector<std::string>{"T0", "T0"}));
    EXPECT_EQ(outcome.diagnostics[0].path, path_text(f.dir / "m" / "README.txt"));
    EXPECT_EQ(outcome.diagnostics[1].path, path_text(f.dir / "n" / "README.txt"));
    EXPECT_EQ(lint_calls, 3);  // m and n, then m again
}

TEST(FixLoop, LineEnds) {
    // A catalogue that a fix changes gets line feeds throughout; other
    // texts keep theirs; a catalogue whose fixes change nothing is left.
    Fixture f;
    auto pot = f.dir.write("m/i18n/m.pot", "a\r\nb\r\n");
    auto same = f.dir.write("m/i18n/same.pot", "a\r\nb\r\n");
    auto data = f.dir.write("m/data.txt", "a\r\nb\r\n");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        // Offsets into a catalogue count in the text with plain line feeds: "a\nb\n" has size 4.
        // In the raw text, offset 4 lies between "b" and its \r\n, and the insertion would split
        // that line end.
        std::string t = po::normalize_newlines(text(ctx, "i18n/m.pot"));
        if (t.find('c') == std::string::npos) out.push_back(finding(pot, "T1", {edit("c\n", t.size(), t.size())}));
        // Reproduces the text of this catalogue, so its CRLF line ends must survive as well.
        out.push_back(finding(same, "T2", {edit("a", 0, 1)}));
        std::string d = text(ctx, "data.txt");
        if (d.find('c') == std::string::npos)
            out.push_back(finding(data, "T3", {edit("c\r\n", d.size(), d.size())}));
    };
    auto outcome = f.run();
    ASSERT_EQ(outcome.changes.size(), 2u);
    // Changes are ordered by path, which puts m/data.txt before m/i18n/m.pot.
    EXPECT_EQ(outcome.changes[0].path, data);
    EXPECT_EQ(outcome.changes[0].fixed, "a\r\nb\r\nc\r\n");
    EXPECT_EQ(outcome.changes[1].path, pot);
    EXPECT_EQ(outcome.changes[1].original, "a\r\nb\r\n");
    EXPECT_EQ(outcome.changes[1].fixed, "a\nb\nc\n");
    EXPECT_EQ(f.cache.read(same), "a\r\nb\r\n");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// A change that holds only its original's digest (as fix_paths makes them)
// gets its original back while the file is as the run read it, and its new
// text from where the run's cache kept it.
TEST(FixLoop, OriginalsComeBackByTheirDigests) {
    Fixture f;
    auto data = f.dir.write("m/data.txt", "abc\n");
    auto other = f.dir.write("m/other.txt", "xyz\n");
    script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        if (text(ctx, "data.txt")[0] == 'a') out.push_back(finding(data, "T1", {edit("A", 0, 1)}));
        if (text(ctx, "other.txt")[0] == 'x') out.push_back(finding(other, "T2", {edit("X", 0, 1)}));
    };
    auto kept = f.run();  // in the caller's cache: the originals are kept
    ASSERT_EQ(kept.changes.size(), 2u);
    // A change holds either the original or its digest; here the original itself is present, so
    // there is nothing to load.
    EXPECT_FALSE(kept.changes[0].original_digest);
    EXPECT_TRUE(load_texts(kept.changes[0]));
    EXPECT_EQ(kept.changes[0].original, "abc\n");

    std::vector<FileChange> changes;
    // Rebuilds the changes in the other form: an empty original with the digest of the text that
    // was read.
    for (const auto& c : kept.changes)
        changes.push_back(FileChange{c.path, std::string(), c.fixed, text_digest(c.original)});
    f.dir.write("m/other.txt", "xyz!\n");  // changed on disk since it was read
    // The loop wrote nothing, so data.txt still has the text its digest was made from. Loading
    // fills in the original and drops the digest.
    EXPECT_TRUE(load_texts(changes[0]));
    EXPECT_EQ(changes[0].original, "abc\n");
    EXPECT_FALSE(changes[0].original_digest);
    // The file now says "xyz!" and no longer matches the digest of "xyz", so the load fails and
    // leaves the original empty instead of passing on a text the run never saw.
    EXPECT_FALSE(load_texts(changes[1]));
    EXPECT_TRUE(changes[1].original.empty());
    std::filesystem::remove(data);
    // With the file removed there is nothing to compare with the digest, which is a failure as
    // well.
    FileChange gone{data, std::string(), "Abc\n", text_digest("abc\n")};
    EXPECT_FALSE(load_texts(gone));

    SourceCache spilling;
    // A budget of 0 sends the text to the scratch file, the case in which the new text has to be
    // loaded too.
    spilling.hold_in_memory_at_most(0);
    spilling.insert(other, "Xyz!\n");
    // The digest is of "xyz!\n", which is what the file holds by now, so this load can succeed.
    FileChange held{other, std::string(), std::string(), text_digest("xyz!\n"), spilling.take_kept(other)};
    ASSERT_TRUE(held.fixed_kept);
    EXPECT_FALSE(held.fixed_kept->in_memory());
    EXPECT_TRUE(load_texts(held));
    EXPECT_EQ(held.original, "xyz!\n");
    EXPECT_EQ(held.fixed, "Xyz!\n");
    // Once the new text is loaded, the handle to the kept copy is given up.
    EXPECT_FALSE(held.fixed_kept);
}

// A run whose cache keeps its texts in a scratch file lints, verifies and
// reports them as one that holds them in memory; with more targets than
// are stored at once too.
TEST(FixLoop, TextsInTheScratchFileFixAsInMemory) {
    constexpr int MANY = 150;
    std::vector<FixOutcome> outcomes;
    // The first budget holds all texts, the second none and the third some: the 150 files of 42
    // bytes make 6300, well over 2000. The first run is the one the others are compared with.
    for (std::size_t memory : {std::size_t(1) << 30, std::size_t(0), std::size_t(2000)}) {
        Fixture f;
        f.cache.hold_in_memory_at_most(memory);
        auto data = f.dir.write("m/data.txt", "abc\n");
        auto other = f.dir.write("m/other.txt", "xyz\n");
        std::vector<std::filesystem::path> many;
        // Numbers from 1000 to 1149 have the same width, so the order by name is also the order by
        // number.
        for (int i = 0; i < MANY; ++i)
            many.push_back(f.dir.write("m/n" + std::to_string(1000 + i) + ".txt", "n" + std::string(40, 'o') + "\n"));
        script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
            // T2 waits until T1 is applied, so data.txt changes in two passes and the second has
            // to start from the text the first one stored.
            auto d = text(ctx, "data.txt");
            if (d[0] == 'a') out.push_back(finding(data, "T1", {edit("A", 0, 1)}));
            else if (d[1] == 'b') out.push_back(finding(data, "T2", {edit("B", 1, 2)}));
            if (text(ctx, "other.txt")[0] == 'x') out.push_back(finding(other, "T3", {edit("X", 0, 1)}));
            for (int i = 0; i < MANY; ++i) {
                auto n = text(ctx, many[i].filename().string());
                // The number replaces the leading "n", which gives each file a different text and
                // ends its finding.
                if (n[0] == 'n') out.push_back(finding(many[i], "T4", {edit(std::to_string(i), 0, 1)}));
            }
        };
        outcomes.push_back(f.run());
        EXPECT_EQ(f.cache.read(data), "ABc\n");
        EXPECT_EQ(f.cache.read(many[7]), "7" + std::string(40, 'o') + "\n");
    }
    for (std::size_t run = 1; run < outcomes.size(); ++run) {
        ASSERT_EQ(outcomes[run].changes.size(), outcomes[0].changes.size());
        EXPECT_EQ(outcomes[run].fixed, outcomes[0].fixed);
        for (std::size_t i = 0; i < outcomes[0].changes.size(); ++i) {
            // Each run has its own scratch folder, so the file names are compared and not the
            // whole paths.
            EXPECT_EQ(outcomes[run].changes[i].path.filename(), outcomes[0].changes[i].path.filename());
            EXPECT_EQ(outcomes[run].changes[i].fixed, outcomes[0].changes[i].fixed) << i;
        }
    }
    // data.txt, other.txt and the 150 numbered files make 152 changes.
    ASSERT_EQ(outcomes[1].changes.size(), 2u + MANY);
    // One more than the changes, because data.txt took two fixes.
    EXPECT_EQ(outcomes[1].fixed, 3u + MANY);
    EXPECT_EQ(outcomes[1].changes.front().fixed, "ABc\n");
    EXPECT_EQ(outcomes[1].changes.back().fixed, "Xyz\n");
}

}  // namespace
}  // namespace vesk
