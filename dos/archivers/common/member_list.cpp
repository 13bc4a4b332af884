#include "dos/archivers/common/member_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zkarc {

int MemberListFd() {
    const char* named = std::getenv("ZK_MEMBER_LIST_FD");
    if (named == nullptr) return -1;
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    if (end == named || *end != '\0' || fd < 3 || fd > 1024 || fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
    return static_cast<int>(fd);
}

void ListMembersFirst(const std::function<void()>& list) {
    const int fd = MemberListFd();
    if (fd < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(1);
    const int saved_err = dup(2);
    if (saved_out >= 0 && saved_err >= 0 && dup2(fd, 1) >= 0 && dup2(fd, 2) >= 0) {
        list();
        std::fflush(stdout);
        std::fflush(stderr);
    }
    if (saved_out >= 0) dup2(saved_out, 1);
    if (saved_err >= 0) dup2(saved_err, 2);
    // The listing set standard output's buffer for a file; what follows
    // writes to the screen, line by line, as it would have.
    std::setvbuf(stdout, nullptr, isatty(1) ? _IOLBF : _IOFBF, BUFSIZ);
    for (const int spare : {saved_out, saved_err, fd}) {
        if (spare >= 0) close(spare);
    }
}

}  // namespace zkarc
