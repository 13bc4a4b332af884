/*
 * Runs the list, test, extract, print, add and delete commands of an ARC-style archiver on
 * archives named by DOS paths. A command sets up the DOS drives, opens and scans the archive and
 * picks members by pattern; then it either decodes them one by one or plans the entries of a new
 * archive. Adding and deleting share one writer, which copies kept members unchanged, encodes
 * files on worker threads, writes in entry order and renames the result into place last. A member
 * that cannot be decoded or a file that cannot be read does not stop the others, but it shows in
 * the returned outcome.
 */
#include "dos/archivers/personalities/arc/arc_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/dos_world.h"
#include "dos/archivers/common/extract_target.h"
#include "dos/archivers/common/progress.h"
#include "dos/archivers/common/inputs.h"
#include "dos/archivers/formats/arc/container.h"
#include "dos/archivers/common/crc.h"
#include "dos/archivers/formats/arc/member_codec.h"
#include "dos/drives/alias.h"
#include "dos/drives/cp437.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/listing_scope.h"
#include "dos/drives/screen_text.h"
#include "dos/drives/session.h"
#include "dos/drives/wildcard.h"

namespace zkarc::arcp {
namespace {

namespace fs = std::filesystem;
using arc::ArchiveFile;
using arc::ArchiveIndex;
using arc::Bytes;
using arc::MemberHeader;
using Status = arc::DecodeOutcome::Status;

// Every text the user sees, in one place.
namespace msg {
// These are printf formats, so a changed text must keep its conversions in the same order and of
// the same type as the arguments at the call; kMoreBadHeaders, for one, takes a std::size_t for
// its %zu.
constexpr const char* kNoArchive = "%s: archive not found: %s\n";
constexpr const char* kCannotOpen = "%s: cannot read %s: %s\n";
constexpr const char* kBadHeader = "Warning: %s: %s\n";
constexpr const char* kMoreBadHeaders = "Warning: %s: %zu more bad headers skipped\n";
// The last two conversions are filled together: " in " and the member's name when the cut member
// is known, two empty strings when it is not.
constexpr const char* kTruncated = "%s: archive is truncated%s%s\n";
constexpr const char* kNoEndMark = "%s: the archive ends before its end mark; it may be cut short\n";
constexpr const char* kNotAnArchive = "%s: not an archive: %s\n";
constexpr const char* kDamagedNotChanged = "%s: %s is damaged; it was not changed\n";
constexpr const char* kNoTarget = "%s: target folder not found: %s\n";
constexpr const char* kNoMatch = "No member matches %s\n";
constexpr const char* kNoFiles = "No files match %s\n";
constexpr const char* kNothingToAdd = "%s: no files to add\n";
constexpr const char* kFolder = "%s is a folder; an ARC archive cannot hold folders, not added\n";
constexpr const char* kDuplicate = "%s: another file of that name is already being added, skipped\n";
constexpr const char* kNotRegular = "%s: not a regular file, not added\n";
constexpr const char* kTooLarge = "%s: too large for an ARC archive (4 GB), not added\n";
constexpr const char* kMemberFailed = "  %s: %s\n";
constexpr const char* kWriteFailed = "%s: cannot write %s: %s\n";
constexpr const char* kEmptyDeleted = "Archive is empty, deleted: %s\n";
constexpr const char* kNotDeleted = "%s: could not delete %s: %s\n";
}  // namespace msg

DosWorld OpenWorld() {
    // Progress lines and error lines interleave in the order they happen,
    // also when both go to a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return OpenDosWorld();
}

// Only the part after the last separator counts, so the dot of a folder does not pass for an
// extension: C:\V1.0\DATA gives false, C:\V1.0\DATA.ARC gives true. A colon separates too, for
// names such as B:DATA.
bool HasExtension(const std::string& dos_path) {
    std::size_t cut = dos_path.find_last_of("\\/:");
    std::string last = cut == std::string::npos ? dos_path : dos_path.substr(cut + 1);
    return last.find('.') != std::string::npos;
}

struct ArchivePath {
    fs::path host;
    std::string dos;  // canonical, for messages
    bool exists = false;
};

// The archive as typed; a name without an extension gets the flavour's,
// unless it exists as typed.
ArchivePath ResolveArchive(const Flavour& flavour, const std::string& typed, const DosWorld& world) {
    // The name as typed has the first say. Only when nothing exists under it and it has no dot is
    // the default extension tried, and then that path is returned even if it does not exist
    // either, so that a new archive gets the extension.
    dos::ResolvedPath r = dos::Resolve(typed, world.session, world.drives);
    if (!r.exists && !HasExtension(typed)) {
        dos::ResolvedPath with = dos::Resolve(typed + flavour.default_extension, world.session, world.drives);
        return {with.host, with.dos, with.exists};
    }
    std::error_code ec;
    // A folder of that name does not count as an existing archive. The error code overload keeps
    // is_directory from throwing when the path cannot be examined.
    return {r.host, r.dos, r.exists && !fs::is_directory(r.host, ec)};
}

// Works byte by byte, on UTF-8 names in Select and on CP437 names in Add, so the two sides of a
// comparison must be in the same encoding. The cast to unsigned char is needed because toupper is
// undefined for negative values, which bytes above 127 would be where char is signed.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string LastComponent(const std::string& dos_path) {
    std::size_t cut = dos_path.find_last_of("\\/:");
    return cut == std::string::npos ? dos_path : dos_path.substr(cut + 1);
}

// A member name as the host sees it (UTF-8).
std::string Shown(const std::string& cp437_name) { return dos::Cp437ToUtf8(cp437_name); }

const char* MethodName(std::uint8_t method) {
    const arc::Codec* codec = arc::FindCodec(method);
    return codec ? codec->name : "Unknown";
}

// Chooses only the word on the progress line; how a member is decoded does not depend on it. An
// unknown method gets the plain word, and the decoder's outcome then tells that it is unsupported.
const char* ExtractVerb(std::uint8_t method) {
    switch (method) {
        case 1:
        case 2: return "Extracting";
        case 3: return "Unpacking";
        case 4: return "Unsqueezing";
        case 5:
        case 6:
        case 7:
        case 8: return "Uncrunching";
        case 9: return "Unsquashing";
        case 10: return "Uncrushing";
        case 11: return "Undistilling";
        default: return "Extracting";
    }
}

// The packed share is rounded up, so the saving is rounded down and never overstated: 1000 bytes
// packed to 333 give (33300 + 999) / 1000 = 34, hence 66%. An empty member, or one that did not
// shrink, shows 0 instead of dividing by zero or going negative.
int SavedPercent(std::uint64_t original, std::uint64_t packed) {
    if (original == 0 || packed >= original) return 0;
    return static_cast<int>(100 - (packed * 100 + original - 1) / original);
}

// An opened, scanned archive, with its problems already reported.
struct OpenArchive {
    // The open file and its index belong together: the headers in the index tell where the file's
    // members lie. Select and the writer's entries point into index.members, so this object must
    // outlive them and its member list must not change meanwhile.
    ArchivePath path;
    std::unique_ptr<ArchiveFile> file;
    ArchiveIndex index;
    bool damaged = false;  // junk skipped or cut short
};

// Returns nothing when there is no archive to work on, with the reason already printed. An archive
// that is merely damaged is still returned, with its flag set: the reading commands use what was
// found, while Add and Delete refuse it.
std::optional<OpenArchive> OpenForReading(const Flavour& flavour, const std::string& typed, const DosWorld& world) {
    OpenArchive a;
    a.path = ResolveArchive(flavour, typed, world);
    if (!a.path.exists) {
        std::fprintf(stderr, msg::kNoArchive, flavour.program, a.path.dos.c_str());
        return std::nullopt;
    }
    try {
        a.file = std::make_unique<ArchiveFile>(a.path.host);
    } catch (const std::system_error& e) {
        // The exception's code value is taken as an errno number, which strerror turns into text.
        std::fprintf(stderr, msg::kCannotOpen, flavour.program, a.path.dos.c_str(), std::strerror(e.code().value()));
        return std::nullopt;
    }
    // An empty file holds not even the end mark: it is no archive, and
    // nothing is added to it either.
    if (a.file->size() == 0) {
        std::fprintf(stderr, msg::kNotAnArchive, flavour.program, a.path.dos.c_str());
        return std::nullopt;
    }
    a.index = a.file->Scan();
    // A file that is no archive at all would give one warning per stray
    // 0x1A byte; a few say enough.
    constexpr std::size_t kWarningsShown = 5;
    for (std::size_t i = 0; i < a.index.warnings.size() && i < kWarningsShown; ++i)
        std::fprintf(stderr, msg::kBadHeader, a.path.dos.c_str(), a.index.warnings[i].c_str());
    if (a.index.warnings.size() > kWarningsShown)
        std::fprintf(stderr, msg::kMoreBadHeaders, a.path.dos.c_str(), a.index.warnings.size() - kWarningsShown);
    // A single bad header is enough to mark the archive damaged. A rewrite copies only the members
    // in the index, so whatever the scan skipped would be lost for good; the flag is what keeps
    // Add and Delete from doing that.
    if (!a.index.warnings.empty()) a.damaged = true;
    // Truncation is reported first and alone. An archive cut inside a member lacks its end mark as
    // well, and a second message would only repeat the news.
    if (a.index.truncated) {
        std::string name = Shown(a.index.truncated_name);
        std::fprintf(stderr, msg::kTruncated, a.path.dos.c_str(), name.empty() ? "" : " in ", name.c_str());
        a.damaged = true;
    } else if (!a.index.end_marker) {
        // The members found are whole, but whatever followed them is gone.
        std::fprintf(stderr, msg::kNoEndMark, a.path.dos.c_str());
        a.damaged = true;
    }
    return a;
}

// Returns the members in archive order, each at most once however many patterns match it. Without
// patterns every member is taken and all_matched is true, so a caller for whom that would be
// dangerous must check for an empty list first. Patterns that matched nothing are reported on
// stderr as typed.
std::vector<const MemberHeader*> Select(const OpenArchive& a, const std::vector<std::string>& patterns,
                                        bool& all_matched) {
    // Names without wildcards are looked up by their upper-case form, so a
    // command line of thousands of names is one lookup a member; only the
    // wildcard patterns are tried in turn.
    std::unordered_map<std::string, std::vector<std::size_t>> exact;
    std::vector<std::size_t> wildcards;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        std::string last = LastComponent(patterns[i]);
        if (dos::HasWildcards(last)) {
            wildcards.push_back(i);
        } else {
            // One name may be given several times. With "a.txt A.TXT" the key A.TXT holds the
            // indexes 0 and 1, and one matching member marks both as used; otherwise the second
            // would be reported as unmatched.
            exact[Upper(std::move(last))].push_back(i);
        }
    }
    std::vector<const MemberHeader*> chosen;
    std::vector<bool> used(patterns.size(), false);
    for (const MemberHeader& m : a.index.members) {
        bool take = patterns.empty();
        const std::string name = Shown(m.name);
        if (!exact.empty()) {
            if (auto it = exact.find(Upper(name)); it != exact.end()) {
                take = true;
                for (std::size_t i : it->second) used[i] = true;
            }
        }
        // The wildcard patterns are tried even for a member already taken by name, because each
        // pattern that matches has to be marked as used.
        for (std::size_t i : wildcards) {
            if (dos::WildcardMatch(LastComponent(patterns[i]), name)) {
                take = true;
                used[i] = true;
            }
        }
        if (take) chosen.push_back(&m);
    }
    all_matched = true;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (!used[i]) {
            std::fprintf(stderr, msg::kNoMatch, patterns[i].c_str());
            all_matched = false;
        }
    }
    return chosen;
}

