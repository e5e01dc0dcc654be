// The signal handling of platform/ with holds on several threads: a signal
// that comes while another thread holds never waits in its handler (the
// thread it interrupted may hold a lock the holder needs), and the hold's
// end ends the run. Each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/signals.h"

namespace {

// Runs `body` in a child, which is killed after five seconds; the child's
// wait status.
template <typename Body>
int in_child(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    for (int tick = 0; tick < 500; ++tick) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::string scratch_file(const char* name) {
    std::string path = testing::TempDir() + name + std::to_string(getpid());
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f)
        std::fclose(f);
    return path;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The child was ended by `sig`, and none of `paths` is left (they are
// removed here either way).
void expect_ended_by(int status, int sig, std::initializer_list<std::string> paths) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    for (const std::string& path : paths) {
        EXPECT_FALSE(exists(path)) << path;
        std::remove(path.c_str());
    }
}

}  // namespace

TEST(Signals, AHoldOnAnotherThreadEndsTheRunWhenItEnds) {
    // The handler runs on the main thread while another thread holds, and
    // the hold can end only once the main thread goes on: the handler must
    // return, and the hold's end removes the file and ends the run by the
    // signal.
    const std::string path = scratch_file("held-");
    int status = in_child([&] {
        plat::start_program();
        plat::remove_on_signal_utf8(path.c_str());
        std::atomic<bool> holding{false}, go{false};
        std::thread holder([&] {
            plat::signals_held held;
            holding = true;
            while (!go)
                usleep(1000);
        });
        while (!holding)
            usleep(1000);
        std::raise(SIGTERM);
        go = true;
        holder.join();
        // Not reached: the hold's end ended the run.
        _exit(3);
    });
    expect_ended_by(status, SIGTERM, {path});
}

TEST(Signals, AFileMadeInAHoldWhenTheSignalCameIsRemoved) {
    // The signal comes between the making of a file and its registering,
    // both in one hold: the clean-up waits for the hold, and so finds it.
    const std::string path = testing::TempDir() + "made-" + std::to_string(getpid());
    int status = in_child([&] {
        plat::start_program();
        std::thread maker([&] {
            plat::signals_held held;
            if (std::FILE* f = std::fopen(path.c_str(), "w"))
                std::fclose(f);
            kill(getpid(), SIGTERM);  // to the process: a thread not holding takes it
            usleep(50 * 1000);
            plat::remove_on_signal_utf8(path.c_str());
        });
        maker.join();
        _exit(3);
    });
    expect_ended_by(status, SIGTERM, {path});
}

TEST(Signals, NoHoldStartsOnceASignalHasCome) {
    // A second thread that asks for a hold after the signal never gets it:
    // what it would do in it could leave a file the clean-up missed.
    const std::string path = scratch_file("late-");
    const std::string late = testing::TempDir() + "late-made-" + std::to_string(getpid());
    int status = in_child([&] {
        plat::start_program();
        plat::remove_on_signal_utf8(path.c_str());
        std::atomic<bool> holding{false}, go{false}, signalled{false};
        std::thread holder([&] {
            plat::signals_held held;
            holding = true;
            while (!go)
                usleep(1000);
        });
        std::atomic<bool> about_to_hold{false};
        std::thread latecomer([&] {
            while (!signalled)
                usleep(1000);
            about_to_hold = true;
            plat::signals_held held;
            if (std::FILE* f = std::fopen(late.c_str(), "w"))
                std::fclose(f);
        });
        while (!holding)
            usleep(1000);
        std::raise(SIGTERM);
        signalled = true;
        while (!about_to_hold)
            usleep(1000);
        usleep(50 * 1000);
        go = true;
        holder.join();
        _exit(3);
    });
    expect_ended_by(status, SIGTERM, {path, late});
}

TEST(Signals, WithoutAHoldTheSignalEndsTheRunAtOnce) {
    const std::string path = scratch_file("free-");
    int status = in_child([&] {
        plat::start_program();
        plat::remove_on_signal_utf8(path.c_str());
        std::raise(SIGHUP);
        _exit(3);
    });
    expect_ended_by(status, SIGHUP, {path});
}
