// The internal commands, one table from name to handler.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <system_error>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dos/command/builtins_internal.h"
#include "dos/command/name_match.h"
#include "dos/command/tty_input.h"
#include "dos/drives/alias.h"
#include "dos/drives/ascii.h"
#include "dos/drives/cp437.h"
#include "dos/drives/dos_path.h"
#include "dos/drives/owned_temp.h"
#include "dos/drives/screen_text.h"

extern char** environ;

namespace command {

void Say(Io& io, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), io.out);
    std::fputc('\n', io.out);
}

void Say(Io& io, Message message, std::string_view tail) {
    std::string text(Text(message));
    text += tail;
    Say(io, text);
}

namespace {

std::string DriveAndDir(const dos::Session& session, char letter) {
    return std::string{letter, ':'} + session.current_dir(letter);
}

// The words of a command that takes exactly `count` parameters; says what is
// wrong and returns false otherwise.
bool TakeWords(Io& io, const CommandLine& command, std::size_t count, std::vector<std::string>& words) {
    words = SplitWords(command.rest);
    if (words.size() < count) {
        Say(io, Message::RequiredParameterMissing);
        return false;
    }
    if (words.size() > count) {
        Say(io, Message::TooManyParameters, words[count]);
        return false;
    }
    return true;
}

// The text after the command word: "echo hello" and "echo.hello" both say
// "hello"; "echo." says an empty line.
std::string_view ArgumentText(const CommandLine& command) {
    std::string_view rest = command.rest;
    if (!rest.empty() && (IsBlank(rest[0]) || rest[0] == '.')) rest.remove_prefix(1);
    return rest;
}

std::vector<dos::FolderEntry> PickFiles(const dos::ResolvedPattern& where) {
    std::vector<dos::FolderEntry> files;
    for (dos::FolderEntry& entry : dos::ListFolder(where.folder.host)) {
        if (!entry.is_dir) files.push_back(std::move(entry));
    }
    return PickEntries(where.pattern, std::move(files));
}

bool AnswerIsYes(Shell& shell, Io& io, std::string_view question) {
    std::fflush(io.out);
    // On the terminal the answer is an edited line like any other: seen as
    // it is typed, and taken from what was typed ahead.
    if (isatty(fileno(io.in)) && isatty(fileno(io.out))) {
        std::optional<std::string> line = ReadAnswer(fileno(io.in), fileno(io.out), question, shell.typeahead());
        std::string_view text = line ? Trim(*line) : std::string_view();
        return !text.empty() && (text[0] == 'y' || text[0] == 'Y');
    }
    std::fwrite(question.data(), 1, question.size(), io.out);
    std::fflush(io.out);
    char answer[64];
    if (!std::fgets(answer, sizeof answer, io.in)) return false;
    std::string_view text = Trim(answer);
    return !text.empty() && (text[0] == 'y' || text[0] == 'Y');
}

int Cd(Shell& shell, Io& io, const CommandLine& command) {
    std::vector<std::string> words = SplitWords(command.rest);
    dos::Session& session = shell.session();
    if (words.empty()) {
        Say(io, DriveAndDir(session, session.current_drive()));
        return 0;
    }
    if (words.size() > 1) {
        Say(io, Message::TooManyParameters, words[1]);
        return 1;
    }
    if (IsDriveWord(words[0])) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0][0])));
        if (!shell.drives().Exists(letter)) {
            Say(io, Message::InvalidDrive);
            return 1;
        }
        Say(io, DriveAndDir(session, letter));
        return 0;
    }
    shell.files().ChangeDirectory(words[0]);
    shell.SaveSession();
    return 0;
}

int Md(Shell& shell, Io& io, const CommandLine& command) {
    std::vector<std::string> words;
    if (!TakeWords(io, command, 1, words)) return 1;
    shell.files().MakeDirectory(words[0]);
    return 0;
}

int Rd(Shell& shell, Io& io, const CommandLine& command) {
    std::vector<std::string> words;
    if (!TakeWords(io, command, 1, words)) return 1;
    // The current directory of its drive stays, or the prompt and every
    // relative name would point at nothing.
    dos::ResolvedPath folder = dos::Resolve(words[0], shell.session(), shell.drives());
    if (folder.dos == DriveAndDir(shell.session(), folder.drive)) {
        Say(io, Message::RemoveCurrentDirectory, words[0]);
        return 1;
    }
    shell.files().RemoveDirectory(words[0]);
    return 0;
}

