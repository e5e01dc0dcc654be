#include "tavolpack/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tavolpack/standard_input.h"

namespace tavolpack {
namespace {

void print_report(report& r) {
    plat::error_write(r.lines);
    if (!r.failure.empty())
        plat::error_line(r.failure);
    if (r.out_of_memory)
        plat::error_line("error: out of memory");
    r = report{};
}

constexpr std::size_t not_twice = static_cast<std::size_t>(-1);

// Whether `path` stands for a file that a second name of it must not touch
// again: a regular file, or with -k and -o (which read through links)
// whatever the name leads to. -t touches nothing, and gives every FILE its
// line, as scripts that read one line a FILE expect; standard output
// touches nothing either, and takes every FILE each time, as from cat.
bool counts_as_given(const options& o, const std::string& path) {
    if (o.what == mode::test || path == standard_input_name || (o.to_output && o.output == "-"))
        return false;
    return o.keep || o.to_output || plat::kind_of_path_utf8(path.c_str()) == plat::path_kind::regular;
}

// For each FILE, the first FILE before it that is the same file (one file
// under two names, a hard link among them, or the same name twice), or
// not_twice. Looked at before any file is touched: once the first is
// replaced, a second name of it may lead to the new file, which a second
// pass would pack or decode again.
std::vector<std::size_t> given_before(const options& o) {
    std::vector<std::pair<plat::file_id, std::size_t>> seen;
    std::vector<std::size_t> before(o.files.size(), not_twice);
    seen.reserve(o.files.size());
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        plat::file_stamp stamp;
        if (!counts_as_given(o, o.files[i]) || !plat::stamp_of_path_utf8(o.files[i].c_str(), stamp))
            continue;
        auto same = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == stamp.id; });
        if (same != seen.end())
            before[i] = same->second;
        else
            seen.emplace_back(stamp.id, i);
    }
    return before;
}

// The line for a FILE given before: it is not done again.
void note_twice(const options& o, std::size_t i, std::size_t first, report& r) {
    if (o.quiet)
        return;
    const std::string& name = o.files[i];
    const std::string& earlier = o.files[first];
    r.lines = name + (name == earlier ? ": given before" : ": given before as " + earlier) + ", not done again\n";
}

// Whether the files may go side by side: no FILE may be another FILE, or
// the file made of one (-k, -d on NAME.SUF), under another name (or the
// same), since its turn must see what the other's made of it. A FILE given
// before is not done, and does not count.
bool files_apart(const options& o, const std::vector<std::size_t>& before) {
    std::vector<plat::file_id> ids;
    std::vector<std::string_view> names;
    ids.reserve(2 * o.files.size());
    names.reserve(o.files.size());
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        if (before[i] != not_twice)
            continue;
        const std::string& path = o.files[i];
        names.push_back(path);
        plat::file_stamp stamp;
        if (plat::stamp_of_path_utf8(path.c_str(), stamp))
            ids.push_back(stamp.id);
        std::string made = made_name(o, path);
        if (!made.empty() && plat::stamp_of_path_utf8(made.c_str(), stamp))
            ids.push_back(stamp.id);
    }
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        return false;
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end())
        return false;
    // A file a FILE's result goes to (FILE.SUF, NAME of NAME.SUF) that is
    // not there yet, but is given too.
    for (std::string_view path : names) {
        std::string made = made_name(o, std::string(path));
        if (!made.empty() && std::binary_search(names.begin(), names.end(), made))
            return false;
    }
    return true;
}

