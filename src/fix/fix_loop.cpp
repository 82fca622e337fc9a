#include "fix/fix_loop.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "checker/checker.hpp"
#include "fix/guard_preview.hpp"
#include "fix/verify.hpp"
#include "index/addons_index.hpp"
#include "index/module_index.hpp"
#include "linter/discovery.hpp"
#include "platform/pool_sync.hpp"
#include "platform/unicode.hpp"
#include "po/po_file.hpp"
#include "rules/inheritance/inheritance_guard.hpp"
#include "rules/references/scaffolding.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"
#include "sources/text_digest.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

constexpr int MAX_ITERATIONS = 20;
constexpr std::size_t TEXTS_HELD = std::size_t(1) << 20;  // bytes of targets' texts kept between uses
constexpr std::size_t NEW_TEXTS_IN_MEMORY = std::size_t(16) << 20;  // beyond: in a scratch file
constexpr std::size_t READY_BATCH = 64;  // targets read and built ahead at once
constexpr std::size_t BATCHES_AHEAD = 4;
constexpr std::size_t UNSTORED_HELD = std::size_t(32) << 20;  // bytes of committed texts waiting for the cache
constexpr std::size_t GUARD_BATCH = 512;  // changed XML files whose views are compared at once

// Lints files; the memo keeps the per-file findings between the run's lints.
using LintFn = std::function<std::vector<Diagnostic>(const std::vector<sfs::path>&, PerFileMemo&)>;

// Catalogue texts are fixed on normalised line ends (the PO rules' offsets
// are computed on them).
bool is_catalogue(const sfs::path& path) {
    std::string name = path.filename().string();
    auto ext = file_extension(name);
    return ext && (*ext == "po" || *ext == "pot");
}

// A target's text as the fixes see it: a catalogue's line ends normalised
// (`renormalized` tells that they were changed). `digest`, when given, gets
// that of the text as read. Thread-safe.
std::optional<std::string> fix_text(const SourceCache& cache, const sfs::path& path, bool* renormalized = nullptr,
                                    std::optional<std::string>* digest = nullptr) {
    auto text = cache.read(path);
    if (text && digest) *digest = text_digest(*text);
    if (text && is_catalogue(path) && text->find('\r') != std::string::npos) {
        text = po::normalize_newlines(*text);
        if (renormalized) *renormalized = true;
    }
    return text;
}

bool on_boundary(std::string_view text, std::uint64_t offset) {
    return offset >= text.size() || !unicode::is_continuation(static_cast<unsigned char>(text[offset]));
}

// What makes two fixes the same fix: the file reported, the rule and every
// edit. Accepting it again would replay its edits on a changed text.
std::string fix_identity(const Diagnostic& d) {
    Digest id;
    id.add(path_key(sfs::path(d.path))).add(d.code).add(d.fix->title).add(d.fix->safe ? 1 : 0);
    for (const Edit& e : d.fix->edits) {
        id.add(e.path ? 1 : 0).add(e.path ? path_key(*e.path) : std::string());
        id.add(e.start).add(e.end).add(e.new_text);
    }
    return id.key();
}

// A fix held back for the run because it would break an inheritance spec:
// fixes of one rule in one file share their message and edits (every
// `t-esc` renamed), so the finding's line tells them apart. Not its column:
// the fixes made beside it on its line move that.
std::string pinned_key(const Diagnostic& d) {
    Digest key;
    key.add(path_key(sfs::path(d.path))).add(d.code).add(d.line).add(d.message).add(d.fix->title);
    for (const Edit& e : d.fix->edits) key.add(e.new_text);
    return key.key();
}

// What makes a finding the same across iterations, whatever its offsets:
// a withheld fix is not tried again in the run. The edits' texts tell apart
// the findings of one rule that share a message (one per entry of a
// catalogue, say).
std::string withheld_key(const Diagnostic& d) {
    Digest key;
    key.add(path_key(sfs::path(d.path))).add(d.code).add(d.message).add(d.fix->title);
    for (const Edit& e : d.fix->edits) key.add(e.new_text);
    return key.key();
}

// The byte ranges claimed in one target. They never overlap one another,
// so in (start, end) order their ends do not decrease either, and the last
// range that starts before an edit's end reaches furthest.
class Claims {
public:
    bool conflicts(const Edit& e) const {
        auto it = ranges_.lower_bound({e.end, 0});
        return it != ranges_.begin() && std::prev(it)->second > e.start;
    }
    void add(const Edit& e) { ranges_.emplace(e.start, e.end); }

private:
    std::multiset<std::pair<std::uint64_t, std::uint64_t>> ranges_;
};

// The targets of one iteration's fixes, each spelled and keyed once.
class TargetTable {
public:
    std::uint32_t intern(sfs::path path, std::string key) {
        auto [it, fresh] = ids_.try_emplace(std::move(key), static_cast<std::uint32_t>(paths_.size()));
        if (fresh) {
            paths_.push_back(std::move(path));
            keys_.push_back(&it->first);  // a node's key stays where it is
        }
        return it->second;
    }
    const sfs::path& path(std::uint32_t id) const { return paths_[id]; }
    const std::string& key(std::uint32_t id) const { return *keys_[id]; }
    std::size_t size() const { return paths_.size(); }

private:
    std::unordered_map<std::string, std::uint32_t> ids_;  // by path key
    std::vector<sfs::path> paths_;
    std::vector<const std::string*> keys_;
};

// An edit and its target in the iteration's table.
struct TargetEdit {
    std::uint32_t target;
    const Edit* edit;
};

// The targets of one fix, before they go into the table: an edit without a
// path aims at the file reported, and the edits of one fix mostly share
// their target.
struct FixTargets {
    std::vector<std::pair<sfs::path, std::string>> targets;  // each with its path key
    std::vector<std::pair<std::uint32_t, const Edit*>> edits;  // index in `targets`, edit
};

FixTargets targets_of(const Diagnostic& d) {
    FixTargets out;
    std::optional<sfs::path> reported;
    const sfs::path* last = nullptr;  // the target of the edit before, spelled as it is
    std::uint32_t last_index = 0;
    for (const Edit& e : d.fix->edits) {
        if (!e.path && !reported) reported.emplace(d.path);
        const sfs::path& target = e.path ? *e.path : *reported;
        if (!last || last->native() != target.native()) {
            std::string key = path_key(target);
            auto it = std::find_if(out.targets.begin(), out.targets.end(), [&](const auto& t) { return t.second == key; });
            if (it == out.targets.end()) {
                out.targets.emplace_back(target, std::move(key));
                it = std::prev(out.targets.end());
            }
            last = &target;
            last_index = static_cast<std::uint32_t>(it - out.targets.begin());
        }
        out.edits.emplace_back(last_index, &e);
    }
    return out;
}

class FixRun {
public:
    // `take_texts`: the cache dies with the run, and the changes take its
    // texts instead of copies.
    FixRun(const std::vector<sfs::path>& paths, bool unsafe_fixes, SourceCache& cache, LintFn lint,
           std::vector<sfs::path> walked, std::vector<sfs::path> addons_paths, const FixRunHooks& hooks,
           bool take_texts = false, std::shared_ptr<const ParentTextFn> parent_text = nullptr,
           bool fresh_findings = false)
        : unsafe_(unsafe_fixes), take_texts_(take_texts), fresh_findings_(fresh_findings), hooks_(hooks),
          addons_paths_(std::move(addons_paths)),
          parent_text_(std::move(parent_text)), cache_(cache), lint_(std::move(lint)), walked_(std::move(walked)) {
        // Every reading from here on is held to the first of its file.
        cache_.compare_disk_reads();
        // Each walked file's owner (its module's folder, else the file) and
        // the keys of both, worked out in parallel.
        const auto modules = map_files_to_modules(walked_, cache_);
        std::vector<std::string> file_keys(walked_.size());
        std::vector<sfs::path> owners(walked_.size());
        walked_owner_keys_.resize(walked_.size());
        std::vector<char> in_module(walked_.size(), 0);
        parallel_indices(walked_.size(), [&](std::size_t i) {
            const sfs::path& file = walked_[i];
            const ModulePtr* entry = modules.find(file);
            owners[i] = entry && *entry ? (*entry)->dir : file;
            file_keys[i] = path_key(file);
            in_module[i] = !path_equal(owners[i], file);
            walked_owner_keys_[i] = in_module[i] ? path_key(owners[i]) : file_keys[i];
        });
        for (std::size_t i = 0; i < walked_.size(); ++i) {
            if (in_module[i] && module_keys_.insert(walked_owner_keys_[i]).second) {
                roots_.push_back(canonical_form(owners[i]));
                module_dirs_.push_back(owners[i]);
            }
            walked_keys_.insert_or_assign(std::move(file_keys[i]), std::move(owners[i]));
        }
        for (const auto& p : paths) roots_.push_back(canonical_form(p));
    }

