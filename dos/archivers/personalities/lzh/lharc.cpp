// The LHarc personality: the commands of LHarc for DOS on LZH archives.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dos/archivers/common/conventions.h"
#include "dos/archivers/common/dos_world.h"
#include "dos/archivers/common/extract_target.h"
#include "dos/archivers/common/in_flight.h"
#include "dos/archivers/common/member_list.h"
#include "dos/archivers/common/progress.h"
#include "dos/archivers/common/inputs.h"
#include "dos/archivers/formats/lzh/archive_reader.h"
#include "dos/archivers/formats/lzh/header_writer.h"
#include "dos/archivers/formats/lzh/member_writer.h"
#include "dos/archivers/personalities/lzh/lharc_command_line.h"
#include "dos/archivers/personalities/lzh/lharc_listing.h"
#include "dos/archivers/personalities/lzh/stored_names.h"
#include "dos/archivers/personalities/personality.h"
#include "dos/drives/cp437.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "dos/drives/screen_text.h"
#include "dos/drives/session.h"
#include "dos/drives/wildcard.h"

namespace zkarc {
namespace lharc {
namespace {

namespace fs = std::filesystem;
using lzh::ArchiveReader;
using lzh::HeaderRead;

// Messages go to standard output, as on DOS, except while members are
// printed there.
struct Reporter {
    FILE* progress = stdout;
    Outcome worst = Outcome::Done;
    bool line_open = false;  // a line is begun ("Freezing: NAME") and not ended

