// A stand-in for the interpreter named by COMSPEC, for the command tests:
// appends the line it was given ("/C line"; "(interactive)" for none) to
// the file ZK_RECORD_FILE names, then
//   - exits with ZK_RECORD_FAIL_STATUS (default 1) when the line begins
//     with ZK_RECORD_FAIL, an archiver failing on purpose;
//   - runs the real interpreter ZK_RECORD_REAL with the same arguments for
//     every line when ZK_RECORD_PASS is "all", otherwise only for the
//     listings (lines beginning with "dir"), which the front end reads back;
//   - exits 0 without running anything otherwise.
// With ZK_RECORD_INPUT set to 1, a line run with no terminal on its
// standard input is noted with "  (no input)" behind it. With
// ZK_RECORD_CLOSE_FDS set to 1, the real interpreter gets no descriptors
// but the three standard ones; with ZK_RECORD_THEN set, a line the front
// end gives the archivers to run after their own (ZK_THEN) becomes that.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace {
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}
}  // namespace

int main(int argc, char** argv) {
    const std::string line = argc >= 3 && std::strcmp(argv[1], "/C") == 0 ? argv[2] : "(interactive)";
    if (const std::string record = Env("ZK_RECORD_FILE"); !record.empty()) {
        const bool mark = Env("ZK_RECORD_INPUT") == "1" && isatty(0) == 0;
        std::ofstream(record, std::ios::app) << line << (mark ? "  (no input)" : "") << "\n";
    }
    const std::string fail = Env("ZK_RECORD_FAIL");
    if (!fail.empty() && std::string_view(line).starts_with(fail)) {
        const std::string status = Env("ZK_RECORD_FAIL_STATUS");
        return status.empty() ? 1 : std::atoi(status.c_str());
    }
    const std::string real = Env("ZK_RECORD_REAL");
    const bool pass = Env("ZK_RECORD_PASS") == "all" || std::string_view(line).starts_with("dir");
    if (real.empty() || !pass) return 0;
    // An interpreter that keeps its descriptors to itself: its programs
    // get none but the three standard ones.
    if (Env("ZK_RECORD_CLOSE_FDS") == "1") close_range(3, ~0U, 0);
    if (const std::string then = Env("ZK_RECORD_THEN"); !then.empty() && !Env("ZK_THEN").empty()) {
        setenv("ZK_THEN", then.c_str(), 1);
    }
    argv[0] = const_cast<char*>(real.c_str());
    execv(real.c_str(), argv);
    return 127;
}