    FixOutcome run() {
        FixOutcome outcome;
        std::vector<Diagnostic> current = lint_(walked_, memo_);
        if (hooks_.after_lint) hooks_.after_lint(walked_);
        for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
            forget_texts();
            pending_levels_.clear();
            std::vector<std::pair<Diagnostic*, std::vector<TargetEdit>>> accepted;
            std::vector<std::string> accepted_ids;
            // The edits' targets, each spelled and keyed once: a catalogue's
            // rewrite is hundreds of edits of one file.
            TargetTable table;
            {
                // The identities digest every edit's text, and each fix's
                // targets are spelled and keyed: taken in parallel.
                std::vector<char> offered(current.size(), 0);
                for (std::size_t n = 0; n < current.size(); ++n)
                    offered[n] = current[n].fix && (current[n].fix->safe || unsafe_);
                std::vector<std::string> ids(current.size());
                std::vector<FixTargets> fix_targets(current.size());
                parallel_indices(current.size(), [&](std::size_t i) {
                    if (!offered[i]) return;
                    ids[i] = fix_identity(current[i]);
                    fix_targets[i] = targets_of(current[i]);
                });
                std::vector<std::vector<TargetEdit>> offered_edits(current.size());
                for (std::size_t n = 0; n < current.size(); ++n) {
                    if (!offered[n]) continue;
                    FixTargets& own = fix_targets[n];
                    std::vector<std::uint32_t> global;
                    global.reserve(own.targets.size());
                    for (auto& [path, key] : own.targets) global.push_back(table.intern(std::move(path), std::move(key)));
                    offered_edits[n].reserve(own.edits.size());
                    for (const auto& [local, e] : own.edits) offered_edits[n].push_back({global[local], e});
                    own = FixTargets();
                }
                const std::vector<char> fits = edits_fit(table, offered_edits);
                std::vector<Claims> claimed(table.size());
                std::vector<HeldFix> held;
                for (std::size_t n = 0; n < current.size(); ++n) {
                    Diagnostic& d = current[n];
                    if (!offered[n]) continue;
                    std::string id = std::move(ids[n]);
                    if (accepted_ids_.count(id) || (!withheld_keys_.empty() && withheld_keys_.count(withheld_key(d))))
                        continue;
                    std::vector<TargetEdit> edits = std::move(offered_edits[n]);
                    if (!applicable(edits, fits[n])) continue;
                    if (!pinned_fixes_.empty() && pinned_fixes_.count(pinned_key(d))) continue;
                    // Inside a view whose change broke a spec, or suspected
                    // since: judged once the others are chosen.
                    if (auto [pin, target] = pinned(table, edits); pin) {
                        held.push_back(HeldFix{&d, std::move(edits), std::move(id), pin->reason, pin->spec, true});
                        continue;
                    }
                    if (!suspects_.empty())
                        if (auto it = suspects_.find(withheld_key(d)); it != suspects_.end()) {
                            held.push_back(
                                HeldFix{&d, std::move(edits), std::move(id), it->second.first, it->second.second, false});
                            continue;
                        }
                    bool conflict = std::any_of(edits.begin(), edits.end(), [&](const TargetEdit& te) {
                        return claimed[te.target].conflicts(*te.edit);
                    });
                    if (conflict) continue;
                    for (const auto& te : edits) claimed[te.target].add(*te.edit);
                    accepted_ids_.insert(id);
                    accepted_ids.push_back(std::move(id));
                    accepted.emplace_back(&d, std::move(edits));
                }
                judge_held(held, table, claimed, accepted, accepted_ids, outcome);
            }
            pins_.clear();  // the fixes they hold back are kept out by pinned_fixes_ from now on
            if (accepted.empty()) break;

            // Edits by target, in acceptance order. Where the text would no
            // longer parse, the target's fixes are taken again one by one in
            // acceptance order and each that breaks it is held back (with
            // its edits on other targets, which are built again): withheld
            // for the run when it breaks the text alone, else deferred to
            // the next iteration, as an overlapping fix is (two catalogues
            // adding the same msgid to their template, say).
            std::vector<bool> withheld(accepted.size(), false);
            std::vector<bool> deferred(accepted.size(), false);
            // Once a text has changed, the modules of the fixes applied are
            // linted again and their findings replaced.
            std::unordered_set<std::string> changed;
            std::vector<std::pair<sfs::path, std::string>> changed_xml;  // committed this iteration
            {
                std::vector<std::uint32_t> targets;                         // in acceptance order
                std::vector<std::vector<std::size_t>> fixes_of(table.size());  // accepted indexes
                for (std::size_t i = 0; i < accepted.size(); ++i)
                    for (const auto& te : accepted[i].second) {
                        auto& list = fixes_of[te.target];
                        if (list.empty()) targets.push_back(te.target);
                        if (list.empty() || list.back() != i) list.push_back(i);
                    }
                if (hooks_.before_edits) {
                    std::vector<sfs::path> edited;
                    for (std::uint32_t t : targets) edited.push_back(table.path(t));
                    hooks_.before_edits(edited);
                }
                auto edits_of = [&](std::uint32_t target, const std::vector<std::size_t>& indexes) {
                    std::vector<const Edit*> edits;
                    for (std::size_t i : indexes) {
                        if (withheld[i]) continue;
                        for (const auto& te : accepted[i].second)
                            if (te.target == target) edits.push_back(te.edit);
                    }
                    return edits;
                };
                // The edits' texts of a fix whose every target is stored are
                // dropped once a text has changed, so that they and the new
                // texts are not all held at once (an edit may be as large as
                // its file).
                std::vector<std::size_t> targets_left(accepted.size(), 0);
                for (std::uint32_t t : targets)
                    for (std::size_t i : fixes_of[t]) ++targets_left[i];
                std::vector<std::size_t> done;
                std::vector<char> stored(table.size(), 0);
                auto store = [&](std::uint32_t target, std::optional<std::string> result) {
                    stored[target] = 1;
                    const sfs::path& path = table.path(target);
                    const std::string& key = table.key(target);
                    if (result && commit(path, key, std::move(*result))) {
                        changed.insert(path_key(owner(path, key)));
                        if (is_xml(path)) changed_xml.emplace_back(path, key);
                    }
                    for (std::size_t i : fixes_of[target])
                        if (--targets_left[i] == 0 && !withheld[i]) done.push_back(i);
                    if (changed.empty()) return;
                    for (std::size_t i : done)
                        for (Edit& e : accepted[i].first->fix->edits) std::string().swap(e.new_text);
                    done.clear();
                };
                // A target whose fixes edit no other target is stored as soon
                // as it is verified: what is held back there changes no other
                // text.
                auto edits_only = [&](std::uint32_t target) {
                    return std::all_of(fixes_of[target].begin(), fixes_of[target].end(), [&](std::size_t i) {
                        return std::all_of(accepted[i].second.begin(), accepted[i].second.end(),
                                           [&](const TargetEdit& te) { return te.target == target; });
                    });
                };

                // The texts of the other targets are built again when they are
                // stored: no target's new text waits in memory for the others'.
                // Targets that only their own fixes edit are read, built and
                // parsed in parallel ahead of the loop below, a batch at a
                // time, and it verifies and stores them in order.
                std::unordered_map<std::uint32_t, Ready> ready;
                std::vector<std::size_t> position(table.size(), 0);
                for (std::size_t t = 0; t < targets.size(); ++t) position[targets[t]] = t;
                // The next batches are read and built while this one is verified.
                struct Batch {
                    std::vector<std::uint32_t> members;
                    std::vector<std::vector<const Edit*>> edits;
                    std::vector<char> digest;  // whether the original's digest is wanted
                    std::vector<Ready> made;
                };
                std::size_t prepared_up_to = 0;
                auto collect = [&](std::size_t first) {
                    Batch batch;
                    std::size_t t = std::max(first, prepared_up_to);
                    for (; t < targets.size() && batch.members.size() < READY_BATCH; ++t) {
                        const std::uint32_t target = targets[t];
                        if (!edits_only(target)) continue;
                        batch.members.push_back(target);
                        batch.edits.push_back(edits_of(target, fixes_of[target]));
                        batch.digest.push_back(take_texts_ && !saved_.count(table.key(target)));
                    }
                    prepared_up_to = t;
                    batch.made.resize(batch.members.size());
                    return batch;
                };
                auto build_batch = [&](Batch& batch) {
                    parallel_indices(batch.members.size(), [&](std::size_t n) {
                        batch.made[n] = prepare(table.path(batch.members[n]), batch.edits[n], batch.digest[n] != 0);
                    });
                };
                auto absorb = [&](Batch& batch) {
                    for (std::size_t n = 0; n < batch.members.size(); ++n)
                        ready.insert_or_assign(batch.members[n], std::move(batch.made[n]));
                };
                // Several batches are in flight, so that the pool has work while
                // the largest targets of one are still being built.
                struct Ahead {
                    Batch batch;
                    PoolTask task;  // declared last: joined before its batch goes
                };
                std::deque<Ahead> in_flight;
                auto prepare_from = [&](std::uint32_t target) {
                    while (!in_flight.empty() && !ready.count(target)) {
                        in_flight.front().task.wait_idle();
                        absorb(in_flight.front().batch);
                        in_flight.pop_front();
                    }
                    if (!ready.count(target)) {
                        Batch now = collect(position[target]);
                        build_batch(now);
                        absorb(now);
                    }
                    while (in_flight.size() < BATCHES_AHEAD && prepared_up_to < targets.size()) {
                        Ahead& next = in_flight.emplace_back();
                        next.batch = collect(prepared_up_to);
                        next.task.run([&build_batch, &batch = next.batch] { build_batch(batch); });
                    }
                };

                std::vector<std::uint32_t> pending(targets.rbegin(), targets.rend());
                while (!pending.empty()) {
                    const std::uint32_t id = pending.back();
                    pending.pop_back();
                    const sfs::path& target = table.path(id);
                    const std::string& key = table.key(id);
                    const auto& indexes = fixes_of[id];
                    const bool alone = edits_only(id);
                    std::optional<Ready> prepared;
                    if (alone) {
                        auto it = ready.find(id);
                        if (it == ready.end()) {
                            prepare_from(id);
                            it = ready.find(id);
                        }
                        if (it != ready.end()) {
                            prepared = std::move(it->second);
                            ready.erase(it);
                            hold_text(key, std::move(prepared->text), prepared->renormalized,
                                      std::move(prepared->digest));
                        }
                    }
                    // A whole new text is verified and stored as it stands: it
                    // is not copied while the edit that holds it waits.
                    Edit* whole = alone ? whole_text_edit(target, key, edits_of(id, indexes)) : nullptr;
                    std::optional<std::string> result;
                    if (!whole)
                        result = prepared && prepared->built ? std::move(prepared->built)
                                                             : build(target, key, edits_of(id, indexes));
                    const std::string* after = whole ? &whole->new_text : result ? &*result : nullptr;
                    int level = -1;
                    std::optional<int> known;
                    if (prepared && prepared->level >= 0) known = prepared->level;
                    if (!after || keeps_level(target, key, *after, &level, known)) {
                        if (level >= 0) pending_levels_[key] = level;
                        if (whole) result = std::move(whole->new_text);
                        if (alone) store(id, std::move(result));
                        continue;
                    }
                    std::vector<std::size_t> kept, broken;
                    for (std::size_t i : indexes) {
                        if (withheld[i]) continue;
                        kept.push_back(i);
                        if (keeps_level(target, key, *build(target, key, edits_of(id, kept)))) continue;
                        kept.pop_back();
                        withheld[i] = true;
                        std::vector<const Edit*> own;
                        for (const auto& te : accepted[i].second)
                            if (te.target == id) own.push_back(te.edit);
                        if (keeps_level(target, key, *build(target, key, own))) {
                            deferred[i] = true;
                            accepted_ids_.erase(accepted_ids[i]);
                        } else {
                            broken.push_back(i);
                        }
                        for (const auto& te : accepted[i].second)
                            if (te.target != id) pending.push_back(te.target);
                    }
                    pending_levels_.erase(key);  // parsed afresh in the next iteration
                    // Another writer replaced the file since the lint read it:
                    // the edits were worked out on another text, and say
                    // nothing of the fixes. None is applied, and the file is
                    // left alone.
                    if (cache_.read_differently(target)) {
                        for (std::size_t i : indexes) {
                            if (withheld[i]) continue;
                            withheld[i] = true;
                            for (const auto& te : accepted[i].second)
                                if (te.target != id) pending.push_back(te.target);
                        }
                        changed_meanwhile_.try_emplace(key, target);
                        if (alone) store(id, std::nullopt);
                        continue;
                    }
                    for (std::size_t i : broken) {
                        const Diagnostic& d = *accepted[i].first;
                        withheld_keys_.insert(withheld_key(d));
                        outcome.withheld.push_back(WithheldFix{d.code, path_text(target)});
                    }
                    if (alone) store(id, build(target, key, edits_of(id, indexes)));
                }
                in_flight.clear();

                // Each other target's text as the verification left it: its
                // fixes but the withheld ones.
                for (std::uint32_t t : targets)
                    if (!stored[t]) store(t, build(table.path(t), table.key(t), edits_of(t, fixes_of[t])));
            }
            for (std::size_t i = 0; i < accepted.size(); ++i) outcome.fixed += withheld[i] ? 0 : 1;
            record_applied(table, accepted, accepted_ids, withheld);
            table = TargetTable();
            // This iteration's texts are in the cache now: not kept twice
            // while the modules are linted again. Those spilled to the
            // scratch file reach the disk during the lint, which leaves it
            // idle, not in the flushes of the writes.
            put_in_cache();
            cache_.write_back_spilled();
            forget_texts();
            pending_levels_.clear();
            if (!changed_xml.empty()) keep_inheritance_specs(changed_xml, changed, outcome);
            if (changed.empty()) break;

            // The modules of the accepted fixes' findings are linted again
            // too: an edit in a file that was not walked must retire the
            // finding that offered it, and a deferred fix is offered afresh.
            for (std::size_t i = 0; i < accepted.size(); ++i)
                if (!withheld[i] || deferred[i]) changed.insert(path_key(owner(sfs::path(accepted[i].first->path))));
            std::vector<sfs::path> again;
            for (std::size_t i = 0; i < walked_.size(); ++i)
                if (changed.count(walked_owner_keys_[i])) again.push_back(walked_[i]);
            // Drop whatever the relinted modules report again, the findings
            // of their module and XML passes on files that were not walked
            // included; the replaced findings' fixes go before the lint.
            std::vector<Diagnostic> kept = std::move(current);
            std::vector<Diagnostic>().swap(current);
            keep_by_module(kept, changed, false);
            accepted.clear();
            auto fresh = lint_(again, memo_);
            if (hooks_.after_lint) hooks_.after_lint(again);
            keep_by_module(fresh, changed, true);
            std::move(fresh.begin(), fresh.end(), std::back_inserter(kept));
            sort_diagnostics(kept);
            current = std::move(kept);
        }

