// safefile/registered_file: each step leaves on the list of what a signal
// removes exactly the names that are this run's files after it. Each case
// runs in a child process of its own, which a signal ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/signals.h"
#include "safefile/registered_file.h"

namespace {

// Runs `body` in a child that ends by SIGTERM once `body` is done; true
// when it did.
template <typename Body>
bool ended_by_signal(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        plat::start_program();
        body();
        std::raise(SIGTERM);
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
}

std::string scratch_name(const char* name) { return testing::TempDir() + name + std::to_string(getpid()); }

void make_file(const std::string& path) {
    if (std::FILE* f = std::fopen(path.c_str(), "w"))
        std::fclose(f);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

plat::file_ptr open_new(const std::string& path) {
    plat::error_code err = 0;
    return plat::create_or_empty_utf8(path.c_str(), nullptr, err);
}

}  // namespace

TEST(RegisteredFile, AFileMadeIsRemovedByASignal) {
    const std::string path = scratch_name("made-");
    EXPECT_TRUE(ended_by_signal([&] {
        safefile::registered_file f{safefile::name_kind::utf8};
        f.path = path;
        plat::file_ptr made = safefile::create_registered(f, [](const std::string& name) { return open_new(name); });
        if (!made || !f.registered)
            _exit(4);
    }));
    EXPECT_FALSE(exists(path));
}

TEST(RegisteredFile, AFileNotMadeIsNotRegistered) {
    // The name stands for a file of someone else's: the make fails, and
    // the signal leaves it.
    const std::string path = scratch_name("not-made-");
    make_file(path);
    EXPECT_TRUE(ended_by_signal([&] {
        safefile::registered_file f{safefile::name_kind::native};
        f.path = path;
        if (safefile::create_registered(f, [](const std::string&) { return plat::file_ptr(); }) || f.registered)
            _exit(4);
    }));
    EXPECT_TRUE(exists(path));
    std::remove(path.c_str());
}

TEST(RegisteredFile, ARenamedFileIsNoLongerOurs) {
    const std::string path = scratch_name("renamed-from-");
    const std::string to = scratch_name("renamed-to-");
    EXPECT_TRUE(ended_by_signal([&] {
        safefile::registered_file f{safefile::name_kind::utf8};
        f.path = path;
        safefile::create_registered(f, [](const std::string& name) { return open_new(name); });
        plat::error_code err = 0;
        bool renamed = safefile::rename_registered(
            f, [&] { return plat::rename_noreplace_folder_synced_utf8(path.c_str(), to.c_str(), err); });
        if (!renamed || f.registered)
            _exit(4);
        // Another's file at the old name: not ours to remove.
        make_file(path);
    }));
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(exists(to));
    std::remove(path.c_str());
    std::remove(to.c_str());
}

TEST(RegisteredFile, AFailedRenameKeepsTheFileOurs) {
    const std::string path = scratch_name("kept-");
    EXPECT_TRUE(ended_by_signal([&] {
        safefile::registered_file f{safefile::name_kind::utf8};
        f.path = path;
        safefile::create_registered(f, [](const std::string& name) { return open_new(name); });
        if (safefile::rename_registered(f, [] { return false; }) || !f.registered)
            _exit(4);
    }));
    EXPECT_FALSE(exists(path));
}

TEST(RegisteredFile, TheRegistrationFollowsAMove) {
    const std::string from = scratch_name("moved-from-");
    const std::string to = scratch_name("moved-to-");
    EXPECT_TRUE(ended_by_signal([&] {
        safefile::registered_file f{safefile::name_kind::native};
        safefile::registered_file moved{safefile::name_kind::native};
        f.path = from;
        safefile::create_registered(f, [](const std::string& name) { return open_new(name); });
        plat::error_code err = 0;
        bool renamed = safefile::move_registered(f, moved, [&](std::string& path) {
            path = to;
            return plat::rename_noreplace_folder_unsynced_native(from.c_str(), to.c_str(), err);
        });
        if (!renamed || f.registered || !moved.registered)
            _exit(4);
        make_file(from);
    }));
    EXPECT_TRUE(exists(from));
    EXPECT_FALSE(exists(to));
    std::remove(from.c_str());
}

TEST(RegisteredFile, AReleasedFileStays) {
    // Released whether or not the rename that goes with it succeeds.
    const std::string path = scratch_name("released-");
    const std::string other = scratch_name("released-too-");
    EXPECT_TRUE(ended_by_signal([&] {
        safefile::registered_file f{safefile::name_kind::utf8};
        safefile::registered_file g{safefile::name_kind::native};
        f.path = path;
        g.path = other;
        safefile::create_registered(f, [](const std::string& name) { return open_new(name); });
        safefile::create_registered(g, [](const std::string& name) { return open_new(name); });
        safefile::release(f);
        if (safefile::release_and_rename(g, [] { return false; }) || f.registered || g.registered)
            _exit(4);
    }));
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(exists(other));
    std::remove(path.c_str());
    std::remove(other.c_str());
}

TEST(RegisteredFile, ARemovedNameIsOffTheList) {
    // A file made at the name after the remove is another's.
    const std::string path = scratch_name("removed-");
    const std::string kept = scratch_name("removed-not-");
    EXPECT_TRUE(ended_by_signal([&] {
        safefile::registered_file f{safefile::name_kind::utf8};
        safefile::registered_file g{safefile::name_kind::native};
        f.path = path;
        g.path = kept;
        safefile::create_registered(f, [](const std::string& name) { return open_new(name); });
        safefile::create_registered(g, [](const std::string& name) { return open_new(name); });
        plat::error_code err = 0;
        if (!safefile::remove_registered(f, err) || exists(path) || f.registered)
            _exit(4);
        // Not ours any more: left where it is, and off the list all the same.
        if (safefile::remove_registered_if(
                g, [] { return false; }, err) ||
            !exists(kept) || g.registered)
            _exit(4);
        make_file(path);
    }));
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(exists(kept));
    std::remove(path.c_str());
    std::remove(kept.c_str());
}
