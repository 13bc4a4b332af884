// pkzip [options] zipfile [files...]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "dos/archivers/common/conventions.h"
#include "dos/archivers/common/dos_world.h"
#include "dos/archivers/common/inputs.h"
#include "dos/archivers/common/progress.h"
#include "dos/archivers/formats/zip/compressor.h"
#include "dos/archivers/personalities/personality.h"
#include "dos/archivers/personalities/zip/zip_shared.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/listing_scope.h"
#include "dos/drives/session.h"

namespace zkarc {
namespace {

using namespace zipcli;

// Runs one pkzip command line: the switches are sorted out first, then the run takes one of three
// ways, viewing, deleting members or adding files, with viewing winning over deleting and adding
// being what is left. Adding expands the words into files, filters them into a plan and compresses
// that plan; a position in the plan is also the job number that the compressor hands to its
// callbacks. Members reach the archive either through a writer while they are compressed, or from
// the prepared results afterwards. Both ways end in SaveWhole, and with -m the source files go
// only after that has succeeded.
constexpr const char* kUsage =
    "Usage: pkzip [options] zipfile [files...]\n"
    "\n"
    "  -a  add files (the default); a member of the same name is replaced\n"
    "  -u  update: add new files and those newer than their member\n"
    "  -f  freshen: replace only members whose file is newer\n"
    "  -m  move: delete the files once the archive is written\n"
    "  -d  delete the named members\n"
    "  -v  view the members\n"
    "  -r  recurse into the folders below\n"
    "  -p  store the folder paths (with -r)\n"
    "  -s<password>  encrypt the files added (-s alone asks for it); traditional\n"
    "      ZIP encryption, which every unzip reads but which is weak\n"
    "  --aes  with -s: AES-256 encryption instead (WinZip's; read by 7-Zip and\n"
    "      newer unzips, not by Info-ZIP's unzip 6)\n"
    "\n"
    "Files may hold wildcards; a folder means every file in it.\n";

std::string Upper(std::string text) {
    // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Turns "A/B.TXT" into "B.TXT"; a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string LastComponent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares device and inode rather than text, so two spellings of a path, a link and its target
// count as one file. If either path cannot be examined the answer is false.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The new archive is written to a temporary file beside the old one and
// renamed into place. Interrupted in between, that file would stay; so
// the signals that end a run wait until the archive is whole (the members
// were compressed before, this is copying), and act then.
bool SaveWhole(zip::Archive& archive, std::string& error) {
    // The old mask is kept and put back whole, instead of just unblocking the three signals, so
    // one that was already blocked on entry stays blocked. A signal that arrived during the save
    // is delivered at that restore, before the note below is printed.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal_number);
    ::sigprocmask(SIG_BLOCK, &ending, &previous);
    bool saved = archive.Save(error);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (saved && !archive.save_note().empty()) Warn("  Note: %s\n", archive.save_note().c_str());
    return saved;
}

// Drops the members that the patterns match and saves once at the end. With no patterns, or none
// that match, the archive is not saved at all.
Outcome Delete(zip::Archive& archive, const std::string& archive_name, const std::vector<std::string>& patterns) {
    if (patterns.empty()) {
        Warn("  Nothing to do!\n");
        return Outcome::Skipped;
    }
    std::size_t deleted = 0;
    std::string error;
    std::vector<std::string> names;
    for (const zip::Member& member : archive.members()) names.push_back(member.name);
    // The answer is one flag per name, in the order of names, which is the order of the archive's
    // members; doomed[i] below depends on that. Each pattern is tried through a Selection of its
    // own.
    const std::vector<bool> doomed = MembersToDelete(
        names, patterns,
        [](const std::string& pattern, const std::string& name) { return Selection({pattern}).Takes(name); });
    // Goes from the last member to the first, because a removal shifts only the members after it.
    // With 1 and 3 doomed, removing 3 first leaves 1 where the flags say it is. Testing before the
    // decrement ends the unsigned count at 0 and runs no round for an empty archive.
    for (std::size_t i = archive.members().size(); i-- > 0;) {
        const zip::Member& member = archive.members()[i];
        if (!doomed[i]) continue;
        // Printed before the removal, since member is a reference into the list that Delete is
        // about to change.
        std::printf("  Deleting: %s\n", member.name.c_str());
        // Leaving here skips SaveWhole, so the removals already made in this loop are not saved
        // either.
        if (!archive.Delete(i, error)) {
            Warn("  %s: %s\n", archive_name.c_str(), error.c_str());
            return Outcome::Damaged;
        }
        ++deleted;
    }
    if (deleted == 0) {
        Warn("  No file(s) found.\n");
        return Outcome::Skipped;
    }
    if (!SaveWhole(archive, error)) {
        Warn("  %s: cannot write (%s); the archive is left as it was\n", archive_name.c_str(), error.c_str());
        return Outcome::Io;
    }
    return Outcome::Done;
}

}  // namespace

// Returns the exit status for the whole run. Mistakes in the command line are reported before any
// drive or archive is opened.
int RunPkzip(const Args& args) {
    // A reader of our output that goes away (a pager quit early) must not
    // kill the run half-way through writing; writes then fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-?" || arg == "-h") return ShowHelp(kUsage);
    }
    // -ex, -en, -es (compression levels) are accepted and ignored: the
    // level is always the one that gives the smaller of deflate and store.
    Args filtered;
    bool aes = false;
    // Only switches of exactly three characters are dropped here: "-ex" goes, while "-e" stays and
    // is judged by ParseOptions. --aes is taken out too, as ParseOptions is given single letters
    // only.
    for (const auto& arg : args) {
        if (arg == "--aes") {
            aes = true;
        } else if (!(arg.size() == 3 && arg[0] == '-' && (arg[1] == 'e' || arg[1] == 'E'))) {
            filtered.push_back(arg);
        }
    }
    // Must come before ParseOptions: s is not among the letters allowed there, and the characters
    // of a password would be read as options.
    PasswordSwitch password = TakePasswordSwitch(filtered);
    std::string unknown;
    Options options = ParseOptions(filtered, "aufmdvrp", unknown);
    if (!unknown.empty()) return UsageError("pkzip", "unknown option " + unknown, kUsage);
    if (aes && !password.given) return UsageError("pkzip", "--aes goes with -s<password>", kUsage);
    // The password is settled only when files are to be added and an archive is named, so viewing,
    // deleting or a bare command never asks for one.
    if (password.given && !options.words.empty() && !options.Has('v') && !options.Has('d')) {
        std::string why;
        // With -s alone, given is true but there is no password, and that is when the user is
        // asked.
        options.password = password.password ? password.password : AskPassword(true, why);
        // An empty password is treated as none, so it ends in the same usage error as a failed
        // prompt, with its own reason.
        if (options.password && options.password->empty()) {
            options.password.reset();
            why = "no password given";
        }
        if (!options.password) return UsageError("pkzip", why, kUsage);
    }
    // The code below takes the first word and steps past it, which needs at least one word to be
    // there.
    if (options.words.empty()) return UsageError("pkzip", "", kUsage);
    try {
        // Finding the current folder, the archive and the files to add read
        // the same folders, and none of them changes until the files are
        // known: each folder is listed once for all three.
        std::optional<dos::ListingScope> names_scope(std::in_place);
        auto [drives, session] = OpenDosWorld();
        const std::string& archive_name = options.words.front();
        std::vector<std::string> specs(options.words.begin() + 1, options.words.end());
        bool existed = false;
        std::string archive_host = ArchiveHostPath(archive_name, session, drives, existed);
        // Viewing and deleting add no files, so the remembered listings end here, before a
        // deletion can rewrite the archive.
        if (options.Has('v') || options.Has('d')) names_scope.reset();

        if (options.Has('v')) {
            std::printf("Searching ZIP: %s\n", archive_name.c_str());
            std::string error;
            auto archive = zip::Archive::OpenForReading(archive_host, error);
            if (!archive) {
                Warn("  %s: %s\n", archive_name.c_str(), existed ? error.c_str() : "archive not found");
                return ExitStatus(Outcome::NotArchive);
            }
            // A damaged archive that could still be opened is listed all the same; the damage
            // shows in the warning and in the exit status.
            if (!archive->damage().empty()) {
                Warn("  %s: %s\n", archive_name.c_str(), archive->damage().c_str());
            }
            PrintListing(*archive, Selection(specs));
            return ExitStatus(archive->damage().empty() ? Outcome::Done : Outcome::Damaged);
        }

        if (options.Has('d')) {
            // Checked before opening, because OpenForWriting is also how the adding branch starts
            // an archive that does not exist yet.
            if (!existed) {
                Warn("  %s: archive not found\n", archive_name.c_str());
                return ExitStatus(Outcome::NotArchive);
            }
            std::string error;
            auto archive = zip::Archive::OpenForWriting(archive_host, error);
            if (!archive) {
                Warn("  %s: %s\n", archive_name.c_str(), error.c_str());
                return ExitStatus(Outcome::NotArchive);
            }
            return ExitStatus(Delete(*archive, archive_name, specs));
        }

        const bool freshen = options.Has('f');
        const bool update = options.Has('u');
        const bool store_paths = options.Has('p');
        // Only -f and -u stand for every file when none is named. A plain add, or -m, without
        // files stops below, so -m never sweeps up a folder by default.
        if (specs.empty() && (freshen || update)) specs.push_back("*.*");
        if (specs.empty()) {
            Warn("  Nothing to do!\n");
            return ExitStatus(Outcome::Skipped);
        }
        ExpandResult inputs = ExpandSpecs(specs, session, drives, options.Has('r'));
        names_scope.reset();
        Outcome status = Outcome::Done;
        for (const auto& failure : inputs.failures) Warn("  %s\n", failure.c_str());
        for (const auto& spec : inputs.unmatched) {
            Warn("  No file matches %s\n", spec.c_str());
            // Freshening finds only what is there; a spec matching nothing
            // there is still nothing left undone.
            if (!freshen) status = Outcome::Skipped;
        }

        std::string error;
        auto archive = zip::Archive::OpenForWriting(archive_host, error);
        if (!archive) {
            Warn("  %s: %s\n", archive_name.c_str(), error.c_str());
            return ExitStatus(Outcome::NotArchive);
        }
        // Has to happen before StartWriting and AddPrepared, the two ways by which new members
        // reach the archive.
        if (options.password && !archive->EncryptNewMembers(*options.password, aes)) {
            Warn("  %s: %s encryption cannot be written here\n", archive_name.c_str(), aes ? "AES" : "traditional ZIP");
            return ExitStatus(Outcome::NotArchive);
        }
        std::printf("%s ZIP: %s\n", existed ? "Updating" : "Creating", archive_name.c_str());

        // One file to be added. The pointer leads into inputs.files, which must stay unchanged
        // while the plan is in use; existing is the index of the member to replace, or empty for a
        // new one.
        struct Planned {
            const InputFile* file;
            std::string name;
            std::optional<std::size_t> existing;
        };
        std::vector<Planned> plan;
        std::set<std::string> names_this_run;
        for (const auto& file : inputs.files) {
            if (file.is_dir) continue;
            // A wildcard such as *.* can match the archive itself, which must not become its own
            // member.
            if (existed && SameFile(file.host, archive_host)) continue;
            std::string name = store_paths ? file.member_name : LastComponent(file.member_name);
            std::optional<std::size_t> existing = archive->Find(name);
            if (freshen && !existing) continue;
            // Equal times count as not newer, so a second -u over unchanged files adds nothing.
            if ((freshen || update) && existing && file.dos_datetime <= archive->members()[*existing].dos_datetime) {
                continue;
            }
            // Names are compared without regard to case, and the first file wins: without -p,
            // A/READ.ME and B/read.me collide. The loser never reaches added_files, so -m does not
            // delete it. Files filtered out above have not claimed a name.
            if (!names_this_run.insert(Upper(name)).second) {
                Warn("  %s: a second file of that name, not added (-p keeps paths)\n", file.host.c_str());
                status = Outcome::Skipped;
                continue;
            }
            plan.push_back({&file, name, existing});
        }

        std::vector<zip::CompressJob> jobs;
        // One job per planned file in the same order, so that plan[job] and prepared[job] mean the
        // same file.
        for (const auto& planned : plan) jobs.push_back({planned.file->host.string(), planned.file->size});
        std::vector<std::filesystem::path> added_files;
        std::string spill_folder = std::filesystem::path(archive_host).parent_path().string();
        const unsigned threads = 0;  // as many as the work asks for, up to the cores
        // A new archive is written as its members are made: each goes into
        // the file when compressed, none is held until the end.
        zip::ArchiveWriter* writer = nullptr;
        // With an empty plan nothing is started, so no archive is begun that would hold no
        // members.
        if (archive->WritesItself() && !plan.empty()) {
            if (!archive->StartWriting(error)) {
                Warn("  %s: cannot write (%s); no archive made\n", archive_name.c_str(), error.c_str());
                return ExitStatus(Outcome::Io);
            }
            writer = archive->writer();
        }
        // Passes compressed data straight on to the archive writer. Begin can give only what is
        // known beforehand; the method and checksum follow in the End call of the callback below,
        // once the member is complete.
        struct WriterOutput final : zip::CompressedOutput {
            zip::ArchiveWriter* writer;
            const std::vector<Planned>* plan;
            bool Begin(std::size_t job, std::uint64_t size, std::string& why) override {
                const Planned& planned = (*plan)[job];
                return writer->Begin({planned.name, size, planned.file->dos_datetime, planned.file->dos_attributes},
                                     why);
            }
            bool Append(const std::uint8_t* data, std::size_t size) override { return writer->Append(data, size); }
            void Rewind() override { writer->Rewind(); }
        } output;
        output.writer = writer;
        output.plan = &plan;
        // "  Adding: NAME  42%" while a member is compressed, wiped before its line.
        std::unique_ptr<MemberProgress> counter;
        std::size_t counted_job = 0;
        auto prepared = zip::CompressFiles(
            jobs, threads, spill_folder,
            [&](std::size_t job, const zip::PreparedMember& result) {
                counter.reset();
                const Planned& planned = plan[job];
                const char* verb = planned.existing ? "Updating" : "Adding";
                std::string why = result.error;
                // With a writer the member has already been going into the archive, so it must be
                // closed one way or the other: Drop after a failed compression, End otherwise. A
                // failing End is reported like a compression error.
                if (writer != nullptr) {
                    if (!why.empty()) {
                        writer->Drop();
                    } else if (!writer->End(result.method, result.crc, why)) {
                        why = "cannot write the archive: " + why;
                    }
                }
                if (!why.empty()) {
                    Warn("  %s: %s  %s, not added\n", verb, planned.name.c_str(), why.c_str());
                    status = Outcome::Skipped;
                    return;
                }
                // Without a writer the file is not in the archive yet; it is then counted after
                // AddPrepared. Since -m deletes what this list holds, nothing may enter it early.
                if (writer != nullptr) added_files.push_back(planned.file->host);
                const std::uint64_t stored = result.stored_size;
                // The percentage saved, with the stored share rounded to the nearest whole: 200
                // bytes stored as 51 give (5100 + 100) / 200 = 26, so 74% is shown. Empty files
                // and those that did not shrink show 0, which also avoids dividing by zero and
                // wrapping below it.
                unsigned ratio = result.size == 0 || stored >= result.size
                                     ? 0
                                     : static_cast<unsigned>(100 - (stored * 100 + result.size / 2) / result.size);
                std::printf("  %s: %s  %s (%u%%), done.\n", verb, planned.name.c_str(),
                            result.method == 8 ? "Deflating" : "Storing", ratio);
                std::fflush(stdout);
            },
            [&](std::size_t job, std::uint64_t done, std::uint64_t total) {
                // Both tests are needed: counted_job starts at 0, which is also the first job, and
                // the counter is gone after each finished member.
                if (!counter || counted_job != job) {
                    const Planned& planned = plan[job];
                    counter = std::make_unique<MemberProgress>(
                        total, MemberProgress::Place::OwnLine,
                        std::string("  ") + (planned.existing ? "Updating" : "Adding") + ": " + planned.name);
                    counted_job = job;
                }
                counter->Update(done);
            },
            writer != nullptr ? &output : nullptr);
        for (std::size_t job = 0; writer == nullptr && job < plan.size(); ++job) {
            // Its error was already reported by the callback above.
            if (!prepared[job]->error.empty()) continue;
            const Planned& planned = plan[job];
            if (!archive->AddPrepared(planned.name, prepared[job], planned.file->dos_datetime,
                                      planned.file->dos_attributes, planned.existing, error)) {
                Warn("  %s: %s, not added\n", planned.name.c_str(), error.c_str());
                status = Outcome::Skipped;
                continue;
            }
            added_files.push_back(planned.file->host);
        }
        // Finding everything up to date is success for -f and -u, provided nothing was skipped; a
        // plain add that added nothing is not.
        if (added_files.empty()) {
            Warn("  Nothing to do!\n");
            // The archive stays as it was (or is not made at all).
            return ExitStatus(status == Outcome::Done && (freshen || update) ? Outcome::Done : Outcome::Skipped);
        }
        // Text still buffered would be lost if a signal held back by SaveWhole ends the run when
        // it is let through.
        std::fflush(stdout);
        if (!SaveWhole(*archive, error)) {
            Warn("  %s: cannot write (%s); ", archive_name.c_str(), error.c_str());
            if (existed) {
                Warn("the archive is left as it was\n");
            } else {
                // The error code form does not throw, so a failed removal cannot replace the
                // message about the failed save.
                std::error_code ec;
                std::filesystem::remove(archive_host, ec);
                Warn("no archive made\n");
            }
            return ExitStatus(Outcome::Io);
        }
        // Reached only after a successful save; before that, the source may be the only good copy.
        if (options.Has('m')) {
            for (const auto& path : added_files) {
                std::error_code ec;
                // A file that cannot be deleted is reported and the loop goes on to the next; the
                // archive is already complete.
                if (!std::filesystem::remove(path, ec)) {
                    Warn("  %s: not deleted: %s\n", path.c_str(), ec.message().c_str());
                    status = Outcome::Skipped;
                }
            }
        }
        return ExitStatus(status);
    } catch (const dos::Failure& failure) {
        // Handlers are tried in order, so this specific one stands before the general one, which
        // gives a different exit status.
        Warn("pkzip: %s\n", failure.what());
        return ExitStatus(Outcome::NotArchive);
    } catch (const std::exception& failure) {
        Warn("pkzip: %s\n", failure.what());
        return ExitStatus(Outcome::Damaged);
    }
}

}  // namespace zkarc