        if (fresh_findings_ && !saved_.empty()) lint_fixed_modules(current);

        // A file that the run read twice with different texts was changed
        // by another writer meanwhile: its edits may have been worked out
        // on one of them and applied to the other. It is left alone, with
        // the files that a fix of several files binds to it, and the fixes
        // they hold are not counted.
        std::unordered_set<std::string> left_alone;
        {
            std::deque<std::string> queue;
            for (const auto& [key, entry] : saved_)
                if (changed_meanwhile_.count(key) || cache_.read_differently(entry.first)) queue.push_back(key);
            while (!queue.empty()) {
                std::string key = std::move(queue.front());
                queue.pop_front();
                if (!left_alone.insert(key).second) continue;
                if (auto linked = linked_.find(key); linked != linked_.end())
                    for (const auto& other : linked->second) queue.push_back(other);
            }
            std::unordered_set<std::string> undone;
            for (const auto& key : left_alone)
                if (auto it = applied_.find(key); it != applied_.end()) undone.insert(it->second.begin(), it->second.end());
            outcome.fixed -= std::min(outcome.fixed, undone.size());
        }

        // The new texts stay where the cache keeps them; whether each still
        // differs from its original is read in parallel.
        std::vector<std::pair<sfs::path, Original>> saved;
        {
            // In path order: the order of each path's order key.
            std::vector<std::pair<sfs::path, Original>*> entries;
            entries.reserve(saved_.size());
            for (auto& entry : saved_) entries.push_back(&entry.second);
            std::vector<std::string> order_keys(entries.size());
            parallel_indices(entries.size(), [&](std::size_t i) { order_keys[i] = path_order_key(entries[i]->first); });
            std::vector<std::size_t> order(entries.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return order_keys[a] < order_keys[b]; });
            saved.reserve(entries.size());
            for (std::size_t i : order) saved.push_back(std::move(*entries[i]));
        }
        decltype(saved_)().swap(saved_);
        std::vector<std::optional<KeptText>> kept(saved.size());
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (take_texts_) {
                kept[i] = cache_.take_kept(saved[i].first);
            } else if (auto text = cache_.read(saved[i].first)) {
                kept[i] = KeptText(std::move(*text));
            }
        }
        std::vector<char> differs(saved.size(), 0);
        parallel_indices(saved.size(), [&](std::size_t i) {
            if (!kept[i]) return;
            const Original& original = saved[i].second;
            auto differ = [&](const std::string& text) {
                return original.digest ? text_digest(text) != *original.digest : text != original.text;
            };
            if (kept[i]->in_memory()) {
                differs[i] = differ(kept[i]->text());
                return;
            }
            // One that cannot be read back is kept as a change, and not written.
            auto text = kept[i]->read();
            differs[i] = !text || differ(*text);
        });
        for (std::size_t i = 0; i < saved.size(); ++i) {
            if (!differs[i]) continue;
            auto& [path, original] = saved[i];
            const std::string key = path_key(path);
            if (left_alone.count(key)) {
                outcome.left_alone.push_back(path);
                continue;
            }
            FileChange change{path, std::move(original.text), std::string(), original.digest};
            if (auto it = applied_.find(key); it != applied_.end()) change.fixes = std::move(it->second);
            if (kept[i]->in_memory()) change.fixed = std::move(*kept[i]->take());
            else change.fixed_kept = std::move(kept[i]);
            outcome.changes.push_back(std::move(change));
        }
        std::vector<std::pair<sfs::path, Original>>().swap(saved);
        // Those that changed before the run edited them: none of their fixes
        // was applied, and their findings are of the text the lint read.
        for (const auto& [key, path] : changed_meanwhile_)
            if (!left_alone.count(key)) outcome.left_alone.push_back(path);
        std::sort(outcome.left_alone.begin(), outcome.left_alone.end(),
                  [](const sfs::path& a, const sfs::path& b) { return compare_paths(a, b) < 0; });
        outcome.diagnostics = std::move(current);
        return outcome;
    }

