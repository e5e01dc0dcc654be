#include "compressor/encode.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/lzss_format.h"
#include "compressor/optimal_parser.h"

namespace lzss {
namespace {

using optimal::block;
using optimal::group_writer;
using optimal::max_len;
using optimal::parser;
using optimal::token_list;
using optimal::window;

// The input is seen as one stream: 4096 zero bytes, which stand for the
// window's initial contents, then the data. A copy at stream position p
// from stream position q (p - q from 1 to 4096) reads what the decoder's
// window holds at (q + first_write) mod 4096, overlapping copies included.
constexpr std::uint64_t zero_prefix = window;
constexpr std::size_t buffer_size = zero_prefix + block + max_len;

// With threads, the input goes out in jobs of a few blocks, each parsed by
// a match finder of its own that is first warmed on the window's worth of
// input before the job: in a job of eight blocks one position inserted in
// 33 is for the warming (fewer blocks warm more for the same work), and its
// buffers take under 300 KiB.
constexpr std::size_t blocks_per_job = 8;
constexpr std::size_t job_span = blocks_per_job * block;
// A job's input: the window before it, for the warming, and max_len bytes
// past it, for the matches of its last positions.
constexpr std::size_t lookahead = max_len;
constexpr std::size_t job_input = window + job_span + lookahead;
// A job's tokens: at most one for each byte of input, with a bit for its
// kind, and at most a byte of body for each byte of input (a copy covers
// three or more). The kinds have a zero byte to spare, for reading them two
// bytes at a time.
constexpr std::size_t job_kinds = job_span / 8 + 2;
constexpr std::size_t job_body = job_span;
constexpr unsigned max_threads = 64;

// One thread's encoder: the whole input, block after block.
struct encoder {
    byte_source source;
    std::uint64_t end = 0;  // stream position after the last byte read
    bool eof = false;
    std::uint64_t consumed = 0;

    parser<group_writer, std::uint64_t> p;  // p.base: stream position of buf[0]
    std::uint8_t buf[buffer_size];
    // After the buffers, which keep their places.
    progress_hook progress;
    std::uint64_t next_report = progress_step;

    void fill() {
        std::size_t have = static_cast<std::size_t>(end - p.base);
        while (!eof && have < buffer_size) {
            std::size_t got = source.read(source.context, buf + have, buffer_size - have);
            if (got == 0)
                eof = true;
            have += got;
            end += got;
            consumed += got;
        }
        tell_progress(progress, consumed, next_report);
    }

