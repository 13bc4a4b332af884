#pragma once
// The front end's convert asks an extraction for the archive's member
// list in the same run, and a run that makes an archive for its check:
// the environment entry ZK_MEMBER_LIST_FD names the descriptor for them.
#include <functional>

namespace zkarc {

// The descriptor ZK_MEMBER_LIST_FD names when it is an open one (3 or
// more), else -1.
int MemberListFd();

// Runs `list` with standard output and standard error on that descriptor,
// then puts both back as they were (the screen line by line) and closes
// it; does nothing without one. What `list` returns is left out: the
// extraction that follows gives the run's status.
void ListMembersFirst(const std::function<void()>& list);

}  // namespace zkarc