private:
    // The run's lints read the module indexes, and the files the
    // cross-module checks open, as the disk holds them. Once the texts are
    // fixed, the modules whose files changed, and the walked modules whose
    // dependency closure holds one of them, are linted again over the fixed
    // texts, with indexes built from those: their findings are those of a
    // fresh run on the fixed files.
    void lint_fixed_modules(std::vector<Diagnostic>& current) {
        put_in_cache();
        std::vector<sfs::path> files, modules;
        std::unordered_set<std::string> changed;  // the changed modules' keys
        std::unordered_set<std::string> resolved;  // their canonical folders' keys
        for (const auto& [key, entry] : saved_) {
            files.push_back(entry.first);
            const sfs::path& module = owner(entry.first, key);
            if (path_equal(module, entry.first) || !changed.insert(path_key(module)).second) continue;
            modules.push_back(module);
            resolved.insert(path_key(canonical_form(module)));
        }
        if (modules.empty()) return;
        // The closures as the run's lints loaded them: a module whose
        // dependencies change only by a changed module is reached through it.
        std::unordered_set<std::string> affected = changed;
        std::vector<char> reaches(module_dirs_.size(), 0);
        parallel_indices(module_dirs_.size(), [&](std::size_t i) {
            if (changed.count(path_key(module_dirs_[i]))) return;
            AddonsIndexPtr closure = dependency_index_if_available(module_dirs_[i], addons_paths_);
            if (!closure) return;
            for (const ModuleIndexPtr& index : closure->modules)
                if (index && resolved.count(path_key(index->dir))) {
                    reaches[i] = 1;
                    return;
                }
        });
        for (std::size_t i = 0; i < module_dirs_.size(); ++i)
            if (reaches[i]) affected.insert(path_key(module_dirs_[i]));
        std::vector<sfs::path> again;
        for (std::size_t i = 0; i < walked_.size(); ++i)
            if (affected.count(walked_owner_keys_[i])) again.push_back(walked_[i]);
        if (again.empty()) return;
        keep_by_module(current, affected, false);
        std::vector<Diagnostic> fresh;
        {
            FixedTexts fixed(cache_, files, modules);
            PerFileMemo none;  // what the run's lints found was found over the indexes of the disk
            fresh = lint_(again, none);
        }
        keep_by_module(fresh, affected, true);
        std::move(fresh.begin(), fresh.end(), std::back_inserter(current));
        sort_diagnostics(current);
    }

    // Keeps the findings whose file lies in one of `modules` (their path
    // keys), or with `inside` false those whose file does not; each run of
    // one path is looked up once. A lint also runs the module rules of every
    // named folder's module: of its findings only the relinted modules' are
    // kept, the others' stand as they were found.
    void keep_by_module(std::vector<Diagnostic>& findings, const std::unordered_set<std::string>& modules, bool inside) {
        std::optional<std::string> last_path;
        bool last_inside = false;
        std::erase_if(findings, [&](const Diagnostic& d) {
            if (!last_path || d.path != *last_path) {
                last_path = d.path;
                last_inside = modules.count(path_key(owner(sfs::path(d.path)))) != 0;
            }
            return last_inside != inside;
        });
    }

    static bool is_xml(const sfs::path& path) {
        const std::string name = path.filename().string();
        auto ext = file_extension(name);
        return ext && *ext == "xml";
    }

    // A view record whose fixes are held back: they would leave an
    // inheritance spec finding nothing. Offsets in the file's original text,
    // which the file holds again when the pin is looked at.
    struct Pin {
        std::uint64_t start = 0, end = 0;
        std::string reason;
        std::string spec;  // the spec left finding nothing
    };

    // The pin that one of the edits falls in, and that edit's target.
    std::pair<const Pin*, std::uint32_t> pinned(const TargetTable& table, const std::vector<TargetEdit>& edits) const {
        if (pins_.empty()) return {nullptr, 0};
        for (const TargetEdit& te : edits) {
            auto it = pins_.find(table.key(te.target));
            if (it == pins_.end()) continue;
            const Edit& e = *te.edit;
            for (const Pin& pin : it->second)
                if (e.start < pin.end && std::max(e.end, e.start + 1) > pin.start) return {&pin, te.target};
        }
        return {nullptr, 0};
    }

    // Which fixes each file holds now, and which files a fix of several
    // targets binds together: undoing a file's changes undoes them whole.
    void record_applied(const TargetTable& table,
                        const std::vector<std::pair<Diagnostic*, std::vector<TargetEdit>>>& accepted,
                        const std::vector<std::string>& ids, const std::vector<bool>& withheld) {
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            if (withheld[i]) continue;
            std::vector<std::uint32_t> targets;
            for (const TargetEdit& te : accepted[i].second)
                if (std::find(targets.begin(), targets.end(), te.target) == targets.end()) targets.push_back(te.target);
            for (std::uint32_t t : targets) {
                applied_[table.key(t)].push_back(ids[i]);
                for (std::uint32_t other : targets)
                    if (other != t) linked_[table.key(t)].insert(table.key(other));
            }
        }
    }

    // The text of a changed file before the run's first change.
    std::optional<std::string> original_text(const std::string& key) {
        auto it = saved_.find(key);
        if (it == saved_.end()) return std::nullopt;
        if (!it->second.second.digest) return it->second.second.text;
        SourceCache disk;  // read as the run read it
        auto text = disk.read(it->second.first);
        if (!text || text_digest(*text) != *it->second.second.digest) return std::nullopt;
        return text;
    }

    // Views changed in this iteration's XML files may leave a spec of an
    // extension of the run's modules finding nothing. Each file that does
    // so gets its original text back (with the files a fix of several
    // targets bound to it), its modules are linted again, and the fixes
    // inside the changed view are withheld when they are offered again; its
    // other fixes are applied afresh. An undone file may leave a change that
    // followed its renames finding nothing (another module's xpath to the
    // new name): the run's other changed XML files are judged again, until
    // no file is undone.
    void keep_inheritance_specs(const std::vector<std::pair<sfs::path, std::string>>& files,
                                std::unordered_set<std::string>& changed, FixOutcome& outcome) {
        if (module_dirs_.empty()) return;
        std::unordered_set<std::string> undone, fixes;
        std::deque<std::string> undo = spec_breaks(files);
        while (!undo.empty()) {
            while (!undo.empty()) {
                std::string key = std::move(undo.front());
                undo.pop_front();
                if (!undone.insert(key).second) continue;
                if (auto linked = linked_.find(key); linked != linked_.end())
                    for (const auto& other : linked->second) undo.push_back(other);
                auto entry = saved_.find(key);
                if (entry == saved_.end()) continue;
                const sfs::path path = entry->second.first;
                // A run in a cache of its own reads the file itself again.
                if (take_texts_) cache_.remove(path);
                else cache_.insert(path, entry->second.second.text);
                levels_.erase(key);
                memo_.text_changed(path);
                changed.insert(path_key(owner(path, key)));
                for (const auto& id : applied_[key])
                    if (fixes.insert(id).second) {
                        accepted_ids_.erase(id);
                        --outcome.fixed;
                    }
                applied_.erase(key);
            }
            std::vector<std::pair<sfs::path, std::string>> still_changed;
            for (const auto& [key, entry] : saved_)
                if (is_xml(entry.first) && !undone.count(key) && applied_.count(key))
                    still_changed.emplace_back(entry.first, key);
            undo = spec_breaks(still_changed);
        }
    }

    InheritanceGuard& guard() {
        if (!guard_) {
            InheritanceGuard::ParentText parent_text;
            if (parent_text_) parent_text = *parent_text_;
            guard_.emplace(module_dirs_, addons_paths_, std::move(parent_text));
        }
        return *guard_;
    }

    // A fix offered inside a pinned view, or suspected since (it waited
    // for another fix it overlaps): judged before it is accepted.
    struct HeldFix {
        Diagnostic* d;
        std::vector<TargetEdit> edits;
        std::string id;
        std::string reason;  // the pin's or the suspicion's
        std::string spec;    // the spec it broke
        bool pinned;
    };

    // Of the held fixes, those whose edits leave a spec finding nothing
    // (with the fixes accepted and the other held ones that stand) are
    // withheld, and the rest accepted: their XML files are judged with the
    // guard, together, as spec_culprits takes them. One that overlaps a fix
    // accepted or held before it waits, suspected, to be judged on the text
    // it is offered on next. Where the held fixes of pins stand together
    // (what broke the spec came with a later iteration's fix), they are
    // all withheld, as the run would otherwise undo the file again.
    void judge_held(std::vector<HeldFix>& held, const TargetTable& table, std::vector<Claims>& claimed,
                    std::vector<std::pair<Diagnostic*, std::vector<TargetEdit>>>& accepted,
                    std::vector<std::string>& accepted_ids, FixOutcome& outcome) {
        if (held.empty()) return;
        std::vector<Claims> trying(table.size());
        std::vector<std::size_t> candidates;  // in `held`
        for (std::size_t i = 0; i < held.size(); ++i) {
            const auto& edits = held[i].edits;
            const bool conflict = std::any_of(edits.begin(), edits.end(), [&](const TargetEdit& te) {
                return claimed[te.target].conflicts(*te.edit) || trying[te.target].conflicts(*te.edit);
            });
            if (conflict) {
                suspects_.try_emplace(withheld_key(*held[i].d), held[i].reason, held[i].spec);
                continue;
            }
            for (const auto& te : edits) trying[te.target].add(*te.edit);
            candidates.push_back(i);
        }
        if (candidates.empty()) return;
        // The XML targets of the candidates, with their texts now and the
        // edits of the fixes accepted there.
        struct File {
            std::uint32_t target;
            sfs::path module;
            std::string before;
            std::vector<const Edit*> standing;
        };
        std::vector<File> files;
        std::unordered_map<std::uint32_t, std::size_t> file_of;
        for (std::size_t c : candidates)
            for (const auto& te : held[c].edits) {
                const sfs::path& path = table.path(te.target);
                if (file_of.count(te.target) || !is_xml(path)) continue;
                const std::string& key = table.key(te.target);
                std::optional<std::string> text = text_of(path, key);
                if (!text) continue;
                const sfs::path module = owner(path, key);
                if (path_equal(module, path)) continue;
                file_of.emplace(te.target, files.size());
                files.push_back(File{te.target, module, std::move(*text), {}});
            }
        for (const auto& [d, edits] : accepted)
            for (const auto& te : edits)
                if (auto it = file_of.find(te.target); it != file_of.end()) files[it->second].standing.push_back(te.edit);
        std::optional<std::unordered_map<std::string, sfs::path>> by_resolved;  // the run's changed XML files
        std::unordered_map<std::string, std::string> trial;                    // resolved path key -> text
        auto text_now = [&](const sfs::path& file) -> std::optional<std::string> {
            const std::string resolved = path_key(canonical_form(file));
            if (auto it = trial.find(resolved); it != trial.end()) return it->second;
            if (!by_resolved) {
                by_resolved.emplace();
                for (const auto& [key, entry] : saved_)
                    if (is_xml(entry.first)) by_resolved->emplace(path_key(canonical_form(entry.first)), entry.first);
            }
            auto it = by_resolved->find(resolved);
            if (it == by_resolved->end()) return std::nullopt;
            return cache_.read(it->second);
        };
        auto judge = [&](const std::vector<char>& taken) {
            std::vector<InheritanceGuard::ChangedFile> changes;
            trial.clear();
            for (const File& file : files) {
                std::vector<const Edit*> edits = file.standing;
                for (std::size_t k = 0; k < candidates.size(); ++k)
                    if (taken[k])
                        for (const auto& te : held[candidates[k]].edits)
                            if (te.target == file.target) edits.push_back(te.edit);
                std::string text = apply_edits(file.before, edits);
                const sfs::path& path = table.path(file.target);
                trial.insert_or_assign(path_key(canonical_form(path)), text);
                if (text != file.before) changes.push_back({path, file.module, file.before, std::move(text)});
            }
            if (changes.empty()) return std::vector<InheritanceGuard::Break>{};
            return guard().breaks(changes, text_now);
        };
        // Best named by the spec it was held for.
        auto names = [&](std::size_t k, const InheritanceGuard::Break& b) {
            const HeldFix& h = held[candidates[k]];
            const bool inside = std::any_of(h.edits.begin(), h.edits.end(), [&](const TargetEdit& te) {
                const Edit& e = *te.edit;
                return table.path(te.target) == b.file && e.start < b.end && std::max(e.end, e.start + 1) > b.start;
            });
            return inside ? (b.spec == h.spec ? 2 : 1) : 0;
        };
        std::vector<char> suspected(candidates.size(), 0);
        for (std::size_t k = 0; k < candidates.size(); ++k)
            for (const File& file : files) {
                std::vector<const Edit*> edits;
                for (const auto& te : held[candidates[k]].edits)
                    if (te.target == file.target) edits.push_back(te.edit);
                if (!edits.empty() && takes_out_spec_word(file.before, edits, held[candidates[k]].spec)) suspected[k] = 1;
            }
        std::vector<SpecCulprit> culprits =
            files.empty() ? std::vector<SpecCulprit>{} : spec_culprits(candidates.size(), judge, names, suspected);
        if (culprits.empty())
            for (std::size_t k = 0; k < candidates.size(); ++k)
                if (held[candidates[k]].pinned) culprits.push_back({k, held[candidates[k]].reason});
        std::vector<char> withheld(candidates.size(), 0);
        for (const SpecCulprit& culprit : culprits) {
            withheld[culprit.candidate] = 1;
            const HeldFix& h = held[candidates[culprit.candidate]];
            pinned_fixes_.insert(pinned_key(*h.d));
            std::uint32_t target = h.edits.front().target;
            for (const auto& te : h.edits)
                if (file_of.count(te.target)) {
                    target = te.target;
                    break;
                }
            WithheldFix w{h.d->code, path_text(table.path(target)), culprit.reason, h.d->line};
            // Judged again after its file was undone once more: told once.
            if (std::none_of(outcome.withheld.begin(), outcome.withheld.end(), [&](const WithheldFix& o) {
                    return o.code == w.code && o.path == w.path && o.reason == w.reason && o.line == w.line;
                }))
                outcome.withheld.push_back(std::move(w));
        }
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (withheld[k]) continue;
            HeldFix& h = held[candidates[k]];
            for (const auto& te : h.edits) claimed[te.target].add(*te.edit);
            accepted_ids_.insert(h.id);
            accepted_ids.push_back(std::move(h.id));
            accepted.emplace_back(h.d, std::move(h.edits));
        }
    }

    // The keys of the files whose change leaves a spec finding nothing, each
    // with the pins of its views; several times a key where several specs.
    std::deque<std::string> spec_breaks(const std::vector<std::pair<sfs::path, std::string>>& files) {
        std::deque<std::string> undo;
        std::vector<std::pair<std::pair<sfs::path, std::string>, sfs::path>> listed;  // (path, key), module
        for (const auto& [path, key] : files) {
            const sfs::path& module = owner(path, key);
            if (!path_equal(module, path)) listed.push_back({{path, key}, module});
        }
        if (listed.empty()) return undo;
        InheritanceGuard& judge = guard();
        // The run's changed XML files (views live there) by the key of their
        // resolved form, as the indexes name them: looked up only when a chain
        // holds one.
        std::optional<std::unordered_map<std::string, sfs::path>> by_resolved;
        auto text_now = [&](const sfs::path& file) -> std::optional<std::string> {
            if (!by_resolved) {
                by_resolved.emplace();
                for (const auto& [key, entry] : saved_)
                    if (is_xml(entry.first)) by_resolved->emplace(path_key(canonical_form(entry.first)), entry.first);
            }
            auto it = by_resolved->find(path_key(canonical_form(file)));
            if (it == by_resolved->end()) return std::nullopt;
            return cache_.read(it->second);
        };
        // A batch of files at a time, both texts of each read in parallel
        // (those unreadable are left out): a tree's every view file may
        // have changed.
        for (std::size_t first = 0; first < listed.size(); first += GUARD_BATCH) {
            const std::size_t count = std::min(GUARD_BATCH, listed.size() - first);
            std::vector<InheritanceGuard::ChangedFile> batch(count);
            std::vector<char> read(count, 0);
            parallel_indices(count, [&](std::size_t i) {
                const auto& [file, module] = listed[first + i];
                auto before = original_text(file.second);
                auto after = cache_.read(file.first);
                if (!before || !after) return;
                batch[i] = {file.first, module, std::move(*before), std::move(*after)};
                read[i] = 1;
            });
            std::vector<InheritanceGuard::ChangedFile> changes;
            std::vector<const std::string*> keys;
            for (std::size_t i = 0; i < count; ++i)
                if (read[i]) {
                    changes.push_back(std::move(batch[i]));
                    keys.push_back(&listed[first + i].first.second);
                }
            for (const auto& b : judge.breaks(changes, text_now)) {
                auto at = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.path == b.file; });
                if (at == changes.end()) continue;
                const std::string& key = *keys[static_cast<std::size_t>(at - changes.begin())];
                pins_[key].push_back(Pin{b.start, b.end, b.reason(), b.spec});
                undo.push_back(key);
            }
        }
        return undo;
    }

    // The module key of any path: its module's folder, or the path itself.
    const sfs::path& owner(const sfs::path& path) { return owner(path, path_key(path)); }
    const sfs::path& owner(const sfs::path& path, const std::string& key) {
        if (auto it = walked_keys_.find(key); it != walked_keys_.end()) return it->second;
        auto [it, fresh] = owners_.try_emplace(key);
        if (fresh) {
            if (module_keys_.count(key)) {
                it->second = path;
            } else {
                put_in_cache();
                auto modules = modules_of_files({path}, cache_);
                it->second = modules.empty() ? path : modules.begin()->second;
            }
        }
        return it->second;
    }

    // Whether fixes may write the path: a walked file, or a path inside a
    // given path or a walked file's module folder.
    bool allowed(const sfs::path& path, const std::string& key) {
        if (walked_keys_.count(key)) return true;
        auto [it, fresh] = allowed_.try_emplace(key, false);
        if (!fresh) return it->second;
        sfs::path r = canonical_form(path);
        if (std::any_of(roots_.begin(), roots_.end(), [&](const sfs::path& root) { return path_below(r, root).has_value(); })) {
            it->second = true;
        } else {
            // Another spelling of a walked file (through a link, say).
            if (walked_resolved_.empty())
                for (const auto& file : walked_) walked_resolved_.insert(path_key(canonical_form(file)));
            it->second = walked_resolved_.count(path_key(r)) != 0;
        }
        return it->second;
    }

    // A target read, built and parsed ahead of its verification.
    struct Ready {
        std::optional<std::string> text;   // as text_of holds it
        bool renormalized = false;
        std::optional<std::string> digest;  // of the text as read, where the run keeps originals by digest
        std::optional<std::string> built;  // none: a whole new text, or unreadable
        int level = -1;                    // of the new text; -1: not parsed
    };

    // Thread-safe: reads only the cache. `digest`: of the text as read.
    Ready prepare(const sfs::path& target, const std::vector<const Edit*>& edits, bool digest) const {
        Ready r;
        r.text = fix_text(cache_, target, &r.renormalized, digest ? &r.digest : nullptr);
        if (!r.text) return r;
        if (edits.size() == 1 && edits.front()->start == 0 && edits.front()->end >= r.text->size()) {
            r.level = parse_level(target, edits.front()->new_text);
            return r;
        }
        r.built = apply_edits(*r.text, edits);
        r.level = parse_level(target, *r.built);
        return r;
    }

    // Makes a text read ahead this iteration's text of the target.
    void hold_text(const std::string& key, std::optional<std::string> text, bool renormalized,
                   std::optional<std::string> digest) {
        if (texts_.count(key)) return;
        if (texts_bytes_ > TEXTS_HELD) forget_texts();
        if (text) texts_bytes_ += text->size();
        if (renormalized) renormalized_.insert(key);
        if (digest) read_digests_.insert_or_assign(key, std::move(*digest));
        texts_.emplace(key, std::move(text));
    }

    void forget_texts() {
        texts_.clear();
        renormalized_.clear();
        read_digests_.clear();
        texts_bytes_ = 0;
    }

    // This iteration's text of a target (none: it cannot be read). Beyond a
    // megabyte the texts read so far are let go and read again when needed:
    // a tree whose every file is fixed is not held in memory twice over. A
    // reference it returns lasts until the next call for another target.
    const std::optional<std::string>& text_of(const sfs::path& path, const std::string& key) {
        if (texts_bytes_ > TEXTS_HELD && !texts_.count(key)) forget_texts();
        auto [it, fresh] = texts_.try_emplace(key);
        if (fresh) {
            put_in_cache();
            bool renormalized = false;
            it->second = fix_text(cache_, path, &renormalized);
            if (renormalized) renormalized_.insert(it->first);
            if (it->second) texts_bytes_ += it->second->size();
        }
        return it->second;
    }

    // Whether each offered finding's edits fit their targets: every target
    // allowed and readable, every edit inside its text on character
    // boundaries and of valid UTF-8. The allowed targets' texts are read in
    // parallel, as text_of reads them; no other is read.
    std::vector<char> edits_fit(const TargetTable& table, const std::vector<std::vector<TargetEdit>>& offered_edits) {
        std::vector<char> fits(offered_edits.size(), 1);
        std::vector<char> allowed_target(table.size());
        for (std::uint32_t t = 0; t < table.size(); ++t) allowed_target[t] = allowed(table.path(t), table.key(t));
        std::vector<std::vector<std::pair<std::size_t, const Edit*>>> uses(table.size());
        for (std::size_t n = 0; n < offered_edits.size(); ++n) {
            for (const TargetEdit& te : offered_edits[n]) {
                if (!allowed_target[te.target]) {
                    fits[n] = 0;
                    continue;
                }
                uses[te.target].emplace_back(n, te.edit);
            }
        }
        std::vector<std::vector<std::size_t>> misfits(table.size());
        std::vector<char> read_differently(table.size(), 0);
        parallel_indices(table.size(), [&](std::size_t t) {
            if (uses[t].empty()) return;
            const sfs::path& path = table.path(static_cast<std::uint32_t>(t));
            const auto text = fix_text(cache_, path);
            // A file that changed since the lint read it, or can no longer
            // be read: its findings' offsets are of another text.
            if (cache_.read_differently(path)) {
                read_differently[t] = 1;
                for (const auto& use : uses[t]) misfits[t].push_back(use.first);
                return;
            }
            for (const auto& [n, e] : uses[t]) {
                const bool fit = text && e->start <= e->end && e->end <= text->size() &&
                                 on_boundary(*text, e->start) && on_boundary(*text, e->end) &&
                                 unicode::is_valid_utf8(e->new_text);
                if (!fit) misfits[t].push_back(n);
            }
        });
        for (const auto& list : misfits)
            for (std::size_t n : list) fits[n] = 0;
        for (std::uint32_t t = 0; t < table.size(); ++t)
            if (read_differently[t]) changed_meanwhile_.try_emplace(table.key(t), table.path(t));
        return fits;
    }

    // A fix applies whole or not at all: its edits fit their texts (`fits`,
    // from edits_fit), and no two of its own edits overlap.
    bool applicable(const std::vector<TargetEdit>& edits, bool fits) {
        if (!fits) return false;
        // Sweep in (target, start, end) order; an edit equal to the one
        // before it is a repeat, not an overlap.
        std::vector<std::pair<std::uint32_t, const Edit*>> order;
        for (const auto& te : edits) order.emplace_back(te.target, te.edit);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return std::pair(a.second->start, a.second->end) < std::pair(b.second->start, b.second->end);
        });
        std::uint64_t reach = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Edit& e = *order[i].second;
            if (i == 0 || order[i].first != order[i - 1].first) {
                reach = e.end;
                continue;
            }
            const Edit& before = *order[i - 1].second;
            if (e.start == before.start && e.end == before.end && e.new_text == before.new_text) continue;
            if (e.start < reach) return false;
            reach = std::max(reach, e.end);
        }
        return true;
    }

    // Whether a new text of the target parses as far as its current text
    // (see keeps_parsing). The level of a committed text is kept for the
    // next iteration, so that each text is parsed once for it; a new text at
    // the highest level keeps any, and the current text is parsed only when
    // the new one falls short of it. `after_level`: that of `after`, when
    // it is known.
    bool keeps_level(const sfs::path& target, const std::string& key, const std::string& after, int* found = nullptr,
                     std::optional<int> after_level = std::nullopt) {
        constexpr int UNKNOWN = -1, HIGHEST = 2;
        auto was = levels_.try_emplace(key, UNKNOWN).first;
        auto level_of_after = [&] { return after_level ? *after_level : parse_level(target, after); };
        int now = -1;  // -1: not looked at
        if (was->second == UNKNOWN) {
            now = level_of_after();
            if (now == HIGHEST) {
                if (found) *found = now;
                return true;
            }
            was->second = parse_level(target, *text_of(target, key));
        } else if (was->second != 0) {
            now = level_of_after();
        }
        if (found) *found = was->second == 0 ? -1 : now;
        return was->second == 0 || now >= was->second;
    }

    // The one edit of a target when it replaces the whole of a readable
    // text by another.
    Edit* whole_text_edit(const sfs::path& target, const std::string& key, const std::vector<const Edit*>& edits) {
        if (edits.size() != 1) return nullptr;
        const auto& text = text_of(target, key);
        const Edit* e = edits.front();
        if (!text || e->start != 0 || e->end < text->size() || e->new_text == *text) return nullptr;
        return const_cast<Edit*>(e);  // the accepted findings' own edits
    }

    // The target's text with the edits applied (none: it cannot be read).
    std::optional<std::string> build(const sfs::path& target, const std::string& key,
                                     const std::vector<const Edit*>& edits) {
        const auto& current = text_of(target, key);
        if (!current) return std::nullopt;
        return apply_edits(*current, edits);
    }

    // Stores a target's new text; true when it changed.
    // The iteration's text of the target is used up: commit is the last
    // step on a target in an iteration.
    bool commit(const sfs::path& target, const std::string& key, std::string out) {
        auto it = texts_.find(key);
        if (it == texts_.end() || !it->second || out == *it->second) return false;
        texts_bytes_ -= it->second->size();
        if (auto digest = read_digests_.find(it->first); take_texts_ && digest != read_digests_.end()) {
            saved_.try_emplace(it->first, target, Original{std::string(), std::move(digest->second)});
        } else if (!saved_.count(it->first)) {
            std::string first;
            if (renormalized_.count(it->first)) {
                if (auto read = cache_.read(target)) first = std::move(*read);
            } else {
                first = std::move(*it->second);  // the text as read
            }
            // A run in a cache of its own read the text from disk, where it
            // can be read again: its digest is enough.
            if (take_texts_) saved_.try_emplace(it->first, target, Original{std::string(), text_digest(first)});
            else saved_.try_emplace(it->first, target, Original{std::move(first), std::nullopt});
        }
        // The level found for the committed text is the next iteration's.
        if (auto level = pending_levels_.find(it->first); level != pending_levels_.end() && level->second > 0)
            levels_[it->first] = level->second;
        else
            levels_.erase(it->first);
        texts_.erase(it);
        unstored_bytes_ += out.size();
        unstored_.emplace_back(target, std::move(out));
        // The loop waits for the texts before it only when they would be
        // too many to hold.
        if (unstored_.size() >= READY_BATCH && (storing_.finished() || unstored_bytes_ > UNSTORED_HELD)) {
            storing_.wait_idle();
            storing_texts_.swap(unstored_);
            unstored_.clear();
            unstored_bytes_ = 0;
            storing_.run([this] { insert_all(storing_texts_); });
        }
        memo_.text_changed(target);
        return true;
    }

    // Committed texts go into the cache a batch at a time, on the pool
    // while the loop goes on: one after another, as writes to the one
    // scratch file would wait for each other. All are in place before the
    // loop reads the cache itself (the batches read ahead are of targets
    // not yet committed).
    void put_in_cache() {
        storing_.wait_idle();
        insert_all(unstored_);
        unstored_bytes_ = 0;
    }

    void insert_all(std::vector<std::pair<sfs::path, std::string>>& texts) {
        for (auto& [path, text] : texts) cache_.insert(path, std::move(text));
        texts.clear();
    }

    bool unsafe_;
    bool take_texts_;
    bool fresh_findings_;
    FixRunHooks hooks_;
    std::vector<sfs::path> module_dirs_;  // of the walked files
    std::vector<sfs::path> addons_paths_;
    std::shared_ptr<const ParentTextFn> parent_text_;  // the parents the guard judges against
    std::optional<InheritanceGuard> guard_;
    std::unordered_map<std::string, std::vector<Pin>> pins_;  // by path key, for the next choice of fixes
    std::unordered_set<std::string> pinned_fixes_;  // pinned_key of each fix held back by a pin
    // withheld_key of each fix that waited, held, for one it overlaps: why it was held
    std::unordered_map<std::string, std::pair<std::string, std::string>> suspects_;  // -> (reason, spec)
    std::unordered_map<std::string, std::vector<std::string>> applied_;  // path key -> ids of the fixes it holds
    std::unordered_map<std::string, std::unordered_set<std::string>> linked_;
    SourceCache& cache_;
    LintFn lint_;
    PerFileMemo memo_;
    std::vector<std::pair<sfs::path, std::string>> unstored_;  // committed, not yet in the cache
    std::size_t unstored_bytes_ = 0;
    std::vector<std::pair<sfs::path, std::string>> storing_texts_;
    PoolTask storing_;  // puts storing_texts_ into the cache
    std::vector<sfs::path> walked_;
    std::unordered_map<std::string, sfs::path> walked_keys_;  // walked file -> module key
    std::vector<std::string> walked_owner_keys_;               // path key of each walked file's module key
    std::unordered_set<std::string> module_keys_;
    std::unordered_set<std::string> walked_resolved_;
    std::vector<sfs::path> roots_;
    std::unordered_map<std::string, sfs::path> owners_;
    std::unordered_map<std::string, bool> allowed_;
    std::unordered_map<std::string, std::optional<std::string>> texts_;
    std::size_t texts_bytes_ = 0;
    std::unordered_set<std::string> renormalized_;  // texts_ keys whose line ends were changed
    std::unordered_map<std::string, std::string> read_digests_;  // texts_ keys: digest of the text as read
    std::unordered_map<std::string, int> levels_;          // parse level of a target's current text
    std::unordered_map<std::string, int> pending_levels_;  // this iteration: level of the last text accepted
    struct Original {
        std::string text;                   // the text before the first change
        std::optional<std::string> digest;  // or only its digest
    };
    // By path key: each changed target and its text before the first change
    // (the changes are put in path order at the end).
    std::unordered_map<std::string, std::pair<sfs::path, Original>> saved_;
    std::unordered_set<std::string> accepted_ids_;
    std::unordered_set<std::string> withheld_keys_;
    // By path key: targets found changed since the lint read them.
    std::unordered_map<std::string, sfs::path> changed_meanwhile_;
};

}  // namespace

