// Convert (F4): extract an archive into the scratch folder with the
// from-kind's archiver, pack what came out with the to-kind's archiver
// into the target, then clear the scratch folder and delete the source.
//
// The command lines are those of the old program; what is added is the
// proof a source archive is deleted on, from end to end. Its own listing
// must show members that come out one file each, under a name the new
// kind keeps as it is; the extract step, which cannot ask a question, must
// leave exactly those members in the scratch folder by name, size and CRC;
// the create step must say 0, and the new archive must exist, not be
// empty, pass its archiver's own test and list every scratch file under
// its own name, with its size and CRC. Anything less keeps the source, clears the scratch folder,
// removes a new archive this conversion made (never one that stood there
// before), says why on the screen and, in the all-archives mode, goes on
// with the next archive. An archive of the new name already in the target
// is never added to.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "commands/archive_kinds.h"
#include "commands/command_context.h"
#include "commands/command_lines.h"
#include "commands/convert_check.h"
#include "commands/convert_scratch.h"
#include "dos/drives/alias.h"
#include "dos/drives/archiver_status.h"
#include "dos/drives/cp437.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/failure.h"
#include "dos/drives/files.h"
#include "platform/console.h"
#include "screen/drive_retry.h"
#include "screen/main_screen.h"
#include "screen/prompts.h"
#include "screen/restart.h"
#include "screen/text.h"

namespace commands {

namespace {

namespace fs = std::filesystem;

// The archivers share one table of exit statuses.
std::string Status(int status) {
    return " (exit status " + std::to_string(status) + ": " + zkarc::ExitStatusMeaning(status) + ")";
}

// The lines of a text as a text file's: LF or CR LF ends one, and a last
// one may lack it.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

class Conversion {
public:
    Conversion(CommandContext& context, const ConversionChoice& choice)
        : c_(context),
          choice_(choice),
          source_(screen::TrimTrailingBlanks(context.SourcePath)),
          target_(screen::TrimTrailingBlanks(context.TargetPath)),
          convert_dir_(context.CurrentDrive + "\\convert") {}

    void OneArchive(const std::string& entry);
    void AllArchives(const std::string& entry);
    // The archives kept and why, one line each, then the key wait; nothing
    // when every conversion went through under its converted name.
    void Report();

private:
    // Converts one archive of the source directory into `listed_name` with
    // the new extension; `extra_blank` is the all-archives mode's second
    // blank behind the archiver words.
    void Convert(const std::string& archive, const std::string& listed_name, bool extra_blank);
    // The name a file the listing showed has now: the alias of a long host
    // name is numbered in the folder's sorted order and changes when a
    // converted archive beside it is deleted. Nothing when the file is gone:
    // its listed name may belong to another file by now.
    std::optional<std::string> CurrentName(const fs::path& host_file, const std::string& listed_name);
    // Every step, each checked: nothing when the new archive is proved to
    // hold every member of the source, else why the source is kept.
    // `written` is set to the name the create step writes.
    std::optional<std::string> Steps(const std::string& archive, const fs::path& source_host,
                                     const std::string& converted, bool extra_blank, bool& made_new_archive,
                                     std::string& written);
    std::string WrittenName(const std::string& converted) const;
    // "pkpak": the first word of the create words.
    std::string KindArchiverWord() const {
        const std::string_view words = choice_.CreateWords;
        return std::string(words.substr(0, words.find(' ')));
    }
    // False when "convert" is the user's folder: then nothing is changed.
    bool PrepareScratch();
    void DiscardScratch();
    // The lines `line` writes to its standard output, taken in; nothing
    // when the run fails, and `why` then says so, beginning with `failed`.
    std::optional<std::vector<std::string>> ReadListing(const std::string& line, std::string& why,
                                                        const std::string& failed = "listing it failed");

    dos::ResolvedPath Resolve(const std::string& dos_path) {
        return screen::RetryWhileNotReady(c_.console, [&] { return dos::Resolve(dos_path, c_.session, c_.drives); });
    }
    // HomeDir is the program's own folder for as long as it runs.
    const fs::path& MarkerPath() {
        if (marker_.empty()) marker_ = Resolve(c_.HomeDir).host / kScratchMarker;
        return marker_;
    }

