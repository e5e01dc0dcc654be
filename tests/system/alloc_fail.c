/* Fails one allocation: preloaded (LD_PRELOAD) into a program, it makes the
 * Nth call of malloc, calloc, realloc, aligned_alloc or posix_memalign after
 * main starts return null (operator new, built on malloc, then throws), N
 * from TAVOL_FAIL_ALLOC. The calls before main (the C and C++ runtimes'
 * own) are not counted. Where TAVOL_FAIL_ALLOC_MARK names a file, it is
 * created when the allocation is failed: a run that leaves no mark needed
 * fewer than N allocations, and the sweep has reached its end. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static atomic_long counted;
static long fail_at;
static atomic_int armed;

/* Whether this call is the one to fail. */
static int fails(void) {
    if (!atomic_load(&armed))
        return 0;
    if (atomic_fetch_add(&counted, 1) + 1 != fail_at)
        return 0;
    const char* mark = getenv("TAVOL_FAIL_ALLOC_MARK");
    if (mark != NULL) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t n) { return fails() ? NULL : __libc_malloc(n); }
void* calloc(size_t k, size_t n) { return fails() ? NULL : __libc_calloc(k, n); }
void* realloc(void* p, size_t n) { return fails() ? NULL : __libc_realloc(p, n); }
void* aligned_alloc(size_t a, size_t n) { return fails() ? NULL : __libc_memalign(a, n); }
int posix_memalign(void** p, size_t a, size_t n) {
    if (fails())
        return ENOMEM;
    void* got = __libc_memalign(a, n);
    if (got == NULL)
        return ENOMEM;
    *p = got;
    return 0;
}

/* main, with the count started first. */
static int (*real_main)(int, char**, char**);
static int counted_main(int argc, char** argv, char** envp) {
    const char* n = getenv("TAVOL_FAIL_ALLOC");
    fail_at = n != NULL ? atol(n) : 0;
    atomic_store(&armed, fail_at > 0);
    return real_main(argc, argv, envp);
}

typedef int (*start_main_fn)(int (*)(int, char**, char**), int, char**, void (*)(void), void (*)(void), void (*)(void),
                             void*);
int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
    start_main_fn next = (start_main_fn)dlsym(RTLD_NEXT, "__libc_start_main");
    real_main = main;
    return next(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