bool load_texts(FileChange& change) {
    if (change.original_digest) {
        SourceCache disk;  // read as the run read it
        auto text = disk.read(change.path);
        if (!text || text_digest(*text) != *change.original_digest) return false;
        change.original = std::move(*text);
        change.original_digest.reset();
    }
    return load_fixed_text(change);
}

bool load_fixed_text(FileChange& change) {
    if (change.fixed_kept) {
        auto text = change.fixed_kept->take();
        if (!text) return false;
        change.fixed = std::move(*text);
        change.fixed_kept.reset();
    }
    return true;
}

bool is_original(const FileChange& change, std::string_view content) {
    return change.original_digest ? text_digest(content) == *change.original_digest : content == change.original;
}

std::string apply_edits(std::string_view text, const std::vector<const Edit*>& edits) {
    // Stable order by (start, end), then repeats dropped: equal edits
    // share their (start, end), so each is compared with its group.
    std::vector<const Edit*> sorted = edits;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Edit* a, const Edit* b) {
        return std::pair(a->start, a->end) < std::pair(b->start, b->end);
    });
    std::vector<const Edit*> unique;
    std::size_t group = 0;
    for (const Edit* e : sorted) {
        if (!unique.empty() && (unique[group]->start != e->start || unique[group]->end != e->end))
            group = unique.size();
        bool seen = std::any_of(unique.begin() + static_cast<std::ptrdiff_t>(group), unique.end(),
                                [&](const Edit* u) { return u->new_text == e->new_text && u->path == e->path; });
        if (!seen) unique.push_back(e);
    }
    std::string out;
    out.reserve(text.size());
    std::uint64_t cursor = 0;
    const std::uint64_t size = text.size();
    for (const Edit* e : unique) {
        std::uint64_t start = std::min(std::max(e->start, cursor), size);
        out.append(text.substr(cursor, start - cursor));
        out += e->new_text;
        cursor = std::min(std::max(e->end, start), size);
    }
    out.append(text.substr(cursor));
    return out;
}

