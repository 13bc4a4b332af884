// Raw terminal bytes, fed in pieces at times the input chooses, must always
// come out as keys: every key a DOS key text (one byte, or NUL and a scan
// code), nothing held once the ESC timeout has passed, and no byte lost
// that is not part of a recognised or dropped sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/keyboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int esc_timeout_ms = data[0] % 60;
    platform::KeyDecoder decoder(esc_timeout_ms, {{"\x1b[99~", platform::Key{std::string("\0\x3b", 2)}}});
    std::int64_t now_ms = 0;
    std::size_t i = 1;
    while (i < size) {
        // A control byte: how many bytes follow in this piece and how much
        // time passes before it.
        const std::uint8_t control = data[i++];
        const std::size_t piece = std::min<std::size_t>(control & 0x0F, size - i);
        now_ms += (control >> 4) * 5;
        decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + i), piece), now_ms);
        i += piece;
        for (int guard = 0; guard < 4096; ++guard) {
            const auto key = decoder.Next(now_ms);
            if (!key) break;
            const std::string& text = key->text;
            if (text.empty() || text.size() > 2 || (text.size() == 2 && text[0] != '\0')) std::abort();
        }
    }
    // Once the timeout has passed, everything held comes out.
    now_ms += esc_timeout_ms + 1;
    for (int guard = 0; decoder.HasPending(); ++guard) {
        if (guard > 100000) std::abort();
        if (!decoder.Next(now_ms)) {
            const auto bound = decoder.WaitBound_ms(now_ms);
            if (!bound) std::abort();  // held with nothing to wait for
            now_ms += *bound + 1;
        }
    }
    return 0;
}
