/*
 * Turns the interpreter's two directory listings into the entries the panes show. ListingCapture
 * has to run first so that both files exist; LoadLists then stores their lines and deletes them,
 * and FilterLists copies the file lines into Files. Both steps fill through the pane's counters,
 * so a reused pane needs them reset before loading.
 */
#include "panes/listings.h"

#include "dos/drives/cp437.h"
#include "dos/drives/files.h"
#include "platform/console.h"
#include "screen/drive_retry.h"
#include "screen/text.h"

namespace panes {
namespace {

// Reuses a slot left by an earlier listing or appends a new one. The append lands in slot `next`
// only because the arrays start with slot 0 and the counters at 1.
void Store(std::vector<std::string>& slots, int& next, std::string text) {
    const auto slot = static_cast<std::size_t>(next);
    if (slot < slots.size()) {
        slots[slot] = std::move(text);
    } else {
        slots.push_back(std::move(text));
    }
    ++next;
}

}  // namespace

void LoadList(platform::Console& console, dos::FileServices& files, std::string_view name, PaneList& pane) {
    // Read whole before storing, so a retry after a drive fault mid-file
    // starts the listing again instead of appending to half of it.
    const std::vector<std::string> lines = screen::RetryWhileNotReady(console, [&] {
        std::vector<std::string> read;
        const auto file = files.OpenTextForReading(name);
        // The interpreter writes UTF-8 (a long host name may follow the
        // alias); the screen and every later comparison work in code page 437.
        while (!files.AtEnd(file)) read.push_back(dos::Utf8ToCp437(files.ReadLine(file)));
        files.CloseAll();
        return read;
    });
    for (const std::string& line : lines) Store(pane.Lines, pane.LineNext, line);
    // The delete has its own retry, so a drive fault here cannot store the lines twice.
    screen::RetryWhileNotReady(console, [&] { files.DeleteFiles(name); });
}

std::string ListingCommandLine(std::string_view dir, std::string_view listing_file) {
    return "dir " + screen::TrimTrailingBlanks(dir) + " > " + std::string(listing_file);
}

void ListingCapture(platform::Console& console, dos::FileServices& files, std::string_view SourceDir,
                    std::string_view TargetDir, const std::function<void()>& probe_drives,
                    const std::function<int(std::string_view)>& run_command) {
    probe_drives();
    console.MoveCursor(3, 3);
    run_command(ListingCommandLine(SourceDir, "Source.dat"));
    console.MoveCursor(15, 3);
    run_command(ListingCommandLine(TargetDir, "Target.dat"));
    files.CloseAll();
}

void LoadLists(platform::Console& console, dos::FileServices& files, Listings& listings) {
    LoadList(console, files, "Source.dat", listings.Source);
    LoadList(console, files, "Target.dat", listings.Target);
}

void FilterList(PaneList& pane) {
    // The last line is the trailer and stays out: 12 lines give LineNext 13 and L 11. Below 6
    // lines the loop does not run.
    const int L = pane.LineNext - 2;
    for (int i = 5; i <= L; ++i) {
        const std::string& line = pane.Lines[static_cast<std::size_t>(i)];
        // Lines too short for a marker count as entries; without the length test, substr would
        // throw on those under 13 characters.
        const std::string_view marker = line.size() > 13 ? std::string_view(line).substr(13, 5) : std::string_view{};
        if (marker != "<DIR>") Store(pane.Files, pane.FileNext, line);
    }
}

void FilterLists(Listings& listings) {
    FilterList(listings.Source);
    FilterList(listings.Target);
}

}  // namespace panes