std::string withheld_warnings(const FixOutcome& outcome) {
    std::string out;
    for (const auto& w : outcome.withheld)
        out += "warning: fix for " + w.code + " in " + w.path + (w.line ? ":" + std::to_string(*w.line) : std::string()) +
               " withheld: " + w.reason + "\n";
    return out;
}

namespace {

FixOutcome fix_in(const std::vector<sfs::path>& paths, const Settings& settings, bool unsafe_fixes, SourceCache& cache,
                  InternalErrors* errors, bool take_texts, const FixRunHooks& hooks, bool fresh_findings,
                  std::optional<std::vector<sfs::path>> files = std::nullopt) {
    auto walked = files ? std::move(*files) : walk_paths(paths, settings, is_lintable);
    FixRun run(paths, unsafe_fixes, cache,
               [&](const std::vector<sfs::path>& files, PerFileMemo& memo) {
                   return relint_files(files, settings, cache, memo, errors);
               },
               std::move(walked), settings.addons_paths, hooks, take_texts, settings.target_parent_text,
               fresh_findings);
    return run.run();
}

}  // namespace

FixOutcome fix_files(const std::vector<sfs::path>& paths, const Settings& settings, bool unsafe_fixes,
                     SourceCache& cache, InternalErrors* errors, const FixRunHooks& hooks, bool fresh_findings) {
    return fix_in(paths, settings, unsafe_fixes, cache, errors, false, hooks, fresh_findings);
}

