/* Preloaded into a server under test: every write into a document file of the server's spool
 * directory (PAPPL's p<printer>j<job>-<name>.<extension>, the job attribute files excepted)
 * fails as on a full disk. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_document(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    const char* name = strrchr(path, '/');
    int printer = 0, job = 0, used = 0;
    if (!name || sscanf(name + 1, "p%5dj%9d-%n", &printer, &job, &used) != 2 || used != 17) {
        return 0;
    }
    const size_t len = strlen(name);
    return len < 4 || strcmp(name + len - 4, ".ipp") != 0;
}

ssize_t write(int fd, const void* data, size_t size) {
    typedef ssize_t (*write_fn)(int, const void*, size_t);
    static write_fn real;
    if (!real) real = (write_fn)dlsym(RTLD_NEXT, "write");
    if (is_document(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, size);
}
