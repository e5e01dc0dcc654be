#pragma once
// The codec's byte streams over open files, for the programs around it.
#include <cstdint>

#include "common/byte_stream.h"
#include "platform/files.h"
#include "platform/flusher.h"

namespace cli {

// A source that reads a file; `failed` tells a read error (the system's
// code in `err`) from the end, and `ended` that the end came while bytes
// were still asked for.
struct file_source {
    plat::file* f;
    bool failed = false;
    bool ended = false;
    plat::error_code err = 0;
};
lzss::byte_source source_of(file_source& source);

// A sink that writes a file; `failed` is set at the first failed write,
// and `err` to the system's code for it. Every few MiB written, the
// system is asked to start writing them to the disk (start_write_back), so
// that the flush at the end overlaps with the work; with a flusher, the
// disk is asked to flush them too (request_flush). The flusher stays the
// caller's to end.
struct file_sink {
    plat::file* f;
    bool failed = false;
    plat::error_code err = 0;
    std::uint64_t written = 0;
    std::uint64_t written_back = 0;  // where the last write-back request ended
    plat::flusher* flush = nullptr;
};
lzss::byte_sink sink_of(file_sink& sink);

}  // namespace cli