std::string DosDate(std::uint16_t date) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The unpacking takes date and time together; the half not wanted is given as 0 and its fields
    // are not read.
    const DosFields f = UnpackDosDateTime(DosDateTime(date, 0));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%2u %s %02u", f.day, f.month >= 1 && f.month <= 12 ? kMonths[f.month - 1] : "???",
                  f.year % 100);
    return buf;
}

std::string DosTime(std::uint16_t time) {
    const DosFields f = UnpackDosDateTime(DosDateTime(0, time));
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u:%02u", f.hour, f.minute);
    return buf;
}

// Decodes one member, handing its bytes to `consume`; a message on failure.
arc::DecodeOutcome DecodeOne(const ArchiveFile& file, const MemberHeader& m,
                             const std::function<bool(const std::uint8_t*, std::size_t)>& consume) {
    // The packed bytes are read from the archive as the decoder asks for them, and the decoded
    // ones go to consume piece by piece, so neither side is held here whole. A consumer that
    // returns false refuses the data, which the callers see as WriteFailed.
    FileSource packed = file.DataSource(m);
    CallSink sink([&](const std::uint8_t* p, std::size_t n) { return consume(p, n); });
    return arc::DecodeMember(m.method, packed, m.original_size, m.crc, sink);
}

std::string Explain(const arc::DecodeOutcome& o) {
    switch (o.status) {
        case Status::Ok: return "OK";
        case Status::CrcError: return "CRC error, member is damaged";
        case Status::Corrupt: return "damaged data (" + o.detail + ")";
        case Status::UnknownMethod: return "unsupported " + o.detail;
        case Status::WriteFailed: return "write error";
    }
    return o.detail;
}

}  // namespace

