#pragma once
// Every text the interpreter shows a user, in one table. Failures raised by
// the DOS layer are shown with dos::FailureMessage, except that a missing
// drive reads the way DOS said it.
#include <string_view>

#include "dos/drives/failure.h"

namespace command {

enum class Message {
    BadCommand,
    InvalidDrive,
    SyntaxError,
    RequiredParameterMissing,
    TooManyParameters,
    InvalidSwitch,
    InvalidParameter,
    EchoIsOn,
    EchoIsOff,
    FileNotFound,
    VolumeInDrive,  // " Volume in drive " C
    NoLabel,        // " has no label"
    DirectoryOf,    // " Directory of "
    FilesTrailer,   // " File(s)"
    BytesFree,      // " bytes free"
    PressAnyKey,
    FilesCopied,  // " file(s) copied"
    CopiedOntoItself,
    RemoveCurrentDirectory,
    DuplicateFileName,
    DeleteAllQuestion,
    NoPath,
    Version,
    NotReadyMark,
    MountUsage,
    DriveRemoved,
    CurrentDriveInUse,
    OwnDriveInUse,
    CommandUsage,
    FileCreationError,
};

std::string_view Text(Message message);

// The text shown for a failure raised by the DOS layer or the host.
std::string_view FailureText(dos::FailureCode code);

}  // namespace command
