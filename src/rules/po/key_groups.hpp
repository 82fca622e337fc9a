#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vesk::po {

// Items grouped by equal keys (views that outlive the groups), groups in the
// order of their first item. Open addressing over flat arrays: no allocation
// per item, as catalogue rules run on every entry of every file.
class KeyGroups {
public:
    explicit KeyGroups(std::size_t expected) {
        items_.reserve(expected);
        std::size_t size = 16;
        while (size < expected * 2) size *= 2;
        slots_.assign(size, 0);
    }

    void add(std::string_view key, std::uint32_t payload) {
        if ((items_.size() + 1) * 2 > slots_.size()) grow();
        const auto index = static_cast<std::uint32_t>(items_.size());
        items_.push_back(Item{key, payload, NONE, index, 1});
        std::uint32_t& slot = slots_[slot_of(key)];
        if (slot == 0) {
            slot = index + 1;
            return;
        }
        Item& head = items_[slot - 1];
        items_[head.tail].next = index;
        head.tail = index;
        ++head.count;
        items_.back().count = 0;  // not a head
    }

    // How many items carry `key`.
    std::uint32_t count(std::string_view key) const {
        const std::uint32_t slot = slots_[slot_of(key)];
        return slot == 0 ? 0 : items_[slot - 1].count;
    }

    // Calls f(key, payloads) for each key carried by two items or more, in
    // the order of the keys' first items.
    template <class F>
    void each_repeated(F&& f) const {
        std::vector<std::uint32_t> payloads;
        for (const Item& item : items_) {
            if (item.count < 2) continue;
            payloads.clear();
            for (std::uint32_t i = static_cast<std::uint32_t>(&item - items_.data()); i != NONE; i = items_[i].next)
                payloads.push_back(items_[i].payload);
            f(item.key, payloads);
        }
    }

private:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    struct Item {
        std::string_view key;
        std::uint32_t payload;
        std::uint32_t next;   // the next item of the same key
        std::uint32_t tail;   // heads: the last item of the key
        std::uint32_t count;  // heads: the number of items; 0 for the others
    };

    // The slot holding `key`'s head (1-based item index), or the empty slot
    // where it belongs.
    std::size_t slot_of(std::string_view key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::hash<std::string_view>{}(key) & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0 || items_[slot - 1].key == key) return at;
        }
    }

    void grow() {
        std::vector<std::uint32_t> old(slots_.size() * 2, 0);
        slots_.swap(old);
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].count != 0) slots_[slot_of(items_[i].key)] = static_cast<std::uint32_t>(i + 1);
    }

    std::vector<Item> items_;
    std::vector<std::uint32_t> slots_;  // 0: empty
};

}  // namespace vesk::po
