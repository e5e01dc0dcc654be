// tavolpack: compresses each file named on the command line in place, into
// the form tavolext decodes. The compressed data goes to a new file beside
// the original, is flushed to disk, and then takes the original's name in
// one rename: under that name there is always the old file or the whole new
// one. Exit status 0 when every file was packed, 1 otherwise; a signal that
// ends the run removes the new file first.
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/be.h"
#include "common/lzss_format.h"
#include "common/size_line.h"
#include "compressor/encode.h"
#include "platform/file_streams.h"
#include "platform/platform.h"
#include "platform/replacement_file.h"

namespace {

void print(std::string_view text) { plat::console_write(text); }

enum class outcome { packed, cannot_open, not_regular, too_large, cannot_write, changed, out_of_memory };

// Writes the header and the payload to a new file beside `path`, then puts
// it in `path`'s place. On any failure the new file is removed and `path`
// is left as it was.
outcome pack(const std::string& path, std::uint32_t& payload_size) {
    // Only a regular file is packed, and never through a symbolic link: the
    // rename would put a file in the link's place and leave its target as
    // it was. A name that leads nowhere, or that cannot be looked at, is
    // for the open to report.
    if (plat::kind_of_path_utf8(path.c_str()) == plat::path_kind::other)
        return outcome::not_regular;
    plat::error_code err = 0;
    plat::file_ptr input = plat::open_read_utf8(path.c_str(), err);
    if (!input)
        return outcome::cannot_open;
    print("filename: " + path + "\n");
    std::uint64_t size = 0;
    if (!plat::size_of_file(input.get(), size, err))
        return outcome::cannot_open;
    if (size > UINT32_MAX)
        return outcome::too_large;
    print(size_line("original size", static_cast<std::uint32_t>(size)));

    plat::replacement_file packed;
    if (!packed.create(path, input.get(), err))
        return packed.target_changed ? outcome::changed : outcome::cannot_write;
    std::uint8_t header[lzss::header_size];
    write_be32(header, static_cast<std::uint32_t>(size));
    if (!plat::write_all(packed.get(), header, sizeof header, err))
        return outcome::cannot_write;
    plat::file_source source{input.get()};
    plat::file_sink sink{packed.get()};
    lzss::encode_result r = lzss::encode_stream(plat::source_of(source), plat::sink_of(sink));
    // The header holds the size taken before reading: a file that changed
    // size under us would not decode to what it holds now.
    if (source.failed)
        return outcome::cannot_open;
    if (r.consumed != size)
        return outcome::changed;
    if (r.write_failed || r.produced > UINT32_MAX)
        return outcome::cannot_write;
    if (!packed.commit(input, err))
        return packed.target_changed ? outcome::changed : outcome::cannot_write;
    payload_size = static_cast<std::uint32_t>(r.produced);
    return outcome::packed;
}

// pack(), with a failure to get memory as one more outcome: the encoder's
// buffers are taken anew for each file, and the replacement, dropped on
// the way out, removes itself.
outcome pack_in_memory(const std::string& path, std::uint32_t& payload_size) {
    try {
        return pack(path, payload_size);
    } catch (const std::bad_alloc&) {
        return outcome::out_of_memory;
    }
}

}  // namespace

int main(int argc, char** argv) {
    plat::start_program();
    std::vector<std::string> args = plat::utf8_arguments(argc, argv);
    if (args.empty()) {
        print("usage: tavolpack <filename>...\n");
        plat::console_flush();
        return 1;
    }
    int status = 0;
    for (const std::string& path : args) {
        std::uint32_t payload_size = 0;
        switch (pack_in_memory(path, payload_size)) {
        case outcome::packed:
            print(size_line("compress size", payload_size));
            print("\ncomplete.\n");
            continue;
        case outcome::cannot_open:
            print("error: can't open " + path + "\n");
            break;
        case outcome::not_regular:
            print("error: " + path + " is not a regular file\n");
            break;
        case outcome::too_large:
            print("error: " + path + " is too large\n");
            break;
        case outcome::cannot_write:
            print("error: can't write " + path + "\n");
            break;
        case outcome::changed:
            print("error: " + path + " changed while it was read\n");
            break;
        case outcome::out_of_memory:
            // No text put together: there may be no memory for it.
            print("error: out of memory\n");
            break;
        }
        status = 1;
    }
    plat::console_flush();
    return status;
}
