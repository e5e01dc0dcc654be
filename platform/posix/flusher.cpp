// The flusher on POSIX systems: a thread of its own that flushes the data
// of a file being written, each time it is asked to.
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <new>
#include <stop_token>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/flusher.h"
#include "platform/posix/file_impl.h"

namespace plat {
namespace {

// The data and the size, not the times: what the final fsync adds to.
int flush_data(int fd) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

}  // namespace

struct flusher {
    // A descriptor of its own for the same open file: one closed too early
    // by the caller can never be reused under a flush.
    int fd = -1;
    std::mutex lock;
    std::condition_variable_any wake;  // woken by a request, or by the stop
    bool wanted = false;               // a flush asked for and not begun
    bool failed = false;
    error_code err = 0;  // of the first flush that failed
    bool started = false;
    bool broken = false;  // no thread could be started: requests do nothing
    // Started by the first request; stopped and joined by end_flusher().
    std::jthread thread;

    // Flushes each time one is wanted; once asked to stop, the flush still
    // wanted is made, and then no other.
    void run(std::stop_token stop) {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            if (!wake.wait(held, stop, [this] { return wanted; }))
                return;
            wanted = false;
            held.unlock();
            int r = flush_data(fd);
            error_code why = errno;
            held.lock();
            if (r != 0 && !failed) {
                failed = true;
                err = why;
            }
        }
    }
};

namespace {

bool end_flusher(flusher* fl, error_code& err) {
    if (fl->thread.joinable()) {
        fl->thread.request_stop();
        fl->thread.join();
    }
    bool ok = !fl->failed;
    if (!ok)
        err = fl->err;
    // Not the file's last descriptor: its close reports nothing of the
    // data's fate, which the flushes and the caller's own sync_file() do.
    ::close(fl->fd);
    delete fl;
    return ok;
}

}  // namespace

void flusher_ender::operator()(flusher* fl) const {
    error_code ignored = 0;
    end_flusher(fl, ignored);
}

flusher_ptr start_flushing(file* f) {
    flusher* fl = nullptr;
    try {
        fl = new flusher;
    } catch (const std::bad_alloc&) {
        // Short of memory (for the flusher, or for the mutex its condition
        // allocates): none, as the contract says; the final sync_file()
        // does all of it.
        return nullptr;
    }
    fl->fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (fl->fd < 0) {
        delete fl;
        return nullptr;
    }
    return flusher_ptr(fl);
}

void request_flush(flusher* fl) {
    if (fl == nullptr || fl->broken)
        return;
    if (!fl->started) {
        fl->started = true;
        // The thread takes no signal: the handler, and the holds that keep
        // it away from a rename and its bookkeeping, stay the caller's.
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before);
        try {
            fl->thread = std::jthread([fl](std::stop_token stop) { fl->run(stop); });
        } catch (...) {
            // No thread, no flushes alongside: the final sync_file() does
            // all of it, as without a flusher.
            fl->broken = true;
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (fl->broken)
            return;
    }
    {
        std::lock_guard<std::mutex> held(fl->lock);
        fl->wanted = true;
    }
    fl->wake.notify_one();
}

bool end_flushing(flusher_ptr& fl, error_code& err) {
    if (!fl)
        return true;
    return end_flusher(fl.release(), err);
}

}  // namespace plat
