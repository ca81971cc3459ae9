/* A disk that fails: preloaded into a program (LD_PRELOAD), it makes every
 * write to a file whose path contains FAIL_FILE fail with EIO from the
 * FAIL_FROM-th on (counted from 1; 0 or unset: none fails). With
 * FAIL_COUNT_FILE set, the number of such writes is written there at exit,
 * so that a test can first count the writes of a whole run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long counted;

static int isWatched(int fd)
{
    const char *wanted = getenv("FAIL_FILE");
    char link[64], path[4096];
    if (!wanted || !*wanted)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return 0;
    path[n] = 0;
    return strstr(path, wanted) != NULL;
}

static int fails(int fd)
{
    if (!isWatched(fd))
        return 0;
    const char *from = getenv("FAIL_FROM");
    const long first = from ? atol(from) : 0;
    return ++counted >= first && first > 0;
}

typedef ssize_t (*WriteCall)(int, const void *, size_t);
typedef ssize_t (*PwriteCall)(int, const void *, size_t, off_t);
typedef ssize_t (*PwritevCall)(int, const struct iovec *, int, off_t);
#define REAL(name, type) static type real; if (!real) real = (type)dlsym(RTLD_NEXT, name)

ssize_t write(int fd, const void *buffer, size_t size)
{
    REAL("write", WriteCall);
    if (fails(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    REAL("pwrite", PwriteCall);
    if (fails(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void *buffer, size_t size, off_t offset)
{
    REAL("pwrite64", PwriteCall);
    if (fails(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, size, offset);
}

ssize_t pwritev(int fd, const struct iovec *parts, int count, off_t offset)
{
    REAL("pwritev", PwritevCall);
    if (fails(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, parts, count, offset);
}

__attribute__((destructor)) static void tellCount(void)
{
    const char *file = getenv("FAIL_COUNT_FILE");
    if (!file || !*file)
        return;
    FILE *out = fopen(file, "w");
    if (out) {
        fprintf(out, "%ld\n", counted);
        fclose(out);
    }
}