    CommandContext& c_;
    ConversionChoice choice_;
    std::string source_;
    std::string target_;
    std::string convert_dir_;
    // The archives kept and why, and the new archives made under another
    // name than the converted one, in the order of the conversions.
    std::vector<std::string> kept_;
    fs::path marker_;
    // The scratch folder on the host, as PrepareScratch made it.
    fs::path scratch_host_;
    bool scratch_blocked_ = false;
    bool scratch_in_use_ = false;
};

bool Conversion::PrepareScratch() {
    const dos::ResolvedPath dir = Resolve(convert_dir_);
    const fs::path marker = MarkerPath();
    if (dir.exists) {
        std::ifstream in(marker);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string identity = MarkerIdentity(text);
        const std::string found = ScratchIdentity(dir.host);
        if (identity.empty() || identity != found) {
            scratch_blocked_ = true;
            return false;
        }
        // A conversion of another Zel-Kor, still running.
        if (MarkerOwnerRuns(text)) {
            scratch_in_use_ = true;
            return false;
        }
        // Left behind by a conversion that was interrupted.
        DiscardScratch();
    }
    screen::RetryWhileNotReady(c_.console, [&] { c_.files.MakeDirectory(convert_dir_); });
    // Made under the name it was missing under; a leftover removed above
    // may have had another spelling.
    const fs::path scratch = dir.exists ? Resolve(convert_dir_).host : dir.host;
    scratch_host_ = scratch;
    const std::string identity = ScratchMarkerText(ScratchIdentity(scratch));
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool written =
        fd >= 0 && ::write(fd, identity.data(), identity.size()) == static_cast<ssize_t>(identity.size());
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!written) {
        // Unmarked, the folder would count as the user's from now on.
        screen::RetryWhileNotReady(c_.console, [&] { c_.files.RemoveDirectory(convert_dir_); });
        dos::ThrowErrno(error, "create " + marker.string());
    }
    ClearScratchOnExit(scratch, marker);
    return true;
}

void Conversion::DiscardScratch() {
    const dos::ResolvedPath dir = Resolve(convert_dir_);
    if (dir.exists) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.host, error)) {
            fs::remove_all(entry.path(), error);
        }
        screen::RetryWhileNotReady(c_.console, [&] { c_.files.RemoveDirectory(convert_dir_); });
    }
    std::error_code error;
    fs::remove(MarkerPath(), error);
    ReleaseScratchOnExit();
}

std::optional<std::vector<std::string>> Conversion::ReadListing(const std::string& line, std::string& why,
                                                                const std::string& failed) {
    std::string text;
    const int status = c_.RunCapturing(line, text);
    if (status != 0) {
        why = failed + Status(status);
        return std::nullopt;
    }
    return TextLines(text);
}

std::string Conversion::WrittenName(const std::string& converted) const {
    // The archivers give a name without a dot their own extension (pkpak
    // writes FOOarc.ARC for FOOarc) unless a file of that very name exists,
    // which the conversion never adds to.
    if (converted.find('.') != std::string::npos) return converted;
    return converted + "." + std::string(KindWord(choice_.to));
}

