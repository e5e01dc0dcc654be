#pragma once
// What the two programs around the codec share: byte streams over the
// platform's files, and the family's size lines.
#include <cstdint>
#include <string>

#include "decompressor/decode.h"
#include "platform/platform.h"

// A source that reads a file; `failed` tells a read error from the end.
struct file_source {
    plat::file* file;
    bool failed = false;
};
byte_source source_of(file_source& source);

// A sink that writes a file; `failed` is set at the first failed write.
struct file_sink {
    plat::file* file;
    bool failed = false;
};
byte_sink sink_of(file_sink& sink);

// "<label>: %lu(0x%04lX)\n": the value in decimal, then in upper-case hex
// of at least four digits.
std::string size_line(const char* label, std::uint32_t value);
