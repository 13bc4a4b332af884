#pragma once
// Failure numbers of the DOS world. Every failing file, folder, drive or
// command operation in all three programs is reported with one of these,
// carried in a thrown `Failure` or a result, never in a global.
#include <exception>
#include <string>

namespace dos {

enum class FailureCode : int {
    IllegalFunctionCall = 5,
    OutOfMemory = 7,
    BadFileNameOrNumber = 52,
    FileNotFound = 53,
    FileAlreadyOpen = 55,
    FileAlreadyExists = 58,
    DiskFull = 61,
    InputPastEnd = 62,
    BadFileName = 64,
    TooManyFiles = 67,
    DeviceUnavailable = 68,
    PermissionDenied = 70,
    DiskNotReady = 71,
    PathFileAccessError = 75,
    PathNotFound = 76,
};

// "File not found", "Path not found", "Disk not ready", ...
const char* FailureMessage(FailureCode code);

// The one place where host errno values become failure numbers.
FailureCode FailureFromErrno(int error_number);

class Failure final : public std::exception {
public:
    Failure(FailureCode code, std::string operation);
    FailureCode code() const { return code_; }
    int number() const { return static_cast<int>(code_); }
    // What was being done, e.g. "open C:\ZELKOR\zk30.cfg".
    const std::string& operation() const { return operation_; }
    // "53 File not found: open C:\ZELKOR\Source.dat"
    const char* what() const noexcept override { return text_.c_str(); }

private:
    FailureCode code_;
    std::string operation_;
    std::string text_;
};

// Throws Failure(FailureFromErrno(error_number), operation).
[[noreturn]] void ThrowErrno(int error_number, const std::string& operation);

}  // namespace dos
