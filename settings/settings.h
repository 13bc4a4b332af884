#pragma once
// The settings file "zk30.cfg" in HomeDir: one record of 100 bytes, the
// source path in bytes 0-49 and the target path in bytes 50-99, each
// left-aligned and blank-padded; no header, terminator or line end. Only
// record 1 is used; bytes after it (a longer file) are left as they are.
#include <cstddef>
#include <string>
#include <string_view>

namespace dos {
class FileServices;
}

namespace settings {

inline constexpr std::string_view kSettingsFileName = "zk30.cfg";
inline constexpr std::size_t kRecordLength = 100;
inline constexpr std::size_t kFieldLength = 50;

// The record as last read from or written to the file; each field exactly
// kFieldLength bytes.
struct Settings {
    std::string SourcePath = std::string(kFieldLength, ' ');
    std::string TargetPath = std::string(kFieldLength, ' ');
};

std::string EncodeRecord(const Settings& record);
// A short text is read as far as it goes; blanks fill the rest.
Settings DecodeRecord(std::string_view bytes);

// The record and the working copies of its paths, part of the program's
// state. After a read the four copies hold all 50 characters of their
// field, trailing blanks included. The Saved copies change only on a read.
struct SettingsState {
    Settings record;
    std::string SourceDir;
    std::string TargetDir;
    std::string SavedSourceDir;
    std::string SavedTargetDir;
};

enum class Loaded {
    Read,     // the record was read; the file is still open for this pass
    Created,  // the file was empty: a new record with both paths HomeDir was
              // written, nothing was read, all files are closed
};

// False for a path that holds a character no DOS name may hold: < > | "
// or a control character (code page 437 bytes 0-31 and 127). The path goes
// into a command line as typed, where those would redirect, pipe or end it,
// so such a path is neither saved nor listed.
bool IsDosPathText(std::string_view path);

// Opens "zk30.cfg" in the current directory (creating it empty when missing).
Loaded LoadSettings(dos::FileServices& files, SettingsState& state, std::string_view HomeDir);

// Writes SourceDir and TargetDir, upper-cased and cut or padded to 50, as
// record 1; closes all files.
void SaveSettings(dos::FileServices& files, SettingsState& state);

// The exchange of F8: the record as last read, fields swapped byte for
// byte, written as record 1 and read back; closes all files. The swapped
// record is computed before the file is touched, so running this again
// after a drive-not-ready retry writes the same bytes.
void SwapSettings(dos::FileServices& files, SettingsState& state);

}  // namespace settings
