#pragma once
// Inside libtavol and for the Python module, which links the library's
// objects: tavol_decode_alloc with the buffer made by its caller, so that
// the module decodes straight into a bytes object of its own. Not in the
// C interface (tavol.h): the shared library does not export it.
#include <cstddef>

namespace tavol_lib {

// Gives a buffer of `n` bytes, or NULL where there is no memory; the
// caller's, to keep or drop whatever the decode says.
using buffer_maker = unsigned char* (*)(void* context, std::size_t n);

// tavol_decode_alloc's checks, codes and *written, into the one buffer of
// the original size `make` is asked for, once the header is judged to be
// within the payload's reach: the file is judged as it is decoded. On a
// failure the buffer, if one was made, holds bytes of no meaning. Where
// `make` gives none, a file found bad without it has its own code, any
// other TAVOL_E_NO_MEMORY.
int decode_into_new(const unsigned char* file, std::size_t file_size, buffer_maker make, void* context,
                    std::size_t* written);

}  // namespace tavol_lib
