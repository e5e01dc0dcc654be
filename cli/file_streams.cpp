/*
 * Connects open files to the codec's read and write callbacks. These return only a byte count or a
 * bool, so the cause stays in the caller's file_source or file_sink, which must outlive the stream
 * made from it.
 */
#include "cli/file_streams.h"
#include "platform/files.h"
#include "platform/flusher.h"

namespace cli {
namespace {

// Large enough that the requests cost nothing beside the writes, small
// enough that the disk starts early.
constexpr std::uint64_t write_back_step = 2u << 20;

std::size_t read_from_file(void* context, std::uint8_t* buffer, std::size_t n) {
    auto* source = static_cast<file_source*>(context);
    std::size_t got = 0;
    if (!plat::read_some(source->f, buffer, n, got, source->err)) {
        source->failed = true;
        return 0;
    }
    if (got == 0 && n != 0)
        source->ended = true;
    return got;
}

bool write_to_file(void* context, const std::uint8_t* buffer, std::size_t n) {
    auto* sink = static_cast<file_sink*>(context);
    // A failure sticks: later calls return false without touching the file.
    if (!sink->failed && !plat::write_all(sink->f, buffer, n, sink->err))
        sink->failed = true;
    if (sink->failed)
        return false;
    sink->written += n;
    // Writes of 1.5 MiB request nothing at 1.5, then one range from 0 to 3 at 3 MiB.
    if (sink->written - sink->written_back >= write_back_step) {
        plat::start_write_back(sink->f, sink->written_back, sink->written - sink->written_back);
        sink->written_back = sink->written;
        plat::request_flush(sink->flush);
    }
    return true;
}

}  // namespace

lzss::byte_source source_of(file_source& source) { return lzss::byte_source{read_from_file, &source}; }

lzss::byte_sink sink_of(file_sink& sink) { return lzss::byte_sink{write_to_file, &sink}; }

}  // namespace cli
