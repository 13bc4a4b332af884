// pkunzip [options] zipfile [target\] [members...]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>
#include <chrono>
#include <mutex>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <unordered_set>

#include "dos/archivers/common/conventions.h"
#include "dos/archivers/common/dos_world.h"
#include "dos/archivers/common/extract_target.h"
#include "dos/archivers/common/in_flight.h"
#include "dos/archivers/common/inputs.h"
#include "dos/archivers/common/progress.h"
#include "dos/archivers/personalities/personality.h"
#include "dos/archivers/personalities/zip/zip_shared.h"
#include "dos/drives/alias.h"
#include "dos/drives/cp437.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/screen_text.h"
#include "dos/drives/session.h"
#include "dos/drives/wildcard.h"

namespace zkarc {
namespace {

using namespace zipcli;

constexpr const char* kUsage =
    "Usage: pkunzip [options] zipfile [target\\] [files...]\n"
    "\n"
    "  -v  view the archive comment and the members (Length, Method, Size, Ratio,\n"
    "      Date, Time, CRC-32, Name)\n"
    "  -z  view the archive comment only\n"
    "  -t  test the members against their CRC\n"
    "  -c  extract to the screen\n"
    "  -o  overwrite existing files without asking\n"
    "  -d  restore the folders stored in the archive\n"
    "  -s<password>  decrypt encrypted members (-s alone asks for it)\n"
    "\n"
    "A target ends in \\ (or names a folder); the zipfile and the files may hold\n"
    "wildcards.\n";

const char* Verb(std::uint16_t method) {
    switch (method) {
        case 0: return "Extracting";
        case 1: return "Unshrinking";
        case 2:
        case 3:
        case 4:
        case 5: return "Expanding";
        case 6: return "Exploding";
        case 8:
        case 9: return "Inflating";
        default: return "Extracting";
    }
}

bool LooksLikeFolder(const std::string& word, const dos::Session& session, const dos::DriveMap& drives) {
    if (word.empty()) return false;
    char last = word.back();
    if (last == '\\' || last == '/' || last == ':') return true;
    try {
        dos::ResolvedPath path = dos::Resolve(word, session, drives);
        std::error_code ec;
        return path.exists && std::filesystem::is_directory(path.host, ec);
    } catch (const dos::Failure&) {
        return false;
    }
}

// On a terminal the screen shows code page 437 text, control characters as
// glyphs; anywhere else the bytes go out as they are.
bool WriteToScreen(const std::uint8_t* data, std::size_t size, bool terminal) {
    if (!terminal) return std::fwrite(data, 1, size, stdout) == size;
    const std::string text = dos::Cp437ForScreen(std::string_view(reinterpret_cast<const char*>(data), size));
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

// The members a run takes, in the archive's order: when that is all of them
// (the usual case), no list is kept.
class Chosen {
public:
    template <typename Takes>
    Chosen(const std::vector<zip::Member>& members, Takes takes) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (takes(members[i])) {
                if (listed_) {
                    list_.push_back(static_cast<std::uint32_t>(i));
                } else {
                    ++all_up_to_;
                }
            } else if (!listed_) {
                listed_ = true;
                for (std::size_t k = 0; k < all_up_to_; ++k) list_.push_back(static_cast<std::uint32_t>(k));
            }
        }
    }
    std::size_t size() const { return listed_ ? list_.size() : all_up_to_; }
    std::size_t operator[](std::size_t i) const { return listed_ ? list_[i] : i; }

private:
    bool listed_ = false;
    std::size_t all_up_to_ = 0;  // not listed: the first this many, which is all of them
    std::vector<std::uint32_t> list_;
};

// Threads sized to the work: a few small members are read on the calling
// thread, with no thread started at all.
unsigned WorkerThreads(const std::vector<zip::Member>& members, const Chosen& chosen) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        bytes += members[chosen[i]].compressed_size + members[chosen[i]].size / 4;
    }
    return WorkerThreadsFor(chosen.size(), bytes);
}

