/*
 * Carries out the work pkzip and pkunzip have in common on either side of opening an archive. On
 * the way in, the password switch is taken out of the arguments first, then the remaining ones are
 * split into switch letters and words, and the archive's DOS name is resolved to a host path. A
 * Selection built from member patterns then filters the names the listing prints. Password
 * prompting shares file-level terminal state with a signal handler, so it serves one prompt at a
 * time.
 */
#include "dos/archivers/personalities/zip/zip_shared.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dos/archivers/common/dos_time.h"
#include "dos/archivers/common/inputs.h"
#include "dos/drives/alias.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/wildcard.h"

namespace zkarc::zipcli {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// '*' any run of characters, '?' any one character.
bool Glob(std::string_view pattern, std::string_view name) {
    // Matches greedily with one point of return: `star` is the last '*' seen and `resume` the
    // place in the name where its run currently ends. Earlier stars need no retry, so there is no
    // recursion.
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first takes nothing; matching goes on with the pattern character after it.
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            // On a mismatch the last star takes one character more and the rest is tried again.
            // "*ab" on "aab": 'a' matches, 'b' fails against the second 'a', so the star takes the
            // first 'a' and "ab" then matches.
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up here, so only trailing stars, which can match nothing, may be left in
    // the pattern.
    return p == pattern.size();
}

// The terminal as it was before echo went off, for a run ended by a
// signal while the password was being typed.
int tty_fd = -1;
termios tty_saved{};
// Atomic because the signal handler reads it while ReadHidden may be changing it.
std::atomic<bool> tty_changed{false};

// Puts the terminal back, then raises the same signal with its default action, so that the parent
// process sees a run ended by that signal and not an ordinary exit.
void RestoreTerminalAndDie(int signal_number) {
    if (tty_changed.load()) ::tcsetattr(tty_fd, TCSANOW, &tty_saved);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Needs tty_fd open and tty_saved filled in, both done by AskPassword. An empty line gives an
// empty string; end of input or a read error gives nothing, even if some characters had arrived.
std::optional<std::string> ReadHidden(const char* prompt) {
    (void)!::write(tty_fd, prompt, std::strlen(prompt));
    termios quiet = tty_saved;
    // ECHONL has to go as well, since in canonical mode it echoes the newline even with ECHO off.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    quiet.c_lflag |= ICANON;
    // Set before the change, not after: a signal between the two then merely restores settings
    // that are still in force.
    tty_changed.store(true);
    ::tcsetattr(tty_fd, TCSAFLUSH, &quiet);
    std::string line;
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(tty_fd, &c, 1);
        // An interrupted read is no end of input; the loop simply reads again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        if (c == '\n' || c == '\r') break;
        line.push_back(c);
    }
    ::tcsetattr(tty_fd, TCSAFLUSH, &tty_saved);
    // Cleared only once the saved settings are back, so a signal just before this still restores
    // them.
    tty_changed.store(false);
    (void)!::write(tty_fd, "\n", 1);
    if (ended) return std::nullopt;
    return line;
}

}  // namespace

PasswordSwitch TakePasswordSwitch(std::vector<std::string>& args) {
    PasswordSwitch result;
    std::vector<std::string> rest;
    for (auto& arg : args) {
        // Only a switch that begins with s counts: "-sAbc" gives the password "Abc" with its case
        // kept, while "-rs" stays for ParseOptions. With several, the last one wins, and a bare
        // "-s" last drops an earlier password.
        if (arg.size() >= 2 && arg[0] == '-' && (arg[1] == 's' || arg[1] == 'S')) {
            result.given = true;
            result.password = arg.size() > 2 ? std::optional<std::string>(arg.substr(2)) : std::nullopt;
        } else {
            rest.push_back(std::move(arg));
        }
    }
    args = std::move(rest);
    return result;
}

std::optional<std::string> AskPassword(bool confirm, std::string& why) {
    // /dev/tty is the controlling terminal itself, so the prompt works while standard input or
    // output is redirected.
    tty_fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty_fd < 0 || ::tcgetattr(tty_fd, &tty_saved) != 0) {
        if (tty_fd >= 0) ::close(tty_fd);
        tty_fd = -1;
        why = "no terminal to ask the password on: give it as -s<password>";
        return std::nullopt;
    }
    struct sigaction action {
    }, previous[3];
    action.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    // Installed only after tty_saved is filled, since the handler writes those settings back. The
    // earlier actions are kept for restoring below.
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &action, &previous[i]);
    std::optional<std::string> password = ReadHidden("Password: ");
    if (password && confirm) {
        std::optional<std::string> again = ReadHidden("Password again: ");
        if (!again || *again != *password) {
            why = again ? "the two passwords differ" : "no password given";
            password.reset();
        }
    } else if (!password) {
        why = "no password given";
    }
    // The caller's handlers return before the descriptor is closed, so RestoreTerminalAndDie
    // cannot run on a closed one.
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &previous[i], nullptr);
    ::close(tty_fd);
    tty_fd = -1;
    return password;
}

Options ParseOptions(const std::vector<std::string>& args, const std::string& known, std::string& unknown) {
    Options options;
    for (const auto& arg : args) {
        if (arg.size() > 1 && arg[0] == '-') {
            for (char c : arg.substr(1)) {
                char letter = Lower(c);
                // `known` must hold lower case letters, as the comparison is made after folding.
                // An unknown letter is still added to the options; the caller learns of it through
                // `unknown`.
                if (known.find(letter) == std::string::npos && unknown.empty()) unknown = arg;
                options.letters.push_back(letter);
            }
        } else {
            options.words.push_back(arg);
        }
    }
    return options;
}

