// plain_durable FILE: decodes the compressed FILE in place the plainest
// durable way: decoded (with the project's decoder) into a new file beside
// it, which is flushed and closed; then FILE is deleted, the new file
// renamed to its name and the folder flushed. The same job as tavolext's
// with none of its checks, no overlap of the flush with the decoding and no
// reserved room: the floor that tavolext's own durability is measured by.
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <libgen.h>
#include <unistd.h>

#include "common/be.h"
#include "decompressor/decode.h"

namespace {

std::size_t read_fd(void* context, std::uint8_t* buffer, std::size_t n) {
    ssize_t got = ::read(*static_cast<int*>(context), buffer, n);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool write_fd(void* context, const std::uint8_t* buffer, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
        ssize_t w = ::write(*static_cast<int*>(context), buffer + done, n - done);
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string path = argv[1];
    const std::string temp = path + ".plain";
    int in = ::open(path.c_str(), O_RDONLY);
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (in < 0 || out < 0)
        return 1;
    std::uint8_t header[4];
    off_t size = ::lseek(in, 0, SEEK_END);
    if (size < 4 || ::lseek(in, 0, SEEK_SET) != 0 || ::read(in, header, 4) != 4)
        return 1;
    lzss::decode_stream(lzss::byte_source{read_fd, &in}, static_cast<std::uint32_t>(size - 4),
                        lzss::byte_sink{write_fd, &out}, read_be32(header));
    if (::fsync(out) != 0 || ::close(out) != 0 || ::close(in) != 0)
        return 1;
    if (::unlink(path.c_str()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0)
        return 1;
    std::string folder = path;
    int dir = ::open(::dirname(folder.data()), O_RDONLY | O_DIRECTORY);
    return dir >= 0 && ::fsync(dir) == 0 ? 0 : 1;
}