int Del(Shell& shell, Io& io, const CommandLine& command) {
    std::vector<std::string> words;
    if (!TakeWords(io, command, 1, words)) return 1;
    dos::ResolvedPattern where = dos::ResolvePattern(words[0], shell.session(), shell.drives());
    if (PatternTakesAll(where.pattern)) {
        if (!AnswerIsYes(shell, io, Text(Message::DeleteAllQuestion))) return 0;
    }
    std::vector<dos::FolderEntry> picked = PickFiles(where);
    if (picked.empty()) {
        Say(io, Message::FileNotFound);
        return 1;
    }
    int status = 0;
    for (const dos::FolderEntry& entry : picked) {
        std::error_code error;
        if (!std::filesystem::remove(where.folder.host / entry.host_name, error) && error) {
            Say(io, FailureText(dos::FailureFromErrno(error.value())));
            status = 1;
        }
    }
    return status;
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// Writes the sources, one after another, into a new file beside `target`
// and only then puts it in place: a failure half-way (disk full) leaves the
// old target untouched, and a target that is also a source is read whole
// before it is replaced. `swept` holds the folders this command has cleared
// of a killed copy's leftovers: each is swept once, not once a file.
void CopyInto(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& target,
              std::unordered_set<std::string>& swept) {
    const std::string folder = target.parent_path().string();
    if (swept.insert(folder).second) dos::SweepOwnedTemps(folder);
    std::string temp;
    int out = dos::CreateOwnedTemp(folder, target.filename().string(), temp);
    if (out < 0) dos::ThrowErrno(errno, "copy to " + target.string());
    auto fail = [&](int error_number, const std::string& what) {
        close(out);
        unlink(temp.c_str());
        dos::ThrowErrno(error_number, what);
    };
    for (const std::filesystem::path& source : sources) {
        int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) fail(errno, "open " + source.string());
        char buffer[1 << 16];
        while (true) {
            ssize_t got = read(in, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                int error_number = errno;
                close(in);
                fail(error_number, "read " + source.string());
            }
            if (got == 0) break;
            for (ssize_t done = 0; done < got;) {
                ssize_t written = write(out, buffer + done, static_cast<std::size_t>(got - done));
                if (written < 0 && errno == EINTR) continue;
                if (written < 0) {
                    int error_number = errno;
                    close(in);
                    fail(error_number, "write " + target.string());
                }
                done += written;
            }
        }
        close(in);
    }
    // DOS keeps the date of the (first) file copied.
    struct stat info {};
    if (stat(sources.front().c_str(), &info) == 0) {
        fchmod(out, info.st_mode & 0777);
        struct timespec times[2] = {info.st_atim, info.st_mtim};
        futimens(out, times);
    }
    if (close(out) != 0) {
        int error_number = errno;
        unlink(temp.c_str());
        dos::ThrowErrno(error_number, "write " + target.string());
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        int error_number = errno;
        unlink(temp.c_str());
        dos::ThrowErrno(error_number, "copy to " + target.string());
    }
}

void SayCopied(Io& io, std::size_t count) {
    char number[32];
    std::snprintf(number, sizeof number, "%9zu", count);
    Say(io, std::string(number) + std::string(Text(Message::FilesCopied)));
}

// COPY's parameters, each the names that '+' joins: "a+b c" and "a + b c"
// are {{a, b}, {c}}. Quotes group as everywhere, and a '+' inside them is
// part of a (host) name.
std::vector<std::vector<std::string>> CopyParameters(std::string_view text) {
    std::vector<std::vector<std::string>> parameters;
    std::string name;
    bool have_name = false;  // "" is a name too
    bool any_quote = false;  // a quoted name is never a switch
    bool in_quotes = false;
    bool joining = false;  // a '+' came before this name
    auto end_name = [&] {
        if (!have_name) return;
        std::vector<char> switches;
        // /A, /B, /V and /Y change nothing on this system.
        if (any_quote || !SplitSwitches(name, switches)) {
            if (joining && !parameters.empty()) {
                parameters.back().push_back(name);
            } else {
                parameters.push_back({name});
            }
            joining = false;
        }
        name.clear();
        have_name = any_quote = false;
    };
    for (char c : text) {
        if (c == '"') {
            in_quotes = !in_quotes;
            have_name = any_quote = true;
        } else if (in_quotes) {
            name += c;
        } else if (c == '+') {
            end_name();
            joining = true;
        } else if (IsBlank(c)) {
            end_name();
        } else {
            name += c;
            have_name = true;
        }
    }
    end_name();
    return parameters;
}

