#pragma once
// Archives are read at offsets (pread), so readers on several threads share
// one open file.
#include <cstddef>
#include <cstdint>

namespace zkarc {

// Exactly `size` bytes at `offset`, read again after a signal; false when
// the file ends first or a read fails.
bool ReadFullyAt(int fd, std::uint64_t offset, void* buffer, std::size_t size);

}  // namespace zkarc
