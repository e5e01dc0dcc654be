// Signals on POSIX systems: SIGPIPE ignored, and the signals that end a
// run removing its registered files first, held off while a hold lasts.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/signals.h"

namespace plat {
namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// The files to remove, as the handler sees them: a slot's name is written
// only while `used` is 0, and `used` set only once the name is whole. The
// list changes only within a hold, one thread at a time (`slots_lock`), and
// the handler reads it only once no hold is left.
struct signal_slot {
    std::atomic<int> used;
    char path[4096];
};
signal_slot signal_slots[16];
std::mutex slots_lock;

// A hold is two things. The holding thread blocks the signals, so that no
// handler runs on it; and it counts itself in `holds`. A handler that comes
// while another thread holds notes its signal in `ending` and returns: the
// last hold to end removes the files and ends the process, and no new hold
// starts. The handler never waits, since the thread it interrupted may hold
// a lock (malloc's, say) that the holding thread needs to go on. Lock-free
// atomics, which a handler may use; each side writes its own and then reads
// the other's, so one of them, or both, sees the other and ends the run.
std::atomic<int> holds{0};
std::atomic<int> ending{0};  // the signal that ends the run, or 0
static_assert(std::atomic<int>::is_always_lock_free);
thread_local int hold_depth = 0;
thread_local sigset_t mask_before_hold;

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    return set;
}

// Removes the files and ends the process by `sig`. Only async-signal-safe
// calls: it runs in the handler, or where the last hold ends. The signal is
// raised again with its default action rather than the program ending with
// _exit(128 + sig): the parent then sees the program killed by the signal,
// and a shell that runs it in a loop stops on Ctrl-C as it would for any
// program.
[[noreturn]] void remove_and_end(int sig) {
    for (signal_slot& slot : signal_slots)
        if (slot.used.load() != 0)
            ::unlink(slot.path);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void remove_and_raise_again(int sig) {
    int none = 0;
    ending.compare_exchange_strong(none, sig);
    if (holds.load() == 0)
        remove_and_end(ending.load());
}

// Leaves a hold, and ends the run if a signal came meanwhile and this was
// the last one.
void leave_hold() {
    if (holds.fetch_sub(1) == 1 && ending.load() != 0)
        remove_and_end(ending.load());
}

void register_path(const char* path) {
    std::size_t n = std::strlen(path);
    if (n >= sizeof signal_slots[0].path)
        return;
    signals_held held;
    std::lock_guard<std::mutex> lock(slots_lock);
    signal_slot* free_slot = nullptr;
    for (signal_slot& slot : signal_slots) {
        if (slot.used.load() != 0 && std::strcmp(slot.path, path) == 0)
            return;
        if (slot.used.load() == 0 && free_slot == nullptr)
            free_slot = &slot;
    }
    if (free_slot == nullptr)
        return;
    std::memcpy(free_slot->path, path, n + 1);
    free_slot->used.store(1);
}

void unregister_path(const char* path) {
    signals_held held;
    std::lock_guard<std::mutex> lock(slots_lock);
    for (signal_slot& slot : signal_slots)
        if (slot.used.load() != 0 && std::strcmp(slot.path, path) == 0)
            slot.used.store(0);
}

// Each of 0, 1 and 2 that is closed gets the null device: the lowest free
// descriptor is the one a new file would take.
void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0)
            std::abort();
        if (null_fd != fd) {
            if (::dup2(null_fd, fd) != fd)
                std::abort();
            ::close(null_fd);  // a second name of the null device: nothing to lose
        }
    }
}

}  // namespace

void start_program() {
    open_closed_standard_descriptors();

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction handler {};
    handler.sa_handler = remove_and_raise_again;
    handler.sa_mask = ending_set();  // one clean-up at a time
    handler.sa_flags = SA_RESTART;
    for (int sig : ending_signals) {
        // A signal ignored from the start (nohup, a background job) stays
        // ignored, as the one who started us asked.
        struct sigaction before {};
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &handler, nullptr);
    }
}

void remove_on_signal_utf8(const char* path) { register_path(path); }
void remove_on_signal_native(const char* path) { register_path(path); }
void keep_on_signal_utf8(const char* path) { unregister_path(path); }
void keep_on_signal_native(const char* path) { unregister_path(path); }

void hold_signals() {
    if (hold_depth++ == 0) {
        sigset_t set = ending_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
        holds.fetch_add(1);
        if (ending.load() != 0) {
            // A signal is ending the run: nothing it may miss starts now.
            // The last hold under way ends it.
            leave_hold();
            for (;;)
                ::pause();
        }
    }
}

void release_signals() {
    if (hold_depth > 0 && --hold_depth == 0) {
        leave_hold();
        ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
    }
}

}  // namespace plat