// Sets method and returns true only for the listed numbers. Any other argument, and --method= with
// a number not listed, gives false with method untouched, so the caller can treat both as an
// unknown switch.
bool ParseMethodSwitch(const std::string& arg, std::optional<std::uint8_t>& method) {
    static const std::string kPrefix = "--method=";
    if (!arg.starts_with(kPrefix)) return false;
    std::string n = arg.substr(kPrefix.size());
    // The text is compared, not its value, so "08" or "8x" is refused. It also means stoi only
    // sees digits it can convert and cannot throw.
    for (const char* allowed : {"2", "3", "4", "8", "9", "10", "11"}) {
        if (n == allowed) {
            method = static_cast<std::uint8_t>(std::stoi(n));
            return true;
        }
    }
    return false;
}

// Prints from the headers alone; no member is decoded, so the CRC column shows what the archive
// claims and not a checked value.
Outcome List(const Flavour& flavour, const ReadRequest& request) {
    DosWorld world = OpenWorld();
    auto a = OpenForReading(flavour, request.archive, world);
    if (!a) return Outcome::NotArchive;
    bool all_matched;
    auto chosen = Select(*a, request.members, all_matched);
    std::printf("Archive:  %s\n\n", a->path.dos.c_str());
    std::printf("Name          Length    Method     SF   Size now  Date       Time   CRC\n");
    std::printf("============  ========  =========  ===  ========  =========  =====  ====\n");
    std::uint64_t total_original = 0, total_packed = 0;
    for (const MemberHeader* m : chosen) {
        std::string name = Shown(m->name);
        std::printf("%-12s  %8u  %-9s  %2d%%  %8u  %s  %s  %04X\n", name.c_str(), m->original_size,
                    MethodName(m->method), SavedPercent(m->original_size, m->packed_size), m->packed_size,
                    DosDate(m->date).c_str(), DosTime(m->time).c_str(), m->crc);
        // The sums are 64 bits wide because the 32-bit sizes of several members can pass 4 GB
        // together. The saving on the total line is worked out from these sums and is not an
        // average of the lines above.
        total_original += m->original_size;
        total_packed += m->packed_size;
    }
    std::printf("============  ========  =========  ===  ========\n");
    std::printf("*total %5zu  %8llu             %2d%%  %8llu\n", chosen.size(),
                static_cast<unsigned long long>(total_original), SavedPercent(total_original, total_packed),
                static_cast<unsigned long long>(total_packed));
    // Damage outranks an unmatched name, as the result can carry only one of the two.
    return a->damaged ? Outcome::Damaged : !all_matched ? Outcome::Skipped : Outcome::Done;
}

// Decodes the chosen members in full and throws the bytes away, since the decoder compares length
// and CRC only once a member has been gone through. The decoded bytes serve just to move the
// counter.
Outcome Test(const Flavour& flavour, const ReadRequest& request) {
    DosWorld world = OpenWorld();
    auto a = OpenForReading(flavour, request.archive, world);
    if (!a) return Outcome::NotArchive;
    bool all_matched;
    auto chosen = Select(*a, request.members, all_matched);
    Outcome status = a->damaged ? Outcome::Damaged : !all_matched ? Outcome::Skipped : Outcome::Done;
    for (const MemberHeader* m : chosen) {
        std::string name = Shown(m->name);
        char line[128];
        std::snprintf(line, sizeof line, "  Testing: %-12s ", name.c_str());
        std::fputs(line, stdout);
        // The text has no line end yet, so line buffering would hold it back; the flush shows the
        // name before a long member is decoded.
        std::fflush(stdout);
        std::uint64_t done = 0;
        MemberProgress counter(m->original_size, MemberProgress::Place::AfterLine, line);
        auto outcome = DecodeOne(*a->file, *m, [&](const std::uint8_t*, std::size_t n) {
            counter.Update(done += n);
            return true;
        });
        counter.Clear();
        std::printf("%s\n", Explain(outcome).c_str());
        // std::max compares the enumerators by value, so the order in which Outcome declares them
        // decides which result wins. A later member in good order cannot lower the status again.
        if (outcome.status != Status::Ok) status = std::max(status, Outcome::Damaged);
    }
    // Only a status of Done gives the first text. A damaged archive or a name that matched nothing
    // leads to the second, even if every member tested came out well.
    std::printf(status == Outcome::Done ? "No errors detected in %s\n" : "Errors found in %s\n", a->path.dos.c_str());
    return status;
}

