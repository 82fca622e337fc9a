#include "js/handoff.hpp"

#include <functional>
#include <mutex>
#include <unordered_map>

#include "platform/locking.hpp"

namespace vesk::js {

namespace {

// The texts kept at once; the framework's bundle files that register
// widgets are about 1 MB.
constexpr std::size_t BYTE_BUDGET = std::size_t{4} << 20;

struct Waiting {
    std::string text;
    Program program;
};

struct Handoff {
    std::mutex mutex;
    std::unordered_multimap<std::size_t, Waiting> by_hash;
    std::size_t bytes = 0;
};

Handoff& handoff() {
    static Handoff instance;
    return instance;
}

std::size_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

void offer_parsed(std::string text, Program program) {
    if (!program.ok()) return;
    Handoff& h = handoff();
    const std::size_t hash = hash_of(text);
    auto lock = lock_or_die(h.mutex, "parsed JavaScript");
    if (h.bytes + text.size() > BYTE_BUDGET) return;
    auto range = h.by_hash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.text == text) return;  // one tree per text is enough
    h.bytes += text.size();
    // The program views the text it was parsed from; the kept copy has the same bytes.
    Waiting& kept = h.by_hash.emplace(hash, Waiting{std::move(text), std::move(program)})->second;
    kept.program.rebind(kept.text);
}

std::optional<Program> take_parsed(std::string_view text) {
    Handoff& h = handoff();
    {
        auto lock = lock_or_die(h.mutex, "parsed JavaScript");
        if (h.by_hash.empty()) return std::nullopt;  // the usual case: no text hashed
    }
    const std::size_t hash = hash_of(text);
    auto lock = lock_or_die(h.mutex, "parsed JavaScript");
    auto range = h.by_hash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.text != text) continue;
        Program program = std::move(it->second.program);
        h.bytes -= it->second.text.size();
        h.by_hash.erase(it);
        program.rebind(text);
        return program;
    }
    return std::nullopt;
}

std::size_t parsed_waiting() {
    Handoff& h = handoff();
    auto lock = lock_or_die(h.mutex, "parsed JavaScript");
    return h.by_hash.size();
}

}  // namespace vesk::js
