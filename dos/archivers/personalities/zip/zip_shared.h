#pragma once
// What pkzip and pkunzip share: the archive argument, member selection by
// name or wildcard, and the listing (-v).
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dos/drives/archiver_status.h"
#include "dos/archivers/formats/zip/zip_archive.h"

namespace dos {
class Session;
class DriveMap;
}  // namespace dos

namespace zkarc::zipcli {

// Exit statuses: the table all six archivers share.

struct Options {
    std::string letters;                  // every switch letter given, lower case
    std::vector<std::string> words;       // the other arguments, in order
    std::optional<std::string> password;  // from -s; never shown or written anywhere
    const std::string* Password() const { return password ? &*password : nullptr; }
    bool Has(char letter) const { return letters.find(letter) != std::string::npos; }
};
// "-rp" and "-r -p" alike; a lone "-" is a word. The first argument with
// an unknown letter is returned in `unknown`, as typed.
Options ParseOptions(const std::vector<std::string>& args, const std::string& known, std::string& unknown);

// -s<password>, or -s alone (ask for it), taken out of the arguments before
// the other switches are parsed: a password's letters are no switches.
struct PasswordSwitch {
    bool given = false;
    std::optional<std::string> password;  // none: ask on the terminal
};
PasswordSwitch TakePasswordSwitch(std::vector<std::string>& args);

// Reads a password from the terminal (not standard input) without echo.
// `confirm`: asked twice, and nothing unless both agree. Nothing without a
// terminal or when input ends.
std::optional<std::string> AskPassword(bool confirm, std::string& why);

// The archive named on the command line, on the host. A name without an
// extension gets ".ZIP" when the name as given does not exist, as the DOS
// programs did.
std::string ArchiveHostPath(const std::string& dos_name, const dos::Session& session, const dos::DriveMap& drives,
                            bool& exists);

// DOS wildcard matching for member names of any length, without regard to
// case; "*.*" matches every name, a dot or not.
bool MemberMatches(const std::string& pattern, const std::string& name);

// The members a command line names: every member when there are no
// patterns, otherwise those a pattern matches by name or last component.
// Names without wildcards are looked up in sets, so thousands of them cost
// no more per member than one; only the wildcard patterns are tried in turn.
class Selection {
public:
    explicit Selection(const std::vector<std::string>& patterns);
    bool Takes(std::string_view name) const;

private:
    bool TakesPart(const std::string& part) const;
    bool all_;
    std::vector<std::string> wildcards_;        // DOS separators made '/'
    std::unordered_set<std::string> folded_;    // exact names, lower case
    std::unordered_set<std::string> fcb_keys_;  // the same as FCB names
};

// The archive comment, set off by a blank line; nothing when there is none.
void PrintComment(const zip::Archive& archive);

// The PKUNZIP -v listing of the selected members; returns how many there were.
std::size_t PrintListing(const zip::Archive& archive, const Selection& selection);

}  // namespace zkarc::zipcli