    void Say(const char* format, const std::string& a, const std::string& b = "") {
        std::fprintf(progress, format, a.c_str(), b.c_str());
        std::fflush(progress);
        if (format[0] != '\0') line_open = format[std::strlen(format) - 1] != '\n';
    }
    // On a line of its own, also where the progress and the messages go to
    // one terminal.
    void Fail(const std::string& what, const std::string& why, Outcome status = Outcome::Damaged) {
        worst = std::max(worst, status);
        if (line_open) std::fputc('\n', progress);
        line_open = false;
        std::fflush(progress);
        std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
    }
    Outcome Status() const { return worst; }
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string LastComponent(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A member is chosen by a file word: with a folder part it is compared
// with the member's whole path, else with its name; wildcards by DOS rules.
// Words without wildcards are looked up in sets, so a command line of
// thousands of names costs each member a lookup or two, not a pass.
class Selection {
public:
    explicit Selection(const std::vector<std::string>& patterns) : all_(patterns.empty()) {
        for (std::string pattern : patterns) {
            for (char& c : pattern) {
                if (c == '/') c = '\\';
            }
            const bool whole = pattern.find('\\') != std::string::npos;
            if (!dos::HasWildcards(pattern)) {
                (whole ? whole_names_ : last_names_).insert(LowerAscii(pattern));
            } else {
                wildcards_.push_back({whole, std::move(pattern)});
            }
        }
    }

    bool Takes(const std::string& member_utf8) const {
        if (all_) return true;
        const std::string last = LastComponent(member_utf8);
        if (!whole_names_.empty() && whole_names_.count(LowerAscii(member_utf8)) != 0) return true;
        if (!last_names_.empty() && last_names_.count(LowerAscii(last)) != 0) return true;
        for (const auto& [whole, pattern] : wildcards_) {
            if (whole) {
                // Folder part compared as text, the last part by wildcard.
                const std::string folder = pattern.substr(0, pattern.rfind('\\'));
                const std::string member_folder =
                    member_utf8.find('\\') == std::string::npos ? "" : member_utf8.substr(0, member_utf8.rfind('\\'));
                if (!EqualNoCase(folder, member_folder)) continue;
                if (dos::WildcardMatch(LastComponent(pattern), last)) return true;
            } else if (dos::WildcardMatch(pattern, last)) {
                return true;
            }
        }
        return false;
    }

private:
    bool all_;
    std::unordered_set<std::string> whole_names_, last_names_;  // lower case
    std::vector<std::pair<bool, std::string>> wildcards_;       // (has a folder part, pattern)
};

// A name that had a drive, a leading separator or ".." taken away.
bool ChangedForSafety(const std::string& name, const std::string& clean) {
    std::string plain = name;
    for (char& c : plain) {
        if (c == '\\') c = '/';
    }
    return plain != clean;
}

std::string MemberName(const HeaderRead& m) { return dos::Cp437ToUtf8(m.header.path); }

// ---------------------------------------------------------------- reading

class OpenedArchive {
public:
    static std::optional<OpenedArchive> Open(const fs::path& host, const std::string& shown, Reporter& report) {
        int error = 0;
        auto reader = ArchiveReader::Open(host, error);
        if (!reader) {
            report.Fail(shown, error == ENOENT ? "archive not found" : std::strerror(error), Outcome::NotArchive);
            return std::nullopt;
        }
        // Not even the end-of-archive byte: no archive, and none to add to.
        if (reader->size() == 0) {
            report.Fail(shown, "not an archive");
            return std::nullopt;
        }
        return OpenedArchive(std::move(*reader), shown);
    }
    const ArchiveReader& reader() const { return reader_; }
    // After the members were handled: a damaged archive fails the run.
    void ReportDamage(Reporter& report) const {
        if (!reader_.skipped().empty()) report.Fail(shown_, "damaged archive: " + reader_.skipped());
        if (reader_.damage().empty()) return;
        if (reader_.damage() == lzh::kEndsBeforeEndMark) {
            report.Fail(shown_, reader_.damage());
            return;
        }
        if (reader_.unsupported()) {
            report.Fail(shown_, reader_.damage() + "; the members from there on are not read");
            return;
        }
        const std::string member =
            reader_.damaged_member().empty() ? "" : " (member " + dos::Cp437ToUtf8(reader_.damaged_member()) + ")";
        report.Fail(shown_, "damaged archive" + member + ": " + reader_.damage());
    }

private:
    OpenedArchive(ArchiveReader reader, std::string shown) : reader_(std::move(reader)), shown_(std::move(shown)) {}
    ArchiveReader reader_;
    std::string shown_;
};

// Unpacks one member into `sink`, checking its length and CRC. Returns the
// reason when it is not right.
// `packed`: the member's packed bytes, when they were read already.
std::string UnpackChecked(const ArchiveReader& reader, const HeaderRead& m, const lzh::UnpackedSink& sink,
                          const std::span<const std::uint8_t>* packed = nullptr) {
    if (!lzh::CanUnpack(m.header.method)) return "unsupported method " + m.header.method;
    const lzh::UnpackResult r = packed ? reader.UnpackFrom(m, *packed, sink) : reader.Unpack(m, sink);
    if (r.status == lzh::UnpackResult::Status::SinkFailed) return "write error";
    if (r.status == lzh::UnpackResult::Status::UnknownMethod) return "unsupported method " + m.header.method;
    if (r.length != m.header.original_size)
        return "damaged data (" + std::to_string(r.length) + " of " + std::to_string(m.header.original_size) +
               " bytes)";
    if (r.crc != m.header.crc) return "CRC error";
    return "";
}

bool IsFolder(const HeaderRead& m) { return m.header.method == "-lhd-"; }

// Members at least this large show their counter while they are worked on.
constexpr std::uint64_t kCountedFrom = 1u << 20;
// The packed bytes of neighbouring small members are read this much at a
// time by each worker, not a read per member.
constexpr std::size_t kWindow = 256u << 10;

// The members `chosen` (indexes into the archive's, in its order) done by
// `threads` workers that take the next ones by a counter, and then at
// their turn, in their order, on this thread: the lines of a run of
// thousands of small members cost no hand-over between threads. A worker
// fills member i's slot (`fill(i)`) and, where `reads(slot)`, does its
// work (`work(slot, packed)`: `packed` its packed bytes when they were read
// in one window with its neighbours', else null); `turn(slot)` follows
// here. With no workers, `fill` and `turn` are all. Standard output is
// flushed only while the next member is not done yet, and a large one's
// counter (`label(member)`, the slot's `done`) is shown meanwhile.
template <typename Slot, std::size_t kRoom, typename Fill, typename Reads, typename Work, typename Label, typename Turn>
void InArchiveOrder(const ArchiveReader& reader, const std::vector<std::uint32_t>& chosen, unsigned threads,
                    InFlight<Slot, kRoom>& flight, Fill fill, Reads reads, Work work, Label label, Turn turn) {
    const std::vector<HeaderRead>& members = reader.members();
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> workers;
    const AbandonOnExit<InFlight<Slot, kRoom>> abandon{flight};
    const std::size_t batch = BatchSize(chosen.size(), threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::unique_ptr<std::uint8_t[]> window;
            std::uint64_t window_at = 0;
            std::size_t window_size = 0;
            for (std::size_t start; (start = next.fetch_add(batch, std::memory_order_relaxed)) < chosen.size();) {
                const std::size_t end = std::min(start + batch, chosen.size());
                const std::uint64_t run_end = members[chosen[end - 1]].next_offset;
                for (std::size_t i = start; i < end; ++i) {
                    flight.Claim(i);
                    Slot& slot = fill(i);
                    const HeaderRead& m = members[chosen[i]];
                    if (reads(slot)) {
                        std::span<const std::uint8_t> packed;
                        const std::uint64_t size = m.header.packed_size;
                        if (size <= kWindow) {
                            if (m.data_offset < window_at || m.data_offset + size > window_at + window_size) {
                                if (!window) window = std::make_unique_for_overwrite<std::uint8_t[]>(kWindow);
                                const std::uint64_t want =
                                    std::max(size, std::min<std::uint64_t>(kWindow, run_end - m.data_offset));
                                window_at = m.data_offset;
                                window_size = reader.Read(m.data_offset, std::span(window.get(), want));
                            }
                            // A window cut short by the file's end: the member is read as it always is.
                            if (m.data_offset + size <= window_at + window_size)
                                packed =
                                    std::span<const std::uint8_t>(window.get() + (m.data_offset - window_at), size);
                        }
                        work(slot, packed.size() == size ? &packed : nullptr);
                    }
                    if (m.header.original_size >= kCountedFrom) {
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
        if (threads == 0) {
            fill(i);
        } else if (!flight.Done(i)) {
            // Nothing to print until this member is done: what is printed
            // so far is shown meanwhile, and a large member's counter.
            std::fflush(stdout);
            const HeaderRead& m = members[chosen[i]];
            if (m.header.original_size >= kCountedFrom) {
                // The slot is the worker's until the member is done; its
                // counter is this thread's.
                const std::string text = label(m);
                std::unique_ptr<MemberProgress> counter;
                flight.WaitShowing(i, [&] {
                    if (const std::uint64_t done = flight[i].done.load(std::memory_order_relaxed); done > 0) {
                        if (!counter) {
                            counter = std::make_unique<MemberProgress>(m.header.original_size,
                                                                       MemberProgress::Place::OwnLine, text);
                        }
                        counter->Update(done);
                    }
                });
            } else {
                flight.Wait(i);
            }
        }
        turn(flight[i]);
        flight.Release(i);
    }
    std::fflush(stdout);
}

Outcome ListCommand(const CommandLine& line, const fs::path& host, const std::string& shown) {
    Reporter report;
    auto archive = OpenedArchive::Open(host, shown, report);
    if (!archive) return Outcome::NotArchive;
    std::vector<ListedMember> listed;
    const Selection selection(line.files);
    for (const HeaderRead& m : archive->reader().members()) {
        std::string name = MemberName(m);
        if (!selection.Takes(name)) continue;
        listed.push_back({std::move(name), m.header});
    }
    std::fputs(FormatListing(shown, listed, line.command == Command::Verbose).c_str(), stdout);
    archive->ReportDamage(report);
    return report.Status();
}

// A member being tested, its result left here for the reporting thread.
struct TestSlot {
    const HeaderRead* member = nullptr;
    std::string name;                    // as stored, in UTF-8
    std::string why;                     // what is wrong with it
    std::atomic<std::uint64_t> done{0};  // bytes checked so far
    void Reset() {
        member = nullptr;
        name.clear();
        why.clear();
        done.store(0, std::memory_order_relaxed);
    }
};

Outcome TestCommand(const CommandLine& line, const fs::path& host, const std::string& shown) {
    Reporter report;
    auto archive = OpenedArchive::Open(host, shown, report);
    if (!archive) return Outcome::NotArchive;
    const ArchiveReader& reader = archive->reader();
    std::vector<std::uint32_t> chosen;
    std::uint64_t work_bytes = 0;
    {
        const Selection selection(line.files);
        for (std::size_t i = 0; i < reader.members().size(); ++i) {
            const HeaderRead& m = reader.members()[i];
            if (IsFolder(m) || !selection.Takes(MemberName(m))) continue;
            chosen.push_back(static_cast<std::uint32_t>(i));
            work_bytes += m.header.packed_size + m.header.original_size / 4;
        }
    }
    const unsigned threads = WorkerThreadsFor(chosen.size(), work_bytes);
    InFlight<TestSlot, 16384> flight(chosen.size());
    auto fill = [&](std::size_t i) -> TestSlot& {
        TestSlot& slot = flight[i];
        slot.member = &reader.members()[chosen[i]];
        slot.name = MemberName(*slot.member);
        return slot;
    };
    auto test = [&](TestSlot& slot, const std::span<const std::uint8_t>* packed) {
        slot.why = UnpackChecked(
            reader, *slot.member,
            [&](std::span<const std::uint8_t> bytes) {
                slot.done.fetch_add(bytes.size(), std::memory_order_relaxed);
                return true;
            },
            packed);
    };
    auto turn = [&](TestSlot& slot) {
        const std::string& name = slot.name;
        if (threads == 0) {
            report.Say("Testing : %s", name);
            std::uint64_t done = 0;
            MemberProgress counter(slot.member->header.original_size, MemberProgress::Place::AfterLine,
                                   "Testing : " + name);
            slot.why = UnpackChecked(reader, *slot.member, [&](std::span<const std::uint8_t> bytes) {
                counter.Update(done += bytes.size());
                return true;
            });
            counter.Clear();
            report.Say(slot.why.empty() ? "  OK\n" : "\n", "");
        } else {
            // Flushed only while a member is waited for.
            std::fprintf(report.progress, slot.why.empty() ? "Testing : %s  OK\n" : "Testing : %s\n", name.c_str());
        }
        if (!slot.why.empty()) report.Fail(name, slot.why);
    };
    InArchiveOrder(
        reader, chosen, threads, flight, fill, [](const TestSlot&) { return true; }, test,
        [](const HeaderRead& m) { return "Testing : " + MemberName(m); }, turn);
    if (chosen.empty() && !line.files.empty()) report.Fail(shown, "no member matches", Outcome::Skipped);
    archive->ReportDamage(report);
    return report.Status();
}

Outcome PrintCommand(const CommandLine& line, const fs::path& host, const std::string& shown) {
    Reporter report;
    report.progress = stderr;
    auto archive = OpenedArchive::Open(host, shown, report);
    if (!archive) return Outcome::NotArchive;
    const bool screen = ::isatty(1) == 1;
    std::size_t printed = 0;
    const Selection selection(line.files);
    for (const HeaderRead& m : archive->reader().members()) {
        const std::string name = MemberName(m);
        if (IsFolder(m) || !selection.Takes(name)) continue;
        ++printed;
        if (screen) std::printf("<<< %s >>>\n", name.c_str());
        // Text for the terminal goes through code page 437; a pipe gets the bytes.
        const std::string why = UnpackChecked(archive->reader(), m, [&](std::span<const std::uint8_t> bytes) {
            if (screen) {
                const std::string text =
                    dos::Cp437ForScreen(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
            }
            return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
        });
        std::fflush(stdout);
        if (!why.empty()) report.Fail(name, why);
    }
    if (printed == 0) report.Fail(shown, line.files.empty() ? "no members" : "no member matches", Outcome::Skipped);
    archive->ReportDamage(report);
    return report.Status();
}

// Members of this size and less, on average, are mostly the making of their files.
constexpr std::uint64_t kSmallMember = 64u << 10;

// One member on its way to the disk: what happened to it, left by the
// thread that wrote it and reported on the calling thread in the archive's
// order.
struct MeltSlot {
    // Files are melted by the workers; a path met before in this run, or
    // one that an earlier member takes as a folder or a later one as a
    // file's folder (they must meet as they would one after the other), at
    // its turn on the calling thread, as is everything else.
    enum class Kind : std::uint8_t { File, AtTurn, Folder, NoName, Link, Unsupported };
    const HeaderRead* member = nullptr;
    std::string name;  // as stored, in UTF-8
    std::optional<std::string> clean;
    Kind kind = Kind::File;
    bool question = false;  // the file exists: the user is to be asked first
    bool created = false;
    std::string why;                     // Create's reason, or what went wrong with the member
    std::atomic<std::uint64_t> done{0};  // bytes written so far

    void Reset() {
        member = nullptr;
        name.clear();
        clean.reset();
        kind = Kind::File;
        question = created = false;
        why.clear();
        done.store(0, std::memory_order_relaxed);
    }
};

// The folders above a cleaned path ("A", "A/B" for "A/B/C").
template <typename Each>
void ForEachFolderOf(const std::string& clean, Each each) {
    for (std::size_t cut = clean.find('/'); cut != std::string::npos; cut = clean.find('/', cut + 1)) {
        each(std::string_view(clean).substr(0, cut));
    }
}

// Every worker takes the next members by a counter and melts each whole:
// created beside its place, unpacked, checked and committed, so that
// thousands of small members cost no hand-over between threads. The lines
// are printed here, in order, as the members come, and standard output is
// flushed only while the next member is not done yet; a question about an
// existing file is asked here too, at its member's turn.
Outcome ExtractCommand(const CommandLine& line, const fs::path& host, const std::string& shown,
                       const fs::path& target_host) {
    Reporter report;
    auto archive = OpenedArchive::Open(host, shown, report);
    if (!archive) return Outcome::NotArchive;
    std::error_code ec;
    if (!fs::exists(target_host, ec)) fs::create_directory(target_host, ec);
    std::optional<ExtractTarget> target;
    try {
        target.emplace(target_host.string(), line.switches.no_questions ? OverwriteMode::Always : OverwriteMode::Ask);
    } catch (const dos::Failure& failure) {
        report.Fail(line.folder.empty() ? "." : line.folder, failure.what());
        return Outcome::NotArchive;
    }
    const bool flatten = line.command == Command::Extract;
    const ArchiveReader& reader = archive->reader();
    const std::vector<HeaderRead>& members = reader.members();

    // The members chosen, and what each is, decided in the archive's order
    // before any is written.
    std::vector<std::uint32_t> chosen;
    std::vector<MeltSlot::Kind> kinds;
    std::uint64_t work_bytes = 0, original_bytes = 0;
    std::size_t files_chosen = 0;
    {
        const Selection selection(line.files);
        SeenPaths files(members.size()), folders(flatten ? 1 : members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            const HeaderRead& m = members[i];
            const std::string name = MemberName(m);
            if (!selection.Takes(name)) continue;
            chosen.push_back(static_cast<std::uint32_t>(i));
            MeltSlot::Kind kind = MeltSlot::Kind::File;
            const auto clean = CleanMemberPath(name, flatten);
            if (!m.header.link_target.empty()) {
                kind = MeltSlot::Kind::Link;
            } else if (IsFolder(m)) {
                kind = MeltSlot::Kind::Folder;
                if (!flatten && clean) {
                    ForEachFolderOf(*clean, [&](std::string_view folder) { folders.Insert(folder); });
                    folders.Insert(*clean);
                }
            } else if (!clean) {
                kind = MeltSlot::Kind::NoName;
            } else if (!lzh::CanUnpack(m.header.method)) {
                kind = MeltSlot::Kind::Unsupported;
            } else {
                bool at_turn = !files.Insert(*clean) || folders.Contains(*clean);
                ForEachFolderOf(*clean, [&](std::string_view folder) {
                    folders.Insert(folder);
                    if (files.Contains(folder)) at_turn = true;
                });
                if (at_turn) kind = MeltSlot::Kind::AtTurn;
                work_bytes += m.header.packed_size + m.header.original_size / 4;
                original_bytes += m.header.original_size;
                ++files_chosen;
            }
            kinds.push_back(kind);
        }
    }
    // Small members cost the making of their files more than their
    // unpacking, and the making of files in one folder is done under that
    // folder's lock: past two workers they wait on it for one another
    // (20,000 small members: 2 workers 0.83 s, 3 0.97 s, 8 0.87 s).
    unsigned threads = WorkerThreadsFor(files_chosen, work_bytes);
    if (files_chosen > 0 && original_bytes / files_chosen < kSmallMember) threads = std::min(threads, 2u);
    InFlight<MeltSlot, 4096> flight(chosen.size());

    // Member i into its slot, by whichever thread comes to it first.
    auto fill = [&](std::size_t i) -> MeltSlot& {
        MeltSlot& slot = flight[i];
        slot.member = &members[chosen[i]];
        slot.kind = kinds[i];
        slot.name = MemberName(*slot.member);
        slot.clean = CleanMemberPath(slot.name, flatten);
        return slot;
    };
    // A worker's member: `packed` its packed bytes when they were read with
    // its neighbours'.
    auto melt = [&](MeltSlot& slot, const std::span<const std::uint8_t>* packed) {
        std::optional<ExtractTarget::Output> output = target->Create(*slot.clean, slot.why, &slot.question);
        if (!output) return;
        slot.created = true;
        const lzh::UnpackedSink sink = [&](std::span<const std::uint8_t> bytes) {
            slot.done.fetch_add(bytes.size(), std::memory_order_relaxed);
            return output->Write(bytes.data(), bytes.size());
        };
        slot.why = UnpackChecked(reader, *slot.member, sink, packed);
        if (slot.why == "write error") slot.why = output->error();
        if (slot.why.empty() && !output->Commit(slot.member->header.dos_datetime)) slot.why = output->error();
        // The output goes here: the temporary file of a failed member with it.
    };
    // A member melted on this thread, its line and its counter as it goes.
    auto melt_here = [&](MeltSlot& slot) {
        const std::string& clean = *slot.clean;
        const HeaderRead& m = *slot.member;
        std::string why;
        auto output = target->Create(clean, why);
        if (!output) {
            if (why.starts_with("exists, skipped (no terminal"))
                why = "exists, skipped (no terminal to ask; /m overwrites)";
            report.Fail(clean, why, why.find("exists") != std::string::npos ? Outcome::Skipped : Outcome::Io);
            return;
        }
        report.Say("Melting : %s", clean);
        std::uint64_t done = 0;
        MemberProgress counter(m.header.original_size, MemberProgress::Place::AfterLine, "Melting : " + clean);
        why = UnpackChecked(reader, m, [&](std::span<const std::uint8_t> bytes) {
            counter.Update(done += bytes.size());
            return output->Write(bytes.data(), bytes.size());
        });
        counter.Clear();
        if (why == "write error") why = output->error();
        if (why.empty() && !output->Commit(m.header.dos_datetime)) why = output->error();
        report.Say("\n", "");
        if (!why.empty()) report.Fail(clean, why);  // the temporary file goes with `output`
    };
    // Member i's lines at its turn, and whatever is done at its turn.
    auto at_turn = [&](MeltSlot& slot) {
        const std::string& name = slot.name;
        if (slot.kind == MeltSlot::Kind::Link) {
            report.Fail(name, "a link (to " + dos::Cp437ToUtf8(slot.member->header.link_target) + "), not created",
                        Outcome::Skipped);
            return;
        }
        if (slot.clean && !flatten && ChangedForSafety(name, *slot.clean)) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: stored name leads out of the target, written as %s\n", name.c_str(),
                         slot.clean->c_str());
        }
        switch (slot.kind) {
            case MeltSlot::Kind::Folder: {
                std::string why;
                if (!flatten && slot.clean && !target->MakeFolder(*slot.clean, why)) report.Fail(name, why);
                return;
            }
            case MeltSlot::Kind::NoName: report.Fail(name, "no name left to write", Outcome::Skipped); return;
            // Refused unread: never announced as being extracted.
            case MeltSlot::Kind::Unsupported:
                report.Fail(*slot.clean, "unsupported method " + slot.member->header.method + ", not extracted");
                return;
            case MeltSlot::Kind::AtTurn: melt_here(slot); return;
            case MeltSlot::Kind::Link: return;
            case MeltSlot::Kind::File: break;
        }
        if (threads == 0 || slot.question) {
            melt_here(slot);
            return;
        }
        if (!slot.created) {
            std::string why = slot.why;
            if (why.starts_with("exists, skipped (no terminal"))
                why = "exists, skipped (no terminal to ask; /m overwrites)";
            report.Fail(*slot.clean, why, why.find("exists") != std::string::npos ? Outcome::Skipped : Outcome::Io);
            return;
        }
        std::fprintf(report.progress, "Melting : %s\n", slot.clean->c_str());
        if (!slot.why.empty()) report.Fail(*slot.clean, slot.why);
    };

    InArchiveOrder(
        reader, chosen, threads, flight, fill, [](const MeltSlot& slot) { return slot.kind == MeltSlot::Kind::File; },
        melt, [&](const HeaderRead& m) { return "Melting : " + CleanMemberPath(MemberName(m), flatten).value_or(""); },
        at_turn);
    std::fflush(report.progress);
    if (chosen.empty() && !line.files.empty()) report.Fail(shown, "no member matches", Outcome::Skipped);
    archive->ReportDamage(report);
    return report.Status();
}

// ---------------------------------------------------------------- writing

// The new archive is written beside the old one under a hidden temporary
// name and renamed over it only when complete, so a failed run leaves the
// old archive as it was.
class NewArchive {
public:
    explicit NewArchive(const fs::path& archive) : file_(archive) {}
    bool ok() const { return file_.ok(); }
    int fd() const { return file_.fd(); }
    int error() const { return error_ != 0 ? error_ : file_.error(); }

    // Ends the archive and puts it in place, with the old archive's mode.
    bool Commit(lzh::ArchiveOutput& out) {
        const std::uint8_t end = lzh::kEndOfArchive;
        if (!out.Append(std::span(&end, 1))) {
            error_ = errno ? errno : EIO;
            return false;
        }
        return file_.Commit();
    }

private:
    ReplacementFile file_;
    int error_ = 0;  // of the archive's end
};

// A file's bytes, mapped (or nothing for an empty file): a regular file
// only, as large as it was when opened.
class MappedFile {
public:
    explicit MappedFile(const fs::path& path) {
        std::uint64_t size = 0;
        fd_ = OpenInputFile(path, size, error_);
        if (fd_ < 0) return;
        size_ = static_cast<std::size_t>(size);
        if (size_ > 0 && size_ <= kReadBelow) {
            // A small file is read: mapping and unmapping thousands of them
            // on several threads at once spent most of the time in the
            // kernel's locks and TLB flushes.
            copy_.resize(size_);
            std::size_t got = 0;
            while (got < size_) {
                const ssize_t n = ::read(fd_, copy_.data() + got, size_ - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    error_ = std::strerror(errno);
                    return;
                }
                if (n == 0) break;  // shorter than it was a moment ago
                got += static_cast<std::size_t>(n);
            }
            size_ = got;
            data_ = copy_.data();
        } else if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p == MAP_FAILED) {
                error_ = std::strerror(errno);
                return;
            }
            data_ = static_cast<const std::uint8_t*>(p);
            ::madvise(p, size_, MADV_SEQUENTIAL);
        }
        ok_ = true;
    }
    ~MappedFile() {
        if (data_ && copy_.empty()) ::munmap(const_cast<std::uint8_t*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    static constexpr std::size_t kReadBelow = 1u << 20;
    std::vector<std::uint8_t> copy_;
    int fd_ = -1;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
    std::string error_;
};

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

Outcome WriteCommand(const CommandLine& line, const DosWorld& dos, const fs::path& host, const std::string& shown) {
    Reporter report;
    const Command command = line.command;
    const bool deleting = command == Command::Delete;

    std::error_code ec;
    const bool exists = fs::exists(host, ec);
    std::optional<OpenedArchive> old = exists ? OpenedArchive::Open(host, shown, report) : std::nullopt;
    if (exists) {
        if (!old) return Outcome::NotArchive;
        if (!old->reader().damage().empty() || !old->reader().skipped().empty()) {
            // Rewriting would drop whatever lies after the damage, or the
            // damaged bytes before the first member.
            old->ReportDamage(report);
            std::fprintf(stderr, "%s: not changed\n", shown.c_str());
            return Outcome::Damaged;
        }
    } else if (deleting || command == Command::Freshen) {
        report.Fail(shown, "archive not found");
        return Outcome::NotArchive;
    }

    // What goes in: files for a, u, m, f; nothing new for d.
    std::vector<InputFile> inputs;
    if (!deleting) {
        std::vector<std::string> specs;
        for (const std::string& f : line.files) specs.push_back(line.folder + f);
        if (specs.empty()) specs.push_back(line.folder + "*.*");
        ExpandResult expanded = ExpandSpecs(specs, dos.session, dos.drives, line.switches.recurse);
        for (const std::string& failure : expanded.failures) report.Fail("LHarc", failure);
        for (const std::string& spec : expanded.unmatched) {
            if (std::none_of(expanded.failures.begin(), expanded.failures.end(),
                             [&](const std::string& f) { return f.starts_with(spec + ":"); })) {
                report.Fail(spec, "no such file", Outcome::Skipped);
            }
        }
        struct stat archive_st {};
        const bool have_archive = ::stat(host.c_str(), &archive_st) == 0;
        for (InputFile& f : expanded.files) {
            if (f.is_dir) continue;
            if (f.special) {
                report.Fail(f.host.string(), std::string(kNotRegularFile) + ", not added");
                continue;
            }
            struct stat st {};
            if (have_archive && ::stat(f.host.c_str(), &st) == 0 && st.st_dev == archive_st.st_dev &&
                st.st_ino == archive_st.st_ino) {
                continue;  // the archive itself
            }
            inputs.push_back(std::move(f));
        }
    }

    // Stored names, and which old member each one replaces.
    std::map<std::string, std::size_t> old_by_name;  // upper-cased CP437 path -> index
    std::vector<bool> drop;
    if (old) {
        drop.assign(old->reader().members().size(), false);
        for (std::size_t i = 0; i < old->reader().members().size(); ++i) {
            old_by_name.emplace(Upper(old->reader().members()[i].header.path), i);
        }
    }
    struct Planned {
        const InputFile* file;
        std::string stored;  // CP437
        std::optional<std::size_t> replaces;
    };
    std::vector<Planned> planned;
    std::set<std::string> taken;
    for (const InputFile& f : inputs) {
        std::string stored = StoredName(f, line.switches.keep_paths);
        const std::string key = Upper(stored);
        if (!taken.insert(key).second) {
            report.Fail(f.host.string(), "same name as an earlier file (" + dos::Cp437ToUtf8(stored) + "), not added");
            continue;
        }
        std::optional<std::size_t> replaces;
        if (auto it = old_by_name.find(key); it != old_by_name.end()) replaces = it->second;
        const bool compare_time =
            (command == Command::Update || command == Command::Freshen) && !line.switches.ignore_time;
        if (replaces && compare_time && f.dos_datetime <= old->reader().members()[*replaces].header.dos_datetime)
            continue;
        if (!replaces && command == Command::Freshen) continue;
        planned.push_back({&f, std::move(stored), replaces});
    }
    std::size_t deleted = 0;
    if (deleting) {
        if (line.files.empty()) {
            report.Fail(shown, "which members? (LHarc d archive files...)");
            return Outcome::NotArchive;
        }
        std::vector<std::string> names;
        for (const HeaderRead& m : old->reader().members()) names.push_back(MemberName(m));
        drop = MembersToDelete(names, line.files, [](const std::string& pattern, const std::string& name) {
            return Selection({pattern}).Takes(name);
        });
        deleted = static_cast<std::size_t>(std::count(drop.begin(), drop.end(), true));
        if (deleted == 0) {
            report.Fail(shown, "no member matches", Outcome::Skipped);
            return Outcome::Skipped;
        }
    }
    if (deleting && deleted == drop.size()) {
        // Nothing would be left: LHarc removes an archive it empties.
        for (const HeaderRead& m : old->reader().members()) report.Say("Deleting: %s\n", MemberName(m));
        if (::unlink(host.c_str()) != 0)
            report.Fail(shown, std::strerror(errno));
        else
            report.Say("%s: no members left, archive deleted\n", shown);
        return report.Status();
    }
    if (!deleting && planned.empty()) {
        if (report.worst == Outcome::Done) report.Say("%s: nothing to add\n", shown);
        return report.Status();
    }

    NewArchive fresh(host);
    if (!fresh.ok()) {
        report.Fail(shown, std::string("cannot write: ") + std::strerror(fresh.error()), Outcome::Io);
        return Outcome::Io;
    }
    lzh::FileOutput out(fresh.fd());
    auto output_failed = [&] {
        report.Fail(shown, std::string("cannot write: ") + std::strerror(out.error() ? out.error() : EIO), Outcome::Io);
        std::fprintf(stderr, "%s: not changed\n", shown.c_str());
        return Outcome::Io;
    };

    // The order of the new archive: old members in their order, replaced
    // ones in their place, new files after.
    struct Step {
        std::optional<std::size_t> copy;  // an old member, copied as it is
        const Planned* pack = nullptr;
    };
    std::vector<Step> steps;
    if (old) {
        std::map<std::size_t, const Planned*> replacement;
        for (const Planned& p : planned) {
            if (p.replaces) replacement[*p.replaces] = &p;
        }
        for (std::size_t i = 0; i < old->reader().members().size(); ++i) {
            if (drop[i]) {
                report.Say("Deleting: %s\n", MemberName(old->reader().members()[i]));
            } else if (auto it = replacement.find(i); it != replacement.end()) {
                steps.push_back({std::nullopt, it->second});
            } else {
                steps.push_back({i, nullptr});
            }
        }
    }
    for (const Planned& p : planned) {
        if (!p.replaces) steps.push_back({std::nullopt, &p});
    }

    // Members are packed on a few threads into memory, ahead of their turn,
    // and written in order; a large file is packed at its turn straight into
    // the archive so memory stays bounded.
    struct Packed {
        lzh::PackResult result;
        lzh::MemoryOutput bytes;
        std::string error;
    };
    auto pack_into = [](const Planned& p, lzh::ArchiveOutput& into, Packed& packed,
                        const lzh::Lh5Options& options = {}) {
        MappedFile file(p.file->host);
        if (!file.ok()) {
            packed.error = file.error();
            return;
        }
        lzh::MemberHeader meta;
        meta.path = p.stored;
        meta.dos_datetime = p.file->dos_datetime;
        meta.attributes = p.file->dos_attributes;
        packed.result = lzh::PackMember(file.bytes(), meta, into, options);
        if (!packed.result.ok) packed.error = "too large for an LZH archive";
    };
    constexpr std::uint64_t kPackInMemoryBelow = 32u << 20;
    // A fixed set of workers packs the small members in order, at most a
    // window ahead of the writer (by count and by bytes), so memory stays
    // bounded and no thread is started per member. A job too small to be
    // worth a thread is packed at its turn.
    constexpr std::uint64_t kAheadBytes = 64u << 20;
    constexpr std::uint64_t kBytesPerThread = 256u << 10;
    std::vector<std::size_t> in_memory;  // indexes into steps, ascending
    std::vector<std::uint64_t> bytes_before{0};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].pack && steps[i].pack->file->size < kPackInMemoryBelow) {
            in_memory.push_back(i);
            bytes_before.push_back(bytes_before.back() + steps[i].pack->file->size);
        }
    }
    const std::uint64_t total_bytes = bytes_before.back();
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    threads =
        static_cast<unsigned>(std::min<std::uint64_t>({threads, in_memory.size(), total_bytes / kBytesPerThread + 1}));
    if (threads < 2) threads = 0;
    const std::size_t window = 64 * std::max(1u, threads);
    auto may_start = [&](std::size_t job, std::size_t first_waiting) {
        return job == first_waiting ||
               (job < first_waiting + window && bytes_before[job + 1] - bytes_before[first_waiting] <= kAheadBytes);
    };

    // Workers take jobs by a counter and hand each over by a flag of its
    // own, with no lock between them: a lock that nine threads took twice
    // a member queued them behind each other at random, and a run took
    // from one to three times as long as the last. A worker waits only when
    // its job lies past the window; the writer, for the job it needs next.
    struct Pool {
        std::vector<std::unique_ptr<Packed>> packed;
        std::unique_ptr<std::atomic<int>[]> done;
        std::atomic<std::size_t> next{0}, taken{0};
        // Counts the writer's steps (and the stop), for workers to wait on.
        std::atomic<int> progress{0};
        std::atomic<bool> stopping{false};
        std::vector<std::thread> workers;
        ~Pool() {
            stopping.store(true);
            progress.fetch_add(1);
            progress.notify_all();
            for (auto& worker : workers) worker.join();
        }
    } pool;
    pool.packed.resize(in_memory.size());
    pool.done = std::make_unique<std::atomic<int>[]>(in_memory.size());
    for (unsigned t = 0; t < threads; ++t) {
        pool.workers.emplace_back([&] {
            for (;;) {
                const std::size_t job = pool.next.fetch_add(1);
                if (job >= in_memory.size()) return;
                for (;;) {
                    const int seen = pool.progress.load();
                    if (pool.stopping.load()) return;
                    if (may_start(job, pool.taken.load())) break;
                    pool.progress.wait(seen);
                }
                auto packed = std::make_unique<Packed>();
                pack_into(*steps[in_memory[job]].pack, packed->bytes, *packed);
                pool.packed[job] = std::move(packed);
                pool.done[job].store(1, std::memory_order_release);
                pool.done[job].notify_one();
            }
        });
    }
    std::size_t next_job = 0;  // into in_memory: the next one the writer takes
    // Workers held back by the window look again once a quarter of it is
    // free, and whenever the writer is about to wait; waking them at every
    // member kept eight threads waking in turn.
    std::size_t last_wake = 0;
    auto wake_workers = [&] {
        last_wake = next_job;
        pool.progress.fetch_add(1);
        pool.progress.notify_all();
    };
    // The member packed ahead for step i, waited for; nothing when step i is
    // packed at its turn.
    auto take_packed = [&](std::size_t i) -> std::unique_ptr<Packed> {
        if (threads == 0 || next_job == in_memory.size() || in_memory[next_job] != i) return nullptr;
        if (pool.done[next_job].load(std::memory_order_acquire) == 0) {
            wake_workers();
            pool.done[next_job].wait(0, std::memory_order_acquire);
        }
        std::unique_ptr<Packed> packed = std::move(pool.packed[next_job]);
        pool.taken.store(++next_job);
        if (next_job - last_wake >= window / 4 || bytes_before[next_job] - bytes_before[last_wake] >= kAheadBytes / 4) {
            wake_workers();
        }
        return packed;
    };

    std::vector<const InputFile*> archived;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.copy) {
            const HeaderRead& m = old->reader().members()[*step.copy];
            const bool copied = old->reader().CopyBytes(m.header_offset, m.next_offset - m.header_offset,
                                                        [&](std::span<const std::uint8_t> b) { return out.Append(b); });
            if (!copied) return output_failed();
            continue;
        }
        const Planned& p = *step.pack;
        report.Say("Freezing: %s", dos::Cp437ToUtf8(p.stored));
        const std::uint64_t member_at = out.Size();
        std::unique_ptr<Packed> packed = take_packed(i);
        if (packed) {
            if (packed->error.empty() && !out.Append(packed->bytes.bytes)) return output_failed();
        } else {
            // A large file, packed now: its counter follows its name.
            packed = std::make_unique<Packed>();
            MemberProgress counter(p.file->size, MemberProgress::Place::AfterLine,
                                   "Freezing: " + dos::Cp437ToUtf8(p.stored));
            lzh::Lh5Options options;
            if (report.progress == stdout) options.progress = [&](std::uint64_t done) { counter.Update(done); };
            pack_into(p, out, *packed, options);
            counter.Clear();
            if (out.error() != 0) return output_failed();
        }
        if (!packed->error.empty()) {
            report.Say("\n", "");
            report.Fail(p.file->host.string(), packed->error + ", not added");
            // Nothing of it stays; a member it was to replace stays as it was.
            if (!out.Truncate(member_at)) return output_failed();
            if (p.replaces) {
                const HeaderRead& m = old->reader().members()[*p.replaces];
                const bool copied =
                    old->reader().CopyBytes(m.header_offset, m.next_offset - m.header_offset,
                                            [&](std::span<const std::uint8_t> b) { return out.Append(b); });
                if (!copied) return output_failed();
            }
            continue;
        }
        const lzh::MemberHeader& h = packed->result.header;
        const double ratio = h.original_size == 0
                                 ? 100.0
                                 : 100.0 * static_cast<double>(h.packed_size) / static_cast<double>(h.original_size);
        // Flushed with the next member's name, not here.
        std::fprintf(report.progress, "  %s %5.1f%%\n", h.method.c_str(), ratio);
        report.line_open = false;
        archived.push_back(p.file);
    }
    // Nothing went in and nothing came out: no archive is made, and an
    // old one stays as it was.
    if (archived.empty() && deleted == 0) {
        report.Fail(shown, exists ? "nothing added, not changed" : "nothing added, no archive made");
        return Outcome::Damaged;
    }
    if (!fresh.Commit(out)) {
        report.Fail(shown, std::string("cannot write: ") + std::strerror(fresh.error()), Outcome::Io);
        std::fprintf(stderr, "%s: not changed\n", shown.c_str());
        return Outcome::Io;
    }

