/*
 * Gives a failure its number, its wording and its context. A host error enters through ThrowErrno,
 * FailureFromErrno folds it into one of the failure codes, and the Failure constructor joins
 * number, message and operation into the text that what() returns. Code that already knows the DOS
 * failure skips the errno step and constructs Failure itself. No state is kept between calls.
 */
#include "dos/drives/failure.h"

#include <cerrno>

namespace dos {

const char* FailureMessage(FailureCode code) {
    switch (code) {
        case FailureCode::IllegalFunctionCall: return "Illegal function call";
        case FailureCode::OutOfMemory: return "Out of memory";
        case FailureCode::BadFileNameOrNumber: return "Bad file name or number";
        case FailureCode::FileNotFound: return "File not found";
        case FailureCode::FileAlreadyOpen: return "File already open";
        case FailureCode::FileAlreadyExists: return "File already exists";
        case FailureCode::DiskFull: return "Disk full";
        case FailureCode::InputPastEnd: return "Input past end";
        case FailureCode::BadFileName: return "Bad file name";
        case FailureCode::TooManyFiles: return "Too many files";
        case FailureCode::DeviceUnavailable: return "Device unavailable";
        case FailureCode::PermissionDenied: return "Permission denied";
        case FailureCode::DiskNotReady: return "Disk not ready";
        case FailureCode::PathFileAccessError: return "Path/File access error";
        case FailureCode::PathNotFound: return "Path not found";
    }
    // Reached only by a value cast to FailureCode that has no enumerator, such as 6. The switch
    // has no default, so compilers can warn when a new code lacks its message.
    return "Unprintable error";
}

FailureCode FailureFromErrno(int error_number) {
    switch (error_number) {
        // ENOENT becomes 53 even when a parent folder is what is missing, so a caller that can
        // tell the difference, as MakeDirectory can, must test for it first.
        case ENOENT: return FailureCode::FileNotFound;
        case ENOTDIR:
        case ELOOP: return FailureCode::PathNotFound;
        case EEXIST: return FailureCode::FileAlreadyExists;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return FailureCode::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS: return FailureCode::PermissionDenied;
        case EMFILE:
        case ENFILE: return FailureCode::TooManyFiles;
        case ENOMEM: return FailureCode::OutOfMemory;
        case ENAMETOOLONG:
        case EINVAL:
        case EILSEQ: return FailureCode::BadFileName;
        case EBUSY:
        case ETXTBSY: return FailureCode::FileAlreadyOpen;
        case ENOTEMPTY:
        case EISDIR:
        case EXDEV: return FailureCode::PathFileAccessError;
        case EIO:
        case ENXIO:
        case ENODEV:
        case ESTALE:
        case ENOMEDIUM:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case ENOTCONN: return FailureCode::DiskNotReady;
        case EBADF: return FailureCode::BadFileNameOrNumber;
        case ENOSYS:
        case EOPNOTSUPP:
        case E2BIG: return FailureCode::IllegalFunctionCall;
        default: return FailureCode::PathFileAccessError;
    }
}

Failure::Failure(FailureCode code, std::string operation) : code_(code), operation_(std::move(operation)) {
    // Built from the members, because the parameter was moved from above. DiskFull with "write
    // C:\A" gives "61 Disk full: write C:\A"; with an empty operation it gives "61 Disk full".
    text_ = std::to_string(static_cast<int>(code_)) + " " + FailureMessage(code_);
    if (!operation_.empty()) text_ += ": " + operation_;
}

void ThrowErrno(int error_number, const std::string& operation) {
    throw Failure(FailureFromErrno(error_number), operation);
}

}  // namespace dos
