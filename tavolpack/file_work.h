#pragma once
// One FILE's work in tavolpack: packing it (the default), decoding it (-d)
// or checking it (-t), in place, beside it (-k) or elsewhere (-o). A result
// is put in place whole or not at all; what the work prints is kept in its
// report.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavolpack {

enum class mode { pack, decompress, test };

struct options {
    mode what = mode::pack;
    bool force = false;
    bool keep = false;
    bool quiet = false;
    bool to_output = false;
    std::string output;      // "-": standard output (-c too)
    bool to_stdout = false;  // -c: for -o - once the FILEs are known
    bool limited = false;
    std::uint64_t max_size = 0;
    unsigned threads = 0;         // 0: not given
    std::string suffix = ".tvl";  // -k's, and the one -d takes off
    bool classic = false;
    std::vector<std::string> files;
};

// What one file's work prints, kept until the files given before it have
// printed theirs: files done side by side print in the order they were
// given, each file's lines together.
struct report {
    bool direct = false;  // files one after another: lines go out at once
    std::string lines;    // '\n' ends a line
    std::string failure;
    bool out_of_memory = false;
    // The result's rename was begun: from then on the file is not as it
    // was, and a failure is final.
    bool committed = false;
};

bool failed(const report& r);

// A file that ran out of memory on a worker before its result was put in
// place is as it was, and may fit when done alone.
bool worth_again(const report& r);

// Where files are done side by side: one large file's encoder at a time
// takes every thread.
struct side_by_side {
    std::mutex large;
};

// The file beside `path` that its result goes to: FILE.SUF with -k,
// FILE.out with -d -k, NAME for -d on NAME.SUF; empty for a result in
// place, elsewhere (-o) or none (-t).
std::string made_name(const options& o, const std::string& path);

// One file, with a failure to get memory as one more failure: the codec's
// buffers are taken anew for each file, and a replacement, dropped on the
// way out, removes itself. `shared` is null where files are done one after
// another. Whether the file was done.
bool do_file(const options& o, const std::string& path, report& out, side_by_side* shared);

}  // namespace tavolpack
