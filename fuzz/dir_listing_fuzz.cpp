// A listing file of any bytes, read the way the front end reads "Source.dat"
// and "Target.dat" (lines up to LF or ^Z, CR dropped, UTF-8 to code page
// 437), filtered into pane entries, then shown and scrolled in the panes
// by keys the input chooses. Twice, so a shorter listing follows a longer
// one over the slots it left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dos/drives/cp437.h"
#include "panes/listings.h"
#include "panes/scroll_files.h"
#include "platform/console.h"
#include "platform/headless_display.h"
#include "platform/video_memory.h"
#include "screen/palette.h"

namespace {

void Load(std::string_view bytes, panes::PaneList& pane) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t n = 0;
        std::string line;
        while (pos + n < bytes.size() && bytes[pos + n] != '\n' && bytes[pos + n] != '\x1a') ++n;
        line.assign(bytes.substr(pos, n));
        pos += n;
        if (pos < bytes.size() && bytes[pos] == '\n')
            ++pos;
        else if (pos < bytes.size())
            ++pos;  // ^Z ends a line as it stands
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string cp437 = dos::Utf8ToCp437(line);
        const auto slot = static_cast<std::size_t>(pane.LineNext);
        if (slot < pane.Lines.size())
            pane.Lines[slot] = cp437;
        else
            pane.Lines.push_back(cp437);
        ++pane.LineNext;
    }
}

void Check(const panes::PaneList& pane) {
    const int lines = pane.LineNext - 1;
    if (pane.Entries() < 0 || pane.Entries() > std::max(0, lines - 5)) std::abort();
    if (pane.Files.size() < static_cast<std::size_t>(pane.FileNext)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t keys_at = all.size() * data[0] / 256;
    const std::string_view listing = all.substr(0, keys_at);
    const std::string_view keys = all.substr(keys_at);
    const std::size_t split = listing.size() * data[1] / 256;

    panes::Listings listings;
    platform::VideoMemory video;
    platform::HeadlessDisplay display(data[2] & 1);
    platform::Console console(video, display);
    const screen::Palette palette = (data[2] & 2) ? screen::MonochromePalette() : screen::ColourPalette();
    for (int pass = 0; pass < 2; ++pass) {
        listings.Source.ResetCounters();
        listings.Target.ResetCounters();
        Load(pass == 0 ? listing.substr(0, split) : listing.substr(split), listings.Source);
        Load(pass == 0 ? listing.substr(split) : listing.substr(0, split / 2), listings.Target);
        panes::FilterLists(listings);
        Check(listings.Source);
        Check(listings.Target);

        // Scrolling and focus keys, then ESC, which leaves the idle state.
        // (P and H scroll too: only a key text's last character counts.)
        static const char* const kNames[] = {"Up", "Down", "Space", "PgUp", "Left"};
        for (char k : keys.substr(0, 64)) {
            const unsigned index = static_cast<unsigned char>(k) % 8;
            if (index < 5)
                display.QueueNames(kNames[index]);
            else
                display.QueueText(std::string(1, "PHx"[index - 5]));
        }
        display.QueueNames("Esc");
        display.ThrowWhenScriptEnds();
        std::string token(panes::kSourceToken);
        try {
            const panes::Dispatch d = panes::ScrollFiles(console, palette, listings, token);
            if (!d.exit_prompt) std::abort();
        } catch (const platform::ScriptEnded&) {
            std::abort();  // ESC must leave the panes
        }
    }
    return 0;
}
