#pragma once
// The steps of tavolpack's work that files and standard input share.
#include <cstdint>
#include <string>

#include "common/byte_stream.h"
#include "common/payload_check.h"
#include "compressor/encode.h"
#include "tavolpack/file_work.h"

namespace tavolpack {

// The check's line for a verdict ("PATH: ..."), empty when well-formed.
std::string verdict_line(const std::string& path, const lzss::payload_verdict& v, std::uint32_t original_size);

// Whether the payload `packed` gives, of `payload_size` bytes, is
// well-formed and decodes to exactly the `original_size` bytes `original`
// gives from its start. A source that fails reads as a difference: its
// owner tells why.
bool packed_decodes_to(lzss::byte_source packed, std::uint64_t payload_size, std::uint32_t original_size,
                       lzss::byte_source original);

// The payload of everything `in` gives, of `size` bytes, by the encoder
// the options name, telling `progress` as it goes.
lzss::encode_result encode(const options& o, std::uint64_t size, side_by_side* shared, lzss::byte_source in,
                           lzss::byte_sink out, lzss::progress_hook progress);

// A payload of `payload` bytes, checked against what the format and
// --max-size allow: a failure names `path`.
void check_budget(const options& o, const std::string& path, std::uint64_t payload);

}  // namespace tavolpack