    void run() {
        p.data = buf;
        p.clear();
        std::memset(buf, 0, zero_prefix);
        end = zero_prefix;
        std::uint64_t inserted = 0;        // next stream position to go into the trees
        std::uint64_t next = zero_prefix;  // next position to encode
        fill();
        while (next < end && !p.tokens.write_failed) {
            // A block ends early enough that every position in it sees 18
            // bytes ahead, unless the input has ended.
            std::uint64_t stop = std::min<std::uint64_t>(next + block, end);
            if (!eof && end - stop < max_len)
                stop = end - max_len;
            p.find_matches(inserted, stop, next, end);
            p.parse(next, stop);
            next = stop;
            // The next block's copies reach a window back: that much stays,
            // with what was read past `stop`, and the buffer fills up again.
            std::uint64_t keep_from = next - window;
            std::memmove(buf, p.at(keep_from), static_cast<std::size_t>(end - keep_from));
            p.base = keep_from;
            fill();
        }
        p.tokens.end_group();
        p.tokens.flush_out();
    }
};

encode_result encode_alone(byte_source in, byte_sink out, progress_hook progress) {
    auto e = std::make_unique_for_overwrite<encoder>();
    // The counters start from their initializers; the large arrays are
    // left as they are until run() fills what it reads.
    e->source = in;
    e->p.tokens.sink = out;
    e->progress = progress;
    e->next_report = progress_step;
    e->run();
    return {e->consumed, e->p.tokens.produced, e->p.tokens.write_failed};
}

// ---- Threads ---------------------------------------------------------------
//
// Blocks fall at every 16 KiB of the input, whatever the source hands out
// at a time, and a job of whole blocks is parsed by a match finder that
// starts empty and first inserts the 4096 positions before the job. From
// the job's first position on it finds the same matches as a match finder
// that has seen the whole input. Every node of a tree is newer than the
// nodes below it, so on any walk the nodes from the warming's start come
// first and the older ones after them: the two match finders' walks go
// alike through the newer nodes, one ending where the other goes on among
// older nodes, and leave the newer nodes linked alike (older ones hang only
// below them). Within the job every node in the window is a newer one.
//
// A job's tokens are laid out in groups by the calling thread, in order:
// where a job's first token falls in a group depends on every token before.

// One job: its input from stream position from - window to `data_end`
// (lookahead bytes past `to`, or the input's end), the positions
// [from, to) to parse; and its tokens.
struct job {
    std::unique_ptr<std::uint8_t[]> in, kinds, body;
    std::uint64_t from = 0, to = 0, data_end = 0;
    std::size_t count = 0;
    bool done = false;
};

// The job's positions count from its input's start, a whole number of
// windows into the stream: the copies' window positions come out the same.
void encode_job(parser<token_list, std::uint32_t>& p, job& j) {
    static_assert(job_span % window == 0);
    p.clear();
    p.data = j.in.get();
    p.base = 0;
    std::memset(j.kinds.get(), 0, job_kinds);
    p.tokens = token_list{j.kinds.get(), j.body.get()};
    const std::uint64_t start = j.from - window;
    const auto to = static_cast<std::uint32_t>(j.to - start);
    const auto end = static_cast<std::uint32_t>(j.data_end - start);
    std::uint32_t inserted = 0;
    p.find_matches(inserted, window, window, end);
    for (std::uint32_t next = window; next < to;) {
        std::uint32_t stop = std::min<std::uint32_t>(next + block, to);
        p.find_matches(inserted, stop, next, end);
        p.parse(next, stop);
        next = stop;
    }
    j.count = p.tokens.count;
}

// The jobs in flight, a ring. The calling thread fills them and takes
// their tokens, in order; the workers take them in order too, one each at
// a time.
struct job_queue {
    std::mutex m;
    std::condition_variable work;      // a job was filled, or stop was set
    std::condition_variable finished;  // a job is done
    std::vector<job> jobs;
    std::uint64_t filled = 0;   // jobs numbered below this are ready or taken
    std::uint64_t claimed = 0;  // ... taken by a worker
    bool stop = false;

    job& job_number(std::uint64_t n) { return jobs[static_cast<std::size_t>(n % jobs.size())]; }
};

void work(job_queue& q, parser<token_list, std::uint32_t>& p) {
    std::unique_lock lock(q.m);
    for (;;) {
        q.work.wait(lock, [&] { return q.stop || q.claimed < q.filled; });
        if (q.stop)
            return;
        job& j = q.job_number(q.claimed++);
        lock.unlock();
        encode_job(p, j);
        lock.lock();
        j.done = true;
        q.finished.notify_one();
    }
}

// Cuts the input into jobs: the window before a job's first position and
// what the job before read past its end are carried over into it.
struct job_reader {
    byte_source source;
    bool eof = false;
    std::uint64_t consumed = 0;
    std::uint64_t next = zero_prefix;      // the next job's first position
    std::uint64_t have_end = zero_prefix;  // after the last byte read
    // From next - window to have_end: the zero prefix at first.
    std::uint8_t carry[window + lookahead] = {};

    // Lays out the next job in `j`; false when the input has ended before it.
    bool next_job(job& j) {
        const std::uint64_t base = next - window;
        auto len = static_cast<std::size_t>(have_end - base);
        std::memcpy(j.in.get(), carry, len);
        while (!eof && len < job_input) {
            std::size_t got = source.read(source.context, j.in.get() + len, job_input - len);
            if (got == 0)
                eof = true;
            len += got;
            consumed += got;
        }
        have_end = base + len;
        if (have_end == next)
            return false;
        j.from = next;
        j.to = eof ? std::min<std::uint64_t>(next + job_span, have_end) : next + job_span;
        j.data_end = have_end;
        next = j.to;
        std::memcpy(carry, j.in.get() + (next - window - base), static_cast<std::size_t>(have_end - (next - window)));
        return true;
    }
};

using job_parser = parser<token_list, std::uint32_t>;

// What the threaded encoder works with, all taken before anything is read.
struct job_memory {
    job_queue q;
    std::vector<std::unique_ptr<job_parser>> parsers;  // one a worker
    std::unique_ptr<group_writer> writer;
    std::unique_ptr<job_reader> reader;
};

// Takes the memory for `threads` workers, or gives back what it took and
// returns false: without it, the calling thread does the work alone.
bool take_memory(job_memory& m, unsigned threads) {
    try {
        // Two jobs a worker: while the calling thread waits for the oldest,
        // the workers go on with the others, and jobs take unequal times;
        // more a worker would only take more memory.
        m.q.jobs.resize(2 * std::size_t{threads});
        for (job& j : m.q.jobs) {
            j.in = std::make_unique_for_overwrite<std::uint8_t[]>(job_input);
            j.kinds = std::make_unique_for_overwrite<std::uint8_t[]>(job_kinds);
            j.body = std::make_unique_for_overwrite<std::uint8_t[]>(job_body);
        }
        for (unsigned k = 0; k < threads; ++k)
            m.parsers.push_back(std::make_unique_for_overwrite<job_parser>());
        m.writer = std::make_unique_for_overwrite<group_writer>();
        m.reader = std::make_unique<job_reader>();
    } catch (const std::bad_alloc&) {
        m.q.jobs.clear();
        m.parsers.clear();
        m.writer.reset();
        return false;
    }
    return true;
}

// The workers started so far. On every way out (a sink may throw) they are
// told to stop here, and then joined as `running` goes.
struct workers {
    job_queue& q;
    std::vector<std::jthread> running;
    bool can_start = true;  // false once a thread could not be started

