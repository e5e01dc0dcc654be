#pragma once
// Signals (on Windows, the console's events) that end a run: the files a
// run made and has not finished are removed on the way out, and what must
// not be cut in two waits for them.
namespace plat {

// Every program's main() calls this first. Descriptors 0, 1 and 2 that are
// closed (on Windows, standard handles that are invalid) are first opened
// on the null device, as xz does: a file the run opens can never take one
// of them, where the console's lines would be written into it; a program
// without a null device ends at once (abort), before anything is touched.
// On POSIX: SIGPIPE is ignored (a standard output nobody reads fails the
// console's writes and never stops the work on files), and SIGINT, SIGTERM,
// SIGHUP and SIGXFSZ, unless they were ignored when the program started
// (nohup, a background job), remove every file registered below and then
// end the program by the same signal with its default action, so that its
// parent sees it killed by the signal (a shell reports 128 + the number).
// On Windows, Ctrl-C, Ctrl-Break and closing the console (or logging off,
// or shutting down) remove the registered files as far as they can and end
// the program with 128 + 2, 128 + 21 or 128 + 1 (SIGINT, SIGBREAK, SIGHUP);
// Windows has no SIGPIPE. Best effort there: the handler runs on a thread
// of its own, and a registered file that is open without FILE_SHARE_DELETE
// (by this run or another program) cannot be deleted and stays; one that
// is open with it goes when the program's handles close at its end.
void start_program();

// Registers a file this run has created, and only such a file, to be
// removed if a signal ends the run: from just after it is created until it
// is removed or takes another name, when keep_on_signal_*() takes it out
// again. A relative name is taken from the current folder, which the
// programs never change. Up to 16 names of up to 4095 bytes at once; a name
// beyond that is not covered (a file's work holds two at most, tavolpack's
// one, and tavolpack does at most 8 files at once). Registering a
// name again changes nothing. The name as given is the one the handler
// removes, so after a rename the old name must be taken out, and never
// replaced by the target's: make the create and the register, and the
// rename (or remove) and the keep, each one step with signals_held.
void remove_on_signal_utf8(const char* path);
void remove_on_signal_native(const char* path);
void keep_on_signal_utf8(const char* path);
void keep_on_signal_native(const char* path);

// While one lives, the signals above wait (on Windows, the console's
// handler waits): what is done meanwhile is never cut in two by them. They
// come as soon as the last one ends. Meant for a few system calls only.
// Holds and the list above may be used from several threads at once: a
// signal then waits for every thread's hold to end, and no new hold starts.
void hold_signals();
void release_signals();
struct signals_held {
    signals_held() { hold_signals(); }
    ~signals_held() { release_signals(); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

}  // namespace plat
