/*
 * Looks up the fixed texts of the interpreter by their enum value and chooses the text for a
 * failure code. The shell passes the code of a caught dos::Failure to FailureText, which consults
 * this table for one code and the DOS layer for the others.
 */
#include "dos/command/messages.h"

#include <array>
#include <utility>

namespace command {

namespace {

// Blanks at either end belong to the text, as some entries are pieces of a longer line. No entry
// ends in a line break; SayError, for one, adds its own.
constexpr std::pair<Message, std::string_view> kMessages[] = {
    {Message::BadCommand, "Bad command or file name"},
    {Message::InvalidDrive, "Invalid drive"},
    {Message::SyntaxError, "Syntax error"},
    {Message::RequiredParameterMissing, "Required parameter missing"},
    {Message::TooManyParameters, "Too many parameters - "},
    {Message::InvalidSwitch, "Invalid switch - "},
    {Message::InvalidParameter, "Invalid parameter - "},
    {Message::EchoIsOn, "ECHO is on"},
    {Message::EchoIsOff, "ECHO is off"},
    {Message::FileNotFound, "File not found"},
    {Message::VolumeInDrive, " Volume in drive "},
    {Message::NoLabel, " has no label"},
    {Message::DirectoryOf, " Directory of "},
    {Message::FilesTrailer, " File(s)"},
    {Message::BytesFree, " bytes free"},
    {Message::PressAnyKey, "Press any key to continue . . ."},
    {Message::FilesCopied, " file(s) copied"},
    {Message::CopiedOntoItself, "File cannot be copied onto itself"},
    {Message::RemoveCurrentDirectory, "Attempt to remove current directory - "},
    {Message::DuplicateFileName, "Duplicate file name or file not found"},
    {Message::DeleteAllQuestion, "All files in directory will be deleted!\nAre you sure (Y/N)?"},
    {Message::NoPath, "No Path"},
    {Message::Version, "Zel-Kor DOS Version 3.00"},
    {Message::NotReadyMark, "  (not ready)"},
    {Message::MountUsage, "MOUNT [X: host-folder | X: /D]"},
    {Message::DriveRemoved, "Drive removed"},
    {Message::CurrentDriveInUse, "Cannot remove the current drive"},
    {Message::OwnDriveInUse, "Cannot remove drive C:, which holds C:\\ZELKOR"},
    {Message::CommandUsage, "usage: command [/C line | /K line]"},
    {Message::FileCreationError, "File creation error"},
};

}  // namespace

// Searches by key, so the order of the rows is free. The views point at string literals and stay
// valid for the whole run.
std::string_view Text(Message message) {
    for (const auto& [key, text] : kMessages) {
        if (key == message) return text;
    }
    // Reached only by a value that has no row in the table.
    return "?";
}

std::string_view FailureText(dos::FailureCode code) {
    // The DOS layer says 68 for a letter without a drive.
    if (code == dos::FailureCode::DeviceUnavailable) return Text(Message::InvalidDrive);
    return dos::FailureMessage(code);
}

}  // namespace command