// How far a member decoded on another thread is, shown from the thread
// that writes standard output: "  Inflating: NAME  42%" until its line is
// printed.
struct MemberCounter {
    std::atomic<std::uint64_t> done{0};
    std::unique_ptr<MemberProgress> shown;

    void Show(std::uint64_t total, const std::string& label) {
        if (!shown) shown = std::make_unique<MemberProgress>(total, MemberProgress::Place::OwnLine, label);
        shown->Update(done.load(std::memory_order_relaxed));
    }
    void Wipe() { shown.reset(); }
};

// Members at least this large show their counter while they are the next
// to report.
constexpr std::uint64_t kCountedFrom = 1u << 20;

// One member on its way to the disk: what happened to it, left by the thread
// that wrote it and reported on the calling thread in the members' order.
struct ExtractSlot {
    // Folders, members without a usable name and a path that repeats an
    // earlier one of this run (it must meet that one as an existing file)
    // are done by the calling thread when their turn comes.
    enum class Kind : std::uint8_t { File, AtTurn, Folder, NoName, Ignored };
    const zip::Member* member = nullptr;
    std::string clean;
    Kind kind = Kind::File;
    bool question = false;  // the file exists: the user is to be asked first
    bool created = false;
    bool committed = false;
    zip::MemberResult result;
    std::string why;  // Create's reason, or the output's error
    MemberCounter counter;
    void Reset() {
        member = nullptr;
        clean.clear();
        kind = Kind::File;
        question = created = committed = false;
        result = {};
        why.clear();
        counter.done.store(0, std::memory_order_relaxed);
        counter.Wipe();
    }
};

std::string ExtractLabel(const zip::Member& member, const std::string& clean) {
    return std::string("  ") + Verb(member.method) + ": " + clean;
}

