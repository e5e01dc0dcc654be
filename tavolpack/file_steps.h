#pragma once
// The steps of one FILE's work (file_work.cpp) that packing and decoding
// (decode_file.cpp) share: the input, its check, the new file and its
// commit. Each one's contract is told where it is defined.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/flusher.h"
#include "safefile/replacement_file.h"
#include "tavolpack/file_work.h"
#include "tavolpack/targets.h"

namespace tavolpack {

// An input file, open, with its size.
struct input_file {
    plat::file_ptr f;
    std::uint64_t size = 0;
    plat::file_stamp stamp;  // as it was opened
};

// Some of the file's lines: out at once, or kept in its report; print()
// not with -q.
void print_always(report& r, std::string_view text);
void print(const options& o, report& r, std::string_view text);

input_file open_input(const options& o, const std::string& path);
void check_unchanged(const std::string& path, input_file& in);
void check_output_apart(const options& o, const std::string& path, const input_file& in);
void rewind_input(const std::string& path, plat::file* f);
std::string check(const std::string& path, input_file& in, std::uint32_t& original_size);
bool may_be_compressed(const std::string& path, input_file& in);

[[noreturn]] void fail_to_write(const std::string& target, const safefile::replacement_file& out, plat::error_code err);
void ended_flushing(const std::string& target, const safefile::replacement_file& out, plat::flusher_ptr& flusher);
void create_result(safefile::replacement_file& out, destination& d, input_file& in, report& r);
void commit_result(const options& o, safefile::replacement_file& out, destination& d, const std::string& path,
                   input_file& in, report& r, std::string_view tail);
void close_device(destination& d);

// -d on one FILE (decode_file.cpp).
void decompress_file(const options& o, const std::string& path, report& out);

}  // namespace tavolpack
