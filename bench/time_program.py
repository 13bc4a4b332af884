#!/usr/bin/env python3
"""time_program.py PROGRAM [ARGS...]: runs the program (no stdin, output
dropped, at most 10 minutes) and prints its wall time in seconds, from its
start to its end. A shell handing a program 20,000 words takes tens of
milliseconds to do it; timed here, that is left out for every row alike."""
import os
import shutil
import signal
import sys
import time

program = shutil.which(sys.argv[1])
if program is None:
    sys.exit(f"no program {sys.argv[1]}")
# Made ready before the clock starts: the words as the kernel takes them.
argv = [os.fsencode(word) for word in sys.argv[1:]]
null = os.open(os.devnull, os.O_RDWR)
actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
# The child's end is waited for as SIGCHLD, held back until asked for; the
# child itself starts with no signal held back.
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGCHLD])
start = time.perf_counter()
pid = os.posix_spawn(os.fsencode(program), argv, os.environ, file_actions=actions, setpgroup=0, setsigmask=[])
deadline = start + 600
while True:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    if time.perf_counter() > deadline:
        os.killpg(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        sys.exit(f"timed out: {sys.argv[1]}")
    # Woken by the child's end (SIGCHLD) or after a second, whichever first.
    signal.sigtimedwait([signal.SIGCHLD], 1.0)
elapsed = time.perf_counter() - start
code = os.waitstatus_to_exitcode(status)
if code != 0:
    sys.exit(f"failed ({code}): {sys.argv[1]} ...")
print(f"{elapsed:.6f}")