// Every worker takes the next members by a counter and writes each whole:
// created beside its place, decoded, checked and committed, so that
// thousands of small members cost no hand-over between threads. The lines
// are printed here, in order, as the members come; a question about an
// existing file is asked here too, at its member's turn.
Outcome Extract(zip::Archive& archive, const std::vector<std::string>& patterns, const std::string& target_host,
                OverwriteMode mode, bool restore_paths, const std::string* password) {
    ExtractTarget target(target_host, mode);
    Outcome status = Outcome::Done;
    const Selection selection(patterns);
    const std::vector<zip::Member>& members = archive.members();
    const Chosen chosen(members, [&](const zip::Member& member) { return selection.Takes(member.name); });
    const std::size_t selected = chosen.size();
    auto clean_path = [&](const zip::Member& member) { return CleanMemberPath(member.name, !restore_paths); };

    // What each member is, decided in the archive's order before any is
    // written; one byte a member is kept of it.
    std::vector<ExtractSlot::Kind> kinds(chosen.size(), ExtractSlot::Kind::File);
    {
        SeenPaths paths_this_run(chosen.size());
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const zip::Member& member = members[chosen[i]];
            const std::optional<std::string> clean = clean_path(member);
            if (member.is_dir) {
                kinds[i] = restore_paths && clean ? ExtractSlot::Kind::Folder : ExtractSlot::Kind::Ignored;
            } else if (!clean) {
                kinds[i] = ExtractSlot::Kind::NoName;
            } else if (!paths_this_run.Insert(*clean)) {
                kinds[i] = ExtractSlot::Kind::AtTurn;
            }
        }
    }

    const unsigned threads = WorkerThreads(members, chosen);
    // Extract slots are larger, and the disk sets the pace anyway.
    InFlight<ExtractSlot, 4096> flight(chosen.size());
    // Member i into its slot, by whichever thread comes to it first.
    auto fill = [&](std::size_t i) -> ExtractSlot& {
        ExtractSlot& slot = flight[i];
        slot.member = &members[chosen[i]];
        slot.kind = kinds[i];
        if (std::optional<std::string> clean = clean_path(*slot.member)) slot.clean = std::move(*clean);
        return slot;
    };
    // `here`: on the calling thread, which may ask and shows the counter.
    auto write = [&](ExtractSlot& slot, bool here) {
        slot.why.clear();
        std::optional<ExtractTarget::Output> output =
            target.Create(slot.clean, slot.why, here ? nullptr : &slot.question);
        if (!output) return;
        slot.created = true;
        slot.result = archive.Read(
            *slot.member,
            [&](const std::uint8_t* data, std::size_t size) {
                slot.counter.done.fetch_add(size, std::memory_order_relaxed);
                if (here) slot.counter.Show(slot.member->size, ExtractLabel(*slot.member, slot.clean));
                return output->Write(data, size);
            },
            password);
        if (slot.result.status == zip::MemberStatus::Ok) {
            slot.committed = output->Commit(slot.member->dos_datetime, slot.member->read_only);
        }
        if (!slot.committed) slot.why = output->error();
        // The output goes here: the temporary file of a failed member with it.
    };

    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    const AbandonOnExit<decltype(flight)> abandon{flight};
    const std::size_t batch = BatchSize(chosen.size(), threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t start; (start = next.fetch_add(batch, std::memory_order_relaxed)) < chosen.size();) {
                for (std::size_t i = start; i < std::min(start + batch, chosen.size()); ++i) {
                    flight.Claim(i);
                    ExtractSlot& slot = fill(i);
                    const bool large = slot.member->size >= kCountedFrom;
                    if (slot.kind == ExtractSlot::Kind::File) write(slot, false);
                    if (large) {
                        flight.FinishWatched(i);
                    } else {
                        flight.Finish(i);
                    }
                }
                flight.Tell();
            }
        });
    }

    // Member i's lines, its question, or its folder.
    auto report = [&](ExtractSlot& slot) {
        switch (slot.kind) {
            case ExtractSlot::Kind::Ignored: return;
            case ExtractSlot::Kind::Folder: {
                std::string why;
                if (!target.MakeFolder(slot.clean, why)) {
                    Warn("  %s: %s\n", slot.member->name.c_str(), why.c_str());
                    status = std::max(status, Outcome::Damaged);
                }
                return;
            }
            case ExtractSlot::Kind::NoName:
                Warn("  %s: no usable name, skipped\n", slot.member->name.c_str());
                status = std::max(status, Outcome::Skipped);
                return;
            case ExtractSlot::Kind::AtTurn: write(slot, true); break;
            case ExtractSlot::Kind::File:
                if (slot.question) write(slot, true);
                break;
        }
        slot.counter.Wipe();
        if (!slot.created) {
            Warn("  %s: %s\n", slot.clean.c_str(), slot.why.c_str());
            status =
                std::max(status, slot.why.find("exists") != std::string::npos ? Outcome::Skipped : Outcome::Damaged);
            return;
        }
        // A member refused unread (its method, encryption) was never being
        // extracted.
        if (slot.result.status != zip::MemberStatus::Unsupported) {
            std::printf("  %s: %s\n", Verb(slot.member->method), slot.clean.c_str());
        }
        if (slot.result.status == zip::MemberStatus::WriteFailed ||
            (slot.result.status == zip::MemberStatus::Ok && !slot.committed)) {
            Warn("  %s: cannot write: %s\n", slot.clean.c_str(), slot.why.c_str());
            status = std::max(status, Outcome::Io);
        } else if (slot.result.status != zip::MemberStatus::Ok) {
            Warn("  %s: %s, not extracted\n", slot.member->name.c_str(), slot.result.message.c_str());
            status = std::max(status, Outcome::Damaged);
        }
        if (threads == 0) std::fflush(stdout);
    };

    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (threads == 0) {
            ExtractSlot& slot = fill(i);
            if (slot.kind == ExtractSlot::Kind::File) write(slot, true);
        } else if (!flight.Done(i)) {
            // Nothing to print until this member is done: what is printed
            // so far is shown meanwhile.
            std::fflush(stdout);
            const zip::Member& member = members[chosen[i]];
            if (member.size >= kCountedFrom) {
                // The slot is the worker's until the member is done.
                const std::string label = ExtractLabel(member, clean_path(member).value_or(""));
                flight.WaitShowing(i, [&] { flight[i].counter.Show(member.size, label); });
            } else {
                flight.Wait(i);
            }
        }
        report(flight[i]);
        flight.Release(i);
    }
    std::fflush(stdout);
    if (selected == 0) {
        Warn("  No file(s) found.\n");
        status = std::max(status, Outcome::Skipped);
    }
    return status;
}