// How many files go side by side: with -T above 1 and several FILEs, up to
// that many, at most 8; none where the address space is limited to less
// than workers take (a thread's stack and heap reserve tens of MiB of it,
// and a finished thread's stack stays reserved), so that files which fit
// one at a time are done.
constexpr std::uint64_t address_space_for_workers = std::uint64_t{1} << 30;
unsigned workers_for(const options& o, const std::vector<std::size_t>& before) {
    // Standard output takes the files' data in their order, and standard
    // input is read by one at a time.
    if (o.to_output || std::find(o.files.begin(), o.files.end(), standard_input_name) != o.files.end())
        return 1;
    try {
        if (o.threads <= 1 || o.files.size() <= 1 || plat::address_space_limit() < address_space_for_workers ||
            !files_apart(o, before))
            return 1;
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return static_cast<unsigned>(std::min<std::size_t>({o.threads, o.files.size(), 8}));
}

// The i-th FILE, its lines out as they come: whether it was done (a FILE
// given before was, once).
bool do_file_in_turn(const options& o, std::size_t i, const std::vector<std::size_t>& before) {
    report r;
    r.direct = true;
    bool ok = true;
    if (before[i] != not_twice)
        note_twice(o, i, before[i], r);
    else
        ok = do_file(o, o.files[i], r, nullptr);
    print_report(r);
    return ok;
}

// What the workers and the thread that prints share.
struct pool {
    pool(const options& files, const std::vector<std::size_t>& given_before) : o(files), before(given_before) {}
    const options& o;
    const std::vector<std::size_t>& before;  // given_before()
    std::vector<report> reports;             // one a FILE, in the order given
    std::vector<char> done;                  // a FILE's report is whole; under `m`
    std::size_t next = 0;                    // the next FILE for a worker; under `m`
    std::mutex m;
    std::condition_variable finished;  // a FILE was done
    side_by_side shared;
};

// A worker: takes the next FILE until there is none, and leaves its report.
void work(pool& p) {
    const std::size_t n = p.o.files.size();
    for (;;) {
        std::size_t i;
        {
            std::lock_guard<std::mutex> lock(p.m);
            if (p.next >= n)
                return;
            i = p.next++;
        }
        if (p.before[i] != not_twice)
            note_twice(p.o, i, p.before[i], p.reports[i]);
        else
            do_file(p.o, p.o.files[i], p.reports[i], &p.shared);
        {
            std::lock_guard<std::mutex> lock(p.m);
            p.done[i] = 1;
        }
        p.finished.notify_all();
    }
}

// Prints the reports in the order of the FILEs as the workers finish them,
// up to the end or to a file worth doing again, for which the workers take
// no more files: how many were printed. `status` becomes 1 at a failure.
std::size_t print_as_done(pool& p, int& status) {
    const std::size_t n = p.o.files.size();
    std::size_t i = 0;
    for (; i < n; ++i) {
        {
            std::unique_lock<std::mutex> lock(p.m);
            p.finished.wait(lock, [&] { return p.done[i] != 0; });
            if (worth_again(p.reports[i])) {
                // No more files for the workers; those under way finish.
                p.next = n;
                break;
            }
        }
        if (failed(p.reports[i]))
            status = 1;
        print_report(p.reports[i]);
    }
    return i;
}

// Once the workers have stopped, the FILEs from `first` on: what they did
// not do, or ran out of memory for, goes in turn; a file they finished
// meanwhile is only printed.
int finish_in_turn(pool& p, std::size_t first, int status) {
    for (std::size_t i = first; i < p.o.files.size(); ++i) {
        if (p.done[i] && !worth_again(p.reports[i])) {
            if (failed(p.reports[i]))
                status = 1;
            print_report(p.reports[i]);
            continue;
        }
        if (!do_file_in_turn(p.o, i, p.before))
            status = 1;
    }
    return status;
}

// FILEs side by side on `wanted` workers, which take them in order and
// leave each one's report; this thread prints the reports in that order as
// they come. A file that ran out of memory there (a thread's own arena, or
// its stack, under a limit of the address space) before its result was put
// in place, and so is as it was, is done again once the workers have
// stopped, with the rest, one after another: alone it may fit.
// -1 when there was no memory to begin with, and no file was touched.
int do_files_side_by_side(const options& o, const std::vector<std::size_t>& before, unsigned wanted) {
    pool p(o, before);
    // After the pool they work on: on every way out they are joined before
    // it goes.
    std::vector<std::jthread> workers;
    try {
        p.reports.resize(o.files.size());
        p.done.resize(o.files.size());
        workers.reserve(wanted);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    plat::prepare_error_texts();
    for (unsigned k = 0; k < wanted; ++k) {
        try {
            workers.emplace_back([&p] { work(p); });
        } catch (const std::exception&) {
            break;  // those started do the work
        }
    }
    int status = 0;
    std::size_t printed = workers.empty() ? 0 : print_as_done(p, status);
    workers.clear();  // each joined: the files under way finish first
    return finish_in_turn(p, printed, status);
}

}  // namespace

int do_files(const options& o) {
    const std::vector<std::size_t> before = given_before(o);
    const unsigned wanted = workers_for(o, before);
    if (wanted > 1) {
        int status = do_files_side_by_side(o, before, wanted);
        if (status >= 0)
            return status;
    }
    int status = 0;
    for (std::size_t i = 0; i < o.files.size(); ++i)
        if (!do_file_in_turn(o, i, before))
            status = 1;
    return status;
}

}  // namespace tavolpack
