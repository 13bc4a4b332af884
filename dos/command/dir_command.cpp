// DIR: the listing the front end reads back from a file, and a user reads
// on the screen.
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include "dos/command/builtins_internal.h"
#include "dos/command/dir_format.h"
#include "dos/command/name_match.h"
#include "dos/command/tty_input.h"
#include "dos/drives/alias.h"
#include "dos/drives/dos_path.h"

namespace command {

namespace {

// Runs DIR: reads the switches and at most one path, resolves the path to a folder and a pattern,
// gathers the matches as DirItems, and sends the formatted text line by line through a Pager. The
// Format functions only build strings, while writing, page counting and the early stop belong to
// the Pager. A path that fails to resolve still gets a header, worked out from the typed text
// alone. The result is 1 for a bad argument or when nothing is found, otherwise 0.
constexpr int kLinesPerPage = 23;

// Writes the listing, pausing after every page when asked to and when both
// ends are a terminal (nobody can press a key for a file or a pipe).
class Pager {
public:
    // Keeps references to both the Io and the typeahead string, so they must outlive the Pager.
    Pager(Io& io, bool pause, std::string& typeahead)
        : io_(io), typeahead_(typeahead), pause_(pause && isatty(fileno(io.out)) && isatty(fileno(io.in))) {}

    void Line(std::string_view text) {
        // Once stopped, later lines are dropped here, so callers need no check of their own; Dir
        // runs on to its trailer and still returns 0.
        if (stopped_) return;
        std::fwrite(text.data(), 1, text.size(), io_.out);
        std::fputc('\n', io_.out);
        if (pause_ && ++lines_ % kLinesPerPage == 0) {
            // The wait works on the raw descriptors, so the buffered page must be pushed out first
            // or the prompt could appear ahead of it.
            std::fflush(io_.out);
            // Ctrl-C ends the listing there, as in DOS: a folder of
            // thousands of files is not a hundred pages of keys.
            stopped_ = !WaitAnyKey(fileno(io_.in), fileno(io_.out), Text(Message::PressAnyKey), typeahead_);
            if (stopped_) std::fputs("^C", io_.out);
            std::fputc('\n', io_.out);
        }
    }

    // A final line end adds no extra blank line: "\nA\n\n" gives an empty line, "A" and an empty
    // line.
    void Lines(std::string_view text) {
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            if (end == std::string_view::npos) end = text.size();
            Line(text.substr(0, end));
            // Without the min, a last piece that lacks a line end would remove one character more
            // than is left, which is undefined.
            text.remove_prefix(std::min(text.size(), end + 1));
        }
    }

private:
    Io& io_;
    std::string& typeahead_;
    bool pause_;
    bool stopped_ = false;
    int lines_ = 0;
};

std::tm LocalTime(std::filesystem::file_time_type time) {
    auto system_time = std::chrono::file_clock::to_sys(time);
    std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(system_time));
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::uint64_t FreeBytes(const std::filesystem::path& folder) {
    struct statvfs info {};
    // A failed query shows as 0 bytes free instead of ending the listing.
    if (statvfs(folder.c_str(), &info) != 0) return 0;
    // Widened before multiplying, so the product is computed in 64 bits.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The folder a path that failed to resolve would have named, for the
// header above "File not found": typed components upper-cased, the last one
// (the name or pattern) left out.
std::string LexicalFolder(std::string_view path, const dos::Session& session) {
    dos::ParsedPath parsed = dos::ParsePath(path);
    char drive = parsed.drive ? parsed.drive : session.current_drive();
    std::vector<std::string> parts;
    if (!parsed.absolute) {
        for (const std::string& part : dos::ParsePath(session.current_dir(drive)).components) parts.push_back(part);
    }
    std::vector<std::string> typed = parsed.components;
    if (!typed.empty()) typed.pop_back();
    for (const std::string& part : typed) {
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            // At the root ".." has nothing to remove and stays there.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(Upper(part));
    }
    std::string out{drive, ':'};
    // Only the root ends in a backslash.
    if (parts.empty()) out += '\\';
    for (const std::string& part : parts) out += '\\' + part;
    return out;
}

struct DirOptions {
    bool wide = false;
    bool pause = false;
    std::optional<std::string> path;
};

}  // namespace

int Dir(Shell& shell, Io& io, const CommandLine& command) {
    DirOptions options;
    for (const std::string& word : SplitWords(command.rest)) {
        std::vector<char> switches;
        if (SplitSwitches(word, switches)) {
            for (char s : switches) {
                if (s == 'W') {
                    options.wide = true;
                } else if (s == 'P') {
                    options.pause = true;
                } else {
                    Say(io, Message::InvalidSwitch, std::string{'/', s});
                    return 1;
                }
            }
            continue;
        }
        if (options.path) {
            Say(io, Message::TooManyParameters, word);
            return 1;
        }
        options.path = word;
    }
    std::string path = options.path.value_or(".");

    dos::ResolvedPattern where;
    try {
        where = dos::ResolvePattern(path, shell.session(), shell.drives());
    } catch (const dos::Failure& failure) {
        switch (failure.code()) {
            case dos::FailureCode::PathNotFound:
            case dos::FailureCode::FileNotFound:
            case dos::FailureCode::BadFileName: {
                Pager pager(io, options.pause, shell.typeahead());
                pager.Lines(FormatDirHeader(
                    dos::ParsePath(path).drive ? dos::ParsePath(path).drive : shell.session().current_drive(),
                    LexicalFolder(path, shell.session())));
                pager.Line(Text(Message::FileNotFound));
                return 1;
            }
            // Other failures go on to the caller unchanged.
            default: throw;
        }
    }

    const dos::ResolvedPath& folder = where.folder;
    std::vector<DirItem> items;
    // A root is just "C:\", three characters; a longer path is a subfolder.
    bool is_root = folder.dos.size() <= 3;
    // These two entries also keep the list from being empty, so an empty subfolder does not report
    // "File not found".
    if (!is_root && PatternTakesAll(where.pattern)) {
        std::tm folder_time = LocalTime(std::filesystem::last_write_time(folder.host));
        items.push_back(DirItem{".", "", true, 0, folder_time});
        items.push_back(DirItem{"..", "", true, 0, folder_time});
    }
    for (const dos::FolderEntry& entry : PickEntries(where.pattern, dos::ListFolder(folder.host))) {
        items.push_back(DirItem{entry.alias, entry.host_name, entry.is_dir, entry.size, LocalTime(entry.mtime)});
    }

    // Created after the entries are gathered, so an exception while reading the folder leaves no
    // half-written listing.
    Pager pager(io, options.pause, shell.typeahead());
    pager.Lines(FormatDirHeader(folder.drive, folder.dos));
    if (items.empty()) {
        pager.Line(Text(Message::FileNotFound));
        return 1;
    }
    if (options.wide) {
        std::vector<std::string> names;
        for (const DirItem& item : items) names.push_back(FormatWideName(item));
        // Twelve names make rows of 5, 5 and 2.
        for (std::size_t i = 0; i < names.size(); i += 5)
            pager.Line(FormatWideRow(&names[i], std::min<std::size_t>(5, names.size() - i)));
    } else {
        for (const DirItem& item : items) pager.Line(FormatDirLine(item));
    }
    // The count takes in folders and the dot entries: a subfolder holding one file reports 3.
    pager.Line(FormatDirTrailer(items.size(), FreeBytes(folder.host)));
    return 0;
}

}  // namespace command