Outcome Extract(const Flavour& flavour, const ReadRequest& request) {
    DosWorld world = OpenWorld();
    auto a = OpenForReading(flavour, request.archive, world);
    if (!a) return Outcome::NotArchive;
    std::string target_typed = request.target.empty() ? std::string(".") : request.target;
    fs::path target_host;
    try {
        dos::ResolvedPath t = dos::Resolve(target_typed, world.session, world.drives);
        std::error_code ec;
        // The target has to be there already; it is not created. This is checked before any member
        // is decoded, so a mistyped folder costs no work.
        if (!t.exists || !fs::is_directory(t.host, ec)) {
            std::fprintf(stderr, msg::kNoTarget, flavour.program, t.dos.c_str());
            return Outcome::NotArchive;
        }
        target_host = t.host;
    } catch (const dos::Failure& f) {
        std::fprintf(stderr, msg::kNoTarget, flavour.program, f.what());
        return Outcome::NotArchive;
    }
    bool all_matched;
    auto chosen = Select(*a, request.members, all_matched);
    Outcome status = a->damaged ? Outcome::Damaged : !all_matched ? Outcome::Skipped : Outcome::Done;
    ExtractTarget target(target_host.string(), request.overwrite);
    for (const MemberHeader* m : chosen) {
        std::string name = Shown(m->name);
        // ARC has no folders: whatever separators a name holds, only its last
        // part is used, so nothing lands outside the target.
        auto clean = CleanMemberPath(name, true);
        if (!clean) {
            std::fprintf(stderr, msg::kMemberFailed, name.c_str(), "a name that cannot be a file, skipped");
            status = Outcome::Skipped;
            continue;
        }
        std::string why;
        // Each member is written through an output of its own, and nothing stands under its name
        // until Commit. A refusal here comes with its reason in why, and the next member is tried.
        auto output = target.Create(*clean, why);
        if (!output) {
            std::fprintf(stderr, msg::kMemberFailed, name.c_str(), why.c_str());
            status = Outcome::Skipped;
            continue;
        }
        // The line ends once the member is out, so its counter can follow the name.
        const std::string line = std::string("  ") + ExtractVerb(m->method) + ": " + *clean;
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        std::uint64_t done = 0;
        MemberProgress counter(m->original_size, MemberProgress::Place::AfterLine, line);
        auto outcome = DecodeOne(*a->file, *m, [&](const std::uint8_t* p, std::size_t n) {
            counter.Update(done += n);
            // A failed write makes the consumer return false, which ends the decoding of this
            // member instead of running through the rest for nothing.
            return output->Write(p, n);
        });
        counter.Clear();
        std::fputs("\n", stdout);
        std::fflush(stdout);
        // The decoder knows only that its sink refused; the reason, such as a full disk, is held
        // by the output and is fetched here for the message.
        if (outcome.status == Status::WriteFailed) outcome.detail = output->error();
        if (outcome.status != Status::Ok) {
            std::string text = outcome.status == Status::WriteFailed ? "write error: " + outcome.detail
                                                                     : Explain(outcome) + ", not extracted";
            std::fprintf(stderr, msg::kMemberFailed, name.c_str(), text.c_str());
            status = std::max(status, outcome.status == Status::WriteFailed ? Outcome::Io : Outcome::Damaged);
            continue;  // the temporary file goes with `output`
        }
        // Commit comes only after an Ok outcome, so a member with a bad CRC never replaces a file
        // already in the target folder. The member's own DOS date and time go with it.
        if (!output->Commit(m->dos_datetime())) {
            std::fprintf(stderr, msg::kMemberFailed, name.c_str(), output->error().c_str());
            status = std::max(status, Outcome::Io);
        }
    }
    return status;
}

Outcome Print(const Flavour& flavour, const ReadRequest& request) {
    DosWorld world = OpenWorld();
    // Must come after OpenWorld, which sets line buffering; the other way round, the large buffer
    // would be lost and a text member would cost a write for each line.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // member bytes, not lines
    auto a = OpenForReading(flavour, request.archive, world);
    if (!a) return Outcome::NotArchive;
    bool all_matched;
    auto chosen = Select(*a, request.members, all_matched);
    Outcome status = a->damaged ? Outcome::Damaged : !all_matched ? Outcome::Skipped : Outcome::Done;
    // On a terminal the text is the DOS screen's: code page 437 shown as
    // UTF-8, control characters as glyphs. Anywhere else, the bytes as they are.
    const bool terminal = ::isatty(1) == 1;
    for (const MemberHeader* m : chosen) {
        auto outcome = DecodeOne(*a->file, *m, [&](const std::uint8_t* p, std::size_t n) {
            if (terminal) {
                std::string text = dos::Cp437ForScreen(std::string_view(reinterpret_cast<const char*>(p), n));
                return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
            }
            return std::fwrite(p, 1, n, stdout) == n;
        });
        // Flushed after each member so that a message about it on stderr follows the bytes already
        // decoded, and does not overtake them while they wait in the buffer.
        std::fflush(stdout);
        if (outcome.status != Status::Ok) {
            std::fprintf(stderr, msg::kMemberFailed, Shown(m->name).c_str(), Explain(outcome).c_str());
            status = std::max(status, Outcome::Damaged);
        }
    }
    return status;
}

