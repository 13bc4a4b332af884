/*
 * Moves the two stored paths between a fixed 100-byte record and the working copies in
 * SettingsState, and loads, saves and swaps that record through dos::FileServices. A load or swap
 * runs from the file through DecodeRecord into state.record and then into the working copies; a
 * save runs the other way. A swap starts from state.record, so it exchanges what was last loaded
 * or saved and ignores edits made only in SourceDir or TargetDir.
 */
#include "settings/settings.h"

#include "dos/drives/files.h"
#include "screen/text.h"

namespace settings {
namespace {

// A NUL cannot travel in a command line, so a path holding one could never
// be listed and the program would restart until it gave up, with F2 out of
// reach to mend it. NUL bytes are read as the blank padding they mostly are.
std::string AsPath(std::string field) {
    for (char& c : field) {
        if (c == '\0') c = ' ';
    }
    return field;
}

void TakePathsFromRecord(SettingsState& state) {
    state.SourceDir = AsPath(state.record.SourcePath);
    state.TargetDir = AsPath(state.record.TargetPath);
}

}  // namespace

bool IsDosPathText(std::string_view path) {
    for (const char c : path) {
        // Where char is signed, bytes 128-255 would be negative without the cast, fall below 32
        // and get accented letters refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || c == '<' || c == '>' || c == '|' || c == '"') return false;
    }
    return true;
}

std::string EncodeRecord(const Settings& record) {
    return screen::PadTo(record.SourcePath, kFieldLength) + screen::PadTo(record.TargetPath, kFieldLength);
}

Settings DecodeRecord(std::string_view bytes) {
    // Padding comes first because substr throws when its start lies past the end, as 50 would in a
    // one-byte text.
    const std::string record = screen::PadTo(bytes, kRecordLength);
    return {record.substr(0, kFieldLength), record.substr(kFieldLength, kFieldLength)};
}

Loaded LoadSettings(dos::FileServices& files, SettingsState& state, std::string_view HomeDir) {
    const auto file = files.OpenRecordFile(kSettingsFileName, kRecordLength);
    // This branch fills state.record only; the working copies get the new paths on the next load.
    if (files.LengthBytes(file) == 0) {
        state.record.SourcePath = screen::PadTo(HomeDir, kFieldLength);
        state.record.TargetPath = screen::PadTo(HomeDir, kFieldLength);
        files.WriteRecord(file, 1, EncodeRecord(state.record));
        files.CloseAll();
        return Loaded::Created;
    }
    state.record = DecodeRecord(files.ReadRecord(file, 1));
    TakePathsFromRecord(state);
    state.SavedSourceDir = state.SourceDir;
    state.SavedTargetDir = state.TargetDir;
    return Loaded::Read;
}

void SaveSettings(dos::FileServices& files, SettingsState& state) {
    const auto file = files.OpenRecordFile(kSettingsFileName, kRecordLength);
    state.record.SourcePath = screen::PadTo(screen::UpperCase(state.SourceDir), kFieldLength);
    state.record.TargetPath = screen::PadTo(screen::UpperCase(state.TargetDir), kFieldLength);
    files.WriteRecord(file, 1, EncodeRecord(state.record));
    files.CloseAll();
}

void SwapSettings(dos::FileServices& files, SettingsState& state) {
    const Settings swapped{state.record.TargetPath, state.record.SourcePath};
    const auto file = files.OpenRecordFile(kSettingsFileName, kRecordLength);
    files.WriteRecord(file, 1, EncodeRecord(swapped));
    state.record = DecodeRecord(files.ReadRecord(file, 1));
    TakePathsFromRecord(state);
    files.CloseAll();
}

}  // namespace settings
