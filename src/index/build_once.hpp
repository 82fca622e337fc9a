#pragma once
// A process-wide map whose values are built at most once per key: the first
// caller that misses builds with no lock held, and callers that ask for the
// same key meanwhile wait for that build instead of repeating it (the
// framework's `web` and `base` modules are asked for by every worker at the
// start of a run).
#include <tbb/task_arena.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/locking.hpp"

namespace vesk {

template <class Value>
class BuildOnceMap {
public:
    explicit BuildOnceMap(const char* lock_name) : lock_name_(lock_name) {}

    template <class Build>
    Value get(const std::string& key, const Build& build) {
        std::shared_ptr<Slot> slot;
        bool builder = false;
        {
            auto lock = lock_or_die(mutex_, lock_name_);
            auto [it, inserted] = slots_.try_emplace(key);
            if (inserted) {
                it->second = std::make_shared<Slot>();
                builder = true;
            }
            slot = it->second;
        }
        if (builder) {
            try {
                // Isolated: while the build waits for its own parallel parts, this
                // thread takes up none of the pool's other work, which may wait
                // for the key this thread builds.
                Value value = tbb::this_task_arena::isolate([&] { return build(); });
                finish(*slot, &value);
                return value;
            } catch (...) {
                // The key stays unbuilt: waiters and later callers build on
                // their own.
                {
                    auto lock = lock_or_die(mutex_, lock_name_);
                    slots_.erase(key);
                }
                finish(*slot, nullptr);
                throw;
            }
        }
        {
            auto lock = lock_or_die(slot->mutex, lock_name_);
            slot->done.wait(lock, [&] { return slot->state != State::Building; });
            if (slot->state == State::Ready) return slot->value;
        }
        return build();
    }

private:
    enum class State { Building, Ready, Failed };
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        State state = State::Building;
        Value value{};
    };

    void finish(Slot& slot, const Value* value) {
        {
            auto lock = lock_or_die(slot.mutex, lock_name_);
            if (value) slot.value = *value;
            slot.state = value ? State::Ready : State::Failed;
        }
        slot.done.notify_all();
    }

    const char* lock_name_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace vesk
