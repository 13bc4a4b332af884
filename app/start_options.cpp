/*
 * Reads the command line in two stages. The words are first sorted into an action and at most two
 * folders, without touching the disk. Each folder can then be turned into an upper-case DOS path,
 * which does need a session and the drive map. Neither stage prints anything: a refused command
 * line carries its complaint in the result, and a refused folder gives an empty optional with the
 * reason in `why`.
 */
#include "app/start_options.h"

#include <filesystem>
#include <system_error>

#include "dos/drives/ascii.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/drive_map.h"
#include "dos/drives/failure.h"
#include "settings/settings.h"

namespace app {

const char* const kZelkorShortUsage =
    "Usage: zelkor [SOURCE [TARGET]]\n"
    "       zelkor --help | --version\n";

const char* const kZelkorUsage =
    "Usage: zelkor [SOURCE [TARGET]]\n"
    "       zelkor --help | --version\n"
    "\n"
    "A two-pane front end for the DOS archivers pkzip, pkunzip, LHarc, pkpak,\n"
    "pkunpak and pak, in the terminal.\n"
    "\n"
    "SOURCE and TARGET are the folders the two panes show for this run (F2\n"
    "saves paths for good). Each is a DOS path such as D:\\DATA or a Linux\n"
    "path, which is shown on the drive whose root holds it.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and the libraries, and exit\n"
    "\n"
    "Drives are the links in $XDG_CONFIG_HOME/zelkor/drives/; see zelkor(1).\n";

// The literals around each macro join at compile time, so the macros must be string literals
// themselves; the leading std::string is what makes `+` possible.
std::string VersionText() {
    return std::string("zelkor " ZK_VERSION "\n") + "libzip " ZK_LIBZIP_VERSION ", liblhasa " ZK_LHASA_VERSION
                                                    ", libvterm " ZK_VTERM_VERSION "\n";
}

StartOptions ParseStartOptions(const std::vector<std::string>& args) {
    StartOptions options;
    std::vector<std::string> folders;
    bool only_folders = false;
    for (const std::string& arg : args) {
        // Only the first "--" is swallowed. After it every word is a folder, so "-- -h" names a
        // folder "-h".
        if (!only_folders && arg == "--") {
            only_folders = true;
        } else if (!only_folders && (arg == "-h" || arg == "--help")) {
            // Returning at once means the first deciding option wins: "--help --bogus" shows the
            // help, while "--bogus --help" is refused.
            options.action = StartOptions::Action::Help;
            return options;
        } else if (!only_folders && (arg == "-V" || arg == "--version")) {
            options.action = StartOptions::Action::Version;
            return options;
        } else if (!only_folders && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" has size 1, so it misses this branch and counts as a folder.
            options.action = StartOptions::Action::Refuse;
            options.complaint = "unknown option " + arg;
            return options;
        } else {
            folders.push_back(arg);
        }
    }
    // Counted after the loop, so "a b c --help" still gives the help.
    if (folders.size() > 2) {
        options.action = StartOptions::Action::Refuse;
        options.complaint = "too many folders: " + folders[2];
        return options;
    }
    if (!folders.empty()) options.source = folders[0];
    if (folders.size() > 1) options.target = folders[1];
    return options;
}

namespace {

// "D:\DATA", "d:", "\DATA" and "DATA\SUB" are DOS paths; everything else
// ("/tmp/x", "old", ".") is a Linux path, as a shell user types it.
bool IsDosPath(const std::string& typed) {
    // The size test must come first, since typed[1] is read next. "d:" passes, "1:" does not.
    const bool has_drive = typed.size() >= 2 && typed[1] == ':' &&
                           ((typed[0] >= 'A' && typed[0] <= 'Z') || (typed[0] >= 'a' && typed[0] <= 'z'));
    return has_drive || typed.find('\\') != std::string::npos;
}

}  // namespace

std::optional<std::string> StartFolder(const std::string& typed, const dos::Session& session,
                                       const dos::DriveMap& drives, std::string& why) {
    namespace fs = std::filesystem;
    std::string dos_path;
    if (IsDosPath(typed)) {
        try {
            const dos::ResolvedPath resolved = dos::Resolve(typed, session, drives);
            std::error_code ec;
            // With an error code, is_directory answers false instead of throwing, so a folder that
            // cannot be examined is reported as missing.
            if (!resolved.exists || !fs::is_directory(resolved.host, ec)) {
                why = "no such folder";
                return std::nullopt;
            }
            dos_path = resolved.dos;
        } catch (const dos::Failure& failure) {
            // Two codes get a plain wording; the others pass on the failure's own text.
            why = failure.code() == dos::FailureCode::DiskNotReady        ? "the drive is not ready"
                  : failure.code() == dos::FailureCode::DeviceUnavailable ? "no such drive"
                                                                          : failure.what();
            return std::nullopt;
        }
    } else {
        std::error_code ec;
        if (typed.empty() || !fs::is_directory(typed, ec)) {
            why = "no such folder";
            return std::nullopt;
        }
        // A relative word such as "old" is completed from the current folder before the map is
        // asked.
        const std::optional<std::string> mapped = drives.DosPathOf(fs::absolute(typed, ec));
        if (!mapped) {
            why = "no drive holds it (a drive is a link in " + drives.folder().string() +
                  "; a folder whose name begins with a dot has no DOS name)";
            return std::nullopt;
        }
        dos_path = *mapped;
    }
    // Both branches meet here, so typed and mapped paths get the same casing and limit. A path of
    // exactly kFieldLength characters still fits.
    dos_path = dos::AsciiUpper(dos_path);
    if (dos_path.size() > settings::kFieldLength) {
        why = "its DOS path " + dos_path + " is longer than " + std::to_string(settings::kFieldLength) + " characters";
        return std::nullopt;
    }
    return dos_path;
}

}  // namespace app