// COPY a+b [target]: the sources one after another into one file, by
// default the first source.
int CopyJoined(Shell& shell, Io& io, const std::vector<std::vector<std::string>>& parameters) {
    dos::Session& session = shell.session();
    const dos::DriveMap& drives = shell.drives();
    std::vector<std::filesystem::path> sources;
    std::set<std::pair<dev_t, ino_t>> joined;
    for (const std::string& part : parameters[0]) {
        dos::ResolvedPattern from = dos::ResolvePattern(part, session, drives);
        std::vector<dos::FolderEntry> picked = PickFiles(from);
        // A part that names nothing would leave a shorter file that looks
        // like the whole.
        if (picked.empty()) {
            Say(io, std::string(Text(Message::FileNotFound)) + " - " + part);
            SayCopied(io, 0);
            return 1;
        }
        for (const dos::FolderEntry& entry : picked) {
            std::filesystem::path source = from.folder.host / entry.host_name;
            // A file named twice is joined once: the files joined so far
            // by device and inode, as SameFile tells them.
            struct stat info {};
            if (::stat(source.c_str(), &info) == 0 && !joined.insert({info.st_dev, info.st_ino}).second) continue;
            sources.push_back(std::move(source));
        }
    }
    std::filesystem::path target = sources.front();
    if (parameters.size() > 1) {
        const std::string& to_text = parameters[1].front();
        dos::ParsedPath to_parsed = dos::ParsePath(to_text);
        if (!to_parsed.components.empty() && dos::HasWildcards(to_parsed.components.back())) {
            dos::ResolvedPattern to = dos::ResolvePattern(to_text, session, drives);
            target = to.folder.host / ApplyTemplate(to.pattern, sources.front().filename().string());
        } else {
            dos::ResolvedPath to = dos::Resolve(to_text, session, drives);
            std::error_code error;
            target = to.exists && std::filesystem::is_directory(to.host, error) ? to.host / sources.front().filename()
                                                                                : to.host;
        }
    }
    std::unordered_set<std::string> swept;
    CopyInto(sources, target, swept);
    SayCopied(io, 1);
    return 0;
}

int Copy(Shell& shell, Io& io, const CommandLine& command) {
    const std::vector<std::vector<std::string>> parameters = CopyParameters(command.rest);
    if (parameters.size() > 1 && parameters[1].size() > 1) {
        Say(io, Message::InvalidParameter, "+");
        return 1;
    }
    if (parameters.size() <= 2 && !parameters.empty() && parameters[0].size() > 1) {
        return CopyJoined(shell, io, parameters);
    }
    std::vector<std::string> paths;
    for (const std::vector<std::string>& names : parameters) paths.push_back(names.front());
    if (paths.empty()) {
        Say(io, Message::RequiredParameterMissing);
        return 1;
    }
    if (paths.size() > 2) {
        Say(io, Message::TooManyParameters, paths[2]);
        return 1;
    }
    dos::Session& session = shell.session();
    const dos::DriveMap& drives = shell.drives();
    dos::ResolvedPattern from = dos::ResolvePattern(paths[0], session, drives);
    std::vector<dos::FolderEntry> picked = PickFiles(from);
    if (picked.empty()) {
        Say(io, Message::FileNotFound);
        SayCopied(io, 0);
        return 1;
    }
    std::string to_text = paths.size() > 1 ? paths[1] : ".";

    // Where each file goes: into a folder, by a template, or all into one file.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> plan;
    dos::ParsedPath to_parsed = dos::ParsePath(to_text);
    if (!to_parsed.components.empty() && dos::HasWildcards(to_parsed.components.back())) {
        dos::ResolvedPattern to = dos::ResolvePattern(to_text, session, drives);
        for (const dos::FolderEntry& entry : picked)
            plan.emplace_back(from.folder.host / entry.host_name,
                              to.folder.host / ApplyTemplate(to.pattern, entry.host_name));
    } else {
        dos::ResolvedPath to = dos::Resolve(to_text, session, drives);
        std::error_code error;
        if (to.exists && std::filesystem::is_directory(to.host, error)) {
            for (const dos::FolderEntry& entry : picked)
                plan.emplace_back(from.folder.host / entry.host_name, to.host / entry.host_name);
        } else if (picked.size() > 1) {
            // All into one file. The target is never its own source, except
            // as the first, where it is what the others are appended to.
            std::vector<std::filesystem::path> sources;
            for (const dos::FolderEntry& entry : picked) {
                std::filesystem::path source = from.folder.host / entry.host_name;
                if (!sources.empty() && SameFile(source, to.host)) continue;
                sources.push_back(std::move(source));
            }
            std::unordered_set<std::string> swept;
            CopyInto(sources, to.host, swept);
            SayCopied(io, 1);
            return 0;
        } else {
            plan.emplace_back(from.folder.host / picked.front().host_name, to.host);
        }
    }

    std::size_t copied = 0;
    int status = 0;
    std::unordered_set<std::string> swept;
    for (const auto& [source, target] : plan) {
        if (SameFile(source, target)) {
            Say(io, Message::CopiedOntoItself);
            status = 1;
            continue;
        }
        try {
            CopyInto({source}, target, swept);
            ++copied;
        } catch (const dos::Failure& failure) {
            Say(io, FailureText(failure.code()));
            status = 1;
        }
    }
    SayCopied(io, copied);
    return status;
}

