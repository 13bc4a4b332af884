/*
 * Gives the end-to-end tests a known set of member files, packs and unpacks them with command-line
 * tools, and compares folders. WriteMemberSet fills a folder, MakeArchiveIndependently packs it,
 * and ExtractIndependently unpacks an archive so that CompareTreesIgnoringCase can hold the result
 * against the originals. Packing and unpacking return the tool's Ran result instead of judging it,
 * so the caller has to check the status.
 */
#include "tests/e2e/archive_kit.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <random>

namespace zk::e2e {

std::string Extension(Kind kind, bool upper) {
    std::string ext = WordsOf(kind).extension;
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF.
    if (upper) std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    return ext;
}

bool HaveTool(const std::string& name) { return zk::testing::HaveTool(name); }

void WriteMemberSet(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "HELLO.TXT", std::ios::binary) << "Hello from drive C:\r\n";
    std::string notes = std::string(kNotesFirstLine) + "\r\n";
    for (int i = 0; i < 200; ++i) notes += "Line " + std::to_string(i) + " of the notes, much like the one before.\r\n";
    std::ofstream(folder / "NOTES.TXT", std::ios::binary) << notes;
    // The fixed seed gives the same DATA.BIN on every run, as the standard defines the output of
    // mt19937 exactly.
    std::mt19937 random(1991);
    std::string data;
    for (int block = 0; block < 40; ++block) {
        // Noise, then a run: what an executable or a picture looks like.
        for (int i = 0; i < 400; ++i) data += static_cast<char>(random() & 0xFF);
        // Runs grow from 100 bytes to 373. From block 23 on (261 bytes) they exceed 255, the most
        // a single count byte can hold, so packers must split them.
        data += std::string(100 + block * 7, static_cast<char>(block));
        data += "\x90\x90\x90";  // the RLE90 marker itself
    }
    std::ofstream(folder / "DATA.BIN", std::ios::binary) << data;
    std::ofstream(folder / "README", std::ios::binary) << "No extension on this one.\r\n";
}

std::string OnDriveZ(const fs::path& host) {
    // The host path must be absolute: /tmp/a/V.ZIP becomes Z:\tmp\a\V.ZIP.
    std::string dos = "Z:" + host.string();
    std::replace(dos.begin(), dos.end(), '/', '\\');
    return dos;
}

namespace {

std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting makes the member order repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Ran MakeArchiveIndependently(Kind kind, const fs::path& folder, const fs::path& archive) {
    const std::vector<std::string> files = Files(folder);
    std::vector<std::string> argv;
    switch (kind) {
        case Kind::Zip: argv = {"/usr/bin/zip", "-q", "-X", archive.string()}; break;
        case Kind::Lzh: argv = {"/usr/bin/jlha", "a", archive.string()}; break;
        case Kind::Arc: argv = {"/usr/bin/arc", "a", archive.string()}; break;
        case Kind::Pak: argv = {(ZelkorTerminalLibexec() / "pak").string(), "a", OnDriveZ(archive)}; break;
        // Count is no archive kind, so nothing is run and an empty result comes back.
        case Kind::Count: return {};
    }
    for (const std::string& file : files) {
        // Our archiver gets whole DOS paths: a host folder outside the DOS
        // drives' own folders is reached through the aliases of /tmp, which
        // shift while other tests make and remove folders there.
        argv.push_back(kind == Kind::Pak ? OnDriveZ(folder / file) : file);
    }
    // Running inside the folder lets the bare file names resolve and keeps folder names out of the
    // archive. The archive path itself must therefore be absolute.
    return RunProgram(argv, folder);
}

Ran ExtractIndependently(Kind kind, const fs::path& archive, const fs::path& into) {
    fs::create_directories(into);
    // unzip and unar are told where to write; lhasa and nomarch unpack into the current folder, so
    // they are started in the target. With -D unar adds no enclosing folder, which would make
    // every path differ.
    switch (kind) {
        case Kind::Zip: return RunProgram({"/usr/bin/unzip", "-qq", archive.string(), "-d", into.string()});
        case Kind::Lzh: return RunProgram({"/usr/bin/lhasa", "x", archive.string()}, into);
        case Kind::Arc: return RunProgram({"/usr/bin/nomarch", archive.string()}, into);
        case Kind::Pak: return RunProgram({"/usr/bin/unar", "-q", "-D", "-o", into.string(), archive.string()}, into);
        case Kind::Count: break;
    }
    return {};
}

// Returns an empty string when both trees hold the same files, otherwise a list of differences.
// Names are relative to each root and compared in upper case, so names alike but for case within
// one tree would share an entry.
std::string CompareTreesIgnoringCase(const fs::path& expected, const fs::path& actual) {
    auto read = [](const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const std::string& name : ListTree(root)) {
            if (name.ends_with("/")) continue;
            std::string upper = name;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            std::ifstream in(root / name, std::ios::binary);
            files[upper] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    };
    const auto want = read(expected), got = read(actual);
    std::string differences;
    for (const auto& [name, content] : want) {
        const auto it = got.find(name);
        if (it == got.end())
            differences += name + " missing; ";
        else if (it->second != content)
            differences += name + " differs (" + std::to_string(it->second.size()) + " bytes, not " +
                           std::to_string(content.size()) + "); ";
    }
    // The first loop finds missing and changed files; this one finds extras. Wanting A and B but
    // getting an equal B and a C yields "A missing; C not expected; ".
    for (const auto& [name, content] : got) {
        if (!want.contains(name)) differences += name + " not expected; ";
    }
    return differences;
}

}  // namespace zk::e2e
