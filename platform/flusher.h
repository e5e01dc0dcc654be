#pragma once
// Flushing while a file is written. A disk with a cache of its own takes
// the longer to flush the more it holds: a file flushed once at its end
// waits for all of it. A flusher flushes the file again and again on a
// thread of its own while the caller goes on writing, so that the final
// sync_file() finds little left. It only adds flushes: what makes the file
// durable is still that sync_file().
#include <memory>

#include "platform/files.h"

namespace plat {

struct flusher;
struct flusher_ender {
    void operator()(flusher* fl) const;  // as end_flushing, its result dropped
};
using flusher_ptr = std::unique_ptr<flusher, flusher_ender>;

// A flusher for `f`, a regular file open for writing; none (no error) where
// flushing alongside would only hold the writes up (Windows, where a flush
// and the writes on one handle wait for each other) or cannot be set up.
// Its thread starts at the first request and takes no signal (their
// handler and holds stay the caller's). `f` is not closed before the
// flusher ends.
flusher_ptr start_flushing(file* f);

// Asks for a flush of everything written to the file so far, and does not
// wait: it starts at once when none is under way, or when the one under
// way ends. Null: nothing.
void request_flush(flusher* fl);

// Waits for the flush under way and for the one asked for after it, if
// any, ends the thread and empties `fl`. False, with the system's code,
// when any of the flushes failed: the data may not be on the disk even
// where a later sync_file() succeeds, since a failed write-back is
// reported once. True for an empty `fl`.
bool end_flushing(flusher_ptr& fl, error_code& err);

}  // namespace plat