namespace {

// A new archive file beside the old one, renamed over it only when whole.
class ArchiveOutput {
public:
    ArchiveOutput(const fs::path& final_path, std::string& error) : file_(final_path) {
        if (!file_.ok()) error = std::strerror(file_.error());
    }
    bool ok() const { return file_.ok(); }
    bool Write(const Bytes& bytes, std::string& error) { return Write(bytes.data(), bytes.size(), error); }
    // One write call may take only part of the bytes, so it goes on until none are left; a call
    // interrupted by a signal is repeated. A result of 0 sets no errno and is reported as a full
    // disk, which also keeps the loop from turning forever.
    bool Write(const std::uint8_t* p, std::size_t left, std::string& error) {
        while (left > 0) {
            ssize_t n = ::write(file_.fd(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = std::strerror(n < 0 ? errno : ENOSPC);
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Commit(std::string& error) {
        if (file_.Commit()) return true;
        error = std::strerror(file_.error());
        return false;
    }

private:
    ReplacementFile file_;
};

// What goes into the new archive: a member kept as it stands, or a file.
struct Entry {
    // A plain member has only kept set and a new file only file. A replacement has both: the file
    // is tried first, and the old member is the fallback if it cannot be encoded. The two pointers
    // refer to the old index and to the expanded inputs, which must stay unchanged until the
    // archive is written.
    std::string name;  // CP437
    const MemberHeader* kept = nullptr;
    const InputFile* file = nullptr;
    bool replaces = false;
};

struct Encoded {
    bool ok = false;
    std::string error;
    MemberHeader header;
    std::unique_ptr<Spool> data;  // the packed bytes
};

// Files up to this size are read whole and encoded from memory; larger
// ones are pulled from the file on each pass, so what a member costs in
// memory stays about this much however large it is.
constexpr std::uint64_t kInMemoryUpTo = 1u << 20;
// A member's packed bytes wait in memory up to this much, beyond it in an
// unnamed file beside the archive.
constexpr std::size_t kSpoolBudget = 1u << 20;

// Runs on worker threads, several at a time, so it touches only its own result and reports
// failures in e.error rather than printing them. With `only` set, the encoder is limited to that
// method; the header is filled in from what the encoder chose and measured.
Encoded EncodeFile(const InputFile& file, const std::string& name, std::optional<std::uint8_t> only,
                   std::span<const std::uint8_t> also, const std::string& spool_folder) {
    Encoded e;
    std::uint64_t size = 0;
    int fd = OpenInputFile(file.host, size, e.error);
    if (fd < 0) return e;
    // Closes the input on each of the returns below. The sources made from this descriptor are
    // used only inside EncodeSmallest, so it may go when the function ends.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Header sizes are 32 bits wide. A longer file has to be refused here, before the casts below
    // would cut its length: 4 GB + 5 bytes would be recorded as 5.
    if (size > 0xFFFFFFFFull) {
        e.error = "too large for an ARC archive (4 GB)";
        return e;
    }
    // The size measured is what goes in: a file that grows meanwhile is
    // taken as it was, one that shrinks as it is now.
    Bytes data;
    arc::SourceMaker open;
    if (size <= kInMemoryUpTo) {
        data.resize(static_cast<std::size_t>(size));
        std::size_t got = 0;
        while (got < data.size()) {
            ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                e.error = std::strerror(errno);
                return e;
            }
            // The end came before the measured size. A file measured at 1000 bytes and cut to 600
            // leaves got at 600, and the resize below drops the rest, which would otherwise go in
            // as zeros.
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
        // The encoder may go over the input more than once, so it is given a maker and not a
        // source: each call starts again at the first byte. The makers capture local variables by
        // reference and must not outlive this function.
        open = [&] { return std::make_unique<MemorySource>(data); };
    } else {
        open = [&] { return std::make_unique<FileSource>(fd, 0, size); };
    }
    arc::SpooledMember m = arc::EncodeSmallest(
        open, [&] { return std::make_unique<Spool>(spool_folder, kSpoolBudget); }, only, also);
    if (!m.data) {
        e.error = m.error;
        return e;
    }
    e.header.method = m.method;
    e.header.name = name;
    e.header.packed_size = static_cast<std::uint32_t>(m.data->size());
    e.header.original_size = static_cast<std::uint32_t>(m.original_size);
    e.header.crc = m.crc;
    e.header.date = DosDateOf(file.dos_datetime);
    e.header.time = DosTimeOf(file.dos_datetime);
    e.data = std::move(m.data);
    e.ok = true;
    return e;
}

// The packed bytes after their header.
bool WriteSpool(ArchiveOutput& out, const Spool& spool, std::string& error) {
    // Small results never left memory and go out in one write. Larger ones are read back from the
    // spool's file in pieces of up to 1 MB.
    if (const Bytes* memory = spool.memory()) return out.Write(*memory, error);
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint64_t at = 0; at < spool.size();) {
        const std::ptrdiff_t got = spool.ReadAt(at, buffer.data(), buffer.size());
        if (got <= 0) {
            // A read of 0 before spool.size() is reached is an error as well. The header with the
            // full packed size is already written by then, so stopping quietly would leave a
            // member shorter than it says.
            error = got < 0 ? std::strerror(errno) : "the encoded data ends early";
            return false;
        }
        if (!out.Write(buffer.data(), static_cast<std::size_t>(got), error)) return false;
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The folders a file pattern names or matches: they cannot go in.
std::vector<std::string> FoldersMatching(const std::string& spec, const DosWorld& world) {
    std::vector<std::string> found;
    try {
        dos::ResolvedPattern r = dos::ResolvePattern(spec, world.session, world.drives);
        dos::ListingScope listings;  // the caller's, when it has one
        const dos::FolderListing& listing = listings.Listing(r.folder.host);
        const std::vector<dos::FolderEntry>& entries = listing.entries();
        auto take = [&](const dos::FolderEntry& entry) {
            if (entry.is_dir) found.push_back((r.folder.host / entry.host_name).string());
        };
        if (dos::HasWildcards(r.pattern)) {
            for (const dos::FolderEntry& entry : entries) {
                if (dos::WildcardMatch(r.pattern, entry.alias)) take(entry);
            }
        } else {
            for (std::size_t i : listing.EntriesNamed(r.pattern)) take(entries[i]);
        }
    } catch (const dos::Failure&) {}
    return found;
}

// Compares the files themselves and not their paths, so a link or another spelling is recognised.
// An error gives false; that is the usual case for a new archive, which does not exist yet.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Writes the entries in the order given, which the caller must have settled: sorted for Add, as
// they stood for Delete. `old` may be null only if no entry has kept set. On Io the archive under
// the path is still the former one, and stored_files must not be acted on, as it may name files
// whose members were never committed.
Outcome WriteArchive(const Flavour& flavour, const OpenArchive* old, const ArchivePath& path,
                     std::vector<Entry>& entries, std::optional<std::uint8_t> only, bool distill,
                     std::vector<const InputFile*>* stored_files) {
    static constexpr std::uint8_t kCrushed[] = {10}, kCrushedDistilled[] = {10, 11};
    std::span<const std::uint8_t> also;
    if (flavour.pak_methods)
        also = distill ? std::span<const std::uint8_t>(kCrushedDistilled) : std::span<const std::uint8_t>(kCrushed);
    // Encode the files side by side, at most a window ahead of the writer
    // (by count and by bytes), and write them in order: what waits stays
    // bounded however large the archive grows. In memory a file counts by
    // what it holds while it waits (itself when read whole, else about a
    // spool's budget); on disk, in spools beside the archive, by its size.
    constexpr std::uint64_t kAheadBytes = 16u << 20;
    constexpr std::uint64_t kAheadOnDisk = 256u << 20;
    constexpr std::uint64_t kBytesPerThread = 256u << 10;
    std::vector<std::size_t> to_encode;
    // Running sums with a leading 0, so the files from a up to but not including b total before[b]
    // - before[a]. Files of 300 KB and 5 MB give 0, 300 KB, 300 KB + 1 MB for memory, where a file
    // counts for 1 MB at most, and 0, 300 KB, 300 KB + 5 MB for disk.
    std::vector<std::uint64_t> bytes_before{0}, sizes_before{0};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].file) continue;
        to_encode.push_back(i);
        bytes_before.push_back(bytes_before.back() + std::min<std::uint64_t>(entries[i].file->size, kInMemoryUpTo));
        sizes_before.push_back(sizes_before.back() + entries[i].file->size);
    }
    const std::uint64_t total_bytes = sizes_before.back();
    const std::string spool_folder = path.host.parent_path().empty() ? "." : path.host.parent_path().string();
    std::vector<Encoded> encoded(entries.size());
    // hardware_concurrency may return 0 when the count is not known; the clamp makes that 1.
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    // No more threads than files, and one for each 256 KB begun: 600 KB in ten files give 600 /
    // 256 + 1 = 3. Below 256 KB this comes to 1, and the line after turns that into encoding on
    // the writer's own thread.
    threads =
        static_cast<unsigned>(std::min<std::uint64_t>({threads, to_encode.size(), total_bytes / kBytesPerThread + 1}));
    if (threads < 2) threads = 0;  // a small job is encoded at its turn
    const std::size_t window = 1024 * std::max(1u, threads);
    // One flag for each encoding, set once by its worker. The release store there pairs with the
    // writer's acquire load, so a writer that sees 1 also sees the finished Encoded.
    std::unique_ptr<std::atomic<std::uint8_t>[]> done(new std::atomic<std::uint8_t>[to_encode.size()]);
    for (std::size_t k = 0; k < to_encode.size(); ++k) done[k].store(0, std::memory_order_relaxed);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> taken{0};  // encodings the writer has taken up
    std::atomic<bool> stopping{false};
    // A worker that ran a full window ahead sleeps until the window has
    // moved on by a quarter, or the writer waits for an encoding itself, or
    // the run stops; woken at every encoding taken, the workers spun in and
    // out of their wait (66,000 sched_yield calls for 20,000 small files).
    std::atomic<std::uint32_t> window_moved{0};
    // The encoding the writer needs next may start whatever its size; otherwise a single file of
    // 300 MB would exceed the disk limit and both sides would wait forever. For the others all
    // three limits hold: with files of 1 MB each, the 16th from first_waiting fits in the 16 MB
    // and the 17th waits. k is never below first_waiting, so the differences cannot wrap.
    auto may_start = [&](std::size_t k, std::size_t first_waiting) {
        return stopping.load() || k == first_waiting ||
               (k < first_waiting + window && bytes_before[k + 1] - bytes_before[first_waiting] <= kAheadBytes &&
                sizes_before[k + 1] - sizes_before[first_waiting] <= kAheadOnDisk);
    };
    // Needs no lock: each k is handed out once, so no two threads write the same element, and
    // neither entries nor encoded is resized while workers run.
    auto encode = [&](std::size_t k) {
        const std::size_t i = to_encode[k];
        encoded[i] = EncodeFile(*entries[i].file, entries[i].name, only, also, spool_folder);
    };
    auto worker = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < to_encode.size();) {
            // window_moved is read before the condition is tested. If the window moves between the
            // test and the wait, the value differs from the one remembered and wait returns at
            // once; read in the other order, that notice could be missed and the worker would
            // sleep on.
            for (std::uint32_t moved = window_moved.load(); !may_start(k, taken.load()); moved = window_moved.load()) {
                window_moved.wait(moved);
            }
            if (stopping.load()) return;
            encode(k);
            done[k].store(1, std::memory_order_release);
            done[k].notify_one();
        }
    };
    // Declared after the flags, counters and results that the workers use, and so destroyed before
    // them: the threads are joined while all of it still exists, also on an early return. An
    // encoding already begun is finished first.
    struct Joiner {
        std::vector<std::thread> threads;
        std::atomic<std::uint32_t>& window_moved;
        std::atomic<bool>& stopping;
        ~Joiner() {
            // Done, or an early return: the workers stop where they are.
            stopping.store(true);
            // The counter has to change as well. An atomic wait goes back to sleep when it is
            // notified but finds the old value.
            window_moved.fetch_add(1);
            window_moved.notify_all();
            for (auto& t : threads) t.join();
        }
    } pool{{}, window_moved, stopping};
    for (unsigned t = 0; t < threads; ++t) pool.threads.emplace_back(worker);
    std::size_t next_encoded = 0;  // into to_encode
    std::size_t moved_at = 0;      // next_encoded when the window last moved
    auto move_window = [&] {
        moved_at = next_encoded;
        // With no worker waiting, the notice makes no system call.
        window_moved.fetch_add(1);
        window_moved.notify_all();
    };
    // Makes encoded[i] ready, either by encoding it here or by waiting for its worker. The writer
    // meets entries with a file in the same order as to_encode lists them, so one running index is
    // enough.
    auto await = [&](std::size_t i) {
        if (next_encoded >= to_encode.size() || to_encode[next_encoded] != i) return;
        if (threads == 0) {
            encode(next_encoded);
        } else if (done[next_encoded].load(std::memory_order_acquire) == 0) {
            // Its worker may be asleep at the window's edge.
            move_window();
            done[next_encoded].wait(0, std::memory_order_acquire);
        }
        taken.store(++next_encoded);
        // The window is announced in steps of a quarter: with four threads after 1024 encodings, 4
        // MB in memory or 64 MB on disk, whichever comes first.
        if (next_encoded - moved_at >= window / 4 ||
            bytes_before[next_encoded] - bytes_before[moved_at] >= kAheadBytes / 4 ||
            sizes_before[next_encoded] - sizes_before[moved_at] >= kAheadOnDisk / 4) {
            move_window();
        }
    };

