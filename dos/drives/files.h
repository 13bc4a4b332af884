#pragma once
// The file services of the DOS world as the front end uses them: record
// files, text files read line by line, directories, deleting with wildcards,
// and closing all open files at once. Names are DOS paths resolved through
// the session and the drive map, so a name without a path is relative to the
// current directory of the current drive. Every failure throws Failure.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

class DriveMap;
class Session;

class FileServices {
public:
    FileServices(Session& session, const DriveMap& drives);
    ~FileServices();
    FileServices(const FileServices&) = delete;
    FileServices& operator=(const FileServices&) = delete;

    using Handle = int;  // valid until CloseAll()

    // A record file with a fixed record length: created empty when missing,
    // an existing one keeps its contents.
    Handle OpenRecordFile(std::string_view dos_name, std::size_t record_length);
    std::uint64_t LengthBytes(Handle file);
    // Record numbers count from 1. A short last record is read as far as it
    // goes and filled up with blanks; a record past the end reads as blanks.
    std::string ReadRecord(Handle file, std::uint64_t record_number);
    // Writes exactly record_length bytes (cut or blank-padded); the bytes
    // after the record stay as they are.
    void WriteRecord(Handle file, std::uint64_t record_number, std::string_view data);

    // A text file for reading: 53 when missing. LF or CR LF ends a line; a
    // last line without an end is a line.
    Handle OpenTextForReading(std::string_view dos_name);
    bool AtEnd(Handle file);
    // Failure 62 when already at the end.
    std::string ReadLine(Handle file);

    void CloseAll();

    // Fails (58) when the folder exists, (76) when its parent does not.
    void MakeDirectory(std::string_view dos_path);
    // Fails unless the folder exists and is empty (75 when not empty, 76 missing).
    void RemoveDirectory(std::string_view dos_path);
    // Sets the current directory of the path's drive; the current drive stays.
    // Saves the session. 76 when the folder does not exist.
    void ChangeDirectory(std::string_view dos_path);
    // Deletes every file (not folder) matching the name's wildcards; 53 when
    // nothing matches. A name without wildcards deletes that one file; when
    // it names a folder nothing is deleted (53), unlike DOS's DEL, which
    // would empty the folder after asking.
    void DeleteFiles(std::string_view dos_pattern);

    Session& session() { return session_; }
    const DriveMap& drives() const { return drives_; }

private:
    struct OpenFile;
    OpenFile& Get(Handle file);
    Session& session_;
    const DriveMap& drives_;
    std::vector<std::unique_ptr<OpenFile>> open_;
};

}  // namespace dos