// A member being tested, its result left here for the reporting thread.
// A member being tested, its result left here for the reporting thread:
// no more than a status unless it failed.
struct TestSlot {
    std::atomic<std::uint64_t> done{0};  // bytes checked so far
    zip::MemberStatus status = zip::MemberStatus::Ok;
    std::unique_ptr<std::string> message;  // why it failed
    void Reset() {
        done.store(0, std::memory_order_relaxed);
        status = zip::MemberStatus::Ok;
        message.reset();
    }
};

// `damage`: what the archive's own structure already showed.
Outcome Test(zip::Archive& archive, const std::vector<std::string>& patterns, Outcome damage,
             const std::string* password) {
    Outcome status = damage;
    const Selection selection(patterns);
    const std::vector<zip::Member>& members = archive.members();
    const Chosen chosen(members,
                        [&](const zip::Member& member) { return !member.is_dir && selection.Takes(member.name); });
    const std::size_t selected = chosen.size();
    // A test writes nothing: each worker takes the next members by a
    // counter and leaves their results in their slots; the results are
    // reported here, in order, as they come. No queue, no lock per member
    // (100,000 small members were mostly lock traffic). A large member due
    // next shows its counter meanwhile.
    InFlight<TestSlot, 16384> flight(chosen.size());
    std::atomic<std::size_t> next{0};
    const unsigned threads = WorkerThreads(members, chosen);
    const std::size_t batch = BatchSize(chosen.size(), threads);
    auto member = [&](std::size_t i) -> const zip::Member& { return members[chosen[i]]; };
    // The counter of the member due next, shown from this thread.
    std::unique_ptr<MemberProgress> shown;
    auto show = [&](std::size_t i) {
        if (!shown) {
            shown = std::make_unique<MemberProgress>(member(i).size, MemberProgress::Place::OwnLine,
                                                     std::string("  Testing: ") + member(i).name.c_str());
        }
        shown->Update(flight[i].done.load(std::memory_order_relaxed));
    };
    auto test = [&](std::size_t i) {
        TestSlot& slot = flight[i];
        const zip::MemberResult result = archive.Read(
            member(i),
            [&](const std::uint8_t*, std::size_t size) {
                slot.done.fetch_add(size, std::memory_order_relaxed);
                if (threads == 0) show(i);
                return true;
            },
            password);
        slot.status = result.status;
        if (result.status != zip::MemberStatus::Ok) slot.message = std::make_unique<std::string>(result.message);
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t start; (start = next.fetch_add(batch, std::memory_order_relaxed)) < chosen.size();) {
                for (std::size_t i = start; i < std::min(start + batch, chosen.size()); ++i) {
                    flight.Claim(i);
                    test(i);
                    if (member(i).size >= kCountedFrom) {
                        flight.FinishWatched(i);
                    } else {
                        flight.Finish(i);
                    }
                }
                flight.Tell();
            }
        });
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        TestSlot& slot = flight[i];
        if (threads == 0) {
            test(i);
        } else if (member(i).size >= kCountedFrom) {
            flight.WaitShowing(i, [&] { show(i); });
        } else {
            flight.Wait(i);
        }
        shown.reset();
        const bool ok = slot.status == zip::MemberStatus::Ok;
        std::printf("  Testing: %s  %s\n", member(i).name.c_str(), ok ? "OK" : slot.message->c_str());
        if (!ok) status = Outcome::Damaged;
        flight.Release(i);
    }
    for (auto& worker : workers) worker.join();
    std::fflush(stdout);
    if (selected == 0) {
        Warn("  No file(s) found.\n");
        return Outcome::Skipped;
    }
    if (status == Outcome::Done) {
        std::printf("No errors detected.\n");
    } else {
        Warn("Errors were found.\n");
    }
    return status;
}