    Outcome status = Outcome::Done;
    std::string error;
    ArchiveOutput out(path.host, error);
    if (!out.ok()) {
        std::fprintf(stderr, msg::kWriteFailed, flavour.program, path.dos.c_str(), error.c_str());
        return Outcome::Io;
    }
    std::size_t written = 0, added = 0, dropped = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        if (entry.file) {
            await(i);
            Encoded& e = encoded[i];
            std::string shown = Shown(entry.name);
            if (!e.ok) {
                std::fprintf(stderr, msg::kMemberFailed, entry.file->host.string().c_str(), e.error.c_str());
                status = Outcome::Skipped;
                // With an old member to fall back on, control goes on to the copy below. The
                // status stays Skipped either way, so the failed file is not forgotten.
                if (!entry.kept) continue;  // a failed replacement keeps the old member
            } else {
                std::printf("  %s: %-12s  %-9s %3d%%\n", entry.replaces ? "Replacing" : "Adding", shown.c_str(),
                            MethodName(e.header.method), SavedPercent(e.header.original_size, e.header.packed_size));
                if (!out.Write(arc::EncodeHeader(e.header), error) || !WriteSpool(out, *e.data, error)) {
                    std::fprintf(stderr, msg::kWriteFailed, flavour.program, path.dos.c_str(), error.c_str());
                    return Outcome::Io;
                }
                // Gives the packed bytes back at once, in memory or on disk. The window counts
                // this encoding as gone, so holding it until the end would let the waiting data
                // grow with the archive.
                e.data.reset();
                if (stored_files) stored_files->push_back(entry.file);
                ++added;
                ++written;
                continue;
            }
        }
        if (entry.kept) {
            // Copied in pieces as it stands, however large.
            FileSource raw = old->file->RawSource(*entry.kept);
            std::uint64_t copied = 0;
            CallSink to([&](const std::uint8_t* p, std::size_t n) {
                copied += n;
                return out.Write(p, n, error);
            });
            const CodecResult copy = CopyAll(raw, to);
            // Refused means that our own sink returned false, so error holds the reason for the
            // failed write. The check after it covers the reading side.
            if (copy.status == CodecStatus::Refused) {
                std::fprintf(stderr, msg::kWriteFailed, flavour.program, path.dos.c_str(), error.c_str());
                return Outcome::Io;
            }
            // The length is compared too, because an old archive that became shorter since the
            // scan could end the copy early without a read error.
            if (!copy.ok() || copied != old->file->RawSize(*entry.kept)) {
                std::fprintf(stderr, msg::kWriteFailed, flavour.program, path.dos.c_str(),
                             "cannot read the old archive");
                return Outcome::Io;
            }
            ++written;
        }
    }
    if (written == 0 && status != Outcome::Done && !old) return status;  // nothing made, nothing to keep
    // Counts the old members that do not go over as they were. Ten members with one failed
    // replacement: 10 + 0 - 10 = 0, so there is nothing to rewrite. Ten members with three
    // deleted: 10 + 0 - 7 = 3, and the archive is written.
    if (old) dropped = old->index.members.size() + added - written;
    // Every file failed: the old archive stays as it was, not rewritten.
    if (old && added == 0 && dropped == 0 && status != Outcome::Done) return status;
    // The end mark is the marker byte followed by a 0 where a member would have its method. Only
    // after it is in does the rename take place, so a failure up to here leaves the old archive as
    // it was.
    if (!out.Write(Bytes{arc::kMarker, 0}, error) || !out.Commit(error)) {
        std::fprintf(stderr, msg::kWriteFailed, flavour.program, path.dos.c_str(), error.c_str());
        return Outcome::Io;
    }
    return status;
}

}  // namespace