std::string ArchiveHostPath(const std::string& dos_name, const dos::Session& session, const dos::DriveMap& drives,
                            bool& exists) {
    dos::ResolvedPath path = dos::Resolve(dos_name, session, drives);
    exists = path.exists;
    std::string last =
        dos::ParsePath(dos_name).components.empty() ? std::string() : dos::ParsePath(dos_name).components.back();
    // Only the last component is looked at, so a dot in a directory name does not count as an
    // extension. "OUT.DIR\FOO" becomes "OUT.DIR\FOO.ZIP" if it does not exist as typed.
    if (!exists && !last.empty() && last.find('.') == std::string::npos) {
        dos::ResolvedPath with_zip = dos::Resolve(dos_name + ".ZIP", session, drives);
        // A new archive gets the extension too.
        exists = with_zip.exists;
        return with_zip.host.string();
    }
    return path.host.string();
}

bool MemberMatches(const std::string& pattern, const std::string& name) {
    if (Glob(pattern, name)) return true;
    // DOS: "*.*" and "FOO.*" also take names without an extension.
    if (pattern.size() >= 2 && pattern.ends_with(".*") && name.find('.') == std::string::npos &&
        Glob(pattern.substr(0, pattern.size() - 2), name)) {
        return true;
    }
    return dos::IsValid83(name) && dos::WildcardMatch(pattern, name);
}

namespace {
std::string FoldedName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = Lower(c);
    return folded;
}
}  // namespace

Selection::Selection(const std::vector<std::string>& patterns) : all_(patterns.empty()) {
    for (const auto& pattern : patterns) {
        // A pattern typed with DOS separators still names a member path.
        std::string unix_pattern = pattern;
        for (char& c : unix_pattern) {
            if (c == '\\') c = '/';
        }
        if (unix_pattern.find_first_of("*?") != std::string::npos) {
            wildcards_.push_back(std::move(unix_pattern));
            continue;
        }
        // Without wildcards MemberMatches is equality without regard to
        // case, or for an 8.3 name the DOS comparison of FCB names.
        fcb_keys_.insert(dos::FcbKey(unix_pattern));
        folded_.insert(FoldedName(unix_pattern));
    }
}

bool Selection::TakesPart(const std::string& part) const {
    if (!folded_.empty()) {
        if (folded_.count(FoldedName(part)) != 0) return true;
        if (dos::IsValid83(part) && fcb_keys_.count(dos::FcbKey(part)) != 0) return true;
    }
    for (const auto& pattern : wildcards_) {
        if (MemberMatches(pattern, part)) return true;
    }
    return false;
}

bool Selection::Takes(std::string_view text) const {
    if (all_) return true;
    const std::string name(text);
    // The search starts before the last character, so the slash that ends a directory member is
    // not taken for a separator: "A/SUB/" gives "SUB/", not an empty part.
    std::size_t slash = name.find_last_of('/', name.size() > 1 ? name.size() - 2 : 0);
    if (TakesPart(name)) return true;
    return slash != std::string::npos && TakesPart(name.substr(slash + 1));
}

// PKZIP's ratio is what the compression saved, in per cent of the length.
static unsigned Ratio(std::uint64_t length, std::uint64_t size) {
    // Also keeps the subtraction below from wrapping around when a member grew, and avoids
    // dividing by zero for an empty one.
    if (length == 0 || size >= length) return 0;
    // Adding half the length rounds to the nearest per cent: length 200 and size 67 give (6700 +
    // 100) / 200 = 34, so 66 is saved.
    return static_cast<unsigned>(100 - (size * 100 + length / 2) / length);
}

void PrintComment(const zip::Archive& archive) {
    if (archive.comment().empty()) return;
    std::printf("\n");
    // Written by length, not as a string, so zero bytes and per cent signs in the comment come out
    // as they are.
    std::fwrite(archive.comment().data(), 1, archive.comment().size(), stdout);
}

std::size_t PrintListing(const zip::Archive& archive, const Selection& selection) {
    const char* const kRow = "%8s  %-8s %8s  %5s  %-8s  %-5s  %-8s  %s\n";
    std::printf("\n");
    std::printf(kRow, "Length", "Method", "Size", "Ratio", "Date", "Time", "CRC-32", "Name");
    std::printf(kRow, "------", "------", "----", "-----", "----", "----", "------", "----");
    std::uint64_t total_length = 0, total_size = 0;
    std::size_t count = 0;
    for (const auto& member : archive.members()) {
        if (!selection.Takes(member.name)) continue;
        const DosFields when = UnpackDosDateTime(member.dos_datetime);
        char date_text[16], time_text[8], crc_text[12];
        std::snprintf(date_text, sizeof date_text, "%02u-%02u-%02u", when.month, when.day, when.year % 100);
        std::snprintf(time_text, sizeof time_text, "%02u:%02u", when.hour, when.minute);
        std::snprintf(crc_text, sizeof crc_text, "%08x", member.crc);
        std::printf(kRow, std::to_string(member.size).c_str(), zip::MethodName(member.method).c_str(),
                    std::to_string(member.compressed_size).c_str(),
                    (std::to_string(Ratio(member.size, member.compressed_size)) + "%").c_str(), date_text, time_text,
                    crc_text, member.name.c_str());
        total_length += member.size;
        total_size += member.compressed_size;
        ++count;
    }
    std::printf(kRow, "--------", "", "--------", "-----", "", "", "", "-------");
    // The ratio is worked out from the two sums, so large members weigh more than in an average of
    // the rows. The member count stands in the name column.
    std::printf(kRow, std::to_string(total_length).c_str(), "", std::to_string(total_size).c_str(),
                (std::to_string(Ratio(total_length, total_size)) + "%").c_str(), "", "", "",
                std::to_string(count).c_str());
    return count;
}

}  // namespace zkarc::zipcli