std::optional<std::string> Conversion::Steps(const std::string& archive, const fs::path& source_host,
                                             const std::string& converted, bool extra_blank, bool& made_new_archive,
                                             std::string& written) {
    const std::string blank = extra_blank ? " " : "";
    c_.ProbeDrives();
    written = WrittenName(converted);
    // Source and target may be one folder and FOO.ARC given to the ZIP to
    // ARC conversion: deleting the source would then delete the new archive.
    const std::string new_archive = target_ + "\\" + written;
    const dos::ResolvedPath resolved_new = Resolve(new_archive);
    if (source_host == resolved_new.host) return "the new archive " + written + " would be the same file";
    // The create step would add to it and replace its members of the same
    // names, which nothing could bring back.
    for (const std::string& name : {converted, written}) {
        if (name == written ? resolved_new.exists : Resolve(target_ + "\\" + name).exists) {
            return name + " is in the target already";
        }
    }
    // The source's own member list, which the scratch folder must match
    // one to one. The flat extraction and the create step's *.* keep no
    // folders and no two names DOS takes for one: refused with the reason,
    // before anything is written where the list comes from a run of its
    // own, else before the extraction's own status is looked at (what it
    // wrote is in the scratch folder only, which goes).
    std::string why;
    std::optional<std::vector<ListedMember>> members;
    const std::string source_listing_line = CheckListingLine(PathListingWords(choice_.from), source_, archive);
    const auto list_members = [&](const std::vector<std::string>& listing) -> std::optional<std::string> {
        members = ListedMembers(choice_.from, listing);
        if (!members) return "its member list could not be read";
        if (const auto problem = NamesProblem(*members, choice_.to)) return dos::Utf8ToCp437(*problem);
        return std::nullopt;
    };
    const bool list_while_extracting = ListsWhileExtracting(choice_.from);
    if (!list_while_extracting) {
        const std::optional<std::vector<std::string>> source_listing = ReadListing(source_listing_line, why);
        if (!source_listing) return why;
        if (auto refused = list_members(*source_listing)) return refused;
    }
    // No question can stop it: a file that is there already is skipped,
    // and the status and the check below say so.
    const std::string extract_line =
        ConvertExtractLine(std::string(choice_.ExtractWords) + blank, source_, archive, c_.CurrentDrive);
    std::string member_list;
    const int extracted =
        list_while_extracting ? c_.RunUnattendedListing(extract_line, member_list) : c_.RunUnattended(extract_line);
    if (list_while_extracting) {
        if (!member_list.empty()) {
            const auto refused = list_members(TextLines(member_list));
            if (refused && (members || extracted == 0)) return refused;
        } else if (extracted == 0) {
            // Not given (the line went through an interpreter that keeps
            // its descriptors to itself): the listing's own run.
            const std::optional<std::vector<std::string>> source_listing = ReadListing(source_listing_line, why);
            if (!source_listing) return why;
            if (auto refused = list_members(*source_listing)) return refused;
        }
    }
    if (extracted != 0) return "extracting it failed" + Status(extracted);

    const bool source_crc32 = ListsCrc32(choice_.from);
    const bool new_crc32 = ListsCrc32(choice_.to);
    const ScratchInventory scratch =
        TakeInventory(scratch_host_, !source_crc32 || !new_crc32, source_crc32 || new_crc32);
    if (scratch.has_non_files) return "extracting it made folders or links";
    if (scratch.has_hidden) return "it holds names beginning with a dot, which DOS cannot add";
    if (scratch.files.empty()) return "extracting it gave no files";
    if (const auto differs = ScratchDiffers(*members, scratch, source_crc32)) return dos::Utf8ToCp437(*differs);

    const bool stood_before = Resolve(new_archive).exists;
    if (extra_blank) c_.ProbeDrives();
    // Where the new kind's archiver lists and tests in one run, the create
    // step runs that check itself once it has made the archive (reading it
    // afresh from its file); else, or where that did not come through, the
    // check runs on its own.
    const std::string create_line =
        ConvertCreateLine(std::string(choice_.CreateWords) + blank, target_, converted, c_.CurrentDrive);
    const std::string_view both = ListingAndTestWords(choice_.to);
    const std::string both_line = both.empty() ? std::string() : CheckListingLine(both, target_, written);
    std::string checked;
    const int created = both.empty() ? c_.RunCommand(create_line) : c_.RunThen(create_line, both_line, checked);
    const dos::ResolvedPath made = Resolve(new_archive);
    made_new_archive = !stood_before && made.exists;
    // Output from the check means the create step said 0 and `created` is
    // the check's status.
    if (created != 0 && checked.empty()) return "making " + written + " failed" + Status(created);

    std::error_code error;
    if (!made.exists || fs::file_size(made.host, error) == 0 || error) return written + " was not made";
    // The archiver's own test, and its listing of what the archive holds:
    // one run where it does both, else two.
    std::optional<std::vector<std::string>> listing;
    if (!checked.empty()) {
        if (created != 0) return "testing " + written + " failed" + Status(created);
        listing = TextLines(checked);
    } else if (!both.empty()) {
        listing = ReadListing(both_line, why, "testing " + written + " failed");
    } else {
        const int tested = c_.RunCommand(CheckTestLine(TestWords(choice_.to), target_, written));
        if (tested != 0) return "testing " + written + " failed" + Status(tested);
        listing = ReadListing(CheckListingLine(Words(choice_.to, ArchiveOperation::View), target_, written), why);
    }
    if (!listing) return why;
    const std::vector<std::string> missing = MissingFromListing(choice_.to, *listing, scratch.files);
    if (!missing.empty()) {
        return written + " lacks " + dos::Utf8ToCp437(missing.front()) +
               (missing.size() > 1 ? " and " + std::to_string(missing.size() - 1) + " more" : "");
    }
    return std::nullopt;
}