Outcome ToScreen(zip::Archive& archive, const std::vector<std::string>& patterns, const std::string* password) {
    bool terminal = ::isatty(1) != 0;
    Outcome status = Outcome::Done;
    std::size_t selected = 0;
    const Selection selection(patterns);
    for (const auto& member : archive.members()) {
        if (member.is_dir || !selection.Takes(member.name)) continue;
        ++selected;
        zip::MemberResult result = archive.Read(
            member, [&](const std::uint8_t* data, std::size_t size) { return WriteToScreen(data, size, terminal); },
            password);
        bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
        if (result.status == zip::MemberStatus::WriteFailed || !written) {
            std::fprintf(stderr, "  %s: cannot write to the screen\n", member.name.c_str());
            return Outcome::Io;
        }
        if (result.status != zip::MemberStatus::Ok) {
            std::fprintf(stderr, "  %s: %s\n", member.name.c_str(), result.message.c_str());
            status = Outcome::Damaged;
        }
    }
    if (selected == 0) {
        std::fprintf(stderr, "  No file(s) found.\n");
        return Outcome::Skipped;
    }
    return status;
}

// One archive, named as the user typed it (or as a wildcard gave it).
Outcome UnzipOne(const std::string& archive_name, const Options& options, const dos::Session& session,
                 const dos::DriveMap& drives) {
    const bool to_screen = options.Has('c');
    std::FILE* messages = to_screen ? stderr : stdout;
    bool exists = false;
    std::string archive_host = ArchiveHostPath(archive_name, session, drives, exists);
    std::fprintf(messages, "Searching ZIP: %s\n", archive_name.c_str());
    if (!exists) {
        Warn("  %s: archive not found\n", archive_name.c_str());
        return Outcome::NotArchive;
    }
    std::string error;
    std::unique_ptr<zip::Archive> archive = zip::Archive::OpenForReading(archive_host, error);
    if (!archive) {
        if (error == zip::kSplitArchive) {
            Warn("  %s: %s\n", archive_name.c_str(), error.c_str());
        } else {
            Warn("  %s: damaged or not a ZIP archive (%s)\n", archive_name.c_str(), error.c_str());
        }
        return Outcome::NotArchive;
    }

    // A damaged archive is still read as far as it goes, but the run
    // cannot end as if all were well.
    Outcome damage = Outcome::Done;
    if (!archive->damage().empty()) {
        Warn("  %s: %s\n", archive_name.c_str(), archive->damage().c_str());
        damage = Outcome::Damaged;
    }

    std::vector<std::string> rest(options.words.begin() + 1, options.words.end());
    std::string target_dos;
    if (!to_screen && !options.Has('v') && !options.Has('z') && !options.Has('t') && !rest.empty() &&
        LooksLikeFolder(rest.front(), session, drives)) {
        target_dos = rest.front();
        rest.erase(rest.begin());
    }
    if (options.Has('z')) {
        PrintComment(*archive);
        return damage;
    }
    if (options.Has('v')) {
        PrintComment(*archive);
        std::size_t shown = PrintListing(*archive, Selection(rest));
        const Outcome listed = std::max(damage, shown == 0 && !rest.empty() ? Outcome::Skipped : Outcome::Done);
        // With -t as well, the same members are tested after the listing,
        // in the same run: one start for both.
        if (options.Has('t')) return std::max(listed, Test(*archive, rest, damage, options.Password()));
        return listed;
    }
    if (options.Has('t')) return Test(*archive, rest, damage, options.Password());
    if (to_screen) return std::max(damage, ToScreen(*archive, rest, options.Password()));

    std::filesystem::path target_host;
    if (target_dos.empty()) {
        target_host = dos::Resolve(".", session, drives).host;
    } else {
        dos::ResolvedPath target = dos::Resolve(target_dos, session, drives);
        target_host = target.host;
        // The last folder of the target is made when missing; one that
        // is there is used as it is.
        if (!target.exists && ::mkdir(target_host.c_str(), 0777) != 0 && errno != EEXIST) {
            Warn("  %s: cannot make the folder: %s\n", target_dos.c_str(), std::strerror(errno));
            return Outcome::Io;
        }
    }
    OverwriteMode mode = options.Has('o') ? OverwriteMode::Always : OverwriteMode::Ask;
    return std::max(damage, Extract(*archive, rest, target_host.string(), mode, options.Has('d'), options.Password()));
}

