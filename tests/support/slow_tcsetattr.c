/* Preloaded into a child by the tests: every tcsetattr takes 30 ms more
 * before it acts, as on a loaded machine. A prompt written before its key
 * mode is in force then meets a key typed in the old mode every time,
 * where on an idle machine that happens once in hundreds of runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <termios.h>
#include <time.h>

int tcsetattr(int fd, int actions, const struct termios* modes) {
    static int (*real)(int, int, const struct termios*);
    if (real == NULL) real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    struct timespec delay = {0, 30 * 1000 * 1000};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
    return real(fd, actions, modes);
}