// Renames without ever replacing another file; a change of case only is a
// rename onto the same file and is allowed.
void RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error_number = errno;
    if (error_number == EINVAL || error_number == ENOSYS) {
        // A file system without the flag: check, then rename.
        std::error_code error;
        if (std::filesystem::exists(to, error)) dos::ThrowErrno(EEXIST, "rename " + from.string());
        if (rename(from.c_str(), to.c_str()) == 0) return;
        error_number = errno;
    }
    dos::ThrowErrno(error_number, "rename " + from.string());
}

int Ren(Shell& shell, Io& io, const CommandLine& command) {
    std::vector<std::string> words;
    if (!TakeWords(io, command, 2, words)) return 1;
    const std::string& new_name = words[1];
    if (new_name.find_first_of("\\/:") != std::string::npos) {
        Say(io, Message::InvalidParameter, new_name);
        return 1;
    }
    dos::ResolvedPattern from = dos::ResolvePattern(words[0], shell.session(), shell.drives());
    const std::vector<dos::FolderEntry> siblings = dos::ListFolder(from.folder.host);
    std::vector<dos::FolderEntry> picked = PickEntries(from.pattern, siblings);
    if (picked.empty()) {
        Say(io, Message::DuplicateFileName);
        return 1;
    }
    // The entries by host name and by alias, without regard to case: a
    // rename of thousands of files looks each new name up once.
    std::unordered_map<std::string, std::vector<std::size_t>> named;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        std::string host = dos::AsciiUpper(siblings[i].host_name);
        std::string alias = dos::AsciiUpper(siblings[i].alias);
        if (alias != host) named[std::move(alias)].push_back(i);
        named[std::move(host)].push_back(i);
    }
    int status = 0;
    for (const dos::FolderEntry& entry : picked) {
        std::string target_name = dos::HasWildcards(new_name) ? ApplyTemplate(new_name, entry.host_name) : new_name;
        std::filesystem::path source = from.folder.host / entry.host_name;
        // The new name must not already name another entry, by host name
        // (any case) or by alias, or DOS programs could no longer tell them apart.
        bool taken = false;
        if (auto same = named.find(dos::AsciiUpper(target_name)); same != named.end()) {
            for (const std::size_t i : same->second) taken = taken || siblings[i].host_name != entry.host_name;
        }
        try {
            if (taken) dos::ThrowErrno(EEXIST, "rename " + source.string());
            if (target_name != entry.host_name) RenameNoReplace(source, from.folder.host / target_name);
        } catch (const dos::Failure&) {
            Say(io, Message::DuplicateFileName);
            status = 1;
        }
    }
    return status;
}

bool ValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[pos]);
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xe0) == 0xc0 ? 2
                             : (lead & 0xf0) == 0xe0 ? 3
                             : (lead & 0xf8) == 0xf0 ? 4
                                                     : 0;
        if (length == 0) return false;
        // A sequence cut off by the end of the sample is not held against it.
        if (pos + length > text.size()) return true;
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[pos + i]) & 0xc0) != 0x80) return false;
        }
        pos += length;
    }
    return true;
}