Outcome Add(const Flavour& flavour, const WriteRequest& request) {
    DosWorld world = OpenWorld();
    ArchivePath path;
    try {
        path = ResolveArchive(flavour, request.archive, world);
    } catch (const dos::Failure& f) {
        std::fprintf(stderr, msg::kWriteFailed, flavour.program, request.archive.c_str(), f.what());
        return Outcome::NotArchive;
    }
    std::optional<OpenArchive> old;
    if (path.exists) {
        old = OpenForReading(flavour, request.archive, world);
        if (!old) return Outcome::NotArchive;
        // Refused before any input is looked at, since rewriting would keep only the members that
        // the scan could find.
        if (old->damaged) {
            std::fprintf(stderr, msg::kDamagedNotChanged, flavour.program, path.dos.c_str());
            return Outcome::Damaged;
        }
    } else if (request.mode == AddMode::Freshen) {
        std::fprintf(stderr, msg::kNoArchive, flavour.program, path.dos.c_str());
        return Outcome::NotArchive;
    }

    Outcome status = Outcome::Done;
    // Every folder the names go through is listed once for all of them.
    auto listings = std::make_unique<dos::ListingScope>();
    // Names that fail to resolve, match nothing or turn out to be folders do not end the command;
    // each is reported, the status becomes Skipped and the remaining files are still added.
    ExpandResult expanded = ExpandSpecs(request.files, world.session, world.drives, false);
    for (const std::string& spec : request.files) {
        for (const std::string& folder : FoldersMatching(spec, world)) {
            std::fprintf(stderr, msg::kFolder, folder.c_str());
            status = Outcome::Skipped;
        }
    }
    for (const std::string& f : expanded.failures) {
        std::fprintf(stderr, "%s\n", f.c_str());
        status = Outcome::Skipped;
    }
    for (const std::string& spec : expanded.unmatched) {
        // A spec that only matched folders was reported above.
        if (FoldersMatching(spec, world).empty()) std::fprintf(stderr, msg::kNoFiles, spec.c_str());
        status = Outcome::Skipped;
    }
    listings.reset();

    // Members by name; the new list is kept in name order, as arc keeps it.
    std::vector<Entry> entries;
    if (old) {
        for (const MemberHeader& m : old->index.members) entries.push_back({m.name, &m, nullptr, false});
    }
    // Names looked up in sets: thousands of files are as many lookups, not
    // a pass over the members for each.
    std::unordered_map<std::string, std::size_t> by_name;
    // Goes from the back so that the first of several members with the same name wins: with A, B,
    // A the key A is set to 2 and then to 0. A replacement thus goes to the first A, and the other
    // one is kept.
    for (std::size_t i = entries.size(); i-- > 0;) by_name[Upper(entries[i].name)] = i;
    std::unordered_set<std::string> taken;
    std::size_t planned = 0;
    for (const InputFile& file : expanded.files) {
        if (file.is_dir) continue;
        if (file.special) {
            std::fprintf(stderr, msg::kNotRegular, file.host.string().c_str());
            status = Outcome::Skipped;
            continue;
        }
        if (SameFile(file.host, path.host)) continue;  // never the archive into itself
        // Converted before it is cut, so that one byte is one character and the cut cannot split
        // one. One byte of the name field is left for the zero that ends the name.
        std::string name = Upper(dos::Utf8ToCp437(file.alias)).substr(0, arc::kNameField - 1);
        // ARC members carry no folder, so X\READ.ME and Y\READ.ME compete for one name, as do long
        // names that are equal once cut; the first one has it. The name is claimed before the date
        // is checked, so a first file passed over as too old still keeps the second out.
        if (!taken.insert(name).second) {
            std::fprintf(stderr, msg::kDuplicate, file.host.string().c_str());
            status = Outcome::Skipped;
            continue;
        }
        auto found = by_name.find(name);
        // The map holds indexes because push_back below may move the entries; this pointer is good
        // only until then and is looked up anew for each file.
        Entry* existing = found == by_name.end() ? nullptr : &entries[found->second];
        std::uint32_t old_stamp = existing && existing->kept ? existing->kept->dos_datetime() : 0;
        switch (request.mode) {
            case AddMode::Add:
            case AddMode::Move: break;
            case AddMode::Update:
                // A packed DOS stamp has the date above the time, so comparing the numbers
                // compares the moments. Its seconds go in steps of two, and an equal stamp counts
                // as not newer, so a change within the same step is passed over.
                if (existing && file.dos_datetime <= old_stamp) continue;
                break;
            case AddMode::Freshen:
                if (!existing || file.dos_datetime <= old_stamp) continue;
                break;
        }
        if (existing) {
            existing->file = &file;
            existing->replaces = true;
        } else {
            by_name.emplace(name, entries.size());
            entries.push_back({name, nullptr, &file, false});
        }
        ++planned;
    }
    if (planned == 0) {
        // Without an archive there is nothing that could be up to date already, so having no files
        // counts as a failure here for every mode.
        if (request.mode == AddMode::Add || request.mode == AddMode::Move || !old) {
            std::fprintf(stderr, msg::kNothingToAdd, flavour.program);
            return status == Outcome::Done ? Outcome::Skipped : status;
        }
        return status;  // update or freshen with nothing newer: nothing to do
    }
    // Has to come after the last use of by_name, whose indexes no longer fit once entries have
    // moved. The stable sort keeps members of the same name in their old order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    std::vector<const InputFile*> stored;
    Outcome written =
        WriteArchive(flavour, old ? &*old : nullptr, path, entries, request.only_method, request.distill, &stored);
    // Returns before the Move step: the new archive was not put in place, so the files named in
    // stored must stay.
    if (written == Outcome::Io) return Outcome::Io;
    status = std::max(status, written);
    if (request.mode == AddMode::Move) {
        // Only files that went into the committed archive are deleted. Those passed over as
        // duplicates or failed in encoding are not in the list and remain on disk.
        for (const InputFile* file : stored) {
            if (::unlink(file->host.c_str()) != 0) {
                std::fprintf(stderr, msg::kNotDeleted, flavour.program, file->host.string().c_str(),
                             std::strerror(errno));
                status = Outcome::Skipped;
            }
        }
    }
    return status;
}

