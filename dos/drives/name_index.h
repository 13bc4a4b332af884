#pragma once
// An index from names to numbers (positions in a list its owner keeps), in
// one array with open addressing: a folder of 20,000 names costs one
// allocation instead of one a name, and a lookup reads a line or two of
// memory instead of following a node. The names are views: what they view
// must outlive the index and stay where it is.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace dos {

class NameIndex {
public:
    // Room for `count` names without growing.
    void Reserve(std::size_t count);
    // The number `name` is under, or null.
    const std::uint32_t* Find(std::string_view name) const;
    // Puts `name` under `number` unless it is there already: the number it
    // is under now (which the caller may change, until the next Emplace),
    // and whether it was added.
    std::pair<std::uint32_t*, bool> Emplace(std::string_view name, std::uint32_t number);
    std::size_t size() const { return size_; }

private:
    struct Slot {
        std::string_view name;  // a null data(): free
        std::size_t hash = 0;
        std::uint32_t number = 0;
    };
    void Rehash(std::size_t slots);
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace dos
