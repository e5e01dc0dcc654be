#pragma once
// The line that shows, on a terminal, how far the packing of a file has
// gone: for a file that takes more than about a second, one line on
// standard error, rewritten in place (percent done, MiB/s), and wiped
// before the next line is printed.
#include <chrono>
#include <cstdint>
#include <string>

#include "compressor/encode.h"
#include "tavolpack/file_work.h"

namespace tavolpack {

class progress_line {
public:
    // Shown only where standard error is a terminal, the lines of the file
    // go out as they come (files one after another) and -q is not given.
    progress_line(const options& o, const report& r, const std::string& name, std::uint64_t size);
    ~progress_line() { end(); }
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // For the encoder; empty (nothing told, nothing counted) where the
    // line is not to be shown.
    lzss::progress_hook hook();
    // Wipes the line if it was shown; the next line takes its place.
    void end();

private:
    static void report_done(void* context, std::uint64_t done);
    void draw(std::uint64_t done);

    bool wanted_ = false;
    std::string name_;
    std::uint64_t size_ = 0;
    std::chrono::steady_clock::time_point start_, last_;
    std::chrono::milliseconds after_;
    std::size_t width_ = 0;  // of the line on the terminal; 0: none shown
};

}  // namespace tavolpack
