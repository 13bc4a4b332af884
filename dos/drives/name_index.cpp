/*
 * Open addressing with linear probing: Find and Emplace start at the name's hash masked to the
 * table size and step on until they meet the name or a free slot. No name is ever removed, so a
 * free slot proves a name absent.
 */
#include "dos/drives/name_index.h"

#include <functional>

namespace dos {

namespace {
// At most half the slots are taken, so a probe ends soon.
std::size_t SlotsFor(std::size_t count) {
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    return slots;
}
}  // namespace

void NameIndex::Reserve(std::size_t count) {
    if (SlotsFor(count) > slots_.size()) Rehash(SlotsFor(count));
}

void NameIndex::Rehash(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    // Slot counts are powers of two, so masking equals taking the remainder.
    const std::size_t mask = slots - 1;
    for (const Slot& slot : old) {
        if (slot.name.data() == nullptr) continue;
        // Names in the old table are distinct, so the kept hash places each one without comparing.
        std::size_t at = slot.hash & mask;
        while (slots_[at].name.data() != nullptr) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

const std::uint32_t* NameIndex::Find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const std::size_t hash = std::hash<std::string_view>{}(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.name.data() == nullptr) return nullptr;
        if (slot.hash == hash && slot.name == name) return &slot.number;
    }
}

std::pair<std::uint32_t*, bool> NameIndex::Emplace(std::string_view name, std::uint32_t number) {
    // Growing first leaves a free slot to end the probe: with 8 names in 16 slots, 18 > 16 gives
    // 32. Pointers returned earlier dangle after this.
    if (2 * (size_ + 1) > slots_.size()) Rehash(SlotsFor(size_ + 1));
    const std::size_t hash = std::hash<std::string_view>{}(name);
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (; slots_[at].name.data() != nullptr; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.hash == hash && slot.name == name) return {&slot.number, false};
    }
    // A view of an empty name still points somewhere; only a free slot's
    // points nowhere.
    slots_[at] = Slot{name.data() == nullptr ? std::string_view("", 0) : name, hash, number};
    ++size_;
    return {&slots_[at].number, true};
}

}  // namespace dos
