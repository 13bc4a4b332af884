/*
 * Turns the '/'-separated member name of an input file into the name stored in the archive. Each
 * part is converted by itself, so one part without a CP437 form falls back to its alias while the
 * others keep their long names.
 */
#include "dos/archivers/personalities/lzh/stored_names.h"

#include <vector>

#include "dos/drives/alias.h"
#include "dos/drives/cp437.h"

namespace zkarc::lharc {
namespace {

// The alias of a folder on the path of a file, as listings show it.
std::string FolderAlias(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    try {
        for (const dos::FolderEntry& entry : dos::ListFolder(folder.parent_path())) {
            if (entry.host_name == name) return entry.alias;
        }
    } catch (...) {}
    // Reached when the parent cannot be listed or holds no such entry; the alias is then made from
    // this name alone.
    return dos::MakeAliases({name}).front();
}

}  // namespace

std::optional<std::string> Cp437Name(const std::string& host_name) {
    std::string out;
    for (const char32_t c : dos::DecodeUtf8(host_name)) {
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == 0xFFFD) return std::nullopt;
        const auto byte = dos::UnicodeToCp437(c);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string StoredName(const InputFile& file, bool keep_paths) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    const std::string& name = file.member_name;
    // The <= lets an empty name or a trailing '/' still yield a last, empty part, so parts.back()
    // is valid.
    while (start <= name.size()) {
        const auto cut = name.find('/', start);
        parts.push_back(name.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos) break;
        start = cut + 1;
    }
    auto last = Cp437Name(parts.back());
    std::string stored = last ? *last : dos::Utf8ToCp437(file.alias);
    if (!keep_paths) return stored;
    std::filesystem::path folder = file.host.parent_path();
    // Goes from the innermost folder outwards, with `folder` climbing in step so that it names the
    // host folder of parts[i]. "a/b/c.txt" grows from "c.txt" to "b\c.txt" to "a\b\c.txt".
    for (std::size_t i = parts.size() - 1; i-- > 0;) {
        auto part = Cp437Name(parts[i]);
        stored = (part ? *part : dos::Utf8ToCp437(FolderAlias(folder))) + "\\" + stored;
        folder = folder.parent_path();
    }
    return stored;
}

}  // namespace zkarc::lharc