Outcome Delete(const Flavour& flavour, const WriteRequest& request) {
    DosWorld world = OpenWorld();
    auto old = OpenForReading(flavour, request.archive, world);
    if (!old) return Outcome::NotArchive;
    if (old->damaged) {
        std::fprintf(stderr, msg::kDamagedNotChanged, flavour.program, old->path.dos.c_str());
        return Outcome::Damaged;
    }
    // Must precede Select, which takes an empty list as "all members"; without this check a bare
    // delete command would empty the archive.
    if (request.files.empty()) {
        std::fprintf(stderr, "%s: name the members to delete\n", flavour.program);
        return Outcome::Usage;
    }
    bool all_matched;
    auto matched = Select(*old, request.files, all_matched);
    Outcome status = all_matched ? Outcome::Done : Outcome::Skipped;
    if (matched.empty()) return Outcome::Skipped;
    std::vector<std::string> names;
    // One name for each member, in index order, so that doomed[i] below speaks of
    // index.members[i].
    for (const MemberHeader& m : old->index.members) names.push_back(Shown(m.name));
    const std::vector<bool> doomed =
        MembersToDelete(names, request.files, [](const std::string& pattern, const std::string& name) {
            // as Select takes them: by the last part of the pattern
            const std::string last = LastComponent(pattern);
            return dos::HasWildcards(last) ? dos::WildcardMatch(last, name) : Upper(last) == Upper(name);
        });
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < old->index.members.size(); ++i) {
        const MemberHeader& m = old->index.members[i];
        if (doomed[i]) {
            std::printf("  Deleting: %s\n", Shown(m.name).c_str());
            continue;
        }
        entries.push_back({m.name, &m, nullptr, false});
    }
    // With no member left, the archive file is removed instead of being rewritten as a bare end
    // mark.
    if (entries.empty()) {
        if (::unlink(old->path.host.c_str()) != 0) {
            std::fprintf(stderr, msg::kNotDeleted, flavour.program, old->path.dos.c_str(), std::strerror(errno));
            return Outcome::NotArchive;
        }
        std::printf(msg::kEmptyDeleted, old->path.dos.c_str());
        return status;
    }
    Outcome written = WriteArchive(flavour, &*old, old->path, entries, std::nullopt, false, nullptr);
    return written == Outcome::NotArchive ? Outcome::NotArchive : std::max(status, written);
}

}  // namespace zkarc::arcp

namespace zkarc::arcp {

bool NamesFolder(const std::string& dos_path) {
    if (dos_path.empty()) return false;
    char last = dos_path.back();
    if (last == '\\' || last == '/' || last == ':') return true;
    try {
        DosWorld world = OpenWorld();
        dos::ResolvedPath r = dos::Resolve(dos_path, world.session, world.drives);
        std::error_code ec;
        return r.exists && std::filesystem::is_directory(r.host, ec);
    } catch (const dos::Failure&) {
        return false;
    }
}

}  // namespace zkarc::arcp