FixOutcome fix_files(const std::vector<sfs::path>& paths, RuleList rules, const Settings& settings, bool unsafe_fixes,
                     SourceCache& cache, InternalErrors* errors) {
    auto walked = walk_paths(paths, settings, is_lintable);
    FixRun run(paths, unsafe_fixes, cache,
               [&](const std::vector<sfs::path>& files, PerFileMemo& memo) {
                   if (files.empty()) return std::vector<Diagnostic>{};
                   return relint_files(files, rules, settings, cache, memo, errors);
               },
               std::move(walked), settings.addons_paths, FixRunHooks{}, false, settings.target_parent_text);
    return run.run();
}

FixOutcome fix_paths(const std::vector<sfs::path>& paths, const Settings& settings, bool unsafe_fixes,
                     InternalErrors* errors, std::optional<std::vector<sfs::path>> walked, const FixRunHooks& hooks,
                     bool fresh_findings) {
    SourceCache cache;
    // A tree whose every catalogue is rewritten would hold them all.
    cache.hold_in_memory_at_most(NEW_TEXTS_IN_MEMORY);
    return fix_in(paths, settings, unsafe_fixes, cache, errors, true, hooks, fresh_findings, std::move(walked));
}

std::size_t fixes_written(std::size_t fixed, const std::vector<const std::vector<std::string>*>& unwritten) {
    std::unordered_set<std::string> lost;
    for (const auto* fixes : unwritten) lost.insert(fixes->begin(), fixes->end());
    return fixed - std::min(fixed, lost.size());
}