int Type(Shell& shell, Io& io, const CommandLine& command) {
    std::vector<std::string> words;
    if (!TakeWords(io, command, 1, words)) return 1;
    dos::ResolvedPath file = dos::Resolve(words[0], shell.session(), shell.drives());
    if (!file.exists) {
        Say(io, Message::FileNotFound);
        return 1;
    }
    // A folder has no text; a FIFO would wait for a writer that never comes
    // and a device (a link to /dev/zero) never ends.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file.host, error)) {
        Say(io, FailureText(dos::FailureCode::PermissionDenied));
        return 1;
    }
    std::ifstream in(file.host, std::ios::binary);
    if (!in) dos::ThrowErrno(errno ? errno : EACCES, "open " + file.dos);
    // A DOS text file in code page 437 is shown as such on a terminal; into
    // a file or a pipe the bytes go unchanged, as DOS's TYPE copied them.
    bool to_terminal = isatty(fileno(io.out));
    bool transcode = false;
    bool first = true;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (chunk.empty()) break;
        // Ctrl-Z ends a DOS text file.
        std::size_t end = chunk.find('\x1a');
        bool last = end != std::string_view::npos;
        if (last) chunk = chunk.substr(0, end);
        if (first && to_terminal) transcode = !ValidUtf8(chunk);
        first = false;
        if (to_terminal) {
            // Control characters (ESC above all) would be commands to the
            // terminal; they are shown as the DOS screen showed them.
            const std::string text = transcode ? dos::Cp437ForScreen(chunk) : dos::Utf8ForScreen(chunk);
            std::fwrite(text.data(), 1, text.size(), io.out);
        } else {
            std::fwrite(chunk.data(), 1, chunk.size(), io.out);
        }
        if (last) break;
    }
    return 0;
}

int Cls(Shell&, Io& io, const CommandLine&) {
    std::fputs("\x1b[H\x1b[2J", io.out);
    return 0;
}

int Echo(Shell& shell, Io& io, const CommandLine& command) {
    if (command.rest.empty()) {
        Say(io, shell.echo_on() ? Message::EchoIsOn : Message::EchoIsOff);
        return 0;
    }
    std::string_view text = ArgumentText(command);
    if (EqualsNoCase(Trim(text), "ON") && IsBlank(command.rest[0])) {
        shell.set_echo(true);
    } else if (EqualsNoCase(Trim(text), "OFF") && IsBlank(command.rest[0])) {
        shell.set_echo(false);
    } else {
        Say(io, text);
    }
    return 0;
}

int Set(Shell&, Io& io, const CommandLine& command) {
    std::string_view text = Trim(command.rest);
    if (text.empty()) {
        for (char** entry = environ; entry && *entry; ++entry) Say(io, *entry);
        return 0;
    }
    std::size_t equals = text.find('=');
    std::string name = Upper(Trim(text.substr(0, equals)));
    if (equals == std::string_view::npos || name.empty()) {
        Say(io, Message::SyntaxError);
        return 1;
    }
    std::string value(text.substr(equals + 1));
    if (value.empty()) {
        unsetenv(name.c_str());
    } else if (setenv(name.c_str(), value.c_str(), 1) != 0) {
        Say(io, FailureText(dos::FailureFromErrno(errno)));
        return 1;
    }
    return 0;
}

int Path(Shell&, Io& io, const CommandLine& command) {
    std::string_view text = Trim(command.rest);
    if (!text.empty() && text.front() == '=') text = Trim(text.substr(1));
    if (text.empty()) {
        const char* value = std::getenv("PATH");
        if (value && *value) {
            Say(io, std::string("PATH=") + value);
        } else {
            Say(io, Message::NoPath);
        }
        return 0;
    }
    if (text == ";") {
        unsetenv("PATH");
    } else {
        setenv("PATH", std::string(text).c_str(), 1);
    }
    return 0;
}

int Ver(Shell&, Io& io, const CommandLine&) {
    Say(io, "");
    Say(io, Message::Version);
    Say(io, "");
    return 0;
}

int Vol(Shell& shell, Io& io, const CommandLine& command) {
    std::vector<std::string> words = SplitWords(command.rest);
    char letter = shell.session().current_drive();
    if (!words.empty()) {
        if (words.size() > 1 || !IsDriveWord(words[0])) {
            Say(io, Message::InvalidParameter, words[0]);
            return 1;
        }
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0][0])));
    }
    shell.drives().Root(letter);
    Say(io, "");
    Say(io, std::string(Text(Message::VolumeInDrive)) + letter + std::string(Text(Message::NoLabel)));
    return 0;
}