void Conversion::Convert(const std::string& archive, const std::string& listed_name, bool extra_blank) {
    const std::string converted = ConvertedName(listed_name, choice_.ToExtension);
    if (scratch_blocked_ || scratch_in_use_) return;
    fs::path source_host;
    try {
        const dos::ResolvedPath source_archive = Resolve(source_ + "\\" + archive);
        if (!source_archive.exists) {
            kept_.push_back(source_ + "\\" + archive + ": no such archive, nothing converted");
            return;
        }
        source_host = source_archive.host;
    } catch (const dos::Failure& failure) {
        kept_.push_back(source_ + "\\" + archive + ": " + failure.what());
        return;
    }
    if (!PrepareScratch()) {
        kept_.push_back(scratch_in_use_
                            ? convert_dir_ + " is in use by another Zel-Kor: nothing converted"
                            : convert_dir_ + " is a folder of yours: it was left as it is, nothing converted");
        return;
    }
    bool made_new_archive = false;
    std::string written = converted;
    std::string reason;
    try {
        if (std::optional<std::string> kept =
                Steps(archive, source_host, converted, extra_blank, made_new_archive, written)) {
            reason = std::move(*kept);
        } else {
            // Verified: from here on the new archive stays whatever happens.
            made_new_archive = false;
            screen::RetryWhileNotReady(c_.console, [&] { c_.files.DeleteFiles(convert_dir_ + "\\*.*"); });
            screen::RetryWhileNotReady(c_.console, [&] { c_.files.RemoveDirectory(convert_dir_); });
            std::error_code error;
            fs::remove(MarkerPath(), error);
            ReleaseScratchOnExit();
            screen::RetryWhileNotReady(c_.console, [&] { c_.files.DeleteFiles(source_ + "\\" + archive); });
            if (written != converted) {
                kept_.push_back(source_ + "\\" + archive + " converted: " + KindArchiverWord() + " added ." +
                                std::string(KindWord(choice_.to)) + ", the new archive is " + target_ + "\\" + written);
            }
            return;
        }
    } catch (const dos::Failure& failure) {
        reason = failure.what();
    }
    if (made_new_archive) {
        screen::RetryWhileNotReady(c_.console, [&] { c_.files.DeleteFiles(target_ + "\\" + written); });
    }
    DiscardScratch();
    kept_.push_back(source_ + "\\" + archive + " kept: " + reason);
}

void Conversion::OneArchive(const std::string& entry) {
    c_.console.SetColors(c_.palette.TextColor, 0);
    c_.console.ClearScreen();
    // One archive means one name: the deletion at the end must not take
    // every archive a pattern matches.
    if (dos::HasWildcards(entry)) {
        ConvertedName(entry, choice_.ToExtension);
        kept_.push_back(entry + " names no one archive: nothing converted");
        return;
    }
    Convert(entry, entry, false);
}

std::optional<std::string> Conversion::CurrentName(const fs::path& host_file, const std::string& listed_name) {
    // A name that is its own alias keeps it.
    if (dos::IsValid83(host_file.filename().string())) return listed_name;
    try {
        for (const dos::FolderEntry& entry : dos::ListFolder(host_file.parent_path())) {
            if (entry.host_name == host_file.filename().string()) return entry.alias;
        }
    } catch (const dos::Failure&) {
        return listed_name;  // the conversion meets the same failure and reports it
    }
    return std::nullopt;
}