    ~workers() {
        {
            std::lock_guard lock(q.m);
            q.stop = true;
        }
        q.work.notify_all();
    }
};

// A worker is started with each job until all run: a small input starts no
// more threads than it has jobs. A thread that cannot be started leaves the
// work to those that run.
void start_worker_if_due(workers& w, job_memory& m, unsigned threads) {
    if (!w.can_start || w.running.size() >= threads || w.running.size() > m.q.filled)
        return;
    try {
        w.running.emplace_back(work, std::ref(m.q), std::ref(*m.parsers[w.running.size()]));
    } catch (const std::system_error&) {
        w.can_start = false;
    }
}

// Lays out jobs while the ring has room (the jobs from number `written` on
// are not written yet) and hands them to the workers; with none running,
// the calling thread encodes each itself. False once the input has ended.
bool hand_out_jobs(job_memory& m, workers& w, unsigned threads, std::uint64_t written) {
    job_queue& q = m.q;
    while (q.filled - written < q.jobs.size()) {
        job& j = q.job_number(q.filled);
        if (!m.reader->next_job(j))
            return false;
        start_worker_if_due(w, m, threads);
        if (w.running.empty()) {
            encode_job(*m.parsers[0], j);
            j.done = true;
            ++q.filled;
            continue;
        }
        {
            std::lock_guard lock(q.m);
            j.done = false;
            ++q.filled;
        }
        q.work.notify_one();
    }
    return true;
}

// Waits for job `j` and lays its tokens out in groups.
void write_when_done(job_queue& q, group_writer& writer, job& j) {
    {
        std::unique_lock lock(q.m);
        q.finished.wait(lock, [&] { return j.done; });
    }
    writer.append(j.kinds.get(), j.body.get(), j.count);
}

// Runs the jobs from the input's start to its end, or to the first failed
// write, their tokens going to the writer in order.
void run_jobs(job_memory& m, workers& w, unsigned threads, progress_hook progress) {
    std::uint64_t written = 0;
    std::uint64_t next_report = progress_step;
    bool input_ended = false;
    for (;;) {
        if (!input_ended)
            input_ended = !hand_out_jobs(m, w, threads, written);
        if (written == m.q.filled)
            return;
        const job& j = m.q.job_number(written);
        write_when_done(m.q, *m.writer, m.q.job_number(written));
        tell_progress(progress, j.to - zero_prefix, next_report);
        ++written;
        if (m.writer->write_failed)
            return;
    }
}

encode_result encode_threaded(byte_source in, byte_sink out, unsigned threads, progress_hook progress) {
    job_memory m;
    if (!take_memory(m, threads))
        return encode_alone(in, out, progress);
    m.writer->sink = out;
    m.reader->source = in;
    // After the memory they work on: on every way out they are joined
    // before it goes.
    workers w{m.q, {}};
    w.running.reserve(threads);
    run_jobs(m, w, threads, progress);
    m.writer->end_group();
    m.writer->flush_out();
    return {m.reader->consumed, m.writer->produced, m.writer->write_failed};
}

}  // namespace

encode_result encode_stream(byte_source in, byte_sink out, unsigned threads, progress_hook progress) {
    if (threads <= 1)
        return encode_alone(in, out, progress);
    return encode_threaded(in, out, std::min(threads, max_threads), progress);
}

}  // namespace lzss
