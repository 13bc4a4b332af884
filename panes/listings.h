#pragma once
// The two directory listings. The front end never reads a folder itself:
// the interpreter's `dir` writes "Source.dat" and "Target.dat" in HomeDir,
// each is read line by line into an array of raw lines and deleted, and the
// lines that name files are copied into the file array a pane shows.
//
// Slots count from 1 (slot 0 is never written) and the arrays are never
// cleared: a load overwrites from slot 1 up, so slots past the counters may
// hold an earlier listing and are never read. The arrays grow as needed;
// a folder of any size shows all its files.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {
class FileServices;
}
namespace platform {
class Console;
}

namespace panes {

struct PaneList {
    std::vector<std::string> Lines = std::vector<std::string>(1);
    std::vector<std::string> Files = std::vector<std::string>(1);
    int LineNext = 1;  // next free slot of Lines; lines read = LineNext - 1
    int FileNext = 1;  // next free slot of Files; entries = FileNext - 1
    int First = 1;     // slot shown on the pane's first row
    int Last = 9;      // slot shown on the pane's last row

    int Entries() const { return FileNext - 1; }
    // Every pass starts each pane again at its first nine entries.
    void ResetCounters() { LineNext = FileNext = First = 1, Last = 9; }
};

struct Listings {
    PaneList Source;
    PaneList Target;
};

// "dir " + the path without its trailing blanks + " > Source.dat" (or
// Target.dat); the path goes in unchanged, so a bare "C:" lists that
// drive's current directory.
std::string ListingCommandLine(std::string_view dir, std::string_view listing_file);

// Probes both drives, runs both listing command lines with the cursor at
// the top-left interior corner of each pane (where anything the interpreter
// writes to the screen lands), then closes all files. `run_command` is the
// not-ready-retrying RunCommand.
void ListingCapture(platform::Console& console, dos::FileServices& files, std::string_view SourceDir,
                    std::string_view TargetDir, const std::function<void()>& probe_drives,
                    const std::function<int(std::string_view)>& run_command);

// Reads and deletes one listing file into `pane` (failure 53 when missing).
void LoadList(platform::Console& console, dos::FileServices& files, std::string_view name, PaneList& pane);

// Reads and deletes both listing files (failure 53 when one is missing).
// Lines are stored in code page 437.
void LoadLists(platform::Console& console, dos::FileServices& files, Listings& listings);

// Lines 5 to n-1 of each listing whose characters 14-18 are not exactly
// "<DIR>" become the pane's entries, whole and in order.
void FilterLists(Listings& listings);
void FilterList(PaneList& pane);

}  // namespace panes