void Conversion::AllArchives(const std::string& entry) {
    dos::FileServices& files = c_.files;
    c_.console.SetColors(c_.palette.TextColor, 0);
    c_.console.ClearScreen();
    // Emptied first: records an interrupted run left behind the new
    // listing would be examined too.
    screen::RetryWhileNotReady(c_.console, [&] {
        if (Resolve("Convert.Dat").exists) files.DeleteFiles("Convert.Dat");
    });
    auto records = screen::RetryWhileNotReady(c_.console, [&] { return files.OpenRecordFile("Convert.Dat", 12); });
    if (entry.size() < 3) {
        throw dos::Failure(dos::FailureCode::IllegalFunctionCall, "the last three characters of \"" + entry + "\"");
    }
    const std::string extension = entry.substr(entry.size() - 3);
    c_.ProbeDrives();
    c_.RunCommand(ConvertListingLine(source_, extension));
    screen::RetryWhileNotReady(c_.console, [&] {
        const auto listing = files.OpenTextForReading("convert.$$$");
        std::uint64_t record = 1;
        while (!files.AtEnd(listing)) {
            files.WriteRecord(records, record++, screen::PadTo(dos::Utf8ToCp437(files.ReadLine(listing)), 12));
        }
    });
    const std::uint64_t count = files.LengthBytes(records) / 12;
    const std::string wanted = screen::UpperCase(extension);
    const auto read_record = [&](std::uint64_t i) {
        files.CloseAll();
        return screen::RetryWhileNotReady(c_.console,
                                          [&] { return files.ReadRecord(files.OpenRecordFile("Convert.Dat", 12), i); });
    };
    const auto listed_name = [](const std::string& record) {
        return screen::TrimTrailingBlanks(record.substr(0, 8)) + "." + record.substr(9, 3);
    };
    // Each file as the listing showed it, before a deletion renumbers the
    // aliases of the long names beside it.
    std::map<std::uint64_t, fs::path> listed_files;
    for (std::uint64_t i = 5; i < count; ++i) {
        const std::string record = read_record(i);
        if (record.substr(9, 3) != wanted) continue;
        try {
            const dos::ResolvedPath file = Resolve(source_ + "\\" + listed_name(record));
            if (file.exists) listed_files[i] = file.host;
        } catch (const dos::Failure&) {
            // Convert reports it.
        }
    }
    // Records 1 to 4 are the listing's header, the last its summary.
    for (std::uint64_t i = 5; i < count; ++i) {
        const std::string record = read_record(i);
        if (record.substr(9, 3) != wanted) continue;
        const std::string name = listed_name(record);
        const auto listed = listed_files.find(i);
        const std::optional<std::string> current =
            listed == listed_files.end() ? name : CurrentName(listed->second, name);
        if (!current) {
            kept_.push_back(source_ + "\\" + name + ": no such archive, nothing converted");
            continue;
        }
        Convert(*current, name, true);
    }
    files.CloseAll();
    screen::RetryWhileNotReady(c_.console, [&] { files.DeleteFiles("convert.dat"); });
    screen::RetryWhileNotReady(c_.console, [&] { files.DeleteFiles("convert.$$$"); });
}

void Conversion::Report() {
    if (kept_.empty()) return;
    platform::Console& console = c_.console;
    console.SetColors(15, 0);
    console.WriteLine();
    // A long source path would leave no room for the reason on one row:
    // the rest goes on in the next, never into column 80, where the
    // console's wrap would add a row of its own.
    for (const std::string& line : kept_) {
        for (std::size_t at = 0; at == 0 || at < line.size(); at += 79) console.WriteLine(line.substr(at, 79));
    }
    screen::WaitAnyKey(console, c_.palette);
}

}  // namespace

void ConvertCommand(CommandContext& context) {
    const ConversionChoice choice = ConversionMenu(context.console, context.palette);
    platform::Console& console = context.console;
    screen::ClearMessageArea(console, context.palette);
    console.SetColors(context.palette.TextColor, 0);
    console.MoveCursor(20, 24);
    console.WriteText(std::string(choice.FromKind) + " --> " + std::string(choice.ToKind) + " Conversion:");
    const std::string entry = screen::EntryField(
        console, context.palette, "Enter the ." + std::string(choice.FromKind) + " file to be converted:", 14);
    console.SetColors(context.palette.TextColor, 0);
    screen::ConfirmEntry(console, context.palette);

    Conversion conversion(context, choice);
    if (!entry.empty() && entry[0] == '*') {
        conversion.AllArchives(entry);
    } else {
        conversion.OneArchive(entry);
    }
    conversion.Report();
    screen::EnterRestart(screen::RestartPoint::ProgramStart);
}

}  // namespace commands
