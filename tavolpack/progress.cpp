#include "tavolpack/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/console.h"

namespace tavolpack {
namespace {

using steady = std::chrono::steady_clock;

// A file done within this shows no line at all. TAVOLPACK_TEST_PROGRESS_MS
// sets another, for the tests alone: they cannot wait a second a file.
std::chrono::milliseconds shown_after() {
    const char* test = std::getenv("TAVOLPACK_TEST_PROGRESS_MS");
    if (test != nullptr && *test != '\0')
        return std::chrono::milliseconds(std::atoi(test));
    return std::chrono::milliseconds(1000);
}

// The line is rewritten no more often than this: a terminal that is
// written to without end slows the work.
constexpr auto redraw_every = std::chrono::milliseconds(200);

}  // namespace

progress_line::progress_line(const options& o, const report& r, const std::string& name, std::uint64_t size)
    : name_(name), size_(size), start_(steady::now()), last_(start_), after_(shown_after()) {
    wanted_ = !o.quiet && r.direct && size != 0 && plat::is_terminal(plat::standard_stream::error);
}

lzss::progress_hook progress_line::hook() {
    if (!wanted_)
        return {};
    return {report_done, this};
}

void progress_line::report_done(void* context, std::uint64_t done) { static_cast<progress_line*>(context)->draw(done); }

void progress_line::draw(std::uint64_t done) {
    steady::time_point now = steady::now();
    if (now - start_ < after_ || (width_ != 0 && now - last_ < redraw_every))
        return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? static_cast<double>(done) / (1024.0 * 1024.0) / seconds : 0;
    char figures[64];
    std::snprintf(figures, sizeof figures, ": %u %%, %.1f MiB/s",
                  static_cast<unsigned>(done * 100 / size_ > 100 ? 100 : done * 100 / size_), rate);
    std::string text = "packing " + name_ + figures;
    std::size_t shown = text.size();
    if (shown < width_)
        text.append(width_ - shown, ' ');  // what is left of a longer line before
    plat::error_write("\r" + text);
    width_ = std::max(width_, shown);
}

void progress_line::end() {
    if (width_ == 0)
        return;
    std::string wipe(width_ + 2, ' ');
    wipe.front() = '\r';
    wipe.back() = '\r';
    plat::error_write(wipe);
    width_ = 0;
}

}  // namespace tavolpack