// "*.ZIP" names every archive it matches, in the order of their aliases.
std::vector<std::string> ArchivesNamed(const std::string& archive_name, const dos::Session& session,
                                       const dos::DriveMap& drives) {
    dos::ParsedPath parsed = dos::ParsePath(archive_name);
    if (parsed.components.empty() || !dos::HasWildcards(parsed.components.back())) return {archive_name};
    dos::ResolvedPattern pattern = dos::ResolvePattern(archive_name, session, drives);
    std::vector<std::string> names;
    std::string folder = pattern.folder.dos;
    if (!folder.ends_with("\\")) folder += "\\";
    for (const auto& entry : dos::ListFolder(pattern.folder.host)) {
        if (!entry.is_dir && dos::WildcardMatch(pattern.pattern, entry.alias)) names.push_back(folder + entry.alias);
    }
    return names;
}

}  // namespace

int RunPkunzip(const Args& args) {
    // A reader of our output that goes away (a pager quit early) must not
    // kill the run half-way through writing; writes then fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-?" || arg == "-h") return ShowHelp(kUsage);
    }
    std::string unknown;
    Args rest = args;
    PasswordSwitch password = TakePasswordSwitch(rest);
    Options options = ParseOptions(rest, "vtcodz", unknown);
    if (!unknown.empty()) return UsageError("pkunzip", "unknown option " + unknown, kUsage);
    if (password.given && !options.words.empty()) {
        std::string why;
        options.password = password.password ? password.password : AskPassword(false, why);
        if (options.password && options.password->empty()) {
            options.password.reset();
            why = "no password given";
        }
        if (!options.password) return UsageError("pkunzip", why, kUsage);
    }
    if (options.words.empty()) return UsageError("pkunzip", "", kUsage);
    try {
        auto [drives, session] = OpenDosWorld();
        std::vector<std::string> archives = ArchivesNamed(options.words.front(), session, drives);
        if (archives.empty()) {
            Warn("  No ZIP file matches %s\n", options.words.front().c_str());
            return ExitStatus(Outcome::NotArchive);
        }
        Outcome status = Outcome::Done;
        for (const auto& name : archives) status = std::max(status, UnzipOne(name, options, session, drives));
        return ExitStatus(status);
    } catch (const dos::Failure& failure) {
        Warn("pkunzip: %s\n", failure.what());
        return ExitStatus(Outcome::NotArchive);
    } catch (const std::exception& failure) {
        Warn("pkunzip: %s\n", failure.what());
        return ExitStatus(Outcome::Damaged);
    }
}

}  // namespace zkarc