    if (command == Command::Move) {
        for (const InputFile* f : archived) {
            if (::unlink(f->host.c_str()) != 0) report.Fail(f->host.string(), std::strerror(errno));
        }
    }
    return report.Status();
}

}  // namespace

int Run(const Args& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "/?")) return ShowHelp(kUsage);
    if (args.empty()) return UsageError("LHarc", "", kUsage);
    std::string error;
    const auto line = ParseCommandLine(args, error);
    if (!line) return UsageError("LHarc", error, kUsage);
    try {
        DosWorld dos = OpenDosWorld();
        const dos::ResolvedPath archive = dos::Resolve(line->archive, dos.session, dos.drives);
        const std::string shown = archive.dos;
        switch (line->command) {
            case Command::List:
            case Command::Verbose: return ExitStatus(ListCommand(*line, archive.host, shown));
            case Command::Test: return ExitStatus(TestCommand(*line, archive.host, shown));
            case Command::Print: return ExitStatus(PrintCommand(*line, archive.host, shown));
            case Command::Extract:
            case Command::ExtractPaths: {
                fs::path target = line->folder.empty() ? dos::Resolve(".", dos.session, dos.drives).host
                                                       : dos::Resolve(line->folder, dos.session, dos.drives).host;
                // The path listing (v) first, where the front end's convert asks for it.
                ListMembersFirst([&] {
                    CommandLine listing = *line;
                    listing.command = Command::Verbose;
                    ListCommand(listing, archive.host, shown);
                });
                return ExitStatus(ExtractCommand(*line, archive.host, shown, target));
            }
            default: return ExitStatus(WriteCommand(*line, dos, archive.host, shown));
        }
    } catch (const dos::Failure& failure) {
        std::fprintf(stderr, "LHarc: %s\n", failure.what());
        return ExitStatus(Outcome::NotArchive);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "LHarc: %s\n", e.what());
        return ExitStatus(Outcome::NotArchive);
    }
}

}  // namespace lharc

int RunLharc(const Args& args) { return lharc::Run(args); }

}  // namespace zkarc