int Mount(Shell& shell, Io& io, const CommandLine& command) {
    std::vector<std::string> words = SplitWords(command.rest);
    const dos::DriveMap& drives = shell.drives();
    if (words.empty()) {
        for (const dos::DriveEntry& drive : drives.List()) {
            std::string line = std::string{drive.letter, ':'} + " => " + drive.target.string();
            if (!drive.ready) line += Text(Message::NotReadyMark);
            Say(io, line);
        }
        return 0;
    }
    if (words.size() != 2 || !IsDriveWord(words[0])) {
        Say(io, Message::MountUsage);
        return 1;
    }
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0][0])));
    dos::Session& session = shell.session();
    if (EqualsNoCase(words[1], "/D")) {
        if (!drives.Exists(letter)) {
            Say(io, Message::InvalidDrive);
            return 1;
        }
        // Removing the drive everything is relative to would leave the
        // prompt and every relative name pointing nowhere.
        if (letter == session.current_drive()) {
            Say(io, Message::CurrentDriveInUse);
            return 1;
        }
        // The front end starts on C: and keeps its settings in C:\ZELKOR;
        // without the drive it could not start again.
        if (letter == 'C') {
            Say(io, Message::OwnDriveInUse);
            return 1;
        }
        drives.Remove(letter);
    } else {
        std::filesystem::path target = words[1];
        if (target.is_relative()) target = shell.HostWorkingDirectory() / target;
        drives.Add(letter, target.lexically_normal());
    }
    // A drive that now leads elsewhere starts at its root.
    session.set_current_dir(letter, "\\");
    shell.SaveSession();
    return 0;
}

int Exit(Shell& shell, Io&, const CommandLine&) {
    shell.RequestExit();
    return shell.last_status();
}

struct Builtin {
    std::string_view name;
    Handler run;
};

constexpr Builtin kBuiltins[] = {
    {"DIR", Dir},   {"CD", Cd},     {"CHDIR", Cd},  {"MD", Md},   {"MKDIR", Md},   {"RD", Rd},       {"RMDIR", Rd},
    {"DEL", Del},   {"ERASE", Del}, {"COPY", Copy}, {"REN", Ren}, {"RENAME", Ren}, {"TYPE", Type},   {"CLS", Cls},
    {"ECHO", Echo}, {"SET", Set},   {"PATH", Path}, {"VER", Ver}, {"VOL", Vol},    {"MOUNT", Mount}, {"EXIT", Exit},
};

const Builtin* FindBuiltin(std::string_view word) {
    for (const Builtin& builtin : kBuiltins) {
        if (EqualsNoCase(builtin.name, word)) return &builtin;
    }
    return nullptr;
}

int ChangeDrive(Shell& shell, Io& io, char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (!shell.drives().Exists(letter)) {
        Say(io, Message::InvalidDrive);
        return 1;
    }
    shell.drives().Root(letter);  // a drive that is not ready stays unselected
    shell.session().set_current_drive(letter);
    shell.SaveSession();
    return 0;
}

}  // namespace

namespace {

bool IsDriveChange(const CommandLine& command) { return IsDriveWord(command.word) && Trim(command.rest).empty(); }

}  // namespace

bool IsBuiltin(const CommandLine& command) { return IsDriveChange(command) || FindBuiltin(command.word); }

bool RunBuiltin(Shell& shell, Io& io, const CommandLine& command, int& status) {
    const Builtin* builtin = FindBuiltin(command.word);
    bool drive_change = IsDriveChange(command);
    if (!builtin && !drive_change) return false;
    try {
        status = drive_change ? ChangeDrive(shell, io, command.word[0]) : builtin->run(shell, io, command);
    } catch (const dos::Failure& failure) {
        Say(io, FailureText(failure.code()));
        status = 1;
    } catch (const std::filesystem::filesystem_error& error) {
        Say(io, FailureText(dos::FailureFromErrno(error.code().value())));
        status = 1;
    } catch (const std::bad_alloc&) {
        Say(io, FailureText(dos::FailureCode::OutOfMemory));
        status = 1;
    }
    std::fflush(io.out);
    return true;
}

}  // namespace command
