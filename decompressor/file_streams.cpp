/*
 * Adapts platform files to the codec's byte streams by pairing a callback with a pointer to the
 * caller's file_source or file_sink, which must outlive the stream and whose `failed` flag holds
 * any error for the caller to test afterwards.
 */
#include "decompressor/file_streams.h"

#include <cstdio>

namespace {

std::size_t read_from_file(void* context, std::uint8_t* buffer, std::size_t n) {
    auto* source = static_cast<file_source*>(context);
    std::size_t got = 0;
    plat::error_code err = 0;
    if (!plat::read_some(source->file, buffer, n, got, err)) {
        source->failed = true;
        return 0;
    }
    return got;
}

bool write_to_file(void* context, const std::uint8_t* buffer, std::size_t n) {
    auto* sink = static_cast<file_sink*>(context);
    plat::error_code err = 0;
    // A failure sticks: once one write fails, later calls leave the file alone and return false.
    if (!sink->failed && !plat::write_all(sink->file, buffer, n, err))
        sink->failed = true;
    return !sink->failed;
}

}  // namespace

byte_source source_of(file_source& source) { return byte_source{read_from_file, &source}; }

byte_sink sink_of(file_sink& sink) { return byte_sink{write_to_file, &sink}; }

std::string size_line(const char* label, std::uint32_t value) {
    char line[64];
    std::snprintf(line, sizeof line, "%s: %lu(0x%04lX)\n", label, static_cast<unsigned long>(value),
                  static_cast<unsigned long>(value));
    return line;
}
