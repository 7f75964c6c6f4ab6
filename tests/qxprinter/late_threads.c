/* Preloaded into a server under test: every thread the process creates waits
 * QX_THREAD_DELAY_MS milliseconds before it runs, as on a machine too busy to run a new thread
 * at once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

struct start {
    void* (*run)(void*);
    void* arg;
};

static void* run_late(void* data) {
    struct start s = *(struct start*)data;
    free(data);
    const char* text = getenv("QX_THREAD_DELAY_MS");
    const long ms = text ? atol(text) : 0;
    struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
    return s.run(s.arg);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg) {
    typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static create_fn real;
    if (!real) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    struct start* s = malloc(sizeof *s);
    if (!s) return real(thread, attr, run, arg);
    s->run = run;
    s->arg = arg;
    const int result = real(thread, attr, run_late, s);
    if (result != 0) free(s);
    return result;
}
