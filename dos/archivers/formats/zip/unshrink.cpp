// Shrink (ZIP method 1): LZW with codes of 9 to 13 bits, LSB-first, no
// end code. Codes 0-255 stand for themselves; 256 is an escape whose next
// code says what to do:
//   256, 1   the code size grows by one bit (at most 13);
//   256, 2   partial clear: every entry that is no other entry's prefix
//            (a leaf of the tree) becomes free again.
// Each code after the first adds one entry (previous string + first byte of
// this one) at the lowest free code from 257 up, while one is free. A code
// not in use is the entry about to be added (the classic KwKwK case).
#include <array>
#include <memory>
#include <vector>

#include "dos/archivers/formats/zip/codec.h"

namespace zkarc::zip {
namespace {

constexpr unsigned kMaxCodes = 8192;
constexpr unsigned kFirstFree = 257;
constexpr std::int32_t kFree = -1;
constexpr std::int32_t kLiteral = -2;

struct Table {
    std::array<std::int32_t, kMaxCodes> prefix;  // kFree, kLiteral or the prefix code
    std::array<std::uint8_t, kMaxCodes> suffix;
    unsigned next_free = kFirstFree;

    Table() {
        prefix.fill(kFree);
        for (unsigned c = 0; c < 256; ++c) {
            prefix[c] = kLiteral;
            suffix[c] = static_cast<std::uint8_t>(c);
        }
    }
    bool InUse(unsigned code) const { return code < kMaxCodes && prefix[code] != kFree; }
    void FindNextFree() {
        while (next_free < kMaxCodes && prefix[next_free] != kFree) ++next_free;
    }
    void PartialClear() {
        std::array<bool, kMaxCodes> is_prefix{};
        for (unsigned c = kFirstFree; c < kMaxCodes; ++c) {
            if (prefix[c] >= 0) is_prefix[static_cast<unsigned>(prefix[c])] = true;
        }
        for (unsigned c = kFirstFree; c < kMaxCodes; ++c) {
            if (!is_prefix[c]) prefix[c] = kFree;
        }
        next_free = kFirstFree;
        FindNextFree();
    }
    // The string of a code, written backwards into `out`; false on a loop
    // or a broken chain (a damaged stream).
    bool Expand(unsigned code, std::vector<std::uint8_t>& out) const {
        out.clear();
        for (unsigned steps = 0; steps < kMaxCodes; ++steps) {
            if (!InUse(code)) return false;
            out.push_back(suffix[code]);
            if (prefix[code] == kLiteral) return true;
            code = static_cast<unsigned>(prefix[code]);
        }
        return false;
    }
};

}  // namespace

CodecResult Unshrink(ByteSource& in, ByteSink& sink, const CodecParams& params) {
    const std::uint64_t size = params.size;
    std::array<std::uint8_t, kBitChunk> chunk;
    BitReader bits(PullFrom{&in}, chunk);
    ByteOutput out(sink);
    auto table = std::make_unique<Table>();
    unsigned code_size = 9;
    std::uint64_t written = 0;
    std::vector<std::uint8_t> string;
    std::int64_t previous = -1;
    string.reserve(kMaxCodes);

    auto ended = [&]() -> CodecResult {
        if (bits.read_error()) return {CodecStatus::ReadError, "read error"};
        return {CodecStatus::Truncated, "data ends early"};
    };

    while (written < size) {
        std::uint32_t code;
        if (!bits.Read(code_size, code)) return ended();
        if (code == 256) {
            std::uint32_t command;
            if (!bits.Read(code_size, command)) return ended();
            if (command == 1) {
                if (code_size == 13) return {CodecStatus::Damaged, "code size above 13 bits"};
                ++code_size;
            } else if (command == 2) {
                table->PartialClear();
            } else {
                return {CodecStatus::Damaged, "unknown control code"};
            }
            continue;
        }
        if (previous < 0) {
            if (code > 255) return {CodecStatus::Damaged, "first code is not a byte"};
            string.assign(1, static_cast<std::uint8_t>(code));
        } else if (table->InUse(code)) {
            if (!table->Expand(code, string)) return {CodecStatus::Damaged, "broken code chain"};
        } else {
            // KwKwK: the previous string and its own first byte.
            if (!table->Expand(static_cast<unsigned>(previous), string)) {
                return {CodecStatus::Damaged, "broken code chain"};
            }
            string.insert(string.begin(), string.back());
        }
        // `string` is backwards: its first byte is the last element.
        if (previous >= 0 && table->next_free < kMaxCodes) {
            unsigned entry = table->next_free;
            table->prefix[entry] = static_cast<std::int32_t>(previous);
            table->suffix[entry] = string.back();
            table->FindNextFree();
        }
        for (auto it = string.rbegin(); it != string.rend() && written < size; ++it, ++written) out.Put(*it);
        if (out.refused()) return {CodecStatus::Refused, "write failed"};
        previous = code;
    }
    if (!out.Flush()) return {CodecStatus::Refused, "write failed"};
    return {};
}

}  // namespace zkarc::zip