std::size_t fixes_written(const FixOutcome& outcome, const std::vector<char>& written) {
    std::vector<const std::vector<std::string>*> unwritten;
    for (std::size_t i = 0; i < outcome.changes.size(); ++i)
        if (i >= written.size() || !written[i]) unwritten.push_back(&outcome.changes[i].fixes);
    return fixes_written(outcome.fixed, unwritten);
}

void relint_unwritten(std::vector<Diagnostic>& diagnostics, const std::vector<sfs::path>& unwritten,
                      const std::function<std::vector<Diagnostic>(const std::vector<sfs::path>&)>& lint) {
    if (unwritten.empty()) return;
    SourceCache disk;
    std::vector<sfs::path> owners;
    for (const auto& entry : modules_of_files(unwritten, disk)) {
        const sfs::path& owner = entry.second;
        if (std::none_of(owners.begin(), owners.end(), [&](const sfs::path& o) { return path_equal(o, owner); }))
            owners.push_back(owner);
    }
    auto covered = [&](const std::string& path) {
        const sfs::path p(path);
        return std::any_of(owners.begin(), owners.end(), [&](const sfs::path& o) { return path_below(p, o).has_value(); });
    };
    std::erase_if(diagnostics, [&](const Diagnostic& d) { return covered(d.path); });
    for (auto& d : lint(owners))
        if (covered(d.path)) diagnostics.push_back(std::move(d));
    sort_diagnostics(diagnostics);
}

}  // namespace vesk
